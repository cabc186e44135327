// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: what can give up the pages being produced, and for how long each
// has been at its step.

#include "conversion/PipelineTypes.h"
#include "locking/Mutex.h"

#include <chrono>
#include <optional>
#include <vector>

namespace quorvane {

// The pages under way, one place for each position of the pipeline's window (position modulo the
// places), each with the control for its drawing and the engine for every other step. Giving a
// page up aborts both; a place that a later position has taken over is never aborted for an
// earlier one.
class DrawingWatchdog {
public:
  explicit DrawingWatchdog(int places);
  DrawingWatchdog(const DrawingWatchdog&) = delete;
  DrawingWatchdog& operator=(const DrawingWatchdog&) = delete;

  // From here on every step of the page at position can be given up, starting with step. The
  // engine sheds the abort that an earlier page of its worker may have left.
  void Watch(int position, RenderControl& control, PdfEngine& engine, PageStep step)
      EXCLUDES(mutex_);
  // The page at position moves on to step, timed from now.
  void EnterStep(int position, PageStep step) EXCLUDES(mutex_);
  // The page at position can no longer be given up: its worker is done with it.
  void EndWatch(int position) EXCLUDES(mutex_);

  // Gives up the page at position if it is watched. Returns the step it is at: PageStep::Drawing
  // when it is not watched, as for a page not begun.
  PageStep AbortAt(int position) EXCLUDES(mutex_);
  // Gives up the page at position when it has been at its step for longer than limit, never while
  // it waits for room. The step it was at, when it was given up.
  std::optional<PageStep> AbortIfLongerThan(int position, std::chrono::nanoseconds limit)
      EXCLUDES(mutex_);
  // Gives up every page that has been at its step for longer than grace.
  void AbortOlderThan(std::chrono::milliseconds grace) EXCLUDES(mutex_);

private:
  struct Watched {
    int position = -1;
    RenderControl* control = nullptr;
    PdfEngine* engine = nullptr;
    PageStep step = PageStep::Opening;
    std::chrono::steady_clock::time_point since;
  };

  Watched& PlaceOf(int position) REQUIRES(mutex_);
  std::chrono::steady_clock::duration TimeAtStep(int position) REQUIRES(mutex_);
  PageStep AbortAtLocked(int position) REQUIRES(mutex_);

  Mutex mutex_;
  std::vector<Watched> places_ GUARDED_BY(mutex_);
};

} // namespace quorvane
