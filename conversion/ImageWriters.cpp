#include "ImageWriters.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <libimagequant.h>
#include <spng.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <memory>
#include <vector>

namespace {

bool Fail(std::string* reason, const std::string& why) {
  if (reason != nullptr)
    *reason = why;
  return false;
}

bool Flushed(std::FILE* file, std::string* reason) {
  if (std::fflush(file) != 0 || std::ferror(file) != 0)
    return Fail(reason, "cannot write the file");
  return true;
}

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// setjmp in CompressJpeg, whose frame holds no C++ object with a destructor.
struct JpegErrorManager {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  std::array<char, JMSG_LENGTH_MAX> message{};
};

[[noreturn]] void JumpOnJpegError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message.data());
  std::longjmp(errors->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr) {}

// Owns the compressor state; jpeg_destroy_compress copes with a state that was never created.
struct JpegCompressor {
  jpeg_compress_struct info{};
  JpegErrorManager errors{};
  JpegCompressor() = default;
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
  ~JpegCompressor() { jpeg_destroy_compress(&info); }
};

bool CompressJpeg(JpegCompressor& jpeg, std::FILE* file, const RgbImageView& image) {
  jpeg_compress_struct& info = jpeg.info;
  info.err = jpeg_std_error(&jpeg.errors.base);
  jpeg.errors.base.error_exit = JumpOnJpegError;
  jpeg.errors.base.output_message = IgnoreJpegMessage;
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info); // 2x2 luma sampling, that is 4:2:0
  jpeg_set_quality(&info, 75, TRUE);
  info.write_JFIF_header = TRUE;
  info.density_unit = 1; // dots per inch
  info.X_density = static_cast<UINT16>(image.dotsPerInch);
  info.Y_density = static_cast<UINT16>(image.dotsPerInch);
  jpeg_start_compress(&info, TRUE);
  constexpr int kRowsPerCall = 16;
  std::array<JSAMPROW, kRowsPerCall> rows{};
  while (info.next_scanline < info.image_height) {
    const int first = static_cast<int>(info.next_scanline);
    const int count = std::min(kRowsPerCall, image.height - first);
    for (int i = 0; i < count; ++i)
      rows[static_cast<std::size_t>(i)] = const_cast<JSAMPROW>(image.Row(first + i));
    jpeg_write_scanlines(&info, rows.data(), static_cast<JDIMENSION>(count));
  }
  jpeg_finish_compress(&info);
  return true;
}

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

struct LiqAttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
struct GifColorMapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// Closes the GIF writer; EGifCloseFile frees it whether or not the close succeeds.
class GifWriter {
public:
  explicit GifWriter(GifFileType* gif) : gif_(gif) {}
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;
  ~GifWriter() { Close(); }
  GifFileType* get() const { return gif_; }
  bool Close() {
    if (gif_ == nullptr)
      return true;
    int error = 0;
    const bool closed = EGifCloseFile(std::exchange(gif_, nullptr), &error) == GIF_OK;
    return closed;
  }

private:
  GifFileType* gif_;
};

int WriteGifBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* file = static_cast<std::FILE*>(gif->UserData);
  return static_cast<int>(std::fwrite(bytes, 1, static_cast<std::size_t>(length), file));
}

void RgbRowToRgba(liq_color rowOut[], int row, int width, void* user) {
  const auto* image = static_cast<const RgbImageView*>(user);
  const unsigned char* in = image->Row(row);
  for (int x = 0; x < width; ++x, in += 3)
    rowOut[x] = liq_color{in[0], in[1], in[2], 255};
}

// The smallest power of two that holds count colours, as GIF colour tables must be.
int ColorTableSize(int count) {
  int size = 2;
  while (size < count)
    size *= 2;
  return size;
}

} // namespace

int PixelsPerMetre(int dotsPerInch) {
  return static_cast<int>(std::lround(dotsPerInch / 0.0254));
}

bool WriteJpeg(std::FILE* file, const RgbImageView& image, std::string* reason) {
  const auto jpeg = std::make_unique<JpegCompressor>();
  if (!CompressJpeg(*jpeg, file, image))
    return Fail(reason, jpeg->errors.message.data());
  return Flushed(file, reason);
}

bool WritePng(std::FILE* file, const RgbImageView& image, std::string* reason) {
  const std::unique_ptr<spng_ctx, SpngDeleter> png(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!png)
    return Fail(reason, "cannot start the PNG encoder");
  spng_ihdr header{};
  header.width = static_cast<std::uint32_t>(image.width);
  header.height = static_cast<std::uint32_t>(image.height);
  header.bit_depth = 8;
  header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  const auto ppm = static_cast<std::uint32_t>(PixelsPerMetre(image.dotsPerInch));
  spng_phys density{ppm, ppm, 1}; // unit 1: metre
  // Rendered pages compress almost as well with the Up filter and a light zlib level as with
  // adaptive filtering at the default level, in a third of the time.
  int status = spng_set_png_file(png.get(), file);
  if (status == 0)
    status = spng_set_option(png.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_UP);
  if (status == 0)
    status = spng_set_option(png.get(), SPNG_IMG_COMPRESSION_LEVEL, 3);
  if (status == 0)
    status = spng_set_ihdr(png.get(), &header);
  if (status == 0)
    status = spng_set_phys(png.get(), &density);
  if (status == 0)
    status = spng_encode_image(png.get(), nullptr, 0, SPNG_FMT_PNG,
                               SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  for (int y = 0; status == 0 && y < image.height; ++y)
    status = spng_encode_row(png.get(), image.Row(y), rowBytes);
  if (status != 0 && status != SPNG_EOI)
    return Fail(reason, spng_strerror(status));
  return Flushed(file, reason);
}

bool WriteGif(std::FILE* file, const RgbImageView& image, std::string* reason) {
  const std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
  // Speed 8 skips the slow palette refinement, which takes over half of the time on a rendered
  // page and changes little on text and drawings.
  if (!attr || liq_set_max_colors(attr.get(), 256) != LIQ_OK ||
      liq_set_speed(attr.get(), 8) != LIQ_OK)
    return Fail(reason, "cannot start the colour reduction");
  RgbImageView source = image;
  const std::unique_ptr<liq_image, LiqImageDeleter> input(
      liq_image_create_custom(attr.get(), RgbRowToRgba, &source, image.width, image.height, 0));
  liq_result* rawResult = nullptr;
  if (!input || liq_image_quantize(input.get(), attr.get(), &rawResult) != LIQ_OK)
    return Fail(reason, "cannot reduce the colours");
  const std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
  liq_set_dithering_level(result.get(), 1.0f);
  std::vector<unsigned char> indices(static_cast<std::size_t>(image.width) *
                                     static_cast<std::size_t>(image.height));
  if (liq_write_remapped_image(result.get(), input.get(), indices.data(), indices.size()) != LIQ_OK)
    return Fail(reason, "cannot reduce the colours");
  const liq_palette* palette = liq_get_palette(result.get());
  const int tableSize = ColorTableSize(static_cast<int>(palette->count));
  std::vector<GifColorType> colors(static_cast<std::size_t>(tableSize), GifColorType{0, 0, 0});
  for (unsigned i = 0; i < palette->count; ++i)
    colors[i] = GifColorType{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
  const std::unique_ptr<ColorMapObject, GifColorMapDeleter> colorMap(
      GifMakeMapObject(tableSize, colors.data()));
  int error = 0;
  GifWriter gif(EGifOpen(file, WriteGifBytes, &error));
  if (!colorMap || gif.get() == nullptr)
    return Fail(reason, "cannot start the GIF encoder");
  bool written =
      EGifPutScreenDesc(gif.get(), image.width, image.height, 8, 0, colorMap.get()) == GIF_OK &&
      EGifPutImageDesc(gif.get(), 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
  for (int y = 0; written && y < image.height; ++y)
    written = EGifPutLine(gif.get(), indices.data() + static_cast<std::size_t>(y) * image.width,
                          image.width) == GIF_OK;
  written = gif.Close() && written;
  if (!written)
    return Fail(reason, "cannot write the GIF file");
  return Flushed(file, reason);
}
