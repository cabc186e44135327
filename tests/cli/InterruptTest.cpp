#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include "cli/Interrupt.h"

namespace quorvane::cli {
namespace {

// Each case runs in a child process of its own: the handler is process-wide and a second SIGINT
// is meant to end the process.
TEST(CliInterruptDeathTest, FirstSigintAsksToStopSecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        InstallInterruptHandler();
        if (InterruptRequested()) {
          std::_Exit(3);
        }
        std::raise(SIGINT);
        if (!InterruptRequested()) {
          std::_Exit(4);
        }
        std::raise(SIGINT);
        std::_Exit(5);
      },
      testing::KilledBySignal(SIGINT), "");
}

} // namespace
} // namespace quorvane::cli
