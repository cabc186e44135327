// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The words the conversion core and its callers share: what a page becomes, how a document's
// conversion is asked for, told about and stopped, and how it ended. Everything of ours includes
// this; it includes nothing of ours.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// The kinds of image file a page becomes.
enum class ImageFormat { Jpeg, Png, Gif, Tiff, Webp };

// The boxes a PDF page defines; the one chosen is the area of the page that becomes its image.
enum class PageBox { Media, Crop, Trim, Bleed, Art };

// The colours an image keeps: those of the page, its shades of grey, or black and white only.
enum class ColourMode { Rgb, Grey, Mono };

// A quality is a magnification: Low renders at 100 per cent, Normal 200, Good 300, Super 400.
enum class Quality { Low, Normal, Good, Super };

// The window's radio buttons and settings.xml number formats and qualities in the order above;
// these turn such a number into its value, and nothing when it names none.
constexpr std::optional<ImageFormat> ImageFormatFromIndex(int index) {
  if (index < static_cast<int>(ImageFormat::Jpeg) || index > static_cast<int>(ImageFormat::Webp))
    return std::nullopt;
  return static_cast<ImageFormat>(index);
}
constexpr std::optional<Quality> QualityFromIndex(int index) {
  if (index < static_cast<int>(Quality::Low) || index > static_cast<int>(Quality::Super))
    return std::nullopt;
  return static_cast<Quality>(index);
}
// A number beyond the four qualities draws at the nearest of them.
constexpr Quality NearestQuality(int index) {
  return index < static_cast<int>(Quality::Low)     ? Quality::Low
         : index > static_cast<int>(Quality::Super) ? Quality::Super
                                                    : static_cast<Quality>(index);
}
// The window's colour choice and settings.xml number colour modes in the order above.
constexpr std::optional<ColourMode> ColourModeFromIndex(int index) {
  if (index < static_cast<int>(ColourMode::Rgb) || index > static_cast<int>(ColourMode::Mono))
    return std::nullopt;
  return static_cast<ColourMode>(index);
}
constexpr int IndexOf(ColourMode mode) {
  return static_cast<int>(mode);
}
constexpr int IndexOf(ImageFormat format) {
  return static_cast<int>(format);
}
constexpr int IndexOf(Quality quality) {
  return static_cast<int>(quality);
}
// How many times the page's size in points a quality draws it (at 72 points per inch).
constexpr int MagnificationOf(Quality quality) {
  return static_cast<int>(quality) + 1;
}

// Messages that need no details of the document. The desktop program shows the first one in a
// message box as well, since nothing can be converted until the engine starts.
inline constexpr const char* kEngineLaunchFailure = "Fail to launch the PDF engine.";
inline constexpr const char* kUnknownImageFormat = "Unknown image format.";

// Called on the caller's thread after every written page with the percentage reached so far.
using ProgressCallback = std::function<void(int percent)>;
// Called on the caller's thread just before each progress call: how many of the pages to convert
// are done so far, and how many there are (pages left as found before the first one not counted).
using PageCountCallback = std::function<void(int pagesDone, int pagesToDo)>;
// Called on the caller's thread after every written page; true ends the document after that page.
using StopCallback = std::function<bool()>;
// Called on the caller's thread, again and again and at short intervals, while a page is being
// rendered and encoded on another thread. A desktop caller runs its event loop here so that its
// window keeps answering; it may even start another conversion from inside it.
using WaitCallback = std::function<void()>;

// How urgently the caller wants a document to end while the page it is to write next is still
// being drawn. A stop otherwise waits for that page, which is written, and ends after it.
enum class StopUrgency {
  None,       // no stop requested
  AfterGrace, // a stop was requested: a page drawing for longer than the grace is given up
  Now,        // every page being drawn is given up at once (the window is closing)
};
// Asked on the caller's thread while it waits for a page, between calls of the wait callback.
using StopUrgencyCallback = std::function<StopUrgency()>;

// What stopped a document short of its last page. Callers decide what to show from this, never
// from the message text.
enum class ConversionFailure {
  None,
  EngineNotStarted, // MuPDF could not be set up (kEngineLaunchFailure)
  UnknownFormat,    // kUnknownImageFormat
  NotOpened,        // "Fail to open PDF file: %s."
  NeedsPassword,    // "%s needs a password." (encrypted, and no password was given)
  WrongPassword,    // "The password for %s is wrong."
  PageNotAcquired,  // "Fail to get PDF page number %d! from %s." (pages counted from 1)
  PageTooLarge,     // "Page %d of %s is too large for this quality." (or resolution, size)
  NotRendered,      // "Fail to render page %d of %s."
  NotWritten,       // "Fail to write image file: %s."
  OutputConflict,   // another document (of this batch, or recorded in an image) has these names
  NoPages,          // "PDF file %s has no pages." (none found, even after repair)
  PageOutOfRange,   // "Page %d is outside %s, which has %d pages." (pages counted from 1)
  NamesRefused,     // the name template does not name every page apart (see ImageNames.h)
};

// How one document's conversion ended. Pages are always written in order, so with every page
// chosen and none skipped the images that exist are those of pages 0 to pagesWritten - 1, each
// complete under its final name.
struct ConversionOutcome {
  enum class Kind {
    Completed, // every page was written (a document of no pages writes none)
    Stopped,   // the stop callback said so after page pagesWritten - 1
    Failed,    // failure says what failed, message says it to the user
  };
  Kind kind = Kind::Completed;
  int pageCount = 0;    // pages in the document, when it was opened
  int pagesWritten = 0; // images committed under their final names
  int pagesSkipped = 0; // chosen pages whose image already existed and was left as it was
  std::vector<std::string> writtenImages; // paths of the images written, in page order
  std::vector<std::string> skippedImages; // paths of the images left as found, in page order
  ConversionFailure failure = ConversionFailure::None;
  std::string message; // empty unless kind is Failed
  std::string reason;  // why message happened when known (the system's words), else empty
  std::vector<std::string> warnings; // pages written with errors in their content, one each

  bool Failed() const { return kind == Kind::Failed; }
};

// A failed outcome with nothing written, for failures found before any page.
inline ConversionOutcome FailedOutcome(ConversionFailure failure, std::string message) {
  ConversionOutcome outcome;
  outcome.kind = ConversionOutcome::Kind::Failed;
  outcome.failure = failure;
  outcome.message = std::move(message);
  return outcome;
}

// The engine's memory budget when none is given: a quarter of the machine's physical memory, at
// most 4 GiB, at least 256 MiB, and at most half of the memory limit of the process's control
// groups (see EngineMemoryBudget in MemoryBudget.h, which defines it).
std::size_t DefaultEngineMemoryLimit();

// Pages firstPage to lastPage of a document, counted from 0; kToLastPage reaches its last page.
struct PageRange {
  static constexpr int kToLastPage = -1;
  int firstPage = 0;
  int lastPage = kToLastPage;
};

// How the encoders trade the size of a file for fidelity.
struct EncodingChoices {
  static constexpr int kDefaultJpegQuality = 75;
  static constexpr int kDefaultWebpQuality = 80;
  int lossyQuality = 0;     // 1 to 100 for JPEG and lossy WebP; 0: each format's default
  bool lossless = false;    // WebP: lossless instead of lossy
  bool progressive = false; // JPEG: progressive instead of baseline
  int JpegQuality() const { return lossyQuality > 0 ? lossyQuality : kDefaultJpegQuality; }
  int WebpQuality() const { return lossyQuality > 0 ? lossyQuality : kDefaultWebpQuality; }
};

// How a conversion uses the machine, and which pages it makes how. The defaults suit the desktop
// program and the command line.
struct ConvertOptions {
  // Threads that render and encode pages ahead of the one being written; 0 picks one for each
  // processor core, up to four.
  int workerThreads = 0;
  // Most bytes that the PDF engine may hold at once, shared by every worker of the conversion;
  // 0 means no limit. Fewer pages are rendered at once when pages are large, and a page that
  // cannot fit fails its document with the too-large or the render message.
  std::size_t engineMemoryLimit = DefaultEngineMemoryLimit();
  // The pages to convert (overlaps allowed; each page is written once, in page order); empty
  // converts every page. A range beyond the document fails it before anything is written.
  std::vector<PageRange> pages;
  // Pixels per inch to render at instead of the quality's magnification; 0 keeps the quality.
  int dotsPerInch = 0;
  // Pixels of every image's longer side, aspect kept; wins over dotsPerInch; 0 keeps the quality.
  int longerSidePixels = 0;
  // A page whose image of this document already exists, whole, under its final name is not
  // converted again (see ImageOrigin.h). Images are synced to the disk before they get their
  // name, so that an image found after a machine crash is whole; an empty or cut-short one is
  // converted again.
  bool skipExisting = false;
  // When not empty, each document's images go beneath the output folder into the document's
  // folder relative to this one (made as needed); a document outside it fails.
  std::string keepFoldersRoot;
  // Quality, lossless and progressive encoding where the format has them.
  EncodingChoices encoding;
  // The area of each page that becomes its image, as viewers show the crop box by default. A box
  // a page lacks falls back as PDF readers do (trim, bleed and art to the crop box, the crop box
  // to the media box); every box is clipped to the media box. /Rotate turns the area as it does
  // the crop box.
  PageBox pageBox = PageBox::Crop;
  // Whether annotations and form fields are drawn over the page's content, as viewers show them;
  // false draws the content alone.
  bool drawAnnotations = true;
  // The colours each image keeps. Grey is one channel in every format that has it; Mono is one bit
  // a pixel where the format has it (PNG, TIFF with CCITT Group 4, GIF of two colours) and grey of
  // only black and white elsewhere.
  ColourMode colour = ColourMode::Rgb;
  // Mono: spreads each pixel's error onto its neighbours (for photographs) instead of cutting at a
  // threshold (for text and line art).
  bool dither = false;
  // The page's background is left transparent instead of white: alpha in PNG, WebP and TIFF, a
  // transparent palette entry in GIF. JPEG has no transparency and is drawn on white. With Mono
  // the pixels are black and white with alpha, which PNG keeps as 8-bit grey and alpha (the
  // command line refuses the pair: its point, one bit a pixel, would be lost).
  bool transparent = false;
  // TIFF: every page of a document in one file named as the document, instead of one per page.
  bool multipage = false;
  // How images are named (see ImageNames.h); empty: "{name}_{page:4}", report_0000.jpg and on.
  // A template that does not read fails every document before anything is written.
  std::string imageNames;
  // Opens the document when it is encrypted; ignored by one that is not. Never written anywhere.
  std::string password;
  // Whether a stop should give up the page being drawn; a page given up is not written and the
  // document ends Stopped after the pages before it. Empty: never asked.
  StopUrgencyCallback stopUrgency;
  // How long a page may have been drawing when a stop of urgency AfterGrace gives it up.
  std::chrono::milliseconds stopGrace{3000};
  // Told the page count of every progress call, for a caller that shows "page k of n"; empty:
  // never told.
  PageCountCallback pageCount;
  // A page still drawing after this long is given up and fails its document with the render
  // message; no real page needs anything near it.
  std::chrono::milliseconds pageTimeLimit{120000};
};

} // namespace quorvane
