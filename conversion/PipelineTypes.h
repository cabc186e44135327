// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: what the page pipeline's parts pass between them. A document's
// job, the page a worker takes on, and the page it hands over.

#include "conversion/ConversionTypes.h"
#include "conversion/ImageOutput.h"
#include "conversion/PdfEngine.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

// Pages up to this canvas (about 4600 pixels square) are drawn whole, as fast as ever; larger
// ones in bands, in bounded memory and on every core.
inline constexpr std::size_t kDefaultBandThreshold = std::size_t{64} << 20;
inline constexpr int kDefaultBandRows = 256;

// What one document's conversion needs to know to produce any of its pages.
struct ConversionJob {
  std::string filePath;
  std::string outputDir;
  std::string baseName;
  std::string origin;    // recorded in every image (see ImageOrigin.h)
  bool syncData = false; // every image's data reaches the disk before it is handed over
  EncodingChoices encoding;
  std::string password; // for the workers' copies of an encrypted document
  ImageFormat imageFormat = ImageFormat::Jpeg;
  NameTemplate names;
  int renderScale = 1;
  int dotsPerInch = 0;                 // replaces renderScale when not 0
  int longerSidePixels = 0;            // replaces both when not 0
  PageDrawing drawing;                 // the box drawn, and whether with annotations
  ColourMode colour = ColourMode::Rgb; // see ConvertOptions
  bool dither = false;                 // Mono: error diffusion instead of the threshold
  bool transparent = false;            // the background left transparent, except in JPEG
  int pageCount = 0;
  bool pageTreeRebuilt = false; // the workers' copies rebuild it alike; else they trust it
  std::vector<int> pages;       // the pages to produce, in order
  // TIFF: every page goes into the one file documentPath, each page's own file only staged.
  bool multipage = false;
  std::string documentPath;
  // A page whose canvas would take more bytes than bandThreshold is drawn in bands of bandRows
  // rows, on up to bandThreads threads at once (0: one for each core), where its format allows
  // (see BandedPage.h).
  std::size_t bandThreshold = kDefaultBandThreshold;
  int bandRows = kDefaultBandRows;
  int bandThreads = 0;
};

// A position of the pipeline's sequence that a worker took on, with what it needs to produce it.
struct PageTask {
  int position = 0;
  std::shared_ptr<const ConversionJob> job;
  int pageIndex = 0;
  bool wanted = true; // false: its document was given up, and the worker only hands it over
};

enum class PageOutcome {
  Written,
  NotAcquired,
  TooLarge,
  NotRendered,
  NotWritten,
  OverBudget,  // the engine's memory limit was reached while opening, loading or drawing it
  OutOfMemory, // the system refused this program memory (std::bad_alloc)
};

// The most pixels an image may have on a side: what a 16-bit signed value holds, and less where
// the format allows less.
inline constexpr std::int64_t kLargestImageSide = 32767;
inline constexpr std::int64_t kLargestWebpSide = 16383;
inline constexpr std::int64_t LargestImageSide(ImageFormat format) {
  return format == ImageFormat::Webp ? kLargestWebpSide : kLargestImageSide;
}

// Why a page is too large: the canvas it would need, and the limit that canvas passes.
struct CanvasRefusal {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::size_t canvasBudget = 0; // the memory for pages it does not fit in; 0: a side is too long
  std::int64_t largestSide = kLargestImageSide; // the longest side the format allows
  int bytesPerPixel = 3;                        // of the canvas, as its colours and alpha need
  std::uint64_t bandBytes = 0; // drawn in bands: what the bands of one thread need; else 0
};

// The steps of producing a page, each watched for the time limit and the stop on its own.
enum class PageStep {
  Opening,        // the worker opens its copy of the document
  Loading,        // the page is loaded
  WaitingForRoom, // for the memory of its canvas; never timed, since other pages hold it
  Drawing,
  Encoding,
};

// The answer to a worker that asks the canvas budget for room.
enum class CanvasGrant {
  Granted,
  TooLarge,  // the canvas alone is more than the whole budget
  Cancelled, // the page was given up, or the pipeline shut down, while it waited
};

// One finished page as a worker hands it over. Moving it never allocates, so that a worker can
// always hand over the page it took on.
struct PageResult {
  PageOutcome outcome = PageOutcome::NotRendered;
  StagedImage image;
  std::string writeError; // the writer's message when outcome is NotWritten
  int contentErrors = 0;  // errors inside the page's content that the drawing passed over
  std::vector<EngineWarning> warnings; // MuPDF's, while the page was loaded and drawn
  int warningsLeftOut = 0;             // further warnings, beyond those kept
  CanvasRefusal refusal;               // when outcome is TooLarge
  PageStep step = PageStep::Drawing;   // the step the page was at when the caller gave it up
};

} // namespace quorvane
