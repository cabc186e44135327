// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/CanvasBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quorvane;

namespace {

struct Worker {
  PageSlot slot;
  CanvasShare share{slot};
  RenderControl control;
};

} // namespace

TEST(CanvasBudget, NoBudgetGrantsEveryCanvasAndTooLargeIsRefusedAtOnce) {
  CanvasBudget unlimited(0);
  Worker worker;
  EXPECT_EQ(unlimited.Reserve(worker.share, std::size_t{1} << 40, worker.control),
            CanvasGrant::Granted);

  CanvasBudget budget(100);
  EXPECT_EQ(budget.Reserve(worker.share, 101, worker.control), CanvasGrant::TooLarge);
  EXPECT_EQ(worker.share.bytes, 0u);
  EXPECT_EQ(budget.Reserve(worker.share, 100, worker.control), CanvasGrant::Granted);
  EXPECT_EQ(worker.share.bytes, 100u);
  // The canvas held is reused for a page of the same size, with no room to spare.
  EXPECT_EQ(budget.Reserve(worker.share, 100, worker.control), CanvasGrant::Granted);
}

// A share that does not fit waits for room that another worker gives back; a worker that asks for
// a different size gives its own back first.
TEST(CanvasBudget, AShareThatDoesNotFitWaitsForRoomGivenBack) {
  CanvasBudget budget(100);
  Worker holder;
  Worker waiter;
  ASSERT_EQ(budget.Reserve(holder.share, 60, holder.control), CanvasGrant::Granted);
  ASSERT_EQ(budget.Reserve(waiter.share, 30, waiter.control), CanvasGrant::Granted);

  std::atomic<bool> granted{false};
  CanvasGrant grant = CanvasGrant::Cancelled;
  std::thread thread([&] {
    grant = budget.Reserve(waiter.share, 50, waiter.control); // 60 + 50 > 100 once its 30 is back
    granted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(granted);

  // The waiter's 30 is back: 40 more fit beside the holder's 60 at once.
  Worker third;
  std::atomic<bool> thirdGranted{false};
  std::thread other([&] {
    if (budget.Reserve(third.share, 40, third.control) == CanvasGrant::Granted)
      thirdGranted = true;
  });
  for (int i = 0; i < 500 && !thirdGranted; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(thirdGranted);
  if (!thirdGranted)
    budget.Cancel(); // ends both waits
  other.join();

  budget.GiveBack(holder.share);
  thread.join();
  EXPECT_EQ(grant, thirdGranted ? CanvasGrant::Granted : CanvasGrant::Cancelled);
  EXPECT_EQ(waiter.share.bytes, thirdGranted ? 50u : 0u);
  EXPECT_EQ(holder.share.bytes, 0u);
}

TEST(CanvasBudget, AWaitEndsCancelledWhenItsPageIsAbortedOrTheBudgetCancelled) {
  for (const bool cancelWholeBudget : {false, true}) {
    SCOPED_TRACE(cancelWholeBudget ? "budget cancelled" : "page aborted");
    CanvasBudget budget(100);
    Worker holder;
    Worker waiter;
    ASSERT_EQ(budget.Reserve(holder.share, 100, holder.control), CanvasGrant::Granted);
    CanvasGrant grant = CanvasGrant::Granted;
    std::thread thread([&] { grant = budget.Reserve(waiter.share, 10, waiter.control); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (cancelWholeBudget) {
      budget.Cancel();
    } else {
      waiter.control.Abort();
      budget.WakeWaiters();
    }
    thread.join();
    EXPECT_EQ(grant, CanvasGrant::Cancelled);
    EXPECT_EQ(waiter.share.bytes, 0u);
  }
}
