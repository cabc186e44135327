// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/PngChunks.h"

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"

#include <libdeflate.h>

#include <array>
#include <cstring>
#include <vector>

namespace quorvane {

void PutBigEndian32(std::uint32_t value, unsigned char* out) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

void PngChunkWriter::Signature() {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Put(kSignature, sizeof kSignature);
}

void PngChunkWriter::Chunk(const char (&type)[5], const unsigned char* data, std::size_t length) {
  std::array<unsigned char, 8> head{};
  PutBigEndian32(static_cast<std::uint32_t>(length), head.data());
  std::memcpy(head.data() + 4, type, 4);
  std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
  if (length > 0)
    crc = libdeflate_crc32(crc, data, length);
  std::array<unsigned char, 4> tail{};
  PutBigEndian32(crc, tail.data());
  Put(head.data(), head.size());
  Put(data, length);
  Put(tail.data(), tail.size());
}

void PngChunkWriter::Put(const unsigned char* bytes, std::size_t length) {
  if (ok_ && length > 0)
    ok_ = std::fwrite(bytes, 1, length, file_) == length;
}

void WritePngHeader(PngChunkWriter& png, int width, int height, int bitDepth, int colourType,
                    int dotsPerInch, std::string_view origin) {
  png.Signature();
  std::array<unsigned char, 13> header{};
  PutBigEndian32(static_cast<std::uint32_t>(width), header.data());
  PutBigEndian32(static_cast<std::uint32_t>(height), header.data() + 4);
  header[8] = static_cast<unsigned char>(bitDepth);
  header[9] = static_cast<unsigned char>(colourType);
  // Deflate, the only filter method and no interlace follow as zeros.
  png.Chunk("IHDR", header.data(), header.size());
  const unsigned char intent = 1; // relative colorimetric
  png.Chunk("sRGB", &intent, 1);
  std::array<unsigned char, 9> density{};
  const auto perMetre = static_cast<std::uint32_t>(PixelsPerMetre(dotsPerInch));
  PutBigEndian32(perMetre, density.data());
  PutBigEndian32(perMetre, density.data() + 4);
  density[8] = 1; // unit: metre
  png.Chunk("pHYs", density.data(), density.size());
  if (!origin.empty()) {
    // iTXt, not tEXt: paths are UTF-8, and tEXt holds Latin-1 only. Uncompressed, with no
    // language tag and no translated keyword, which is what ImageOrigin reads back.
    const std::string_view keyword = kOriginKeyword;
    std::vector<unsigned char> text(keyword.begin(), keyword.end());
    text.insert(text.end(), {0, 0, 0, 0, 0}); // end of keyword, flag, method, two empty fields
    text.insert(text.end(), origin.begin(), origin.end());
    png.Chunk("iTXt", text.data(), text.size());
  }
}

} // namespace quorvane
