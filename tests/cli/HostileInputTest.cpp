// SPDX-License-Identifier: AGPL-3.0-or-later
// quorvane-convert against files and situations made to trip it: each gives the line, the
// warnings and the exit status it must, in good time, and no more images than it claims.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliWorkspace.h"
#include "tests/fixtures/HostilePdfs.h"
#include "tests/fixtures/ImagePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using clitest::ProcessResult;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using clitest::kProgram;

class CliHostileInput : public clitest::CliWorkspace {
protected:
  std::size_t ImagesIn(const fs::path& folder) const {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder))
      count += entry.is_regular_file() && entry.path().extension() == ".jpg" ? 1 : 0;
    return count;
  }
};

struct LineCase {
  const char* name;
  std::function<std::string(const fs::path& in)> make; // the file argument
  std::string line;                                    // standard output, exactly
  std::string warning;                                 // standard error holds it; may be empty
  int exitCode;
  std::size_t images;
};

TEST_F(CliHostileInput, EachBadFileGivesItsLineWarningsAndStatus) {
  const std::string oddName = "a\nb\x1b[31m.pdf";
  const LineCase cases[] = {
      {"character device", [](const fs::path&) { return std::string("/dev/zero"); },
       "/dev/zero: Error: Fail to open PDF file: /dev/zero. It is not a regular file.\n", "", 1, 0},
      {"FIFO without a writer",
       [](const fs::path& in) {
         EXPECT_EQ(::mkfifo((in / "fifo.pdf").c_str(), 0600), 0);
         return std::string("fifo.pdf");
       },
       "fifo.pdf: Error: Fail to open PDF file: fifo.pdf. It is not a regular file.\n", "", 1, 0},
      {"page tree counting no pages",
       [](const fs::path& in) {
         EXPECT_TRUE(fixtures::WritePdfCountingNoPages(in / "count0.pdf"));
         return std::string("count0.pdf");
       },
       "count0.pdf: Completed (3 pages)\n",
       "Warning: The page tree of count0.pdf is broken; it was rebuilt from the 3 pages found in "
       "the file (it counted 0).",
       0, 3},
      {"form nested past the limit on page 0 of 3",
       [](const fs::path& in) {
         EXPECT_TRUE(fixtures::WriteDeeplyNestedPdf(in / "deep.pdf", 120, 3));
         return std::string("deep.pdf");
       },
       "deep.pdf: Completed (3 pages)\n", "Warning: Page 1 of deep.pdf has errors in its content",
       0, 3},
      {"control characters in the name",
       [&](const fs::path& in) {
         EXPECT_TRUE(fixtures::WriteSimplePdf(in / oddName, 1));
         return oddName;
       },
       "a\\nb\\x1b[31m.pdf: Completed (1 page)\n", "", 0, 1},
      {"a folder where the image goes",
       [](const fs::path& in) {
         fs::create_directories(in / "taken_0000.jpg");
         EXPECT_TRUE(fixtures::WriteSimplePdf(in / "taken.pdf", 1));
         return std::string("taken.pdf");
       },
       "taken.pdf: Error: Fail to write image file: ./taken_0000.jpg. Is a directory.\n", "", 1, 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(in());
    fs::create_directories(in());
    const std::string file = c.make(in());
    const Clock::time_point start = Clock::now();
    const ProcessResult run =
        clitest::RunProgram(kProgram, {"-q", "low", "-o", ".", file}, in(), root_ / "capture");
    EXPECT_LT(Clock::now() - start, 30s);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, c.line);
    if (c.warning.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    EXPECT_EQ(ImagesIn(in()), c.images);
  }
}

// The first Ctrl-C during a page that never ends gives it up after a few seconds.
TEST_F(CliHostileInput, InterruptDuringARunawayPageStopsWithoutItsImage) {
  ASSERT_TRUE(fixtures::WriteRunawayPdf(in() / "runaway.pdf"));
  clitest::ChildProcess child(kProgram, {"-o", ".", "runaway.pdf", "runaway.pdf"}, in(),
                              root_ / "capture");
  ASSERT_TRUE(child.Started());
  std::this_thread::sleep_for(500ms);
  const Clock::time_point interrupted = Clock::now();
  child.Signal(SIGINT);
  const ProcessResult run = child.Wait();
  EXPECT_LT(Clock::now() - interrupted, 20s);
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_EQ(run.out, "runaway.pdf: Stopped\n");
  EXPECT_EQ(ImagesIn(in()), 0U);
}

// A reader that goes away early costs no image: every document is converted, and the lost
// results are said on standard error with status 1.
TEST_F(CliHostileInput, ClosedPipeStillConvertsEveryDocument) {
  for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
    ASSERT_TRUE(fixtures::WriteSimplePdf(in() / name, 2));
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const fs::path errPath = root_ / "capture" / "pipe.err";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(pipeEnds[0]);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    if (::chdir(in().c_str()) != 0)
      ::_exit(99);
    ::execl(kProgram.c_str(), kProgram.c_str(), "-q", "low", "a.pdf", "b.pdf", "c.pdf", nullptr);
    ::_exit(98);
  }
  ::close(pipeEnds[1]);
  ::close(pipeEnds[0]); // as `| head -0` would: nobody reads a line
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream errFile(errPath);
  const std::string err{std::istreambuf_iterator<char>(errFile), std::istreambuf_iterator<char>()};
  EXPECT_NE(err.find("the results could not be written"), std::string::npos) << err;
  EXPECT_EQ(ImagesIn(in()), 6U);
}

// A decoder's complaints about a slightly damaged image are the tool's warnings: folded, named
// for their document and page, counted in the JSON line; nothing raw reaches standard error, and
// the page drawn as viewers draw it counts as written.
TEST_F(CliHostileInput, DecoderWarningsAreReportedForTheirPageOnly) {
  ASSERT_TRUE(fixtures::WritePdfWithSlightlyCorruptJpeg(in() / "scan.pdf", 3));
  const std::string warning =
      "Page 1 of scan.pdf: Corrupt JPEG data: 1 extraneous bytes before marker 0xda (3 times)";
  const ProcessResult text =
      clitest::RunProgram(kProgram, {"-q", "low", "-o", ".", "scan.pdf"}, in(), root_ / "capture");
  EXPECT_EQ(text.exitCode, 0) << text.err;
  EXPECT_EQ(text.out, "scan.pdf: Completed (1 page)\n");
  EXPECT_EQ(text.err, "Warning: " + warning + "\n");
  EXPECT_EQ(ImagesIn(in()), 1U);

  const ProcessResult json = clitest::RunProgram(
      kProgram, {"--json", "-q", "low", "-o", ".", "scan.pdf"}, in(), root_ / "capture");
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.err, "Warning: " + warning + "\n");
  const nlohmann::json line = nlohmann::json::parse(json.out);
  EXPECT_EQ(line["status"], "completed");
  EXPECT_EQ(line["warnings"], nlohmann::json{warning});
}

// A file-size limit (ulimit -f) fails the document whose image passes it, with the system's
// reason, where the kernel's SIGXFSZ would end the run without a line.
TEST_F(CliHostileInput, FileSizeLimitFailsTheDocumentWithItsReason) {
  ASSERT_TRUE(fixtures::WriteSimplePdf(in() / "a.pdf", 2));
  clitest::ChildSetup setup;
  setup.fileSizeLimit = 300; // far below any image, far above the result line
  clitest::ChildProcess child(kProgram, {"-q", "low", "-o", ".", "a.pdf"}, in(), root_ / "capture",
                              setup);
  const ProcessResult run = child.Wait();
  EXPECT_EQ(run.termSignal, 0);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(run.out.starts_with("a.pdf: Error: ")) << run.out;
  EXPECT_NE(run.out.find("File too large"), std::string::npos) << run.out;
  EXPECT_EQ(ImagesIn(in()), 0U);
}

// Many pages with long names make a JSON line longer than a stdio buffer; it must still leave in
// one write, so that a reader (or a signal between two writes) never sees half of it. Each write
// to a packet socket arrives as a packet of its own.
TEST_F(CliHostileInput, LongJsonLineLeavesInOneWrite) {
  const std::string name = std::string(200, 'n') + ".pdf";
  ASSERT_TRUE(fixtures::WriteSimplePdf(in() / name, 30));
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  clitest::ChildSetup setup;
  setup.standardOutput = ends[1];
  ProcessResult run;
  {
    clitest::ChildProcess child(kProgram, {"--json", "-q", "low", "-o", ".", name, name + "x"},
                                in(), root_ / "capture", setup);
    ::close(ends[1]);
    run = child.Wait();
  }
  EXPECT_EQ(run.exitCode, 1) << run.err; // the second file does not exist
  std::vector<std::string> packets;
  std::vector<char> buffer(1 << 20);
  for (ssize_t got; (got = ::recv(ends[0], buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0;)
    packets.emplace_back(buffer.data(), static_cast<std::size_t>(got));
  ::close(ends[0]);
  ASSERT_EQ(packets.size(), 2U);
  EXPECT_GT(packets[0].size(), 6000U);
  EXPECT_TRUE(packets[0].starts_with("{\"path\":\"" + name)) << packets[0].substr(0, 300);
  EXPECT_TRUE(packets[0].ends_with("]}\n")) << packets[0].substr(packets[0].size() - 100);
  EXPECT_TRUE(packets[1].ends_with("}\n")) << packets[1];
}

// SIGTERM while a line is half way into a full pipe: the line is finished before the process
// ends by the signal, so that the file the pipe fills never holds half a line.
TEST_F(CliHostileInput, TerminationWaitsForTheLineBeingWritten) {
  const std::string name = std::string(200, 'n') + ".pdf";
  ASSERT_TRUE(fixtures::WriteSimplePdf(in() / name, 30));
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  constexpr int kPipeBytes = 4096;
  if (::fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes) != kPipeBytes) {
    ::close(ends[0]);
    ::close(ends[1]);
    GTEST_SKIP() << "the pipe's size cannot be set here";
  }
  clitest::ChildSetup setup;
  setup.standardOutput = ends[1];
  clitest::ChildProcess child(kProgram, {"--json", "-q", "low", "-o", ".", name, name}, in(),
                              root_ / "capture", setup);
  ::close(ends[1]);
  // The pipe is full while the first line, longer than the pipe, is on its way.
  const Clock::time_point deadline = Clock::now() + 60s;
  int waiting = 0;
  while ((::ioctl(ends[0], FIONREAD, &waiting) != 0 || waiting < kPipeBytes) &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(waiting, kPipeBytes);
  child.Signal(SIGTERM);
  std::this_thread::sleep_for(300ms);
  std::string out;
  char buffer[4096];
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  const ProcessResult run = child.Wait();
  EXPECT_EQ(run.termSignal, SIGTERM) << run.err;
  EXPECT_GT(out.size(), static_cast<std::size_t>(kPipeBytes));
  EXPECT_TRUE(out.ends_with("]}\n")) << out.substr(out.size() > 100 ? out.size() - 100 : 0);
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one whole line";
}

} // namespace
