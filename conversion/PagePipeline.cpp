// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/PagePipeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <new>
#include <utility>

namespace quorvane {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(10);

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

// Three quarters of the engine's limit; the rest is for fonts, caches and the documents.
std::size_t CanvasBudgetFor(const PdfEngine& engine) {
  return engine.MemoryLimit() / 4 * 3;
}

// Positions under way at once. Pages differ widely in cost (a photograph against a page of
// text), and a worker that runs out of window waits for the slowest page before it; measured on
// a mixed document, four positions a worker keep both cores of a small machine busy where one
// left a third of their time unused. A position costs a staged file, that is a file descriptor,
// so many workers get fewer extra positions each, to stay far below the usual limit of 1,024.
int WindowFor(int workers) {
  return workers + std::min(3 * workers + 1, 64);
}

} // namespace

PagePipeline::PagePipeline(const PdfEngine& engine, int maxWorkers)
    : engine_(engine), maxWorkers_(std::max(1, maxWorkers)), window_(WindowFor(maxWorkers_)),
      canvasBudget_(CanvasBudgetFor(engine)), ring_(static_cast<std::size_t>(window_)),
      drawing_(static_cast<std::size_t>(window_)) {}

PagePipeline::~PagePipeline() {
  Shutdown({}, {});
}

std::optional<int> PagePipeline::Append(std::shared_ptr<const ConversionJob> job) {
  const int pages = static_cast<int>(job->pages.size());
  int begin = 0;
  {
    const std::lock_guard lock(mutex_);
    begin = appended_;
    segments_.push_back({begin, begin + pages, std::move(job), false}); // first: it may throw
    appended_ += pages;
  }
  windowMoved_.notify_all();
  StartWorkers(std::min(maxWorkers_, appended_));
  if (workers_.empty()) {
    GiveUp(begin, begin + pages, {});
    return std::nullopt;
  }
  return begin;
}

void PagePipeline::StartWorkers(int wanted) {
  while (static_cast<int>(workers_.size()) < wanted) {
    try {
      {
        const std::lock_guard lock(mutex_);
        ++liveWorkers_;
      }
      workers_.emplace_back([this] { RunWorker(); });
    } catch (const std::exception&) {
      const std::lock_guard lock(mutex_);
      --liveWorkers_;
      return;
    }
  }
}

PageResult PagePipeline::Take(int position, const WaitCallback& wait, const ConvertOptions& options,
                              TakeEnd& end) {
  end = TakeEnd::Delivered;
  std::unique_lock lock(mutex_);
  std::optional<PageResult>& place = RingPlace(position);
  const auto ready = [&] { return place.has_value() || liveWorkers_ == 0; };
  while (!ready()) {
    if (resultReady_.wait_for(lock, kWaitSlice, ready))
      break;
    if (DrawingTime(position) > options.pageTimeLimit) {
      end = TakeEnd::TimedOut;
      AbortDrawingAt(position);
      break;
    }
    lock.unlock();
    if (wait)
      wait();
    const StopUrgency urgency = options.stopUrgency ? options.stopUrgency() : StopUrgency::None;
    lock.lock();
    if (urgency == StopUrgency::Now ||
        (urgency == StopUrgency::AfterGrace && DrawingTime(position) > options.stopGrace)) {
      end = TakeEnd::Stopped;
      AbortDrawingAt(position);
      break;
    }
  }
  if (end != TakeEnd::Delivered) {
    // The page still belongs to the worker drawing it; the caller gives it up with the rest of
    // its document.
    PageResult givenUp;
    const Drawing& drawing = drawing_[static_cast<std::size_t>(position % window_)];
    if (drawing.position == position)
      givenUp.step = drawing.step;
    return givenUp;
  }
  PageResult result; // not rendered, unless a worker delivered it
  if (place) {
    result = std::move(*place);
    place.reset();
  }
  return result;
}

void PagePipeline::PageDone(int position) {
  {
    const std::lock_guard lock(mutex_);
    positionsDone_ = position + 1;
    nextPosition_ = std::max(nextPosition_, positionsDone_); // given up with no worker to see it
    while (!segments_.empty() && segments_.front().end <= positionsDone_)
      segments_.pop_front();
  }
  windowMoved_.notify_all();
}

void PagePipeline::GiveUp(int from, int end, const WaitCallback& wait) {
  if (from >= end)
    return;
  {
    const std::lock_guard lock(mutex_);
    for (Segment& segment : segments_)
      if (segment.begin < end && segment.end > from)
        segment.givenUp = true;
    for (int position = from; position < end && position < from + window_; ++position)
      AbortDrawingAt(position);
  }
  // Pages not begun are handed over at once, unmade; those in flight end soon after the abort.
  // Each is waited for to the end, whatever it takes: a place left to a worker could be filled
  // after a later position took it over.
  ConvertOptions untilHandedOver;
  untilHandedOver.pageTimeLimit = std::chrono::hours(24 * 365); // held as nanoseconds too
  for (int position = from; position < end; ++position) {
    TakeEnd ignored = TakeEnd::Delivered;
    PageResult unwanted = Take(position, wait, untilHandedOver, ignored);
    unwanted.image.Discard();
    PageDone(position);
  }
}

void PagePipeline::Shutdown(const WaitCallback& wait, std::chrono::milliseconds grace) {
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

PagePipeline::Segment* PagePipeline::SegmentOf(int position) {
  for (Segment& segment : segments_)
    if (position >= segment.begin && position < segment.end)
      return &segment;
  return nullptr;
}

// How long the page at position has been drawing; zero when it is not being drawn. Called with
// the lock held.
std::chrono::steady_clock::duration PagePipeline::DrawingTime(int position) const {
  const Drawing& drawing = drawing_[static_cast<std::size_t>(position % window_)];
  if (drawing.control == nullptr || drawing.position != position ||
      drawing.step == PageStep::WaitingForRoom)
    return {};
  return std::chrono::steady_clock::now() - drawing.since;
}

namespace {

// Gives up every step of the page: its drawing through the control, the rest through the engine.
void AbortPage(RenderControl& control, PdfEngine& engine) {
  control.Abort();
  engine.Abort();
}

} // namespace

// Called with the lock held.
void PagePipeline::AbortDrawingAt(int position) {
  Drawing& drawing = drawing_[static_cast<std::size_t>(position % window_)];
  if (drawing.control != nullptr && drawing.position == position) {
    AbortPage(*drawing.control, *drawing.engine);
    canvasFreed_.notify_all(); // it may be waiting for room
  }
}

// Gives up the pages that have been at their step for longer than grace. Called with the lock held.
void PagePipeline::AbortDrawingOlderThan(std::chrono::milliseconds grace) {
  const auto now = std::chrono::steady_clock::now();
  for (Drawing& drawing : drawing_)
    if (drawing.control != nullptr && now - drawing.since > grace)
      AbortPage(*drawing.control, *drawing.engine);
}

// From here on every step of the page at position can be given up, starting with step. The engine
// sheds the abort that an earlier page of the worker may have left.
void PagePipeline::WatchPage(int position, RenderControl& control, PdfEngine& engine,
                             PageStep step) {
  const std::lock_guard lock(mutex_);
  engine.ClearAbort();
  drawing_[static_cast<std::size_t>(position % window_)] = {position, &control, &engine, step,
                                                            std::chrono::steady_clock::now()};
  const Segment* segment = SegmentOf(position);
  if (cancelled_ || segment == nullptr || segment->givenUp)
    AbortPage(control, engine);
}

void PagePipeline::EnterStep(int position, PageStep step) {
  const std::lock_guard lock(mutex_);
  Drawing& drawing = drawing_[static_cast<std::size_t>(position % window_)];
  if (drawing.position == position) {
    drawing.step = step;
    drawing.since = std::chrono::steady_clock::now();
  }
}

void PagePipeline::EndWatch(int position) {
  const std::lock_guard lock(mutex_);
  Drawing& drawing = drawing_[static_cast<std::size_t>(position % window_)];
  if (drawing.position == position)
    drawing = {};
}

std::optional<PageResult>& PagePipeline::RingPlace(int position) {
  return ring_[static_cast<std::size_t>(position % window_)];
}

// Drops the worker's canvas and gives its share back. Called with the lock held.
void PagePipeline::GiveBack(CanvasShare& share) {
  if (share.bytes == 0)
    return;
  reservedCanvas_ -= share.bytes;
  share.bytes = 0;
  share.slot.Clear();
  canvasFreed_.notify_all();
}

PagePipeline::CanvasGrant PagePipeline::Reserve(CanvasShare& share, std::size_t bytes,
                                                const RenderControl& control) {
  if (canvasBudget_ == 0)
    return CanvasGrant::Granted;
  if (bytes > canvasBudget_)
    return CanvasGrant::TooLarge;
  if (bytes == share.bytes)
    return CanvasGrant::Granted; // the slot's canvas is reused as it is
  std::unique_lock lock(mutex_);
  GiveBack(share);
  canvasFreed_.wait(lock, [&] {
    return cancelled_ || control.Aborted() || reservedCanvas_ + bytes <= canvasBudget_;
  });
  if (cancelled_ || control.Aborted())
    return CanvasGrant::Cancelled;
  reservedCanvas_ += bytes;
  share.bytes = bytes;
  return CanvasGrant::Granted;
}

std::optional<PagePipeline::Claim> PagePipeline::ClaimPage(CanvasShare& share) {
  std::unique_lock lock(mutex_);
  const auto ready = [&] {
    return cancelled_ || (nextPosition_ < appended_ && nextPosition_ < positionsDone_ + window_);
  };
  if (!ready())
    GiveBack(share); // the caller may be waiting for a page that needs this room
  windowMoved_.wait(lock, ready);
  if (cancelled_) {
    GiveBack(share);
    return std::nullopt;
  }
  Claim claim;
  claim.position = nextPosition_++;
  const Segment* segment = SegmentOf(claim.position);
  if (segment == nullptr || segment->givenUp) {
    claim.wanted = false;
    return claim;
  }
  claim.job = segment->job;
  claim.pageIndex = segment->job->pages[static_cast<std::size_t>(claim.position - segment->begin)];
  return claim;
}

void PagePipeline::Post(int position, PageResult&& result) noexcept {
  {
    const std::lock_guard lock(mutex_);
    RingPlace(position).emplace(std::move(result));
  }
  resultReady_.notify_all();
}

void PagePipeline::RunWorker() {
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

void PagePipeline::WorkOnPages() {
  const std::unique_ptr<PdfEngine> engine = engine_.StartForThread();
  if (!engine)
    return;
  std::shared_ptr<const ConversionJob> openJob;
  std::optional<PdfDocument> document;
  PageSlot slot;
  CanvasShare share{slot};
  while (const std::optional<Claim> claim = ClaimPage(share)) {
    PageResult result; // not rendered, if producing it runs out of memory
    if (claim->wanted) {
      RenderControl control; // outlives the drawing even when producing the page throws
      try {
        result = Produce(*engine, *claim, slot, share, control, openJob, document);
      } catch (const std::exception& error) {
        if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
          result.outcome = PageOutcome::OutOfMemory;
        const std::lock_guard lock(mutex_);
        GiveBack(share);
      }
      EndWatch(claim->position);
      if (control.Aborted() || engine->Aborted()) {
        // Its file read as ended from the abort on, so the copy may be missing objects.
        document.reset();
        openJob.reset();
      }
    }
    Post(claim->position, std::move(result));
  }
  const std::lock_guard lock(mutex_);
  GiveBack(share);
}

// Loads, draws and encodes one page into a staged image in the output folder, opening the
// worker's copy of its document first when the page belongs to another one than the last. Every
// step is watched from the start, so that a stop or the time limit can give any of them up.
PageResult PagePipeline::Produce(PdfEngine& engine, const Claim& claim, PageSlot& slot,
                                 CanvasShare& share, RenderControl& control,
                                 std::shared_ptr<const ConversionJob>& openJob,
                                 std::optional<PdfDocument>& document) {
  const ConversionJob& job = *claim.job;
  const bool opening = claim.job != openJob;
  WatchPage(claim.position, control, engine, opening ? PageStep::Opening : PageStep::Loading);
  if (opening) {
    document.reset();
    openJob = claim.job;
    OpenFailure openFailure = OpenFailure::Unreadable;
    document = PdfDocument::Open(engine, job.filePath, job.password, &openFailure, nullptr,
                                 job.pageTreeRebuilt);
    if (!document) {
      // Opened by the caller a moment ago, and now gone or unreadable, given up, or short of
      // memory here.
      PageResult result;
      if (openFailure == OpenFailure::OutOfMemory && !control.Aborted())
        result.outcome = PageOutcome::OverBudget;
      return result;
    }
    EnterStep(claim.position, PageStep::Loading);
  }
  PageResult result;
  if (!document)
    return result; // its opening failed or was given up, for an earlier page
  {
    std::optional<PdfPage> page = document->AcquirePage(claim.pageIndex, nullptr, &control);
    if (!page) {
      if (control.OutOfMemory())
        result.outcome = PageOutcome::OverBudget;
      else if (!control.Aborted())
        result.outcome = PageOutcome::NotAcquired;
      return result;
    }
    const CanvasPlan plan = PlanCanvas(job, page->Size());
    const std::int64_t largestSide = LargestImageSide(job.imageFormat);
    if (plan.width > largestSide || plan.height > largestSide) {
      result.outcome = PageOutcome::TooLarge;
      result.refusal = {plan.width, plan.height, 0, largestSide};
      return result;
    }
    EnterStep(claim.position, PageStep::WaitingForRoom);
    switch (Reserve(share, CanvasBytes(plan), control)) {
    case CanvasGrant::Granted:
      break;
    case CanvasGrant::TooLarge:
      result.outcome = PageOutcome::TooLarge;
      result.refusal = {plan.width, plan.height, canvasBudget_};
      return result;
    case CanvasGrant::Cancelled:
      return result; // nobody takes it any more
    }
    EnterStep(claim.position, PageStep::Drawing);
    const bool drawn =
        page->DrawPage(plan.zoom, static_cast<int>(plan.width), static_cast<int>(plan.height),
                       plan.dotsPerInch, slot, nullptr, &control);
    if (!drawn) {
      if (control.OutOfMemory())
        result.outcome = PageOutcome::OverBudget;
      return result;
    }
    result.contentErrors = control.ContentErrors();
    result.warnings = control.Warnings();
    result.warningsLeftOut = control.WarningsLeftOut();
  }
  EnterStep(claim.position, PageStep::Encoding);
  const std::string imagePath = BuildImagePath(job.outputDir, job.names, job.baseName,
                                               claim.pageIndex, job.pageCount, job.imageFormat);
  const bool staged =
      StagePageImage(slot.View(), imagePath, job.imageFormat, result.image, result.writeError,
                     StagingOptions{job.origin, job.syncData, job.encoding});
  if (control.Aborted()) {
    // Given up while it was being encoded: nobody takes it.
    result.image.Discard();
    result.outcome = PageOutcome::NotRendered;
    return result;
  }
  result.outcome = staged ? PageOutcome::Written : PageOutcome::NotWritten;
  return result;
}

} // namespace quorvane
