// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/PageRenderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

// Checks how a conversion job becomes a canvas plan and how a page renderer turns a page task into
// a staged image. The first two tests are plain arithmetic on a ConversionJob, through PlanCanvas,
// CanvasKindFor and CanvasBytes. The others share a fixture that writes a three-page PDF of 200 x
// 100 points and records, through the renderer's hooks, the steps announced and the canvas bytes
// asked for. The renderer keeps its document between calls, so the order of Render and
// CloseDocument decides whether a task starts with Opening or Loading.
TEST(PageRenderer, CanvasPlans) {
  struct Case {
    const char* name;
    int renderScale;
    int dotsPerInch;
    int longerSidePixels;
    PageSize size;
    CanvasPlan expected;
  };
  // Expected values are width, height, zoom and resolution, with 72 dots per inch at zoom 1. A
  // longer side overrides the resolution: 40 x 120 with a longer side of 90 gives zoom 90 / 120 =
  // 0.75, so 30 x 90 at 54, and the 300 is ignored. Sides round to nearest (10 * 100 / 72 = 13.9
  // becomes 14), but a side that is not zero never drops below one pixel: 1 * 0.1 becomes 1.
  const Case cases[] = {
      {"scale", 2, 0, 0, {200, 100}, {400, 200, 2.0f, 144}},
      {"resolution", 1, 150, 0, {72, 144}, {150, 300, 150 / 72.0f, 150}},
      {"resolution rounds each side", 1, 100, 0, {10, 11}, {14, 15, 100 / 72.0f, 100}},
      {"longer side wide", 1, 0, 1000, {300, 200}, {1000, 667, 1000 / 300.0f, 240}},
      {"longer side tall, over resolution", 1, 300, 90, {40, 120}, {30, 90, 0.75f, 54}},
      {"a side of no points stays empty", 1, 96, 0, {0, 50}, {0, 67, 96 / 72.0f, 96}},
      {"a tiny side is one pixel", 1, 0, 100, {1000, 1}, {100, 1, 0.1f, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversionJob job;
    job.renderScale = c.renderScale;
    job.dotsPerInch = c.dotsPerInch;
    job.longerSidePixels = c.longerSidePixels;
    const CanvasPlan plan = PlanCanvas(job, c.size);
    EXPECT_EQ(plan.width, c.expected.width);
    EXPECT_EQ(plan.height, c.expected.height);
    EXPECT_FLOAT_EQ(plan.zoom, c.expected.zoom);
    EXPECT_EQ(plan.dotsPerInch, c.expected.dotsPerInch);
    // Without a kind, the byte count is that of three channels; the plan of width 0 therefore
    // needs 0 bytes.
    EXPECT_EQ(CanvasBytes(plan), static_cast<std::size_t>(plan.width * plan.height * 3));
  }
}

// The canvas is as large as the channels drawn: a grey page a third of a colour one, alpha one
// channel more, and JPEG, which keeps no alpha, never drawn with it.
TEST(PageRenderer, conversion_canvas_counts_the_channels_each_mode_draws) {
  struct Case {
    ImageFormat format;
    ColourMode colour;
    bool transparent;
    int bytesPerPixel;
  };
  // Mono is drawn at a whole byte a pixel, the same as grey, so it saves no canvas memory.
  const Case cases[] = {{ImageFormat::Png, ColourMode::Rgb, false, 3},
                        {ImageFormat::Png, ColourMode::Grey, false, 1},
                        {ImageFormat::Png, ColourMode::Mono, false, 1},
                        {ImageFormat::Png, ColourMode::Rgb, true, 4},
                        {ImageFormat::Tiff, ColourMode::Grey, true, 2},
                        {ImageFormat::Jpeg, ColourMode::Rgb, true, 3},
                        {ImageFormat::Jpeg, ColourMode::Grey, true, 1}};
  for (const Case& c : cases) {
    // The trace is a number whose digits are the format's index, the colour's index and 1 for
    // alpha.
    SCOPED_TRACE(IndexOf(c.format) * 100 + IndexOf(c.colour) * 10 + (c.transparent ? 1 : 0));
    ConversionJob job;
    job.imageFormat = c.format;
    job.colour = c.colour;
    job.transparent = c.transparent;
    const CanvasKind kind = CanvasKindFor(job);
    EXPECT_EQ(kind.Components(), c.bytesPerPixel);
    const CanvasPlan plan = PlanCanvas(job, {300, 200});
    // Relies on a default job planning one pixel a point: grey with alpha, for instance, needs 300
    // * 200 * 2 = 120000 bytes.
    EXPECT_EQ(CanvasBytes(plan, kind), std::size_t{300} * 200 * c.bytesPerPixel);
  }
}

namespace {

class PageRendererTest : public ::testing::Test {
protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests may use renderer and
  // job unchecked.
  void SetUp() override {
    ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "doc.pdf", 3, 200, 100));
    auto engine = PdfEngine::Start();
    ASSERT_NE(engine, nullptr);
    renderer = std::make_unique<PageRenderer>(std::move(engine));
    auto made = std::make_shared<ConversionJob>();
    made->filePath = (folder / "doc.pdf").string();
    made->outputDir = folder.Path().string();
    made->baseName = "doc";
    made->imageFormat = ImageFormat::Png;
    made->pageCount = 3;
    made->pages = {0, 1, 2};
    // The job is filled in completely before it is published here, because the member only gives
    // const access.
    job = made;
    hooks.enterStep = [this](PageStep step) { steps.push_back(step); };
    // The grant is read when the hook runs, so a test can set it just before Render to choose the
    // answer.
    hooks.reserveCanvas = [this](std::size_t bytes) {
      reserved.push_back(bytes);
      return grant;
    };
    // The hook grants room whatever this number is: a canvas of 60000 bytes is still drawn. It
    // matters as the value a refusal reports back.
    hooks.canvasBudget = 1234;
  }

  // position indexes the job's page list, and the page number comes from that list.
  PageTask TaskFor(int position) const {
    return {position, job, job->pages[static_cast<std::size_t>(position)], true};
  }

  // Clears the steps, but lets reservations add up over calls. Each call gets a new control, so an
  // abort never carries over.
  PageResult Render(int position) {
    steps.clear();
    RenderControl control;
    return renderer->Render(TaskFor(position), slot, control, hooks);
  }

  // Declared first and so destroyed last, after the renderer that may hold a document in it. The
  // slot likewise goes before the renderer, which owns the engine.
  TemporaryFolder folder;
  std::unique_ptr<PageRenderer> renderer;
  std::shared_ptr<const ConversionJob> job;
  PageSlot slot;
  PageRenderer::Hooks hooks;
  std::vector<PageStep> steps;
  std::vector<std::size_t> reserved;
  CanvasGrant grant = CanvasGrant::Granted;
};

} // namespace

// The document is opened for the first page of a job only; every step after the first is
// announced, and the staged image has the page's final name, but only once committed.
TEST_F(PageRendererTest, PagesOfOneJobShareTheOpenDocumentAndAnnounceEachStep) {
  using enum PageStep;
  EXPECT_EQ(renderer->FirstStep(TaskFor(0)), Opening);
  PageResult first = Render(0);
  EXPECT_EQ(first.outcome, PageOutcome::Written);
  EXPECT_EQ(steps, (std::vector<PageStep>{Loading, WaitingForRoom, Drawing, Encoding}));
  EXPECT_EQ(reserved, (std::vector<std::size_t>{200 * 100 * 3}));

  // FirstStep only reports. With the document already open the task starts at Loading, which is
  // why Loading is absent from the announced steps below.
  EXPECT_EQ(renderer->FirstStep(TaskFor(1)), Loading);
  PageResult second = Render(1);
  EXPECT_EQ(second.outcome, PageOutcome::Written);
  EXPECT_EQ(steps, (std::vector<PageStep>{WaitingForRoom, Drawing, Encoding}));

  const fs::path finalPath = BuildImagePath(job->outputDir, "doc", 1, ImageFormat::Png);
  EXPECT_EQ(second.image.FinalPath(), finalPath.string());
  EXPECT_FALSE(fs::exists(finalPath));
  std::string error;
  ASSERT_TRUE(second.image.Commit(error)) << error;
  const auto decoded = testing_support::DecodePng(finalPath);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 200);
  EXPECT_EQ(decoded->height, 100);
  first.image.Discard();

  renderer->CloseDocument();
  EXPECT_EQ(renderer->FirstStep(TaskFor(2)), Opening);
}

TEST_F(PageRendererTest, ACanvasRefusedOrGivenUpLeavesNoImage) {
  struct Case {
    const char* name;
    CanvasGrant grant;
    int longerSidePixels;
    PageOutcome outcome;
    CanvasRefusal refusal;
    std::size_t reservations;
  };
  // The last case scales 200 x 100 by 40000 / 200 = 200, giving 40000 x 20000. Its refusal carries
  // a budget of 0, since the side and not the budget was the limit.
  const Case cases[] = {
      {"over the budget", CanvasGrant::TooLarge, 0, PageOutcome::TooLarge, {200, 100, 1234}, 1},
      {"given up waiting", CanvasGrant::Cancelled, 0, PageOutcome::NotRendered, {}, 1},
      // A side past what an image can hold is refused before any room is asked for.
      {"side too long", CanvasGrant::Granted, 40000, PageOutcome::TooLarge, {40000, 20000, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Tasks share the job by pointer to const, so a changed copy replaces it instead of an edit in
    // place.
    auto changed = std::make_shared<ConversionJob>(*job);
    changed->longerSidePixels = c.longerSidePixels;
    job = changed;
    grant = c.grant;
    reserved.clear();
    const PageResult result = Render(0);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(result.refusal.width, c.refusal.width);
    EXPECT_EQ(result.refusal.height, c.refusal.height);
    EXPECT_EQ(result.refusal.canvasBudget, c.refusal.canvasBudget);
    EXPECT_EQ(reserved.size(), c.reservations);
    EXPECT_TRUE(result.image.FinalPath().empty());
  }
  // No staged file may be left beside the source either, whichever way the page was refused.
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"doc.pdf"});
}

// A document that cannot be opened again fails its page, and the job's later pages without
// another try; a page aborted before it is drawn is not rendered.
TEST_F(PageRendererTest, UnopenableOrAbortedPagesAreNotRendered) {
  fs::remove(folder / "doc.pdf");
  EXPECT_EQ(Render(0).outcome, PageOutcome::NotRendered);
  // The failed opening is remembered for this job: the next page does not start with Opening
  // again.
  EXPECT_EQ(renderer->FirstStep(TaskFor(1)), PageStep::Loading);
  EXPECT_EQ(Render(1).outcome, PageOutcome::NotRendered);
  EXPECT_TRUE(steps.empty());

  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "doc.pdf", 3, 200, 100));
  // Closing drops the remembered failure. With the file back in place, only the abort can explain
  // the result below.
  renderer->CloseDocument();
  RenderControl control;
  control.Abort();
  // Calls the renderer directly because the fixture's helper would supply a control that is not
  // aborted.
  const PageResult aborted = renderer->Render(TaskFor(0), slot, control, hooks);
  EXPECT_EQ(aborted.outcome, PageOutcome::NotRendered);
  EXPECT_TRUE(aborted.image.FinalPath().empty());
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{"doc.pdf"});
}
