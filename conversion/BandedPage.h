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

// What such a page holds at once beside its display list (which the engine's limit counts): the
// bands that threads threads draw and encode.
std::size_t BandedBytes(const ConversionJob& job, const CanvasPlan& plan, int threads);

// The threads that draw the bands of such a page at once: one for each core, at most as many as
// job allows and as the page has bands, and fewer while their bands would not fit budget (0: no
// budget). One thread at least, whose bands the budget may still refuse.
int BandThreadsWithin(const ConversionJob& job, const CanvasPlan& plan, std::size_t budget);

// Records page, draws it in bands on threads threads and stages its image at imagePath. Given
// up, with no image, when control is aborted, or when any band cannot be drawn or encoded: a page
// is whole or not there. enterStep is told when the drawing ends and only the image's end is left
// to write.
PageResult RenderInBands(const PdfPage& page, const CanvasPlan& plan, const ConversionJob& job,
                         int threads, const std::string& imagePath, RenderControl& control,
                         const std::function<void(PageStep)>& enterStep);

} // namespace quorvane
