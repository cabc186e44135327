// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Reading back what the tool wrote: the bytes of a file and the pixel size in an image's header.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

namespace clitest {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

inline void PrintTo(const Size& size, std::ostream* os) {
  *os << size.width << "x" << size.height;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int BigEndian(const std::string& b, std::size_t at, int bytes) {
  int value = 0;
  for (int i = 0; i < bytes; ++i) {
    value = value * 256 + static_cast<unsigned char>(b[at + i]);
  }
  return value;
}

// The pixel size written in a PNG, GIF or JPEG header; none when the file is not such an image.
inline std::optional<Size> ImageSize(const std::filesystem::path& path) {
  const std::string b = ReadBytes(path);
  if (b.size() > 24 && b.starts_with("\x89PNG\r\n\x1a\n")) {
    return Size{BigEndian(b, 16, 4), BigEndian(b, 20, 4)};
  }
  if (b.size() > 10 && (b.starts_with("GIF89a") || b.starts_with("GIF87a"))) {
    return Size{static_cast<unsigned char>(b[6]) + 256 * static_cast<unsigned char>(b[7]),
                static_cast<unsigned char>(b[8]) + 256 * static_cast<unsigned char>(b[9])};
  }
  if (b.size() > 4 && b.starts_with("\xFF\xD8")) {
    std::size_t at = 2;
    while (at + 9 < b.size() && static_cast<unsigned char>(b[at]) == 0xFF) {
      const int marker = static_cast<unsigned char>(b[at + 1]);
      if (marker >= 0xC0 && marker <= 0xC2) {
        return Size{BigEndian(b, at + 7, 2), BigEndian(b, at + 5, 2)};
      }
      at += 2 + static_cast<std::size_t>(BigEndian(b, at + 2, 2));
    }
  }
  return std::nullopt;
}

} // namespace clitest
