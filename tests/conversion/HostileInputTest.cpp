// SPDX-License-Identifier: AGPL-3.0-or-later
// Files made to misbehave, and what a conversion of each must say: a result or a clear message,
// never a hang, never more claimed than was written. Inputs that the conversion fuzzer found join
// the table in the same form.

#include "conversion/ConvertDocument.h"
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/HostilePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace quorvane;

namespace {

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A file the case makes in its folder; returns the path to convert.
using Maker = std::function<fs::path(const TemporaryFolder&)>;

fs::path Made(const TemporaryFolder& folder, const char* name,
              const std::function<bool(const fs::path&)>& write) {
  const fs::path path = folder / name;
  EXPECT_TRUE(write(path)) << name;
  return path;
}

struct HostileCase {
  const char* name;
  Maker make;
  ConversionOutcome::Kind kind;
  ConversionFailure failure;
  int pagesWritten;
  const char* messageStart; // the message begins so, the path following
  const char* reason;       // the outcome's reason, exactly
  std::vector<int> pagesWarned;
};

std::vector<HostileCase> Cases() {
  using Kind = ConversionOutcome::Kind;
  return {
      {"runaway page within the time limit",
       [](const TemporaryFolder& f) {
         return Made(f, "runaway.pdf",
                     [](const fs::path& p) { return fixtures::WriteRunawayPdf(p); });
       },
       Kind::Failed,
       ConversionFailure::NotRendered,
       0,
       "Fail to render page 1 of ",
       "It was still being drawn after 1 second.",
       {}},
      {"form nested past MuPDF's limit, then fine pages",
       [](const TemporaryFolder& f) {
         return Made(f, "deep.pdf",
                     [](const fs::path& p) { return fixtures::WriteDeeplyNestedPdf(p, 120, 3); });
       },
       Kind::Completed,
       ConversionFailure::None,
       3,
       "",
       "",
       {0}},
      {"undefined form called in the content",
       [](const TemporaryFolder& f) {
         return Made(f, "errors.pdf", fixtures::WritePdfWithContentErrors);
       },
       Kind::Completed,
       ConversionFailure::None,
       2,
       "",
       "",
       {0}},
      {"a character device",
       [](const TemporaryFolder&) { return fs::path("/dev/zero"); },
       Kind::Failed,
       ConversionFailure::NotOpened,
       0,
       "Fail to open PDF file: ",
       "It is not a regular file.",
       {}},
      {"a FIFO nobody writes to",
       [](const TemporaryFolder& f) {
         const fs::path path = f / "fifo.pdf";
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return path;
       },
       Kind::Failed,
       ConversionFailure::NotOpened,
       0,
       "Fail to open PDF file: ",
       "It is not a regular file.",
       {}},
      {"a folder",
       [](const TemporaryFolder& f) {
         fs::create_directory(f / "folder.pdf");
         return f / "folder.pdf";
       },
       Kind::Failed,
       ConversionFailure::NotOpened,
       0,
       "Fail to open PDF file: ",
       "It is a folder, not a file.",
       {}},
      {"a missing file",
       [](const TemporaryFolder& f) { return f / "absent.pdf"; },
       Kind::Failed,
       ConversionFailure::NotOpened,
       0,
       "Fail to open PDF file: ",
       "The file does not exist.",
       {}},
      {"plain text",
       [](const TemporaryFolder& f) {
         return Made(f, "notes.pdf",
                     [](const fs::path& p) { return fixtures::WriteTextFile(p, "just text\n"); });
       },
       Kind::Failed,
       ConversionFailure::NotOpened,
       0,
       "Fail to open PDF file: ",
       "It is not a PDF file.",
       {}},
      {"a PDF header and nothing else",
       [](const TemporaryFolder& f) { return Made(f, "damaged.pdf", fixtures::WriteDamagedPdf); },
       Kind::Failed,
       ConversionFailure::NotOpened,
       0,
       "Fail to open PDF file: ",
       "It is damaged beyond repair.",
       {}},
      {"a folder where the first image goes",
       [](const TemporaryFolder& f) {
         fs::create_directories(f / "out" / "taken_0000.jpg");
         return Made(f, "taken.pdf",
                     [](const fs::path& p) { return fixtures::WriteSimplePdf(p, 2); });
       },
       Kind::Failed,
       ConversionFailure::NotWritten,
       0,
       "Fail to write image file: ",
       "Is a directory.",
       {}},
      {"a name too long for an image beside it",
       [](const TemporaryFolder& f) {
         return Made(f, (std::string(250, 'n') + ".pdf").c_str(),
                     [](const fs::path& p) { return fixtures::WriteSimplePdf(p, 1); });
       },
       Kind::Failed,
       ConversionFailure::NotWritten,
       0,
       "Fail to write image file: ",
       "File name too long.",
       {}},
  };
}

TEST(HostileInput, each_bad_file_gives_its_outcome_and_only_what_it_claims) {
  for (const HostileCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path out = folder / "out";
    fs::create_directories(out);
    const fs::path pdf = c.make(folder);
    ConvertOptions options;
    options.pageTimeLimit = 1s;
    const Clock::time_point start = Clock::now();
    const ConversionOutcome outcome = ConvertDocumentOutcome(
        pdf.string(), out.string(), ImageFormat::Jpeg, Quality::Low, options);
    EXPECT_LT(Clock::now() - start, 30s); // never hangs; the limit is far shorter in fact
    EXPECT_EQ(outcome.kind, c.kind) << outcome.message;
    EXPECT_EQ(outcome.failure, c.failure) << outcome.message;
    EXPECT_EQ(outcome.pagesWritten, c.pagesWritten);
    EXPECT_EQ(outcome.message.rfind(c.messageStart, 0), 0U) << outcome.message;
    EXPECT_EQ(outcome.reason, c.reason);
    std::vector<int> warned;
    for (int page = 0; page < outcome.pagesWritten; ++page)
      for (const std::string& warning : outcome.warnings)
        if (warning.rfind("Page " + std::to_string(page + 1) + " of " + pdf.string(), 0) == 0)
          warned.push_back(page);
    EXPECT_EQ(warned, c.pagesWarned);
    EXPECT_EQ(outcome.warnings.size(), c.pagesWarned.size());
    // Exactly the images claimed exist, and nothing else was left in the output folder.
    std::size_t images = 0;
    for (const auto& entry : fs::directory_iterator(out))
      images += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(images, static_cast<std::size_t>(outcome.pagesWritten));
  }
}

// What could be drawn around an error is on the page: both squares, the one after the bad call too.
TEST(HostileInput, a_page_with_errors_keeps_what_was_drawn) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdfWithContentErrors(folder / "errors.pdf"));
  const ConversionOutcome outcome = ConvertDocumentOutcome(
      (folder / "errors.pdf").string(), folder.Path().string(), ImageFormat::Png, Quality::Low);
  ASSERT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
  const auto image = testing_support::DecodePng(folder / "errors_0000.png");
  ASSERT_TRUE(image);
  EXPECT_TRUE(testing_support::Near(image->At(50, 50), {0, 0, 255}, 8));   // before the error
  EXPECT_TRUE(testing_support::Near(image->At(150, 150), {255, 0, 0}, 8)); // after it
}

struct StopCase {
  const char* name;
  StopUrgency urgency;
  std::chrono::milliseconds grace;
};

// A stop during a page that never ends gives that page up, without an image, and says Stopped:
// at once when urgent, after the grace otherwise.
TEST(HostileInput, a_stop_gives_up_a_page_that_draws_for_long) {
  const StopCase cases[] = {
      {"stop after the grace", StopUrgency::AfterGrace, 300ms},
      {"urgent stop", StopUrgency::Now, 60000ms},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    ASSERT_TRUE(fixtures::WriteRunawayPdf(folder / "runaway.pdf"));
    ConvertOptions options;
    options.stopGrace = c.grace;
    options.stopUrgency = [&] { return c.urgency; };
    const Clock::time_point start = Clock::now();
    const ConversionOutcome outcome =
        ConvertDocumentOutcome((folder / "runaway.pdf").string(), folder.Path().string(),
                               ImageFormat::Png, Quality::Low, options);
    EXPECT_LT(Clock::now() - start, 20s);
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Stopped) << outcome.message;
    EXPECT_EQ(outcome.pagesWritten, 0);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"runaway.pdf"});
  }
}

// A stop still waits for a page that draws quickly: that page is written, as before.
TEST(HostileInput, a_stop_waits_for_a_page_drawn_within_the_grace) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "three.pdf", 3));
  ConvertOptions options;
  options.workerThreads = 1;
  options.stopUrgency = [] { return StopUrgency::AfterGrace; };
  const ConversionOutcome outcome =
      ConvertDocumentOutcome((folder / "three.pdf").string(), folder.Path().string(),
                             ImageFormat::Png, Quality::Low, options, {}, [] { return true; });
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Stopped);
  EXPECT_EQ(outcome.pagesWritten, 1);
  EXPECT_TRUE(fs::exists(folder / "three_0000.png"));
}

// A stop after a page ends the document even when a page that never ends is being drawn ahead.
TEST(HostileInput, a_runaway_page_drawn_ahead_does_not_hold_up_a_stop) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteRunawayPdf(folder / "late.pdf", 30, 1));
  ConvertOptions options;
  options.workerThreads = 2;
  options.stopGrace = 300ms;
  const Clock::time_point start = Clock::now();
  const ConversionOutcome outcome =
      ConvertDocumentOutcome((folder / "late.pdf").string(), folder.Path().string(),
                             ImageFormat::Png, Quality::Low, options, {}, [] { return true; });
  EXPECT_LT(Clock::now() - start, 20s);
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Stopped);
  EXPECT_EQ(outcome.pagesWritten, 1);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"late.pdf", "late_0000.png"}));
}

} // namespace

// Pages that other readers draw from a broken page tree are drawn here too, in the tree's order
// where it still leads to them, else in object order, each with what it inherited; the outcome
// says that the tree was rebuilt. A file without a page object still has no pages.
TEST(HostileInput, broken_page_trees_give_the_pages_in_the_file) {
  using fixtures::PageTreeFault;
  const testing_support::Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
  const std::string rebuilt = "The page tree of {pdf} is broken; it was rebuilt from the 3 pages "
                              "found in the file.";
  const auto counted = [&rebuilt](int pages) {
    return rebuilt.substr(0, rebuilt.size() - 1) + " (it counted " + std::to_string(pages) + ").";
  };
  struct Case {
    const char* name;
    PageTreeFault fault;
    std::vector<testing_support::Rgb> pages; // empty: the document has none
    std::vector<std::string> warnings;       // {pdf} standing for its path
  };
  const std::vector<Case> cases = {
      {"a count of 0", PageTreeFault::CountsNoPages, {red, green, blue}, {counted(0)}},
      {"a count of 5", PageTreeFault::CountsTooMany, {red, green, blue}, {counted(5)}},
      {"a count of 2", PageTreeFault::CountsTooFew, {red, green, blue}, {counted(2)}},
      {"a catalog without /Type", PageTreeFault::CatalogWithoutType, {red, green, blue}, {}},
      {"a catalog without /Type nor xref",
       PageTreeFault::CatalogWithoutTypeAndXref,
       {red, green, blue},
       {}},
      {"kids that loop back", PageTreeFault::KidsLoopBack, {red, green, blue}, {rebuilt}},
      {"no kids", PageTreeFault::KidsMissing, {red, green, blue}, {rebuilt}},
      {"no catalog", PageTreeFault::NoCatalog, {red, green, blue}, {counted(0)}},
      {"kids out of object order", PageTreeFault::KidsOutOfOrder, {blue, red, green}, {counted(0)}},
      // MuPDF reads a stream on to the next endstream it finds, here the blue page's, and says so.
      {"a stream without endstream",
       PageTreeFault::MissingEndstream,
       {red, blue, blue},
       {"Page 2 of {pdf} has errors in its content; it was written as far as it could be drawn.",
        "Page 2 of {pdf}: PDF stream Length incorrect"}},
      // Its repair then takes the blue page for part of that stream: the outcome says it is lost.
      {"a stream without endstream and no xref",
       PageTreeFault::MissingEndstreamAndXref,
       {red, blue},
       {"The page tree of {pdf} is broken; it was rebuilt from the 2 pages found in the file (it "
        "counted 3), and 1 page it names could not be found.",
        "Page 2 of {pdf} has errors in its content; it was written as far as it could be drawn."}},
      {"no page object", PageTreeFault::NoPageObjects, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path pdf = folder / "tree.pdf";
    ASSERT_TRUE(fixtures::WritePdfWithBrokenPageTree(pdf, c.fault));
    std::vector<std::string> warnings = c.warnings;
    for (std::string& warning : warnings)
      warning.replace(warning.find("{pdf}"), 5, pdf.string());
    for (const int workers : {1, 3}) {
      const fs::path out = folder / ("out" + std::to_string(workers));
      fs::create_directory(out);
      ConvertOptions options;
      options.workerThreads = workers;
      const ConversionOutcome outcome = ConvertDocumentOutcome(
          pdf.string(), out.string(), ImageFormat::Png, Quality::Low, options);
      if (c.pages.empty()) {
        EXPECT_EQ(outcome.failure, ConversionFailure::NoPages) << outcome.message;
        EXPECT_TRUE(fs::is_empty(out));
        continue;
      }
      const int pages = static_cast<int>(c.pages.size());
      EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
      EXPECT_EQ(outcome.pageCount, pages);
      ASSERT_EQ(outcome.pagesWritten, pages) << outcome.message;
      for (int page = 0; page < pages; ++page) {
        const auto image =
            testing_support::DecodeImage(out / ("tree_000" + std::to_string(page) + ".png"));
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, 200); // the media box inherited from the old tree
        EXPECT_EQ(image->height, 100);
        EXPECT_TRUE(testing_support::Near(image->At(100, 50), c.pages[page], 2)) << page;
      }
      EXPECT_EQ(outcome.warnings, warnings);
    }
  }
}

// Every step of a page can be given up, not only its drawing: a file that takes long to open or
// to load a page from (MuPDF repairing gigabytes) ends at the time limit or at a stop within
// moments, with the outcome of that step and nothing written.
TEST(HostileInput, slow_opening_or_loading_ends_at_the_time_limit_or_a_stop) {
  constexpr std::uintmax_t kHole = std::uintmax_t{4} << 30; // half a minute of repair; no room
  using Kind = ConversionOutcome::Kind;
  struct Case {
    const char* name;
    bool (*write)(const fs::path&, std::uintmax_t);
    bool stop; // else the time limit
    Kind kind;
    ConversionFailure failure;
    std::string messageStart;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"opening a huge damaged file, time limit", fixtures::WriteHugeDamagedPdf, false,
       Kind::Failed, ConversionFailure::NotOpened,
       "Fail to open PDF file: ", "It was still being opened after 1 second."},
      {"opening a huge damaged file, stop", fixtures::WriteHugeDamagedPdf, true, Kind::Stopped,
       ConversionFailure::None, "", ""},
      {"loading a page that needs repair, time limit", fixtures::WritePdfWithObjectInAHole, false,
       Kind::Failed, ConversionFailure::NotRendered, "Fail to render page 1 of ",
       "It was still being loaded after 1 second."},
      {"loading a page that needs repair, stop", fixtures::WritePdfWithObjectInAHole, true,
       Kind::Stopped, ConversionFailure::None, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path pdf = folder / "slow.pdf";
    ASSERT_TRUE(c.write(pdf, kHole));
    const fs::path out = folder / "out";
    fs::create_directory(out);
    ConvertOptions options;
    options.pageTimeLimit = 1s;
    const Clock::time_point start = Clock::now();
    if (c.stop)
      options.stopUrgency = [start] {
        return Clock::now() - start > 300ms ? StopUrgency::Now : StopUrgency::None;
      };
    const ConversionOutcome outcome =
        ConvertDocumentOutcome(pdf.string(), out.string(), ImageFormat::Png, Quality::Low, options);
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_EQ(outcome.kind, c.kind) << outcome.message;
    EXPECT_EQ(outcome.failure, c.failure) << outcome.message;
    EXPECT_EQ(outcome.message.rfind(c.messageStart, 0), 0U) << outcome.message;
    EXPECT_EQ(outcome.reason, c.reason);
    EXPECT_EQ(outcome.pagesWritten, 0);
    EXPECT_TRUE(fs::is_empty(out));
  }
}
