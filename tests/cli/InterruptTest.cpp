#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "cli/Interrupt.h"
#include "storage/StagedFile.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// Each case runs in a child process of its own: the handlers are process-wide and most of these
// signals are meant to end the process.
TEST(CliInterruptDeathTest, FirstSigintAsksToStopSecondEndsTheProcess) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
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

class CliSignalDeathTest : public testing::TestWithParam<int> {
protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvane_cli_signal_" + std::to_string(GetParam()) +
                                           "_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  bool FolderIsEmpty() const { return fs::is_empty(folder_); }

  fs::path folder_;
};

// A named temporary, as on a file system without unnamed files, is what a signal could leave.
TEST_P(CliSignalDeathTest, SignalRemovesStagedTemporariesAndStillEndsTheProcess) {
  const int signalNumber = GetParam();
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        StagedFile staged = StagedFile::Create(folder_, StagedFileOptions{.allowUnnamed = false});
        if (!staged.IsOpen() || !staged.IsVisible() || FolderIsEmpty()) {
          std::_Exit(3);
        }
        if (signalNumber == SIGINT) {
          std::raise(SIGINT); // the first one only asks to stop
          if (FolderIsEmpty()) {
            std::_Exit(4);
          }
        }
        std::raise(signalNumber);
        std::_Exit(5);
      },
      testing::KilledBySignal(signalNumber), "");
  EXPECT_TRUE(FolderIsEmpty()) << "signal " << signalNumber;
}

// Workers stage images while the signal comes: one may be making its temporary at that very
// moment, or start on the next one before the process is gone. Neither may stay.
TEST_P(CliSignalDeathTest, SignalWhileAWorkerStagesLeavesNothing) {
  const int signalNumber = GetParam();
  for (int round = 0; round < 20; ++round) {
    EXPECT_EXIT(
        {
          InstallSignalHandlers();
          if (signalNumber == SIGINT) {
            std::raise(SIGINT); // the first one only asks to stop
          }
          std::atomic<int> made{0};
          std::thread worker([&] {
            for (;;) {
              StagedFile staged =
                  StagedFile::Create(folder_, StagedFileOptions{.allowUnnamed = false});
              made.fetch_add(1);
            }
          });
          while (made.load() < 10 + round) {
          }
          std::raise(signalNumber);
          std::_Exit(5);
        },
        testing::KilledBySignal(signalNumber), "");
    ASSERT_TRUE(FolderIsEmpty()) << "signal " << signalNumber << ", round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, CliSignalDeathTest,
                         testing::Values(SIGTERM, SIGHUP, SIGINT));

// A reader that went away must not cost the images still to come.
TEST(CliInterruptDeathTest, BrokenPipeNeitherEndsTheProcessNorAsksToStop) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        std::raise(SIGPIPE);
        std::_Exit(InterruptRequested() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(CliInterruptDeathTest, SignalsIgnoredAtStartStayIgnored) {
  EXPECT_EXIT(
      {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGPIPE, SIG_IGN);
        InstallSignalHandlers();
        std::raise(SIGHUP);
        std::raise(SIGPIPE);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace quorvane::cli
