// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/ConvertDocument.h"
#include "conversion/ImageOutput.h"
#include "conversion/ImageWriters.h"
#include "conversion/PdfEngine.h"

#include <gtest/gtest.h>
#include <lcms2.h>
#include <tiffio.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::DecodeImage;
using testing_support::Near;
using testing_support::Rgb;
using testing_support::TemporaryFolder;

namespace {

// A test picture: left half red above black, right half a horizontal grey ramp. The blocks are
// whole 16-pixel JPEG blocks, so that chroma subsampling does not blur their colours.
struct Picture {
  int width = 64;
  int height = 32;
  std::vector<unsigned char> pixels;

  // Fills the picture from integer arithmetic alone, so that tests can compute the colour they
  // expect. For 64 x 32, columns below 32 are red down to row 15 and black from row 16. The width
  // must be at least 2, because the ramp divides by width - 1.
  Picture(int w, int h, int dotsPerInch) : width(w), height(h), dpi(dotsPerInch) {
    pixels.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
        // The ramp reaches 255 exactly in the last column: with width 64, x = 40 gives 10200 / 63
        // = 161 and x = 63 gives 255. Columns of the left half compute a grey too, but red or
        // black replaces it.
        const unsigned char grey = static_cast<unsigned char>(x * 255 / (width - 1));
        const bool red = x < width / 2;
        const bool black = red && y >= height / 2;
        p[0] = black ? 0 : (red ? 255 : grey);
        p[1] = red ? 0 : grey;
        p[2] = red ? 0 : grey;
      }
  }
  // The view borrows the pixels, so the picture must outlive it and its vector must not be resized
  // meanwhile. Rows follow each other without padding, width * 3 bytes apart.
  PixelView View() const {
    return {pixels.data(), width, height, static_cast<std::ptrdiff_t>(width) * 3, dpi};
  }
  // Coordinates are not checked against the picture's size; callers stay inside it.
  Rgb At(int x, int y) const {
    const unsigned char* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
  int dpi;
};

// Lets a unique_ptr close the stream on each way out of a scope, a failed ASSERT included. A
// unique_ptr does not call its deleter on null, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// A page as the engine draws it, kept after its slot is gone.
struct RenderedPage {
  // A placeholder that Render replaces. It is two pixels wide because a width of 1 would make the
  // ramp divide by zero.
  Picture picture{2, 2, 72};
  bool drawn = false;
};

// Starts an engine, opens the PDF, acquires the page and copies it into a slot, each step running
// only if the one before gave a value. On any failure the result comes back with drawn still
// false, so callers must check drawn before using the picture.
RenderedPage Render(const fs::path& pdf, int pageIndex, int renderScale) {
  RenderedPage rendered;
  // The locals are destroyed in reverse order: slot, page, document and last the engine. Declaring
  // them in another order would let an object outlive the one it was obtained from.
  const auto engine = PdfEngine::Start();
  std::optional<PdfDocument> document =
      engine ? PdfDocument::Open(*engine, pdf.string()) : std::nullopt;
  std::optional<PdfPage> page = document ? document->AcquirePage(pageIndex) : std::nullopt;
  PageSlot slot;
  if (!page || !page->CopyPage(renderScale, slot))
    return rendered;
  const PixelView view = slot.View();
  // Constructed for its size and density only; the test pattern it starts with is overwritten row
  // by row below.
  rendered.picture = Picture(view.width, view.height, view.dotsPerInch);
  // Each row is fetched through Row, so the slot's rows may lie further apart than their pixels
  // need, while the copy packs them tightly as Picture expects.
  for (int y = 0; y < view.height; ++y)
    std::copy_n(view.Row(y), static_cast<std::size_t>(view.width) * 3,
                rendered.picture.pixels.begin() + static_cast<std::ptrdiff_t>(y) * view.width * 3);
  rendered.drawn = true;
  return rendered;
}

// Grey text and a grey band on white, then the same with one small coloured square.
std::vector<fixtures::PageLayout> GreyAndColourPages() {
  fixtures::PageLayout grey;
  grey.widthPt = 160;
  grey.heightPt = 90;
  grey.rects = {{{10, 10, 140, 20}, {90, 90, 90}}, {{20, 40, 30, 30}, {0, 0, 0}}};
  // Copied before the coloured square is added, so the first page stays grey. Tests rely on the
  // order: page index 0 is the grey page, 1 the coloured one.
  fixtures::PageLayout colour = grey;
  colour.rects.push_back({{150, 80, 4, 4}, {200, 40, 40}});
  return {grey, colour};
}

std::string FileBytes(const fs::path& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty string
  // rather than an error, and the readers below then find nothing in it.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads count bytes, most significant first: 00 00 00 0D gives 13. The caller makes sure that the
// bytes exist, and count may be at most 4 for the value to fit.
unsigned BigEndian(const std::string& bytes, std::size_t at, int count) {
  unsigned value = 0;
  // The cast to unsigned char matters where char is signed: a byte such as 0xE2 would otherwise be
  // sign-extended and set all the higher bits.
  for (int i = 0; i < count; ++i)
    value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// The data of the PNG's sRGB chunk when it comes before the image data; nullopt without one.
std::optional<std::string> PngSrgbChunk(const std::string& png) {
  // Starts behind the 8-byte PNG signature. A chunk is 4 bytes of length, 4 of type, the data and
  // 4 of checksum, so 12 bytes surround the data: an IHDR of 13 bytes at offset 8 puts the next
  // chunk at 33.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = BigEndian(png, at, 4);
    const std::string type = png.substr(at + 4, 4);
    // A colour space chunk has to precede the image data to count, hence the stop at IDAT. The
    // size test stops at a chunk that claims more data than the file holds.
    if (type == "IDAT" || at + 12 + length > png.size())
      break;
    if (type == "sRGB")
      return png.substr(at + 8, length);
    at += 12 + length;
  }
  return std::nullopt;
}

// The ICC profile that the JPEG's APP2 segments carry before the scan, when it is whole in one.
std::string JpegIccProfile(const std::string& jpeg) {
  // The length is given because the tag includes its terminating zero byte, which a plain C string
  // constructor would drop.
  static const std::string kTag("ICC_PROFILE\0", 12);
  // Begins after the two bytes of the start-of-image marker and goes on while a segment begins
  // with 0xFF.
  for (std::size_t at = 2; at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF;) {
    const unsigned marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length = BigEndian(jpeg, at + 2, 2);
    // After the start of scan comes entropy-coded data, which cannot be walked by segment lengths.
    if (marker == 0xDA)
      break;
    // The tag takes bytes at + 4 to at + 15, then come the segment's number and the number of
    // segments, both 1 for an undivided profile. The length counts its own 2 bytes, the 12 of the
    // tag and these 2, so the profile has length - 16 bytes; the test for 16 keeps that from going
    // below zero.
    if (marker == 0xE2 && length >= 16 && jpeg.compare(at + 4, 12, kTag) == 0 &&
        jpeg[at + 16] == 1 && jpeg[at + 17] == 1)
      return jpeg.substr(at + 18, length - 16);
    // The length includes its own two bytes but not the two of the marker: a segment of length 16
    // at offset 2 is followed by one at 20.
    at += 2 + length;
  }
  return {};
}

// Profile and transform handles of lcms2 are both plain void pointers, so the deleter's type is
// what ties each handle to its proper release function.
struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};

// Whether profile is a display RGB profile that leaves sRGB's colours where they are.
std::string TiffIccProfile(const fs::path& path) {
  // A file that does not open gives null, which is tested below and for which TIFFClose is not
  // called.
  const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  std::uint32_t size = 0;
  void* data = nullptr;
  if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &size, &data))
    return {};
  // The buffer belongs to libtiff and goes when the file is closed on return, so the bytes are
  // copied out here. The explicit size is needed because a profile contains zero bytes.
  return std::string(static_cast<const char*>(data), size);
}

std::string WebpIccProfile(const std::string& webp) {
  // Skips the 12-byte RIFF header. Each chunk then has a four-character name and a little-endian
  // length, 8 bytes together, before its payload.
  for (std::size_t at = 12; at + 8 <= webp.size();) {
    // The top byte is widened before its shift, since as an int a value of 0x80 or more would move
    // into the sign bit.
    const std::size_t length =
        static_cast<unsigned char>(webp[at + 4]) | static_cast<unsigned char>(webp[at + 5]) << 8 |
        static_cast<unsigned char>(webp[at + 6]) << 16 |
        static_cast<std::size_t>(static_cast<unsigned char>(webp[at + 7])) << 24;
    if (webp.compare(at, 4, "ICCP") == 0)
      return webp.substr(at + 8, length);
    // Payloads are padded to an even size and the length does not count the padding: a length of 5
    // advances by 8 + 5 + 1 = 14.
    at += 8 + length + (length & 1);
  }
  return {};
}

// Judges a profile by its effect rather than its name or bytes: sample colours are converted from
// it to lcms2's own sRGB and must come out almost unchanged. An empty string, which the readers
// return when they find no profile, cannot be opened and gives false.
bool IsSrgb(const std::string& profile) {
  const std::unique_ptr<void, ProfileCloser> tagged(
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size())));
  const std::unique_ptr<void, ProfileCloser> srgb(cmsCreate_sRGBProfile());
  // The colour space is checked before the transform is made, because TYPE_RGB_8 describes
  // three-channel pixels and would not fit a grey profile.
  if (!tagged || !srgb || cmsGetColorSpace(tagged.get()) != cmsSigRgbData ||
      cmsGetDeviceClass(tagged.get()) != cmsSigDisplayClass)
    return false;
  const std::unique_ptr<void, TransformDeleter> transform(cmsCreateTransform(
      tagged.get(), TYPE_RGB_8, srgb.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0));
  if (!transform)
    return false;
  // Three primaries show the gamut, the mixed colour and the dark grey show the tone curve.
  const unsigned char in[] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 200, 150, 60, 30, 30, 30};
  unsigned char out[sizeof in] = {};
  // The count is in pixels, not bytes: 15 bytes make 5 pixels.
  cmsDoTransform(transform.get(), in, out, sizeof in / 3);
  // One level of difference is allowed for rounding to 8 bits.
  for (std::size_t i = 0; i < sizeof in; ++i)
    if (std::abs(in[i] - out[i]) > 1)
      return false;
  return true;
}

} // namespace

TEST(ImageOutput, writers_say_their_pixels_are_srgb) {
  TemporaryFolder folder;
  std::string errorText;
  const Picture colour(64, 32, 72);
  // A flat grey in three equal channels. The checks below ask for an RGB profile in its TIFF, WebP
  // and JPEG files just as for the coloured picture.
  std::vector<unsigned char> greyPixels(std::size_t{16} * 16 * 3, 90);
  const PixelView grey{greyPixels.data(), 16, 16, 48, 72};
  // The views point into colour and greyPixels, which both live until the test ends.
  for (const auto& [view, name] : {std::pair{colour.View(), "colour"}, {grey, "grey"}}) {
    SCOPED_TRACE(name);
    // GIF is not in this list, and none of the profile readers above handles it.
    for (const ImageFormat format :
         {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Tiff, ImageFormat::Webp})
      ASSERT_TRUE(SavePageImage(view, folder.Path().string(), name, 0, format, errorText))
          << errorText;
    EXPECT_TRUE(IsSrgb(TiffIccProfile(folder / (std::string(name) + "_0000.tif"))));
    EXPECT_TRUE(IsSrgb(WebpIccProfile(FileBytes(folder / (std::string(name) + "_0000.webp")))));
    // The pages are drawn with the relative colorimetric intent, 1 in the chunk.
    const auto chunk = PngSrgbChunk(FileBytes(folder / (std::string(name) + "_0000.png")));
    // Must be an ASSERT, as the next line dereferences the optional.
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, std::string(1, '\1'));
    EXPECT_TRUE(IsSrgb(JpegIccProfile(FileBytes(folder / (std::string(name) + "_0000.jpg")))));
    const auto decoded = DecodeImage(folder / (std::string(name) + "_0000.jpg"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, view.width);
  }
}

TEST(ImageOutput, output_names_follow_the_document_and_page_number) {
  struct Case {
    std::string outputDir;
    std::string baseName;
    int pageIndex;
    ImageFormat format;
    std::string path;
  };
  // The page index is padded to four digits but never cut: 12 becomes 0012 and 12345 stays as it
  // is. A folder that already ends in a slash, the root included, gets no second one.
  const Case cases[] = {
      {"/out", "report", 0, ImageFormat::Jpeg, "/out/report_0000.jpg"},
      {"/out", "report", 12, ImageFormat::Png, "/out/report_0012.png"},
      {"/out", "report", 12345, ImageFormat::Gif, "/out/report_12345.gif"},
      {"/out/", "Annual report", 3, ImageFormat::Png, "/out/Annual report_0003.png"},
      {"/", "a.b", 9999, ImageFormat::Jpeg, "/a.b_9999.jpg"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildImagePath(c.outputDir, c.baseName, c.pageIndex, c.format), c.path);

  // Just the last extension is removed, whatever its case, and a dot in a folder's name does not
  // count: /in.d/noext keeps noext.
  EXPECT_EQ(DocumentStemOf("/in/report.final.pdf"), "report.final");
  EXPECT_EQ(DocumentStemOf("/in/a.b.pdf"), "a.b");
  EXPECT_EQ(DocumentStemOf("/in.d/noext"), "noext");
  EXPECT_EQ(DocumentStemOf("relative.PDF"), "relative");

  // Paths are kept whole, however long.
  const std::string longDir = "/" + std::string(300, 'd');
  // With its suffix of 9 characters the file name has 259, more than common file systems accept.
  // That does no harm here, since the path is built as text and no file is created.
  const std::string longName(250, 'n');
  EXPECT_EQ(BuildImagePath(longDir, longName, 1, ImageFormat::Gif),
            longDir + "/" + longName + "_0001.gif");
}

TEST(ImageOutput, writers_round_trip_size_pixels_and_density) {
  struct Case {
    ImageFormat format;
    const char* name;
    // Largest difference allowed per sample: none for PNG and TIFF, which are lossless, a little
    // for the GIF palette, and more for lossy JPEG and WebP.
    int tolerance;
    int densityUnit;
    int density; // JPEG and TIFF dots per inch, PNG pixels per metre
  };
  // The unit is the format's own code: 1 is the inch in JFIF but the metre in PNG, and 2 is the
  // inch in TIFF. For PNG 144 / 0.0254 = 5669.3 gives 5669. For GIF and WebP the decoder is
  // expected to report no density, as -1 and 0.
  const Case cases[] = {{ImageFormat::Jpeg, "p.jpg", 48, 1, 144},
                        {ImageFormat::Png, "p.png", 0, 1, 5669},
                        {ImageFormat::Gif, "p.gif", 12, -1, 0},
                        {ImageFormat::Tiff, "p.tif", 0, 2, 144},
                        {ImageFormat::Webp, "p.webp", 48, -1, 0}};
  const Picture picture(64, 32, 144);
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string errorText;
    ASSERT_TRUE(SavePageImage(picture.View(), folder.Path().string(), "p", 0, c.format, errorText))
        << errorText;
    const fs::path written = folder / (std::string("p_0000") + ImageExtension(c.format));
    const auto image = DecodeImage(written);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 32);
    EXPECT_EQ(image->densityUnit, c.densityUnit);
    EXPECT_EQ(image->densityX, c.density);
    EXPECT_EQ(image->densityY, c.density);
    // The points keep clear of the edges at column 32 and row 16, where lossy coding smears
    // colours. They hit red and the greys 242, 194 and 161; black is checked separately below.
    for (const auto& [x, y] : {std::pair{4, 4}, {60, 4}, {48, 28}, {40, 10}})
      EXPECT_TRUE(Near(image->At(x, y), picture.At(x, y), c.tolerance)) << x << "," << y;
    EXPECT_TRUE(Near(image->At(8, 24), Rgb{0, 0, 0}, c.tolerance));
  }
}

TEST(ImageOutput, writers_jpeg_uses_four_two_zero_sampling) {
  // Both sides are odd, so the last column and row have no partner to share a chroma sample with.
  // Luma factors of 2 x 2 are what makes the sampling 4:2:0.
  const Picture picture(33, 17, 72);
  TemporaryFolder folder;
  std::string errorText;
  ASSERT_TRUE(SavePageImage(picture.View(), folder.Path().string(), "odd", 0, ImageFormat::Jpeg,
                            errorText));
  const auto image = DecodeImage(folder / "odd_0000.jpg");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->lumaSamplingH, 2);
  EXPECT_EQ(image->lumaSamplingV, 2);
  EXPECT_EQ(image->densityX, 72);
}

TEST(ImageOutput, writers_gif_keeps_pages_past_four_million_pixels_whole) {
  // Large enough for the colour quantizer's low-memory mode, which the writer must stay out of
  // (it leaks there); the sanitizer build reports any leak.
  const Picture picture(2100, 2100, 216);
  // The picture has 2100 * 2100 = 4,410,000 pixels, just past the limit in the test's name.
  TemporaryFolder folder;
  std::string errorText;
  ASSERT_TRUE(
      SavePageImage(picture.View(), folder.Path().string(), "big", 0, ImageFormat::Gif, errorText))
      << errorText;
  const auto image = DecodeImage(folder / "big_0000.gif");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 2100);
  EXPECT_EQ(image->height, 2100);
  // One point in the red, one in the black near the bottom, and two on the ramp with greys 253 and
  // 182.
  for (const auto& [x, y] : {std::pair{10, 10}, {10, 2000}, {2090, 5}, {1500, 1500}})
    EXPECT_TRUE(Near(image->At(x, y), picture.At(x, y), 12)) << x << "," << y;
}

TEST(ImageOutput, writers_gif_approximates_many_colours_closely) {
  // 65536 colours in a smooth field: 256 must stand in for them, dithered.
  std::vector<unsigned char> pixels;
  // Red follows x and green follows y, so no two pixels share a colour. Blue falls from 255 in the
  // first pixel to 0 in the last.
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      pixels.insert(pixels.end(), {static_cast<unsigned char>(x), static_cast<unsigned char>(y),
                                   static_cast<unsigned char>(255 - (x + y) / 2)});
  // Made after the vector is filled, because growing it could move the buffer that the view points
  // to.
  const PixelView view{pixels.data(), 256, 256, 256 * 3, 72};
  TemporaryFolder folder;
  std::string errorText;
  ASSERT_TRUE(SavePageImage(view, folder.Path().string(), "field", 0, ImageFormat::Gif, errorText));
  const auto image = DecodeImage(folder / "field_0000.gif");
  ASSERT_TRUE(image);
  // Averaged over 8 x 8 blocks, as the eye sees dithering, the colours stay within a few levels;
  // at the edge of the colour cube, where no palette entry lies beyond, a little more.
  int worst = 0;
  int total = 0;
  for (int by = 0; by < 256; by += 8)
    for (int bx = 0; bx < 256; bx += 8)
      for (int c = 0; c < 3; ++c) {
        // Sums of one channel over the 64 pixels of a block. Comparing sums lets dithering errors
        // of opposite sign cancel, which a comparison pixel by pixel would not.
        int original = 0;
        int written = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            const std::size_t at = (static_cast<std::size_t>(y) * 256 + x) * 3 + c;
            original += pixels[at];
            written += image->rgb[at];
          }
        // Integer division drops the fraction, so a worst value of 16 admits a summed difference
        // of up to 1087.
        worst = std::max(worst, std::abs(original - written) / 64);
        total += std::abs(original - written) / 64;
      }
  EXPECT_LE(worst, 16);
  // There are 32 * 32 blocks with 3 channels, 3072 values in all. The division truncates again, so
  // the average has to stay below 3 levels.
  EXPECT_LE(total / (32 * 32 * 3), 2);
}

TEST(ImageOutput, writers_density_follows_the_rendering_resolution) {
  // The result is rounded to the nearest integer, not cut: 72 / 0.0254 = 2834.6 gives 2835, while
  // 144 / 0.0254 = 5669.3 gives 5669.
  EXPECT_EQ(PixelsPerMetre(72), 2835);
  EXPECT_EQ(PixelsPerMetre(144), 5669);
  EXPECT_EQ(PixelsPerMetre(216), 8504);
  EXPECT_EQ(PixelsPerMetre(288), 11339);
}

// A tiny page scaled up to a large image is drawn at millions of dots per inch: more than the
// 16 bits of a JFIF density, which must not wrap to some small number.
TEST(ImageOutput, writers_jpeg_density_beyond_sixteen_bits_states_the_aspect_only) {
  struct Case {
    int dotsPerInch;
    int densityUnit;
    int density;
  };
  // 65535 is the largest density that fits and is stated per inch. 65536 + 72 would wrap to a
  // believable 72, and 2359224 to 65464. For those, unit 0 with 1 by 1 says that pixels are square
  // and gives no resolution.
  const Case cases[] = {{65535, 1, 65535}, {65536 + 72, 0, 1}, {2359224, 0, 1}};
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dotsPerInch);
    const Picture picture(32, 16, c.dotsPerInch);
    std::string errorText;
    // Each case writes to the same name, so the file of the case before must be replaced, or the
    // density read back would be the old one.
    ASSERT_TRUE(SavePageImage(picture.View(), folder.Path().string(), "d", 0, ImageFormat::Jpeg,
                              errorText));
    const auto image = DecodeImage(folder / "d_0000.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->densityUnit, c.densityUnit);
    EXPECT_EQ(image->densityX, c.density);
    EXPECT_EQ(image->densityY, c.density);
  }
}

TEST(ImageOutput, writers_report_a_full_disk) {
  // On Linux this device accepts an open but fails each write for lack of space. Where it does not
  // exist, the test is skipped.
  if (!fs::exists("/dev/full"))
    GTEST_SKIP() << "no /dev/full here";
  const Picture picture(300, 200, 72);
  using Writer = bool (*)(std::FILE*, const PixelView&, std::string*, std::string_view);
  // Converting to Writer picks the overload without encoding choices, as the functions' names
  // alone may be ambiguous.
  for (Writer writer : {Writer{WriteJpeg}, Writer{WritePng}, Writer{WriteGif}, Writer{WriteTiff}}) {
    // Stdio can hold back a small output in its buffer, and the stream is closed only after the
    // writer has returned. A writer must therefore flush before it reports, or it would miss the
    // error.
    const std::unique_ptr<std::FILE, FileCloser> full(std::fopen("/dev/full", "wb"));
    ASSERT_TRUE(full);
    std::string reason;
    EXPECT_FALSE(writer(full.get(), picture.View(), &reason, "/docs/a.pdf"));
    EXPECT_FALSE(reason.empty());
  }
}

TEST(ImageOutput, writers_follow_the_encoding_choices) {
  const Picture picture(96, 64, 72);
  TemporaryFolder folder;
  // Stages, commits and reads the file back, in that order, because the final path holds nothing
  // until the commit. It uses EXPECT because ASSERT returns without a value and would not compile
  // in a lambda that returns a string; a failed write thus shows up as an empty result as well.
  const auto write = [&](ImageFormat format, const EncodingChoices& choices, const char* stem) {
    std::string errorText;
    StagedImage staged;
    const std::string path = BuildImagePath(folder.Path().string(), stem, 0, format);
    EXPECT_TRUE(StagePageImage(picture.View(), path, format, staged, errorText,
                               StagingOptions{"", false, choices}))
        << errorText;
    EXPECT_TRUE(staged.Commit(errorText)) << errorText;
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Of the three choices the first is the quality, the second asks for lossless WebP and the third
  // for a progressive JPEG, as the calls below use them. The same picture at quality 95 must take
  // more bytes than at 20.
  const std::string fine = write(ImageFormat::Jpeg, {95, false, false}, "fine");
  const std::string coarse = write(ImageFormat::Jpeg, {20, false, false}, "coarse");
  EXPECT_GT(fine.size(), coarse.size());
  // A progressive JPEG starts its frame with SOF2, a baseline one with SOF0.
  const std::string progressive = write(ImageFormat::Jpeg, {0, false, true}, "progressive");
  // Inside scan data a 0xFF is followed by a zero byte or a restart marker, so compressed pixels
  // cannot imitate this frame marker.
  EXPECT_NE(progressive.find("\xFF\xC2"), std::string::npos);
  EXPECT_EQ(coarse.find("\xFF\xC2"), std::string::npos);
  ASSERT_TRUE(DecodeImage(folder / "progressive_0000.jpg"));

  write(ImageFormat::Webp, {0, true, false}, "lossless");
  const auto exact = DecodeImage(folder / "lossless_0000.webp");
  ASSERT_TRUE(exact);
  // Steps of 7 and 5 fall on changing positions within 8-pixel blocks and still reach the last
  // row, 63, and the last column, 95.
  for (int y = 0; y < 64; y += 7)
    for (int x = 0; x < 96; x += 5)
      ASSERT_TRUE(Near(exact->At(x, y), picture.At(x, y), 0)) << x << "," << y;
  // The stems repeat those of the JPEG files, but the extension differs, so nothing is
  // overwritten.
  EXPECT_GT(write(ImageFormat::Webp, {95, false, false}, "fine").size(),
            write(ImageFormat::Webp, {20, false, false}, "coarse").size());
}

TEST(ImageOutput, output_failures_leave_nothing_behind) {
  const Picture picture(16, 16, 72);
  TemporaryFolder folder;
  std::string errorText;
  // This folder is never created, and saving must not create it either: the list of entries at the
  // end of the test would show it.
  const std::string gone = (folder / "gone").string();
  EXPECT_FALSE(SavePageImage(picture.View(), gone, "x", 0, ImageFormat::Png, errorText));
  EXPECT_EQ(errorText, "Fail to write image file: " + gone + "/x_0000.png.");

  // The final name is taken by a folder: the rename fails and the temporary file goes.
  fs::create_directory(folder / "x_0001.png");
  // The entry inside keeps the folder from being empty, so it could not be cleared away by a
  // simple remove.
  fs::create_directory(folder / "x_0001.png" / "keep");
  EXPECT_FALSE(
      SavePageImage(picture.View(), folder.Path().string(), "x", 1, ImageFormat::Png, errorText));
  EXPECT_EQ(errorText, "Fail to write image file: " + (folder / "x_0001.png").string() + ".");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"x_0001.png"}));
}

TEST(ImageOutput, output_staged_image_appears_only_when_committed) {
  const Picture picture(16, 16, 72);
  TemporaryFolder folder;
  const std::string finalPath = (folder / "page_0000.png").string();
  std::string errorText;
  {
    // The inner scope ends the staged image's life without a commit, which must remove whatever it
    // had written.
    StagedImage staged;
    ASSERT_TRUE(StagePageImage(picture.View(), finalPath, ImageFormat::Png, staged, errorText));
    EXPECT_EQ(staged.FinalPath(), finalPath);
    // Unnamed until the commit where the file system allows it, else one hidden temporary.
    std::vector<std::string> expected;
    // An empty temporary path means that the file has no name yet. A named one has to lie in the
    // destination folder, since a rename works only within one file system. Either way the final
    // name must not show.
    if (!staged.TemporaryPath().empty()) {
      EXPECT_EQ(fs::path(staged.TemporaryPath()).parent_path(), folder.Path());
      expected.push_back(fs::path(staged.TemporaryPath()).filename().string());
    }
    EXPECT_EQ(folder.Entries(), expected);
  }
  EXPECT_TRUE(folder.Entries().empty()); // dropped without commit: removed

  StagedImage staged;
  ASSERT_TRUE(StagePageImage(picture.View(), finalPath, ImageFormat::Png, staged, errorText));
  // The pending file passes to moved, and the commit through moved alone must bring it to its
  // final name.
  StagedImage moved = std::move(staged);
  ASSERT_TRUE(moved.Commit(errorText));
  EXPECT_EQ(moved.Error(), 0);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"page_0000.png"}));
  EXPECT_TRUE(DecodeImage(finalPath));
}

TEST(ImageOutput, output_failures_keep_their_reason) {
  const Picture picture(16, 16, 72);
  TemporaryFolder folder;
  std::string errorText;
  StagedImage missing;
  EXPECT_FALSE(StagePageImage(picture.View(), (folder / "gone" / "p.png").string(),
                              ImageFormat::Png, missing, errorText));
  // Error keeps the errno value of the failed step, so a caller can tell causes apart that share
  // one message.
  EXPECT_EQ(missing.Error(), ENOENT);

  // The final name is taken by a folder by the time the image is committed.
  StagedImage blocked;
  ASSERT_TRUE(StagePageImage(picture.View(), (folder / "p.png").string(), ImageFormat::Png, blocked,
                             errorText));
  // Created after staging has succeeded, so that the commit is the step that fails. Renaming a
  // file over a folder gives EISDIR.
  fs::create_directories(folder / "p.png" / "keep");
  EXPECT_FALSE(blocked.Commit(errorText));
  EXPECT_EQ(blocked.Error(), EISDIR);
  EXPECT_EQ(errorText, "Fail to write image file: " + (folder / "p.png").string() + ".");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"p.png"}));
}

TEST(ImageOutput, writers_png_of_a_rendered_page_decodes_to_its_pixels_exactly) {
  // Grey pages are written with one channel, colour pages with three; either way every decoded
  // pixel is the rendered one. The coloured square sits in the page's last rows, past everything
  // grey, and the one-pixel-high pictures end in the pixel that decides.
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(folder / "pages.pdf", GreyAndColourPages()));
  struct Case {
    const char* name;
    Picture picture;
    // The colour type as PNG numbers it: 0 is greyscale, 2 is RGB.
    int colorType;
  };
  std::vector<Case> cases;
  for (int scale : {1, 3}) {
    // Picture owns its pixels, so the pages stay valid although Render has shut its engine down.
    RenderedPage grey = Render(folder / "pages.pdf", 0, scale);
    RenderedPage colour = Render(folder / "pages.pdf", 1, scale);
    ASSERT_TRUE(grey.drawn && colour.drawn);
    cases.push_back({"grey page", grey.picture, 0});
    cases.push_back({"colour page", colour.picture, 2});
  }
  Picture greyDot(2, 1, 72);
  // Replaces the constructor's pattern; the six bytes match the 2 x 1 size.
  greyDot.pixels = {0, 0, 0, 7, 7, 7};
  Picture colourDot(2, 1, 72);
  // Differs from grey by one level in the very last byte. A check for grey that ends a pixel
  // early, or compares just red with green, would take this for a grey picture and lose the 8.
  colourDot.pixels = {0, 0, 0, 7, 7, 8};
  cases.push_back({"grey pixel", greyDot, 0});
  cases.push_back({"colour pixel", colourDot, 2});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.picture.width));
    std::string errorText;
    // The case's position serves as page number, so each case gets its own file: the third is
    // p_0002.png.
    ASSERT_TRUE(SavePageImage(c.picture.View(), folder.Path().string(), "p", static_cast<int>(i),
                              ImageFormat::Png, errorText))
        << errorText;
    const auto image =
        DecodeImage(folder / BuildImagePath("", "p", static_cast<int>(i), ImageFormat::Png));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pngColorType, c.colorType);
    ASSERT_EQ(image->width, c.picture.width);
    ASSERT_EQ(image->height, c.picture.height);
    // The decoder gives three channels for a one-channel file too, so grey and coloured cases
    // compare against the rendered pixels alike.
    EXPECT_TRUE(image->rgb == c.picture.pixels);
    EXPECT_EQ(image->densityX, PixelsPerMetre(c.picture.dpi));
  }
}

TEST(ImageOutput, writers_gif_of_a_page_with_few_colours_is_exact) {
  // A page of flat colours and anti-aliased text has fewer than 256 colours: each gets its own
  // palette entry, so no pixel may be dithered or banded away from what was rendered.
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(folder / "pages.pdf", GreyAndColourPages()));
  const RenderedPage page = Render(folder / "pages.pdf", 1, 2);
  ASSERT_TRUE(page.drawn);
  // Collects the distinct colours, three bytes for each pixel.
  std::set<std::array<unsigned char, 3>> colours;
  for (std::size_t i = 0; i < page.picture.pixels.size(); i += 3)
    colours.insert(
        {page.picture.pixels[i], page.picture.pixels[i + 1], page.picture.pixels[i + 2]});
  // A precondition rather than a result: a GIF palette holds at most 256 entries, so with more
  // colours the exact comparison below could not succeed.
  ASSERT_LE(colours.size(), 256u);
  std::string errorText;
  ASSERT_TRUE(SavePageImage(page.picture.View(), folder.Path().string(), "p", 0, ImageFormat::Gif,
                            errorText));
  const auto image = DecodeImage(folder / "p_0000.gif");
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->rgb == page.picture.pixels);
}
