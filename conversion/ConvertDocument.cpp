#include "ConvertDocument.h"

#include "ImageOutput.h"
#include "PdfEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

// Pixel sizes are kept within what a 16-bit signed value holds.
constexpr std::int64_t kLargestImageSide = 32767;
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

template <typename... Args> std::string Format(const char* pattern, Args... args) {
  const int length = std::snprintf(nullptr, 0, pattern, args...);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

int RenderScaleFor(int imageQuality) {
  return std::clamp(imageQuality, 0, 3) + 1;
}

int WorkerCountFor(const ConvertOptions& options, int pageCount) {
  int workers = options.workerThreads;
  if (workers <= 0)
    workers = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
  return std::clamp(workers, 1, pageCount);
}

// What one document's conversion needs to know to produce any of its pages.
struct ConversionJob {
  std::string filePath;
  std::string outputDir;
  std::string baseName;
  std::string password; // for the workers' copies of an encrypted document
  int imageFormat = 0;
  int renderScale = 1;
  int dotsPerInch = 0;      // replaces renderScale when not 0
  int longerSidePixels = 0; // replaces both when not 0
  int pageCount = 0;
  std::vector<int> pages; // the pages to produce, in order; the pipeline counts positions in it
};

enum class PageOutcome { Written, NotAcquired, TooLarge, NotRendered, NotWritten };

// One finished page as a worker hands it over. Moving it never allocates, so that a worker can
// always hand over the page it took on.
struct PageResult {
  PageOutcome outcome = PageOutcome::NotRendered;
  StagedImage image;
  std::string writeError; // the writer's message when outcome is NotWritten
  int contentErrors = 0;  // errors inside the page's content that the drawing passed over
};

// How the caller's wait for a page ended.
enum class TakeEnd {
  Delivered, // a worker handed the page over (or none is left to do it)
  Stopped,   // a stop gave the page up while it was being drawn
  TimedOut,  // the page drew for longer than the time limit and was given up
};

// The system's reason for a failed write, as a sentence.
std::string SystemReason(int error) {
  return error == 0 ? std::string() : std::string(std::strerror(error)) + ".";
}

std::string FailureMessage(const PageResult& page, int pageIndex, const std::string& filePath) {
  const char* path = filePath.c_str();
  switch (page.outcome) {
  case PageOutcome::NotAcquired:
    return Format("Fail to get PDF page number %d! from %s.", pageIndex, path);
  case PageOutcome::TooLarge:
    return Format("Page %d of %s is too large for this quality.", pageIndex, path);
  case PageOutcome::NotWritten:
    return page.writeError;
  case PageOutcome::Written:
  case PageOutcome::NotRendered:
    break;
  }
  return Format("Fail to render page %d of %s.", pageIndex, path);
}

// How a worker asks for room for a page's canvas before drawing it.
enum class CanvasGrant { Granted, TooLarge, Cancelled };
using CanvasReservation = std::function<CanvasGrant(std::size_t bytes)>;

// The pixels a page is drawn on and the zoom that fills them.
struct CanvasPlan {
  std::int64_t width = 0;
  std::int64_t height = 0;
  float zoom = 1;
  int dotsPerInch = 72;
};

std::int64_t RoundedSide(int points, double zoom) {
  return points <= 0 ? 0 : std::max<std::int64_t>(1, std::llround(points * zoom));
}

CanvasPlan PlanCanvas(const ConversionJob& job, const PageSize& size) {
  CanvasPlan plan;
  double zoom = job.renderScale;
  const int longerSide = std::max(size.width, size.height);
  if (job.longerSidePixels > 0 && longerSide > 0)
    zoom = static_cast<double>(job.longerSidePixels) / longerSide;
  else if (job.dotsPerInch > 0)
    zoom = job.dotsPerInch / 72.0;
  if (zoom == job.renderScale) {
    plan.width = std::int64_t{size.width} * job.renderScale;
    plan.height = std::int64_t{size.height} * job.renderScale;
  } else {
    plan.width = RoundedSide(size.width, zoom);
    plan.height = RoundedSide(size.height, zoom);
  }
  if (job.longerSidePixels > 0 && longerSide > 0)
    (size.width >= size.height ? plan.width : plan.height) = job.longerSidePixels;
  plan.zoom = static_cast<float>(zoom);
  plan.dotsPerInch = std::max(1, static_cast<int>(std::lround(72 * zoom)));
  return plan;
}

std::size_t CanvasBytes(const CanvasPlan& plan) {
  return static_cast<std::size_t>(plan.width * plan.height * 3);
}

// Loads, draws and encodes one page into a temporary file in the output folder.
// drawingStarts is called just before the drawing, which control may then abort.
PageResult ProducePage(const ConversionJob& job, PdfDocument& document, PageSlot& slot,
                       int pageIndex, const CanvasReservation& reserve, RenderControl& control,
                       const std::function<void()>& drawingStarts) {
  PageResult result;
  {
    std::optional<PdfPage> page = document.AcquirePage(pageIndex);
    if (!page) {
      result.outcome = PageOutcome::NotAcquired;
      return result;
    }
    const CanvasPlan plan = PlanCanvas(job, page->Size());
    if (plan.width > kLargestImageSide || plan.height > kLargestImageSide) {
      result.outcome = PageOutcome::TooLarge;
      return result;
    }
    switch (reserve(CanvasBytes(plan))) {
    case CanvasGrant::Granted:
      break;
    case CanvasGrant::TooLarge:
      result.outcome = PageOutcome::TooLarge;
      return result;
    case CanvasGrant::Cancelled:
      return result; // nobody takes it any more
    }
    drawingStarts();
    if (!page->DrawPage(plan.zoom, static_cast<int>(plan.width), static_cast<int>(plan.height),
                        plan.dotsPerInch, slot, nullptr, &control)) {
      result.outcome = PageOutcome::NotRendered;
      return result;
    }
    result.contentErrors = control.ContentErrors();
  }
  const std::string imagePath =
      BuildImagePath(job.outputDir, job.baseName, pageIndex, job.imageFormat);
  const bool staged =
      StagePageImage(slot.View(), imagePath, job.imageFormat, result.image, result.writeError);
  result.outcome = staged ? PageOutcome::Written : PageOutcome::NotWritten;
  return result;
}

// Renders and encodes pages on worker threads, a few pages ahead of the page that the caller is
// writing, and hands them to the caller strictly in page order. Each worker has an engine and a
// copy of the document of its own, so that nothing of MuPDF's is used by two threads.
//
// At most `window` pages are under way past the last page the caller has written, and each has
// its own place in a ring of that many results, made before the workers start.
//
// Canvases are the bulk of the engine's memory, so they are budgeted: a worker holds a share of
// the budget for as long as its page slot keeps a canvas, and waits for room before drawing a page
// that needs more. Large pages are therefore drawn fewer at a time, down to one, and a page whose
// canvas alone exceeds the budget is too large. A worker gives its share back before it waits for
// anything, so that a page the caller waits for always gets room in the end.
class PagePipeline {
public:
  PagePipeline(const PdfEngine& engine, ConversionJob job)
      : engine_(engine), job_(std::move(job)), canvasBudget_(CanvasBudgetFor(engine)) {}
  ~PagePipeline() { Shutdown({}, {}); }
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // False when not even one worker could be started.
  bool Start(int workerCount) {
    window_ = workerCount + 1;
    ring_.resize(static_cast<std::size_t>(window_));
    drawing_.resize(static_cast<std::size_t>(window_));
    for (int i = 0; i < workerCount; ++i) {
      try {
        {
          const std::lock_guard lock(mutex_);
          ++liveWorkers_;
        }
        workers_.emplace_back([this] { RunWorker(); });
      } catch (const std::exception&) {
        const std::lock_guard lock(mutex_);
        --liveWorkers_;
        break;
      }
    }
    return !workers_.empty();
  }

  // The finished page at pageIndex in the job's list of pages, waiting for it in short slices
  // with wait called in between. Pages must be taken in order, each once. While the page is
  // being drawn it is given up when it takes longer than the time limit, or when a stop is
  // urgent enough (see StopUrgency); end says which, and the result is then not rendered.
  PageResult Take(int pageIndex, const WaitCallback& wait, const ConvertOptions& options,
                  TakeEnd& end) {
    end = TakeEnd::Delivered;
    std::unique_lock lock(mutex_);
    std::optional<PageResult>& place = RingPlace(pageIndex);
    const auto ready = [&] { return place.has_value() || liveWorkers_ == 0; };
    while (!ready()) {
      if (resultReady_.wait_for(lock, kWaitSlice, ready))
        break;
      const auto drawingFor = DrawingTime(pageIndex);
      if (drawingFor > options.pageTimeLimit) {
        end = TakeEnd::TimedOut;
        AbortDrawing();
        return {};
      }
      lock.unlock();
      if (wait)
        wait();
      const StopUrgency urgency = options.stopUrgency ? options.stopUrgency() : StopUrgency::None;
      lock.lock();
      if (urgency == StopUrgency::Now ||
          (urgency == StopUrgency::AfterGrace && DrawingTime(pageIndex) > options.stopGrace)) {
        end = TakeEnd::Stopped;
        AbortDrawing();
        return {};
      }
    }
    PageResult result; // not rendered, unless a worker delivered it
    if (place) {
      result = std::move(*place);
      place.reset();
    }
    return result;
  }

  // Lets the workers go on past the page that the caller has just written.
  void PageDone(int pageIndex) {
    {
      const std::lock_guard lock(mutex_);
      pagesDone_ = pageIndex + 1;
    }
    windowMoved_.notify_all();
  }

  // Stops the workers after the pages they are on and removes every image not taken. A page
  // that has been drawing for longer than grace is given up instead of waited for, so that a
  // page that never ends cannot hold the document up after its end.
  void Shutdown(const WaitCallback& wait, std::chrono::milliseconds grace) {
    {
      std::unique_lock lock(mutex_);
      cancelled_ = true;
      windowMoved_.notify_all();
      canvasFreed_.notify_all();
      while (liveWorkers_ > 0) {
        AbortDrawingOlderThan(grace);
        if (resultReady_.wait_for(lock, kWaitSlice, [&] { return liveWorkers_ == 0; }))
          break;
        if (wait) {
          lock.unlock();
          wait();
          lock.lock();
        }
      }
    }
    for (std::thread& worker : workers_)
      worker.join();
    workers_.clear();
    for (std::optional<PageResult>& place : ring_)
      place.reset();
  }

private:
  int PagesToDo() const { return static_cast<int>(job_.pages.size()); }

  // A page being drawn, with the control that can give it up.
  struct Drawing {
    int position = -1;
    RenderControl* control = nullptr;
    std::chrono::steady_clock::time_point since;
  };

  // How long the page at position has been drawing; zero when it is not being drawn. Called with
  // the lock held.
  std::chrono::steady_clock::duration DrawingTime(int position) const {
    const Drawing& drawing = drawing_[static_cast<std::size_t>(position % window_)];
    if (drawing.control == nullptr || drawing.position != position)
      return {};
    return std::chrono::steady_clock::now() - drawing.since;
  }

  // Gives up every page being drawn, and any drawing that starts from now on. Called with the
  // lock held.
  void AbortDrawing() {
    aborting_ = true;
    for (Drawing& drawing : drawing_)
      if (drawing.control != nullptr)
        drawing.control->Abort();
  }

  // Gives up the pages that have been drawing for longer than grace. Called with the lock held.
  void AbortDrawingOlderThan(std::chrono::milliseconds grace) {
    const auto now = std::chrono::steady_clock::now();
    for (Drawing& drawing : drawing_)
      if (drawing.control != nullptr && (aborting_ || now - drawing.since > grace))
        drawing.control->Abort();
  }

  void WatchDrawing(int position, RenderControl& control) {
    const std::lock_guard lock(mutex_);
    drawing_[static_cast<std::size_t>(position % window_)] = {position, &control,
                                                              std::chrono::steady_clock::now()};
    if (aborting_)
      control.Abort();
  }

  void EndWatch(int position) {
    const std::lock_guard lock(mutex_);
    Drawing& drawing = drawing_[static_cast<std::size_t>(position % window_)];
    if (drawing.position == position)
      drawing = {};
  }

  std::optional<PageResult>& RingPlace(int pageIndex) {
    return ring_[static_cast<std::size_t>(pageIndex % window_)];
  }

  // Three quarters of the engine's limit; the rest is for fonts, caches and the documents.
  static std::size_t CanvasBudgetFor(const PdfEngine& engine) {
    return engine.MemoryLimit() / 4 * 3;
  }

  // A worker's share of the canvas budget: what its page slot's canvas takes.
  struct CanvasShare {
    PageSlot& slot;
    std::size_t bytes = 0;
  };

  // Drops the worker's canvas and gives its share back. Called with the lock held.
  void GiveBack(CanvasShare& share) {
    if (share.bytes == 0)
      return;
    reservedCanvas_ -= share.bytes;
    share.bytes = 0;
    share.slot.Clear();
    canvasFreed_.notify_all();
  }

  CanvasGrant Reserve(CanvasShare& share, std::size_t bytes) {
    if (canvasBudget_ == 0)
      return CanvasGrant::Granted;
    if (bytes > canvasBudget_)
      return CanvasGrant::TooLarge;
    if (bytes == share.bytes)
      return CanvasGrant::Granted; // the slot's canvas is reused as it is
    std::unique_lock lock(mutex_);
    GiveBack(share);
    canvasFreed_.wait(lock, [&] { return cancelled_ || reservedCanvas_ + bytes <= canvasBudget_; });
    if (cancelled_)
      return CanvasGrant::Cancelled;
    reservedCanvas_ += bytes;
    share.bytes = bytes;
    return CanvasGrant::Granted;
  }

  std::optional<int> ClaimPage(CanvasShare& share) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] {
      return cancelled_ || nextPage_ >= PagesToDo() || nextPage_ < pagesDone_ + window_;
    };
    if (!ready())
      GiveBack(share); // the caller may be waiting for a page that needs this room
    windowMoved_.wait(lock, ready);
    if (cancelled_ || nextPage_ >= PagesToDo()) {
      GiveBack(share);
      return std::nullopt;
    }
    return nextPage_++;
  }

  void Post(int pageIndex, PageResult&& result) noexcept {
    {
      const std::lock_guard lock(mutex_);
      RingPlace(pageIndex).emplace(std::move(result));
    }
    resultReady_.notify_all();
  }

  void RunWorker() {
    try {
      WorkOnPages();
    } catch (const std::exception&) {
      // Allocation failed before this worker took on a page; the others carry on, and when none
      // is left the caller reports its next page as not rendered.
    }
    {
      const std::lock_guard lock(mutex_);
      --liveWorkers_;
    }
    resultReady_.notify_all();
  }

  void WorkOnPages() {
    const std::unique_ptr<PdfEngine> engine = engine_.StartForThread();
    if (!engine)
      return;
    std::optional<PdfDocument> document =
        PdfDocument::Open(*engine, job_.filePath, job_.password, nullptr);
    if (!document)
      return;
    PageSlot slot;
    CanvasShare share{slot};
    const CanvasReservation reserve = [&](std::size_t bytes) { return Reserve(share, bytes); };
    while (const std::optional<int> position = ClaimPage(share)) {
      PageResult result; // not rendered, if producing it runs out of memory
      RenderControl control;
      try {
        result = ProducePage(job_, *document, slot, job_.pages[static_cast<std::size_t>(*position)],
                             reserve, control, [&] { WatchDrawing(*position, control); });
      } catch (const std::exception&) {
        const std::lock_guard lock(mutex_);
        GiveBack(share);
      }
      EndWatch(*position);
      Post(*position, std::move(result));
    }
    const std::lock_guard lock(mutex_);
    GiveBack(share);
  }

  const PdfEngine& engine_;
  const ConversionJob job_;
  std::mutex mutex_;
  std::condition_variable resultReady_;
  std::condition_variable windowMoved_;
  std::condition_variable canvasFreed_;
  std::vector<std::optional<PageResult>> ring_;
  std::vector<Drawing> drawing_; // one place per position of the window, like ring_
  bool aborting_ = false;        // pages being drawn, and those yet to be, are given up
  std::vector<std::thread> workers_;
  int window_ = 1;
  int nextPage_ = 0;
  int pagesDone_ = 0;
  int liveWorkers_ = 0;
  bool cancelled_ = false;
  const std::size_t canvasBudget_; // 0: no budget
  std::size_t reservedCanvas_ = 0;
};

ConversionOutcome OpenFailureOutcome(OpenFailure why, const std::string& filePath,
                                     const std::string& reason) {
  const char* path = filePath.c_str();
  switch (why) {
  case OpenFailure::NeedsPassword:
    return FailedOutcome(ConversionFailure::NeedsPassword, Format("%s needs a password.", path));
  case OpenFailure::WrongPassword:
    return FailedOutcome(ConversionFailure::WrongPassword,
                         Format("The password for %s is wrong.", path));
  case OpenFailure::NoPages:
    return FailedOutcome(ConversionFailure::NoPages, Format("PDF file %s has no pages.", path));
  case OpenFailure::Unreadable:
  case OpenFailure::Missing:
  case OpenFailure::NotAFile:
  case OpenFailure::NotPdf:
    break;
  }
  ConversionOutcome outcome =
      FailedOutcome(ConversionFailure::NotOpened, Format("Fail to open PDF file: %s.", path));
  outcome.reason = reason;
  return outcome;
}

ConversionFailure FailureKindOf(PageOutcome outcome) {
  switch (outcome) {
  case PageOutcome::NotAcquired:
    return ConversionFailure::PageNotAcquired;
  case PageOutcome::TooLarge:
    return ConversionFailure::PageTooLarge;
  case PageOutcome::NotWritten:
    return ConversionFailure::NotWritten;
  case PageOutcome::Written:
  case PageOutcome::NotRendered:
    break;
  }
  return ConversionFailure::NotRendered;
}

// The chosen pages of a document of pageCount pages, in page order and each once. A range that
// reaches past the document gives none, with outsidePage the page beyond it that it names.
std::vector<int> ChosenPages(const std::vector<PageRange>& ranges, int pageCount,
                             int& outsidePage) {
  std::vector<bool> chosen(static_cast<std::size_t>(pageCount), ranges.empty());
  for (const PageRange& range : ranges) {
    const int last = range.lastPage == PageRange::kToLastPage ? pageCount - 1 : range.lastPage;
    if (range.firstPage < 0 || range.firstPage >= pageCount || last >= pageCount) {
      outsidePage = range.firstPage >= pageCount || range.firstPage < 0 ? range.firstPage : last;
      return {};
    }
    for (int page = range.firstPage; page <= last; ++page)
      chosen[static_cast<std::size_t>(page)] = true;
  }
  std::vector<int> pages;
  for (int page = 0; page < pageCount; ++page)
    if (chosen[static_cast<std::size_t>(page)])
      pages.push_back(page);
  return pages;
}

bool IsExistingFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Takes the pages whose image is already there out of the job and counts them as skipped.
void SkipExistingImages(ConversionJob& job, ConversionOutcome& outcome) {
  std::vector<int> toDo;
  for (const int page : job.pages) {
    std::string path = BuildImagePath(job.outputDir, job.baseName, page, job.imageFormat);
    if (IsExistingFile(path))
      outcome.skippedImages.push_back(std::move(path));
    else
      toDo.push_back(page);
  }
  outcome.pagesSkipped = static_cast<int>(outcome.skippedImages.size());
  job.pages = std::move(toDo);
}

void ConvertPages(const PdfEngine& engine, const ConversionJob& job, const ConvertOptions& options,
                  ConversionOutcome& outcome, const ProgressCallback& progressCallback,
                  const StopCallback& stopCallback, const WaitCallback& waitCallback) {
  const int pagesToDo = static_cast<int>(job.pages.size());
  PagePipeline pipeline(engine, job);
  if (!pipeline.Start(WorkerCountFor(options, pagesToDo))) {
    outcome.kind = ConversionOutcome::Kind::Failed;
    outcome.failure = ConversionFailure::EngineNotStarted;
    outcome.message = kEngineLaunchFailure;
    return;
  }
  for (int position = 0; position < pagesToDo; ++position) {
    const int pageIndex = job.pages[static_cast<std::size_t>(position)];
    TakeEnd end = TakeEnd::Delivered;
    PageResult page = pipeline.Take(position, waitCallback, options, end);
    if (end == TakeEnd::Stopped) {
      outcome.kind = ConversionOutcome::Kind::Stopped;
      break;
    }
    if (page.outcome != PageOutcome::Written) {
      outcome.kind = ConversionOutcome::Kind::Failed;
      outcome.failure = FailureKindOf(page.outcome);
      outcome.message = FailureMessage(page, pageIndex, job.filePath);
      if (end == TakeEnd::TimedOut) {
        const long long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(options.pageTimeLimit).count();
        outcome.reason = Format("It was still being drawn after %lld second%s.", seconds,
                                seconds == 1 ? "" : "s");
      }
      if (page.outcome == PageOutcome::NotWritten)
        outcome.reason = SystemReason(page.image.Error());
      break;
    }
    if (!page.image.Commit(outcome.message)) {
      outcome.kind = ConversionOutcome::Kind::Failed;
      outcome.failure = ConversionFailure::NotWritten;
      outcome.reason = SystemReason(page.image.Error());
      break;
    }
    if (page.contentErrors > 0)
      outcome.warnings.push_back(
          Format("Page %d of %s has errors in its content; it was written as far as it could be "
                 "drawn.",
                 pageIndex, job.filePath.c_str()));
    outcome.writtenImages.push_back(page.image.FinalPath());
    outcome.pagesWritten = position + 1;
    pipeline.PageDone(position);
    if (progressCallback)
      progressCallback(static_cast<int>((std::int64_t{position} + 1) * 100 / pagesToDo));
    if (stopCallback && stopCallback()) {
      outcome.kind = ConversionOutcome::Kind::Stopped;
      break;
    }
  }
  pipeline.Shutdown(waitCallback, options.stopGrace);
}

} // namespace

std::size_t DefaultEngineMemoryLimit() {
  constexpr std::uint64_t kFloor = std::uint64_t{256} << 20;
  constexpr std::uint64_t kCeiling = std::uint64_t{4} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return static_cast<std::size_t>(kFloor);
  const std::uint64_t quarter =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4;
  return static_cast<std::size_t>(std::clamp(quarter, kFloor, kCeiling));
}

ConversionOutcome ConvertDocumentOutcome(const std::string& filePath, const std::string& outputDir,
                                         int imageFormat, int imageQuality,
                                         const ConvertOptions& options,
                                         const ProgressCallback& progressCallback,
                                         const StopCallback& stopCallback,
                                         const WaitCallback& waitCallback) {
  if (!IsKnownImageFormat(imageFormat))
    return FailedOutcome(ConversionFailure::UnknownFormat, kUnknownImageFormat);
  ConversionOutcome outcome;
  try {
    EngineOptions engineOptions;
    engineOptions.memoryLimit = options.engineMemoryLimit;
    const std::unique_ptr<PdfEngine> engine = PdfEngine::Start(engineOptions);
    if (!engine)
      return FailedOutcome(ConversionFailure::EngineNotStarted, kEngineLaunchFailure);
    ConversionJob job;
    {
      OpenFailure why = OpenFailure::Unreadable;
      std::string reason;
      std::optional<PdfDocument> document =
          PdfDocument::Open(*engine, filePath, options.password, &why, &reason);
      if (!document)
        return OpenFailureOutcome(why, filePath, reason);
      job.pageCount = document->PageCount();
    } // the workers open copies of their own
    job.filePath = filePath;
    job.password = options.password;
    job.outputDir = outputDir;
    job.baseName = BaseNameOf(filePath);
    job.imageFormat = imageFormat;
    job.renderScale = RenderScaleFor(imageQuality);
    job.dotsPerInch = options.dotsPerInch;
    job.longerSidePixels = options.longerSidePixels;
    outcome.pageCount = job.pageCount;
    int outsidePage = 0;
    job.pages = ChosenPages(options.pages, job.pageCount, outsidePage);
    if (job.pages.empty() && !options.pages.empty()) {
      ConversionOutcome outside =
          FailedOutcome(ConversionFailure::PageOutOfRange,
                        Format("Page %d is outside %s, which has %d page%s.", outsidePage + 1,
                               filePath.c_str(), job.pageCount, job.pageCount == 1 ? "" : "s"));
      outside.pageCount = job.pageCount;
      return outside;
    }
    if (options.skipExisting)
      SkipExistingImages(job, outcome);
    if (!job.pages.empty())
      ConvertPages(*engine, job, options, outcome, progressCallback, stopCallback, waitCallback);
    return outcome;
  } catch (const std::exception&) {
    // Only allocations throw here, and pages already written stay written.
    ConversionOutcome failed = FailedOutcome(
        ConversionFailure::NotRendered,
        Format("Fail to render page %d of %s.", outcome.pagesWritten, filePath.c_str()));
    failed.pageCount = outcome.pageCount;
    failed.pagesWritten = outcome.pagesWritten;
    failed.pagesSkipped = outcome.pagesSkipped;
    failed.writtenImages = std::move(outcome.writtenImages);
    failed.skippedImages = std::move(outcome.skippedImages);
    return failed;
  }
}

bool ConvertDocument(const std::string& filePath, const std::string& outputDir, int imageFormat,
                     int imageQuality, std::string& errorText,
                     const ProgressCallback& progressCallback, const StopCallback& stopCallback,
                     const WaitCallback& waitCallback) {
  const ConversionOutcome outcome =
      ConvertDocumentOutcome(filePath, outputDir, imageFormat, imageQuality, {}, progressCallback,
                             stopCallback, waitCallback);
  if (!outcome.Failed())
    return true;
  errorText = outcome.message;
  return false;
}
