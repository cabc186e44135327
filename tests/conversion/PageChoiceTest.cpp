// SPDX-License-Identifier: AGPL-3.0-or-later
// Which pages a conversion makes, how big, and which it leaves because their image is there.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "conversion/ConvertDocument.h"
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/PdfFixtures.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;
using testing_support::DecodeImage;
using testing_support::TemporaryFolder;

// As the end of a range it means the last page, whatever the count: in a document of six pages, 3
// to kEnd is pages 3, 4 and 5.
constexpr int kEnd = PageRange::kToLastPage;

// Builds the names a conversion is expected to give: page numbers count from 0 and are padded to
// four digits, so page 2 of doc is doc_0002.png.
std::vector<std::string> ImagePaths(const fs::path& folder, const std::string& stem,
                                    const std::vector<int>& pages, const char* extension) {
  std::vector<std::string> paths;
  for (const int page : pages) {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d%s", stem.c_str(), page, extension);
    paths.push_back((folder / name).string());
  }
  return paths;
}

class PageChoice : public testing::Test {
protected:
  // Runs before each test, so each starts with its own six-page PDF of 200 by 100 points and an
  // empty output folder.
  void SetUp() override {
    fs::create_directories(folder_ / "out");
    ASSERT_TRUE(fixtures::WriteSimplePdf(pdf(), 6, 200, 100));
  }
  fs::path pdf() const { return folder_ / "doc.pdf"; }
  fs::path out() const { return folder_ / "out"; }

  ConversionOutcome Convert(const ConvertOptions& options, const ProgressCallback& progress = {},
                            const StopCallback& stop = {}) {
    return ConvertDocumentOutcome(pdf().string(), out().string(), ImageFormat::Png, Quality::Low,
                                  options, progress, stop);
  }

  TemporaryFolder folder_;
};

TEST_F(PageChoice, ChosenPagesInPageOrderEachOnceUnderTheirOwnNumbers) {
  ConvertOptions options;
  // Out of order and overlapping on purpose: pages 2 and 4 are each named twice. Together the
  // ranges cover 1 to 5, and page 0 stays out.
  options.pages = {{4, 4}, {1, 2}, {3, kEnd}, {2, 2}};
  std::vector<int> percents;
  const ConversionOutcome outcome =
      Convert(options, [&](int percent) { percents.push_back(percent); });
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
  EXPECT_EQ(outcome.pageCount, 6);
  EXPECT_EQ(outcome.pagesWritten, 5);
  EXPECT_EQ(outcome.writtenImages, ImagePaths(out(), "doc", {1, 2, 3, 4, 5}, ".png"));
  // Progress is measured against the five chosen pages, not the six of the document, so each is
  // worth 20.
  EXPECT_EQ(percents, (std::vector<int>{20, 40, 60, 80, 100}));
  EXPECT_FALSE(fs::exists(out() / "doc_0000.png"));
}

TEST_F(PageChoice, RangeBeyondTheDocumentFailsBeforeAnythingIsWritten) {
  struct Case {
    PageRange range;
    const char* page; // as the message names it, counted from 1
  };
  // Ranges count from 0 and messages from 1. The first page outside is index 6, named 7; for 2 to
  // 9 the end is named, 9 becoming 10; an open range that starts beyond the end is named by its
  // start.
  for (const Case& c : {Case{{6, 6}, "7"}, Case{{2, 9}, "10"}, Case{{6, kEnd}, "7"}}) {
    ConvertOptions options;
    // The first range is valid, so the empty folder below shows that the whole list is checked
    // before page 0 is drawn.
    options.pages = {{0, 0}, c.range};
    const ConversionOutcome outcome = Convert(options);
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure, ConversionFailure::PageOutOfRange);
    EXPECT_EQ(outcome.message, std::string("Page ") + c.page + " is outside " + pdf().string() +
                                   ", which has 6 pages.");
    EXPECT_EQ(outcome.pagesWritten, 0);
    EXPECT_TRUE(fs::is_empty(out()));
  }
}

TEST_F(PageChoice, StopEndsAfterTheChosenPageJustWritten) {
  ConvertOptions options;
  options.pages = {{2, 2}, {4, 5}};
  // Stopping at the first check still leaves one page, so the check comes after a page is written.
  // Each page is a file of its own here, and what was finished is kept.
  const ConversionOutcome outcome = Convert(options, {}, [] { return true; });
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Stopped);
  EXPECT_EQ(outcome.pagesWritten, 1);
  EXPECT_EQ(outcome.writtenImages, ImagePaths(out(), "doc", {2}, ".png"));
  // Looks for leftovers beside the output folder as well as in it.
  EXPECT_EQ(folder_.Entries().size(), 2U) << "doc.pdf and out";
  EXPECT_EQ(std::distance(fs::directory_iterator(out()), fs::directory_iterator()), 1);
}

TEST_F(PageChoice, ResolutionAndLongerSideSetSizeAndDensity) {
  struct Case {
    int dotsPerInch;
    int longerSide;
    int width;
    int height;
    int density; // pixels per metre, as PNG stores it
  };
  // 200 x 100 points; 150 dpi is 416.7 x 208.3 pixels; 1000 pixels long is 360 dpi.
  for (const Case& c : {Case{150, 0, 417, 208, 5906}, Case{72, 0, 200, 100, 2835},
                        Case{0, 1000, 1000, 500, 14173}, Case{600, 301, 301, 151, 4252}}) {
    SCOPED_TRACE(std::to_string(c.dotsPerInch) + " dpi, " + std::to_string(c.longerSide) + " px");
    ConvertOptions options;
    options.pages = {{0, 0}};
    options.dotsPerInch = c.dotsPerInch;
    // A longer side above 0 takes precedence over the resolution: 600 dpi would make 1667 pixels,
    // but 301 are asked for and made. The height of 150.5 rounds to 151, and the density follows
    // from a whole 108 dpi: 108 / 0.0254 = 4252.
    options.longerSidePixels = c.longerSide;
    ASSERT_EQ(Convert(options).kind, ConversionOutcome::Kind::Completed);
    const auto image = DecodeImage(out() / "doc_0000.png");
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    // One pixel per metre of leeway for rounding: 150 dpi is 5905.5.
    EXPECT_NEAR(image->densityX, c.density, 1);
    // The page is drawn to fill the canvas: its light blue band reaches the right edge.
    EXPECT_TRUE(testing_support::Near(image->At(image->width - 1, image->height / 2),
                                      image->At(image->width / 2, image->height / 2), 40));
  }
}

TEST_F(PageChoice, MemoryBudgetStillHoldsForALongerSide) {
  ConvertOptions options;
  options.pages = {{0, 0}};
  options.longerSidePixels = 4000; // 4000 x 2000 x 3 bytes is 24 MB of canvas
  // 16 MiB is 16777216 bytes, less than the 24000000 the canvas needs, so the page must be refused
  // although its size was asked for in pixels.
  options.engineMemoryLimit = std::size_t{16} << 20;
  const ConversionOutcome outcome = Convert(options);
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Failed);
  EXPECT_EQ(outcome.failure, ConversionFailure::PageTooLarge);
  EXPECT_TRUE(fs::is_empty(out()));
}

TEST_F(PageChoice, SkipExistingLeavesImagesThereAndNamesBothKinds) {
  ConvertOptions first;
  first.pages = {{1, 1}, {4, 4}};
  ASSERT_EQ(Convert(first).pagesWritten, 2);
  // A time far back shows whether the image was written again.
  const fs::file_time_type longAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(out() / "doc_0004.png", longAgo);
  ConvertOptions options;
  options.skipExisting = true;
  // Five pages are chosen, of which 1 and 4 have images from the first run, so 0, 2 and 3 remain
  // to be written.
  options.pages = {{0, 4}};
  int progressCalls = 0;
  const ConversionOutcome outcome = Convert(options, [&](int) { ++progressCalls; });
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
  EXPECT_EQ(outcome.pagesWritten, 3);
  EXPECT_EQ(outcome.pagesSkipped, 2);
  EXPECT_EQ(progressCalls, 3) << "progress counts written pages only";
  EXPECT_EQ(outcome.writtenImages, ImagePaths(out(), "doc", {0, 2, 3}, ".png"));
  EXPECT_EQ(outcome.skippedImages, ImagePaths(out(), "doc", {1, 4}, ".png"));
  EXPECT_EQ(fs::last_write_time(out() / "doc_0004.png"), longAgo);

  // Every page there: nothing to draw, and nothing claimed as written.
  const ConversionOutcome again = Convert(options);
  EXPECT_EQ(again.kind, ConversionOutcome::Kind::Completed);
  EXPECT_EQ(again.pagesWritten, 0);
  EXPECT_EQ(again.pagesSkipped, 5);
}

TEST_F(PageChoice, FolderUnderAnImageNameIsNoImageAndFailsTheWrite) {
  // A check for the bare name would take this folder for a finished image and skip the page. It
  // has to go on to the write, which fails because the name is taken by a folder.
  fs::create_directories(out() / "doc_0000.png");
  ConvertOptions options;
  options.skipExisting = true;
  options.pages = {{0, 0}};
  const ConversionOutcome outcome = Convert(options);
  EXPECT_EQ(outcome.pagesSkipped, 0);
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Failed);
  EXPECT_EQ(outcome.failure, ConversionFailure::NotWritten);
}

} // namespace
