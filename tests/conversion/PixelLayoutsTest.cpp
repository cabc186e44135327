// SPDX-License-Identifier: AGPL-3.0-or-later
// Every pixel layout a page can arrive in (RGB or grey, with or without alpha, black and white)
// written as TIFF, WebP and GIF and read back through the formats' own libraries (libtiff,
// libwebp, giflib), which share no code with the writers: each pixel must come back as it was,
// within the tolerance of lossy WebP, and as the format can hold it (GIF: alpha below half is
// its transparent entry). A view no writer can read is refused with a reason, and nothing is
// written.

#include "tests/conversion/ConversionTestSupport.h"

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

// Makes a known picture in each layout, writes it through one of the writers and compares the
// decoded file with it. A Picture lends its pixels as a PixelView to WriteTarget; ReadTarget
// brings each format back to the same row-major RGBA form, which Picture::At also gives, so one
// comparison serves all formats. Further tests read the TIFF tags and the GIF palette directly,
// and the last one passes views that break one rule at a time. A view only borrows its pixels, so
// their owner must live until the writer returns.
constexpr int kWidth = 45; // not a multiple of 8: black and white rows end inside a byte
constexpr int kHeight = 29;

// bilevel says that the values are only 0 and 255, not that they are packed: such a picture still
// has a whole byte for each pixel.
struct Layout {
  const char* name;
  int colourComponents;
  bool alpha;
  bool bilevel;
};

// The order matters: the table of expected TIFF fields follows it, and the GIF test picks the mono
// layout as entry 4.
constexpr std::array<Layout, 6> kLayouts{{{"rgb", 3, false, false},
                                          {"rgb+alpha", 3, true, false},
                                          {"grey", 1, false, false},
                                          {"grey+alpha", 1, true, false},
                                          {"mono", 1, false, true},
                                          {"mono+alpha", 1, true, true}}};

using Rgba = std::array<int, 4>;

// A picture in a layout: smooth enough for lossy WebP, of fewer than 255 colours so that a GIF
// keeps them, and with every kind of alpha (none, some, half, all).
struct Picture {
  Layout layout;
  std::vector<unsigned char> pixels;

  explicit Picture(const Layout& l) : layout(l) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Constant over blocks of 3 x 4 pixels, so there are at most 15 * 8 = 120 colours. At x =
        // 10, y = 9 the level is 3 * 16 + 2 * 8 = 64.
        const int level = (x / 3 * 16 + y / 4 * 8) % 256;
        if (layout.bilevel) {
          // A chequerboard of 5 x 3 cells, so colours change in the middle of a byte once the
          // pixels are packed eight to a byte.
          pixels.push_back((x / 5 + y / 3) % 2 == 0 ? 0 : 255);
        } else if (layout.colourComponents == 1) {
          pixels.push_back(static_cast<unsigned char>(level));
        } else {
          // The third channel needs no wrapping: the last row gives 28 / 4 * 32 = 224.
          pixels.insert(pixels.end(),
                        {static_cast<unsigned char>(level), static_cast<unsigned char>(255 - level),
                         static_cast<unsigned char>(y / 4 * 32)});
        }
        if (layout.alpha)
          pixels.push_back(AlphaAt(x, y));
      }
  }

  // Alpha changes every 8 columns and 6 rows and takes in both sides of the GIF cut. In the top
  // row, x = 17 gives 127, which GIF makes transparent, and x = 24 gives 128, which it keeps.
  static unsigned char AlphaAt(int x, int y) {
    static constexpr std::array<unsigned char, 6> kAlphas{0, 255, 127, 128, 40, 255};
    return kAlphas[static_cast<std::size_t>((x / 8 + y / 6) % 6)];
  }

  int Components() const { return layout.colourComponents + (layout.alpha ? 1 : 0); }

  // Rows are packed without padding, so the stride is the width times the components. The view
  // points into this picture's vector and is valid only while the picture lives. The TIFF field
  // test expects the resolution 150 set here.
  PixelView View() const {
    PixelView view{pixels.data(), kWidth, kHeight,
                   static_cast<std::ptrdiff_t>(kWidth) * Components(), 150};
    view.colourComponents = layout.colourComponents;
    view.alpha = layout.alpha;
    view.bilevel = layout.bilevel;
    return view;
  }

  // Gives each layout as RGBA: grey is repeated in three channels, and a picture without alpha
  // counts as opaque. With four components, pixel (2, 1) starts at byte (45 + 2) * 4 = 188.
  Rgba At(int x, int y) const {
    const unsigned char* p =
        pixels.data() + (static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)) *
                            static_cast<std::size_t>(Components());
    const int alpha = layout.alpha ? p[layout.colourComponents] : 255;
    if (layout.colourComponents == 1)
      return {p[0], p[0], p[0], alpha};
    return {p[0], p[1], p[2], alpha};
  }
};

// The common form of all decoders: one RGBA entry a pixel, row after row from the top. At does not
// check its coordinates.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;
  const Rgba& At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

using TiffHandle = std::unique_ptr<TIFF, void (*)(TIFF*)>;

// A failed open gives an empty handle, for which unique_ptr does not call TIFFClose, so callers
// need only test the handle.
TiffHandle OpenTiff(const fs::path& path) {
  return TiffHandle(TIFFOpen(path.c_str(), "r"), TIFFClose);
}

// Without alpha through libtiff's RGBA interface, which reads any photometric; with alpha through
// the scanlines, since that interface premultiplies unassociated alpha.
std::optional<Decoded> ReadTiff(const fs::path& path) {
  const TiffHandle tiff = OpenTiff(path);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples = 0;
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples))
    return std::nullopt;
  Decoded decoded{static_cast<int>(width), static_cast<int>(height), {}};
  // A file without the tag, or with none listed, has no alpha. The array that libtiff hands back
  // through extra stays its own and must not be freed.
  if (!TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) || extraCount == 0) {
    std::vector<std::uint32_t> abgr(static_cast<std::size_t>(width) * height);
    // The orientation is asked for explicitly because libtiff otherwise puts the origin at the
    // bottom left, which would turn the rows upside down against the picture.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, abgr.data(), ORIENTATION_TOPLEFT, 0))
      return std::nullopt;
    for (const std::uint32_t pixel : abgr)
      decoded.pixels.push_back(
          {static_cast<int>(TIFFGetR(pixel)), static_cast<int>(TIFFGetG(pixel)),
           static_cast<int>(TIFFGetB(pixel)), static_cast<int>(TIFFGetA(pixel))});
    return decoded;
  }
  std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff.get())));
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff.get(), row.data(), y, 0) != 1)
      return std::nullopt;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Relies on samples of 8 bits stored side by side, so a pixel starts at x * samples.
      const unsigned char* p = row.data() + static_cast<std::size_t>(x) * samples;
      // Only two shapes are handled: two samples are grey and alpha, anything else is taken as RGB
      // and alpha.
      decoded.pixels.push_back(samples == 2 ? Rgba{p[0], p[0], p[0], p[1]}
                                            : Rgba{p[0], p[1], p[2], p[3]});
    }
  }
  return decoded;
}

std::optional<Decoded> ReadWebp(const fs::path& path) {
  // A file that cannot be opened gives no bytes; the decoder then fails and the result is empty.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int width = 0;
  int height = 0;
  // The buffer belongs to libwebp and has to be released with WebPFree. It holds 4 bytes a pixel
  // without row padding.
  const std::unique_ptr<std::uint8_t, void (*)(void*)> rgba(
      WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width,
                     &height),
      WebPFree);
  if (!rgba)
    return std::nullopt;
  Decoded decoded{width, height, {}};
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
       ++i) {
    const std::uint8_t* p = rgba.get() + i * 4;
    decoded.pixels.push_back({p[0], p[1], p[2], p[3]});
  }
  return decoded;
}

// greyPalette starts true and is cleared by the first entry whose channels differ. A
// minimumCodeSize of 0 means that the image data was not found.
struct GifInfo {
  int colorCount = 0;
  int minimumCodeSize = 0;
  bool greyPalette = true;
};

// The transparent entry decodes as alpha 0, every other as opaque.
std::optional<Decoded> ReadGif(const fs::path& path, GifInfo* info = nullptr) {
  int error = 0;
  const std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
      DGifOpenFileName(path.c_str(), &error), [](GifFileType* file) {
        int closeError = 0;
        DGifCloseFile(file, &closeError);
      });
  // DGifSlurp reads the whole file into memory. Anything but exactly one image counts as a
  // failure.
  if (!gif || DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount != 1)
    return std::nullopt;
  GraphicsControlBlock control{};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  // Fails when the image has no graphics control extension; the picture then has no transparent
  // entry.
  if (DGifSavedExtensionToGCB(gif.get(), 0, &control) != GIF_OK)
    control.TransparentColor = NO_TRANSPARENT_COLOR;
  const SavedImage& image = gif->SavedImages[0];
  // An image's own colour table takes precedence over the one shared by the file.
  const ColorMapObject* map =
      image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
  if (map == nullptr)
    return std::nullopt;
  Decoded decoded{image.ImageDesc.Width, image.ImageDesc.Height, {}};
  for (int i = 0; i < decoded.width * decoded.height; ++i) {
    const int index = image.RasterBits[i];
    // An index past the table means a damaged image and would read outside the colours.
    if (index >= map->ColorCount)
      return std::nullopt;
    const GifColorType& c = map->Colors[index];
    decoded.pixels.push_back({c.Red, c.Green, c.Blue, index == control.TransparentColor ? 0 : 255});
  }
  if (info != nullptr) {
    info->colorCount = map->ColorCount;
    for (int i = 0; i < map->ColorCount; ++i)
      if (map->Colors[i].Red != map->Colors[i].Green || map->Colors[i].Red != map->Colors[i].Blue)
        info->greyPalette = false;
    // The code size follows the header, the table and the extensions: find the descriptor.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t descriptor = bytes.rfind('\x2C', bytes.size() - 1);
    // The signature and the screen descriptor take 6 + 7 = 13 bytes, then come 3 bytes for each
    // colour. This counts on the table being the file's shared one.
    std::size_t at = 13 + 3 * static_cast<std::size_t>(map->ColorCount);
    while (at < bytes.size() && bytes[at] == '\x21') { // skip the extensions
      // Steps over the introducer and the label, then over blocks that each start with their
      // length, up to the zero that ends them. A graphics control extension with one block of 4
      // takes 2 + 5 + 1 = 8 bytes.
      at += 2;
      while (at < bytes.size() && bytes[at] != 0)
        at += static_cast<unsigned char>(bytes[at]) + 1u;
      ++at;
    }
    if (at < bytes.size() && bytes[at] == '\x2C' && descriptor != std::string::npos)
      info->minimumCodeSize = static_cast<unsigned char>(bytes[at + 10]);
  }
  return decoded;
}

// WebP appears twice because its two modes are judged differently: lossless must return exact
// colours, lossy only close ones.
enum class Target { Tiff, WebpLossless, WebpLossy, Gif };

struct Case {
  const char* name;
  Target target;
  const char* extension;
};

constexpr std::array<Case, 4> kTargets{{{"tiff", Target::Tiff, ".tif"},
                                        {"webp lossless", Target::WebpLossless, ".webp"},
                                        {"webp lossy", Target::WebpLossy, ".webp"},
                                        {"gif", Target::Gif, ".gif"}}};

// Opening with w+b creates or empties the file before the writer runs, so a refused view still
// leaves a file, of no bytes. The stream is closed on return, which flushes it, so the caller can
// read the file straight away.
bool WriteTarget(Target target, const fs::path& path, const PixelView& view, std::string& reason,
                 std::string_view origin = {}) {
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "w+b"),
                                                                std::fclose);
  if (!file)
    return false;
  switch (target) {
  case Target::Tiff:
    return WriteTiff(file.get(), view, &reason, origin);
  case Target::WebpLossless:
    return WriteWebp(file.get(), view, EncodingChoices{0, true, false}, &reason, origin);
  case Target::WebpLossy:
    return WriteWebp(file.get(), view, EncodingChoices{90, false, false}, &reason, origin);
  case Target::Gif:
    return WriteGif(file.get(), view, &reason, origin);
  }
  return false;
}

std::optional<Decoded> ReadTarget(Target target, const fs::path& path) {
  switch (target) {
  case Target::Tiff:
    return ReadTiff(path);
  case Target::WebpLossless:
  case Target::WebpLossy:
    return ReadWebp(path);
  case Target::Gif:
    return ReadGif(path);
  }
  return std::nullopt;
}

// What the format keeps of a pixel: GIF cuts alpha at half.
Rgba Expected(Target target, Rgba pixel) {
  // Moves 127 to 0 and 128 to 255. Other formats keep alpha as it is, and the colour channels are
  // left alone.
  if (target == Target::Gif)
    pixel[3] = pixel[3] < 128 ? 0 : 255;
  return pixel;
}

} // namespace

TEST(PixelLayouts, writers_every_layout_decodes_to_its_pixels_in_every_format) {
  TemporaryFolder folder;
  for (const Layout& layout : kLayouts) {
    const Picture picture(layout);
    for (const Case& target : kTargets) {
      SCOPED_TRACE(std::string(layout.name) + " as " + target.name);
      // The name holds both layout and target, since the two WebP targets share an extension and
      // would otherwise overwrite each other.
      const fs::path path =
          folder / (std::string(layout.name) + "-" + target.name + target.extension);
      std::string reason;
      ASSERT_TRUE(WriteTarget(target.target, path, picture.View(), reason)) << reason;
      const std::optional<Decoded> decoded = ReadTarget(target.target, path);
      ASSERT_TRUE(decoded);
      ASSERT_EQ(decoded->width, kWidth);
      ASSERT_EQ(decoded->height, kHeight);
      const bool lossy = target.target == Target::WebpLossy;
      // Sums the differences over all three channels of the pixels that are not fully transparent.
      // Only lossy WebP is judged by the mean; the exact formats have already failed at the first
      // difference.
      long long colourError = 0;
      int colouredPixels = 0;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          const Rgba want = Expected(target.target, picture.At(x, y));
          const Rgba& got = decoded->At(x, y);
          // Alpha is coded without loss even in lossy WebP.
          ASSERT_EQ(got[3], want[3]) << x << "," << y;
          if (want[3] == 0)
            continue; // a transparent pixel's colour is not kept
          for (std::size_t c = 0; c < 3; ++c) {
            if (!lossy) {
              ASSERT_EQ(got[c], want[c]) << x << "," << y << " channel " << c;
            }
            colourError += std::abs(got[c] - want[c]);
          }
          ++colouredPixels;
        }
      if (lossy) {
        // Chroma at half resolution blurs the picture's sharp colour edges a little.
        EXPECT_LT(static_cast<double>(colourError) / (3.0 * colouredPixels), 8.0);
      }
    }
  }
}

namespace {

// Every field starts as zero or empty, so a tag that could not be read shows up as a mismatch with
// the expected value.
struct TiffFields {
  std::uint16_t photometric = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t samples = 0;
  std::uint16_t compression = 0;
  std::uint16_t extraSample = 0; // EXTRASAMPLE_* of the first extra sample; 0 without one
  float xResolution = 0;
  float yResolution = 0;
  std::uint16_t resolutionUnit = 0;
  std::string profileSpace; // the ICC profile's colour space, "" without a profile
  std::string description;
};

// Returns words so that a failed comparison is easy to read. A profile that does not parse gives
// "unreadable", which stays distinct from the empty string of a file without one.
std::string ProfileSpace(const void* data, std::uint32_t size) {
  const std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(cmsOpenProfileFromMem(data, size),
                                                                  cmsCloseProfile);
  if (!profile)
    return "unreadable";
  switch (cmsGetColorSpace(profile.get())) {
  case cmsSigRgbData:
    return "RGB";
  case cmsSigGrayData:
    return "GRAY";
  default:
    return "other";
  }
}

TiffFields ReadFields(const fs::path& path) {
  TiffFields fields;
  const TiffHandle tiff = OpenTiff(path);
  if (!tiff)
    return fields;
  // The defaulted calls fill in the TIFF default where a tag is absent. The resolution tags below
  // use the plain call, so their absence leaves 0.
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PHOTOMETRIC, &fields.photometric);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &fields.bitsPerSample);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &fields.samples);
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &fields.compression);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0)
    fields.extraSample = extra[0];
  TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &fields.xResolution);
  TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &fields.yResolution);
  TIFFGetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &fields.resolutionUnit);
  std::uint32_t profileSize = 0;
  void* profile = nullptr;
  // The profile and the description belong to libtiff and last only as long as the handle, so what
  // is needed goes into strings before it closes.
  if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &profileSize, &profile))
    fields.profileSpace = ProfileSpace(profile, profileSize);
  char* description = nullptr;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEDESCRIPTION, &description))
    fields.description = description;
  return fields;
}

} // namespace

TEST(PixelLayouts, writers_tiff_fields_say_each_layout) {
  struct Want {
    std::uint16_t photometric;
    std::uint16_t bitsPerSample;
    std::uint16_t samples;
    std::uint16_t compression;
    std::uint16_t extraSample;
    const char* profileSpace;
  };
  // In the order of kLayouts. Black and white with alpha has no one-bit form: grey and alpha.
  const std::array<Want, 6> wants{{
      {PHOTOMETRIC_RGB, 8, 3, COMPRESSION_ADOBE_DEFLATE, 0, "RGB"},
      {PHOTOMETRIC_RGB, 8, 4, COMPRESSION_ADOBE_DEFLATE, EXTRASAMPLE_UNASSALPHA, "RGB"},
      {PHOTOMETRIC_MINISBLACK, 8, 1, COMPRESSION_ADOBE_DEFLATE, 0, "GRAY"},
      {PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_ADOBE_DEFLATE, EXTRASAMPLE_UNASSALPHA, "GRAY"},
      {PHOTOMETRIC_MINISWHITE, 1, 1, COMPRESSION_CCITTFAX4, 0, ""},
      {PHOTOMETRIC_MINISBLACK, 8, 2, COMPRESSION_ADOBE_DEFLATE, EXTRASAMPLE_UNASSALPHA, "GRAY"},
  }};
  TemporaryFolder folder;
  // The index pairs each layout with its row in wants, so both tables have to change together.
  for (std::size_t i = 0; i < kLayouts.size(); ++i) {
    SCOPED_TRACE(kLayouts[i].name);
    const fs::path path = folder / (std::string(kLayouts[i].name) + ".tif");
    std::string reason;
    // The temporary Picture lives until the end of the full expression, so its view stays valid
    // while WriteTarget runs.
    ASSERT_TRUE(WriteTarget(Target::Tiff, path, Picture(kLayouts[i]).View(), reason, "/docs/a.pdf"))
        << reason;
    const TiffFields fields = ReadFields(path);
    EXPECT_EQ(fields.photometric, wants[i].photometric);
    EXPECT_EQ(fields.bitsPerSample, wants[i].bitsPerSample);
    EXPECT_EQ(fields.samples, wants[i].samples);
    EXPECT_EQ(fields.compression, wants[i].compression);
    EXPECT_EQ(fields.extraSample, wants[i].extraSample);
    EXPECT_EQ(fields.profileSpace, wants[i].profileSpace);
    EXPECT_EQ(fields.resolutionUnit, RESUNIT_INCH);
    // An exact comparison works because 150 has an exact float form.
    EXPECT_EQ(fields.xResolution, 150.0f);
    EXPECT_EQ(fields.yResolution, 150.0f);
    EXPECT_EQ(fields.description, OriginComment("/docs/a.pdf"));
    // Reads the origin back through the program's own reader, so the description must be not only
    // stored but also understood.
    EXPECT_EQ(InspectExistingImage(path.string(), ImageFormat::Tiff).origin, "/docs/a.pdf");
  }
}

TEST(PixelLayouts, writers_gif_of_grey_and_black_and_white_needs_no_quantizer) {
  TemporaryFolder folder;
  std::string reason;
  GifInfo mono;
  ASSERT_TRUE(WriteTarget(Target::Gif, folder / "mono.gif", Picture(kLayouts[4]).View(), reason))
      << reason;
  ASSERT_TRUE(ReadGif(folder / "mono.gif", &mono));
  // The table holds exactly black and white, although the pixels arrive as whole bytes.
  EXPECT_EQ(mono.colorCount, 2);
  EXPECT_EQ(mono.minimumCodeSize, 2); // the smallest GIF allows
  EXPECT_TRUE(mono.greyPalette);
  // 240 greys of a ramp come back exactly: no quantizer merged or dithered them.
  std::vector<unsigned char> ramp;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 15; ++x)
      ramp.push_back(static_cast<unsigned char>(y * 15 + x + 7));
  PixelView view{ramp.data(), 15, 16, 15, 72};
  view.colourComponents = 1;
  ASSERT_TRUE(WriteTarget(Target::Gif, folder / "ramp.gif", view, reason)) << reason;
  GifInfo grey;
  const std::optional<Decoded> decoded = ReadGif(folder / "ramp.gif", &grey);
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(grey.greyPalette);
  for (std::size_t i = 0; i < ramp.size(); ++i)
    ASSERT_EQ(decoded->pixels[i], (Rgba{ramp[i], ramp[i], ramp[i], 255})) << i;
}

TEST(PixelLayouts, writers_gif_with_alpha_quantizes_the_opaque_pixels_only) {
  // A picture of thousands of colours inside a transparent frame whose hidden colours are far
  // from them: exactly the pixels of alpha below half are transparent, and the others come out
  // as near to their colours as those of the same picture without the frame.
  constexpr int kSide = 96;
  constexpr int kFrame = 10;
  // Both variants have the same inner 76 x 76 pixels and differ only in the frame: hidden reds of
  // low alpha, or opaque white.
  const auto picture = [&](bool framed) {
    std::vector<unsigned char> rgba;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const bool frame = x < kFrame || y < kFrame || x >= kSide - kFrame || y >= kSide - kFrame;
        if (frame && framed)
          rgba.insert(rgba.end(), {255, 0, static_cast<unsigned char>(x * 20),
                                   static_cast<unsigned char>(x % 2 ? 0 : 100)});
        else if (frame)
          rgba.insert(rgba.end(), {255, 255, 255, 255});
        else
          rgba.insert(rgba.end(),
                      {static_cast<unsigned char>(x * 2 + y), static_cast<unsigned char>(y * 2),
                       static_cast<unsigned char>((x * y) % 256), 200});
      }
    return rgba;
  };
  TemporaryFolder folder;
  // Writes one variant, checks its transparency and returns the mean colour error of the inner
  // pixels. It uses EXPECT throughout because GoogleTest's ASSERT macros need a function that
  // returns void.
  const auto innerError = [&](bool framed) {
    const std::vector<unsigned char> rgba = picture(framed);
    PixelView view{rgba.data(), kSide, kSide, kSide * 4, 72};
    view.alpha = true;
    std::string reason;
    const fs::path path = folder / (framed ? "framed.gif" : "plain.gif");
    EXPECT_TRUE(WriteTarget(Target::Gif, path, view, reason)) << reason;
    GifInfo info;
    const std::optional<Decoded> decoded = ReadGif(path, &info);
    EXPECT_TRUE(decoded);
    // Returning a huge error avoids reading an empty result; for the framed picture it also makes
    // the final comparison fail.
    if (!decoded)
      return 1e9;
    EXPECT_EQ(info.colorCount, 256);
    long long error = 0;
    int inner = 0;
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const unsigned char* p = rgba.data() + (y * kSide + x) * 4;
        const Rgba& got = decoded->At(x, y);
        // Checked over the frame as well, so transparency must neither spread into the picture nor
        // be lost at its edge.
        EXPECT_EQ(got[3], p[3] < 128 ? 0 : 255) << x << "," << y;
        // Frame pixels are left out of the error: they differ between the variants, and hidden
        // colours need not come back.
        if (x < kFrame || y < kFrame || x >= kSide - kFrame || y >= kSide - kFrame)
          continue;
        for (int c = 0; c < 3; ++c)
          error += std::abs(got[static_cast<std::size_t>(c)] - p[c]);
        ++inner;
      }
    return static_cast<double>(error) / (3.0 * inner);
  };
  const double framed = innerError(true);
  const double plain = innerError(false);
  // Allows a tenth more plus half a level, so a plain error of 4.0 lets the framed one reach 4.9.
  // If the hidden frame colours took up palette entries, the framed error would grow.
  EXPECT_LT(framed, plain * 1.1 + 0.5) << "framed " << framed << ", plain " << plain;
}

TEST(PixelLayouts, writers_refuse_a_view_they_cannot_read) {
  // Far more bytes than a 16 x 16 view can claim, 16 * 16 * 4 = 1024, so a writer that wrongly
  // accepts a view with this pointer still reads inside the buffer.
  const std::vector<unsigned char> pixels(64 * 64 * 4, 128);
  // Starts from a sound RGB view of 16 x 16 with rows of 48 bytes and lets each case change one
  // field, so the refusal can be due to that field alone.
  const auto view = [&](auto change) {
    PixelView v{pixels.data(), 16, 16, 16 * 3, 72};
    change(v);
    return v;
  };
  // Alpha raises a row to 16 * 4 = 64 bytes while the stride stays 48, which is the case of rows
  // too short. The bilevel case fails because the view still has its default colour components.
  const std::vector<std::pair<const char*, PixelView>> views{
      {"two colour components", view([](PixelView& v) { v.colourComponents = 2; })},
      {"black and white in colour", view([](PixelView& v) { v.bilevel = true; })},
      {"rows shorter than their pixels", view([](PixelView& v) { v.alpha = true; })},
      {"no pixels", view([](PixelView& v) { v.pixels = nullptr; })},
      {"no width", view([](PixelView& v) { v.width = 0; })},
  };
  TemporaryFolder folder;
  for (const auto& [name, bad] : views)
    for (const Case& target : kTargets) {
      SCOPED_TRACE(std::string(name) + " as " + target.name);
      // The cases reuse one name for each extension. WriteTarget empties the file when it opens
      // it, so the size below speaks for the current case.
      const fs::path path = folder / (std::string("bad") + target.extension);
      std::string reason;
      EXPECT_FALSE(WriteTarget(target.target, path, bad, reason));
      EXPECT_FALSE(reason.empty());
      // WriteTarget has closed the stream by now, so bytes still waiting in its buffer would have
      // reached the file and been counted.
      EXPECT_EQ(fs::file_size(path), 0u); // nothing of an image was written
    }
}
