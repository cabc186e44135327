// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/PdfFixtures.h"
#include "tests/fixtures/UnprivilegedChild.h"

#include "conversion/ConvertDocument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unistd.h>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::DecodeImage;
using testing_support::Near;
using testing_support::Rgb;
using testing_support::TemporaryFolder;

namespace {

// A conversion of one document with everything it reported.
struct Outcome {
  // True for a run that was stopped as well as for one that completed, because it is taken from
  // Failed() and not from the kind.
  bool ok = false;
  std::string errorText;
  // Percentages in the order the progress callback delivered them, repeats included, so the length
  // tells how many times it was called.
  std::vector<int> progress;
  ConversionOutcome outcome;
};

// Runs one conversion through ConvertDocumentOutcome and gathers the result, the message and the
// progress in one value. The stop and wait callbacks are empty unless a test passes them, and the
// options default to those of a plain ConvertOptions.
Outcome Convert(const fs::path& pdf, const fs::path& outputDir, ImageFormat format, Quality quality,
                const ConvertOptions& options = {}, StopCallback stop = {},
                WaitCallback wait = {}) {
  Outcome run;
  // The progress lambda holds a reference to the local run, so it may be called only while this
  // call is under way.
  run.outcome = ConvertDocumentOutcome(
      pdf.string(), outputDir.string(), format, quality, options,
      [&run](int percent) { run.progress.push_back(percent); }, std::move(stop), std::move(wait));
  run.ok = !run.outcome.Failed();
  run.errorText = run.outcome.message;
  return run;
}

// Turns literals into strings that compare directly with Entries() or a sorted listing. The
// comparison is by position, so a test must give the names in sorted order.
std::vector<std::string> Names(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

// The parameter is the number of worker threads. GoogleTest builds a new fixture object for each
// test and parameter, so folder_ starts empty each time and no run sees another's files.
class ConversionByWorkers : public ::testing::TestWithParam<int> {
protected:
  // Sets the worker count and leaves the other options at their defaults; a test that needs more,
  // such as a password, changes the returned copy.
  ConvertOptions Options() const {
    ConvertOptions options;
    options.workerThreads = GetParam();
    return options;
  }
  TemporaryFolder folder_;
};

} // namespace

TEST_P(ConversionByWorkers, conversion_writes_every_page_in_order_with_progress) {
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder_ / "report.pdf", 3));
  const fs::path out = folder_ / "out";
  // The folder has to exist beforehand: a conversion into a missing one fails, as
  // conversion_reports_an_output_folder_that_cannot_take_files shows.
  fs::create_directory(out);
  const Outcome run =
      Convert(folder_ / "report.pdf", out, ImageFormat::Png, Quality::Low, Options());
  EXPECT_TRUE(run.ok) << run.errorText;
  EXPECT_EQ(run.outcome.kind, ConversionOutcome::Kind::Completed);
  EXPECT_EQ(run.outcome.pageCount, 3);
  EXPECT_EQ(run.outcome.pagesWritten, 3);
  // Pages done x 100 / page count in whole numbers: 100 / 3 gives 33, 200 / 3 gives 66 and 300 / 3
  // gives 100. The order must hold for several workers too, whichever finishes its page first.
  EXPECT_EQ(run.progress, (std::vector<int>{33, 66, 100}));
  // Images go to a folder of their own, so this listing would show anything left beside the
  // document.
  EXPECT_EQ(folder_.Entries(), Names({"out", "report.pdf"}));
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(out))
    written.push_back(entry.path().filename().string());
  // A directory iterator returns entries in no particular order, so they are sorted before the
  // comparison.
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, Names({"report_0000.png", "report_0001.png", "report_0002.png"}));
}

// The stop callback is asked once after a written page. Its second answer is yes, so two of the
// five pages stay, and pages that other workers may have begun must leave no file.
TEST_P(ConversionByWorkers, conversion_stop_after_second_page_leaves_exactly_two_files) {
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder_ / "five.pdf", 5));
  const fs::path out = folder_ / "out";
  fs::create_directory(out);
  // A plain int without a lock: the count relies on the stop callback not being called from two
  // threads at once.
  int stopChecks = 0;
  const Outcome run = Convert(folder_ / "five.pdf", out, ImageFormat::Jpeg, Quality::Normal,
                              Options(), [&stopChecks] { return ++stopChecks == 2; });
  // A stop on request is not a failure, so ok stays true and the kind tells the two apart.
  EXPECT_TRUE(run.ok) << run.errorText;
  EXPECT_EQ(run.outcome.kind, ConversionOutcome::Kind::Stopped);
  EXPECT_EQ(run.outcome.pagesWritten, 2);
  // The lambda returns true on the second call alone, so a third check would answer no; the exact
  // count shows that the first yes is final.
  EXPECT_EQ(stopChecks, 2);
  EXPECT_EQ(run.progress, (std::vector<int>{20, 40}));
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(out))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, Names({"five_0000.jpg", "five_0001.jpg"})); // and no temporary file
}

// A page tree that counts more pages than it holds is rebuilt from the pages there are: they are
// all written, and the outcome says what was found against what was counted.
TEST_P(ConversionByWorkers, conversion_of_a_tree_counting_absent_pages_writes_those_present) {
  // The tree counts 4 pages and the file holds 2, the two numbers that the warning below repeats.
  ASSERT_TRUE(fixtures::WritePdfWithMissingPages(folder_ / "gap.pdf", 4, 2));
  const fs::path out = folder_ / "out";
  fs::create_directory(out);
  const Outcome run = Convert(folder_ / "gap.pdf", out, ImageFormat::Png, Quality::Low, Options());
  EXPECT_TRUE(run.ok) << run.errorText;
  EXPECT_EQ(run.outcome.pageCount, 2);
  EXPECT_EQ(run.outcome.pagesWritten, 2);
  // The percentages are reckoned from the 2 pages found. Reckoned from the 4 counted they would be
  // 25 and 50, and would never reach 100.
  EXPECT_EQ(run.progress, (std::vector<int>{50, 100}));
  // The whole list is compared, so the warning must come exactly once even when several workers
  // open the document.
  EXPECT_EQ(run.outcome.warnings,
            std::vector<std::string>{"The page tree of " + (folder_ / "gap.pdf").string() +
                                     " is broken; it was rebuilt from the 2 pages found in the "
                                     "file (it counted 4)."});
  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(out))
    written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, Names({"gap_0000.png", "gap_0001.png"}));
}

// Runs the parameterized tests with one, two and four workers. It also covers the TEST_P further
// down, since GoogleTest pairs tests with their values only when the program starts.
INSTANTIATE_TEST_SUITE_P(Workers, ConversionByWorkers, ::testing::Values(1, 2, 4));

TEST(Conversion, conversion_of_150_pages_moves_the_progress_on_every_page) {
  TemporaryFolder folder;
  // The last two numbers are the page size in points, 20 x 10.
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "long.pdf", 150, 20, 10));
  const Outcome run = Convert(folder / "long.pdf", folder.Path(), ImageFormat::Jpeg, Quality::Low);
  ASSERT_TRUE(run.ok) << run.errorText;
  // With more pages than percentages some values must repeat: pages 3 and 4 both give 2 (300 / 150
  // and 400 / 150). The size of 150 shows that repeats are still reported. It is an ASSERT because
  // the indexing below needs the elements.
  ASSERT_EQ(run.progress.size(), 150u);
  EXPECT_EQ(run.progress.front(), 0); // 1 x 100 / 150
  EXPECT_EQ(run.progress[1], 1);
  // The 75th page: 75 x 100 / 150.
  EXPECT_EQ(run.progress[74], 50);
  EXPECT_EQ(run.progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
  // File numbers start at 0 and have four digits, so page 150 is 0149.
  EXPECT_TRUE(fs::exists(folder / "long_0149.jpg"));
}

TEST(Conversion, conversion_of_a_document_without_pages_fails) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "empty.pdf", 0));
  const Outcome run = Convert(folder / "empty.pdf", folder.Path(), ImageFormat::Png, Quality::Low);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.outcome.failure, ConversionFailure::NoPages);
  EXPECT_EQ(run.errorText, "PDF file " + (folder / "empty.pdf").string() + " has no pages.");
  // Failing on an empty document comes before any progress, so no division by a page count of zero
  // can show up as a percentage.
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(folder.Entries(), Names({"empty.pdf"}));
}

// The page is rounded to whole points before it is magnified. At Normal the width is 595 x 2 =
// 1190, whereas 595.28 x 2 = 1190.56 would round to 1191; at Super it is 2380 and not 2381.
TEST(Conversion, conversion_quality_is_a_clamped_magnification) {
  // Numbered as the window numbers them; a number beyond the four draws at the nearest.
  struct Case {
    int quality;
    int width;
    int height;
  };
  // A4 is 595.28 x 841.89 points: 595 x 842 whole points.
  const Case cases[] = {{-1, 595, 842},
                        {IndexOf(Quality::Low), 595, 842},
                        {IndexOf(Quality::Normal), 1190, 1684},
                        {IndexOf(Quality::Good), 1785, 2526},
                        {IndexOf(Quality::Super), 2380, 3368},
                        {7, 2380, 3368}};
  TemporaryFolder folder;
  fixtures::PageLayout a4 = fixtures::SimplePage(fixtures::kA4WidthPt, fixtures::kA4HeightPt);
  ASSERT_TRUE(fixtures::WritePdf(folder / "a4.pdf", {a4}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quality);
    std::string errorText;
    // This overload takes format and quality as plain numbers, which lets -1 and 7 through to the
    // clamping. Each round overwrites a4_0000.jpg, so the image decoded below belongs to the
    // current case.
    ASSERT_TRUE(ConvertDocument((folder / "a4.pdf").string(), folder.Path().string(),
                                IndexOf(ImageFormat::Jpeg), c.quality, errorText))
        << errorText;
    const auto image = DecodeImage(folder / "a4_0000.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    // The whole-number division recovers the magnification from 1 to 4, so the stored density is
    // 72, 144, 216 or 288 dots per inch and the printed size stays that of the page.
    EXPECT_EQ(image->densityX, 72 * (c.width / 595));
  }
}

TEST(Conversion, conversion_draws_the_page_content_at_its_place_in_every_format) {
  TemporaryFolder folder;
  fixtures::PageLayout page;
  page.widthPt = 200;
  page.heightPt = 100;
  // Without text the sampled points show nothing but the rectangles or the white page.
  page.withText = false;
  // Each rectangle is x, y, width and height in points from the top-left corner, followed by its
  // colour. The red one spans 20 to 80 across and 10 to 40 down, the blue one 120 to 180 and 50 to
  // 90.
  page.rects = {{{20, 10, 60, 30}, {255, 0, 0}}, {{120, 50, 60, 40}, {0, 0, 255}}};
  ASSERT_TRUE(fixtures::WritePdf(folder / "shapes.pdf", {page}));
  struct Case {
    ImageFormat format;
    const char* name;
    // Largest difference allowed in a channel: JPEG is lossy, PNG must match exactly, and GIF is
    // limited to a palette.
    int tolerance;
  };
  const Case cases[] = {{ImageFormat::Jpeg, "shapes_0000.jpg", 40},
                        {ImageFormat::Png, "shapes_0000.png", 0},
                        {ImageFormat::Gif, "shapes_0000.gif", 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Convert(folder / "shapes.pdf", folder.Path(), c.format, Quality::Normal);
    ASSERT_TRUE(run.ok) << run.errorText;
    const auto image = DecodeImage(folder / c.name);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 400);
    ASSERT_EQ(image->height, 200);
    // Points times two, measured from the top-left corner.
    EXPECT_TRUE(Near(image->At(100, 50), Rgb{255, 0, 0}, c.tolerance));
    // Pixel (300, 140) is point (150, 70), the middle of the blue rectangle. In an image turned
    // upside down that rectangle would span 10 to 50 down and this point would be white.
    EXPECT_TRUE(Near(image->At(300, 140), Rgb{0, 0, 255}, c.tolerance));
    EXPECT_TRUE(Near(image->At(10, 190), Rgb{255, 255, 255}, c.tolerance));
    // Point (100, 50) lies between the two rectangles, so a shape drawn too wide would show here.
    EXPECT_TRUE(Near(image->At(200, 100), Rgb{255, 255, 255}, c.tolerance));
  }
}

TEST(Conversion, conversion_failures_name_the_cause) {
  TemporaryFolder folder;
  const fs::path out = folder / "out";
  fs::create_directory(out);
  ASSERT_TRUE(fixtures::WriteDamagedPdf(folder / "damaged.pdf"));
  ASSERT_TRUE(fixtures::WriteTextFile(folder / "notes.pdf", "just some text\n"));
  // The third argument is the user password. The conversion below passes none, which gives
  // NeedsPassword; a wrong one gives WrongPassword, tested further down.
  ASSERT_TRUE(fixtures::WriteEncryptedPdf(folder / "locked.pdf", 2, "secret", "owner"));
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "fine.pdf", 2));
  // The tree counts 2 pages and the file holds none, so the rebuilt document ends as one without
  // pages, not as one that cannot be opened.
  ASSERT_TRUE(fixtures::WritePdfWithMissingPages(folder / "hollow.pdf", 2, 0));
  const auto openMessage = [&](const char* name) {
    return "Fail to open PDF file: " + (folder / name).string() + ".";
  };
  struct Case {
    fs::path pdf;
    ImageFormat format;
    ConversionFailure failure;
    std::string message;
  };
  constexpr ConversionFailure kNotOpened = ConversionFailure::NotOpened;
  // The file absent.pdf is never written and gets the same message as a damaged one. The name with
  // percent signs is also absent: its %s and %d must appear in the message as they stand, which
  // they would not if the path were used as a format string.
  const Case cases[] = {
      {folder / "damaged.pdf", ImageFormat::Png, kNotOpened, openMessage("damaged.pdf")},
      {folder / "notes.pdf", ImageFormat::Png, kNotOpened, openMessage("notes.pdf")},
      {folder / "locked.pdf", ImageFormat::Png, ConversionFailure::NeedsPassword,
       (folder / "locked.pdf").string() + " needs a password."},
      {folder / "absent.pdf", ImageFormat::Png, kNotOpened, openMessage("absent.pdf")},
      {folder / "50% %s %d.pdf", ImageFormat::Png, kNotOpened, openMessage("50% %s %d.pdf")},
      {folder / "hollow.pdf", ImageFormat::Jpeg, ConversionFailure::NoPages,
       "PDF file " + (folder / "hollow.pdf").string() + " has no pages."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Outcome run = Convert(c.pdf, out, c.format, Quality::Low);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.outcome.kind, ConversionOutcome::Kind::Failed);
    EXPECT_EQ(run.outcome.failure, c.failure);
    EXPECT_EQ(run.outcome.pagesWritten, 0);
    EXPECT_EQ(run.errorText, c.message);
    EXPECT_TRUE(run.progress.empty());
    // The cases share one output folder, so this holds only because none of them leaves a file,
    // not even a temporary one.
    EXPECT_TRUE(fs::is_empty(out));
  }
}

// Unlike a quality, which is clamped to the nearest, a format number out of range is an error.
TEST(Conversion, conversion_by_a_number_that_names_no_format_fails_before_anything_is_written) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "fine.pdf", 2));
  for (const int format : {5, -1}) {
    SCOPED_TRACE(format);
    std::string errorText;
    int progressCalls = 0;
    EXPECT_FALSE(ConvertDocument((folder / "fine.pdf").string(), folder.Path().string(), format,
                                 IndexOf(Quality::Low), errorText,
                                 [&progressCalls](int) { ++progressCalls; }));
    EXPECT_EQ(errorText, "Unknown image format.");
    // The document itself is fine and has two pages, so zero calls show that the format is refused
    // before a page is finished.
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(folder.Entries(), Names({"fine.pdf"}));
  }
}

TEST(Conversion, conversion_reports_an_engine_that_cannot_start) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "doc.pdf", 1));
  ConvertOptions options;
  options.engineMemoryLimit = 1; // not even room for the engine's context
  const Outcome run =
      Convert(folder / "doc.pdf", folder.Path(), ImageFormat::Png, Quality::Low, options);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.errorText, "Fail to launch the PDF engine.");
  // The failure to start must come before an output file is created.
  EXPECT_EQ(folder.Entries(), Names({"doc.pdf"}));
}

TEST(Conversion, conversion_of_a_document_encrypted_without_user_password_succeeds) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteEncryptedPdf(folder / "owner.pdf", 2, "", "owner"));
  const Outcome run = Convert(folder / "owner.pdf", folder.Path(), ImageFormat::Png, Quality::Low);
  EXPECT_TRUE(run.ok) << run.errorText;
  // The second of two pages, so its presence shows that the run went past the first.
  EXPECT_TRUE(fs::exists(folder / "owner_0001.png"));
}

// Checks both encryption methods, first with a wrong password and then with the right one, into
// the same folder.
TEST_P(ConversionByWorkers, conversion_of_an_encrypted_document_needs_its_password) {
  ASSERT_TRUE(fixtures::WriteEncryptedPdf(folder_ / "aes.pdf", 3, "pass", "owner",
                                          fixtures::Encryption::Aes256));
  ASSERT_TRUE(fixtures::WriteEncryptedPdf(folder_ / "rc4.pdf", 3, "pass", "owner",
                                          fixtures::Encryption::Rc4_128));
  for (const char* name : {"aes", "rc4"}) {
    SCOPED_TRACE(name);
    const fs::path pdf = folder_ / (std::string(name) + ".pdf");
    const fs::path out = folder_ / (std::string(name) + "-out");
    fs::create_directory(out);
    ConvertOptions options = Options();
    options.password = "wrong";
    Outcome run = Convert(pdf, out, ImageFormat::Png, Quality::Low, options);
    // A wrong password has a cause of its own, apart from NeedsPassword, so that a caller can tell
    // asking from asking again.
    EXPECT_EQ(run.outcome.failure, ConversionFailure::WrongPassword);
    EXPECT_EQ(run.errorText, "The password for " + pdf.string() + " is wrong.");
    EXPECT_EQ(run.outcome.pagesWritten, 0);
    // The folder is still empty here, so the three files found below come from the second run.
    EXPECT_TRUE(fs::is_empty(out));
    // The workers open copies of their own, so every page needs the password to reach them.
    options.password = "pass";
    // The options differ from the failed run in the password alone.
    run = Convert(pdf, out, ImageFormat::Png, Quality::Low, options);
    EXPECT_TRUE(run.ok) << run.errorText;
    EXPECT_EQ(run.outcome.pagesWritten, 3);
    std::vector<std::string> written;
    for (const fs::directory_entry& entry : fs::directory_iterator(out))
      written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    // A std::string, because two character pointers cannot be joined with +.
    const std::string base = name;
    EXPECT_EQ(written, (std::vector<std::string>{base + "_0000.png", base + "_0001.png",
                                                 base + "_0002.png"}));
  }
}

TEST(Conversion, conversion_refuses_pages_too_large_for_the_quality) {
  TemporaryFolder folder;
  // 8191 points x 4 = 32764 pixels fits; 8192 x 4 = 32768 does not.
  fixtures::PageLayout fits = fixtures::SimplePage(8191, 4);
  fixtures::PageLayout wide = fixtures::SimplePage(8192, 4);
  fixtures::PageLayout huge = fixtures::SimplePage(14400, 14400);
  // The page that fits comes first: sizes are judged page by page, so it is written before the
  // second one is refused.
  ASSERT_TRUE(fixtures::WritePdf(folder / "wide.pdf", {fits, wide}));
  ASSERT_TRUE(fixtures::WritePdf(folder / "huge.pdf", {huge}));
  Outcome run = Convert(folder / "wide.pdf", folder.Path(), ImageFormat::Png, Quality::Super);
  EXPECT_FALSE(run.ok);
  // Messages count pages from 1 and file names from 0, so page 2 would have been wide_0001.png.
  EXPECT_EQ(run.errorText,
            "Page 2 of " + (folder / "wide.pdf").string() + " is too large for this quality.");
  EXPECT_EQ(run.outcome.reason, "It would be 32768 x 16 pixels; a side may have at most 32767.");
  // A failure on a later page does not remove the images already written.
  const auto first = DecodeImage(folder / "wide_0000.png");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 32764);
  EXPECT_FALSE(fs::exists(folder / "wide_0001.png"));

  run = Convert(folder / "huge.pdf", folder.Path(), ImageFormat::Jpeg, Quality::Good);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.errorText,
            "Page 1 of " + (folder / "huge.pdf").string() + " is too large for this quality.");
  // 14400 points x 3 at Good gives 43200 for both sides.
  EXPECT_EQ(run.outcome.reason, "It would be 43200 x 43200 pixels; a side may have at most 32767.");
}

TEST(Conversion, conversion_refuses_a_page_beyond_the_memory_budget) {
  TemporaryFolder folder;
  // 3000 x 3000 points at Super need 12000 x 12000 x 3 bytes; the engine may hold 64 MB. TIFF
  // needs the whole canvas (PNG and JPEG would draw the page in bands).
  ASSERT_TRUE(fixtures::WritePdf(
      folder / "big.pdf", {fixtures::SimplePage(100, 100), fixtures::SimplePage(3000, 3000)}));
  ConvertOptions options;
  // In bytes: 64 MiB, of which three quarters, 48 MiB, may go to page canvases.
  options.engineMemoryLimit = 64u << 20;
  const Outcome run =
      Convert(folder / "big.pdf", folder.Path(), ImageFormat::Tiff, Quality::Super, options);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.outcome.failure, ConversionFailure::PageTooLarge);
  EXPECT_EQ(run.errorText,
            "Page 2 of " + (folder / "big.pdf").string() + " is too large for this quality.");
  // 12000 x 12000 x 3 is 432,000,000 bytes, which is 412 MiB after rounding.
  EXPECT_EQ(run.outcome.reason, "It would be 12000 x 12000 pixels (412 MiB), and the memory "
                                "budget of 64 MiB leaves 48 MiB for pages.");
  // The small first page needs 400 x 400 x 3 bytes and is written, which makes the progress 1 x
  // 100 / 2 = 50.
  EXPECT_EQ(run.outcome.pagesWritten, 1);
  EXPECT_EQ(run.progress, (std::vector<int>{50}));
  EXPECT_EQ(folder.Entries(), Names({"big.pdf", "big_0000.tif"}));
}

// The too-large message names what chose the magnification, so that the user knows what to lower.
// TIFF keeps the whole canvas: a PNG or JPEG page of this size is drawn in bands (below).
TEST(Conversion, conversion_too_large_names_the_resolution_or_the_size) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(folder / "page.pdf", {fixtures::SimplePage(1000, 500)}));
  struct Case {
    const char* name;
    // Zero in this field or the next leaves that choice unset.
    int dotsPerInch;
    int longerSidePixels;
    std::size_t memoryLimit;
    std::string word;
    std::string reason;
  };
  // At 2400 dots per inch, 1000 points give 1000 x 2400 / 72 = 33333 pixels and 500 give 16667,
  // rounded to the nearest. A longer side of 8000 makes the other 4000, and 8000 x 4000 x 3 bytes
  // are 92 MiB. In the last case 150 dots per inch would give about 2083 x 1042 pixels, which
  // fits, so the refusal shows that the size was used.
  const std::vector<Case> cases = {
      {"resolution past the largest side", 2400, 0, 0, "resolution",
       "It would be 33333 x 16667 pixels; a side may have at most 32767."},
      {"size past the memory budget", 0, 8000, 64u << 20, "size",
       "It would be 8000 x 4000 pixels (92 MiB), and the memory budget of 64 MiB leaves 48 MiB "
       "for pages."},
      {"size wins over the resolution", 150, 8000, 64u << 20, "size",
       "It would be 8000 x 4000 pixels (92 MiB), and the memory budget of 64 MiB leaves 48 MiB "
       "for pages."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertOptions options;
    options.dotsPerInch = c.dotsPerInch;
    options.longerSidePixels = c.longerSidePixels;
    options.engineMemoryLimit = c.memoryLimit;
    // Quality::Low alone would give 1000 x 500 pixels; the resolution or size in the options takes
    // its place.
    const Outcome run =
        Convert(folder / "page.pdf", folder.Path(), ImageFormat::Tiff, Quality::Low, options);
    EXPECT_EQ(run.outcome.failure, ConversionFailure::PageTooLarge);
    EXPECT_EQ(run.errorText, "Page 1 of " + (folder / "page.pdf").string() +
                                 " is too large for this " + c.word + ".");
    EXPECT_EQ(run.outcome.reason, c.reason);
    EXPECT_EQ(folder.Entries(), Names({"page.pdf"}));
  }
}

// A PNG or JPEG page whose canvas is past the budget (and past the band threshold) is drawn in
// bands, which fit: it is written whole.
TEST(Conversion, conversion_draws_a_page_past_the_canvas_budget_in_bands) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(folder / "page.pdf", {fixtures::SimplePage(1000, 500)}));
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg}) {
    SCOPED_TRACE(format == ImageFormat::Png ? "PNG" : "JPEG");
    ConvertOptions options;
    options.longerSidePixels = 7000; // 7000 x 3500 pixels, 70 MiB
    // Leaves 48 MiB for pages, less than the 70 MiB canvas. A PNG band thread needs 4 x 256 rows x
    // 7000 x 3 bytes, about 21 MiB, which fits.
    options.engineMemoryLimit = 64u << 20;
    options.workerThreads = 1; // so many band threads and their bands, whatever the machine
    const Outcome run = Convert(folder / "page.pdf", folder.Path(), format, Quality::Low, options);
    ASSERT_TRUE(run.ok) << run.errorText << " " << run.outcome.reason;
    EXPECT_EQ(run.outcome.pagesWritten, 1);
    const auto image =
        DecodeImage(folder / (format == ImageFormat::Png ? "page_0000.png" : "page_0000.jpg"));
    ASSERT_TRUE(image);
    // Full size in both directions: the page may not be shrunk to fit, nor end after the first
    // bands.
    EXPECT_EQ(image->width, 7000);
    EXPECT_EQ(image->height, 3500);
  }
}

// A page drawn in bands whose bands do not fit even for one thread is refused with what the bands
// need, not the canvas that is never made.
TEST(Conversion, conversion_refuses_a_page_whose_bands_do_not_fit_with_their_size) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(folder / "strip.pdf", {fixtures::SimplePage(1000, 60)}));
  ConvertOptions options;
  // The side stays under the limit of 32767, so it is the memory that decides.
  options.longerSidePixels = 32000; // 32000 x 1920 pixels: 176 MiB of canvas, drawn in bands
  options.engineMemoryLimit = 64u << 20;
  options.workerThreads = 1;
  const Outcome run =
      Convert(folder / "strip.pdf", folder.Path(), ImageFormat::Png, Quality::Low, options);
  EXPECT_FALSE(run.ok);
  EXPECT_EQ(run.outcome.failure, ConversionFailure::PageTooLarge);
  // A PNG band thread holds four bands of 256 rows: 256 x 32000 x 3 x 4 bytes.
  EXPECT_EQ(run.outcome.reason, "It would be 32000 x 1920 pixels, drawn in bands that need 94 MiB "
                                "even one at a time, and the memory budget of 64 MiB leaves 48 "
                                "MiB for pages.");
  EXPECT_EQ(folder.Entries(), Names({"strip.pdf"}));
}

// Pages that fit the budget one at a time, but not four at a time: they are drawn fewer at once
// instead of failing.
TEST(Conversion, conversion_draws_large_pages_fewer_at_a_time_within_the_budget) {
  TemporaryFolder folder;
  // 1000 x 1000 points at Super: 4000 x 4000 x 3 = 48 MB a canvas; the budget is 3/4 of 100 MB.
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "large.pdf", 6, 1000, 1000));
  ConvertOptions options;
  options.workerThreads = 4;
  // The budget is 75 MiB and one canvas about 46 MiB. Two would need about 92 MiB, so the four
  // workers have to take turns.
  options.engineMemoryLimit = 100u << 20;
  const Outcome run =
      Convert(folder / "large.pdf", folder.Path(), ImageFormat::Jpeg, Quality::Super, options);
  EXPECT_TRUE(run.ok) << run.errorText;
  EXPECT_EQ(run.outcome.kind, ConversionOutcome::Kind::Completed);
  EXPECT_EQ(run.outcome.pagesWritten, 6);
  for (int page = 0; page < 6; ++page) {
    // The fixed zeros work because the page number has a single digit here.
    const auto image = DecodeImage(folder / ("large_000" + std::to_string(page) + ".jpg"));
    ASSERT_TRUE(image) << page;
    EXPECT_EQ(image->width, 4000);
  }
}

TEST(Conversion, conversion_reports_an_output_folder_that_cannot_take_files) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "doc.pdf", 2));
  ASSERT_TRUE(fixtures::WriteTextFile(folder / "plain", "a file, not a folder"));
  // Its parent is a regular file, so this folder could not even be created.
  const fs::path underFile = folder / "plain" / "out";
  // Never created: the conversion does not make a missing output folder.
  const fs::path vanished = folder / "gone";
  for (const fs::path& out : {underFile, vanished}) {
    SCOPED_TRACE(out.string());
    const Outcome run = Convert(folder / "doc.pdf", out, ImageFormat::Jpeg, Quality::Low);
    EXPECT_FALSE(run.ok);
    // The message names the first page's final path, not that of a temporary file.
    EXPECT_EQ(run.errorText, "Fail to write image file: " + (out / "doc_0000.jpg").string() + ".");
    EXPECT_EQ(run.outcome.failure, ConversionFailure::NotWritten);
    EXPECT_TRUE(run.progress.empty());
  }
}

TEST(Conversion, conversion_reports_a_read_only_output_folder) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "doc.pdf", 1));
  const fs::path out = folder / "locked";
  fs::create_directory(out);
  // As a user whom the folder's permissions bind, also when the tests run as root.
  EXPECT_TRUE(fixtures::RunAsUnprivilegedUser({folder.Path()}, [&] {
    // Read and execute without write: the folder can be entered and listed but takes no new file.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec);
    const Outcome run = Convert(folder / "doc.pdf", out, ImageFormat::Gif, Quality::Low);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.errorText, "Fail to write image file: " + (out / "doc_0000.gif").string() + ".");
  }));
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(Conversion, conversion_replaces_an_existing_image_and_keeps_other_files) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "report.pdf", 1));
  ASSERT_TRUE(fixtures::WriteTextFile(folder / "report_0000.jpg", "old image"));
  // The name fits the pattern for a second page, but the document has only one, so the file must
  // be left alone.
  ASSERT_TRUE(fixtures::WriteTextFile(folder / "report_0001.jpg", "not a page of this one"));
  const Outcome run =
      Convert(folder / "report.pdf", folder.Path(), ImageFormat::Jpeg, Quality::Low);
  ASSERT_TRUE(run.ok) << run.errorText;
  const auto image = DecodeImage(folder / "report_0000.jpg");
  ASSERT_TRUE(image);
  // The old text could not be decoded as a JPEG, so a width of 200, the page's points at Low,
  // proves the replacement.
  EXPECT_EQ(image->width, 200);
  // The length of the text written above, so the file is unchanged in size.
  EXPECT_EQ(fs::file_size(folder / "report_0001.jpg"), 22u);
  EXPECT_EQ(folder.Entries(), Names({"report.pdf", "report_0000.jpg", "report_0001.jpg"}));
}

TEST(Conversion, conversion_names_images_after_the_last_extension_only) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "a.b.pdf", 2));
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "noext", 1));
  ASSERT_TRUE(Convert(folder / "a.b.pdf", folder.Path(), ImageFormat::Gif, Quality::Low).ok);
  ASSERT_TRUE(Convert(folder / "noext", folder.Path(), ImageFormat::Png, Quality::Low).ok);
  // Only the last extension is dropped, so a.b.pdf keeps a.b, and a name without one is used
  // whole. A GIF conversion writes one file a page, not a single animation.
  EXPECT_EQ(folder.Entries(),
            Names({"a.b.pdf", "a.b_0000.gif", "a.b_0001.gif", "noext", "noext_0000.png"}));
}

// Short documents with text, converted over and over by two workers each while other threads
// do the same: a worker that closes its document used to race with another worker's font lookup.
TEST(Conversion, conversion_workers_survive_documents_closing_beside_them) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "a.pdf", 2));
  ConvertOptions options;
  options.workerThreads = 2;
  constexpr int kThreads = 2;
  constexpr int kRounds = 60;
  // Sized before the threads start and never resized; each thread adds to its own element, so no
  // lock is needed.
  std::vector<int> completed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Both threads convert the same document, so the image names are equal and each needs its own
    // folder.
    const fs::path out = folder / ("out" + std::to_string(t));
    fs::create_directory(out);
    // The index and the folder are copied because they end with the loop pass. The rest is used by
    // reference and must outlive the threads, which the join below ensures.
    threads.emplace_back([&, t, out] {
      for (int round = 0; round < kRounds; ++round) {
        if (ConvertDocumentOutcome((folder / "a.pdf").string(), out.string(), ImageFormat::Jpeg,
                                   Quality::Low, options)
                .kind == ConversionOutcome::Kind::Completed)
          ++completed[static_cast<std::size_t>(t)];
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Two elements of 60: a single failed round in either thread shows up in its count.
  EXPECT_EQ(completed, std::vector<int>(kThreads, kRounds));
}

TEST(Conversion, conversion_waits_through_the_callback_and_allows_a_nested_conversion) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "outer.pdf", 4, 400, 400));
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "inner.pdf", 3));
  const fs::path outerOut = folder / "outer";
  const fs::path innerOut = folder / "inner";
  fs::create_directory(outerOut);
  fs::create_directory(innerOut);
  int waits = 0;
  // Starts as not ok and without progress, so the checks at the end fail if the nested conversion
  // never ran.
  Outcome inner;
  const auto waitCallback = [&] {
    // The count goes up before the nested conversion starts, so only the first wait can start one;
    // later waits are merely counted.
    if (waits++ == 0) {
      inner = Convert(folder / "inner.pdf", innerOut, ImageFormat::Png, Quality::Low);
      EXPECT_TRUE(inner.ok) << inner.errorText;
    }
  };
  // The two empty braces are default options and no stop callback. The inner conversion runs to
  // its end inside a wait of this one.
  const Outcome outer = Convert(folder / "outer.pdf", outerOut, ImageFormat::Png, Quality::Super,
                                {}, {}, waitCallback);
  EXPECT_TRUE(outer.ok) << outer.errorText;
  EXPECT_GT(waits, 0);
  // Each conversion reports to its own list, so a percentage from the inner one that strayed into
  // the outer would show here.
  EXPECT_EQ(outer.progress, (std::vector<int>{25, 50, 75, 100}));
  EXPECT_EQ(inner.progress, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(std::distance(fs::directory_iterator(outerOut), fs::directory_iterator()), 4);
  EXPECT_EQ(std::distance(fs::directory_iterator(innerOut), fs::directory_iterator()), 3);
}
