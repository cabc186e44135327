// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/OrderedRing.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace quorvane {

// Coordinates page workers with one caller through a circular array under one mutex. A position
// travels from NextTask to Post, then TakeResult and PageDone, and TakeResult has to come before
// PageDone, which lets a worker reuse the place. One condition signals posted results and ended
// workers, the other new pages, a moved window and cancellation. The window must be positive, as
// it sizes the array and divides positions into it.
OrderedRing::OrderedRing(int window) : window_(window), places_(static_cast<std::size_t>(window)) {}

int OrderedRing::Append(std::shared_ptr<const ConversionJob> job) {
  const int pages = static_cast<int>(job->pages.size());
  int begin = 0;
  {
    const MutexLock lock(mutex_);
    begin = appended_;
    // Ranges are half-open: jobs of 3 and 2 pages get [0, 3) and [3, 5). A job without pages gets
    // an empty range that no position matches.
    segments_.push_back({begin, begin + pages, std::move(job), false}); // first: it may throw
    appended_ += pages;
  }
  windowMoved_.NotifyAll();
  return begin;
}

// Null once PageDone has removed the document; the pointer is good only while the lock is held.
OrderedRing::Segment* OrderedRing::SegmentOf(int position) {
  for (Segment& segment : segments_)
    if (position >= segment.begin && position < segment.end)
      return &segment;
  return nullptr;
}

std::optional<PageResult>& OrderedRing::PlaceOf(int position) {
  // With a window of 5, positions 2 and 7 share place 2; PositionOpen holds 7 back until 2 is
  // done.
  return places_[static_cast<std::size_t>(position % window_)];
}

bool OrderedRing::PositionOpen() const {
  // Cancellation counts as open so that sleeping workers leave their wait. Otherwise, with 3
  // positions done and a window of 4, position 6 is the last one open.
  return cancelled_ || (nextPosition_ < appended_ && nextPosition_ < positionsDone_ + window_);
}

std::optional<PageTask> OrderedRing::NextTask(const std::function<void()>& beforeWaiting) {
  const MutexLock lock(mutex_);
  if (!PositionOpen() && beforeWaiting)
    beforeWaiting();
  while (!PositionOpen())
    windowMoved_.Wait(mutex_);
  if (cancelled_)
    return std::nullopt;
  PageTask task;
  task.position = nextPosition_++;
  const Segment* segment = SegmentOf(task.position);
  // An unwanted task carries no job, but its position is used up and still needs a Post.
  if (segment == nullptr || segment->givenUp) {
    task.wanted = false;
    return task;
  }
  task.job = segment->job;
  task.pageIndex = segment->job->pages[static_cast<std::size_t>(task.position - segment->begin)];
  return task;
}

void OrderedRing::Post(int position, PageResult&& result) noexcept {
  {
    const MutexLock lock(mutex_);
    PlaceOf(position).emplace(std::move(result));
  }
  resultReady_.NotifyAll();
}

bool OrderedRing::WaitForResult(int position, std::chrono::steady_clock::time_point deadline) {
  const MutexLock lock(mutex_);
  // Without live workers this returns true even for an empty place, and TakeResult then yields a
  // default result.
  while (!PlaceOf(position).has_value() && liveWorkers_ > 0)
    if (!resultReady_.WaitUntil(mutex_, deadline))
      return PlaceOf(position).has_value() || liveWorkers_ == 0;
  return true;
}

PageResult OrderedRing::TakeResult(int position) {
  const MutexLock lock(mutex_);
  PageResult result; // not rendered, unless a worker posted it
  std::optional<PageResult>& place = PlaceOf(position);
  if (place) {
    result = std::move(*place);
    place.reset();
  }
  return result;
}

void OrderedRing::PageDone(int position) {
  {
    const MutexLock lock(mutex_);
    positionsDone_ = position + 1;
    nextPosition_ = std::max(nextPosition_, positionsDone_); // given up with no worker to see it
    // Tasks hold their own share of the job, so dropping a finished document here leaves them
    // valid.
    while (!segments_.empty() && segments_.front().end <= positionsDone_)
      segments_.pop_front();
  }
  windowMoved_.NotifyAll();
}

void OrderedRing::GiveUp(int from, int end) {
  const MutexLock lock(mutex_);
  // Any overlap marks the whole document: GiveUp(3, 5) on [0, 5) also makes position 2 unwanted.
  for (Segment& segment : segments_)
    if (segment.begin < end && segment.end > from)
      segment.givenUp = true;
}

bool OrderedRing::Wanted(int position) {
  const MutexLock lock(mutex_);
  const Segment* segment = SegmentOf(position);
  return !cancelled_ && segment != nullptr && !segment->givenUp;
}

void OrderedRing::Cancel() {
  {
    const MutexLock lock(mutex_);
    cancelled_ = true;
  }
  windowMoved_.NotifyAll();
}

void OrderedRing::DiscardResults() {
  const MutexLock lock(mutex_);
  for (std::optional<PageResult>& place : places_)
    place.reset();
}

void OrderedRing::WorkerStarted() {
  const MutexLock lock(mutex_);
  ++liveWorkers_;
}

void OrderedRing::WorkerEnded() {
  {
    const MutexLock lock(mutex_);
    --liveWorkers_;
  }
  // WaitForResult and WaitForNoWorkers both sleep on this condition.
  resultReady_.NotifyAll();
}

bool OrderedRing::WaitForNoWorkers(std::chrono::steady_clock::time_point deadline) {
  const MutexLock lock(mutex_);
  while (liveWorkers_ > 0)
    if (!resultReady_.WaitUntil(mutex_, deadline))
      return liveWorkers_ == 0;
  return true;
}

} // namespace quorvane
