// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: the memory that the page pipeline's canvases may take at once.

#include "conversion/PipelineTypes.h"
#include "locking/Mutex.h"

#include <cstddef>

namespace quorvane {

// A worker's share of the canvas budget: what its page slot's canvas takes. Only the worker that
// owns the slot uses it.
struct CanvasShare {
  PageSlot& slot;
  std::size_t bytes = 0;
};

// Canvases are the bulk of the engine's memory, so they are budgeted: a worker holds a share of
// the budget for as long as its page slot keeps a canvas, and waits for room before drawing a page
// that needs more. Large pages are therefore drawn fewer at a time, down to one, and a page whose
// canvas alone exceeds the budget is too large. A worker gives its share back before it waits for
// anything else, so that a page the caller waits for always gets room in the end.
class CanvasBudget {
public:
  explicit CanvasBudget(std::size_t bytes); // 0: no budget, every canvas is granted
  CanvasBudget(const CanvasBudget&) = delete;
  CanvasBudget& operator=(const CanvasBudget&) = delete;

  std::size_t Bytes() const { return budget_; }

  // Room for a canvas of bytes in share's slot, in place of the canvas it holds, waiting while
  // other shares take it. Cancelled when control is aborted (see WakeWaiters) or the budget is
  // cancelled while it waits.
  CanvasGrant Reserve(CanvasShare& share, std::size_t bytes, const RenderControl& control)
      EXCLUDES(mutex_);
  // Drops share's canvas and gives its room back.
  void GiveBack(CanvasShare& share) EXCLUDES(mutex_);
  // Every wait, now and later, ends Cancelled.
  void Cancel() EXCLUDES(mutex_);
  // After a control was aborted: its worker stops waiting for room.
  void WakeWaiters() EXCLUDES(mutex_);

private:
  void GiveBackLocked(CanvasShare& share) REQUIRES(mutex_);

  const std::size_t budget_;
  Mutex mutex_;
  ConditionVariable freed_;
  std::size_t reserved_ GUARDED_BY(mutex_) = 0;
  bool cancelled_ GUARDED_BY(mutex_) = false;
};

} // namespace quorvane
