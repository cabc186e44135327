// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/DocumentQueue.h"

#include "conversion/ImageOrigin.h"
#include "conversion/ImageOutput.h"
#include "conversion/MultipageTiff.h"
#include "conversion/PagePipeline.h"
#include "conversion/PdfEngine.h"
#include "storage/Folders.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane {

namespace {

template <typename... Args> std::string Format(const char* pattern, Args... args) {
  const int length = std::snprintf(nullptr, 0, pattern, args...);
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  std::snprintf(text.data(), text.size() + 1, pattern, args...);
  return text;
}

int MaxWorkersFor(const ConvertOptions& options) {
  if (options.workerThreads > 0)
    return options.workerThreads;
  return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 4);
}

// The system's reason for a failed write, as a sentence.
std::string SystemReason(int error) {
  return error == 0 ? std::string() : std::string(std::strerror(error)) + ".";
}

// A library's words as a sentence: a capital first and a full stop last.
std::string AsSentence(std::string text) {
  if (text.empty())
    return text;
  if (text.front() >= 'a' && text.front() <= 'z')
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  if (text.back() != '.')
    text += '.';
  return text;
}

// Messages number pages from 1, as -p does; image names keep the zero-based index.
int PageNumberOf(int pageIndex) {
  return pageIndex + 1;
}

// What a page's magnification was chosen by, in the words of the too-large message.
const char* MagnificationWord(const ConversionJob& job) {
  if (job.longerSidePixels > 0)
    return "size";
  return job.dotsPerInch > 0 ? "resolution" : "quality";
}

std::string FailureMessage(const PageResult& page, int pageIndex, const ConversionJob& job) {
  const char* path = job.filePath.c_str();
  const int number = PageNumberOf(pageIndex);
  switch (page.outcome) {
  case PageOutcome::NotAcquired:
    return Format("Fail to get PDF page number %d! from %s.", number, path);
  case PageOutcome::TooLarge:
    return Format("Page %d of %s is too large for this %s.", number, path, MagnificationWord(job));
  case PageOutcome::NotWritten:
    return page.writeError;
  case PageOutcome::Written:
  case PageOutcome::NotRendered:
  case PageOutcome::OverBudget:
  case PageOutcome::OutOfMemory:
    break;
  }
  return Format("Fail to render page %d of %s.", number, path);
}

// An amount of memory in whole MiB (KiB below one MiB), rounded up or down.
std::string MemoryText(std::uint64_t bytes, bool roundUp) {
  const bool small = bytes < (std::uint64_t{1} << 20);
  const std::uint64_t unit = small ? 1024 : std::uint64_t{1} << 20;
  const std::uint64_t amount = roundUp ? (bytes + unit - 1) / unit : bytes / unit;
  return Format("%llu %s", static_cast<unsigned long long>(amount), small ? "KiB" : "MiB");
}

// The size a too-large page would have and the limit it passes, as a sentence.
std::string RefusalReason(const CanvasRefusal& refusal, std::size_t memoryLimit) {
  const auto width = static_cast<long long>(refusal.width);
  const auto height = static_cast<long long>(refusal.height);
  if (refusal.canvasBudget == 0)
    return Format("It would be %lld x %lld pixels; a side may have at most %lld.", width, height,
                  static_cast<long long>(refusal.largestSide));
  if (refusal.bandBytes != 0)
    return Format("It would be %lld x %lld pixels, drawn in bands that need %s even one at a "
                  "time, and the memory budget of %s leaves %s for pages.",
                  width, height, MemoryText(refusal.bandBytes, true).c_str(),
                  MemoryText(memoryLimit, false).c_str(),
                  MemoryText(refusal.canvasBudget, false).c_str());
  const std::uint64_t bytes = static_cast<std::uint64_t>(refusal.width) *
                              static_cast<std::uint64_t>(refusal.height) *
                              static_cast<std::uint64_t>(refusal.bytesPerPixel);
  return Format("It would be %lld x %lld pixels (%s), and the memory budget of %s leaves %s for "
                "pages.",
                width, height, MemoryText(bytes, true).c_str(),
                MemoryText(memoryLimit, false).c_str(),
                MemoryText(refusal.canvasBudget, false).c_str());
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
  case PageOutcome::OverBudget:
  case PageOutcome::OutOfMemory:
    break;
  }
  return ConversionFailure::NotRendered;
}

constexpr const char* kNotEnoughMemory = "There was not enough memory.";

// MuPDF's warnings for a page written, each line named for its document and page.
void AddEngineWarnings(const PageResult& page, int pageIndex, const std::string& filePath,
                       std::vector<std::string>& warnings) {
  const char* path = filePath.c_str();
  for (const EngineWarning& warning : page.warnings) {
    std::string line = Format("Page %d of %s: %s", pageIndex + 1, path, warning.text.c_str());
    if (warning.count > 1)
      line += Format(" (%d times)", warning.count);
    warnings.push_back(std::move(line));
  }
  if (page.warningsLeftOut > 0)
    warnings.push_back(Format("Page %d of %s: %d more warning%s left out.", pageIndex + 1, path,
                              page.warningsLeftOut, page.warningsLeftOut == 1 ? "" : "s"));
}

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
  case OpenFailure::OutOfMemory:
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

// The cause of an exception, as a sentence.
std::string ExceptionReason(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
    return "There was not enough memory.";
  std::string reason = error.what();
  if (!reason.empty() && reason.back() != '.')
    reason += '.';
  return reason;
}

// The render failure of page pageIndex that an exception gives, keeping what was written before.
ConversionOutcome PageExceptionOutcome(ConversionOutcome&& sofar, int pageIndex,
                                       const std::string& filePath, std::string reason) {
  ConversionOutcome failed = FailedOutcome(
      ConversionFailure::NotRendered,
      Format("Fail to render page %d of %s.", PageNumberOf(pageIndex), filePath.c_str()));
  failed.reason = std::move(reason);
  failed.pageCount = sofar.pageCount;
  failed.pagesWritten = sofar.pagesWritten;
  failed.pagesSkipped = sofar.pagesSkipped;
  failed.writtenImages = std::move(sofar.writtenImages);
  failed.skippedImages = std::move(sofar.skippedImages);
  failed.warnings = std::move(sofar.warnings);
  return failed;
}

// How far planning a document got, so that a failure on the way names the step that failed.
struct PlanStep {
  enum class Step {
    StartingEngine,
    Opening,
    ChoosingPages,
    PreparingFolder,
    CheckingImage,
    Starting
  };
  Step step = Step::StartingEngine;
  int pageIndex = 0; // the page whose image was being looked for, with CheckingImage
};

// The failure of a document whose planning threw at step; nothing of it was written.
ConversionOutcome PlanFailureOutcome(const PlanStep& at, const std::string& filePath, int pageCount,
                                     std::string reason) {
  const char* path = filePath.c_str();
  ConversionOutcome failed;
  switch (at.step) {
  case PlanStep::Step::StartingEngine:
    failed = FailedOutcome(ConversionFailure::EngineNotStarted, kEngineLaunchFailure);
    break;
  case PlanStep::Step::Opening:
    failed =
        FailedOutcome(ConversionFailure::NotOpened, Format("Fail to open PDF file: %s.", path));
    break;
  case PlanStep::Step::ChoosingPages:
    failed = FailedOutcome(ConversionFailure::NotRendered,
                           Format("Fail to choose the pages of %s.", path));
    break;
  case PlanStep::Step::PreparingFolder:
    failed = FailedOutcome(ConversionFailure::NotWritten,
                           Format("Fail to prepare the folder for the images of %s.", path));
    break;
  case PlanStep::Step::CheckingImage:
    failed = FailedOutcome(
        ConversionFailure::NotRendered,
        Format("Fail to look for the image of page %d of %s.", PageNumberOf(at.pageIndex), path));
    break;
  case PlanStep::Step::Starting:
    failed =
        FailedOutcome(ConversionFailure::NotRendered, Format("Fail to start converting %s.", path));
    break;
  }
  failed.pageCount = pageCount;
  failed.reason = std::move(reason);
  return failed;
}

// The step a page was given up at, as in "It was still being drawn".
const char* StepWord(PageStep step) {
  switch (step) {
  case PageStep::Opening:
    return "opened";
  case PageStep::Loading:
    return "loaded";
  case PageStep::Encoding:
    return "encoded";
  case PageStep::WaitingForRoom:
  case PageStep::Drawing:
    break;
  }
  return "drawn";
}

// Says that the document's pages were found without its broken page tree, and how many of the
// pages that the tree names were not found at all.
std::string PageTreeWarning(const PageTreeCheck& tree, const std::string& filePath) {
  std::string warning =
      Format("The page tree of %s is broken; it was rebuilt from the %d page%s found in the file",
             filePath.c_str(), tree.pageCount, tree.pageCount == 1 ? "" : "s");
  if (tree.pagesCounted != tree.pageCount)
    warning += Format(" (it counted %d)", tree.pagesCounted);
  if (tree.pagesLost > 0)
    warning += Format(", and %d page%s it names could not be found", tree.pagesLost,
                      tree.pagesLost == 1 ? "" : "s");
  return warning + ".";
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

// Looks at the images already under the job's names: takes the pages whose image of this
// document is to be left (when skipping) out of the job, counted as skipped. False, with the
// outcome failed and nothing skipped, when an image of another document is there.
bool SortOutExistingImages(ConversionJob& job, bool skipExisting, ConversionOutcome& outcome,
                           PlanStep& step) {
  if (job.multipage) {
    // One file holds every page: the document is skipped, or written, as a whole.
    step = {PlanStep::Step::CheckingImage, job.pages.empty() ? 0 : job.pages.front()};
    const ExistingImage found = InspectExistingImage(job.documentPath, job.imageFormat);
    switch (DecideForExistingImage(found, job.origin, skipExisting)) {
    case ExistingImageAction::Write:
      return true;
    case ExistingImageAction::Skip:
      outcome.pagesSkipped = static_cast<int>(job.pages.size());
      outcome.skippedImages = {job.documentPath};
      job.pages.clear();
      return true;
    case ExistingImageAction::ConflictOther:
      outcome = FailedOutcome(ConversionFailure::OutputConflict,
                              ExistingImageConflictMessage(job.filePath, *found.origin));
      outcome.pageCount = job.pageCount;
      return false;
    }
  }
  std::vector<int> toDo;
  std::vector<std::string> skipped;
  for (const int page : job.pages) {
    step = {PlanStep::Step::CheckingImage, page};
    std::string path = BuildImagePath(job.outputDir, job.names, job.baseName, page, job.pageCount,
                                      job.imageFormat);
    const ExistingImage found = InspectExistingImage(path, job.imageFormat);
    switch (DecideForExistingImage(found, job.origin, skipExisting)) {
    case ExistingImageAction::Write:
      toDo.push_back(page);
      break;
    case ExistingImageAction::Skip:
      skipped.push_back(std::move(path));
      break;
    case ExistingImageAction::ConflictOther:
      outcome = FailedOutcome(ConversionFailure::OutputConflict,
                              ExistingImageConflictMessage(job.filePath, *found.origin));
      outcome.pageCount = job.pageCount;
      return false;
    }
  }
  outcome.pagesSkipped = static_cast<int>(skipped.size());
  outcome.skippedImages = std::move(skipped);
  job.pages = std::move(toDo);
  return true;
}

// Where the document's images go, the folders made; empty, with the outcome failed, when nowhere.
std::string PrepareOutputFolder(const std::string& filePath, const std::string& outputDir,
                                const std::string& keepFoldersRoot, ConversionOutcome& outcome) {
  const std::optional<std::string> folder =
      DocumentOutputFolder(filePath, outputDir, keepFoldersRoot);
  if (!folder) {
    outcome = FailedOutcome(ConversionFailure::NotWritten,
                            OutsideKeptFoldersMessage(filePath, keepFoldersRoot));
    return {};
  }
  int error = 0;
  const std::filesystem::path beneath =
      std::filesystem::path(*folder).lexically_relative(std::filesystem::path(outputDir));
  if (*folder != outputDir && !MakeFoldersBeneath(outputDir, beneath, error)) {
    outcome = FailedOutcome(ConversionFailure::NotWritten,
                            Format("Fail to make the folder %s.", folder->c_str()));
    outcome.reason = SystemReason(error);
    return {};
  }
  return *folder;
}

// A document of the queue: either its pages in the pipeline from firstPosition on, or the outcome
// it already has (a failure found while planning it, or every chosen page skipped).
struct PlannedDocument {
  std::string filePath;
  ConversionOutcome outcome;
  std::shared_ptr<const ConversionJob> job; // null when outcome is final
  int firstPosition = 0;

  int PagesToDo() const { return job ? static_cast<int>(job->pages.size()) : 0; }
};

} // namespace

class DocumentQueue::State {
public:
  State(std::string outputDir, ImageFormat imageFormat, Quality imageQuality,
        ConvertOptions options)
      : outputDir_(std::move(outputDir)), imageFormat_(imageFormat), imageQuality_(imageQuality),
        options_(std::move(options)) {}

  ~State() {
    // Before the engine that the workers started from goes.
    pipeline_.reset();
  }

  void Add(const std::string& filePath) {
    PlannedDocument planned;
    PlanStep step;
    try {
      planned.filePath = filePath;
      Plan(planned, step);
    } catch (const std::exception& error) {
      planned.job.reset();
      planned.outcome =
          PlanFailureOutcome(step, filePath, planned.outcome.pageCount, ExceptionReason(error));
    }
    waiting_.push_back(std::move(planned));
  }

  std::size_t Waiting() const { return waiting_.size(); }

  // Pages still to be produced for the documents waiting behind the next one.
  int PagesBehindNext() const {
    int pages = 0;
    for (std::size_t i = 1; i < waiting_.size(); ++i)
      pages += waiting_[i].PagesToDo();
    return pages;
  }

  bool HasRoomAhead() const { return !pipeline_ || PagesBehindNext() < pipeline_->Window(); }

  ConversionOutcome FinishNext(const ProgressCallback& progressCallback,
                               const StopCallback& stopCallback, const WaitCallback& waitCallback) {
    if (waiting_.empty())
      return FailedOutcome(ConversionFailure::NotOpened, "No document is waiting.");
    PlannedDocument document = std::move(waiting_.front());
    waiting_.pop_front();
    if (!document.job)
      return std::move(document.outcome);
    int taken = 0;   // positions of the document taken off the pipeline
    int current = 0; // the page being finished
    try {
      WritePages(document, progressCallback, stopCallback, waitCallback, taken, current);
    } catch (const std::exception& error) {
      document.outcome = PageExceptionOutcome(std::move(document.outcome), current,
                                              document.filePath, ExceptionReason(error));
    }
    const int end = document.firstPosition + document.PagesToDo();
    pipeline_->GiveUp(document.firstPosition + taken, end, waitCallback);
    return std::move(document.outcome);
  }

  void DropNext(const WaitCallback& waitCallback) {
    if (waiting_.empty())
      return;
    const PlannedDocument document = std::move(waiting_.front());
    waiting_.pop_front();
    if (document.job)
      pipeline_->GiveUp(document.firstPosition, document.firstPosition + document.PagesToDo(),
                        waitCallback);
  }

private:
  // Fills planned with its job, or with the outcome that it gets without one.
  void Plan(PlannedDocument& planned, PlanStep& step) {
    const std::string& filePath = planned.filePath;
    auto job = std::make_shared<ConversionJob>();
    job->multipage = options_.multipage && imageFormat_ == ImageFormat::Tiff;
    const NameScope scope = job->multipage ? NameScope::Document : NameScope::Page;
    job->names = NameTemplate::DefaultFor(scope);
    if (!options_.imageNames.empty()) {
      std::string error;
      std::optional<NameTemplate> names = NameTemplate::Parse(options_.imageNames, error, scope);
      if (!names) {
        planned.outcome = FailedOutcome(ConversionFailure::NamesRefused, error + ".");
        return;
      }
      job->names = std::move(*names);
    }
    if (!StartEngine()) {
      planned.outcome = FailedOutcome(ConversionFailure::EngineNotStarted, kEngineLaunchFailure);
      return;
    }
    step = {PlanStep::Step::Opening, 0};
    {
      OpenFailure why = OpenFailure::Unreadable;
      std::string reason;
      OpenEnd end = OpenEnd::Opened;
      std::optional<PdfDocument> document = OpenWatched(filePath, why, reason, end);
      if (end == OpenEnd::Stopped) {
        planned.outcome.kind = ConversionOutcome::Kind::Stopped;
        return;
      }
      if (end == OpenEnd::TimedOut) {
        planned.outcome = FailedOutcome(ConversionFailure::NotOpened,
                                        Format("Fail to open PDF file: %s.", filePath.c_str()));
        planned.outcome.reason = TimeLimitReason("opened");
        return;
      }
      if (!document) {
        planned.outcome = OpenFailureOutcome(why, filePath, reason);
        return;
      }
      job->pageCount = document->PageCount();
      job->pageTreeRebuilt = document->PageTree().rebuilt;
      if (document->PageTree().rebuilt)
        planned.outcome.warnings.push_back(PageTreeWarning(document->PageTree(), filePath));
    } // the workers open copies of their own, and rebuild the tree alike
    job->filePath = filePath;
    job->password = options_.password;
    job->baseName = DocumentStemOf(filePath);
    job->origin = DocumentOrigin(filePath);
    // A run that trusts the images it finds must only ever leave whole ones, even after a crash.
    // The pages of a multi-page file are synced once, with the file.
    job->syncData = options_.skipExisting && !job->multipage;
    job->encoding = options_.encoding;
    job->imageFormat = imageFormat_;
    job->renderScale = MagnificationOf(imageQuality_);
    job->dotsPerInch = options_.dotsPerInch;
    job->longerSidePixels = options_.longerSidePixels;
    job->drawing = {options_.pageBox, options_.drawAnnotations};
    job->colour = options_.colour;
    job->dither = options_.dither;
    job->transparent = options_.transparent;
    job->bandThreads = MaxWorkersFor(options_);
    planned.outcome.pageCount = job->pageCount;
    step = {PlanStep::Step::ChoosingPages, 0};
    int outsidePage = 0;
    job->pages = ChosenPages(options_.pages, job->pageCount, outsidePage);
    if (job->pages.empty() && !options_.pages.empty()) {
      planned.outcome =
          FailedOutcome(ConversionFailure::PageOutOfRange,
                        Format("Page %d is outside %s, which has %d page%s.", outsidePage + 1,
                               filePath.c_str(), job->pageCount, job->pageCount == 1 ? "" : "s"));
      planned.outcome.pageCount = job->pageCount;
      return;
    }
    step = {PlanStep::Step::PreparingFolder, 0};
    job->outputDir =
        PrepareOutputFolder(filePath, outputDir_, options_.keepFoldersRoot, planned.outcome);
    if (job->outputDir.empty()) {
      planned.outcome.pageCount = job->pageCount;
      return;
    }
    if (cleanedFolders_.insert(job->outputDir).second)
      RemoveStaleTemporaries(job->outputDir);
    if (job->multipage)
      job->documentPath = BuildImagePath(job->outputDir, job->names, job->baseName, 0,
                                         job->pageCount, job->imageFormat);
    if (!SortOutExistingImages(*job, options_.skipExisting, planned.outcome, step))
      return;
    if (job->pages.empty())
      return;
    step = {PlanStep::Step::Starting, 0};
    if (!pipeline_)
      pipeline_.emplace(*engine_, MaxWorkersFor(options_));
    const std::optional<int> firstPosition = pipeline_->Append(job);
    if (!firstPosition) {
      planned.outcome = FailedOutcome(ConversionFailure::EngineNotStarted, kEngineLaunchFailure);
      return;
    }
    planned.firstPosition = *firstPosition;
    planned.job = std::move(job);
  }

  enum class OpenEnd { Opened, Stopped, TimedOut };

  // Opens the document on this thread as Open does, but gives it up, with no document, when a
  // stop asks for it or when opening takes longer than the time limit: a large damaged file can
  // take minutes to repair. end says how it went.
  std::optional<PdfDocument> OpenWatched(const std::string& filePath, OpenFailure& why,
                                         std::string& reason, OpenEnd& end) {
    const auto start = std::chrono::steady_clock::now();
    bool stopped = false;
    struct CheckRemover {
      PdfEngine& engine;
      ~CheckRemover() {
        engine.SetAbortCheck(nullptr);
        engine.ClearAbort();
      }
    } remover{*engine_};
    engine_->ClearAbort();
    engine_->SetAbortCheck([&] {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const StopUrgency urgency = options_.stopUrgency ? options_.stopUrgency() : StopUrgency::None;
      stopped = urgency == StopUrgency::Now ||
                (urgency == StopUrgency::AfterGrace && elapsed > options_.stopGrace);
      return stopped || elapsed > options_.pageTimeLimit;
    });
    std::optional<PdfDocument> document =
        PdfDocument::Open(*engine_, filePath, options_.password, &why, &reason);
    end = !engine_->Aborted() ? OpenEnd::Opened : stopped ? OpenEnd::Stopped : OpenEnd::TimedOut;
    if (end != OpenEnd::Opened)
      document.reset(); // read only in part
    return document;
  }

  bool StartEngine() {
    if (!engine_) {
      EngineOptions engineOptions;
      engineOptions.memoryLimit = options_.engineMemoryLimit;
      engine_ = PdfEngine::Start(engineOptions);
    }
    return engine_ != nullptr;
  }

  // Commits the document's pages in order as the workers deliver them, until the last one or
  // until the document fails or is stopped; taken counts its positions taken off the pipeline,
  // current is the page being finished.
  void WritePages(PlannedDocument& document, const ProgressCallback& progressCallback,
                  const StopCallback& stopCallback, const WaitCallback& waitCallback, int& taken,
                  int& current) {
    const ConversionJob& job = *document.job;
    ConversionOutcome& outcome = document.outcome;
    const int pagesToDo = document.PagesToDo();
    // Discarded, with every page in it, unless the document completes.
    std::optional<MultipageTiff> multipage;
    if (job.multipage)
      multipage.emplace(job.documentPath);
    for (int i = 0; i < pagesToDo; ++i) {
      const int position = document.firstPosition + i;
      const int pageIndex = job.pages[static_cast<std::size_t>(i)];
      current = pageIndex;
      TakeEnd end = TakeEnd::Delivered;
      PageResult page = pipeline_->Take(position, waitCallback, options_, end);
      if (end == TakeEnd::Stopped) {
        outcome.kind = ConversionOutcome::Kind::Stopped;
        return;
      }
      if (end == TakeEnd::TimedOut) {
        Fail(outcome, FailureKindOf(PageOutcome::NotRendered), FailureMessage(page, pageIndex, job),
             TimeLimitReason(StepWord(page.step)));
        return;
      }
      pipeline_->PageDone(position);
      taken = i + 1;
      if (page.outcome != PageOutcome::Written) {
        Fail(outcome, FailureKindOf(page.outcome), FailureMessage(page, pageIndex, job),
             FailureReason(page));
        return;
      }
      if (multipage) {
        // The last page completes the file, before the callbacks hear that it is written.
        if (!AppendPage(page, i, pagesToDo, *multipage, outcome) ||
            (i + 1 == pagesToDo && !CommitDocument(*multipage, job, outcome)))
          return;
      } else if (!CommitPage(page, job, outcome)) {
        return;
      }
      if (page.contentErrors > 0)
        outcome.warnings.push_back(
            Format("Page %d of %s has errors in its content; it was written as far as it could "
                   "be drawn.",
                   PageNumberOf(pageIndex), job.filePath.c_str()));
      AddEngineWarnings(page, pageIndex, job.filePath, outcome.warnings);
      if (options_.pageCount)
        options_.pageCount(i + 1, pagesToDo);
      if (progressCallback)
        progressCallback(static_cast<int>((std::int64_t{i} + 1) * 100 / pagesToDo));
      if (stopCallback && stopCallback()) {
        outcome.kind = ConversionOutcome::Kind::Stopped;
        return;
      }
    }
  }

  // Gives the page its final name, looking again at what has it now: an image may have appeared
  // since the document was planned (made by an earlier conversion of the same document, still
  // writing when this one was planned, or by another run).
  bool CommitPage(PageResult& page, const ConversionJob& job, ConversionOutcome& outcome) {
    const std::string& path = page.image.FinalPath();
    const ExistingImage found = InspectExistingImage(path, job.imageFormat);
    switch (DecideForExistingImage(found, job.origin, options_.skipExisting)) {
    case ExistingImageAction::Write:
      break;
    case ExistingImageAction::Skip:
      page.image.Discard();
      outcome.skippedImages.push_back(path);
      ++outcome.pagesSkipped;
      return true;
    case ExistingImageAction::ConflictOther:
      page.image.Discard();
      Fail(outcome, ConversionFailure::OutputConflict,
           ExistingImageConflictMessage(job.filePath, *found.origin), std::string());
      return false;
    }
    std::string errorText;
    if (!page.image.Commit(errorText)) {
      Fail(outcome, ConversionFailure::NotWritten, std::move(errorText),
           SystemReason(page.image.Error()));
      return false;
    }
    outcome.writtenImages.push_back(page.image.FinalPath());
    ++outcome.pagesWritten;
    return true;
  }

  // Adds the page to the document's multi-page file; its own file is then dropped.
  static bool AppendPage(PageResult& page, int number, int count, MultipageTiff& file,
                         ConversionOutcome& outcome) {
    std::string reason;
    if (!file.Append(page.image.Stream(), number, count, reason)) {
      Fail(outcome, ConversionFailure::NotWritten, WriteFailureMessage(file.FinalPath()),
           file.Error() != 0 ? SystemReason(file.Error()) : AsSentence(reason));
      return false;
    }
    page.image.Discard();
    return true;
  }

  // Gives the multi-page file its final name once every page is in it, looking again at what
  // has that name now, as CommitPage does. Only then is anything of the document written.
  bool CommitDocument(MultipageTiff& file, const ConversionJob& job, ConversionOutcome& outcome) {
    const std::string& path = file.FinalPath();
    const ExistingImage found = InspectExistingImage(path, job.imageFormat);
    switch (DecideForExistingImage(found, job.origin, options_.skipExisting)) {
    case ExistingImageAction::Write:
      break;
    case ExistingImageAction::Skip:
      outcome.skippedImages.push_back(path);
      outcome.pagesSkipped += file.Pages();
      return true; // the file made here is discarded
    case ExistingImageAction::ConflictOther:
      Fail(outcome, ConversionFailure::OutputConflict,
           ExistingImageConflictMessage(job.filePath, *found.origin), std::string());
      return false;
    }
    std::string reason;
    if (!file.Commit(options_.skipExisting, reason)) {
      Fail(outcome, ConversionFailure::NotWritten, WriteFailureMessage(path),
           file.Error() != 0 ? SystemReason(file.Error()) : AsSentence(reason));
      return false;
    }
    outcome.writtenImages.push_back(path);
    outcome.pagesWritten = file.Pages();
    return true;
  }

  // Why a step was given up at the time limit, as "It was still being opened after 2 seconds."
  std::string TimeLimitReason(const char* step) const {
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(options_.pageTimeLimit).count();
    return Format("It was still being %s after %lld second%s.", step, seconds,
                  seconds == 1 ? "" : "s");
  }

  std::string FailureReason(const PageResult& page) const {
    switch (page.outcome) {
    case PageOutcome::NotWritten:
      return SystemReason(page.image.Error());
    case PageOutcome::TooLarge:
      return RefusalReason(page.refusal, options_.engineMemoryLimit);
    case PageOutcome::OverBudget:
      return NotEnoughMemoryReason(options_.engineMemoryLimit, "draw it");
    case PageOutcome::OutOfMemory:
      return kNotEnoughMemory;
    case PageOutcome::Written:
    case PageOutcome::NotAcquired:
    case PageOutcome::NotRendered:
      break;
    }
    return {};
  }

  static void Fail(ConversionOutcome& outcome, ConversionFailure failure, std::string message,
                   std::string reason) {
    outcome.kind = ConversionOutcome::Kind::Failed;
    outcome.failure = failure;
    outcome.message = std::move(message);
    outcome.reason = std::move(reason);
  }

  const std::string outputDir_;
  const ImageFormat imageFormat_;
  const Quality imageQuality_;
  const ConvertOptions options_;
  std::unique_ptr<PdfEngine> engine_;
  std::optional<PagePipeline> pipeline_; // after engine_, which it needs
  std::deque<PlannedDocument> waiting_;
  std::set<std::string> cleanedFolders_; // output folders rid of stale temporaries
};

DocumentQueue::DocumentQueue(std::string outputDir, ImageFormat imageFormat, Quality imageQuality,
                             ConvertOptions options)
    : state_(std::make_unique<State>(std::move(outputDir), imageFormat, imageQuality,
                                     std::move(options))) {}

DocumentQueue::~DocumentQueue() = default;

void DocumentQueue::Add(const std::string& filePath) {
  state_->Add(filePath);
}

std::size_t DocumentQueue::Waiting() const {
  return state_->Waiting();
}

bool DocumentQueue::HasRoomAhead() const {
  return state_->HasRoomAhead();
}

ConversionOutcome DocumentQueue::FinishNext(const ProgressCallback& progressCallback,
                                            const StopCallback& stopCallback,
                                            const WaitCallback& waitCallback) {
  return state_->FinishNext(progressCallback, stopCallback, waitCallback);
}

void DocumentQueue::DropNext(const WaitCallback& waitCallback) {
  state_->DropNext(waitCallback);
}

} // namespace quorvane
