// SPDX-License-Identifier: AGPL-3.0-or-later
// The GIF writer writes the file and its LZW codes itself; giflib, which shares no code with it,
// decodes what it writes. Pictures of at most 256 colours must come back exactly, whatever the
// number of colours (and so the code width), the shape, and however often the code table fills.

#include "tests/conversion/ConversionTestSupport.h"

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

struct Picture {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;

  PixelView View() const {
    return {rgb.data(), width, height, static_cast<std::ptrdiff_t>(width) * 3, 72};
  }
};

// A picture whose pixels take colour number pick(x, y) of a set of count distinct colours.
template <typename Pick>
Picture OfColours(std::string name, int width, int height, int count, Pick pick) {
  Picture picture{std::move(name), width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int n = pick(x, y) % count;
      picture.rgb.insert(picture.rgb.end(),
                         {static_cast<unsigned char>(n), static_cast<unsigned char>(255 - n),
                          static_cast<unsigned char>(n * 7 % 256)});
    }
  return picture;
}

bool Write(const fs::path& path, const Picture& picture, const std::string& origin,
           std::string& reason) {
  const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                                std::fclose);
  return file && WriteGif(file.get(), picture.View(), &reason, origin);
}

std::string Head(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(6, '\0');
  in.read(head.data(), 6);
  return head;
}

} // namespace

TEST(GifWriter, writers_gif_of_few_colours_decodes_exactly_through_giflib) {
  std::mt19937 random(3);
  const auto noise = [&](int, int) { return static_cast<int>(random() & 0xFFFF); };
  std::vector<Picture> pictures;
  // One colour and two: the smallest code width GIF allows (2 bits of pixels).
  pictures.push_back(OfColours("one pixel", 1, 1, 1, noise));
  pictures.push_back(OfColours("one colour", 40, 30, 1, noise));
  pictures.push_back(OfColours("two colours", 33, 17, 2, noise));
  // Widths around powers of two, where the code width grows.
  for (int count : {3, 4, 5, 8, 16, 17, 64, 128, 129, 255, 256})
    pictures.push_back(OfColours(std::to_string(count) + " colours", 61, 47, count, noise));
  pictures.push_back(OfColours("wide", 9001, 2, 256, noise));
  pictures.push_back(OfColours("tall", 1, 7001, 37, noise));
  // Long runs of one colour, then noise: strings of every length, and the table fills and
  // starts again many times.
  pictures.push_back(OfColours("runs", 512, 300, 200, [&](int x, int y) {
    return y < 100 ? x / 64 + y / 10 : static_cast<int>(random() & 0xFF);
  }));

  TemporaryFolder folder;
  const std::string origin = "/documents/" + std::string(600, 'n') + "/Übersicht.pdf";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& picture = pictures[i];
    SCOPED_TRACE(picture.name);
    const fs::path path = folder / ("image-" + std::to_string(i) + ".gif");
    std::string reason;
    ASSERT_TRUE(Write(path, picture, origin, reason)) << reason;
    const auto decoded = testing_support::DecodeGif(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, picture.width);
    EXPECT_EQ(decoded->height, picture.height);
    EXPECT_TRUE(decoded->rgb == picture.rgb);
    // The comment spans several sub-blocks and is read back whole.
    const ExistingImage found = InspectExistingImage(path.string(), ImageFormat::Gif);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.origin, origin);
    EXPECT_EQ(Head(path), "GIF89a");
  }
}

TEST(GifWriter, writers_gif_without_an_origin_is_plain_gif87a) {
  const Picture picture = OfColours("dots", 5, 3, 3, [](int x, int y) { return x + y; });
  TemporaryFolder folder;
  std::string reason;
  ASSERT_TRUE(Write(folder / "plain.gif", picture, "", reason)) << reason;
  EXPECT_EQ(Head(folder / "plain.gif"), "GIF87a");
  const auto decoded = testing_support::DecodeGif(folder / "plain.gif");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(decoded->rgb == picture.rgb);
  const ExistingImage found =
      InspectExistingImage((folder / "plain.gif").string(), ImageFormat::Gif);
  EXPECT_TRUE(found.complete);
  EXPECT_FALSE(found.origin);
}

TEST(GifWriter, writers_gif_keeps_flat_fills_undithered_beside_many_colours) {
  // A drawing's fills beside a photograph: far more than 256 colours, so the palette is learnt
  // and the page dithered; yet inside each fill every pixel keeps the fill's own colour.
  struct Fill {
    int left, top, right, bottom;
    unsigned char red, green, blue;
  };
  const Fill fills[] = {{0, 0, 400, 90, 255, 255, 255},
                        {20, 100, 180, 200, 226, 197, 183},
                        {220, 100, 380, 200, 137, 201, 182}};
  Picture picture{"drawing and photograph", 400, 300, {}};
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      const Fill* in = nullptr;
      for (const Fill& fill : fills)
        if (x >= fill.left && x < fill.right && y >= fill.top && y < fill.bottom)
          in = &fill;
      if (in != nullptr)
        picture.rgb.insert(picture.rgb.end(), {in->red, in->green, in->blue});
      else
        picture.rgb.insert(picture.rgb.end(), {static_cast<unsigned char>(x * 255 / 399),
                                               static_cast<unsigned char>(y * 255 / 299),
                                               static_cast<unsigned char>((x + y) % 256)});
    }
  TemporaryFolder folder;
  std::string reason;
  ASSERT_TRUE(Write(folder / "mixed.gif", picture, "", reason)) << reason;
  const auto decoded = testing_support::DecodeGif(folder / "mixed.gif");
  ASSERT_TRUE(decoded);
  for (const Fill& fill : fills) {
    int off = 0;
    // A few pixels in from the edges, where the photograph's dithering errors have died out.
    for (int y = fill.top + 4; y < fill.bottom - 4; ++y)
      for (int x = fill.left + 4; x < fill.right - 4; ++x) {
        const testing_support::Rgb got = decoded->At(x, y);
        off += got.red != fill.red || got.green != fill.green || got.blue != fill.blue;
      }
    EXPECT_EQ(off, 0) << "fill at " << fill.left << "," << fill.top;
  }
}
