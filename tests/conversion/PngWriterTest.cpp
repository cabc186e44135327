// SPDX-License-Identifier: AGPL-3.0-or-later
// The PNG writer writes its chunks itself; every image it writes must decode to exactly the
// pixels it was given through two decoders that share no code with it (libspng, and libpng with
// its own inflate), and carry its chunks in a valid order. With QUORVANE_PNG_SAMPLES set to a
// folder, the images are also left there, for scripts/test to run pngcheck over them.

#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/PdfEngine.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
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
  int dotsPerInch = 72;
  std::vector<unsigned char> rgb;

  PixelView View() const {
    return {rgb.data(), width, height, static_cast<std::ptrdiff_t>(width) * 3, dotsPerInch};
  }
};

// Every sample from one function of the position and the channel.
template <typename Sample> Picture Painted(std::string name, int width, int height, Sample sample) {
  Picture picture{std::move(name), width, height, 72, {}};
  picture.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c)
        picture.rgb.push_back(static_cast<unsigned char>(sample(x, y, c)));
  return picture;
}

std::optional<Picture> Rendered(const fs::path& pdf, int pageIndex, int scale, std::string name) {
  const auto engine = PdfEngine::Start();
  std::optional<PdfDocument> document =
      engine ? PdfDocument::Open(*engine, pdf.string()) : std::nullopt;
  std::optional<PdfPage> page = document ? document->AcquirePage(pageIndex) : std::nullopt;
  PageSlot slot;
  if (!page || !page->CopyPage(scale, slot))
    return std::nullopt;
  const PixelView view = slot.View();
  Picture picture{std::move(name), view.width, view.height, view.dotsPerInch, {}};
  for (int y = 0; y < view.height; ++y)
    picture.rgb.insert(picture.rgb.end(), view.Row(y),
                       view.Row(y) + static_cast<std::ptrdiff_t>(view.width) * 3);
  return picture;
}

// Pictures of the shapes that stress a PNG writer: the smallest, odd widths that end rows
// mid-word, rows far longer than they are many and the reverse, noise that does not compress
// (so that the data spans several IDAT chunks), smooth colour and pages as the engine draws them.
std::vector<Picture> Pictures(const fs::path& folder) {
  std::vector<Picture> pictures;
  pictures.push_back(Painted("one grey pixel", 1, 1, [](int, int, int) { return 7; }));
  pictures.push_back(Painted("one colour pixel", 1, 1, [](int, int, int c) { return 200 + c; }));
  pictures.push_back(Painted("odd colour", 33, 17,
                             [](int x, int y, int c) { return (x * 7 + y * 13 + c) % 256; }));
  pictures.push_back(Painted("odd grey", 3, 5, [](int x, int y, int) { return x * 80 + y; }));
  pictures.push_back(
      Painted("wide", 5003, 2, [](int x, int y, int c) { return (x + y + c) & 255; }));
  pictures.push_back(
      Painted("tall", 2, 5003, [](int x, int y, int c) { return (x * y + c) & 255; }));
  pictures.push_back(Painted("wide grey", 4001, 3, [](int x, int, int) { return x / 16 % 256; }));
  // Tall enough for the writer to try both of its filters on bands of rows.
  pictures.push_back(Painted("smooth colour", 300, 301, [](int x, int y, int c) {
    return c == 0 ? x * 255 / 299 : c == 1 ? y * 255 / 300 : (x + y) / 3;
  }));
  pictures.push_back(Painted("flat colour blocks", 257, 400, [](int x, int y, int c) {
    return ((x / 32 + y / 50) % 3 == c) ? 230 : 20;
  }));
  std::mt19937 random(21);
  pictures.push_back(Painted("noise", 700, 600, [&](int, int, int) { return random() & 255; }));

  fixtures::PageLayout page;
  page.widthPt = 160;
  page.heightPt = 100;
  page.rects = {{{10, 10, 140, 20}, {90, 90, 90}}, {{20, 40, 30, 30}, {0, 0, 0}}};
  fixtures::PageLayout colour = page;
  colour.rects.push_back({{100, 50, 40, 40}, {200, 40, 40}});
  if (fixtures::WritePdf(folder / "pages.pdf", {page, colour}))
    for (int scale : {1, 3}) {
      for (int index : {0, 1})
        if (auto p =
                Rendered(folder / "pages.pdf", index, scale,
                         (index == 0 ? "grey page x" : "colour page x") + std::to_string(scale)))
          pictures.push_back(std::move(*p));
    }
  return pictures;
}

// libpng's simplified reader; it checks every chunk's CRC and inflates with zlib.
std::optional<std::vector<unsigned char>> DecodeWithLibpng(const fs::path& path, int& width,
                                                           int& height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
    return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  return pixels;
}

std::vector<unsigned char> FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The chunk types in file order; empty when the chunk lengths do not walk to the file's end.
std::vector<std::string> ChunkTypes(const std::vector<unsigned char>& bytes) {
  std::vector<std::string> types;
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                               std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
    types.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    at += 12 + length;
  }
  return at == bytes.size() ? types : std::vector<std::string>{};
}

} // namespace

TEST(PngWriter, writers_png_decodes_exactly_through_two_independent_decoders) {
  TemporaryFolder folder;
  const char* keep = std::getenv("QUORVANE_PNG_SAMPLES");
  const std::vector<Picture> pictures = Pictures(folder.Path());
  ASSERT_EQ(pictures.size(), 14u); // the rendered pages too
  const std::string origin = "/documents/Übersicht 50%.pdf";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const Picture& picture = pictures[i];
    SCOPED_TRACE(picture.name);
    const fs::path path = folder / ("image-" + std::to_string(i) + ".png");
    {
      const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                                    std::fclose);
      ASSERT_TRUE(file);
      std::string reason;
      ASSERT_TRUE(WritePng(file.get(), picture.View(), &reason, origin)) << reason;
    }
    const auto bySpng = testing_support::DecodePng(path);
    ASSERT_TRUE(bySpng);
    EXPECT_EQ(bySpng->width, picture.width);
    EXPECT_EQ(bySpng->height, picture.height);
    EXPECT_TRUE(bySpng->rgb == picture.rgb);
    EXPECT_EQ(bySpng->densityUnit, 1);
    EXPECT_EQ(bySpng->densityX, PixelsPerMetre(picture.dotsPerInch));

    int width = 0;
    int height = 0;
    const auto byLibpng = DecodeWithLibpng(path, width, height);
    ASSERT_TRUE(byLibpng);
    EXPECT_EQ(width, picture.width);
    EXPECT_EQ(height, picture.height);
    EXPECT_TRUE(*byLibpng == picture.rgb);

    // sRGB before the data, as PNG requires; the data last, then the end.
    const std::vector<std::string> types = ChunkTypes(FileBytes(path));
    ASSERT_GE(types.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
              (std::vector<std::string>{"IHDR", "sRGB", "pHYs", "iTXt"}));
    EXPECT_TRUE(std::all_of(types.begin() + 4, types.end() - 1,
                            [](const std::string& type) { return type == "IDAT"; }));
    EXPECT_EQ(types.back(), "IEND");
    if (picture.name == "noise") {
      EXPECT_GE(types.size(), 7u) << "the noise's data should span several IDAT chunks";
    }

    const ExistingImage found = InspectExistingImage(path.string(), ImageFormat::Png);
    EXPECT_TRUE(found.complete);
    EXPECT_EQ(found.origin, origin);
    if (keep != nullptr)
      fs::copy_file(path, fs::path(keep) / path.filename(), fs::copy_options::overwrite_existing);
  }
}

TEST(PngWriter, writers_png_without_an_origin_has_no_text_chunk) {
  const Picture picture = Painted("dot", 2, 2, [](int x, int, int) { return x * 255; });
  TemporaryFolder folder;
  const fs::path path = folder / "plain.png";
  {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                                  std::fclose);
    ASSERT_TRUE(file);
    ASSERT_TRUE(WritePng(file.get(), picture.View()));
  }
  EXPECT_EQ(ChunkTypes(FileBytes(path)),
            (std::vector<std::string>{"IHDR", "sRGB", "pHYs", "IDAT", "IEND"}));
  const ExistingImage found = InspectExistingImage(path.string(), ImageFormat::Png);
  EXPECT_TRUE(found.complete);
  EXPECT_FALSE(found.origin);
}
