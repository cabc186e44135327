// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/StoredPixels.h"

#include "tests/conversion/ConversionTestSupport.h"

#include <gif_lib.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace testing_support {

// Turns PNG, JPEG, TIFF, WebP and GIF files into one common form: 8-bit interleaved samples, top
// row first, beside the channel layout and, where a format offers a choice, its coding.
// DecodeAsStored picks a decoder by extension; the decoders share no state and can also be called
// directly. Each settles colour channels and alpha before it copies samples, because Channels()
// then fixes how many bytes a pixel takes. A file that cannot be opened, decoded or described in
// this form gives nullopt, not a partly filled image.
std::optional<StoredPixels> DecodePngAsStored(const fs::path& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             std::fclose);
  if (!file)
    return std::nullopt;
  // Declared after the file so that it is destroyed first: the context reads through the FILE and
  // does not close it.
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> png(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr header{};
  std::size_t size = 0;
  // The order matters: the header comes from the file just set, and the size from that header.
  // RGBA8 takes 4 bytes a pixel, so a 10 by 5 image needs 200.
  if (!png || spng_set_png_file(png.get(), file.get()) != 0 ||
      spng_get_ihdr(png.get(), &header) != 0 ||
      spng_decoded_image_size(png.get(), SPNG_FMT_RGBA8, &size) != 0)
    return std::nullopt;
  std::vector<unsigned char> rgba(size);
  // With no decode flags a tRNS chunk is not applied, so transparency counts only when the colour
  // type itself has an alpha channel.
  if (spng_decode_image(png.get(), rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0)
    return std::nullopt;
  StoredPixels image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.bitDepth = header.bit_depth;
  // The buffer is RGBA whatever the file holds, so only the header can tell grey from RGB. Plain
  // truecolour keeps the defaults of three channels and no alpha.
  switch (header.color_type) {
  case SPNG_COLOR_TYPE_GRAYSCALE:
    image.colourChannels = 1;
    break;
  case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
    image.colourChannels = 1;
    image.alpha = true;
    break;
  case SPNG_COLOR_TYPE_TRUECOLOR:
    break;
  case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
    image.alpha = true;
    break;
  default:
    return std::nullopt; // a palette: not a layout our writer uses
  }
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  image.samples.reserve(pixels * static_cast<std::size_t>(image.Channels()));
  // Narrows RGBA to the file's own channels. Grey is repeated in R, G and B, so its first byte is
  // enough: grey with alpha decoded as 90, 90, 90, 128 is stored as 90, 128.
  for (std::size_t i = 0; i < pixels; ++i) {
    const unsigned char* pixel = &rgba[i * 4];
    image.samples.insert(image.samples.end(), pixel, pixel + image.colourChannels);
    if (image.alpha)
      image.samples.push_back(pixel[3]);
  }
  return image;
}

std::optional<StoredPixels> DecodeJpegAsStored(const fs::path& path) {
  const std::optional<DecodedImage> decoded = DecodeJpeg(path);
  // Four-component files are refused, since the RGB they decode to would hide what the file
  // stores.
  if (!decoded || (decoded->jpegComponents != 1 && decoded->jpegComponents != 3))
    return std::nullopt;
  StoredPixels image;
  image.width = decoded->width;
  image.height = decoded->height;
  image.colourChannels = decoded->jpegComponents;
  if (image.colourChannels == 3) {
    image.samples = decoded->rgb;
    return image;
  }
  // Decoded to RGB, which repeats a grey component three times.
  image.samples.reserve(decoded->rgb.size() / 3);
  for (std::size_t i = 0; i < decoded->rgb.size(); i += 3)
    image.samples.push_back(decoded->rgb[i]);
  return image;
}

namespace {

// Both Deflate codes give the same name, so a test need not care which one the file carries. An
// unlisted scheme becomes "other" and does not stop the decoding.
std::string TiffCoding(std::uint16_t compression) {
  switch (compression) {
  case COMPRESSION_CCITTFAX4:
    return "g4";
  case COMPRESSION_ADOBE_DEFLATE:
  case COMPRESSION_DEFLATE:
    return "deflate";
  case COMPRESSION_LZW:
    return "lzw";
  case COMPRESSION_NONE:
    return "none";
  default:
    return "other";
  }
}

// One bit a pixel, most significant first; which of 0 and 1 is black, the photometric says.
void UnpackBits(const unsigned char* row, std::uint32_t width, bool oneIsBlack,
                std::vector<unsigned char>& out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    // For x = 10 this reads byte 1 and shifts by 7 - 2 = 5, the third bit from the left. Stopping
    // at width leaves out the padding bits that fill a row's last byte.
    const bool one = (row[x / 8] >> (7 - x % 8) & 1) != 0;
    out.push_back(one == oneIsBlack ? 0 : 255);
  }
}

} // namespace

std::optional<StoredPixels> DecodeTiffAsStored(const fs::path& path, int directory) {
  const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bits = 0;
  std::uint16_t samples = 0;
  std::uint16_t photometric = 0;
  std::uint16_t planar = 0;
  std::uint16_t compression = 0;
  // A negative directory is refused before the cast, which would wrap it to a large unsigned
  // number. The directory must be set before any tag is read, since tags come from the current
  // one. Size and photometric must be present in the file; the other four fall back to libtiff's
  // defaults when absent.
  if (!tiff || directory < 0 || !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(directory)) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar) ||
      !TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression) ||
      planar != PLANARCONFIG_CONTIG)
    return std::nullopt;
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  // The array that extra points to belongs to the TIFF handle and must not be freed here.
  const bool hasExtra = TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra) != 0;
  StoredPixels image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.bitDepth = bits;
  image.coding = TiffCoding(compression);
  if (photometric == PHOTOMETRIC_RGB)
    image.colourChannels = 3;
  else if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
    image.colourChannels = 1;
  else
    return std::nullopt;
  if (hasExtra && extraCount == 1 && extra[0] == EXTRASAMPLE_UNASSALPHA)
    image.alpha = true;
  else if (hasExtra && extraCount != 0)
    return std::nullopt; // premultiplied or unknown extra samples: not a layout we write
  // The declared sample count must agree with the layout just worked out, for example 3 + 1 = 4
  // for RGB with alpha. The copying below relies on this, and on one-bit rows having a single
  // sample.
  if (samples != image.Channels() || (bits != 8 && !(bits == 1 && samples == 1)))
    return std::nullopt;
  // Sized in packed bytes: a row 10 pixels wide takes 2 bytes at one bit, or 30 as 8-bit RGB.
  std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tiff.get())));
  image.samples.reserve(static_cast<std::size_t>(width) * height * samples);
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff.get(), row.data(), y, 0) != 1)
      return std::nullopt;
    if (bits == 1) {
      UnpackBits(row.data(), width, photometric == PHOTOMETRIC_MINISWHITE, image.samples);
      continue;
    }
    // An 8-bit grey that counts from white is inverted to the grey that counts from black.
    const std::size_t rowSamples = static_cast<std::size_t>(width) * samples;
    for (std::size_t i = 0; i < rowSamples; ++i) {
      // Only the first sample of a pixel is grey, so alpha is left alone: a stored pair 55, 200
      // becomes 200, 200.
      const bool invert = photometric == PHOTOMETRIC_MINISWHITE && i % samples == 0;
      image.samples.push_back(invert ? static_cast<unsigned char>(255 - row[i]) : row[i]);
    }
  }
  return image;
}

std::optional<StoredPixels> DecodeWebpAsStored(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features{};
  // A file that could not be opened leaves no bytes, and is turned away here.
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK)
    return std::nullopt;
  StoredPixels image;
  image.alpha = features.has_alpha != 0;
  image.coding = features.format == 2 ? "lossless" : features.format == 1 ? "lossy" : "mixed";
  int width = 0;
  int height = 0;
  // The call is chosen by the same flag that Channels() uses, so the buffer length matches the
  // size computed below: 3 by 2 pixels with alpha are 24 bytes. The buffer is libwebp's, hence
  // WebPFree.
  const std::unique_ptr<std::uint8_t, void (*)(void*)> pixels(
      image.alpha ? WebPDecodeRGBA(data, bytes.size(), &width, &height)
                  : WebPDecodeRGB(data, bytes.size(), &width, &height),
      WebPFree);
  if (!pixels)
    return std::nullopt;
  image.width = width;
  image.height = height;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                           static_cast<std::size_t>(image.Channels());
  image.samples.assign(pixels.get(), pixels.get() + size);
  return image;
}

std::optional<StoredPixels> DecodeGifAsStored(const fs::path& path) {
  int error = 0;
  const std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
      DGifOpenFileName(path.c_str(), &error), [](GifFileType* file) {
        int closeError = 0;
        DGifCloseFile(file, &closeError);
      });
  // ImageCount is complete only after DGifSlurp has read the whole file, so it is tested last.
  if (!gif || DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount != 1)
    return std::nullopt;
  GraphicsControlBlock control{};
  // An image without a graphics control block has no transparent entry. Leaving the zero from the
  // initialisation would make entry 0 transparent.
  if (DGifSavedExtensionToGCB(gif.get(), 0, &control) != GIF_OK)
    control.TransparentColor = NO_TRANSPARENT_COLOR;
  const SavedImage& frame = gif->SavedImages[0];
  const ColorMapObject* map =
      frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
  // An image's own table takes precedence over the shared one. The image must cover the whole
  // screen, because nothing here composes it onto a background.
  if (map == nullptr || frame.ImageDesc.Left != 0 || frame.ImageDesc.Top != 0 ||
      frame.ImageDesc.Width != gif->SWidth || frame.ImageDesc.Height != gif->SHeight)
    return std::nullopt;
  StoredPixels image;
  image.width = frame.ImageDesc.Width;
  image.height = frame.ImageDesc.Height;
  image.bitDepth = map->BitsPerPixel;
  image.coding = "palette";
  image.alpha = control.TransparentColor != NO_TRANSPARENT_COLOR;
  // The whole table is tested, including entries no pixel uses, so one coloured entry is enough to
  // make the image RGB.
  const bool grey =
      std::all_of(map->Colors, map->Colors + map->ColorCount,
                  [](const GifColorType& c) { return c.Red == c.Green && c.Green == c.Blue; });
  image.colourChannels = grey ? 1 : 3;
  const std::size_t pixels =
      static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  image.samples.reserve(pixels * static_cast<std::size_t>(image.Channels()));
  for (std::size_t i = 0; i < pixels; ++i) {
    const int index = frame.RasterBits[i];
    // Checked for each pixel because an index can exceed the table's length, and the lookup below
    // would then read past its end.
    if (index >= map->ColorCount)
      return std::nullopt;
    const GifColorType& c = map->Colors[index];
    image.samples.push_back(c.Red);
    if (!grey)
      image.samples.insert(image.samples.end(), {c.Green, c.Blue});
    // Alpha follows the index, not the colour, so two entries of equal colour can differ in alpha.
    if (image.alpha)
      image.samples.push_back(index == control.TransparentColor ? 0 : 255);
  }
  return image;
}

// The comparison is exact: ".jpeg", ".tiff" or ".PNG" gives nullopt. A TIFF is read from its first
// directory only.
std::optional<StoredPixels> DecodeAsStored(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".png")
    return DecodePngAsStored(path);
  if (extension == ".jpg")
    return DecodeJpegAsStored(path);
  if (extension == ".tif")
    return DecodeTiffAsStored(path);
  if (extension == ".webp")
    return DecodeWebpAsStored(path);
  if (extension == ".gif")
    return DecodeGifAsStored(path);
  return std::nullopt;
}

} // namespace testing_support
