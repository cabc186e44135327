// SPDX-License-Identifier: AGPL-3.0-or-later
// A multi-page TIFF holds every page of its document, each the same as that page's own TIFF,
// and exists only once it is whole: a document stopped or failed on the way leaves no file and
// says that nothing was written.

#include "tests/conversion/ConversionTestSupport.h"
#include "tests/conversion/StoredPixels.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/ConvertDocument.h"
#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/MultipageTiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::DecodeTiffAsStored;
using testing_support::StoredPixels;
using testing_support::TemporaryFolder;

namespace {

// A page as libtiff's RGBA interface reads it, with the fields that say how it is stored.
struct TiffPage {
  // The fields start at zero because ReadPages doesn't check each tag it reads: one the file lacks
  // leaves its zero behind, and a comparison then shows it.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t compression = 0;
  std::uint16_t photometric = 0;
  std::uint16_t pageNumber = 0;
  std::uint16_t pageCount = 0;
  std::string description;
  // One packed 32-bit value for each pixel, row after row from the top left, so width times height
  // values in all.
  std::vector<std::uint32_t> abgr;

  // Page number, page count and description are left out on purpose: a page inside a multi-page
  // file carries its place there, which its single-page twin need not share.
  bool SamePixels(const TiffPage& other) const {
    return width == other.width && height == other.height && compression == other.compression &&
           photometric == other.photometric && abgr == other.abgr;
  }
};

// Every directory of the file in order; empty when it cannot be read.
std::vector<TiffPage> ReadPages(const fs::path& path) {
  // The deleter closes the file on every way out, the early returns included, and is not called
  // when the open failed and the pointer is null.
  const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  std::vector<TiffPage> pages;
  if (!tiff)
    return pages;
  // Opening for reading has already loaded the first directory, so the body runs before the first
  // advance; a loop that advanced first would lose page 0.
  do {
    TiffPage page;
    // A page without a size discards the pages read before it too, so a damaged file gives an
    // empty list and fails the callers' page counts.
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &page.width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &page.height))
      return {};
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &page.compression);
    TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &page.photometric);
    // This tag holds two values, the page's index and the total, and libtiff fills both in one
    // call.
    TIFFGetField(tiff.get(), TIFFTAG_PAGENUMBER, &page.pageNumber, &page.pageCount);
    // libtiff hands out a pointer into its own memory, which lasts only while this directory is
    // current, so the text is copied into the page before the loop moves on.
    char* description = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEDESCRIPTION, &description))
      page.description = description;
    // The cast comes before the multiplication so that the product is worked out in size_t and not
    // in 32 bits; a page of 333 by 61 takes 20313 values.
    page.abgr.resize(static_cast<std::size_t>(page.width) * page.height);
    if (!TIFFReadRGBAImageOriented(tiff.get(), page.width, page.height, page.abgr.data(),
                                   ORIENTATION_TOPLEFT, 0))
      return {};
    pages.push_back(std::move(page));
  } while (TIFFReadDirectory(tiff.get()));
  return pages;
}

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// The mode allows reading as well as writing, because the tests pass the same handle first to
// WriteTiff and then to Append. It also empties a file that is already there.
File OpenForWriting(const fs::path& path) {
  return File(std::fopen(path.c_str(), "w+b"), std::fclose);
}

// A directory iterator promises no order, so the names are sorted to let callers compare the whole
// list at once.
std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Pages that differ: a band of another colour on each.
std::vector<fixtures::PageLayout> ColouredPages(int count) {
  std::vector<fixtures::PageLayout> pages;
  for (int i = 0; i < count; ++i) {
    // Each page is 10 wider than the one before, so a page in the wrong place shows by its size as
    // well as by its band.
    fixtures::PageLayout page = fixtures::SimplePage(120 + 10 * i, 90);
    // The colour values fit a byte for up to five pages: the last has i = 4, which gives 240 and
    // 0. A sixth would reach 300 and -50, which the casts would wrap.
    page.rects.push_back(
        {{10.0 + 5 * i, 20, 40, 30},
         {static_cast<unsigned char>(60 * i), 90, static_cast<unsigned char>(200 - 50 * i)}});
    pages.push_back(page);
  }
  return pages;
}

// Format and quality are fixed here, so two calls differ only in what the options say. The
// progress vector is held by pointer and must outlive the call; null means the caller doesn't want
// the percentages.
ConversionOutcome Convert(const fs::path& pdf, const fs::path& out, ConvertOptions options,
                          std::vector<int>* progress = nullptr, StopCallback stop = {}) {
  return ConvertDocumentOutcome(
      pdf.string(), out.string(), ImageFormat::Tiff, Quality::Low, options,
      [progress](int percent) {
        if (progress != nullptr)
          progress->push_back(percent);
      },
      std::move(stop));
}

} // namespace

// Works on WriteTiff and MultipageTiff directly, without a PDF, so that layouts can be mixed which
// one conversion with one colour mode would not give.
TEST(MultipageTiff, multipage_pages_of_every_layout_keep_their_strips_and_fields) {
  // Colour, grey, alpha and Group 4 pages of different sizes, in one file: each page reads back
  // as its own single-page file does.
  TemporaryFolder folder;
  struct Layout {
    // Counts the colour channels only; alpha adds one more where the pixel size is worked out.
    int components;
    bool alpha;
    bool bilevel;
    int width;
    int height;
  };
  // The sizes are uneven on purpose: at one bit a pixel, the 333 of the bilevel page fill 41 bytes
  // and 5 bits, so its rows end inside a byte.
  const std::vector<Layout> layouts{{3, false, false, 40, 30},
                                    {1, false, true, 333, 61},
                                    {1, false, false, 17, 90},
                                    {3, true, false, 64, 64},
                                    {1, true, false, 9, 9}};
  MultipageTiff document((folder / "all.tif").string());
  std::vector<std::vector<TiffPage>> singles;
  for (std::size_t i = 0; i < layouts.size(); ++i) {
    const Layout& l = layouts[i];
    const int components = l.components + (l.alpha ? 1 : 0);
    std::vector<unsigned char> pixels;
    // A bilevel page gets only 0 and 255, in runs of seven that shift from row to row. The others
    // step by 37, which shares no factor with 256, so all 256 values occur before the pattern
    // repeats: n = 6 gives 222, n = 7 gives 3.
    for (int n = 0; n < l.width * l.height * components; ++n)
      pixels.push_back(l.bilevel ? ((n / 7 + n / l.width) % 2 ? 255 : 0)
                                 : static_cast<unsigned char>(n * 37 % 256));
    // The fourth value is the length of a row in bytes, without padding: the 64 pixel page with
    // alpha has 64 * 4 = 256.
    PixelView view{pixels.data(), l.width, l.height, l.width * components,
                   100 + static_cast<int>(i)};
    view.colourComponents = l.components;
    view.alpha = l.alpha;
    view.bilevel = l.bilevel;
    const fs::path single = folder / ("page" + std::to_string(i) + ".tif");
    const File file = OpenForWriting(single);
    std::string reason;
    ASSERT_TRUE(WriteTiff(file.get(), view, &reason, "/docs/all.pdf")) << reason;
    // Index and total go in with each page, counted from 0, and come back below as the page's two
    // PageNumber values.
    ASSERT_TRUE(
        document.Append(file.get(), static_cast<int>(i), static_cast<int>(layouts.size()), reason))
        << reason;
    // The single page is read back by name while its handle is still open, so its bytes must have
    // left the stdio buffer by now.
    singles.push_back(ReadPages(single));
    ASSERT_EQ(singles.back().size(), 1u);
  }
  EXPECT_FALSE(fs::exists(folder / "all.tif")); // staged until the commit
  std::string reason;
  ASSERT_TRUE(document.Commit(false, reason)) << reason;
  const std::vector<TiffPage> pages = ReadPages(folder / "all.tif");
  ASSERT_EQ(pages.size(), layouts.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(pages[i].SamePixels(singles[i][0]));
    EXPECT_EQ(pages[i].pageNumber, i);
    EXPECT_EQ(pages[i].pageCount, layouts.size());
    EXPECT_EQ(pages[i].description, OriginComment("/docs/all.pdf"));
  }
  // Page 1 is the only bilevel layout, and equality with its twin alone would not say which coding
  // both use.
  EXPECT_EQ(pages[1].compression, COMPRESSION_CCITTFAX4);
  EXPECT_EQ(InspectExistingImage((folder / "all.tif").string(), ImageFormat::Tiff).origin,
            "/docs/all.pdf");
}

TEST(MultipageTiff, multipage_file_not_committed_leaves_nothing) {
  TemporaryFolder folder;
  // The page files go beside this folder and not into it, so whatever is found here at the end can
  // only come from the document.
  const fs::path out = folder / "out";
  fs::create_directory(out);
  const std::vector<unsigned char> pixels(8 * 8 * 3, 200);
  {
    // The inner block ends the document's life without a commit. The folder is checked only after
    // it, since a staged file may exist for as long as the object does.
    MultipageTiff document((out / "a.tif").string());
    const File file = OpenForWriting(folder / "page.tif");
    std::string reason;
    ASSERT_TRUE(WriteTiff(file.get(), PixelView{pixels.data(), 8, 8, 24, 72}, &reason));
    ASSERT_TRUE(document.Append(file.get(), 0, 2, reason)) << reason;
    // Not a TIFF: refused with a reason.
    const File notTiff = OpenForWriting(folder / "text.tif");
    std::fputs("not an image", notTiff.get());
    EXPECT_FALSE(document.Append(notTiff.get(), 1, 2, reason));
    EXPECT_FALSE(reason.empty());
  }
  EXPECT_TRUE(fs::is_empty(out));
}

TEST(MultipageTiff, multipage_document_becomes_one_file_equal_to_its_single_pages) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(folder / "report.pdf", ColouredPages(3)));
  fs::create_directory(folder / "single");
  fs::create_directory(folder / "multi");
  ConvertOptions single;
  single.workerThreads = 2;
  ASSERT_EQ(Convert(folder / "report.pdf", folder / "single", single).pagesWritten, 3);
  // Copied from the single-page options, so that the one difference between the two runs is the
  // multipage switch.
  ConvertOptions multi = single;
  multi.multipage = true;
  std::vector<int> progress;
  const ConversionOutcome outcome =
      Convert(folder / "report.pdf", folder / "multi", multi, &progress);
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
  EXPECT_EQ(outcome.pagesWritten, 3);
  EXPECT_EQ(outcome.writtenImages,
            std::vector<std::string>{(folder / "multi" / "report.tif").string()});
  // Percentages are rounded down: one page of three is 33, two are 66.
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
  EXPECT_EQ(EntriesOf(folder / "multi"), std::vector<std::string>{"report.tif"}); // no temporary
  const std::vector<TiffPage> pages = ReadPages(folder / "multi" / "report.tif");
  ASSERT_EQ(pages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<TiffPage> own =
        ReadPages(folder / "single" / ("report_000" + std::to_string(i) + ".tif"));
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(pages[static_cast<std::size_t>(i)].SamePixels(own[0]));
  }
  EXPECT_FALSE(pages[0].SamePixels(pages[1])); // in their own order

  // Run again with --skip-existing: the whole file is this document's, and is left as it is.
  const auto written = fs::last_write_time(folder / "multi" / "report.tif");
  multi.skipExisting = true;
  const ConversionOutcome again = Convert(folder / "report.pdf", folder / "multi", multi);
  EXPECT_EQ(again.kind, ConversionOutcome::Kind::Completed) << again.message;
  EXPECT_EQ(again.pagesWritten, 0);
  // Pages and files are counted apart: three pages are skipped, yet the list of skipped images
  // names the one file that holds them.
  EXPECT_EQ(again.pagesSkipped, 3);
  EXPECT_TRUE(again.writtenImages.empty());
  EXPECT_EQ(again.skippedImages, outcome.writtenImages);
  EXPECT_EQ(fs::last_write_time(folder / "multi" / "report.tif"), written);

  // A name template names the file.
  multi.skipExisting = false;
  // The count stands for the pages of the document, so the three-page report becomes report-3.tif,
  // beside the report.tif of the runs before.
  multi.imageNames = "{name}-{count}";
  const ConversionOutcome named = Convert(folder / "report.pdf", folder / "multi", multi);
  EXPECT_EQ(named.writtenImages,
            std::vector<std::string>{(folder / "multi" / "report-3.tif").string()});
  // A page number cannot name a file that holds all the pages, so this template is refused.
  multi.imageNames = "{name}_{page}";
  const ConversionOutcome refused = Convert(folder / "report.pdf", folder / "multi", multi);
  EXPECT_EQ(refused.failure, ConversionFailure::NamesRefused);
}

// Grey and black and white pages keep their layout in one file: each directory holds, sample for
// sample, its page's own single-page TIFF in that mode (which the colour table compares with the
// page as drawn), one 8-bit grey channel or one bit coded in CCITT Group 4.
TEST(MultipageTiff, multipage_grey_and_black_and_white_pages_are_those_of_their_own_files) {
  TemporaryFolder folder;
  const fs::path pdf = folder / "report.pdf";
  ASSERT_TRUE(fixtures::WritePdf(pdf, ColouredPages(3)));
  for (const ColourMode colour : {ColourMode::Grey, ColourMode::Mono}) {
    const bool mono = colour == ColourMode::Mono;
    SCOPED_TRACE(mono ? "mono" : "grey");
    // Both modes run in one temporary folder and would write the same file names, so each gets
    // folders of its own.
    const fs::path single = folder / (mono ? "single mono" : "single grey");
    const fs::path multi = folder / (mono ? "multi mono" : "multi grey");
    fs::create_directory(single);
    fs::create_directory(multi);
    ConvertOptions options;
    options.workerThreads = 2;
    options.colour = colour;
    // The single pages must be made before the multipage switch is set, because the same options
    // object serves both runs.
    ASSERT_EQ(Convert(pdf, single, options).pagesWritten, 3);
    options.multipage = true;
    const ConversionOutcome outcome = Convert(pdf, multi, options);
    ASSERT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
    EXPECT_EQ(outcome.pagesWritten, 3);
    const fs::path file = multi / "report.tif";
    ASSERT_EQ(outcome.writtenImages, std::vector<std::string>{file.string()});
    EXPECT_EQ(ReadPages(file).size(), 3u);
    std::vector<StoredPixels> pages;
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // ReadPages would not do here: libtiff's RGBA interface widens grey and one-bit samples
      // alike to four channels, which hides the layout under test.
      const std::optional<StoredPixels> page = DecodeTiffAsStored(file, i);
      const std::optional<StoredPixels> own =
          DecodeTiffAsStored(single / ("report_000" + std::to_string(i) + ".tif"));
      ASSERT_TRUE(page && own);
      EXPECT_EQ(page->colourChannels, 1);
      EXPECT_FALSE(page->alpha);
      EXPECT_EQ(page->bitDepth, mono ? 1 : 8);
      if (mono) {
        EXPECT_EQ(page->coding, "g4");
      }
      EXPECT_EQ(page->width, own->width);
      EXPECT_EQ(page->height, own->height);
      EXPECT_TRUE(page->samples == own->samples);
      // Two blank pages would pass the comparison above just as well, so dark samples are asked
      // for too.
      EXPECT_TRUE(std::any_of(page->samples.begin(), page->samples.end(),
                              [](unsigned char grey) { return grey < 64; })); // ink, not blank
      pages.push_back(*page);
    }
    EXPECT_FALSE(DecodeTiffAsStored(file, 3)); // and no more
    EXPECT_NE(pages[0].width, pages[1].width); // in their own order
  }
}

TEST(MultipageTiff, multipage_document_stopped_or_failed_leaves_no_file_and_says_so) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(folder / "five.pdf", ColouredPages(5)));
  // Page 3 is too wide for any image at 400 per cent.
  std::vector<fixtures::PageLayout> pages = ColouredPages(2);
  pages.push_back(fixtures::SimplePage(9000, 100));
  ASSERT_TRUE(fixtures::WritePdf(folder / "wide.pdf", pages));
  const fs::path out = folder / "out";
  fs::create_directory(out);
  ConvertOptions options;
  options.workerThreads = 2;
  options.multipage = true;

  int stopChecks = 0;
  std::vector<int> progress;
  // The callback answers true on its second call. With five pages the progress ends at 40, so the
  // stop came after two pages, and still none counts as written because the file was never
  // completed.
  const ConversionOutcome stopped = Convert(folder / "five.pdf", out, options, &progress,
                                            [&stopChecks] { return ++stopChecks == 2; });
  EXPECT_EQ(stopped.kind, ConversionOutcome::Kind::Stopped);
  EXPECT_EQ(stopped.pagesWritten, 0);
  EXPECT_TRUE(stopped.writtenImages.empty());
  EXPECT_EQ(progress, (std::vector<int>{20, 40}));
  EXPECT_TRUE(fs::is_empty(out));

  // Called without the Convert helper, which fixes the quality at Low: only the larger scale makes
  // the third page too wide, 9000 * 4 = 36000 pixels. The two good pages before it must leave
  // nothing either.
  const ConversionOutcome failed = ConvertDocumentOutcome(
      (folder / "wide.pdf").string(), out.string(), ImageFormat::Tiff, Quality::Super, options);
  EXPECT_EQ(failed.kind, ConversionOutcome::Kind::Failed);
  EXPECT_EQ(failed.failure, ConversionFailure::PageTooLarge);
  EXPECT_EQ(failed.pagesWritten, 0);
  EXPECT_TRUE(failed.writtenImages.empty());
  EXPECT_TRUE(fs::is_empty(out));

  // A file of the same name from an earlier run stays as it was.
  const fs::path earlier = out / "five.tif";
  ASSERT_TRUE(fixtures::WriteTextFile(earlier, "earlier"));
  stopChecks = 0;
  // The counter was set back to zero so that this run stops at its fourth check, with most of the
  // document made but the earlier file not yet replaced.
  Convert(folder / "five.pdf", out, options, nullptr, [&stopChecks] { return ++stopChecks == 4; });
  std::ifstream in(earlier);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "earlier");
  // The old file alone remains, so no staged file was left beside it.
  EXPECT_EQ(EntriesOf(out), std::vector<std::string>{"five.tif"});
}
