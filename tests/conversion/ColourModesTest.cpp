// SPDX-License-Identifier: AGPL-3.0-or-later
// A page converted in every colour mode, with and without a transparent background, in every
// format: the file decoded by an independent decoder (see StoredPixels.h) must have the channels
// and depth that the mode asks, a transparent background where one was asked and the format keeps
// it, opaque ink, a half-opaque fill as its own colour at half alpha (or clear or opaque, in a
// format that has only a transparent entry), and the pixels of the page drawn in that mode, in the
// file's layout (exactly, or within a lossy format's tolerance).

#include "tests/conversion/ConversionTestSupport.h"
#include "tests/conversion/StoredPixels.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/Bilevel.h"
#include "conversion/ConvertDocument.h"
#include "conversion/PdfEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using testing_support::StoredPixels;
using testing_support::TemporaryFolder;

namespace {

// The page: a red fill, a blue fill at half opacity, a line of black text, the rest unpainted.
constexpr double kPageWidthPt = 160;
constexpr double kPageHeightPt = 100;
constexpr fixtures::Color kRed{200, 40, 40};
constexpr fixtures::Color kBlue{30, 60, 220};
const fixtures::Box kRedBox{10, 10, 50, 40};
const fixtures::Box kBlueBox{90, 10, 50, 40};
constexpr int kZoom = 2; // Quality::Normal

bool WriteModesPdf(const fs::path& path) {
  fixtures::PageLayout page;
  page.widthPt = kPageWidthPt;
  page.heightPt = kPageHeightPt;
  page.rects = {{kRedBox, kRed}};
  page.halfOpaqueRects = {{kBlueBox, kBlue}};
  return fixtures::WritePdf(path, {page});
}

struct Point {
  int x;
  int y;
};
Point CentreOf(const fixtures::Box& box) {
  return {static_cast<int>((box.x + box.width / 2) * kZoom),
          static_cast<int>((box.y + box.height / 2) * kZoom)};
}

// One row of the table: what is asked, and what the file must then be.
struct ModeCase {
  ImageFormat format;
  ColourMode colour;
  bool dither;
  bool transparent;
  int colourChannels;    // in the file
  bool alpha;            // in the file
  int bitDepth;          // of the file's samples
  int tolerance;         // 0: lossless, every pixel as drawn; else the mean difference allowed
  bool lossless = false; // WebP: asked lossless
  const char* coding = nullptr; // how the file codes its pixels (StoredPixels::coding), if asked
};

std::string NameOf(const ModeCase& c) {
  const char* formats[] = {"jpeg", "png", "gif", "tiff", "webp"};
  const char* colours[] = {"rgb", "grey", "mono"};
  return std::string(formats[IndexOf(c.format)]) + (c.lossless ? " lossless" : "") + " " +
         colours[IndexOf(c.colour)] + (c.dither ? " dithered" : "") +
         (c.transparent ? " transparent" : "");
}

// JPEG keeps no alpha and has no one-bit form; mono with transparency, which the command line
// refuses, gives black and white with alpha, in 8 bits.
const ModeCase kCases[] = {
    {ImageFormat::Png, ColourMode::Rgb, false, false, 3, false, 8, 0},
    {ImageFormat::Png, ColourMode::Grey, false, false, 1, false, 8, 0},
    {ImageFormat::Png, ColourMode::Mono, false, false, 1, false, 1, 0},
    {ImageFormat::Png, ColourMode::Mono, true, false, 1, false, 1, 0},
    {ImageFormat::Png, ColourMode::Rgb, false, true, 3, true, 8, 0},
    {ImageFormat::Png, ColourMode::Grey, false, true, 1, true, 8, 0},
    {ImageFormat::Png, ColourMode::Mono, false, true, 1, true, 8, 0},
    {ImageFormat::Jpeg, ColourMode::Rgb, false, false, 3, false, 8, 3},
    {ImageFormat::Jpeg, ColourMode::Grey, false, false, 1, false, 8, 3},
    {ImageFormat::Jpeg, ColourMode::Rgb, false, true, 3, false, 8, 3},
    {ImageFormat::Jpeg, ColourMode::Grey, false, true, 1, false, 8, 3},
    {ImageFormat::Tiff, ColourMode::Rgb, false, false, 3, false, 8, 0},
    {ImageFormat::Tiff, ColourMode::Grey, false, false, 1, false, 8, 0},
    {ImageFormat::Tiff, ColourMode::Mono, false, false, 1, false, 1, 0, false, "g4"},
    {ImageFormat::Tiff, ColourMode::Mono, true, false, 1, false, 1, 0, false, "g4"},
    {ImageFormat::Tiff, ColourMode::Rgb, false, true, 3, true, 8, 0},
    {ImageFormat::Tiff, ColourMode::Grey, false, true, 1, true, 8, 0},
    {ImageFormat::Tiff, ColourMode::Mono, false, true, 1, true, 8, 0},
    // WebP holds RGB only: a grey page's greys repeated in red, green and blue.
    {ImageFormat::Webp, ColourMode::Rgb, false, false, 3, false, 8, 0, true, "lossless"},
    {ImageFormat::Webp, ColourMode::Grey, false, false, 3, false, 8, 0, true, "lossless"},
    {ImageFormat::Webp, ColourMode::Mono, false, false, 3, false, 8, 0, true, "lossless"},
    {ImageFormat::Webp, ColourMode::Rgb, false, true, 3, true, 8, 0, true, "lossless"},
    {ImageFormat::Webp, ColourMode::Grey, false, true, 3, true, 8, 0, true, "lossless"},
    {ImageFormat::Webp, ColourMode::Rgb, false, false, 3, false, 8, 3, false, "lossy"},
    {ImageFormat::Webp, ColourMode::Grey, false, false, 3, false, 8, 3, false, "lossy"},
    {ImageFormat::Webp, ColourMode::Rgb, false, true, 3, true, 8, 3, false, "lossy"},
    {ImageFormat::Webp, ColourMode::Grey, false, true, 3, true, 8, 3, false, "lossy"},
    // GIF: a palette of the page's own greys (of as many bits as they need: depth 0, not
    // checked), two colours for black and white, and a transparent entry where asked, which alpha
    // of less than half becomes. This page has fewer than 256 colours, so that even its colour
    // palette holds every one exactly.
    {ImageFormat::Gif, ColourMode::Rgb, false, false, 3, false, 0, 0, false, "palette"},
    {ImageFormat::Gif, ColourMode::Grey, false, false, 1, false, 0, 0, false, "palette"},
    {ImageFormat::Gif, ColourMode::Mono, false, false, 1, false, 1, 0, false, "palette"},
    {ImageFormat::Gif, ColourMode::Mono, true, false, 1, false, 1, 0, false, "palette"},
    {ImageFormat::Gif, ColourMode::Rgb, false, true, 3, true, 0, 0, false, "palette"},
    {ImageFormat::Gif, ColourMode::Grey, false, true, 1, true, 0, 0, false, "palette"},
    {ImageFormat::Gif, ColourMode::Mono, false, true, 1, true, 0, 0, false, "palette"},
};

// The page drawn as a case asks, by the engine directly: what the file must hold.
std::optional<StoredPixels> DrawnAs(const fs::path& pdf, const ModeCase& c) {
  const auto engine = PdfEngine::Start();
  std::optional<PdfDocument> document =
      engine ? PdfDocument::Open(*engine, pdf.string()) : std::nullopt;
  std::optional<PdfPage> page = document ? document->AcquirePage(0) : std::nullopt;
  PageSlot slot;
  const CanvasKind kind{c.colour != ColourMode::Rgb, c.alpha};
  if (!page || !page->DrawPage(kZoom, page->Size().width * kZoom, page->Size().height * kZoom,
                               72 * kZoom, kind, slot))
    return std::nullopt;
  if (c.colour == ColourMode::Mono && !slot.MakeBilevel(c.dither))
    return std::nullopt;
  const PixelView view = slot.View();
  StoredPixels drawn;
  drawn.width = view.width;
  drawn.height = view.height;
  drawn.colourChannels = view.colourComponents;
  drawn.alpha = view.alpha;
  for (int y = 0; y < view.height; ++y)
    drawn.samples.insert(drawn.samples.end(), view.Row(y),
                         view.Row(y) + static_cast<std::ptrdiff_t>(view.width) * view.Components());
  return drawn;
}

// sRGB's luminance of a colour, encoded as sRGB encodes it: the grey a colour-managed renderer
// gives it.
int GreyOf(const fixtures::Color& colour) {
  const auto linear = [](int value) {
    const double v = value / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double y =
      0.2225 * linear(colour.red) + 0.7169 * linear(colour.green) + 0.0606 * linear(colour.blue);
  const double encoded = y <= 0.0031308 ? 12.92 * y : 1.055 * std::pow(y, 1 / 2.4) - 0.055;
  return static_cast<int>(std::lround(encoded * 255));
}

// Whether a pixel's colour channels are near a colour: on a grey page, near its grey in every
// channel the file has.
bool NearColour(const StoredPixels& image, Point at, const fixtures::Color& colour, bool grey,
                int tolerance) {
  const unsigned char* pixel = image.Pixel(at.x, at.y);
  const int wanted[3] = {grey ? GreyOf(colour) : colour.red, grey ? GreyOf(colour) : colour.green,
                         grey ? GreyOf(colour) : colour.blue};
  for (int channel = 0; channel < image.colourChannels; ++channel)
    if (std::abs(pixel[channel] - wanted[channel]) > tolerance)
      return false;
  return true;
}

int AlphaAt(const StoredPixels& image, Point at) {
  return image.alpha ? image.Pixel(at.x, at.y)[image.colourChannels] : 255;
}

// Pixels of the text line (near the bottom-left corner) that are fully opaque black ink.
int InkPixels(const StoredPixels& image) {
  int ink = 0;
  for (int y = image.height - 20 * kZoom; y < image.height; ++y)
    for (int x = 0; x < image.width / 2; ++x)
      ink += image.Pixel(x, y)[0] < 40 && AlphaAt(image, {x, y}) == 255 ? 1 : 0;
  return ink;
}

// Whether a format keeps alpha in full or only as clear and opaque (a palette's transparent
// entry, taken for alpha below half).
bool KeepsPartialAlpha(ImageFormat format) {
  return format != ImageFormat::Gif;
}

// The page as drawn, in the layout the file keeps: its greys repeated in red, green and blue for a
// file of RGB only, its alpha cut at half for a file that has only a transparent entry.
StoredPixels AsKept(const StoredPixels& drawn, const StoredPixels& stored, ImageFormat format) {
  StoredPixels kept = drawn;
  kept.colourChannels = stored.colourChannels;
  kept.samples.clear();
  const std::size_t pixels =
      static_cast<std::size_t>(drawn.width) * static_cast<std::size_t>(drawn.height);
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* pixel =
        drawn.samples.data() + i * static_cast<std::size_t>(drawn.Channels());
    for (int channel = 0; channel < kept.colourChannels; ++channel)
      kept.samples.push_back(pixel[drawn.colourChannels == 1 ? 0 : channel]);
    if (!drawn.alpha)
      continue;
    const unsigned char alpha = pixel[drawn.colourChannels];
    kept.samples.push_back(KeepsPartialAlpha(format) ? alpha : alpha < 128 ? 0 : 255);
  }
  return kept;
}

// How far a file's pixels are from those expected: a pixel clear in both has no colour to
// compare.
struct Difference {
  int pixels = 0;  // that differ in any sample
  double mean = 0; // of the samples
};

Difference DifferenceOf(const StoredPixels& a, const StoredPixels& b) {
  Difference difference;
  double total = 0;
  const std::size_t channels = static_cast<std::size_t>(a.Channels());
  for (std::size_t at = 0; at < a.samples.size(); at += channels) {
    if (a.alpha && a.samples[at + channels - 1] == 0 && b.samples[at + channels - 1] == 0)
      continue;
    bool differs = false;
    for (std::size_t i = at; i < at + channels; ++i) {
      total += std::abs(a.samples[i] - b.samples[i]);
      differs = differs || a.samples[i] != b.samples[i];
    }
    difference.pixels += differs ? 1 : 0;
  }
  difference.mean = total / static_cast<double>(a.samples.size());
  return difference;
}

void CheckFile(const fs::path& image, const StoredPixels& drawn, const ModeCase& c) {
  const std::optional<StoredPixels> stored = testing_support::DecodeAsStored(image);
  ASSERT_TRUE(stored) << image;
  ASSERT_EQ(stored->width, kPageWidthPt * kZoom);
  ASSERT_EQ(stored->height, kPageHeightPt * kZoom);
  ASSERT_EQ(stored->colourChannels, c.colourChannels);
  ASSERT_EQ(stored->alpha, c.alpha);
  if (c.bitDepth != 0) {
    EXPECT_EQ(stored->bitDepth, c.bitDepth);
  }
  if (c.coding != nullptr) {
    EXPECT_EQ(stored->coding, c.coding);
  }

  // What the page must look like, whatever drew it.
  const Point corner{2, 2};
  EXPECT_EQ(AlphaAt(*stored, corner), c.alpha ? 0 : 255) << "the unpainted background";
  if (!c.alpha) {
    EXPECT_GE(stored->Pixel(corner.x, corner.y)[0], 250) << "drawn on white";
  }
  EXPECT_GT(InkPixels(*stored), 20) << "the text, opaque";
  const Point red = CentreOf(kRedBox);
  const Point blue = CentreOf(kBlueBox);
  EXPECT_EQ(AlphaAt(*stored, red), 255);
  const bool grey = c.colour != ColourMode::Rgb;
  if (c.colour == ColourMode::Mono) {
    EXPECT_TRUE(std::all_of(
        stored->samples.begin(), stored->samples.end(), [&, i = 0](unsigned char sample) mutable {
          const bool alphaSample = c.alpha && i++ % stored->Channels() == stored->colourChannels;
          return alphaSample || sample == 0 || sample == 255;
        }));
  } else {
    const int tolerance = c.tolerance == 0 ? 2 : 6;
    EXPECT_TRUE(NearColour(*stored, red, kRed, grey, tolerance));
    if (c.alpha) {
      // Half opaque, in its own colour: straight alpha, not premultiplied. A transparent entry
      // takes it as opaque or clear, as the page's own alpha there is over or under half.
      if (KeepsPartialAlpha(c.format)) {
        EXPECT_NEAR(AlphaAt(*stored, blue), 128, 2);
      } else {
        EXPECT_EQ(AlphaAt(*stored, blue), AlphaAt(drawn, blue) < 128 ? 0 : 255);
      }
      if (AlphaAt(*stored, blue) != 0) {
        EXPECT_TRUE(NearColour(*stored, blue, kBlue, grey, tolerance));
      }
    } else {
      // Blended with white in the colours drawn: a grey page blends the greys.
      const auto halfWay = [](int value) {
        return static_cast<unsigned char>((value + 255 + 1) / 2);
      };
      const fixtures::Color overWhite =
          grey ? fixtures::Color{halfWay(GreyOf(kBlue)), halfWay(GreyOf(kBlue)),
                                 halfWay(GreyOf(kBlue))}
               : fixtures::Color{halfWay(kBlue.red), halfWay(kBlue.green), halfWay(kBlue.blue)};
      EXPECT_TRUE(NearColour(*stored, blue, overWhite, false, tolerance));
    }
  }

  // And exactly what the engine draws in that mode (within the tolerance of a lossy format).
  const StoredPixels expected = AsKept(drawn, *stored, c.format);
  ASSERT_EQ(expected.samples.size(), stored->samples.size());
  const Difference difference = DifferenceOf(*stored, expected);
  if (c.tolerance == 0) {
    EXPECT_EQ(difference.pixels, 0);
  } else {
    EXPECT_LE(difference.mean, c.tolerance);
  }
}

} // namespace

TEST(ColourModes, conversion_colour_modes_give_the_channels_depth_and_alpha_asked) {
  TemporaryFolder folder;
  const fs::path pdf = folder / "page.pdf";
  ASSERT_TRUE(WriteModesPdf(pdf));
  for (const ModeCase& c : kCases) {
    SCOPED_TRACE(NameOf(c));
    const std::optional<StoredPixels> drawn = DrawnAs(pdf, c);
    ASSERT_TRUE(drawn);
    const fs::path out = folder / NameOf(c);
    fs::create_directories(out);
    ConvertOptions options;
    options.colour = c.colour;
    options.dither = c.dither;
    options.transparent = c.transparent;
    options.encoding.lossless = c.lossless;
    options.workerThreads = 1;
    const ConversionOutcome outcome =
        ConvertDocumentOutcome(pdf.string(), out.string(), c.format, Quality::Normal, options);
    ASSERT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << outcome.message;
    ASSERT_EQ(outcome.writtenImages.size(), 1u);
    CheckFile(outcome.writtenImages[0], *drawn, c);
  }
}

// Grey is drawn in grey, not taken from one channel of the colour page: each colour's grey is its
// luminance, and the grey page and the colour page agree wherever the colour page is grey.
TEST(ColourModes, conversion_grey_page_is_the_luminance_of_the_colour_page) {
  TemporaryFolder folder;
  const fs::path pdf = folder / "page.pdf";
  fixtures::PageLayout page;
  page.widthPt = 200;
  page.heightPt = 40;
  const fixtures::Color colours[] = {{255, 0, 0},     {0, 255, 0},   {0, 0, 255},
                                     {128, 128, 128}, {200, 40, 40}, {30, 160, 90}};
  for (int i = 0; i < 6; ++i)
    page.rects.push_back({{i * 30.0 + 5, 5, 25, 25}, colours[i]});
  page.withText = false;
  ASSERT_TRUE(fixtures::WritePdf(pdf, {page}));
  const ModeCase grey{ImageFormat::Png, ColourMode::Grey, false, false, 1, false, 8, 0};
  const std::optional<StoredPixels> drawn = DrawnAs(pdf, grey);
  ASSERT_TRUE(drawn);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const int measured = drawn->Pixel((i * 30 + 17) * kZoom, 17 * kZoom)[0];
    EXPECT_NEAR(measured, GreyOf(colours[i]), 2);
  }
}
