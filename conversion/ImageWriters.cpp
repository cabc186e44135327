// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageWriters.h"

#include "conversion/ImageOrigin.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {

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

// Every page is written with three components. A grey page written with one looks the same and
// encodes a third faster, but finding out that a page is grey reads all its pixels once more, and
// on the benchmark's text pages that costs more than it saves.
bool CompressJpeg(JpegCompressor& jpeg, std::FILE* file, const RgbImageView& image,
                  const std::string& comment) {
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
  if (image.dotsPerInch > 0 && image.dotsPerInch <= kLargestJfifDensity) {
    info.density_unit = 1; // dots per inch
    info.X_density = static_cast<UINT16>(image.dotsPerInch);
    info.Y_density = static_cast<UINT16>(image.dotsPerInch);
  } else {
    // A density cut to 16 bits would state a wrong one; square pixels are all that is known.
    info.density_unit = 0;
    info.X_density = 1;
    info.Y_density = 1;
  }
  jpeg_start_compress(&info, TRUE);
  if (!comment.empty())
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned>(comment.size()));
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

struct LiqAttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqHistogramDeleter {
  void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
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

// libimagequant 2.17 switches to a low-memory mode for images of more than 4M pixels, and leaks
// a row buffer per image in that mode. The palette is therefore learnt from strips of the page.
constexpr int kStripPixels = 1 << 21;
// The histogram takes every other row: a rendered page's colours repeat from row to row, and the
// palette comes out the same to the eye in half the time.
constexpr int kHistogramRowStep = 2;

struct Strip {
  const RgbImageView* image;
  int firstRow;
  int rowStep; // every rowStep-th row of the page from firstRow on
};

void StripRowToRgba(liq_color rowOut[], int row, int width, void* user) {
  const auto* strip = static_cast<const Strip*>(user);
  const unsigned char* in = strip->image->Row(strip->firstRow + row * strip->rowStep);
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

// Up to 256 colours that represent the image best. Empty when the quantizer fails.
std::vector<GifColorType> LearnPalette(const RgbImageView& image) {
  // Speed 10 skips the palette refinement and keeps the histogram small; on rendered pages the
  // palette it finds looks the same as the one of speed 8 in half the time. The quantizer would
  // otherwise spread its loops over OpenMP threads of its own, which only compete with the other
  // page workers; this sets the calling thread's OpenMP team size, nothing process-wide.
  omp_set_num_threads(1);
  const std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
  if (!attr || liq_set_max_colors(attr.get(), 256) != LIQ_OK ||
      liq_set_speed(attr.get(), 10) != LIQ_OK)
    return {};
  const std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(
      liq_histogram_create(attr.get()));
  if (!histogram)
    return {};
  const int rowsPerStrip = std::max(1, kStripPixels / std::max(image.width, 1)) * kHistogramRowStep;
  for (int first = 0; first < image.height; first += rowsPerStrip) {
    Strip strip{&image, first, kHistogramRowStep};
    const int rows =
        (std::min(rowsPerStrip, image.height - first) + kHistogramRowStep - 1) / kHistogramRowStep;
    const std::unique_ptr<liq_image, LiqImageDeleter> part(
        liq_image_create_custom(attr.get(), StripRowToRgba, &strip, image.width, rows, 0));
    if (!part || liq_histogram_add_image(histogram.get(), attr.get(), part.get()) != LIQ_OK)
      return {};
  }
  liq_result* rawResult = nullptr;
  if (liq_histogram_quantize(histogram.get(), attr.get(), &rawResult) != LIQ_OK)
    return {};
  const std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
  const liq_palette* palette = liq_get_palette(result.get());
  std::vector<GifColorType> colors;
  for (unsigned i = 0; i < palette->count; ++i)
    colors.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
  return colors;
}

// The colours of a page that has at most 256 of them, each with its own palette entry: such a
// page (text, flat drawings) is written without loss, with no palette search and no dithering.
class ExactColors {
public:
  static constexpr std::size_t kMostColors = 256;

  // Empty when the page has more colours than a GIF palette holds.
  static std::optional<ExactColors> Of(const RgbImageView& image) {
    ExactColors colors;
    for (int y = 0; y < image.height; ++y) {
      const unsigned char* p = image.Row(y);
      std::uint32_t last = kNoColor;
      for (int x = 0; x < image.width; ++x, p += 3) {
        const std::uint32_t color = Pack(p);
        if (color == last)
          continue;
        last = color;
        if (colors.IndexOf(color) < 0 && !colors.Add(color))
          return std::nullopt;
      }
    }
    return colors;
  }

  const std::vector<GifColorType>& Palette() const { return palette_; }

  void MapRow(const unsigned char* rgb, int width, GifPixelType* out) const {
    std::uint32_t last = kNoColor;
    GifPixelType lastIndex = 0;
    for (int x = 0; x < width; ++x, rgb += 3) {
      const std::uint32_t color = Pack(rgb);
      if (color != last) {
        last = color;
        lastIndex = static_cast<GifPixelType>(IndexOf(color));
      }
      out[x] = lastIndex;
    }
  }

private:
  static constexpr std::uint32_t kNoColor = 0xFFFFFFFF;
  static constexpr std::size_t kSlots = 1024; // four per colour at most, so probes stay short

  static std::uint32_t Pack(const unsigned char* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  static std::size_t SlotOf(std::uint32_t color) {
    return static_cast<std::size_t>((color * 2654435761u) >> 22) & (kSlots - 1);
  }

  int IndexOf(std::uint32_t color) const {
    for (std::size_t slot = SlotOf(color);; slot = (slot + 1) & (kSlots - 1)) {
      if (keys_[slot] == 0)
        return -1;
      if (keys_[slot] == color + 1)
        return indices_[slot];
    }
  }

  bool Add(std::uint32_t color) {
    if (palette_.size() == kMostColors)
      return false;
    std::size_t slot = SlotOf(color);
    while (keys_[slot] != 0)
      slot = (slot + 1) & (kSlots - 1);
    keys_[slot] = color + 1; // 0 marks a free slot
    indices_[slot] = static_cast<std::uint8_t>(palette_.size());
    palette_.push_back({static_cast<GifByteType>(color >> 16),
                        static_cast<GifByteType>(color >> 8 & 0xFF),
                        static_cast<GifByteType>(color & 0xFF)});
    return true;
  }

  std::array<std::uint32_t, kSlots> keys_{};
  std::array<std::uint8_t, kSlots> indices_{};
  std::vector<GifColorType> palette_;
};

// Finds the palette entry nearest to a colour, remembering the answer for each cell of a
// 64 x 64 x 64 grid, which is as fine as the eye can follow after error diffusion.
class NearestColor {
public:
  explicit NearestColor(const std::vector<GifColorType>& palette)
      : byGreen_(SortedByGreen(palette)), cache_(std::size_t{1} << 18, kUnknown) {}

  int Find(int red, int green, int blue) {
    const std::size_t cell =
        static_cast<std::size_t>((red >> 2) << 12 | (green >> 2) << 6 | (blue >> 2));
    if (cache_[cell] == kUnknown)
      cache_[cell] = Search((red & ~3) + 2, (green & ~3) + 2, (blue & ~3) + 2);
    return cache_[cell];
  }

private:
  static constexpr std::uint16_t kUnknown = 0xFFFF;

  struct Entry {
    int red;
    int green;
    int blue;
    std::uint16_t index; // in the palette
  };

  static std::vector<Entry> SortedByGreen(const std::vector<GifColorType>& palette) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < palette.size(); ++i)
      entries.push_back(
          {palette[i].Red, palette[i].Green, palette[i].Blue, static_cast<std::uint16_t>(i)});
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.green != b.green ? a.green < b.green : a.index < b.index;
    });
    return entries;
  }

  // The entry at the least weighted distance, the lowest palette index among equals. Entries are
  // visited outwards from the colour's green; a direction ends once green alone is too far.
  std::uint16_t Search(int red, int green, int blue) const {
    const auto distanceTo = [&](const Entry& e) {
      const int dr = red - e.red;
      const int dg = green - e.green;
      const int db = blue - e.blue;
      return dr * dr * 3 + dg * dg * 4 + db * db * 2;
    };
    const auto start = std::lower_bound(byGreen_.begin(), byGreen_.end(), green,
                                        [](const Entry& e, int g) { return e.green < g; });
    int bestDistance = std::numeric_limits<int>::max();
    std::uint16_t best = 0;
    const auto consider = [&](const Entry& e) {
      const int dg = green - e.green;
      if (dg * dg * 4 > bestDistance)
        return false;
      const int distance = distanceTo(e);
      if (distance < bestDistance || (distance == bestDistance && e.index < best)) {
        bestDistance = distance;
        best = e.index;
      }
      return true;
    };
    auto up = start;
    auto down = start;
    bool goingUp = up != byGreen_.end();
    bool goingDown = down != byGreen_.begin();
    while (goingUp || goingDown) {
      if (goingUp) {
        goingUp = consider(*up) && ++up != byGreen_.end();
      }
      if (goingDown) {
        --down;
        goingDown = consider(*down) && down != byGreen_.begin();
      }
    }
    return best;
  }

  const std::vector<Entry> byGreen_;
  std::vector<std::uint16_t> cache_;
};

// Maps rows to palette indices with Floyd-Steinberg error diffusion, one row at a time.
class Remapper {
public:
  Remapper(const std::vector<GifColorType>& palette, int width)
      : palette_(palette), nearest_(palette), width_(width),
        current_(static_cast<std::size_t>(width + 2) * 3), next_(current_.size()) {}

  void MapRow(const unsigned char* rgb, GifPixelType* out) {
    for (int x = 0; x < width_; ++x) {
      int channel[3];
      for (int c = 0; c < 3; ++c)
        channel[c] = std::clamp(rgb[x * 3 + c] + Error(current_, x + 1, c) / 16, 0, 255);
      const int index = nearest_.Find(channel[0], channel[1], channel[2]);
      out[x] = static_cast<GifPixelType>(index);
      const GifColorType& chosen = palette_[static_cast<std::size_t>(index)];
      const int error[3] = {channel[0] - chosen.Red, channel[1] - chosen.Green,
                            channel[2] - chosen.Blue};
      for (int c = 0; c < 3; ++c) {
        Error(current_, x + 2, c) += error[c] * 7;
        Error(next_, x, c) += error[c] * 3;
        Error(next_, x + 1, c) += error[c] * 5;
        Error(next_, x + 2, c) += error[c];
      }
    }
    std::swap(current_, next_);
    std::fill(next_.begin(), next_.end(), 0);
  }

private:
  static int& Error(std::vector<int>& row, int x, int channel) {
    return row[static_cast<std::size_t>(x) * 3 + static_cast<std::size_t>(channel)];
  }

  const std::vector<GifColorType>& palette_;
  NearestColor nearest_;
  int width_;
  std::vector<int> current_; // errors times 16, one pixel of margin on each side
  std::vector<int> next_;
};

} // namespace

int PixelsPerMetre(int dotsPerInch) {
  return static_cast<int>(std::lround(dotsPerInch / 0.0254));
}

bool WriteJpeg(std::FILE* file, const RgbImageView& image, std::string* reason,
               std::string_view origin) {
  // Made before the setjmp frame, which must hold nothing with a destructor.
  const std::string comment = origin.empty() ? std::string() : OriginComment(origin);
  if (comment.size() > kLongestOriginComment)
    return Fail(reason, "the document's path is too long to record in the image");
  const auto jpeg = std::make_unique<JpegCompressor>();
  if (!CompressJpeg(*jpeg, file, image, comment))
    return Fail(reason, jpeg->errors.message.data());
  return Flushed(file, reason);
}

bool WriteGif(std::FILE* file, const RgbImageView& image, std::string* reason,
              std::string_view origin) {
  const std::optional<ExactColors> exact = ExactColors::Of(image);
  std::vector<GifColorType> palette = exact ? exact->Palette() : LearnPalette(image);
  if (palette.empty())
    return Fail(reason, "cannot reduce the colours");
  std::vector<GifColorType> table = palette;
  table.resize(static_cast<std::size_t>(ColorTableSize(static_cast<int>(palette.size()))),
               GifColorType{0, 0, 0});
  const std::unique_ptr<ColorMapObject, GifColorMapDeleter> colorMap(
      GifMakeMapObject(static_cast<int>(table.size()), table.data()));
  int error = 0;
  GifWriter gif(EGifOpen(file, WriteGifBytes, &error));
  if (!colorMap || gif.get() == nullptr)
    return Fail(reason, "cannot start the GIF encoder");
  const std::string comment = origin.empty() ? std::string() : OriginComment(origin);
  if (!comment.empty())
    EGifSetGifVersion(gif.get(), true); // comment extensions came with GIF89a
  bool written =
      EGifPutScreenDesc(gif.get(), image.width, image.height, 8, 0, colorMap.get()) == GIF_OK &&
      (comment.empty() || EGifPutComment(gif.get(), comment.c_str()) == GIF_OK) &&
      EGifPutImageDesc(gif.get(), 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
  std::optional<Remapper> remapper;
  if (!exact)
    remapper.emplace(palette, image.width);
  std::vector<GifPixelType> indices(static_cast<std::size_t>(image.width));
  for (int y = 0; written && y < image.height; ++y) {
    if (exact)
      exact->MapRow(image.Row(y), image.width, indices.data());
    else
      remapper->MapRow(image.Row(y), indices.data());
    written = EGifPutLine(gif.get(), indices.data(), image.width) == GIF_OK;
  }
  written = gif.Close() && written;
  if (!written)
    return Fail(reason, "cannot write the GIF file");
  return Flushed(file, reason);
}

} // namespace quorvane
