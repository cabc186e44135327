// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Images decoded as they are stored, by decoders that share no code with our writers: the
// channels the file has (grey, grey and alpha, RGB, RGB and alpha) and the depth of its samples,
// so that a test sees whether a grey page became a grey file and a transparent one kept its alpha.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct StoredPixels {
  int width = 0;
  int height = 0;
  int colourChannels = 3; // 1 grey, 3 RGB
  bool alpha = false;     // one more channel after the colour ones, straight
  int bitDepth = 8;       // of the samples in the file; samples below are 8 bits whatever it is
                          // (a palette's: the bits of an index, log2 of the table's size)
  // How the pixels are coded where a format has a choice: TIFF "g4", "deflate", "lzw" or "none";
  // WebP "lossless" or "lossy"; GIF "palette". Empty for PNG and JPEG.
  std::string coding;
  std::vector<unsigned char> samples; // rows top to bottom, Channels() bytes a pixel

  int Channels() const { return colourChannels + (alpha ? 1 : 0); }
  const unsigned char* Pixel(int x, int y) const {
    return samples.data() + (static_cast<std::size_t>(y) * width + x) * Channels();
  }
};

// libspng; a sample of fewer than 8 bits is scaled to 8 (a one-bit white is 255).
std::optional<StoredPixels> DecodePngAsStored(const std::filesystem::path& path);
// libjpeg, in the file's own colour space (one component is grey).
std::optional<StoredPixels> DecodeJpegAsStored(const std::filesystem::path& path);
// libtiff's scanlines, contiguous samples of 8 bits or 1 (black and white: either photometric),
// of the file's directory (page) of that number.
std::optional<StoredPixels> DecodeTiffAsStored(const std::filesystem::path& path,
                                               int directory = 0);
// libwebp: always RGB, with alpha when the file has it.
std::optional<StoredPixels> DecodeWebpAsStored(const std::filesystem::path& path);
// giflib, a single image: grey when every entry of the table is grey, alpha when it names a
// transparent entry (which decodes as alpha 0 and every other entry as 255).
std::optional<StoredPixels> DecodeGifAsStored(const std::filesystem::path& path);
// By the file's extension; none for a format it does not read yet.
std::optional<StoredPixels> DecodeAsStored(const std::filesystem::path& path);

} // namespace testing_support
