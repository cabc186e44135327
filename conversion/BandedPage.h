// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: a page too large for one canvas, drawn in bands. Its display
// list is recorded once; horizontal bands of its canvas are drawn from it on several threads at
// once, each into a band of its own, and handed to the image's encoder in order as rows, so that
// the whole canvas never exists. Only JPEG (baseline) and PNG pages in RGB are drawn so; the
// others keep the whole canvas.

#include "conversion/PageRenderer.h"
#include "conversion/PipelineTypes.h"

#include <cstddef>
#include <functional>
#include <string>

namespace quorvane {

// Whether the page of job whose canvas is plan is drawn in bands.
bool DrawsInBands(const ConversionJob& job, const CanvasPlan& plan);

// The threads that draw the bands of a page of job at once.
int BandThreadsFor(const ConversionJob& job);

// What such a page holds at once beside its display list (which the engine's limit counts): the
// bands that its threads draw and encode.
std::size_t BandedBytes(const ConversionJob& job, const CanvasPlan& plan);

// Records page, draws it in bands and stages its image at imagePath. Given up, with no image,
// when control is aborted, or when any band cannot be drawn or encoded: a page is whole or not
// there. enterStep is told when the drawing ends and only the image's end is left to write.
PageResult RenderInBands(const PdfPage& page, const CanvasPlan& plan, const ConversionJob& job,
                         const std::string& imagePath, RenderControl& control,
                         const std::function<void(PageStep)>& enterStep);

} // namespace quorvane
