// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: the page pipeline's sequence of positions, handed to workers in
// order and taken back by the caller in order.

#include "conversion/PipelineTypes.h"
#include "locking/Mutex.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {

// The pages of every document appended form one sequence, numbered by position from 0. Workers
// take positions in order, at most Window() of them past the last one the caller has taken, and
// post each result in the place of its position in a ring of that many places, made at the start;
// the caller takes the results in order, each once. A document whose remaining pages are given up
// still has its positions handed out, unwanted, so that every place is filled and emptied in turn.
class OrderedRing {
public:
  explicit OrderedRing(int window);
  OrderedRing(const OrderedRing&) = delete;
  OrderedRing& operator=(const OrderedRing&) = delete;

  int Window() const { return window_; }

  // Appends the job's pages to the sequence and returns the position of its first page.
  int Append(std::shared_ptr<const ConversionJob> job) EXCLUDES(mutex_);

  // The next position for a worker, waiting until it is within the window; none once cancelled.
  // beforeWaiting is called, with the ring's lock held, when the worker has to wait.
  std::optional<PageTask> NextTask(const std::function<void()>& beforeWaiting) EXCLUDES(mutex_);
  // A worker hands over the page at position.
  void Post(int position, PageResult&& result) noexcept EXCLUDES(mutex_);

  // Waits until deadline at most for the page at position; true once it is there or no worker is
  // left to post it.
  bool WaitForResult(int position, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);
  // The page posted at position, emptying its place; not rendered when none was posted.
  PageResult TakeResult(int position) EXCLUDES(mutex_);
  // The caller is done with position: the window moves past it.
  void PageDone(int position) EXCLUDES(mutex_);

  // The remaining pages of the documents with positions from to end - 1 are not wanted.
  void GiveUp(int from, int end) EXCLUDES(mutex_);
  // Whether the page at position is still wanted: its document not given up, nor the ring
  // cancelled.
  bool Wanted(int position) EXCLUDES(mutex_);
  // No position is handed out any more; waiting workers get none.
  void Cancel() EXCLUDES(mutex_);
  // Empties every place; for when no worker is left.
  void DiscardResults() EXCLUDES(mutex_);

  // The workers that may still post results.
  void WorkerStarted() EXCLUDES(mutex_);
  void WorkerEnded() EXCLUDES(mutex_);
  // Waits until deadline at most; true once no worker is left.
  bool WaitForNoWorkers(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);

private:
  // A document's run of positions.
  struct Segment {
    int begin = 0;
    int end = 0;
    std::shared_ptr<const ConversionJob> job;
    bool givenUp = false; // its remaining pages are not wanted
  };

  Segment* SegmentOf(int position) REQUIRES(mutex_);
  std::optional<PageResult>& PlaceOf(int position) REQUIRES(mutex_);
  bool PositionOpen() const REQUIRES(mutex_);

  const int window_;
  Mutex mutex_;
  ConditionVariable resultReady_;
  ConditionVariable windowMoved_;
  std::vector<std::optional<PageResult>> places_ GUARDED_BY(mutex_);
  std::deque<Segment> segments_ GUARDED_BY(mutex_); // documents with positions not yet taken
  int appended_ GUARDED_BY(mutex_) = 0;             // positions in the sequence so far
  int nextPosition_ GUARDED_BY(mutex_) = 0;
  int positionsDone_ GUARDED_BY(mutex_) = 0;
  int liveWorkers_ GUARDED_BY(mutex_) = 0;
  bool cancelled_ GUARDED_BY(mutex_) = false;
};

} // namespace quorvane
