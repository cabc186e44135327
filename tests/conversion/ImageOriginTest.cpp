// SPDX-License-Identifier: AGPL-3.0-or-later
// Images that say which document made them: what the writers record, what is read back, and
// what a conversion does with an image of its name that it finds already there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "conversion/ConvertDocument.h"
#include "conversion/ImageOrigin.h"
#include "conversion/ImageOutput.h"
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/PdfFixtures.h"

using namespace quorvane;

namespace {

namespace fs = std::filesystem;
using testing_support::DecodeImage;
using testing_support::TemporaryFolder;

// A small picture of two colours, enough for every writer.
struct Pixels {
  static constexpr int kWidth = 40;
  static constexpr int kHeight = 20;
  std::vector<unsigned char> rgb = std::vector<unsigned char>(kWidth * kHeight * 3, 200);
  PixelView View() const { return {rgb.data(), kWidth, kHeight, kWidth * 3, 96}; }
};

const ImageFormat kFormats[] = {ImageFormat::Jpeg, ImageFormat::Png, ImageFormat::Gif,
                                ImageFormat::Tiff, ImageFormat::Webp};

TEST(ImageOrigin, origin_writers_record_the_document_and_inspection_reads_it_back) {
  const TemporaryFolder folder;
  const Pixels pixels;
  // Not valid UTF-8, with a percent sign: every path must come back as exactly one text.
  const std::string document = "/docs/caf\xC3\xA9 100% \xFF.pdf";
  const std::string origin = DocumentOrigin(document);
  EXPECT_EQ(origin, "/docs/caf\xC3\xA9 100%25 %FF.pdf");
  for (const ImageFormat format : kFormats) {
    SCOPED_TRACE(ImageExtension(format));
    std::string errorText;
    ASSERT_TRUE(
        SavePageImage(pixels.View(), folder.Path().string(), "p", 0, format, errorText, origin))
        << errorText;
    const fs::path image = folder / ("p_0000" + ImageExtension(format));
    const auto decoded = DecodeImage(image);
    ASSERT_TRUE(decoded) << "the record keeps the image readable";
    EXPECT_EQ(decoded->width, Pixels::kWidth);

    ExistingImage found = InspectExistingImage(image.string(), format);
    EXPECT_TRUE(found.exists);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.origin, origin);

    // What a crash can leave: the data cut short, or none at all.
    fs::resize_file(image, fs::file_size(image) - 1);
    found = InspectExistingImage(image.string(), format);
    EXPECT_TRUE(found.exists);
    EXPECT_FALSE(found.complete);
    // JPEG, PNG and GIF carry the record before the pixels; TIFF's directory and WebP's EXIF
    // block come after them, so a cut-short one may have lost it (and is then written over as
    // an unrecorded image).
    const bool recordFirst =
        format == ImageFormat::Jpeg || format == ImageFormat::Png || format == ImageFormat::Gif;
    if (recordFirst) {
      EXPECT_EQ(found.origin, origin) << "the record comes first and is still there";
    }
    fs::resize_file(image, 0);
    found = InspectExistingImage(image.string(), format);
    EXPECT_TRUE(found.exists);
    EXPECT_FALSE(found.complete);
    EXPECT_FALSE(found.origin);

    // Written without a record, as by another program or an earlier version.
    ASSERT_TRUE(SavePageImage(pixels.View(), folder.Path().string(), "p", 0, format, errorText));
    found = InspectExistingImage(image.string(), format);
    EXPECT_TRUE(found.complete);
    EXPECT_FALSE(found.origin);
  }
  EXPECT_FALSE(InspectExistingImage((folder / "none.png").string(), ImageFormat::Png).exists);
  EXPECT_FALSE(InspectExistingImage(folder.Path().string(), ImageFormat::Png).exists);
}

TEST(ImageOrigin, origin_is_the_canonical_absolute_path) {
  const TemporaryFolder folder;
  fs::create_directories(folder / "a");
  std::ofstream(folder / "a" / "doc.pdf") << "%PDF";
  fs::create_directory_symlink(folder / "a", folder / "link");
  const std::string expected = (folder / "a" / "doc.pdf").string();
  EXPECT_EQ(DocumentOrigin(expected), expected);
  EXPECT_EQ(DocumentOrigin((folder / "link" / ".." / "a" / "." / "doc.pdf").string()), expected);
  EXPECT_EQ(DocumentOrigin((folder / "link" / "doc.pdf").string()), expected);
  EXPECT_EQ(DocumentOrigin("/x/new\nline.pdf"), "/x/new%0Aline.pdf");
}

TEST(ImageOrigin, origin_decides_what_becomes_of_an_image_already_there) {
  const std::string mine = "/docs/a/report.pdf";
  struct Case {
    const char* name;
    ExistingImage found;
    ExistingImageAction withoutSkipping;
    ExistingImageAction skipping;
  };
  using enum ExistingImageAction;
  const Case cases[] = {
      {"nothing there", {false, false, std::nullopt}, Write, Write},
      {"whole, this document's", {true, true, mine}, Write, Skip},
      {"cut short, this document's", {true, false, mine}, Write, Write},
      {"empty", {true, false, std::nullopt}, Write, Write},
      {"whole, another document's",
       {true, true, "/docs/b/report.pdf"},
       ConflictOther,
       ConflictOther},
      {"cut short, another document's",
       {true, false, "/docs/b/report.pdf"},
       ConflictOther,
       ConflictOther},
      {"whole, no document recorded", {true, true, std::nullopt}, Write, Write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideForExistingImage(c.found, mine, false), c.withoutSkipping);
    EXPECT_EQ(DecideForExistingImage(c.found, mine, true), c.skipping);
  }
}

// Two documents called report in two folders, converted into one folder by two runs.
class SameNameAcrossRuns : public testing::Test {
protected:
  void SetUp() override {
    for (const char* sub : {"in/a", "in/b", "out"})
      fs::create_directories(folder_ / sub);
    ASSERT_TRUE(fixtures::WriteSimplePdf(first(), 3, 200, 100));
    ASSERT_TRUE(fixtures::WriteSimplePdf(second(), 4, 200, 100));
  }
  fs::path first() const { return folder_ / "in" / "a" / "report.pdf"; }
  fs::path second() const { return folder_ / "in" / "b" / "report.pdf"; }
  fs::path out() const { return folder_ / "out"; }
  fs::path Image(int page) const { return out() / ("report_000" + std::to_string(page) + ".png"); }

  ConversionOutcome Convert(const fs::path& pdf, const ConvertOptions& options,
                            const std::string& outputDir = {}) {
    return ConvertDocumentOutcome(pdf.string(), outputDir.empty() ? out().string() : outputDir,
                                  ImageFormat::Png, Quality::Low, options);
  }

  // Marks the first document's images with a time far back, to see that nothing rewrote them.
  fs::file_time_type MarkImages() {
    const fs::file_time_type longAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
    for (int page = 0; page < 3; ++page)
      fs::last_write_time(Image(page), longAgo);
    return longAgo;
  }

  TemporaryFolder folder_;
};

TEST_F(SameNameAcrossRuns, origin_another_documents_images_are_neither_counted_nor_replaced) {
  for (const bool skipExisting : {true, false}) {
    SCOPED_TRACE(skipExisting ? "with skipping" : "without skipping");
    fs::remove_all(out());
    fs::create_directories(out());
    ASSERT_EQ(Convert(first(), {}).pagesWritten, 3);
    const fs::file_time_type marked = MarkImages();
    ConvertOptions options;
    options.skipExisting = skipExisting;
    const ConversionOutcome outcome = Convert(second(), options);
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure, ConversionFailure::OutputConflict);
    EXPECT_EQ(outcome.message, "Images of " + second().string() + " would replace those of " +
                                   first().string() + ", written earlier.");
    EXPECT_EQ(outcome.pagesWritten, 0);
    EXPECT_EQ(outcome.pagesSkipped, 0);
    EXPECT_TRUE(outcome.skippedImages.empty());
    EXPECT_FALSE(fs::exists(Image(3))) << "nothing written before the failure";
    for (int page = 0; page < 3; ++page)
      EXPECT_EQ(fs::last_write_time(Image(page)), marked);

    // The document that made them still skips or replaces them.
    const ConversionOutcome again = Convert(first(), options);
    EXPECT_EQ(again.kind, ConversionOutcome::Kind::Completed) << again.message;
    EXPECT_EQ(again.pagesWritten, skipExisting ? 0 : 3);
    EXPECT_EQ(again.pagesSkipped, skipExisting ? 3 : 0);
  }
}

TEST_F(SameNameAcrossRuns, origin_unrecorded_image_is_made_anew_and_a_broken_one_is_redone) {
  // An image that records no document (an earlier version's, or another program's) is written
  // over as it always was, and never counted as skipped: nothing says it is this document's.
  const Pixels pixels;
  for (const bool skipExisting : {true, false}) {
    std::string errorText;
    ASSERT_TRUE(SavePageImage(pixels.View(), out().string(), "report", 1, ImageFormat::Png,
                              errorText)); // records no document
    ASSERT_FALSE(InspectExistingImage(Image(1).string(), ImageFormat::Png).origin);
    ConvertOptions options;
    options.skipExisting = skipExisting;
    options.pages = {{1, 1}};
    const ConversionOutcome outcome = Convert(first(), options);
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
    EXPECT_EQ(outcome.pagesWritten, 1);
    EXPECT_EQ(outcome.pagesSkipped, 0);
    EXPECT_EQ(InspectExistingImage(Image(1).string(), ImageFormat::Png).origin,
              DocumentOrigin(first().string()));
  }

  // An empty image and one cut short, as a crash leaves them, are never skipped.
  fs::remove(Image(1));
  ConvertOptions options;
  options.pages = {{0, 1}};
  ASSERT_EQ(Convert(first(), options).pagesWritten, 2);
  fs::resize_file(Image(0), 0);
  fs::resize_file(Image(1), fs::file_size(Image(1)) / 2);
  options.skipExisting = true;
  options.pages.clear();
  const ConversionOutcome outcome = Convert(first(), options);
  EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
  EXPECT_EQ(outcome.pagesWritten, 3);
  EXPECT_EQ(outcome.pagesSkipped, 0);
  for (int page = 0; page < 3; ++page)
    EXPECT_TRUE(InspectExistingImage(Image(page).string(), ImageFormat::Png).complete) << page;
}

TEST_F(SameNameAcrossRuns, origin_kept_folders_keep_the_names_apart) {
  ConvertOptions options;
  options.keepFoldersRoot = (folder_ / "in").string();
  EXPECT_EQ(Convert(first(), options).pagesWritten, 3);
  const ConversionOutcome second = Convert(this->second(), options);
  EXPECT_EQ(second.kind, ConversionOutcome::Kind::Completed) << second.message;
  EXPECT_EQ(second.writtenImages.front(), (out() / "b" / "report_0000.png").string());
  EXPECT_TRUE(fs::exists(out() / "a" / "report_0002.png"));
  EXPECT_TRUE(fs::exists(out() / "b" / "report_0003.png"));

  // A document outside the root, and a link where a folder is to be made, write nothing.
  const fs::path outside = folder_ / "outside.pdf";
  ASSERT_TRUE(fixtures::WriteSimplePdf(outside, 1, 200, 100));
  const ConversionOutcome refused = Convert(outside, options);
  EXPECT_EQ(refused.kind, ConversionOutcome::Kind::Failed);
  EXPECT_EQ(refused.message, outside.string() + " is not inside " + options.keepFoldersRoot +
                                 ", the folder whose layout the images keep.");
  fs::create_directories(folder_ / "in" / "c");
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder_ / "in" / "c" / "x.pdf", 1, 200, 100));
  fs::create_directories(folder_ / "elsewhere");
  fs::create_directory_symlink(folder_ / "elsewhere", out() / "c");
  const ConversionOutcome linked = Convert(folder_ / "in" / "c" / "x.pdf", options);
  EXPECT_EQ(linked.kind, ConversionOutcome::Kind::Failed);
  EXPECT_EQ(linked.failure, ConversionFailure::NotWritten);
  EXPECT_TRUE(fs::is_empty(folder_ / "elsewhere"));

  // The root itself and a root written with a trailing slash or through "..".
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder_ / "in" / "top.pdf", 1, 200, 100));
  options.keepFoldersRoot = (folder_ / "in" / "a" / "..").string() + "/";
  EXPECT_EQ(Convert(folder_ / "in" / "top.pdf", options).writtenImages,
            std::vector<std::string>{(out() / "top_0000.png").string()});
}

} // namespace
