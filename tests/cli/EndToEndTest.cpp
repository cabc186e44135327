// SPDX-License-Identifier: AGPL-3.0-or-later
// quorvane-convert run as a user runs it: real PDFs in, real image files and exit statuses out.

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliWorkspace.h"
#include "tests/fixtures/PdfFixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::ChildProcess;
using clitest::ProcessResult;

using clitest::FileNames;
using clitest::ImageSize;
using clitest::kProgram;
using clitest::Lines;
using clitest::ReadBytes;
using clitest::Size;
using clitest::WaitForFile;

using CliEndToEnd = clitest::CliWorkspace;

// Each test builds PDFs in a scratch folder, runs the tool on them and checks exit status, both
// output streams, the exact set of files and, where images matter, their pixel sizes. Most go
// through Run, which returns only after the process has ended. The two signal tests hold a
// ChildProcess themselves, because they must wait for the first image, send the signal and only
// then call Wait. Run uses in() as the working folder, so a command line without -o would put its
// images beside the PDFs.
TEST_F(CliEndToEnd, HelpAndVersion) {
  const ProcessResult help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: quorvane-convert")) << help.out;
  // 130 is the exit status of an interrupted run, which the SIGINT test below expects; the help
  // has to mention it.
  EXPECT_NE(help.out.find("130"), std::string::npos);
  EXPECT_EQ(help.err, "");

  const ProcessResult version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with(std::string("quorvane-convert ") + QUORVANE_VERSION + "\n"))
      << version.out;
  EXPECT_NE(version.out.find("\nLicense: AGPL-3.0-or-later "), std::string::npos) << version.out;
  EXPECT_EQ(version.err, "");
}

TEST_F(CliEndToEnd, UsageErrorsExitWithTwoAndConvertNothing) {
  MakePdf("a.pdf", 1);
  // In order: no arguments, an unknown option, an unknown format, an unknown quality, -o without
  // its value, and a dashed file name that is read as an option because no -- precedes it.
  const std::vector<std::vector<std::string>> commandLines = {
      {},        {"-x", "a.pdf"}, {"-f", "bmp", "a.pdf"}, {"-q", "ultra", "a.pdf"}, {"a.pdf", "-o"},
      {"-x.pdf"}};
  for (const auto& args : commandLines) {
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: quorvane-convert"), std::string::npos) << result.err;
  }
  EXPECT_EQ(FileNames(in()), std::set<std::string>{"a.pdf"});
}

// One command line and what it should give; scale is pixels per point, so a 200 by 100 point page
// at scale 3 becomes 600 by 300 pixels.
struct FormatCase {
  const char* format;
  const char* quality;
  const char* extension;
  int scale;
};

TEST_F(CliEndToEnd, WritesEveryPageInEachFormatAtTheQualityScale) {
  const fs::path pdf = MakePdf("report.final.pdf", 3, 200, 100);
  for (const FormatCase& c :
       {FormatCase{"jpeg", "low", ".jpg", 1}, FormatCase{"png", "normal", ".png", 2},
        FormatCase{"gif", "good", ".gif", 3}, FormatCase{"png", "super", ".png", 4}}) {
    SCOPED_TRACE(std::string(c.format) + " " + c.quality);
    // The exact comparison of names below needs a folder without the images of the previous case.
    fs::remove_all(out());
    fs::create_directories(out());
    const ProcessResult result =
        Run({"-f", c.format, "-q", c.quality, "-o", out().string(), pdf.string()});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, pdf.string() + ": Completed (3 pages)\n");
    EXPECT_EQ(result.err, "") << "no progress line when standard error is a file";
    std::set<std::string> expected;
    for (const char* page : {"_0000", "_0001", "_0002"}) {
      // Only the last extension is dropped, so report.final.pdf gives report.final_0000.jpg, and
      // pages count from zero.
      expected.insert(std::string("report.final") + page + c.extension);
    }
    ASSERT_EQ(FileNames(out()), expected);
    // The set is sorted, so its first name is page _0000.
    const std::optional<Size> size = ImageSize(out() / *expected.begin());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, (Size{200 * c.scale, 100 * c.scale}));
  }
}

TEST_F(CliEndToEnd, DashedNameAfterDoubleDashGoesToTheCurrentFolderAsJpegAtDoubleSize) {
  MakePdf("-x.pdf", 2);
  const ProcessResult result = Run({"--", "-x.pdf"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "-x.pdf: Completed (2 pages)\n");
  // With neither -o nor -f the images land in the working folder, next to the PDF, as JPEG.
  EXPECT_EQ(FileNames(in()), (std::set<std::string>{"-x.pdf", "-x_0000.jpg", "-x_0001.jpg"}));
  EXPECT_EQ(ImageSize(in() / "-x_0001.jpg"), (Size{400, 200}));
}

TEST_F(CliEndToEnd, MissingOutputFolderIsRefusedBeforeAnyWork) {
  const fs::path pdf = MakePdf("a.pdf", 1);
  const fs::path plainFile = in() / "not-a-folder";
  std::ofstream(plainFile) << "x";
  // The link's relative target is its own name, so resolving it never ends and the system reports
  // a loop.
  fs::create_symlink("loop", in() / "loop");
  struct Case {
    fs::path output;
    std::string reason;
  };
  for (const Case& c : {Case{root_ / "gone", "does not exist"}, Case{plainFile, "is not a folder"},
                        Case{in() / "loop", "cannot be reached: its path runs in a loop of "
                                            "symbolic links"}}) {
    const ProcessResult result = Run({"-o", c.output.string(), pdf.string()});
    EXPECT_EQ(result.exitCode, 2) << c.output;
    EXPECT_EQ(result.out, "");
    // The whole text is compared: unlike the usage errors, which also exit with 2, this one prints
    // no usage.
    EXPECT_EQ(result.err,
              "quorvane-convert: the output folder '" + c.output.string() + "' " + c.reason + "\n");
  }
  // The missing folder must not be created on the way to the refusal.
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  EXPECT_EQ(FileNames(in()), (std::set<std::string>{"a.pdf", "loop", "not-a-folder"}));
}

TEST_F(CliEndToEnd, FailedDocumentBetweenTwoGoodOnesExitsWithOne) {
  const fs::path first = MakePdf("first.pdf", 2);
  const fs::path broken = in() / "broken.pdf";
  ASSERT_TRUE(fixtures::WriteDamagedPdf(broken));
  const fs::path last = MakePdf("last.pdf", 1);
  const ProcessResult result =
      Run({"-f", "png", "-q", "low", "-o", out().string(), first.string(), broken.string(),
           (in() / "missing.pdf").string(), last.string()});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::vector<std::string> got = Lines(result.out);
  // An ASSERT, because the checks below index got up to 3. Each document has one line, in
  // command-line order, the failed ones included.
  ASSERT_EQ(got.size(), 4U) << result.out;
  EXPECT_EQ(got[0], first.string() + ": Completed (2 pages)");
  EXPECT_TRUE(got[1].starts_with(broken.string() + ": Error: ")) << got[1];
  // Some reason must follow the prefix; its wording is left open.
  EXPECT_GT(got[1].size(), (broken.string() + ": Error: ").size());
  EXPECT_TRUE(got[2].starts_with((in() / "missing.pdf").string() + ": Error: ")) << got[2];
  EXPECT_EQ(got[3], last.string() + ": Completed (1 page)");
  EXPECT_EQ(FileNames(out()),
            (std::set<std::string>{"first_0000.png", "first_0001.png", "last_0000.png"}));
}

TEST_F(CliEndToEnd, ProgressLineOnATerminalUnlessQuiet) {
  if (!clitest::PseudoTerminalsAvailable()) {
    GTEST_SKIP() << "no pseudo-terminal on this machine";
  }
  const fs::path a = MakePdf("a.pdf", 2);
  const fs::path b = MakePdf("b.pdf", 1);
  const std::vector<std::string> args = {"-q", "low", "-o", out().string(), a.string(), b.string()};
  const ProcessResult shown =
      clitest::RunProgram(kProgram, args, in(), root_ / "capture", clitest::ErrorStream::Terminal);
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.out,
            a.string() + ": Completed (2 pages)\n" + b.string() + ": Completed (1 page)\n");
  // 1/2 and 2/2 count documents, and the percentage weighs documents alike: a.pdf finished is one
  // of two, 50%, where counting pages would give 2 of 3.
  EXPECT_NE(shown.err.find("] 50% 1/2 a.pdf page 2"), std::string::npos) << shown.err;
  EXPECT_NE(shown.err.find("] 100% 2/2 b.pdf page 1"), std::string::npos) << shown.err;
  // The carriage return goes to the start of the line and the escape sequence erases from there to
  // its end.
  EXPECT_TRUE(shown.err.ends_with("\r\x1b[K")) << "the terminal is left with a clean line";

  std::vector<std::string> quietArgs = args;
  quietArgs.insert(quietArgs.begin(), "--quiet");
  const ProcessResult quiet = clitest::RunProgram(kProgram, quietArgs, in(), root_ / "capture",
                                                  clitest::ErrorStream::Terminal);
  EXPECT_EQ(quiet.exitCode, 0);
  // Quiet silences only the progress line; the result lines stay the same.
  EXPECT_EQ(quiet.out, shown.out);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(CliEndToEnd, InterruptStopsAfterThePageAndStartsNoLaterDocument) {
  constexpr int kPages = 60;
  // Sixty A4 pages at the largest scale keep the tool busy long enough for the signal to arrive
  // before the last page.
  const fs::path big = MakePdf("big.pdf", kPages, fixtures::kA4WidthPt, fixtures::kA4HeightPt);
  const fs::path after = MakePdf("after.pdf", 1);
  ChildProcess child(
      kProgram, {"-f", "png", "-q", "super", "-o", out().string(), big.string(), after.string()},
      in(), root_ / "capture");
  // If an ASSERT returns early, the destructor of child kills and reaps the process before
  // TearDown removes the folders.
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(WaitForFile(out() / "big_0000.png")) << "the first page never appeared";
  child.Signal(SIGINT);
  const ProcessResult result = child.Wait();

  // The tool handles SIGINT and exits by itself with 128 + 2; death by the signal would give
  // exitCode -1 and termSignal 2.
  EXPECT_EQ(result.exitCode, 130) << "signal " << result.termSignal << "\n" << result.err;
  EXPECT_EQ(result.out, big.string() + ": Stopped\n");
  const std::set<std::string> written = FileNames(out());
  EXPECT_LT(written.size(), static_cast<std::size_t>(kPages));
  // The pages written are the first ones, with no gap and nothing of the second document.
  int index = 0;
  // Zero-padded numbers make the set's order the page order, so the third name must be
  // big_0002.png. An image of after.pdf would sort first and fail at index 0.
  for (const std::string& name : written) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "big_%04d.png", index++);
    EXPECT_EQ(name, expected);
    EXPECT_TRUE(ImageSize(out() / name).has_value()) << name << " is a whole image";
  }
}

TEST_F(CliEndToEnd, SecondDocumentOfTheSameNameFailsInsteadOfReplacingTheFirstsImages) {
  // Both documents would write report_0000.png to the same folder. Their page sizes differ, so
  // that the image left there shows which one made it.
  const fs::path first = MakePdf("pdfs/report.pdf", 1, 200, 100);
  const fs::path second = MakePdf("other/report.pdf", 4, 300, 150);
  const fs::path last = MakePdf("last.pdf", 1);
  const ProcessResult result = Run({"-f", "png", "-q", "low", "-o", out().string(), first.string(),
                                    second.string(), last.string()});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::vector<std::string> got = Lines(result.out);
  ASSERT_EQ(got.size(), 3U) << result.out;
  EXPECT_EQ(got[0], first.string() + ": Completed (1 page)");
  EXPECT_TRUE(got[1].starts_with(second.string() + ": Error: ")) << got[1];
  EXPECT_NE(got[1].find(first.string()), std::string::npos) << got[1];
  // The line starts with the second path, so the search begins just past it: the path must appear
  // again within the message.
  EXPECT_NE(got[1].find(second.string(), second.string().size()), std::string::npos) << got[1];
  EXPECT_EQ(got[2], last.string() + ": Completed (1 page)");
  // Nothing of the second document is written, not even its pages 1 to 3, whose names would clash
  // with nothing.
  EXPECT_EQ(FileNames(out()), (std::set<std::string>{"report_0000.png", "last_0000.png"}));
  EXPECT_EQ(ImageSize(out() / "report_0000.png"), (Size{200, 100})) << "the first one's page";
}

TEST_F(CliEndToEnd, TerminationLeavesNoHiddenFileBehind) {
  constexpr int kPages = 60;
  const fs::path big = MakePdf("big.pdf", kPages, fixtures::kA4WidthPt, fixtures::kA4HeightPt);
  ChildProcess child(kProgram, {"-f", "png", "-q", "super", "-o", out().string(), big.string()},
                     in(), root_ / "capture");
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(WaitForFile(out() / "big_0000.png")) << "the first page never appeared";
  child.Signal(SIGTERM);
  const ProcessResult result = child.Wait();

  // Unlike after SIGINT, the process must end by the signal itself, not by an exit status.
  EXPECT_EQ(result.termSignal, SIGTERM) << "exit " << result.exitCode << "\n" << result.err;
  std::vector<std::string> written;
  std::vector<std::string> strays;
  // The listing includes dot files, so a leftover hidden temporary would end up in strays. The
  // sorted names also keep written in page order for the index check below.
  for (const std::string& name : FileNames(out())) {
    (name.starts_with("big_") && name.ends_with(".png") ? written : strays).push_back(name);
  }
  EXPECT_TRUE(strays.empty()) << testing::PrintToString(strays);
  EXPECT_LT(written.size(), static_cast<std::size_t>(kPages));
  for (std::size_t index = 0; index < written.size(); ++index) {
    char expected[32];
    std::snprintf(expected, sizeof expected, "big_%04zu.png", index);
    EXPECT_EQ(written[index], expected) << "the first pages, with no gap";
    EXPECT_TRUE(ImageSize(out() / written[index]).has_value()) << written[index] << " is whole";
  }
}

} // namespace
