// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: producing one page on one worker thread, from its document to
// its staged image.

#include "conversion/PipelineTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvane {

// The pixels a page is drawn on and the zoom that fills them.
struct CanvasPlan {
  std::int64_t width = 0;
  std::int64_t height = 0;
  float zoom = 1;
  int dotsPerInch = 72;
};

// The canvas for a page of size points under the job's magnification: its longer side, else its
// resolution, else its scale.
CanvasPlan PlanCanvas(const ConversionJob& job, const PageSize& size);
// The canvas a page of job is drawn on: grey for grey and black and white, with alpha when the
// background is to stay transparent in a format that keeps it (JPEG is drawn on white).
CanvasKind CanvasKindFor(const ConversionJob& job);
// The memory that plan's canvas of that kind takes.
std::size_t CanvasBytes(const CanvasPlan& plan, CanvasKind kind = {});

// Loads, draws and encodes pages into staged images in their output folders, one at a time, on
// the thread that owns it, with an engine of its own. Its copy of a document stays open for the
// next page of the same job. It takes no lock and shares nothing: what the rest of the pipeline
// must learn or allow, it asks through the hooks.
class PageRenderer {
public:
  struct Hooks {
    // The page moves on to step.
    std::function<void(PageStep)> enterStep;
    // Room for a canvas of that many bytes in the slot, waited for when other pages hold it.
    std::function<CanvasGrant(std::size_t bytes)> reserveCanvas;
    // Reported with a canvas that reserveCanvas refuses as too large.
    std::size_t canvasBudget = 0;
  };

  explicit PageRenderer(std::unique_ptr<PdfEngine> engine);

  PdfEngine& Engine() { return *engine_; }

  // The step that Render starts task at: opening its document, unless the last task's is open.
  PageStep FirstStep(const PageTask& task) const;

  // The page of task drawn into slot and staged as an image. Every step can be given up through
  // control or the engine; a page given up is not rendered and has no image.
  PageResult Render(const PageTask& task, PageSlot& slot, RenderControl& control,
                    const Hooks& hooks);

  // Closes the open copy: a document that saw an abort may be missing objects.
  void CloseDocument();

private:
  bool OpenDocument(const ConversionJob& job, const RenderControl& control, PageResult& result);

  std::unique_ptr<PdfEngine> engine_;
  std::shared_ptr<const ConversionJob> openJob_;
  std::optional<PdfDocument> document_;
};

} // namespace quorvane
