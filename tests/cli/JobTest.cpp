#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli/ConsoleReporter.h"
#include "cli/Job.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// How the stand-in converter treats one path: its page count, whether it fails, and after which
// page (1-based) the pretend user presses Ctrl-C.
struct FakeDocument {
  int pages = 1;
  bool fails = false;
  int interruptAfterPage = 0;
};

class RecordingObserver final : public JobObserver {
public:
  void DocumentStarted(std::size_t index, std::size_t count, const std::string& path) override {
    events.push_back("start " + std::to_string(index) + "/" + std::to_string(count) + " " + path);
  }
  void PageWritten(int percent, int pagesWritten) override {
    events.push_back("page " + std::to_string(pagesWritten) + " " + std::to_string(percent) + "%");
  }
  void DocumentFinished(const std::string& path, const DocumentResult& result) override {
    events.push_back(ResultLine(path, result));
  }
  std::vector<std::string> events;
};

class CliJob : public testing::Test {
protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("quorvane_cli_job_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    options_.outputDir = folder_.string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Behaves as the engine does towards its callbacks: progress, then the stop question, after
  // every page; false with a message for a failing document.
  DocumentConverter Fake() {
    return [this](const std::string& filePath, const std::string& outputDir, int imageFormat,
                  int imageQuality, std::string& errorText, const ProgressCallback& progress,
                  const StopCallback& stop) {
      calls_.push_back(filePath);
      EXPECT_EQ(outputDir, options_.outputDir);
      EXPECT_EQ(imageFormat, options_.imageFormat);
      EXPECT_EQ(imageQuality, options_.imageQuality);
      const FakeDocument& doc = documents_[filePath];
      if (doc.fails) {
        errorText = "Fail to open PDF file: " + filePath + ".";
        return false;
      }
      const int step = 100 / doc.pages;
      for (int page = 1; page <= doc.pages; ++page) {
        progress(page * step);
        if (page == doc.interruptAfterPage) {
          interrupted_ = true;
        }
        if (stop()) {
          break;
        }
      }
      return true;
    };
  }

  JobOutcome Run() {
    return RunConversionJob(
        options_, Fake(), [this] { return interrupted_; }, observer_);
  }

  fs::path folder_;
  ConversionOptions options_;
  std::map<std::string, FakeDocument> documents_;
  std::vector<std::string> calls_;
  bool interrupted_ = false;
  RecordingObserver observer_;
};

TEST_F(CliJob, FailedDocumentDoesNotStopTheOthers) {
  options_.imageFormat = kImageFormatGif;
  options_.imageQuality = kImageQualitySuper;
  options_.files = {"a.pdf", "bad.pdf", "c.pdf"};
  documents_ = {{"a.pdf", {3}}, {"bad.pdf", {1, true}}, {"c.pdf", {1}}};
  EXPECT_EQ(Run(), JobOutcome::SomeFailed);
  EXPECT_EQ(calls_, options_.files);
  const std::vector<std::string> expected = {"start 0/3 a.pdf",
                                             "page 1 33%",
                                             "page 2 66%",
                                             "page 3 99%",
                                             "a.pdf: Completed (3 pages)",
                                             "start 1/3 bad.pdf",
                                             "bad.pdf: Error: Fail to open PDF file: bad.pdf.",
                                             "start 2/3 c.pdf",
                                             "page 1 100%",
                                             "c.pdf: Completed (1 page)"};
  EXPECT_EQ(observer_.events, expected);
}

TEST_F(CliJob, AllConvertedWhenNothingFails) {
  options_.files = {"a.pdf", "b.pdf"};
  documents_ = {{"a.pdf", {2}}, {"b.pdf", {150}}};
  EXPECT_EQ(Run(), JobOutcome::AllConverted);
  EXPECT_EQ(observer_.events.back(), "b.pdf: Completed (150 pages)");
}

TEST_F(CliJob, InterruptStopsTheDocumentAndStartsNoOther) {
  options_.files = {"a.pdf", "b.pdf", "c.pdf"};
  documents_ = {{"a.pdf", {2}}, {"b.pdf", {5, false, 2}}, {"c.pdf", {2}}};
  EXPECT_EQ(Run(), JobOutcome::Interrupted);
  EXPECT_EQ(calls_, (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_EQ(observer_.events.back(), "b.pdf: Stopped");
}

TEST_F(CliJob, InterruptAfterTheLastPageStillCountsAsStopped) {
  options_.files = {"a.pdf"};
  documents_ = {{"a.pdf", {3, false, 3}}};
  EXPECT_EQ(Run(), JobOutcome::Interrupted);
  EXPECT_EQ(observer_.events.back(), "a.pdf: Stopped");
}

TEST_F(CliJob, InterruptBeforeTheFirstDocumentConvertsNothing) {
  options_.files = {"a.pdf"};
  interrupted_ = true;
  EXPECT_EQ(Run(), JobOutcome::Interrupted);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(observer_.events.empty());
}

TEST_F(CliJob, FailureWithoutMessageStillSaysSomething) {
  options_.files = {"a.pdf"};
  const DocumentConverter silentFailure = [](const std::string&, const std::string&, int, int,
                                             std::string&, const ProgressCallback&,
                                             const StopCallback&) { return false; };
  EXPECT_EQ(RunConversionJob(
                options_, silentFailure, [] { return false; }, observer_),
            JobOutcome::SomeFailed);
  EXPECT_EQ(observer_.events.back(), "a.pdf: Error: Unknown error.");
}

TEST_F(CliJob, OutputFolderMustBeAnExistingFolder) {
  options_.files = {"a.pdf"};
  documents_ = {{"a.pdf", {1}}};
  const fs::path plainFile = folder_ / "file.txt";
  std::ofstream(plainFile) << "x";
  for (const fs::path& output : {folder_ / "missing", plainFile, folder_ / "missing" / "deeper"}) {
    options_.outputDir = output.string();
    EXPECT_EQ(Run(), JobOutcome::InvalidOutputFolder) << output;
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(observer_.events.empty());
}

TEST(CliExitCode, EachOutcomeHasItsStatus) {
  EXPECT_EQ(ExitCodeFor(JobOutcome::AllConverted), 0);
  EXPECT_EQ(ExitCodeFor(JobOutcome::SomeFailed), 1);
  EXPECT_EQ(ExitCodeFor(JobOutcome::InvalidOutputFolder), 2);
  EXPECT_EQ(ExitCodeFor(JobOutcome::Interrupted), 130);
}

TEST(CliProgressLine, FitsTheWidthAndShowsWhereTheRunIs) {
  const std::string line = RenderProgressLine(0.5, 2, 4, "/in/report.pdf", 7, 79);
  EXPECT_LE(line.size(), 79U);
  EXPECT_NE(line.find("[###############...............]"), std::string::npos) << line;
  EXPECT_NE(line.find("50% 2/4 report.pdf page 7"), std::string::npos) << line;
  EXPECT_EQ(line.find("/in/"), std::string::npos) << "only the file name is shown";

  EXPECT_NE(RenderProgressLine(-3, 1, 1, "a.pdf", 0, 79).find(" 0% "), std::string::npos);
  EXPECT_NE(RenderProgressLine(7, 1, 1, "a.pdf", 0, 79).find("100% "), std::string::npos);
  EXPECT_EQ(RenderProgressLine(0.25, 1, 3, "a.pdf", 0, 20), "25% 1/3");
}

TEST(CliProgressLine, CutsLongNamesWithoutSplittingACharacter) {
  std::string name;
  for (int i = 0; i < 40; ++i) {
    name += "\xC3\xA9"; // e with acute accent, two bytes in UTF-8
  }
  for (std::size_t width = 50; width < 60; ++width) {
    const std::string line = RenderProgressLine(0.1, 1, 1, name + ".pdf", 1, width);
    EXPECT_LE(line.size(), width);
    EXPECT_NE(static_cast<unsigned char>(line.back()), 0xC3U) << width;
  }
}

TEST(CliConsoleReporter, ResultLinesStayCleanAndProgressIsWipedBeforeEachOne) {
  std::ostringstream results;
  std::ostringstream progress;
  {
    ConsoleReporter reporter(results, &progress, 80);
    reporter.DocumentStarted(0, 2, "a.pdf");
    reporter.PageWritten(50, 1);
    reporter.DocumentFinished("a.pdf", {DocumentResult::Kind::Completed, 2, ""});
    reporter.DocumentStarted(1, 2, "b.pdf");
    reporter.DocumentFinished("b.pdf", {DocumentResult::Kind::Failed, 0, "Broken."});
  }
  EXPECT_EQ(results.str(), "a.pdf: Completed (2 pages)\nb.pdf: Error: Broken.\n");
  const std::string drawn = progress.str();
  EXPECT_NE(drawn.find("25% 1/2 a.pdf page 1"), std::string::npos) << drawn;
  EXPECT_TRUE(drawn.ends_with("\r\x1b[K")) << "the last progress line is wiped";
}

TEST(CliConsoleReporter, WithoutProgressStreamOnlyResultsAreWritten) {
  std::ostringstream results;
  ConsoleReporter reporter(results, nullptr, 80);
  reporter.DocumentStarted(0, 1, "a.pdf");
  reporter.PageWritten(100, 1);
  reporter.DocumentFinished("a.pdf", {DocumentResult::Kind::Stopped, 1, ""});
  EXPECT_EQ(results.str(), "a.pdf: Stopped\n");
}

} // namespace
} // namespace quorvane::cli
