// SPDX-License-Identifier: AGPL-3.0-or-later
// WritePng (declared in ImageWriters.h): the PNG chunks are written here, the pixel data is
// compressed by libdeflate, which is about twice as fast as zlib at a smaller size but has no
// streaming interface; the filtered image is therefore compressed in one call.

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/PngChunks.h"
#include "conversion/WriterSupport.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace quorvane {

namespace {

// Chosen by measuring the benchmark's text, drawing and photograph pages at 200 and 400 per cent
// (CPU time of the compression alone, best of five): level 2 takes no longer than level 1 and
// writes 3 to 13 per cent fewer bytes on drawings and photographs (2 per cent more on text);
// level 6 saves another 2 to 5 per cent at up to one and a half times the time.
constexpr int kDeflateLevel = 2;

// PNG's row filter types that the writer uses.
enum class RowFilter : unsigned char { None = 0, Up = 2 };

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// Whether every pixel has red = green = blue. Branch-free within a row so that the compiler can
// vectorise it; it stops at the first row that has a colour.
bool IsGrey(const PixelView& image) {
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* p = image.Row(y);
    unsigned difference = 0;
    for (int x = 0; x < image.width; ++x, p += 3)
      difference |= static_cast<unsigned>(p[0] ^ p[1]) | static_cast<unsigned>(p[0] ^ p[2]);
    if (difference != 0)
      return false;
  }
  return true;
}

// How the view's pixels become PNG samples.
enum class SampleLayout {
  AsTheyAre,    // grey, grey and alpha, RGB, RGB and alpha: 8 bits a sample, as in the view
  GreyOfRgb,    // an RGB view whose every pixel is grey: its red, one channel
  OneBitOfGrey, // black and white, eight pixels a byte, white 1
};

struct PngLayout {
  SampleLayout samples = SampleLayout::AsTheyAre;
  int bitDepth = 8;
  int colourType = 2; // 0 grey, 2 RGB, 4 grey and alpha, 6 RGB and alpha
  int channels = 3;
};

// The PNG that keeps the view's pixels in the fewest bytes. PNG has no one-bit image with alpha,
// so black and white with alpha is 8-bit grey and alpha.
PngLayout LayoutFor(const PixelView& image) {
  if (image.IsGrey() && image.alpha)
    return {SampleLayout::AsTheyAre, 8, 4, 2};
  if (image.IsGrey() && image.bilevel)
    return {SampleLayout::OneBitOfGrey, 1, 0, 1};
  if (image.IsGrey())
    return {SampleLayout::AsTheyAre, 8, 0, 1};
  if (image.alpha)
    return {SampleLayout::AsTheyAre, 8, 6, 4};
  // A page whose every pixel is grey decodes to the same pixels from a one-channel image, which
  // takes a third of the bytes to filter and compress.
  if (IsGrey(image))
    return {SampleLayout::GreyOfRgb, 8, 0, 1};
  return {SampleLayout::AsTheyAre, 8, 2, 3};
}

// Eight samples of 0 or 255 a byte, the first in the highest bit; a short last byte is padded with
// zeros.
void PackBits(const unsigned char* grey, std::size_t count, unsigned char* out) {
  std::size_t x = 0;
  for (; x + 8 <= count; x += 8, grey += 8) {
    unsigned bits = 0;
    for (int i = 0; i < 8; ++i)
      bits = bits << 1 | static_cast<unsigned>(grey[i] >> 7);
    *out++ = static_cast<unsigned char>(bits);
  }
  if (x == count)
    return;
  unsigned bits = 0;
  for (std::size_t i = 0; i < 8; ++i)
    bits = bits << 1 | (x + i < count ? static_cast<unsigned>(grey[i] >> 7) : 0u);
  *out = static_cast<unsigned char>(bits);
}

// The image's rows as PNG samples.
class Samples {
public:
  Samples(const PixelView& image, const PngLayout& layout)
      : image_(image), layout_(layout.samples),
        rowBytes_(layout.samples == SampleLayout::OneBitOfGrey
                      ? (static_cast<std::size_t>(image.width) + 7) / 8
                      : static_cast<std::size_t>(image.width) *
                            static_cast<std::size_t>(layout.channels)) {}

  std::size_t RowBytes() const { return rowBytes_; }
  int Rows() const { return image_.height; }

  void CopyRow(int y, unsigned char* out) const {
    const unsigned char* row = image_.Row(y);
    switch (layout_) {
    case SampleLayout::AsTheyAre:
      std::memcpy(out, row, rowBytes_);
      return;
    case SampleLayout::GreyOfRgb:
      for (std::size_t x = 0; x < rowBytes_; ++x)
        out[x] = row[x * 3];
      return;
    case SampleLayout::OneBitOfGrey:
      PackBits(row, static_cast<std::size_t>(image_.width), out);
      return;
    }
  }

  // Row y as filter type filter: the type byte, then the filtered samples.
  void FilterRow(int y, RowFilter filter, unsigned char* out) const {
    out[0] = static_cast<unsigned char>(filter);
    CopyRow(y, out + 1);
    if (filter != RowFilter::Up || y == 0)
      return; // Up on the first row subtracts a row of zeros
    const unsigned char* above = image_.Row(y - 1);
    switch (layout_) {
    case SampleLayout::AsTheyAre:
      for (std::size_t x = 0; x < rowBytes_; ++x)
        out[1 + x] = static_cast<unsigned char>(out[1 + x] - above[x]);
      return;
    case SampleLayout::GreyOfRgb:
      for (std::size_t x = 0; x < rowBytes_; ++x)
        out[1 + x] = static_cast<unsigned char>(out[1 + x] - above[x * 3]);
      return;
    case SampleLayout::OneBitOfGrey: {
      std::vector<unsigned char> packed(rowBytes_);
      CopyRow(y - 1, packed.data());
      for (std::size_t x = 0; x < rowBytes_; ++x)
        out[1 + x] = static_cast<unsigned char>(out[1 + x] - packed[x]);
      return;
    }
    }
  }

private:
  const PixelView& image_;
  SampleLayout layout_;
  std::size_t rowBytes_;
};

// The filtered rows from first on, count of them, one after another as the zlib stream takes them.
// Memory for a whole page's bytes, mapped for this page alone. A vector would write zeros over
// all of it first, and every page of it would fault in one by one as it was first touched: on
// a virtual machine the faults of two such buffers took as long as compressing a page drawn at
// 400 per cent. populate maps every page in one call, for a buffer that is written throughout.
class PageBuffer {
public:
  PageBuffer(std::size_t size, bool populate) : size_(size) {
    void* at = ::mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
    if (at == MAP_FAILED)
      throw std::bad_alloc();
    bytes_ = static_cast<unsigned char*>(at);
  }
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;
  ~PageBuffer() { ::munmap(bytes_, std::max<std::size_t>(size_, 1)); }

  unsigned char* data() const { return bytes_; }
  std::size_t size() const { return size_; }

private:
  unsigned char* bytes_ = nullptr;
  std::size_t size_;
};

void FilterRows(const Samples& samples, int first, int count, RowFilter filter,
                unsigned char* out) {
  const std::size_t stride = samples.RowBytes() + 1;
  for (int i = 0; i < count; ++i)
    samples.FilterRow(first + i, filter, out + stride * static_cast<std::size_t>(i));
}

std::vector<unsigned char> FilteredRows(const Samples& samples, int first, int count,
                                        RowFilter filter) {
  const std::size_t stride = samples.RowBytes() + 1;
  std::vector<unsigned char> rows(stride * static_cast<std::size_t>(count));
  FilterRows(samples, first, count, filter, rows.data());
  return rows;
}

std::size_t CompressedSize(libdeflate_compressor* compressor,
                           const std::vector<unsigned char>& data) {
  std::vector<unsigned char> out(libdeflate_zlib_compress_bound(compressor, data.size()));
  return libdeflate_zlib_compress(compressor, data.data(), data.size(), out.data(), out.size());
}

// Grey pages, mostly text on white, come out smaller unfiltered. On colour pages the Up filter
// suits photographs (a third smaller than unfiltered), while drawings of flat fills and lines
// come out a tenth smaller without it. A colour page therefore tries both on a few bands of its
// rows, a fiftieth of the page, and takes the smaller. Choosing a filter per row (the row whose
// filtered bytes sum least) measured 1 per cent smaller on photographs, a tenth larger on
// drawings, at several times the filtering time; Paeth and Sub lost to Up on every page.
RowFilter FilterFor(const PngLayout& layout, const Samples& samples,
                    libdeflate_compressor* compressor) {
  constexpr int kBands = 4;
  constexpr int kBandRows = 16;
  if (layout.channels == 1)
    return RowFilter::None;
  if (samples.Rows() < kBands * kBandRows * 4)
    return RowFilter::Up;
  std::size_t unfiltered = 0;
  std::size_t up = 0;
  for (int band = 0; band < kBands; ++band) {
    const int first = samples.Rows() * (2 * band + 1) / (2 * kBands) - kBandRows / 2;
    unfiltered +=
        CompressedSize(compressor, FilteredRows(samples, first, kBandRows, RowFilter::None));
    up += CompressedSize(compressor, FilteredRows(samples, first, kBandRows, RowFilter::Up));
  }
  return unfiltered > 0 && unfiltered <= up ? RowFilter::None : RowFilter::Up;
}

bool EncodePng(std::FILE* file, const PixelView& image, std::string* reason,
               std::string_view origin) {
  if (image.width <= 0 || image.height <= 0)
    return Fail(reason, "the image is empty");
  if (image.colourComponents != 1 && image.colourComponents != 3)
    return Fail(reason, "PNG holds grey or RGB pixels only");
  if (image.stride < static_cast<std::ptrdiff_t>(image.width) * image.Components())
    return Fail(reason, "the image's rows overlap");
  // Chunks hold at most 2^31 - 1 bytes; a path anywhere near that is no path.
  if (origin.size() > kLongestOriginComment)
    return Fail(reason, "the document's path is too long to record in the image");
  const Compressor compressor(libdeflate_alloc_compressor(kDeflateLevel));
  if (!compressor)
    return Fail(reason, "cannot start the PNG encoder");
  const PngLayout layout = LayoutFor(image);
  const Samples samples(image, layout);
  const RowFilter filter = FilterFor(layout, samples, compressor.get());
  const std::size_t rowsSize = (samples.RowBytes() + 1) * static_cast<std::size_t>(image.height);
  // Only as much of the compressed buffer as the data takes is ever touched.
  const PageBuffer compressed(libdeflate_zlib_compress_bound(compressor.get(), rowsSize), false);
  std::size_t length = 0;
  {
    const PageBuffer rows(rowsSize, true);
    FilterRows(samples, 0, image.height, filter, rows.data());
    length = libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), compressed.data(),
                                      compressed.size());
  }
  if (length == 0)
    return Fail(reason, "cannot compress the image");

  PngChunkWriter png(file);
  WritePngHeader(png, image.width, image.height, layout.bitDepth, layout.colourType,
                 image.dotsPerInch, origin);
  for (std::size_t at = 0; at < length; at += kIdatBytes)
    png.Chunk("IDAT", compressed.data() + at, std::min(kIdatBytes, length - at));
  png.Chunk("IEND", nullptr, 0);
  if (!png.Ok())
    return Fail(reason, "cannot write the file");
  return true;
}

} // namespace

bool WritePng(std::FILE* file, const PixelView& image, std::string* reason,
              std::string_view origin) {
  try {
    if (!EncodePng(file, image, reason, origin))
      return false;
  } catch (const std::bad_alloc&) {
    return Fail(reason, "not enough memory to encode the image");
  }
  return Flushed(file, reason);
}

} // namespace quorvane
