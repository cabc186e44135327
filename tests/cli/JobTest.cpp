// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "cli/ConsoleReporter.h"
#include "cli/Job.h"
#include "conversion/OutputClaims.h"
#include "tests/cli/ImageHeaders.h"
#include "tests/fixtures/PdfFixtures.h"
#include "tests/fixtures/UnprivilegedChild.h"

using namespace quorvane;

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

// How the stand-in converter treats one path: its page count, the message it fails with (none:
// it does not fail), and after which page (1-based) the pretend user presses Ctrl-C.
struct FakeDocument {
  // The defaults matter: a path that a test never put in documents_ is converted as a one-page
  // document that neither fails nor is interrupted.
  int pages = 1;
  std::string failure;
  // Pages count from 1, so 0 matches none and stands for no interrupt.
  int interruptAfterPage = 0;
};

FakeDocument Pages(int pages, int interruptAfterPage = 0) {
  FakeDocument doc;
  doc.pages = pages;
  doc.interruptAfterPage = interruptAfterPage;
  return doc;
}

FakeDocument Failing(std::string message) {
  FakeDocument doc;
  doc.failure = std::move(message);
  return doc;
}

// A Failed outcome gets the same failure value whatever its message says, so in these tests
// failures differ only by message and page count.
ConversionOutcome Outcome(ConversionOutcome::Kind kind, int pagesWritten,
                          std::string message = {}) {
  ConversionOutcome outcome;
  outcome.kind = kind;
  outcome.pagesWritten = pagesWritten;
  outcome.message = std::move(message);
  if (kind == ConversionOutcome::Kind::Failed) {
    outcome.failure = ConversionFailure::NotWritten;
  }
  return outcome;
}

// Turns the job's callbacks into plain strings, so that a test compares the whole order of a run
// in one go. Result lines go through the real ResultLine and are kept twice: in events among the
// other calls, and alone in lines for tests that care only about results.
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
    lines.push_back(ResultLine(path, result));
  }
  std::vector<std::string> events;
  std::vector<std::string> lines;
};

// Runs RunConversionJob against a converter that draws nothing. A test fills options_.files and,
// for Fake(), documents_; Run() then leaves the paths the converter was given in calls_ and what
// the observer was told in observer_. The flag interrupted_ plays the part of Ctrl-C, and a test
// may set it before the run or from inside a converter.
class CliJob : public testing::Test {
protected:
  void SetUp() override {
    // The test's name and the process id keep tests that run at the same time out of each other's
    // folders.
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() /
              ("quorvane_cli_job_" + std::string(info->name()) + "_" + std::to_string(getpid()));
    fs::create_directories(folder_);
    // The folder has to exist before a run: with a missing one the job returns InvalidOutputFolder
    // and converts nothing.
    options_.outputDir = folder_.string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Behaves as the engine does towards its callbacks: after every page the progress
  // (page x 100 / pages), then the stop question, which ends the document after that page.
  DocumentConverter Fake() {
    // The converter holds a pointer to the fixture, so it must not be used after the test that
    // made it.
    return [this](std::size_t index, const std::string& filePath, const ProgressCallback& progress,
                  const StopCallback& stop) {
      calls_.push_back(filePath);
      // Index and path must speak of the same entry of options_.files; at() throws for an index
      // past the end instead of reading beyond it.
      EXPECT_EQ(filePath, options_.files.at(index));
      // operator[] adds a default FakeDocument for an unknown path, which is how unlisted files
      // come to have one page.
      const FakeDocument& doc = documents_[filePath];
      // A failing document fails before its first page: no progress call is made and no page
      // counts as written.
      if (!doc.failure.empty()) {
        return Outcome(ConversionOutcome::Kind::Failed, 0, doc.failure);
      }
      for (int page = 1; page <= doc.pages; ++page) {
        // Whole-number division rounds down: of 3 pages, page 1 gives 33, page 2 gives 66 and page
        // 3 gives 100.
        progress(page * 100 / doc.pages);
        // The flag is set after the page's progress call and before the stop question, so the same
        // page is the last one. Pages(5, 2) reports 20% and 40%, then ends as Stopped with 2
        // pages.
        if (page == doc.interruptAfterPage) {
          interrupted_ = true;
        }
        if (stop()) {
          return Outcome(ConversionOutcome::Kind::Stopped, page);
        }
      }
      return Outcome(ConversionOutcome::Kind::Completed, doc.pages);
    };
  }

  // Hands out the given outcomes in turn, one a call, without calling back; afterEach runs just
  // before each one is returned.
  DocumentConverter Scripted(std::vector<ConversionOutcome> outcomes,
                             std::function<void()> afterEach = {}) {
    // The outcomes and the hook are moved into the converter, which therefore outlives the
    // caller's arguments; only the fixture is held by pointer.
    return [this, outcomes = std::move(outcomes),
            afterEach = std::move(afterEach)](std::size_t, const std::string& filePath,
                                              const ProgressCallback&, const StopCallback&) {
      // The number of earlier calls picks the outcome, and it is read before this call is
      // recorded, so the first call gets outcomes[0]. A test that runs several scripts must clear
      // calls_ before each one, or the script starts too far along.
      const std::size_t call = calls_.size();
      calls_.push_back(filePath);
      if (afterEach) {
        afterEach();
      }
      // Calls beyond the script complete with one page, so a case lists only the outcomes it cares
      // about, and an empty script means that all succeed.
      return call < outcomes.size() ? outcomes[call]
                                    : Outcome(ConversionOutcome::Kind::Completed, 1);
    };
  }

  JobOutcome Run(const DocumentConverter& converter) {
    // The flag is read anew at each question, so a converter that sets it in the middle of a run
    // is noticed.
    return RunConversionJob(
        options_, converter, [this] { return interrupted_; }, observer_);
  }
  JobOutcome Run() { return Run(Fake()); }

  fs::path folder_;
  ConversionOptions options_;
  std::map<std::string, FakeDocument> documents_;
  // Paths in the order the converter was called with them; Scripted also uses the length as its
  // place in the script.
  std::vector<std::string> calls_;
  bool interrupted_ = false;
  RecordingObserver observer_;
};

TEST_F(CliJob, FailedDocumentDoesNotStopTheOthers) {
  options_.imageFormat = ImageFormat::Gif;
  options_.imageQuality = Quality::Super;
  options_.files = {"a.pdf", "bad.pdf", "c.pdf"};
  documents_ = {{"a.pdf", Pages(3)},
                {"bad.pdf", Failing("Fail to open PDF file: bad.pdf.")},
                {"c.pdf", Pages(1)}};
  EXPECT_EQ(Run(), JobOutcome::SomeFailed);
  EXPECT_EQ(calls_, options_.files);
  // The converter passes on only a percentage, so the page numbers are counted on the job's side
  // and start again at 1 for c.pdf. The failed document has a start and a result line but no page
  // between them.
  const std::vector<std::string> expected = {"start 0/3 a.pdf",
                                             "page 1 33%",
                                             "page 2 66%",
                                             "page 3 100%",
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
  // With 150 pages some neighbours share a percentage (pages 3 and 4 both give 2), so a percentage
  // that stands still must not lose a page from the count.
  documents_ = {{"a.pdf", Pages(2)}, {"b.pdf", Pages(150)}};
  EXPECT_EQ(Run(), JobOutcome::AllConverted);
  EXPECT_EQ(observer_.events.back(), "b.pdf: Completed (150 pages)");
}

TEST_F(CliJob, InterruptStopsTheDocumentAndStartsNoOther) {
  options_.files = {"a.pdf", "b.pdf", "c.pdf"};
  // The interrupt comes after page 2 of b.pdf: a.pdf is already done, b.pdf ends as Stopped, and
  // c.pdf must not even reach the converter.
  documents_ = {{"a.pdf", Pages(2)}, {"b.pdf", Pages(5, 2)}, {"c.pdf", Pages(2)}};
  EXPECT_EQ(Run(), JobOutcome::Interrupted);
  EXPECT_EQ(calls_, (std::vector<std::string>{"a.pdf", "b.pdf"}));
  EXPECT_EQ(observer_.events.back(), "b.pdf: Stopped");
}

TEST_F(CliJob, InterruptBeforeTheFirstDocumentConvertsNothing) {
  options_.files = {"a.pdf"};
  // With the flag up from the beginning the observer must hear nothing either, not even that a
  // document started.
  interrupted_ = true;
  EXPECT_EQ(Run(), JobOutcome::Interrupted);
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(observer_.events.empty());
}

// The line and the run's outcome come from what the converter says happened, never from the
// interrupt flag read back afterwards nor from the progress calls counted.
TEST_F(CliJob, LineAndRunFollowTheOutcomeNotTheInterruptFlag) {
  using Kind = ConversionOutcome::Kind;
  // One scripted outcome for a.pdf and what must follow from it. Fewer lines than files means that
  // the run ended before b.pdf was started.
  struct Case {
    const char* name;
    ConversionOutcome outcome;
    bool interruptPendingAfterwards;
    std::vector<std::string> lines; // for a.pdf then b.pdf
    JobOutcome run;
  };
  const std::string writeFailure = "Fail to write image file: /out/a_0001.png.";
  // The first two cases pull flag and outcome apart. Stopped ends the run although the flag is
  // down. Completed keeps its own line although the flag is up, and the flag then only keeps b.pdf
  // from starting. In the other cases b.pdf gets the default outcome of one page.
  const std::vector<Case> cases = {
      {"stopped while no interrupt is seen",
       Outcome(Kind::Stopped, 2),
       false,
       {"a.pdf: Stopped"},
       JobOutcome::Interrupted},
      {"completed with an interrupt pending after it",
       Outcome(Kind::Completed, 3),
       true,
       {"a.pdf: Completed (3 pages)"},
       JobOutcome::Interrupted},
      {"completed pages counted by the outcome",
       Outcome(Kind::Completed, 4),
       false,
       {"a.pdf: Completed (4 pages)", "b.pdf: Completed (1 page)"},
       JobOutcome::AllConverted},
      {"a write failure says so",
       Outcome(Kind::Failed, 1, writeFailure),
       false,
       {"a.pdf: Error: " + writeFailure, "b.pdf: Completed (1 page)"},
       JobOutcome::SomeFailed},
      {"a failure without a message still says something",
       Outcome(Kind::Failed, 0),
       false,
       {"a.pdf: Error: Unknown error.", "b.pdf: Completed (1 page)"},
       JobOutcome::SomeFailed},
  };
  options_.files = {"a.pdf", "b.pdf"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three carry over from one case to the next: a flag left up would stop the next run at
    // once, and a calls_ left filled would skip its scripted outcome.
    interrupted_ = false;
    calls_.clear();
    observer_ = RecordingObserver();
    // Scripted runs this just before it returns the outcome, so the interrupt is first there to be
    // seen when a.pdf is already over.
    const auto pending = [this, &c] { interrupted_ = c.interruptPendingAfterwards; };
    EXPECT_EQ(Run(Scripted({c.outcome}, pending)), c.run);
    EXPECT_EQ(observer_.lines, c.lines);
  }
}

TEST_F(CliJob, InterruptAfterTheLastPageFollowsTheConverter) {
  // The engine asks after the last page too; a yes there makes the document Stopped.
  options_.files = {"a.pdf"};
  // Page 3 of 3 reports 100%, then the stop question is answered yes, so the fake returns Stopped
  // with all 3 pages instead of Completed.
  documents_ = {{"a.pdf", Pages(3, 3)}};
  EXPECT_EQ(Run(), JobOutcome::Interrupted);
  EXPECT_EQ(observer_.events.back(), "a.pdf: Stopped");
}

TEST_F(CliJob, DocumentThatWouldReplaceAnEarlierOnesImagesFailsUnconverted) {
  options_.files = {"pdfs/report.pdf", "other/report.pdf", "c.pdf"};
  // Both reports would write images named after "report" into the one output folder. The 4 pages
  // of the second are never asked for, since the conflict is found before the converter is called.
  documents_ = {{"pdfs/report.pdf", Pages(1)}, {"other/report.pdf", Pages(4)}, {"c.pdf", Pages(2)}};
  EXPECT_EQ(Run(), JobOutcome::SomeFailed);
  EXPECT_EQ(calls_, (std::vector<std::string>{"pdfs/report.pdf", "c.pdf"}));
  EXPECT_EQ(observer_.lines,
            (std::vector<std::string>{
                "pdfs/report.pdf: Completed (1 page)",
                "other/report.pdf: Error: " +
                    OutputClaims::ConflictMessage("other/report.pdf", "pdfs/report.pdf"),
                "c.pdf: Completed (2 pages)"}));
  // The expected line above is built with ConflictMessage itself, so this checks separately that
  // the text names the document already holding the names.
  EXPECT_NE(observer_.lines[1].find("pdfs/report.pdf"), std::string::npos);
}

// Whether a later document of the same name may run depends on the pages that the earlier one
// wrote, not on whether it succeeded.
TEST_F(CliJob, NamesAreHeldOnlyByDocumentsThatWroteImages) {
  using Kind = ConversionOutcome::Kind;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<ConversionOutcome> outcomes; // one for each call of the converter, in turn
    std::vector<std::string> converted;
    JobOutcome run;
  };
  // In the second case a failure with 0 pages frees the names, so b/report.pdf is converted. In
  // the third a failure after 1 page holds them, so b/report.pdf never reaches the converter. In
  // the last, the 2 pages of the first listing still count after the second listing fails with
  // none.
  const std::vector<Case> cases = {
      {"the same file twice is no conflict",
       {"a/report.pdf", "a/../a/report.pdf"},
       {},
       {"a/report.pdf", "a/../a/report.pdf"},
       JobOutcome::AllConverted},
      {"an earlier document that wrote nothing gives its names back",
       {"a/report.pdf", "b/report.pdf"},
       {Outcome(Kind::Failed, 0, "Fail to open PDF file: a/report.pdf.")},
       {"a/report.pdf", "b/report.pdf"},
       JobOutcome::SomeFailed},
      {"a failed document that wrote a page keeps its names",
       {"a/report.pdf", "b/report.pdf"},
       {Outcome(Kind::Failed, 1, "Fail to render page 2 of a/report.pdf.")},
       {"a/report.pdf"},
       JobOutcome::SomeFailed},
      {"a second listing that wrote nothing leaves the first one's names held",
       {"a/report.pdf", "a/report.pdf", "b/report.pdf"},
       {Outcome(Kind::Completed, 2), Outcome(Kind::Failed, 0, "Fail to open PDF file: x.")},
       {"a/report.pdf", "a/report.pdf"},
       JobOutcome::SomeFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is read by the number of calls so far, so each case has to begin with none.
    calls_.clear();
    options_.files = c.files;
    EXPECT_EQ(Run(Scripted(c.outcomes)), c.run);
    EXPECT_EQ(calls_, c.converted);
  }
}

// The real converter draws the documents after the current one ahead. Whatever it drew for a
// document that the run leaves out (a conflict) or never reaches (an interruption) must never
// appear, and each document that is converted gets exactly its own pages.
TEST_F(CliJob, EngineWorkAheadShowsOnlyForDocumentsTheRunConverts) {
  // Each document gets a width of its own, and at low quality the images come out as many pixels
  // wide as the page has points. The width of an image therefore tells which document it was drawn
  // from, even where two documents share image names.
  const auto pdf = [this](const std::string& name, int pages, double widthPt) {
    const fs::path path = folder_ / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(fixtures::WriteSimplePdf(path, pages, widthPt, 100));
    return path.string();
  };
  const fs::path out = folder_ / "out";
  fs::create_directory(out);
  options_.outputDir = out.string();
  options_.imageFormat = ImageFormat::Png;
  options_.imageQuality = Quality::Low;
  options_.engine.workerThreads = 2;
  // The second report clashes with the first, d.pdf is interrupted after one page, and e.pdf is
  // never reached. These are the documents whose pages, if drawn ahead, must not show.
  options_.files = {pdf("a/report.pdf", 2, 110), pdf("b/report.pdf", 3, 140), pdf("c.pdf", 2, 120),
                    pdf("d.pdf", 3, 150), pdf("e.pdf", 1, 160)};
  // Ctrl-C after the first page of d.pdf.
  int pagesOfD = 0;
  // The converter is given options_ as a whole, so the folder, the format and the list of files
  // are set before it is made.
  const DocumentConverter engine = EngineConverter(options_);
  const DocumentConverter watched = [&](std::size_t index, const std::string& path,
                                        const ProgressCallback& progress,
                                        const StopCallback& stop) {
    const ProgressCallback counted = [&](int percent) {
      // Index 3 is d.pdf; progress for other documents leaves the counter alone. The flag goes up
      // before the call is passed on, at the first page only.
      if (index == 3 && ++pagesOfD == 1) {
        interrupted_ = true;
      }
      progress(percent);
    };
    return engine(index, path, counted, stop);
  };

  EXPECT_EQ(Run(watched), JobOutcome::Interrupted);
  // Four lines for five files: e.pdf was never started, so it has no result.
  ASSERT_EQ(observer_.lines.size(), 4U);
  EXPECT_EQ(observer_.lines[0], options_.files[0] + ": Completed (2 pages)");
  EXPECT_NE(observer_.lines[1].find("would replace"), std::string::npos) << observer_.lines[1];
  EXPECT_EQ(observer_.lines[2], options_.files[2] + ": Completed (2 pages)");
  EXPECT_EQ(observer_.lines[3], options_.files[3] + ": Stopped");
  std::map<std::string, int> widths;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
    const std::optional<clitest::Size> size = clitest::ImageSize(entry.path());
    // A file whose header gives no size is entered as -1, so a broken or foreign file cannot pass
    // for an image.
    widths[entry.path().filename().string()] = size ? size->width : -1;
  }
  // Comparing the whole map also catches files that should not be there. Both report images must
  // be 110 wide, from a/report.pdf, where 140 would be a page of the one left out; d.pdf has its
  // first page alone.
  EXPECT_EQ(widths, (std::map<std::string, int>{{"report_0000.png", 110},
                                                {"report_0001.png", 110},
                                                {"c_0000.png", 120},
                                                {"c_0001.png", 120},
                                                {"d_0000.png", 150}}));
}

// With --keep-folders two reports of two folders are no clash within a run, and the run rids
// every folder it writes to of the temporaries that killed runs of this host left there.
TEST_F(CliJob, KeptFoldersSeparateSameNamesAndLoseStaleTemporaries) {
  const fs::path in = folder_ / "in";
  const fs::path out = folder_ / "out";
  // The folder out/b is left for the run to create, while out/a exists beforehand so that
  // leftovers can lie in it.
  for (const char* sub : {"in/a", "in/b", "out/a"}) {
    fs::create_directories(folder_ / sub);
  }
  ASSERT_TRUE(fixtures::WriteSimplePdf(in / "a" / "report.pdf", 2, 110, 100));
  ASSERT_TRUE(fixtures::WriteSimplePdf(in / "b" / "report.pdf", 1, 140, 100));
  // One byte is held back and stays zero, since gethostname need not end a name that it had to
  // cut.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // A child that ends at once gives a process id that no longer belongs to a running process. It
  // has to be waited for as well: until then it stays a zombie and its id still counts as in use.
  const pid_t gone = ::fork();
  if (gone == 0) {
    ::_exit(0);
  }
  ::waitpid(gone, nullptr, 0);
  const std::string stale =
      ".quorvane-" + std::string(host) + "-" + std::to_string(gone) + "-00112233445566ff.tmp";
  // The same process id under another host's name: whether that process still runs cannot be told
  // from here, so the file has to stay.
  const std::string foreign =
      ".quorvane-elsewhere-" + std::to_string(gone) + "-00112233445566ff.tmp";
  for (const fs::path& where : {out, out / "a"}) {
    std::ofstream(where / stale) << "killed";
    std::ofstream(where / foreign) << "another host's";
  }
  options_.outputDir = out.string();
  options_.imageFormat = ImageFormat::Png;
  options_.imageQuality = Quality::Low;
  // Folders are kept relative to this root, so in/a/report.pdf goes to out/a and in/b/report.pdf
  // to out/b, and the two never meet.
  options_.engine.keepFoldersRoot = in.string();
  options_.files = {(in / "a" / "report.pdf").string(), (in / "b" / "report.pdf").string()};

  EXPECT_EQ(Run(EngineConverter(options_)), JobOutcome::AllConverted);
  ASSERT_EQ(observer_.lines.size(), 2U);
  EXPECT_EQ(observer_.lines[0], options_.files[0] + ": Completed (2 pages)");
  EXPECT_EQ(observer_.lines[1], options_.files[1] + ": Completed (1 page)");
  EXPECT_EQ(clitest::ImageSize(out / "a" / "report_0001.png")->width, 110);
  EXPECT_EQ(clitest::ImageSize(out / "b" / "report_0000.png")->width, 140);
  // The stale file is checked in out/a, which receives images. For out itself, which receives none
  // here, the test asks only that the other host's file is still there.
  EXPECT_FALSE(fs::exists(out / "a" / stale));
  EXPECT_TRUE(fs::exists(out / "a" / foreign));
  EXPECT_TRUE(fs::exists(out / foreign));
}

TEST_F(CliJob, OutputFolderMustBeAnExistingFolder) {
  options_.files = {"a.pdf"};
  documents_ = {{"a.pdf", Pages(1)}};
  const fs::path plainFile = folder_ / "file.txt";
  std::ofstream(plainFile) << "x";
  for (const fs::path& output : {folder_ / "missing", plainFile, folder_ / "missing" / "deeper"}) {
    options_.outputDir = output.string();
    EXPECT_EQ(Run(), JobOutcome::InvalidOutputFolder) << output;
  }
  // The folder is examined before any document starts, so neither the converter nor the observer
  // may have been called in the three runs.
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(observer_.events.empty());
}

TEST_F(CliJob, OutputFolderProblemNamesTheFolderAndTheReason) {
  const fs::path plainFile = folder_ / "file.txt";
  std::ofstream(plainFile) << "x";
  // Two links that point at each other: following either one never arrives at a folder.
  fs::create_symlink("loop-b", folder_ / "loop-a");
  fs::create_symlink("loop-a", folder_ / "loop-b");
  struct Case {
    fs::path folder;
    // The text begins with the quote that closes the folder's name, because the part before it is
    // the same for each problem.
    std::string reason; // empty: images can be written there
  };
  for (const Case& c : {Case{folder_, ""}, Case{folder_ / "missing", "' does not exist"},
                        Case{plainFile, "' is not a folder"},
                        Case{plainFile / "sub", "' does not exist: a part of its path is not a "
                                                "folder"},
                        Case{folder_ / "loop-a", "' cannot be reached: its path runs in a loop of "
                                                 "symbolic links"}}) {
    SCOPED_TRACE(c.folder);
    const auto problem = OutputFolderProblem(c.folder.string());
    if (c.reason.empty()) {
      EXPECT_EQ(problem, std::nullopt);
    } else {
      EXPECT_EQ(problem, "the output folder '" + c.folder.string() + c.reason);
    }
  }
  // Permissions bind only a user that is not the superuser.
  const fs::path readOnly = folder_ / "read-only";
  const fs::path closed = folder_ / "closed";
  // Everything is created while the rights are still open; once they are taken away nothing could
  // be made inside these folders.
  fs::create_directories(readOnly);
  fs::create_directories(closed / "inner");
  EXPECT_TRUE(fixtures::RunAsUnprivilegedUser({folder_}, [&] {
    // Reading and entering stay allowed and only writing is refused, so the folder is found but
    // takes no images.
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    // Without the right to enter the parent, the inner folder cannot be looked up although it
    // exists, hence "cannot be reached" and not "does not exist".
    fs::permissions(closed, fs::perms::none);
    EXPECT_EQ(OutputFolderProblem(readOnly.string()),
              "the output folder '" + readOnly.string() +
                  "' cannot be written to: Permission denied");
    EXPECT_EQ(OutputFolderProblem((closed / "inner").string()),
              "the output folder '" + (closed / "inner").string() +
                  "' cannot be reached: permission denied");
  }));
  // TearDown has to enter this folder to delete what is in it, so the owner's rights come back
  // first.
  fs::permissions(closed, fs::perms::owner_all);
}

TEST(CliExitCode, EachOutcomeHasItsStatus) {
  EXPECT_EQ(ExitCodeFor(JobOutcome::AllConverted), 0);
  EXPECT_EQ(ExitCodeFor(JobOutcome::SomeFailed), 1);
  EXPECT_EQ(ExitCodeFor(JobOutcome::InvalidOutputFolder), 2);
  // 130 is 128 plus 2, the number of SIGINT, as shells report a command that Ctrl-C ended.
  EXPECT_EQ(ExitCodeFor(JobOutcome::Interrupted), 130);
}

TEST(CliProgressLine, FitsTheWidthAndShowsWhereTheRunIs) {
  // Half done fills half of the bar, 15 of its 30 cells.
  const std::string line = RenderProgressLine(0.5, 2, 4, "/in/report.pdf", 7, 79);
  EXPECT_LE(line.size(), 79U);
  EXPECT_NE(line.find("[###############...............]"), std::string::npos) << line;
  EXPECT_NE(line.find("50% 2/4 report.pdf page 7"), std::string::npos) << line;
  EXPECT_EQ(line.find("/in/"), std::string::npos) << "only the file name is shown";

  // Fractions outside 0 to 1 are held at the ends: -3 shows as 0% and 7 as 100%.
  EXPECT_NE(RenderProgressLine(-3, 1, 1, "a.pdf", 0, 79).find(" 0% "), std::string::npos);
  EXPECT_NE(RenderProgressLine(7, 1, 1, "a.pdf", 0, 79).find("100% "), std::string::npos);
  // In 20 columns there is no room for the bar and the name; the percentage and the document's
  // number are what remains.
  EXPECT_EQ(RenderProgressLine(0.25, 1, 3, "a.pdf", 0, 20), "25% 1/3");
}

TEST(CliProgressLine, CutsLongNamesWithoutSplittingACharacter) {
  std::string name;
  // 40 characters of two bytes make 80 bytes, more than any width tried below, so the name always
  // has to be cut.
  for (int i = 0; i < 40; ++i) {
    name += "\xC3\xA9"; // e with acute accent, two bytes in UTF-8
  }
  // Neighbouring widths move the cut by one byte at a time, so both even and odd places are tried.
  // A line ending in 0xC3 would hold the first half of a character.
  for (std::size_t width = 50; width < 60; ++width) {
    const std::string line = RenderProgressLine(0.1, 1, 1, name + ".pdf", 1, width);
    EXPECT_LE(line.size(), width);
    EXPECT_NE(static_cast<unsigned char>(line.back()), 0xC3U) << width;
  }
}

DocumentResult Result(DocumentResult::Kind kind, int pagesWritten, std::string errorText = {}) {
  DocumentResult result;
  result.kind = kind;
  result.pagesWritten = pagesWritten;
  result.errorText = std::move(errorText);
  return result;
}

TEST(CliConsoleReporter, ResultLinesStayCleanAndProgressIsWipedBeforeEachOne) {
  std::ostringstream results;
  std::ostringstream progress;
  {
    // The reporter lives in a block of its own, so the streams are read only after its destructor
    // has run.
    ConsoleReporter reporter(results, &progress, 80);
    reporter.DocumentStarted(0, 2, "a.pdf");
    // Progress is that of the whole run: half of the first of 2 documents is (0 + 0.5) / 2, shown
    // as 25%.
    reporter.PageWritten(50, 1);
    reporter.DocumentFinished("a.pdf", Result(DocumentResult::Kind::Completed, 2));
    reporter.DocumentStarted(1, 2, "b.pdf");
    reporter.DocumentFinished("b.pdf", Result(DocumentResult::Kind::Failed, 0, "Broken."));
  }
  EXPECT_EQ(results.str(), "a.pdf: Completed (2 pages)\nb.pdf: Error: Broken.\n");
  const std::string drawn = progress.str();
  EXPECT_NE(drawn.find("25% 1/2 a.pdf page 1"), std::string::npos) << drawn;
  // A carriage return and the escape sequence that erases to the end of the line; coming last,
  // they leave no remains of the bar on the terminal.
  EXPECT_TRUE(drawn.ends_with("\r\x1b[K")) << "the last progress line is wiped";
}

TEST(CliConsoleReporter, WithoutProgressStreamOnlyResultsAreWritten) {
  std::ostringstream results;
  // A null progress stream turns the progress line off; the calls that would draw it must still be
  // accepted.
  ConsoleReporter reporter(results, nullptr, 80);
  reporter.DocumentStarted(0, 1, "a.pdf");
  reporter.PageWritten(100, 1);
  reporter.DocumentFinished("a.pdf", Result(DocumentResult::Kind::Stopped, 1));
  EXPECT_EQ(results.str(), "a.pdf: Stopped\n");
}

TEST(CliFileList, LinesOrNulEndedNamesAnyBytesIncluded) {
  using namespace std::string_literals;
  struct Case {
    std::string input;
    bool nulSeparated;
    std::vector<std::string> files;
  };
  for (const Case& c : {
           // Empty names are dropped and the last one needs no ending. In line mode a carriage
           // return goes only where it ends a line or the input. In NUL mode it stays, as does a
           // line feed, for both may be part of a name. The s suffix is what carries the NUL bytes
           // into the string; a plain literal would end at the first one.
           Case{"a.pdf\nb c.pdf\n", false, {"a.pdf", "b c.pdf"}},
           Case{"a.pdf\n\n\nlast.pdf", false, {"a.pdf", "last.pdf"}},
           Case{"", false, {}},
           Case{"new\nline.pdf\0\xff.pdf\0"s, true, {"new\nline.pdf", "\xff.pdf"}},
           Case{"a.pdf\0\0b.pdf"s, true, {"a.pdf", "b.pdf"}},
           Case{"a.pdf\r\nb c.pdf\r\n", false, {"a.pdf", "b c.pdf"}},
           Case{"a.pdf\r\n\r\nlast.pdf\r", false, {"a.pdf", "last.pdf"}},
           Case{"in\rside.pdf\n", false, {"in\rside.pdf"}},
           Case{"a.pdf\r\0b.pdf\r\n\0"s, true, {"a.pdf\r", "b.pdf\r\n"}},
       }) {
    SCOPED_TRACE(c.input);
    std::istringstream in(c.input);
    // A name already in the list must stay in front: the function appends and does not replace.
    std::vector<std::string> files = {"given.pdf"};
    EXPECT_TRUE(ReadFileList(in, c.nulSeparated, files));
    std::vector<std::string> expected = {"given.pdf"};
    expected.insert(expected.end(), c.files.begin(), c.files.end());
    EXPECT_EQ(files, expected);
  }
}

TEST(CliPassword, FirstLineWithoutItsBreak) {
  // The space before the break belongs to the password; only the line's ending is taken off.
  std::istringstream twoLines("pass word \nsecond\n");
  EXPECT_EQ(ReadPassword(twoLines), "pass word ");
  std::istringstream noBreak("only");
  EXPECT_EQ(ReadPassword(noBreak), "only");
  // An empty line is a password of no characters, while input without a single byte, as in the
  // next case, is no password at all and gives nullopt.
  std::istringstream emptyLine("\n");
  EXPECT_EQ(ReadPassword(emptyLine), "");
  std::istringstream nothing("");
  EXPECT_EQ(ReadPassword(nothing), std::nullopt);
  std::istringstream windowsLines("pass word \r\nsecond\r\n");
  EXPECT_EQ(ReadPassword(windowsLines), "pass word ");
  std::istringstream endsInReturn("only\r");
  EXPECT_EQ(ReadPassword(endsInReturn), "only");
  // A carriage return inside the line is kept; only one at its end counts as part of the break.
  std::istringstream returnInside("a\rb\n");
  EXPECT_EQ(ReadPassword(returnInside), "a\rb");
}

TEST(CliListAndPassword, ReadFromFilesOrStandardInput) {
  const fs::path folder =
      fs::temp_directory_path() / ("quorvane_cli_inputs_" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "list") << "x.pdf\ny.pdf\n";
  std::ofstream(folder / "pw") << "secret\r\n";

  ConversionOptions options;
  options.files = {"a.pdf"};
  options.filesFrom = (folder / "list").string();
  options.passwordFile = (folder / "pw").string();
  // Both sources are named files here, so standard input is not needed, and its text must turn up
  // in neither the list nor the password.
  std::istringstream unused("not read");
  EXPECT_EQ(ReadListAndPassword(options, unused), std::nullopt);
  // Files given directly come first, then those from the list in its order.
  EXPECT_EQ(options.files, (std::vector<std::string>{"a.pdf", "x.pdf", "y.pdf"}));
  EXPECT_EQ(options.engine.password, "secret");

  ConversionOptions fromStdin;
  fromStdin.filesFrom = "-";
  std::istringstream list("s.pdf\n");
  EXPECT_EQ(ReadListAndPassword(fromStdin, list), std::nullopt);
  EXPECT_EQ(fromStdin.files, std::vector<std::string>{"s.pdf"});

  ConversionOptions missing;
  missing.passwordFile = (folder / "none").string();
  const auto error = ReadListAndPassword(missing, unused);
  EXPECT_EQ(error, "no password can be read from '" + missing.passwordFile +
                       "': No such file or directory");
  // The path exists but is a folder, so the reason must be the system's own, and not that nothing
  // was found.
  ConversionOptions folderAsList;
  folderAsList.filesFrom = folder.string();
  EXPECT_EQ(ReadListAndPassword(folderAsList, unused),
            "the list of files '" + folder.string() + "' cannot be read: Is a directory");
  ConversionOptions missingList;
  missingList.filesFrom = (folder / "gone.txt").string();
  EXPECT_EQ(ReadListAndPassword(missingList, unused),
            "the list of files '" + missingList.filesFrom +
                "' cannot be read: No such file or directory");
  ConversionOptions emptyStdin;
  emptyStdin.passwordFromStdin = true;
  std::istringstream nothing("");
  // Only the presence of an error is asked for here, not its wording.
  EXPECT_TRUE(ReadListAndPassword(emptyStdin, nothing).has_value());
  fs::remove_all(folder);
}

TEST(CliResultLine, SkippedPagesAreCountedApart) {
  DocumentResult result = Result(DocumentResult::Kind::Completed, 2);
  EXPECT_EQ(ResultLine("a.pdf", result), "a.pdf: Completed (2 pages)");
  result.pagesSkipped = 3;
  EXPECT_EQ(ResultLine("a.pdf", result), "a.pdf: Completed (2 pages, 3 skipped)");
  // The skipped count appears only when it is not zero, but the written count is always shown,
  // even as 0 pages.
  result.pagesWritten = 0;
  EXPECT_EQ(ResultLine("a.pdf", result), "a.pdf: Completed (0 pages, 3 skipped)");
}

TEST(CliJsonLine, FieldsFollowTheResult) {
  DocumentResult completed = Result(DocumentResult::Kind::Completed, 1);
  completed.pagesSkipped = 1;
  completed.writtenImages = {"out/a_0001.png"};
  completed.skippedImages = {"out/a_0000.png"};
  // The line is compared as text, so the order of the fields is fixed too. Empty lists are written
  // out, and "message" appears only for a failed document, as the third line shows.
  EXPECT_EQ(JsonLine("a.pdf", completed),
            R"({"path":"a.pdf","status":"completed","pages_written":1,"pages_skipped":1,)"
            R"("images":["out/a_0001.png"],"skipped_images":["out/a_0000.png"],"warnings":[]})");
  EXPECT_EQ(JsonLine("b.pdf", Result(DocumentResult::Kind::Stopped, 0)),
            R"({"path":"b.pdf","status":"stopped","pages_written":0,"pages_skipped":0,)"
            R"("images":[],"skipped_images":[],"warnings":[]})");
  // The quote and the line break in the path and the tab in the message must come out escaped, or
  // the JSON would be invalid or spread over two lines.
  EXPECT_EQ(JsonLine("c\"d\n.pdf", Result(DocumentResult::Kind::Failed, 0, "Tab\there.")),
            R"({"path":"c\"d\n.pdf","status":"failed","pages_written":0,"pages_skipped":0,)"
            R"("images":[],"skipped_images":[],"warnings":[],"message":"Tab\there."})");
}

TEST(CliJsonLine, BytesThatAreNotUtf8AreKeptExactly) {
  DocumentResult result = Result(DocumentResult::Kind::Completed, 1);
  result.writtenImages = {"ok.png", "x\xff.png"};
  const std::string line = JsonLine("x\xff.pdf", result);
  // JSON text must be UTF-8, so the byte 0xFF is shown as U+FFFD (EF BF BD) and the exact bytes
  // follow as numbers: x is 120, the odd byte 255, the dot 46. One such name in a list gives byte
  // lists for all its names, ok.png included, so that both arrays match entry by entry.
  EXPECT_EQ(line, "{\"path\":\"x\xEF\xBF\xBD.pdf\",\"path_bytes\":[120,255,46,112,100,102],"
                  "\"status\":\"completed\",\"pages_written\":1,\"pages_skipped\":0,"
                  "\"images\":[\"ok.png\",\"x\xEF\xBF\xBD.png\"],"
                  "\"images_bytes\":[[111,107,46,112,110,103],[120,255,46,112,110,103]],"
                  "\"skipped_images\":[],\"warnings\":[]}");
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(CliJsonLinesReporter, OneFlushedLinePerDocument) {
  std::ostringstream results;
  JsonLinesReporter reporter(results);
  // The start and page calls must leave no trace: the stream holds one JSON line and its line
  // break, nothing else.
  reporter.DocumentStarted(0, 2, "a.pdf");
  reporter.PageWritten(100, 1);
  reporter.DocumentFinished("a.pdf", Result(DocumentResult::Kind::Completed, 1));
  EXPECT_EQ(results.str(), JsonLine("a.pdf", Result(DocumentResult::Kind::Completed, 1)) + "\n");
}

TEST(CliJsonLine, WarningsAreListed) {
  DocumentResult result = Result(DocumentResult::Kind::Completed, 1);
  result.warnings = {"Page 1 of a.pdf has errors.", "second"};
  EXPECT_NE(
      JsonLine("a.pdf", result).find(R"("warnings":["Page 1 of a.pdf has errors.","second"])"),
      std::string::npos);
}

} // namespace
} // namespace quorvane::cli
