// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: PNG's chunks as both PNG writers, the whole-page one and the one
// that takes a page in bands, write them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace quorvane {

// The compressed data is cut into IDAT chunks of this size, so that no chunk comes near PNG's
// limit of 2^31 - 1 bytes and a reader never needs one huge chunk in memory.
inline constexpr std::size_t kIdatBytes = std::size_t{1} << 20;

void PutBigEndian32(std::uint32_t value, unsigned char* out);

// Writes whole chunks (length, type, data, CRC-32 of type and data); remembers the first failure.
class PngChunkWriter {
public:
  explicit PngChunkWriter(std::FILE* file) : file_(file) {}

  bool Ok() const { return ok_; }
  void Signature();
  void Chunk(const char (&type)[5], const unsigned char* data, std::size_t length);

private:
  void Put(const unsigned char* bytes, std::size_t length);

  std::FILE* file_;
  bool ok_ = true;
};

// Everything before the image data: the signature, IHDR, sRGB, pHYs and, for a non-empty origin,
// iTXt. The pages are drawn into sRGB, and MuPDF converts colours with the relative colorimetric
// intent, which the sRGB chunk says.
void WritePngHeader(PngChunkWriter& png, int width, int height, int bitDepth, int colourType,
                    int dotsPerInch, std::string_view origin);

} // namespace quorvane
