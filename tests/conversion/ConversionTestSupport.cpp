// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

// The name joins the process id, a counter shared by the whole process and a random number, so
// that folders made at once by parallel test processes or by several tests in one process do not
// collide. A clash would go unnoticed, as create_directories accepts a folder that already exists.
TemporaryFolder::TemporaryFolder() {
  static std::atomic<int> counter{0};
  std::random_device seed;
  path_ =
      fs::temp_directory_path() / ("quorvane-conversion-test-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter++) + "-" + std::to_string(seed()));
  fs::create_directories(path_);
}

// Errors go into an error code that is not read, so a folder that cannot be fully removed does not
// fail the test. Each subfolder is handed to the loop before the iterator goes down into it, so
// adding the owner's permissions there also lets the walk enter it.
TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // Folders a test made read-only must become writable again to be removed.
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored))
    if (entry.is_directory(ignored))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::vector<std::string> TemporaryFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // A directory iterator gives entries in no set order; sorting lets a test compare the list
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

// Rows are packed with three bytes a pixel and no padding: in an image 4 wide, pixel (1, 2) starts
// at (2 * 4 + 1) * 3 = 27. The position is not checked, so the caller must stay inside the image.
Rgb DecodedImage::At(int x, int y) const {
  const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[at], rgb[at + 1], rgb[at + 2]};
}

// Each channel is held to the tolerance by itself, limit included: with 3, differences of 3, 3 and
// 3 pass, but 4, 0 and 0 fail.
bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance;
}

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The zeroed info matters to the destructor: jpeg_destroy_decompress does nothing while no memory
// manager has been set up, so a reader that failed early can still be destroyed.
struct JpegReader {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf jump{};
  ~JpegReader() { jpeg_destroy_decompress(&info); }
};

// libjpeg requires that error_exit does not return, and its default ends the process. This jumps
// back to the setjmp in ReadJpeg instead, through the buffer left in client_data.
[[noreturn]] void JumpOut(j_common_ptr info) {
  std::longjmp(*static_cast<std::jmp_buf*>(info->client_data), 1);
}

// The reader and the image belong to the caller, so a jump out of libjpeg skips no destructor
// here, and the reader still releases the decoder afterwards.
bool ReadJpeg(JpegReader& reader, std::FILE* file, DecodedImage& image) {
  reader.info.err = jpeg_std_error(&reader.errors);
  reader.errors.error_exit = JumpOut;
  reader.info.client_data = &reader.jump;
  // Gives 0 when first reached and 1 when JumpOut comes back to it. It must come before the first
  // libjpeg call that can fail, or the jump would use an unfilled buffer.
  if (setjmp(reader.jump) != 0)
    return false;
  jpeg_create_decompress(&reader.info);
  jpeg_stdio_src(&reader.info, file);
  jpeg_read_header(&reader.info, TRUE);
  image.densityUnit = reader.info.density_unit;
  image.densityX = reader.info.X_density;
  image.densityY = reader.info.Y_density;
  image.lumaSamplingH = reader.info.comp_info[0].h_samp_factor;
  image.lumaSamplingV = reader.info.comp_info[0].v_samp_factor;
  image.jpegComponents = reader.info.num_components;
  // Must be set after the header is read, which picks a default, and before decompression starts.
  // A grey file thus also fills three channels, while jpegComponents keeps the file's own count.
  reader.info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&reader.info);
  image.width = static_cast<int>(reader.info.output_width);
  image.height = static_cast<int>(reader.info.output_height);
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  while (reader.info.output_scanline < reader.info.output_height) {
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and places the next
    // row: at width 320, row 2 starts at byte 1920.
    JSAMPROW row =
        image.rgb.data() + static_cast<std::size_t>(reader.info.output_scanline) * image.width * 3;
    jpeg_read_scanlines(&reader.info, &row, 1);
  }
  jpeg_finish_decompress(&reader.info);
  return true;
}

} // namespace

std::optional<DecodedImage> DecodeJpeg(const fs::path& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file)
    return std::nullopt;
  auto reader = std::make_unique<JpegReader>();
  DecodedImage image;
  if (!ReadJpeg(*reader, file.get(), image))
    return std::nullopt;
  return image;
}

std::optional<DecodedImage> DecodePng(const fs::path& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file)
    return std::nullopt;
  const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> png(spng_ctx_new(0), spng_ctx_free);
  spng_ihdr header{};
  std::size_t size = 0;
  if (!png || spng_set_png_file(png.get(), file.get()) != 0 ||
      spng_get_ihdr(png.get(), &header) != 0 ||
      spng_decoded_image_size(png.get(), SPNG_FMT_RGB8, &size) != 0)
    return std::nullopt;
  DecodedImage image;
  image.width = static_cast<int>(header.width);
  image.height = static_cast<int>(header.height);
  image.rgb.resize(size);
  image.pngColorType = header.color_type;
  // Only files of 8-bit samples are decoded; one-bit or 16-bit files give nothing. RGB8 output
  // leaves out any alpha.
  if (header.bit_depth != 8 ||
      spng_decode_image(png.get(), image.rgb.data(), size, SPNG_FMT_RGB8, 0) != 0)
    return std::nullopt;
  spng_phys density{};
  // The density chunk is optional: without it the image is still returned, with its density fields
  // untouched.
  if (spng_get_phys(png.get(), &density) == 0) {
    image.densityUnit = density.unit_specifier;
    image.densityX = static_cast<int>(density.ppu_x);
    image.densityY = static_cast<int>(density.ppu_y);
  }
  return image;
}

std::optional<DecodedImage> DecodeGif(const fs::path& path) {
  int error = 0;
  const std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(
      DGifOpenFileName(path.c_str(), &error), [](GifFileType* file) {
        int ignored = 0;
        DGifCloseFile(file, &ignored);
      });
  if (!gif || DGifSlurp(gif.get()) != GIF_OK || gif->ImageCount < 1)
    return std::nullopt;
  const SavedImage& frame = gif->SavedImages[0];
  // A frame's own palette takes precedence over the file's global one.
  const ColorMapObject* colors =
      frame.ImageDesc.ColorMap != nullptr ? frame.ImageDesc.ColorMap : gif->SColorMap;
  if (colors == nullptr)
    return std::nullopt;
  DecodedImage image;
  image.width = frame.ImageDesc.Width;
  image.height = frame.ImageDesc.Height;
  image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int i = 0; i < image.width * image.height; ++i) {
    // An index past the palette's end rejects the whole file: with 4 colours, 3 is the last one
    // accepted.
    if (frame.RasterBits[i] >= colors->ColorCount)
      return std::nullopt;
    const GifColorType& color = colors->Colors[frame.RasterBits[i]];
    image.rgb.insert(image.rgb.end(), {color.Red, color.Green, color.Blue});
  }
  return image;
}

std::optional<DecodedImage> DecodeTiff(const fs::path& path) {
  const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(path.c_str(), "r"), TIFFClose);
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    return std::nullopt;
  std::vector<std::uint32_t> abgr(static_cast<std::size_t>(width) * height);
  // libtiff expands the file's layout to 32-bit pixels. The orientation is asked for because the
  // plain call puts the bottom row first.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, abgr.data(), ORIENTATION_TOPLEFT, 0))
    return std::nullopt;
  DecodedImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.reserve(abgr.size() * 3);
  for (const std::uint32_t pixel : abgr) {
    image.rgb.push_back(static_cast<unsigned char>(TIFFGetR(pixel)));
    image.rgb.push_back(static_cast<unsigned char>(TIFFGetG(pixel)));
    image.rgb.push_back(static_cast<unsigned char>(TIFFGetB(pixel)));
  }
  float x = 0;
  float y = 0;
  std::uint16_t unit = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x) &&
      TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y) &&
      TIFFGetField(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit)) {
    // The unit is the file's own code, not converted: 2 means inches in TIFF but centimetres in
    // JPEG, so compare it per format.
    image.densityUnit = unit;
    image.densityX = static_cast<int>(std::lround(x));
    image.densityY = static_cast<int>(std::lround(y));
  }
  return image;
}

std::optional<DecodedImage> DecodeWebp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int width = 0;
  int height = 0;
  const std::unique_ptr<std::uint8_t, void (*)(void*)> rgb(
      WebPDecodeRGB(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width,
                    &height),
      WebPFree);
  // A file that cannot be opened leaves no bytes, which the decoder refuses, so it ends here too.
  if (!rgb)
    return std::nullopt;
  DecodedImage image;
  image.width = width;
  image.height = height;
  image.rgb.assign(rgb.get(), rgb.get() + static_cast<std::size_t>(width) * height * 3);
  return image;
}

// The extension alone picks the decoder, by exact match: ".jpeg", ".tiff" or ".PNG" give nothing.
std::optional<DecodedImage> DecodeImage(const fs::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".tif")
    return DecodeTiff(path);
  if (extension == ".webp")
    return DecodeWebp(path);
  if (extension == ".jpg")
    return DecodeJpeg(path);
  if (extension == ".png")
    return DecodePng(path);
  if (extension == ".gif")
    return DecodeGif(path);
  return std::nullopt;
}

} // namespace testing_support
