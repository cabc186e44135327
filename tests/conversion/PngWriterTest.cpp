// SPDX-License-Identifier: AGPL-3.0-or-later
// The PNG writer writes its chunks itself; every image it writes must decode to exactly the
// pixels it was given through two decoders that share no code with it (libspng, and libpng with
// its own inflate), and carry its chunks in a valid order. With QUORVANE_PNG_SAMPLES set to a
// folder, the images are also left there, for scripts/test to run pngcheck over them.

#include "tests/conversion/ConversionTestSupport.h"
#include "tests/conversion/StoredPixels.h"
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

namespace {

// Pixels of any layout that PixelView describes, each row followed by a few bytes of padding that
// the writer must skip.
struct LayoutPicture {
  std::string name;
  int width = 0;
  int height = 0;
  int colourComponents = 3;
  bool alpha = false;
  bool bilevel = false;
  std::vector<unsigned char> bytes;
  static constexpr int kPadding = 5;

  int Components() const { return colourComponents + (alpha ? 1 : 0); }
  std::ptrdiff_t Stride() const {
    return static_cast<std::ptrdiff_t>(width) * Components() + kPadding;
  }
  PixelView View() const {
    PixelView view{bytes.data(), width, height, Stride(), 96};
    view.colourComponents = colourComponents;
    view.alpha = alpha;
    view.bilevel = bilevel;
    return view;
  }
  // The pixels without the padding, as a decoder gives them.
  std::vector<unsigned char> Packed() const {
    std::vector<unsigned char> packed;
    for (int y = 0; y < height; ++y) {
      const unsigned char* row = bytes.data() + Stride() * y;
      packed.insert(packed.end(), row, row + static_cast<std::ptrdiff_t>(width) * Components());
    }
    return packed;
  }
};

LayoutPicture PaintedLayout(std::string name, int width, int height, int colourComponents,
                            bool alpha, bool bilevel, int (*sample)(int x, int y, int channel)) {
  LayoutPicture picture{std::move(name), width, height, colourComponents, alpha, bilevel, {}};
  picture.bytes.assign(static_cast<std::size_t>(picture.Stride()) * height, 0xA5);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < picture.Components(); ++c)
        picture
            .bytes[static_cast<std::size_t>(picture.Stride() * y + x * picture.Components() + c)] =
            static_cast<unsigned char>(sample(x, y, c));
  return picture;
}

int Checks(int x, int y, int) {
  return ((x / 3 + y / 2) % 2) * 255;
}
int Gradient(int x, int y, int c) {
  return (x * 5 + y * 3 + c * 60) & 255;
}
int GreyOverCoverage(int x, int y, int c) {
  return c == 1 ? (x * 9 + y) & 255 : (x * 7 + y * 11) & 255;
}

} // namespace

// Each layout gets the PNG colour type and depth that keeps its pixels exactly, in the fewest
// bytes: black and white one bit a pixel (rows of 1, 7, 8, 9 and 33 pixels end mid-byte or on a
// byte), grey one channel, alpha its own channel. The chunks stay those of an RGB image.
TEST(PngWriter, writers_png_keeps_grey_alpha_and_black_and_white_exactly) {
  struct Case {
    LayoutPicture picture;
    int colourType;
    int bitDepth;
  };
  std::vector<Case> cases;
  for (int width : {1, 7, 8, 9, 33})
    cases.push_back({PaintedLayout("black and white " + std::to_string(width), width, 5, 1, false,
                                   true, Checks),
                     0, 1});
  cases.push_back({PaintedLayout("grey", 13, 7, 1, false, false, Gradient), 0, 8});
  cases.push_back({PaintedLayout("grey and alpha", 13, 7, 1, true, false, GreyOverCoverage), 4, 8});
  cases.push_back(
      {PaintedLayout("black and white with alpha", 9, 4, 1, true, true,
                     [](int x, int y, int c) { return c == 1 ? x * 20 : Checks(x, y, c); }),
       4, 8});
  cases.push_back({PaintedLayout("rgb and alpha", 13, 7, 3, true, false, Gradient), 6, 8});
  // Tall enough for the writer to choose its filter on bands of rows.
  cases.push_back({PaintedLayout("tall rgb and alpha", 300, 301, 3, true, false, Gradient), 6, 8});
  cases.push_back(
      {PaintedLayout("tall grey and alpha", 300, 301, 1, true, false, GreyOverCoverage), 4, 8});
  cases.push_back({PaintedLayout("tall black and white", 301, 300, 1, false, true, Checks), 0, 1});

  TemporaryFolder folder;
  for (const Case& c : cases) {
    const LayoutPicture& picture = c.picture;
    SCOPED_TRACE(picture.name);
    const fs::path path = folder / (picture.name + ".png");
    {
      const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                                    std::fclose);
      ASSERT_TRUE(file);
      std::string reason;
      ASSERT_TRUE(WritePng(file.get(), picture.View(), &reason, "/a.pdf")) << reason;
    }
    const auto stored = testing_support::DecodePngAsStored(path);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->width, picture.width);
    EXPECT_EQ(stored->height, picture.height);
    EXPECT_EQ(stored->colourChannels, picture.colourComponents);
    EXPECT_EQ(stored->alpha, picture.alpha);
    EXPECT_EQ(stored->bitDepth, c.bitDepth);
    EXPECT_TRUE(stored->samples == picture.Packed());
    const std::vector<unsigned char> bytes = FileBytes(path);
    ASSERT_GT(bytes.size(), 26u);
    EXPECT_EQ(bytes[24], c.bitDepth);
    EXPECT_EQ(bytes[25], c.colourType);
    const std::vector<std::string> types = ChunkTypes(bytes);
    ASSERT_GE(types.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
              (std::vector<std::string>{"IHDR", "sRGB", "pHYs", "iTXt"}));
    const ExistingImage found = InspectExistingImage(path.string(), ImageFormat::Png);
    EXPECT_TRUE(found.complete);
  }
}

TEST(PngWriter, writers_png_refuses_a_layout_it_cannot_write_and_writes_nothing) {
  LayoutPicture picture = PaintedLayout("two colour channels", 4, 4, 3, false, false, Gradient);
  PixelView view = picture.View();
  view.colourComponents = 2;
  TemporaryFolder folder;
  const fs::path path = folder / "refused.png";
  std::string reason;
  {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"),
                                                                  std::fclose);
    ASSERT_TRUE(file);
    EXPECT_FALSE(WritePng(file.get(), view, &reason));
  }
  EXPECT_NE(reason.find("grey or RGB"), std::string::npos) << reason;
  EXPECT_EQ(fs::file_size(path), 0u);
}
