// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/PagePipeline.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <new>
#include <utility>

namespace quorvane {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(10);

std::chrono::steady_clock::time_point SliceEnd() {
  return std::chrono::steady_clock::now() + kWaitSlice;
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

// A page the caller gave up while it was at step.
PageResult GivenUpAt(PageStep step) {
  PageResult givenUp;
  givenUp.step = step;
  return givenUp;
}

} // namespace

PagePipeline::PagePipeline(const PdfEngine& engine, int maxWorkers)
    : engine_(engine), maxWorkers_(std::max(1, maxWorkers)), ring_(WindowFor(maxWorkers_)),
      canvasBudget_(CanvasBudgetFor(engine)), watchdog_(WindowFor(maxWorkers_)) {}

PagePipeline::~PagePipeline() {
  Shutdown({}, {});
}

std::optional<int> PagePipeline::Append(std::shared_ptr<const ConversionJob> job) {
  const int pages = static_cast<int>(job->pages.size());
  const int begin = ring_.Append(std::move(job));
  StartWorkers(std::min(maxWorkers_, begin + pages));
  if (workers_.empty()) {
    GiveUp(begin, begin + pages, {});
    return std::nullopt;
  }
  return begin;
}

void PagePipeline::StartWorkers(int wanted) {
  while (static_cast<int>(workers_.size()) < wanted) {
    try {
      ring_.WorkerStarted();
      workers_.emplace_back([this] { RunWorker(); });
    } catch (const std::exception&) {
      ring_.WorkerEnded();
      return;
    }
  }
}

// Gives up the page at position and wakes its worker if it waits for room; the step it was at.
PageStep PagePipeline::AbortPageAt(int position) {
  const PageStep step = watchdog_.AbortAt(position);
  canvasBudget_.WakeWaiters();
  return step;
}

PageResult PagePipeline::Take(int position, const WaitCallback& wait, const ConvertOptions& options,
                              TakeEnd& end) {
  end = TakeEnd::Delivered;
  while (!ring_.WaitForResult(position, SliceEnd())) {
    if (const auto step = watchdog_.AbortIfLongerThan(position, options.pageTimeLimit)) {
      end = TakeEnd::TimedOut;
      canvasBudget_.WakeWaiters();
      return GivenUpAt(*step);
    }
    if (wait)
      wait();
    const StopUrgency urgency = options.stopUrgency ? options.stopUrgency() : StopUrgency::None;
    if (urgency == StopUrgency::Now) {
      end = TakeEnd::Stopped;
      return GivenUpAt(AbortPageAt(position));
    }
    if (urgency == StopUrgency::AfterGrace) {
      if (const auto step = watchdog_.AbortIfLongerThan(position, options.stopGrace)) {
        end = TakeEnd::Stopped;
        canvasBudget_.WakeWaiters();
        return GivenUpAt(*step);
      }
    }
  }
  // The page still belongs to the worker drawing it when it was given up above; the caller gives
  // it up with the rest of its document.
  return ring_.TakeResult(position);
}

void PagePipeline::PageDone(int position) {
  ring_.PageDone(position);
}

void PagePipeline::GiveUp(int from, int end, const WaitCallback& wait) {
  if (from >= end)
    return;
  // Marked before the pages are aborted: a worker that starts watching its page afterwards finds
  // it unwanted, and one that started before is aborted here.
  ring_.GiveUp(from, end);
  for (int position = from; position < end && position < from + Window(); ++position)
    AbortPageAt(position);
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
  ring_.Cancel();
  canvasBudget_.Cancel();
  while (true) {
    watchdog_.AbortOlderThan(grace);
    if (ring_.WaitForNoWorkers(SliceEnd()))
      break;
    if (wait)
      wait();
  }
  for (std::thread& worker : workers_)
    worker.join();
  workers_.clear();
  ring_.DiscardResults();
}

void PagePipeline::RunWorker() {
  try {
    WorkOnPages();
  } catch (const std::exception&) {
    // Allocation failed before this worker took on a page; the others carry on, and when none
    // is left the caller reports its next page as not rendered.
  }
  ring_.WorkerEnded();
}

void PagePipeline::WorkOnPages() {
  std::unique_ptr<PdfEngine> engine = engine_.StartForThread();
  if (!engine)
    return;
  PageRenderer renderer(std::move(engine));
  PageSlot slot;
  CanvasShare share{slot};
  // The caller may be waiting for a page that needs this worker's room.
  const auto giveBackRoom = [&] { canvasBudget_.GiveBack(share); };
  while (const std::optional<PageTask> task = ring_.NextTask(giveBackRoom)) {
    PageResult result; // not rendered, if producing it runs out of memory
    if (task->wanted) {
      RenderControl control; // outlives the drawing even when producing the page throws
      try {
        result = Produce(renderer, *task, slot, share, control);
      } catch (const std::exception& error) {
        if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
          result.outcome = PageOutcome::OutOfMemory;
        canvasBudget_.GiveBack(share);
      }
      watchdog_.EndWatch(task->position);
      if (control.Aborted() || renderer.Engine().Aborted()) {
        // Its file read as ended from the abort on, so the copy may be missing objects.
        renderer.CloseDocument();
      }
    }
    ring_.Post(task->position, std::move(result));
  }
  canvasBudget_.GiveBack(share);
}

// The page of task, watched from its first step, so that a stop or the time limit can give any
// step up.
PageResult PagePipeline::Produce(PageRenderer& renderer, const PageTask& task, PageSlot& slot,
                                 CanvasShare& share, RenderControl& control) {
  const int position = task.position;
  watchdog_.Watch(position, control, renderer.Engine(), renderer.FirstStep(task));
  // After Watch: a GiveUp or Shutdown either sees this page watched or is seen here.
  if (!ring_.Wanted(position))
    watchdog_.AbortAt(position);
  PageRenderer::Hooks hooks;
  hooks.enterStep = [&](PageStep step) { watchdog_.EnterStep(position, step); };
  hooks.reserveCanvas = [&](std::size_t bytes) {
    return canvasBudget_.Reserve(share, bytes, control);
  };
  hooks.canvasBudget = canvasBudget_.Bytes();
  return renderer.Render(task, slot, control, hooks);
}

} // namespace quorvane
