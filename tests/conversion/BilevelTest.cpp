// SPDX-License-Identifier: AGPL-3.0-or-later
// Black and white from grey: the threshold keeps edges where the anti-aliasing put them, error
// diffusion keeps a field's tone as a density of black, and neither touches what is already black
// or white, nor the alpha beside the grey.

#include "conversion/Bilevel.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

using namespace quorvane;

namespace {

// width x height pixels of pixelBytes each: the grey that grey(x, y) gives, then (with two bytes
// a pixel) an alpha that differs from pixel to pixel.
struct Field {
  int width;
  int height;
  int pixelBytes;
  std::vector<unsigned char> bytes;

  Field(int w, int h, int bytesPerPixel, const std::function<int(int, int)>& grey)
      : width(w), height(h), pixelBytes(bytesPerPixel),
        bytes(static_cast<std::size_t>(w) * h * bytesPerPixel) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        Grey(x, y) = static_cast<unsigned char>(grey(x, y));
        if (pixelBytes == 2)
          Grey(x, y, 1) = static_cast<unsigned char>((x * 31 + y * 7) & 255);
      }
  }

  unsigned char& Grey(int x, int y, int channel = 0) {
    return bytes[(static_cast<std::size_t>(y) * width + x) * pixelBytes + channel];
  }

  GreyPlane Plane() {
    return {bytes.data(), width, height, static_cast<std::ptrdiff_t>(width) * pixelBytes,
            pixelBytes};
  }

  double BlackShare() {
    int black = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        black += Grey(x, y) == 0 ? 1 : 0;
    return static_cast<double>(black) / (width * height);
  }

  bool OnlyBlackAndWhite() {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (Grey(x, y) != 0 && Grey(x, y) != 255)
          return false;
    return true;
  }
};

using Method = void (*)(const GreyPlane&);
const std::pair<const char*, Method> kMethods[] = {{"threshold", ThresholdToBilevel},
                                                   {"dither", DitherToBilevel}};

} // namespace

TEST(Bilevel, conversion_bilevel_black_and_white_stay_and_alpha_is_left_alone) {
  for (const auto& [name, method] : kMethods)
    for (int pixelBytes : {1, 2}) {
      SCOPED_TRACE(std::string(name) + ", " + std::to_string(pixelBytes) + " bytes a pixel");
      // Checks, stripes and a solid block: no error to spread anywhere.
      Field field(37, 23, pixelBytes, [](int x, int y) {
        return x < 10 ? 0 : x < 20 ? ((x + y) % 2) * 255 : (y % 3 == 0 ? 255 : 0);
      });
      const Field before = field;
      method(field.Plane());
      EXPECT_EQ(field.bytes, before.bytes);
    }
}

TEST(Bilevel, conversion_bilevel_dithered_field_keeps_its_tone_as_a_share_of_black) {
  struct Case {
    int grey;
    double black; // the share of black that the tone is
  };
  for (const Case c : {Case{128, 0.5}, Case{64, 0.75}, Case{192, 0.25}, Case{250, 0.02}})
    for (int pixelBytes : {1, 2}) {
      SCOPED_TRACE("grey " + std::to_string(c.grey) + ", " + std::to_string(pixelBytes) +
                   " bytes a pixel");
      Field field(201, 150, pixelBytes, [&](int, int) { return c.grey; });
      DitherToBilevel(field.Plane());
      EXPECT_TRUE(field.OnlyBlackAndWhite());
      EXPECT_NEAR(field.BlackShare(), c.black, 0.01);
      // Spread over the field, not gathered at one side: each half holds its share too.
      Field top = field;
      top.height = field.height / 2;
      EXPECT_NEAR(top.BlackShare(), c.black, 0.02);
      if (pixelBytes == 2) {
        EXPECT_EQ(field.Grey(200, 149, 1), (200 * 31 + 149 * 7) & 255);
      }
    }
}

TEST(Bilevel, conversion_bilevel_threshold_cuts_an_edge_at_half_coverage) {
  // A black stroke over white, its edges anti-aliased across three pixels each way.
  const int ramp[] = {255, 255, 224, 160, 129, 128, 127, 96, 32, 0, 0, 32, 127, 128, 255};
  const int width = static_cast<int>(std::size(ramp));
  Field field(width, 4, 1, [&](int x, int) { return ramp[x]; });
  ThresholdToBilevel(field.Plane());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < width; ++x)
      EXPECT_EQ(field.Grey(x, y), ramp[x] < kBilevelThreshold ? 0 : 255) << "x " << x;
  EXPECT_EQ(kBilevelThreshold, 128);
  // Nothing in a flat field of light grey turns black, as dithering would make it.
  Field light(50, 50, 1, [](int, int) { return 200; });
  ThresholdToBilevel(light.Plane());
  EXPECT_EQ(light.BlackShare(), 0.0);
}

TEST(Bilevel, conversion_bilevel_dither_of_one_pixel_rows_and_columns) {
  for (const auto& [width, height] : {std::pair{1, 40}, std::pair{40, 1}, std::pair{1, 1}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    Field field(width, height, 1, [](int x, int y) { return (x + y) * 6; });
    DitherToBilevel(field.Plane());
    EXPECT_TRUE(field.OnlyBlackAndWhite());
  }
}
