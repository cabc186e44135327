// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/PageRenderer.h"

#include "conversion/BandedPage.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace quorvane {

namespace {

std::int64_t RoundedSide(int points, double zoom) {
  return points <= 0 ? 0 : std::max<std::int64_t>(1, std::llround(points * zoom));
}

std::string ImagePathOf(const PageTask& task) {
  const ConversionJob& job = *task.job;
  return BuildImagePath(job.outputDir, job.names, job.baseName, task.pageIndex, job.pageCount,
                        job.imageFormat);
}

} // namespace

CanvasPlan PlanCanvas(const ConversionJob& job, const PageSize& size) {
  CanvasPlan plan;
  double zoom = job.renderScale;
  const int longerSide = std::max(size.width, size.height);
  if (job.longerSidePixels > 0 && longerSide > 0)
    zoom = static_cast<double>(job.longerSidePixels) / longerSide;
  else if (job.dotsPerInch > 0)
    zoom = job.dotsPerInch / 72.0;
  if (zoom == job.renderScale) {
    plan.width = std::int64_t{size.width} * job.renderScale;
    plan.height = std::int64_t{size.height} * job.renderScale;
  } else {
    plan.width = RoundedSide(size.width, zoom);
    plan.height = RoundedSide(size.height, zoom);
  }
  if (job.longerSidePixels > 0 && longerSide > 0)
    (size.width >= size.height ? plan.width : plan.height) = job.longerSidePixels;
  plan.zoom = static_cast<float>(zoom);
  plan.dotsPerInch = std::max(1, static_cast<int>(std::lround(72 * zoom)));
  return plan;
}

CanvasKind CanvasKindFor(const ConversionJob& job) {
  return {job.colour != ColourMode::Rgb, job.transparent && job.imageFormat != ImageFormat::Jpeg};
}

std::size_t CanvasBytes(const CanvasPlan& plan, CanvasKind kind) {
  return static_cast<std::size_t>(plan.width * plan.height * kind.Components());
}

PageRenderer::PageRenderer(std::unique_ptr<PdfEngine> engine) : engine_(std::move(engine)) {}

PageStep PageRenderer::FirstStep(const PageTask& task) const {
  return task.job != openJob_ ? PageStep::Opening : PageStep::Loading;
}

void PageRenderer::CloseDocument() {
  document_.reset();
  openJob_.reset();
}

// Opens the renderer's copy of job's document in place of the one open; false, with result saying
// why, when it cannot.
bool PageRenderer::OpenDocument(const ConversionJob& job, const RenderControl& control,
                                PageResult& result) {
  OpenFailure openFailure = OpenFailure::Unreadable;
  document_ = PdfDocument::Open(*engine_, job.filePath, job.password, &openFailure, nullptr,
                                job.pageTreeRebuilt);
  if (document_)
    return true;
  // Opened by the caller a moment ago, and now gone or unreadable, given up, or short of memory
  // here.
  if (openFailure == OpenFailure::OutOfMemory && !control.Aborted())
    result.outcome = PageOutcome::OverBudget;
  return false;
}

// Every step is watched from the start (the caller watches the first one), so that a stop or the
// time limit can give any of them up.
PageResult PageRenderer::Render(const PageTask& task, PageSlot& slot, RenderControl& control,
                                const Hooks& hooks) {
  const ConversionJob& job = *task.job;
  PageResult result;
  if (task.job != openJob_) {
    document_.reset();
    openJob_ = task.job;
    if (!OpenDocument(job, control, result))
      return result;
    hooks.enterStep(PageStep::Loading);
  }
  if (!document_)
    return result; // its opening failed or was given up, for an earlier page
  {
    std::optional<PdfPage> page =
        document_->AcquirePage(task.pageIndex, job.drawing, nullptr, &control);
    if (!page) {
      if (control.OutOfMemory())
        result.outcome = PageOutcome::OverBudget;
      else if (!control.Aborted())
        result.outcome = PageOutcome::NotAcquired;
      return result;
    }
    const CanvasPlan plan = PlanCanvas(job, page->Size());
    const std::int64_t largestSide = LargestImageSide(job.imageFormat);
    if (plan.width > largestSide || plan.height > largestSide) {
      result.outcome = PageOutcome::TooLarge;
      result.refusal = {plan.width, plan.height, 0, largestSide};
      return result;
    }
    const CanvasKind kind = CanvasKindFor(job);
    const bool banded = DrawsInBands(job, plan);
    const int bandThreads = banded ? BandThreadsWithin(job, plan, hooks.canvasBudget) : 0;
    hooks.enterStep(PageStep::WaitingForRoom);
    switch (hooks.reserveCanvas(banded ? BandedBytes(job, plan, bandThreads)
                                       : CanvasBytes(plan, kind))) {
    case CanvasGrant::Granted:
      break;
    case CanvasGrant::TooLarge:
      result.outcome = PageOutcome::TooLarge;
      result.refusal = {plan.width,         plan.height,
                        hooks.canvasBudget, kLargestImageSide,
                        kind.Components(),  banded ? BandedBytes(job, plan, bandThreads) : 0};
      return result;
    case CanvasGrant::Cancelled:
      return result; // nobody takes it any more
    }
    hooks.enterStep(PageStep::Drawing);
    if (banded) {
      slot.Clear(); // the bands take the room of the canvas it may hold from an earlier page
      return RenderInBands(*page, plan, job, bandThreads, ImagePathOf(task), control,
                           hooks.enterStep);
    }
    const bool drawn =
        page->DrawPage(plan.zoom, static_cast<int>(plan.width), static_cast<int>(plan.height),
                       plan.dotsPerInch, kind, slot, nullptr, &control);
    if (!drawn) {
      if (control.OutOfMemory())
        result.outcome = PageOutcome::OverBudget;
      return result;
    }
    if (job.colour == ColourMode::Mono)
      slot.MakeBilevel(job.dither);
    result.contentErrors = control.ContentErrors();
    result.warnings = control.Warnings();
    result.warningsLeftOut = control.WarningsLeftOut();
  }
  hooks.enterStep(PageStep::Encoding);
  const std::string imagePath = ImagePathOf(task);
  const bool staged =
      StagePageImage(slot.View(), imagePath, job.imageFormat, result.image, result.writeError,
                     StagingOptions{job.origin, job.syncData, job.encoding});
  if (control.Aborted()) {
    // Given up while it was being encoded: nobody takes it.
    result.image.Discard();
    result.outcome = PageOutcome::NotRendered;
    return result;
  }
  result.outcome = staged ? PageOutcome::Written : PageOutcome::NotWritten;
  return result;
}

} // namespace quorvane
