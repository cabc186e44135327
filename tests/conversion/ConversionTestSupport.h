// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Helpers shared by the conversion tests: a private temporary folder and decoders for the written
// images that do not share code with the writers under test.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TemporaryFolder {
public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the entries in the folder (hidden ones too), sorted.
  std::vector<std::string> Entries() const;

private:
  std::filesystem::path path_;
};

struct Rgb {
  int red = 0;
  int green = 0;
  int blue = 0;
};

struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb; // rows top to bottom, 3 bytes a pixel
  // Density as stored: JPEG in dots per inch (unit 1), PNG in pixels per metre (unit 1), TIFF in
  // dots per inch (unit 2).
  int densityUnit = -1;
  int densityX = 0;
  int densityY = 0;
  // JPEG only: horizontal and vertical sampling of the first (luma) component.
  int lumaSamplingH = 0;
  int lumaSamplingV = 0;
  int jpegComponents = 0; // JPEG only: 1 for grey, 3 for colour
  int pngColorType = -1;  // PNG only: as in the header (0 grey, 2 RGB, 3 palette)

  Rgb At(int x, int y) const;
};

std::optional<DecodedImage> DecodeJpeg(const std::filesystem::path& path);
std::optional<DecodedImage> DecodePng(const std::filesystem::path& path);
std::optional<DecodedImage> DecodeGif(const std::filesystem::path& path);
// TIFF: density in dots per inch (unit 2) as X/YResolution state it, rounded.
std::optional<DecodedImage> DecodeTiff(const std::filesystem::path& path);
// WebP: density from its EXIF block is not read here.
std::optional<DecodedImage> DecodeWebp(const std::filesystem::path& path);
// By the file's extension.
std::optional<DecodedImage> DecodeImage(const std::filesystem::path& path);

// Whether two colours differ by at most tolerance in every channel.
bool Near(const Rgb& a, const Rgb& b, int tolerance);

} // namespace testing_support
