// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/StoredPixels.h"

#include "tests/conversion/ConversionTestSupport.h"

#include <spng.h>

#include <cstdio>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace testing_support {

std::optional<StoredPixels> DecodePngAsStored(const fs::path& path) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             std::fclose);
  if (!file)
    return std::nullopt;
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> png(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr header{};
  std::size_t size = 0;
  if (!png || spng_set_png_file(png.get(), file.get()) != 0 ||
      spng_get_ihdr(png.get(), &header) != 0 ||
      spng_decoded_image_size(png.get(), SPNG_FMT_RGBA8, &size) != 0)
    return std::nullopt;
  std::vector<unsigned char> rgba(size);
  if (spng_decode_image(png.get(), rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0)
    return std::nullopt;
  StoredPixels image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.bitDepth = header.bit_depth;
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

std::optional<StoredPixels> DecodeAsStored(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".png")
    return DecodePngAsStored(path);
  if (extension == ".jpg")
    return DecodeJpegAsStored(path);
  return std::nullopt;
}

} // namespace testing_support
