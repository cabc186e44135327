// SPDX-License-Identifier: AGPL-3.0-or-later
// The JPEG writer with grey and black-and-white views: one component, decoded by libjpeg (which
// shares nothing with the writer but the library) within the tolerance of lossy coding. A view it
// cannot keep, one with alpha, fails and writes nothing.

#include "tests/conversion/ConversionTestSupport.h"
#include "tests/conversion/StoredPixels.h"

#include "conversion/ImageWriters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace quorvane;
namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

bool WriteTo(const fs::path& path, const PixelView& view, std::string& reason) {
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                                std::fclose);
  return file && WriteJpeg(file.get(), view, EncodingChoices{}, &reason, "/a.pdf");
}

std::vector<unsigned char> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST(JpegWriter, writers_jpeg_writes_grey_and_black_and_white_as_one_component) {
  struct Case {
    const char* name;
    bool bilevel;
    int tolerance;
    int (*grey)(int x, int y);
  };
  const Case cases[] = {
      {"grey", false, 4, [](int x, int y) { return (x * 2 + y) & 255; }},
      // Blocks on the coder's 8-pixel grid: black and white that lossy coding keeps nearly so.
      {"black and white", true, 12, [](int x, int y) { return ((x / 16 + y / 16) % 2) * 255; }},
  };
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kWidth = 96;
    constexpr int kHeight = 64;
    std::vector<unsigned char> grey(kWidth * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        grey[static_cast<std::size_t>(y * kWidth + x)] = static_cast<unsigned char>(c.grey(x, y));
    PixelView view{grey.data(), kWidth, kHeight, kWidth, 150};
    view.colourComponents = 1;
    view.bilevel = c.bilevel;
    const fs::path path = folder / (std::string(c.name) + ".jpg");
    std::string reason;
    ASSERT_TRUE(WriteTo(path, view, reason)) << reason;
    const auto stored = testing_support::DecodeJpegAsStored(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->colourChannels, 1);
    EXPECT_EQ(stored->width, kWidth);
    EXPECT_EQ(stored->height, kHeight);
    int worst = 0;
    for (std::size_t i = 0; i < grey.size(); ++i)
      worst = std::max(worst, std::abs(stored->samples[i] - grey[i]));
    EXPECT_LE(worst, c.tolerance);
    // The ICC profile says what the grey means, and is a grey profile (its colour space is
    // 'GRAY' at byte 16 of the profile, which follows the 14 bytes of APP2's own header).
    const std::vector<unsigned char> bytes = FileBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t icc = text.find("ICC_PROFILE");
    ASSERT_NE(icc, std::string::npos);
    EXPECT_EQ(text.substr(icc + 14 + 16, 4), "GRAY");
    const auto decoded = testing_support::DecodeJpeg(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->densityUnit, 1);
    EXPECT_EQ(decoded->densityX, 150);
  }
}

TEST(JpegWriter, writers_jpeg_refuses_alpha_and_writes_nothing) {
  std::vector<unsigned char> pixels(4 * 4 * 4, 128);
  PixelView view{pixels.data(), 4, 4, 16, 72};
  view.alpha = true;
  TemporaryFolder folder;
  const fs::path path = folder / "alpha.jpg";
  std::string reason;
  EXPECT_FALSE(WriteTo(path, view, reason));
  EXPECT_NE(reason.find("transparency"), std::string::npos) << reason;
  EXPECT_EQ(fs::file_size(path), 0u);
}
