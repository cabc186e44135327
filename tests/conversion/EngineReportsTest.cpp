// SPDX-License-Identifier: AGPL-3.0-or-later
// What the engine tells besides drawing: a page that ran out of memory is a failure that says so,
// never a page written with parts missing; MuPDF's and its decoders' warnings reach the outcome,
// named for their page, and nothing of theirs reaches standard error.

#include "conversion/ConvertDocument.h"
#include "conversion/PdfEngine.h"
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/ImagePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace quorvane;

namespace {

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct BudgetCase {
  const char* name;
  std::function<bool(const fs::path&)> write;
  std::size_t budget;
  bool fits;
};

// A 1500-point page holding a 1500-pixel image: at Low the canvas and the decoded image take
// about 6.4 MiB each. A page whose embedded font file takes 24 MiB, which MuPDF replaces by a
// substitute font when it cannot load it, without even counting an error. A budget that holds
// the canvas but not the rest fails the page for memory; one that holds everything draws it.
TEST(EngineReports, a_page_short_of_memory_fails_and_says_so_never_completed) {
  const auto image = [](const fs::path& p) { return fixtures::WritePdfWithLargeImage(p, 1500); };
  const auto font = [](const fs::path& p) {
    return fixtures::WritePdfWithHugeEmbeddedFont(p, 24 * kMiB);
  };
  const BudgetCase cases[] = {
      {"image: canvas fits, image does not", image, 12 * kMiB, false},
      {"image: both fit", image, 96 * kMiB, true},
      {"font: larger than the budget", font, 12 * kMiB, false},
      {"font: within the budget", font, 96 * kMiB, true},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const fs::path pdf = folder / "page.pdf";
    ASSERT_TRUE(c.write(pdf));
    ConvertOptions options;
    options.workerThreads = 1;
    options.engineMemoryLimit = c.budget;
    const ConversionOutcome outcome = ConvertDocumentOutcome(
        pdf.string(), folder.Path().string(), ImageFormat::Png, Quality::Low, options);
    if (c.fits) {
      ASSERT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
      EXPECT_EQ(outcome.pagesWritten, 1);
      EXPECT_TRUE(fs::exists(folder / "page_0000.png"));
      continue;
    }
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Failed);
    EXPECT_EQ(outcome.failure, ConversionFailure::NotRendered);
    EXPECT_EQ(outcome.message.rfind("Fail to render page ", 0), 0U) << outcome.message;
    EXPECT_EQ(outcome.reason,
              "There was not enough memory to draw it within the budget of 12 MiB.");
    EXPECT_EQ(outcome.pagesWritten, 0);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.pdf"});
  }
}

// The image that fits is drawn, not left out.
TEST(EngineReports, a_large_image_within_the_budget_is_drawn) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdfWithLargeImage(folder / "photo.pdf", 1500));
  ConvertOptions options;
  options.engineMemoryLimit = 96 * kMiB;
  const ConversionOutcome outcome =
      ConvertDocumentOutcome((folder / "photo.pdf").string(), folder.Path().string(),
                             ImageFormat::Png, Quality::Low, options);
  ASSERT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
  const auto decoded = testing_support::DecodePng(folder / "photo_0000.png");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(testing_support::Near(decoded->At(750, 750), {128, 128, 128}, 4));
}

// The engine itself: a page whose image cannot be decoded within the limit is not drawn, and
// its control says why, even though MuPDF passed over the failure inside the content.
TEST(EngineReports, engine_draw_fails_for_memory_and_keeps_the_engine_usable) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdfWithLargeImage(folder / "photo.pdf", 1500));
  const auto engine = PdfEngine::Start({12 * kMiB});
  ASSERT_TRUE(engine);
  auto document = PdfDocument::Open(*engine, (folder / "photo.pdf").string());
  ASSERT_TRUE(document);
  PageSlot slot;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto page = document->AcquirePage(0);
    ASSERT_TRUE(page);
    RenderControl control;
    std::string reason;
    EXPECT_FALSE(page->CopyPage(1, slot, &reason, &control));
    EXPECT_TRUE(control.OutOfMemory());
    EXPECT_TRUE(slot.IsEmpty());
    EXPECT_EQ(reason, "There was not enough memory to draw it within the budget of 12 MiB.");
  }
  // A page that fits is drawn by the same engine afterwards, and is not taken for short of it.
  ASSERT_TRUE(fixtures::WritePdfWithLargeImage(folder / "small.pdf", 300));
  auto small = PdfDocument::Open(*engine, (folder / "small.pdf").string());
  ASSERT_TRUE(small);
  auto page = small->AcquirePage(0);
  ASSERT_TRUE(page);
  RenderControl control;
  EXPECT_TRUE(page->CopyPage(1, slot, nullptr, &control));
  EXPECT_FALSE(control.OutOfMemory());
}

// A page too large for an int at its scale fails cleanly instead of wrapping round.
TEST(EngineReports, engine_copy_page_refuses_a_size_past_an_int) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "photo.pdf", 1, 14400, 14400));
  const auto engine = PdfEngine::Start({64 * kMiB});
  ASSERT_TRUE(engine);
  auto document = PdfDocument::Open(*engine, (folder / "photo.pdf").string());
  ASSERT_TRUE(document);
  auto page = document->AcquirePage(0);
  ASSERT_TRUE(page);
  PageSlot slot;
  std::string reason;
  EXPECT_FALSE(page->CopyPage(200000, slot, &reason)); // 14400 x 200000 is past 2^31
  EXPECT_EQ(reason, "the page is too large to draw at this scale");
  EXPECT_TRUE(slot.IsEmpty());
}

// libjpeg's complaint about each copy of a slightly damaged JPEG comes back once, with its count,
// named for the page; the page is drawn as viewers draw it, and counts as written. Nothing goes
// to standard error.
TEST(EngineReports, decoder_warnings_are_named_for_their_page_and_folded) {
  TemporaryFolder folder;
  const fs::path pdf = folder / "scan.pdf";
  ASSERT_TRUE(fixtures::WritePdfWithSlightlyCorruptJpeg(pdf, 3));
  testing::internal::CaptureStderr();
  const ConversionOutcome outcome =
      ConvertDocumentOutcome(pdf.string(), folder.Path().string(), ImageFormat::Png, Quality::Low);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
  EXPECT_EQ(outcome.pagesWritten, 1);
  EXPECT_EQ(outcome.warnings,
            std::vector<std::string>{"Page 1 of " + pdf.string() +
                                     ": Corrupt JPEG data: 1 extraneous bytes before marker "
                                     "0xda (3 times)"});
  EXPECT_EQ(err, "");
  const auto image = testing_support::DecodePng(folder / "scan_0000.png");
  ASSERT_TRUE(image);
  EXPECT_FALSE(testing_support::Near(image->At(40, 170), {255, 255, 255}, 8)); // the JPEG is there
}

} // namespace
