// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/DrawingWatchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// Checks which pages a watchdog gives up and when, without drawing anything. Each test registers a
// render control and an engine under a position, moves the page through its steps or lets a moment
// pass, then asks for an abort. The returned step and the abort flags of control and engine show
// whether it took effect.
class DrawingWatchdogTest : public ::testing::Test {
protected:
  void SetUp() override {
    engine = PdfEngine::Start();
    ASSERT_NE(engine, nullptr);
  }
  // Long enough for steady_clock to move on.
  static void Pause() { std::this_thread::sleep_for(2ms); }

  // Declared before the watchdog, so it is destroyed after it.
  std::unique_ptr<PdfEngine> engine;
  DrawingWatchdog watchdog{4};
};

} // namespace

// The place of position 1 is also that of position 5: giving up 5 must not touch the page of 1.
TEST_F(DrawingWatchdogTest, AbortGivesUpTheWatchedPageOnly) {
  RenderControl control;
  engine->Abort(); // left by the worker's page before
  // Watching a new page must clear the engine's leftover abort, or the page would start out given
  // up.
  watchdog.Watch(1, control, *engine, PageStep::Loading);
  EXPECT_FALSE(engine->Aborted());

  // Drawing is also the answer when the position is not the watched one; the page at 1 is still
  // Loading.
  EXPECT_EQ(watchdog.AbortAt(5), PageStep::Drawing);
  EXPECT_FALSE(control.Aborted());
  EXPECT_FALSE(engine->Aborted());

  EXPECT_EQ(watchdog.AbortAt(1), PageStep::Loading);
  EXPECT_TRUE(control.Aborted());
  EXPECT_TRUE(engine->Aborted());
}

TEST_F(DrawingWatchdogTest, TheTimeLimitIsPerStepAndNeverWhileWaitingForRoom) {
  RenderControl control;
  watchdog.Watch(0, control, *engine, PageStep::Drawing);
  Pause();
  EXPECT_EQ(watchdog.AbortIfLongerThan(0, 1h), std::nullopt);
  watchdog.EnterStep(0, PageStep::WaitingForRoom);
  Pause();
  // After the pause a limit of 0ns is exceeded, so only the waiting step explains the empty
  // result.
  EXPECT_EQ(watchdog.AbortIfLongerThan(0, 0ns), std::nullopt);
  EXPECT_FALSE(control.Aborted());

  watchdog.EnterStep(0, PageStep::Encoding);
  Pause();
  EXPECT_EQ(watchdog.AbortIfLongerThan(0, 0ns), PageStep::Encoding);
  EXPECT_TRUE(control.Aborted());
  EXPECT_TRUE(engine->Aborted());
}

TEST_F(DrawingWatchdogTest, APageNoLongerWatchedIsNeverAborted) {
  RenderControl control;
  watchdog.Watch(2, control, *engine, PageStep::Drawing);
  watchdog.EndWatch(2);
  Pause();
  EXPECT_EQ(watchdog.AbortIfLongerThan(2, 0ns), std::nullopt);
  // With nothing watched the answer is still Drawing, so the flags below have to prove that no
  // abort happened.
  EXPECT_EQ(watchdog.AbortAt(2), PageStep::Drawing);
  watchdog.AbortOlderThan(0ms);
  EXPECT_FALSE(control.Aborted());
  EXPECT_FALSE(engine->Aborted());
}

// At shutdown every page past the grace is given up, whatever its step.
TEST_F(DrawingWatchdogTest, ShutdownGivesUpEveryPagePastTheGrace) {
  const auto other = engine->StartForThread();
  ASSERT_NE(other, nullptr);
  RenderControl opening;
  RenderControl waiting;
  watchdog.Watch(0, opening, *engine, PageStep::Opening);
  watchdog.Watch(1, waiting, *other, PageStep::WaitingForRoom);
  Pause();
  // An hour of grace against a pause of about 2 ms: neither page is old enough.
  watchdog.AbortOlderThan(std::chrono::milliseconds(3600 * 1000));
  EXPECT_FALSE(opening.Aborted());
  EXPECT_FALSE(waiting.Aborted());
  watchdog.AbortOlderThan(0ms);
  EXPECT_TRUE(opening.Aborted());
  // Waiting for room exempts a page from the time limit, but not from shutdown.
  EXPECT_TRUE(waiting.Aborted());
  EXPECT_TRUE(other->Aborted());
}
