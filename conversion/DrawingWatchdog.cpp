// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/DrawingWatchdog.h"

#include <cstddef>

namespace quorvane {

namespace {

// Gives up every step of the page: its drawing through the control, the rest through the engine.
void AbortPage(RenderControl& control, PdfEngine& engine) {
  control.Abort();
  engine.Abort();
}

} // namespace

DrawingWatchdog::DrawingWatchdog(int places) : places_(static_cast<std::size_t>(places)) {}

// Positions that differ by a multiple of the number of places share one: with 8 places, 3 and 11
// both give index 3. The place may thus hold another page, so callers compare its position first.
// There must be at least one place.
DrawingWatchdog::Watched& DrawingWatchdog::PlaceOf(int position) {
  return places_[static_cast<std::size_t>(position) % places_.size()];
}

void DrawingWatchdog::Watch(int position, RenderControl& control, PdfEngine& engine,
                            PageStep step) {
  const MutexLock lock(mutex_);
  // Cleared under the lock that every abort here takes, so an abort meant for this page cannot
  // come before the clearing and be lost.
  engine.ClearAbort();
  PlaceOf(position) = {position, &control, &engine, step, std::chrono::steady_clock::now()};
}

void DrawingWatchdog::EnterStep(int position, PageStep step) {
  const MutexLock lock(mutex_);
  Watched& watched = PlaceOf(position);
  if (watched.position == position) {
    watched.step = step;
    watched.since = std::chrono::steady_clock::now();
  }
}

void DrawingWatchdog::EndWatch(int position) {
  const MutexLock lock(mutex_);
  Watched& watched = PlaceOf(position);
  // Aborts run under the same lock, so once this returns none made here can still reach the page's
  // control or engine, which are not owned.
  if (watched.position == position)
    watched = {};
}

// How long the page at position has been at its step; zero when it is not watched, or waits for
// room, which other pages hold.
std::chrono::steady_clock::duration DrawingWatchdog::TimeAtStep(int position) {
  const Watched& watched = PlaceOf(position);
  if (watched.control == nullptr || watched.position != position ||
      watched.step == PageStep::WaitingForRoom)
    return {};
  return std::chrono::steady_clock::now() - watched.since;
}

PageStep DrawingWatchdog::AbortAtLocked(int position) {
  Watched& watched = PlaceOf(position);
  if (watched.position != position)
    return PageStep::Drawing;
  if (watched.control != nullptr)
    AbortPage(*watched.control, *watched.engine);
  // The place stays watched and its clock runs on, so until EndWatch or a new step another call
  // can abort the page again.
  return watched.step;
}

PageStep DrawingWatchdog::AbortAt(int position) {
  const MutexLock lock(mutex_);
  return AbortAtLocked(position);
}

std::optional<PageStep> DrawingWatchdog::AbortIfLongerThan(int position,
                                                           std::chrono::nanoseconds limit) {
  const MutexLock lock(mutex_);
  // An unwatched or waiting page counts as zero, which no limit of zero or more lets through.
  if (TimeAtStep(position) <= limit)
    return std::nullopt;
  // The lock is held since the measurement, so the page aborted is still at the step that was
  // timed.
  return AbortAtLocked(position);
}

void DrawingWatchdog::AbortOlderThan(std::chrono::milliseconds grace) {
  const MutexLock lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // Unlike in TimeAtStep, waiting for room counts here too.
  for (Watched& watched : places_)
    if (watched.control != nullptr && now - watched.since > grace)
      AbortPage(*watched.control, *watched.engine);
}

} // namespace quorvane
