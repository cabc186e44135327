// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/OrderedRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

using namespace quorvane;

namespace {

std::shared_ptr<const ConversionJob> JobOfPages(std::vector<int> pages) {
  auto job = std::make_shared<ConversionJob>();
  job->pages = std::move(pages);
  return job;
}

std::chrono::steady_clock::time_point Soon() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
}

// Waits, a few seconds at most, until flag is set by another thread.
bool BecomesTrue(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return flag;
}

} // namespace

TEST(OrderedRing, PositionsRunOnAcrossDocumentsWithEachJobsPages) {
  OrderedRing ring(8);
  const auto first = JobOfPages({2, 0});
  const auto second = JobOfPages({5});
  EXPECT_EQ(ring.Append(first), 0);
  EXPECT_EQ(ring.Append(second), 2);
  const struct {
    int position;
    const ConversionJob* job;
    int pageIndex;
  } expected[] = {{0, first.get(), 2}, {1, first.get(), 0}, {2, second.get(), 5}};
  for (const auto& want : expected) {
    const std::optional<PageTask> task = ring.NextTask({});
    ASSERT_TRUE(task);
    EXPECT_EQ(task->position, want.position);
    EXPECT_EQ(task->job.get(), want.job);
    EXPECT_EQ(task->pageIndex, want.pageIndex);
    EXPECT_TRUE(task->wanted);
  }
}

// A worker that reached the end of the window waits, after giving its room back, until the caller
// is done with the oldest position.
TEST(OrderedRing, WorkersWaitAtTheEndOfTheWindowUntilThePageBeforeIsDone) {
  OrderedRing ring(2);
  ring.Append(JobOfPages({0, 1, 2, 3}));
  int waits = 0;
  const auto countWaits = [&] { ++waits; };
  ASSERT_TRUE(ring.NextTask(countWaits));
  ASSERT_TRUE(ring.NextTask(countWaits));
  EXPECT_EQ(waits, 0);

  std::atomic<bool> waiting{false};
  std::optional<PageTask> third;
  std::thread worker([&] { third = ring.NextTask([&] { waiting = true; }); });
  ASSERT_TRUE(BecomesTrue(waiting));
  ring.PageDone(0);
  worker.join();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->position, 2);
  EXPECT_EQ(third->pageIndex, 2);
}

TEST(OrderedRing, GivenUpDocumentsAreHandedOutUnwantedAndCancelEndsEveryWait) {
  OrderedRing ring(8);
  ring.Append(JobOfPages({0, 1}));
  ring.Append(JobOfPages({0}));
  ring.GiveUp(0, 2);
  EXPECT_FALSE(ring.Wanted(0));
  EXPECT_FALSE(ring.Wanted(1));
  EXPECT_TRUE(ring.Wanted(2));
  const std::optional<PageTask> givenUp = ring.NextTask({});
  ASSERT_TRUE(givenUp);
  EXPECT_FALSE(givenUp->wanted);
  EXPECT_EQ(givenUp->job, nullptr);

  ring.NextTask({});
  ring.NextTask({}); // position 2, the last appended
  std::atomic<bool> waiting{false};
  std::optional<PageTask> afterCancel = PageTask{};
  std::thread worker([&] { afterCancel = ring.NextTask([&] { waiting = true; }); });
  ASSERT_TRUE(BecomesTrue(waiting));
  ring.Cancel();
  worker.join();
  EXPECT_FALSE(afterCancel);
  EXPECT_FALSE(ring.Wanted(2));
}

// Results wait in their places until taken, whatever order they came in; a place is emptied by
// taking it, and with no worker left the caller's wait ends with a page not rendered.
TEST(OrderedRing, ResultsAreTakenByPositionOnceEach) {
  OrderedRing ring(4);
  ring.Append(JobOfPages({0, 1, 2}));
  ring.WorkerStarted();
  EXPECT_FALSE(ring.WaitForResult(0, Soon()));

  PageResult second;
  second.outcome = PageOutcome::Written;
  second.contentErrors = 2;
  ring.Post(1, std::move(second));
  EXPECT_FALSE(ring.WaitForResult(0, Soon()));
  PageResult first;
  first.outcome = PageOutcome::NotWritten;
  ring.Post(0, std::move(first));

  ASSERT_TRUE(ring.WaitForResult(0, Soon()));
  EXPECT_EQ(ring.TakeResult(0).outcome, PageOutcome::NotWritten);
  ring.PageDone(0);
  ASSERT_TRUE(ring.WaitForResult(1, Soon()));
  const PageResult taken = ring.TakeResult(1);
  EXPECT_EQ(taken.outcome, PageOutcome::Written);
  EXPECT_EQ(taken.contentErrors, 2);
  EXPECT_EQ(ring.TakeResult(1).outcome, PageOutcome::NotRendered);

  EXPECT_FALSE(ring.WaitForNoWorkers(Soon()));
  ring.WorkerEnded();
  EXPECT_TRUE(ring.WaitForNoWorkers(Soon()));
  EXPECT_TRUE(ring.WaitForResult(2, Soon()));
  EXPECT_EQ(ring.TakeResult(2).outcome, PageOutcome::NotRendered);
}
