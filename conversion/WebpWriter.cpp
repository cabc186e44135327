// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/WriterSupport.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

namespace {

struct WebpFree {
  void operator()(std::uint8_t* bytes) const { WebPFree(bytes); }
};
struct WebpMuxDeleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};
struct WebpDataOwner {
  WebPData data{};
  WebpDataOwner() { WebPDataInit(&data); }
  WebpDataOwner(const WebpDataOwner&) = delete;
  WebpDataOwner& operator=(const WebpDataOwner&) = delete;
  ~WebpDataOwner() { WebPDataClear(&data); }
};

void Append16(std::vector<std::uint8_t>& bytes, unsigned value) {
  bytes.push_back(static_cast<std::uint8_t>(value));
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Append32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// An EXIF block that says the image's resolution and holds description.
std::vector<std::uint8_t> ExifWithResolutionAndDescription(int dotsPerInch,
                                                           std::string_view description) {
  // A little-endian TIFF header and one directory: ImageDescription, X and YResolution,
  // ResolutionUnit, in tag order; the values that do not fit an entry follow it.
  struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
  };
  std::vector<Entry> entries;
  const std::string text = std::string(description) + '\0';
  if (!description.empty())
    entries.push_back({270, 2, static_cast<std::uint32_t>(text.size())});
  if (dotsPerInch > 0) {
    entries.push_back({282, 5, 1});
    entries.push_back({283, 5, 1});
    entries.push_back({296, 3, 1});
  }
  std::vector<std::uint8_t> exif = {'I', 'I', 42, 0};
  Append32(exif, 8);
  const std::uint32_t valuesAt = 8 + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
  std::vector<std::uint8_t> values;
  Append16(exif, static_cast<unsigned>(entries.size()));
  for (const Entry& entry : entries) {
    Append16(exif, entry.tag);
    Append16(exif, entry.type);
    Append32(exif, entry.count);
    if (entry.tag == 296) {
      Append16(exif, 2); // inches
      Append16(exif, 0);
      continue;
    }
    Append32(exif, valuesAt + static_cast<std::uint32_t>(values.size()));
    if (entry.tag == 270) {
      values.insert(values.end(), text.begin(), text.end());
      if (values.size() % 2 != 0)
        values.push_back(0); // values start on a word boundary
    } else {
      Append32(values, static_cast<std::uint32_t>(dotsPerInch));
      Append32(values, 1);
    }
  }
  Append32(exif, 0); // no further directory
  exif.insert(exif.end(), values.begin(), values.end());
  return exif;
}

// WebP holds RGB or RGBA only: a grey view's pixels, each grey repeated in red, green and blue,
// its alpha after them. Empty for an RGB view, which the encoder reads as it is.
std::vector<std::uint8_t> ExpandedGrey(const PixelView& image) {
  if (!image.IsGrey())
    return {};
  const std::size_t outComponents = image.alpha ? 4 : 3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(image.width) *
                                   static_cast<std::size_t>(image.height) * outComponents);
  std::uint8_t* out = pixels.data();
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* in = image.Row(y);
    for (int x = 0; x < image.width; ++x, in += image.Components()) {
      *out++ = in[0];
      *out++ = in[0];
      *out++ = in[0];
      if (image.alpha)
        *out++ = in[1];
    }
  }
  return pixels;
}

struct WebpPictureOwner {
  WebPPicture picture{};
  WebpPictureOwner() = default;
  WebpPictureOwner(const WebpPictureOwner&) = delete;
  WebpPictureOwner& operator=(const WebpPictureOwner&) = delete;
  ~WebpPictureOwner() { WebPPictureFree(&picture); }
};

// Lossy at method 2 and lossless at preset level 1: measured on text, drawing and photograph
// pages at 200 %, they encode in a half to two thirds of the time of the encoder's defaults
// (method 4), for files a few per cent larger (lossless text pages: larger by up to a half, still
// well under the PNG of the same page).
constexpr int kLossyMethod = 2;
constexpr int kLosslessLevel = 1;

bool ConfigFor(const EncodingChoices& choices, WebPConfig& config) {
  if (choices.lossless) {
    if (!WebPConfigInit(&config) || !WebPConfigLosslessPreset(&config, kLosslessLevel))
      return false;
    config.exact = 1; // keep the colour under transparent pixels, as lossless promises
  } else {
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, static_cast<float>(choices.WebpQuality())))
      return false;
    config.method = kLossyMethod;
  }
  return WebPValidateConfig(&config) != 0;
}

// Encodes rgb (RGB, or RGBA with alpha) of image's size; 0 when the encoder failed.
std::size_t EncodeBitstream(const std::uint8_t* rgb, int stride, const PixelView& image,
                            const EncodingChoices& choices, std::uint8_t** encoded) {
  WebPConfig config;
  WebpPictureOwner owner;
  WebPPicture& picture = owner.picture;
  if (!ConfigFor(choices, config) || !WebPPictureInit(&picture))
    return 0;
  picture.use_argb = choices.lossless ? 1 : 0;
  picture.width = image.width;
  picture.height = image.height;
  const bool imported = image.alpha ? WebPPictureImportRGBA(&picture, rgb, stride)
                                    : WebPPictureImportRGB(&picture, rgb, stride);
  if (!imported)
    return 0;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture)) {
    WebPMemoryWriterClear(&writer);
    return 0;
  }
  *encoded = writer.mem; // freed by the caller with WebPFree, as WebPMemoryWriterClear does
  return writer.size;
}

} // namespace

bool WriteWebp(std::FILE* file, const PixelView& image, const EncodingChoices& choices,
               std::string* reason, std::string_view origin) {
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION)
    return Fail(reason, "a WebP image has at most " + std::to_string(WEBP_MAX_DIMENSION) +
                            " pixels on a side");
  if (const std::string problem = ViewProblem(image); !problem.empty())
    return Fail(reason, problem);
  std::uint8_t* encoded = nullptr;
  std::size_t size = 0;
  if (image.IsGrey()) {
    const std::vector<std::uint8_t> expanded = ExpandedGrey(image);
    size = EncodeBitstream(expanded.data(), image.width * (image.alpha ? 4 : 3), image, choices,
                           &encoded);
  } else {
    size = EncodeBitstream(image.pixels, static_cast<int>(image.stride), image, choices, &encoded);
  }
  const std::unique_ptr<std::uint8_t, WebpFree> owned(encoded);
  if (size == 0)
    return Fail(reason, "the WebP encoder failed");
  const std::unique_ptr<WebPMux, WebpMuxDeleter> mux(WebPMuxNew());
  const WebPData bitstream{owned.get(), size};
  const std::vector<std::uint8_t> exif = ExifWithResolutionAndDescription(
      image.dotsPerInch, origin.empty() ? std::string() : OriginComment(origin));
  const WebPData exifData{exif.data(), exif.size()};
  const std::vector<unsigned char>& profile = SrgbIccProfile();
  const WebPData profileData{profile.data(), profile.size()};
  WebpDataOwner assembled;
  if (!mux || WebPMuxSetImage(mux.get(), &bitstream, 0) != WEBP_MUX_OK ||
      (exif.size() > 14 && WebPMuxSetChunk(mux.get(), "EXIF", &exifData, 0) != WEBP_MUX_OK) ||
      (!profile.empty() && WebPMuxSetChunk(mux.get(), "ICCP", &profileData, 0) != WEBP_MUX_OK) ||
      WebPMuxAssemble(mux.get(), &assembled.data) != WEBP_MUX_OK)
    return Fail(reason, "the WebP container could not be made");
  if (std::fwrite(assembled.data.bytes, 1, assembled.data.size, file) != assembled.data.size)
    return Fail(reason, "cannot write the file");
  return Flushed(file, reason);
}

} // namespace quorvane
