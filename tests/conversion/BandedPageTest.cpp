// SPDX-License-Identifier: AGPL-3.0-or-later
// Pages larger than the band threshold are drawn in bands on several threads and encoded a band
// at a time; the image must be the one the whole canvas gives, and a page given up or short of
// memory in any band must leave no image. The threshold is lowered so that small pages do it.
// With QUORVANE_PNG_SAMPLES set to a folder, the PNG images are left there for pngcheck.

#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/ImagePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/BandedPage.h"
#include "conversion/PageRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

// Colours, edges at fractions of a pixel and text across the band boundaries.
fixtures::PageLayout BusyPage() {
  fixtures::PageLayout page;
  page.widthPt = 300;
  page.heightPt = 200;
  page.rects = {
      {{10.25, 5.5, 120.5, 60.75}, {200, 30, 40}},
      {{60.5, 31.3, 200.2, 90.1}, {20, 160, 90}},
      {{0, 95.6, 300, 0.4}, {0, 0, 0}},
      {{150.7, 100.2, 140.6, 99.8}, {30, 60, 220}},
      {{5, 140, 290, 30}, {250, 240, 10}},
  };
  page.withText = true;
  return page;
}

class BandedPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fixtures::WritePdf(folder / "doc.pdf", {BusyPage()}));
    StartRenderer({});
    hooks.enterStep = [this](PageStep step) {
      steps.push_back(step);
      if (onStep)
        onStep(step);
    };
    hooks.reserveCanvas = [this](std::size_t bytes) {
      reserved.push_back(bytes);
      return CanvasGrant::Granted;
    };
  }

  void StartRenderer(const EngineOptions& options) {
    auto engine = PdfEngine::Start(options);
    ASSERT_NE(engine, nullptr);
    renderer = std::make_unique<PageRenderer>(std::move(engine));
  }

  // A job for the single page of doc.pdf at twice its size: 600 x 400 pixels.
  std::shared_ptr<ConversionJob> JobFor(ImageFormat format, const std::string& baseName) const {
    auto job = std::make_shared<ConversionJob>();
    job->filePath = (folder / "doc.pdf").string();
    job->outputDir = folder.Path().string();
    job->baseName = baseName;
    job->origin = "/documents/plan.pdf";
    job->imageFormat = format;
    job->renderScale = 2;
    job->pageCount = 1;
    job->pages = {0};
    return job;
  }

  // The page rendered and committed under its name; empty, with a failure, when it was not.
  PageResult Render(const std::shared_ptr<ConversionJob>& job, RenderControl& control) {
    steps.clear();
    reserved.clear();
    renderer->CloseDocument(); // each job opens the document afresh
    return renderer->Render({0, job, 0, true}, slot, control, hooks);
  }

  fs::path RenderAndCommit(const std::shared_ptr<ConversionJob>& job) {
    RenderControl control;
    PageResult result = Render(job, control);
    EXPECT_EQ(result.outcome, PageOutcome::Written);
    std::string error;
    EXPECT_TRUE(result.image.Commit(error)) << error;
    return result.image.FinalPath();
  }

  TemporaryFolder folder;
  std::unique_ptr<PageRenderer> renderer;
  PageSlot slot;
  PageRenderer::Hooks hooks;
  std::function<void(PageStep)> onStep;
  std::vector<PageStep> steps;
  std::vector<std::size_t> reserved;
};

} // namespace

TEST(BandedPage, OnlyLargePagesOfFormatsThatTakeRowsAreDrawnInBands) {
  struct Case {
    const char* name;
    ImageFormat format;
    bool progressive;
    std::size_t threshold;
    int bandRows;
    bool banded;
  };
  const CanvasPlan plan{1000, 800, 1, 72}; // 2,400,000 bytes
  const Case cases[] = {
      {"PNG over the threshold", ImageFormat::Png, false, 2'399'999, 256, true},
      {"baseline JPEG over the threshold", ImageFormat::Jpeg, false, 1'000'000, 256, true},
      {"at the threshold", ImageFormat::Png, false, 2'400'000, 256, false},
      {"progressive JPEG keeps every coefficient anyway", ImageFormat::Jpeg, true, 0, 256, false},
      {"GIF needs the whole page's palette", ImageFormat::Gif, false, 0, 256, false},
      {"TIFF", ImageFormat::Tiff, false, 0, 256, false},
      {"WebP", ImageFormat::Webp, false, 0, 256, false},
      {"one band would be the whole canvas", ImageFormat::Png, false, 0, 800, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionJob job;
    job.imageFormat = c.format;
    job.encoding.progressive = c.progressive;
    job.bandThreshold = c.threshold;
    job.bandRows = c.bandRows;
    EXPECT_EQ(DrawsInBands(job, plan), c.banded);
  }
  // The bands are written as RGB rows: grey, black and white and alpha keep the whole canvas,
  // while a JPEG asked to be transparent is drawn on white anyway.
  struct ColourCase {
    const char* name;
    ImageFormat format;
    ColourMode colour;
    bool transparent;
    bool banded;
  };
  const ColourCase colourCases[] = {
      {"grey PNG", ImageFormat::Png, ColourMode::Grey, false, false},
      {"black and white PNG", ImageFormat::Png, ColourMode::Mono, false, false},
      {"grey JPEG", ImageFormat::Jpeg, ColourMode::Grey, false, false},
      {"transparent PNG", ImageFormat::Png, ColourMode::Rgb, true, false},
      {"transparent JPEG is drawn on white", ImageFormat::Jpeg, ColourMode::Rgb, true, true},
  };
  for (const ColourCase& c : colourCases) {
    SCOPED_TRACE(c.name);
    ConversionJob job;
    job.imageFormat = c.format;
    job.colour = c.colour;
    job.transparent = c.transparent;
    job.bandThreshold = 0;
    EXPECT_EQ(DrawsInBands(job, plan), c.banded);
  }
}

// The budget is asked for the bands the threads hold, far less than the canvas; fewer threads
// draw at once where the budget is too small for the bands of all of them.
TEST(BandedPage, TheBandsOfFewerThreadsFitASmallBudget) {
  const CanvasPlan plan{1000, 800, 1, 72};
  ConversionJob job;
  job.imageFormat = ImageFormat::Jpeg;
  job.bandRows = 100;
  job.bandThreads = 3;
  const std::size_t band = std::size_t{1000} * 100 * 3; // each thread holds two
  EXPECT_EQ(BandedBytes(job, plan, 1), 2 * band);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_EQ(BandThreadsWithin(job, plan, 0), std::clamp(cores, 1, 3));
  EXPECT_EQ(BandThreadsWithin(job, plan, 4 * band), std::clamp(cores, 1, 2));
  EXPECT_EQ(BandThreadsWithin(job, plan, 2 * band), 1);
  EXPECT_EQ(BandThreadsWithin(job, plan, band), 1); // which the budget then refuses
  job.imageFormat = ImageFormat::Png;               // each thread also filters and compresses
  EXPECT_EQ(BandedBytes(job, plan, 1), 4 * band);
}

// The same page drawn whole and in bands (of rows that divide the height and that do not, one
// row, more threads than bands) gives the same pixels: exactly, since JPEG encodes the same rows.
TEST_F(BandedPageTest, BandsGiveThePixelsOfTheWholeCanvas) {
  struct Case {
    const char* name;
    ImageFormat format;
    int bandRows;
    int threads;
  };
  const Case cases[] = {
      {"PNG, bands that do not divide the height", ImageFormat::Png, 64, 2},
      {"PNG, bands that divide it", ImageFormat::Png, 50, 3},
      {"PNG, a band a row", ImageFormat::Png, 1, 2},
      {"PNG, a last band of one row, more threads than bands", ImageFormat::Png, 399, 4},
      {"PNG, one thread", ImageFormat::Png, 37, 1},
      {"JPEG, bands that do not divide the height", ImageFormat::Jpeg, 64, 2},
      {"JPEG, bands of odd rows", ImageFormat::Jpeg, 7, 3},
      {"JPEG, one thread", ImageFormat::Jpeg, 100, 1},
  };
  const char* keep = std::getenv("QUORVANE_PNG_SAMPLES");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "case" + std::to_string(index++);
    auto whole = JobFor(c.format, name + "-whole");
    whole->bandThreshold = std::numeric_limits<std::size_t>::max();
    const fs::path wholePath = RenderAndCommit(whole);
    EXPECT_EQ(reserved, std::vector<std::size_t>{600 * 400 * 3});

    auto banded = JobFor(c.format, name + "-banded");
    banded->bandThreshold = 0;
    banded->bandRows = c.bandRows;
    banded->bandThreads = c.threads;
    const fs::path bandedPath = RenderAndCommit(banded);
    const CanvasPlan plan{600, 400, 2, 144};
    EXPECT_EQ(reserved, std::vector<std::size_t>{
                            BandedBytes(*banded, plan, BandThreadsWithin(*banded, plan, 0))});
    EXPECT_EQ(steps.back(), PageStep::Encoding);

    const auto expected = testing_support::DecodeImage(wholePath);
    const auto actual = testing_support::DecodeImage(bandedPath);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(actual);
    EXPECT_EQ(actual->width, 600);
    EXPECT_EQ(actual->height, 400);
    EXPECT_EQ(actual->densityX, expected->densityX);
    EXPECT_TRUE(actual->rgb == expected->rgb) << "the pixels differ";
    if (c.format == ImageFormat::Png && keep != nullptr)
      fs::copy_file(bandedPath, fs::path(keep) / ("banded-" + name + ".png"),
                    fs::copy_options::overwrite_existing);
  }
}

// A stop before the bands or while they are drawn, and a band that runs out of memory, fail the
// page: no image, not even a staged one, and never reported written.
TEST_F(BandedPageTest, AStoppedOrStarvedBandFailsThePage) {
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg}) {
    SCOPED_TRACE(format == ImageFormat::Png ? "PNG" : "JPEG");
    auto job = JobFor(format, "stopped");
    job->bandThreshold = 0;
    job->bandRows = 16;
    job->bandThreads = 2;
    // 6000 x 4000 pixels in 250 bands: a tenth of a second or more, long enough to stop halfway.
    job->renderScale = 20;
    {
      SCOPED_TRACE("stopped as the drawing starts");
      RenderControl control;
      onStep = [&](PageStep step) {
        if (step == PageStep::Drawing)
          control.Abort();
      };
      const PageResult result = Render(job, control);
      EXPECT_EQ(result.outcome, PageOutcome::NotRendered);
      EXPECT_TRUE(result.image.FinalPath().empty());
    }
    {
      SCOPED_TRACE("stopped while the bands are drawn");
      RenderControl control;
      std::thread stopper;
      onStep = [&](PageStep step) {
        if (step == PageStep::Drawing)
          stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            control.Abort();
          });
      };
      const PageResult result = Render(job, control);
      stopper.join();
      EXPECT_EQ(result.outcome, PageOutcome::NotRendered);
      EXPECT_TRUE(result.image.FinalPath().empty());
    }
    onStep = nullptr;
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"doc.pdf"});
  }
}

TEST_F(BandedPageTest, ABandOutOfMemoryFailsThePage) {
  // The image is kept compressed in the page's recording; each band decodes its own part of it,
  // 1000 rows of 2000 pixels, past the limit.
  ASSERT_TRUE(fixtures::WritePdfWithLargeImage(folder / "doc.pdf", 2000));
  EngineOptions limited;
  limited.memoryLimit = 4u << 20;
  StartRenderer(limited);
  for (const ImageFormat format : {ImageFormat::Png, ImageFormat::Jpeg}) {
    SCOPED_TRACE(format == ImageFormat::Png ? "PNG" : "JPEG");
    auto job = JobFor(format, "starved");
    job->renderScale = 1;
    job->bandThreshold = 0;
    job->bandRows = 1000;
    job->bandThreads = 2;
    RenderControl control;
    const PageResult result = Render(job, control);
    EXPECT_EQ(result.outcome, PageOutcome::OverBudget);
    EXPECT_TRUE(result.image.FinalPath().empty());
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"doc.pdf"});
  }
}
