// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Interrupt.h"
#include "cli/WholeWrites.h"
#include "storage/StagedFile.h"

using namespace quorvane;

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
        std::signal(SIGINT, SIG_IGN);
        InstallSignalHandlers();
        std::raise(SIGHUP);
        std::raise(SIGPIPE);
        std::raise(SIGINT);
        std::raise(SIGINT);
        std::_Exit(InterruptRequested() ? 1 : 0);
      },
      testing::ExitedWithCode(0), "");
}

// A file-size limit must fail the write that passes it (EFBIG), not end the run.
TEST(CliInterruptDeathTest, FileSizeLimitSignalIsIgnored) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        std::raise(SIGXFSZ);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// An ending signal that arrives while a line is being written ends the process once the line is
// out, by that signal; a second SIGINT is such a signal, the first is not.
class CliLineDeathTest : public testing::TestWithParam<int> {};

TEST_P(CliLineDeathTest, EndingSignalWaitsForTheLineBeingWritten) {
  const int signalNumber = GetParam();
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        {
          const LineBeingWritten line;
          if (signalNumber == SIGINT) {
            std::raise(SIGINT);
          }
          std::raise(signalNumber);
          std::fputs("line finished\n", stderr);
        }
        std::_Exit(5);
      },
      testing::KilledBySignal(signalNumber), "line finished");
}

// A writer stuck on a reader that stopped reading cannot hold the end off for long.
TEST(CliInterruptDeathTest, StuckLineHoldsTheEndOffForAFewSecondsOnly) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        const LineBeingWritten line;
        std::raise(SIGTERM);
        std::this_thread::sleep_for(
            std::chrono::seconds(LineBeingWritten::kLongestLineWaitSeconds + 8));
        std::_Exit(5);
      },
      testing::KilledBySignal(SIGTERM), "");
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, CliLineDeathTest, testing::Values(SIGTERM, SIGHUP, SIGINT));

// Whatever a flush holds reaches the descriptor in one write, however long; a failed write fails
// the flush. Each write to a packet socket arrives as one packet.
TEST(CliWholeWrites, EachFlushIsOneWrite) {
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  const std::string longLine = std::string(20000, 'x') + "\n";
  {
    WholeWriteBuffer buffer(ends[0]);
    std::ostream out(&buffer);
    out << std::string(20000, 'x') << '\n' << std::flush;
    out << "short" << '\n' << std::flush;
    out << "left at the end";
    EXPECT_TRUE(out.good());
  }
  std::vector<std::string> packets;
  std::vector<char> received(1 << 16);
  for (ssize_t got; (got = ::recv(ends[1], received.data(), received.size(), MSG_DONTWAIT)) > 0;) {
    packets.emplace_back(received.data(), static_cast<std::size_t>(got));
  }
  EXPECT_EQ(packets, (std::vector<std::string>{longLine, "short\n", "left at the end"}));
  ::close(ends[0]);
  ::close(ends[1]);

  const int readOnly = ::open("/dev/null", O_RDONLY);
  WholeWriteBuffer failing(readOnly);
  std::ostream out(&failing);
  out << "lost\n" << std::flush;
  EXPECT_TRUE(out.bad());
  ::close(readOnly);
}

} // namespace
} // namespace quorvane::cli
