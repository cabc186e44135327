// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/CanvasBudget.h"

namespace quorvane {

CanvasBudget::CanvasBudget(std::size_t bytes) : budget_(bytes) {}

CanvasGrant CanvasBudget::Reserve(CanvasShare& share, std::size_t bytes,
                                  const RenderControl& control) {
  if (budget_ == 0)
    return CanvasGrant::Granted;
  if (bytes > budget_)
    return CanvasGrant::TooLarge;
  if (bytes == share.bytes)
    return CanvasGrant::Granted; // the slot's canvas is reused as it is
  const MutexLock lock(mutex_);
  GiveBackLocked(share);
  while (!cancelled_ && !control.Aborted() && reserved_ + bytes > budget_)
    freed_.Wait(mutex_);
  if (cancelled_ || control.Aborted())
    return CanvasGrant::Cancelled;
  reserved_ += bytes;
  share.bytes = bytes;
  return CanvasGrant::Granted;
}

void CanvasBudget::GiveBack(CanvasShare& share) {
  const MutexLock lock(mutex_);
  GiveBackLocked(share);
}

void CanvasBudget::GiveBackLocked(CanvasShare& share) {
  if (share.bytes == 0)
    return;
  reserved_ -= share.bytes;
  share.bytes = 0;
  share.slot.Clear();
  freed_.NotifyAll();
}

void CanvasBudget::Cancel() {
  {
    const MutexLock lock(mutex_);
    cancelled_ = true;
  }
  freed_.NotifyAll();
}

void CanvasBudget::WakeWaiters() {
  // The abort was set outside this lock: taking it once orders the wake after any waiter's check.
  { const MutexLock lock(mutex_); }
  freed_.NotifyAll();
}

} // namespace quorvane
