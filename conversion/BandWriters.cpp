// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/BandWriters.h"

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/JpegSupport.h"
#include "conversion/PngChunks.h"
#include "conversion/WriterSupport.h"

#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstring>
#include <limits>
#include <new>

namespace quorvane {

namespace {

// ---- JPEG ----------------------------------------------------------------------------------

struct JpegState {
  jpeg_compress_struct info{};
  JpegErrorManager errors{};
};

// The header as WriteJpeg writes it for a baseline RGB image: the same settings give the same file.
bool StartJpeg(JpegState& jpeg, std::FILE* file, int width, int height, int dotsPerInch,
               int quality, const std::vector<unsigned char>& profile, const std::string& comment) {
  jpeg_compress_struct& info = jpeg.info;
  UseJpegErrorManager(info, jpeg.errors);
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  StartJpegCompress(info, JpegSettings{width, height, 3, quality, false, dotsPerInch}, profile,
                    comment);
  return true;
}

bool WriteBandRows(JpegState& jpeg, const PixelView& band) {
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  WriteJpegRows(jpeg.info, band);
  return true;
}

bool FinishJpeg(JpegState& jpeg) {
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  jpeg_finish_compress(&jpeg.info);
  return true;
}

class JpegBandWriter final : public BandWriter {
public:
  explicit JpegBandWriter(std::FILE* file) : file_(file) {}
  ~JpegBandWriter() override { jpeg_destroy_compress(&jpeg_.info); }
  JpegBandWriter(const JpegBandWriter&) = delete;
  JpegBandWriter& operator=(const JpegBandWriter&) = delete;

  bool Start(int width, int height, int dotsPerInch, const EncodingChoices& choices,
             std::string_view origin, std::string* reason) {
    const std::string comment = origin.empty() ? std::string() : OriginComment(origin);
    if (comment.size() > kLongestOriginComment)
      return Fail(reason, "the document's path is too long to record in the image");
    if (!StartJpeg(jpeg_, file_, width, height, dotsPerInch, choices.JpegQuality(),
                   SrgbIccProfile(), comment))
      return Fail(reason, jpeg_.errors.message.data());
    return true;
  }

  bool ReadsPixels() const override { return true; }
  bool PrepareBand(const PixelView&, bool, PreparedBand&, BandScratch&) const override {
    return true;
  }

  bool WriteBand(const PixelView& band, const PreparedBand&, std::string* reason) override {
    if (!WriteBandRows(jpeg_, band))
      return Fail(reason, jpeg_.errors.message.data());
    return true;
  }

  bool Finish(std::string* reason) override {
    if (!FinishJpeg(jpeg_))
      return Fail(reason, jpeg_.errors.message.data());
    return Flushed(file_, reason);
  }

private:
  std::FILE* file_;
  JpegState jpeg_;
};

// ---- PNG -----------------------------------------------------------------------------------

// zlib's fastest level: each band is compressed on its own thread, and on the benchmark's large
// page the compression is what those threads spend the most on after drawing.
constexpr int kBandDeflateLevel = 1;

// Rows of the band as PNG takes them: a filter type byte, then the samples. The top row of a band
// is unfiltered, since the row above it belongs to another thread; the others subtract the row
// above (Up), as the whole-page writer does on colour pages.
void FilterBand(const PixelView& band, unsigned char* out) {
  const std::size_t rowBytes = static_cast<std::size_t>(band.width) * 3;
  for (int y = 0; y < band.height; ++y, out += rowBytes + 1) {
    const unsigned char* row = band.Row(y);
    if (y == 0) {
      out[0] = 0;
      std::memcpy(out + 1, row, rowBytes);
      continue;
    }
    out[0] = 2;
    const unsigned char* above = band.Row(y - 1);
    for (std::size_t x = 0; x < rowBytes; ++x)
      out[1 + x] = static_cast<unsigned char>(row[x] - above[x]);
  }
}

struct DeflateStream {
  z_stream stream{};
  bool started = false;
  DeflateStream() = default;
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
  ~DeflateStream() {
    if (started)
      deflateEnd(&stream);
  }
};

// data as raw deflate blocks with no history before it: ended with a full flush, which leaves
// the stream on a byte boundary so that the next band's blocks can follow, or, for the last
// band, as the end of the stream.
bool DeflateBand(const std::vector<unsigned char>& data, bool last, std::vector<unsigned char>& out,
                 std::size_t& length) {
  DeflateStream deflate;
  if (deflateInit2(&deflate.stream, kBandDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK)
    return false;
  deflate.started = true;
  // The bound, plus the flush's empty stored block.
  const std::size_t bound = deflateBound(&deflate.stream, static_cast<uLong>(data.size())) + 16;
  if (out.size() < bound)
    out.resize(bound);
  deflate.stream.next_in = const_cast<Bytef*>(data.data());
  deflate.stream.avail_in = static_cast<uInt>(data.size());
  deflate.stream.next_out = out.data();
  deflate.stream.avail_out = static_cast<uInt>(out.size());
  const int status = ::deflate(&deflate.stream, last ? Z_FINISH : Z_FULL_FLUSH);
  const bool complete =
      last ? status == Z_STREAM_END
           : status == Z_OK && deflate.stream.avail_in == 0 && deflate.stream.avail_out > 0;
  if (!complete)
    return false;
  length = out.size() - deflate.stream.avail_out;
  return true;
}

class PngBandWriter final : public BandWriter {
public:
  explicit PngBandWriter(std::FILE* file) : file_(file), png_(file) {}

  bool Start(int width, int height, int dotsPerInch, std::string_view origin, std::string* reason) {
    if (width <= 0 || height <= 0)
      return Fail(reason, "the image is empty");
    if (origin.size() > kLongestOriginComment)
      return Fail(reason, "the document's path is too long to record in the image");
    // A band of rows is compressed as one zlib input; its size must fit zlib's counters.
    if ((static_cast<std::uint64_t>(width) * 3 + 1) * 2048 > std::numeric_limits<uInt>::max())
      return Fail(reason, "the image is too wide");
    WritePngHeader(png_, width, height, 8, 2, dotsPerInch, origin); // 8-bit RGB
    if (!png_.Ok())
      return Fail(reason, "cannot write the file");
    return true;
  }

  bool ReadsPixels() const override { return false; }

  // The scratch is filled and compressed from there, and only the compressed bytes are kept: a
  // vector made for each band would be written over with zeros and faulted in every time.
  bool PrepareBand(const PixelView& band, bool last, PreparedBand& prepared,
                   BandScratch& scratch) const override {
    try {
      std::vector<unsigned char>& filtered = scratch.filtered;
      filtered.resize((static_cast<std::size_t>(band.width) * 3 + 1) *
                      static_cast<std::size_t>(band.height));
      FilterBand(band, filtered.data());
      prepared.checksum = static_cast<std::uint32_t>(
          adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size())));
      prepared.dataBytes = filtered.size();
      std::size_t length = 0;
      if (!DeflateBand(filtered, last, scratch.compressed, length))
        return false;
      prepared.bytes.assign(scratch.compressed.begin(),
                            scratch.compressed.begin() + static_cast<std::ptrdiff_t>(length));
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  bool WriteBand(const PixelView&, const PreparedBand& prepared, std::string* reason) override {
    if (!headerWritten_) {
      // CMF: deflate with a window of 32 KiB; FLG: the fastest compression, and the check bits
      // that make CMF * 256 + FLG a multiple of 31.
      static constexpr unsigned char kZlibHeader[2] = {0x78, 0x01};
      Idat(kZlibHeader, sizeof kZlibHeader);
      headerWritten_ = true;
    }
    for (std::size_t at = 0; at < prepared.bytes.size(); at += kIdatBytes)
      Idat(prepared.bytes.data() + at, std::min(kIdatBytes, prepared.bytes.size() - at));
    checksum_ = static_cast<std::uint32_t>(
        adler32_combine(checksum_, prepared.checksum, static_cast<z_off_t>(prepared.dataBytes)));
    if (!png_.Ok())
      return Fail(reason, "cannot write the file");
    return true;
  }

  bool Finish(std::string* reason) override {
    std::array<unsigned char, 4> trailer{};
    PutBigEndian32(checksum_, trailer.data());
    Idat(trailer.data(), trailer.size());
    png_.Chunk("IEND", nullptr, 0);
    if (!png_.Ok())
      return Fail(reason, "cannot write the file");
    return Flushed(file_, reason);
  }

private:
  void Idat(const unsigned char* data, std::size_t length) { png_.Chunk("IDAT", data, length); }

  std::FILE* file_;
  PngChunkWriter png_;
  bool headerWritten_ = false;
  std::uint32_t checksum_ = 1; // Adler-32 of no data
};

} // namespace

bool WritesInBands(ImageFormat format, const EncodingChoices& choices) {
  return format == ImageFormat::Png || (format == ImageFormat::Jpeg && !choices.progressive);
}

std::unique_ptr<BandWriter> StartBandWriter(ImageFormat format, std::FILE* file, int width,
                                            int height, int dotsPerInch,
                                            const EncodingChoices& choices, std::string_view origin,
                                            std::string* reason) {
  if (format == ImageFormat::Jpeg && !choices.progressive) {
    auto writer = std::make_unique<JpegBandWriter>(file);
    if (!writer->Start(width, height, dotsPerInch, choices, origin, reason))
      return nullptr;
    return writer;
  }
  if (format == ImageFormat::Png) {
    auto writer = std::make_unique<PngBandWriter>(file);
    if (!writer->Start(width, height, dotsPerInch, origin, reason))
      return nullptr;
    return writer;
  }
  Fail(reason, "this format is not written in bands");
  return nullptr;
}

} // namespace quorvane
