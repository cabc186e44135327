// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/BandWriters.h"

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/WriterSupport.h"

#include <jpeglib.h>
#include <libdeflate.h>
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

// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// setjmp of the call under way, whose frame holds no C++ object with a destructor.
struct JpegErrors {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  std::array<char, JMSG_LENGTH_MAX> message{};
};

[[noreturn]] void JumpOnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message.data());
  std::longjmp(errors->jump, 1);
}

void IgnoreMessage(j_common_ptr) {}

struct JpegState {
  jpeg_compress_struct info{};
  JpegErrors errors{};
};

// The header as WriteJpeg writes it for a baseline image: the same settings give the same file.
bool StartJpeg(JpegState& jpeg, std::FILE* file, int width, int height, int dotsPerInch,
               int quality, const std::vector<unsigned char>& profile, const std::string& comment) {
  jpeg_compress_struct& info = jpeg.info;
  info.err = jpeg_std_error(&jpeg.errors.base);
  jpeg.errors.base.error_exit = JumpOnError;
  jpeg.errors.base.output_message = IgnoreMessage;
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.write_JFIF_header = TRUE;
  const bool fits = dotsPerInch > 0 && dotsPerInch <= kLargestJfifDensity;
  info.density_unit = fits ? 1 : 0;
  info.X_density = static_cast<UINT16>(fits ? dotsPerInch : 1);
  info.Y_density = static_cast<UINT16>(fits ? dotsPerInch : 1);
  jpeg_start_compress(&info, TRUE);
  if (!profile.empty())
    jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
  if (!comment.empty())
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned>(comment.size()));
  return true;
}

bool WriteJpegRows(JpegState& jpeg, const PixelView& band) {
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  constexpr int kRowsPerCall = 16;
  std::array<JSAMPROW, kRowsPerCall> rows{};
  for (int first = 0; first < band.height; first += kRowsPerCall) {
    const int count = std::min(kRowsPerCall, band.height - first);
    for (int i = 0; i < count; ++i)
      rows[static_cast<std::size_t>(i)] = const_cast<JSAMPROW>(band.Row(first + i));
    jpeg_write_scanlines(&jpeg.info, rows.data(), static_cast<JDIMENSION>(count));
  }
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
    if (!WriteJpegRows(jpeg_, band))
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

// As the whole-page writer cuts its data, so that no chunk comes near PNG's limit.
constexpr std::size_t kIdatBytes = std::size_t{1} << 20;

void PutBigEndian32(std::uint32_t value, unsigned char* out) {
  out[0] = static_cast<unsigned char>(value >> 24);
  out[1] = static_cast<unsigned char>(value >> 16);
  out[2] = static_cast<unsigned char>(value >> 8);
  out[3] = static_cast<unsigned char>(value);
}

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
  explicit PngBandWriter(std::FILE* file) : file_(file) {}

  bool Start(int width, int height, int dotsPerInch, std::string_view origin, std::string* reason) {
    if (width <= 0 || height <= 0)
      return Fail(reason, "the image is empty");
    if (origin.size() > kLongestOriginComment)
      return Fail(reason, "the document's path is too long to record in the image");
    // A band of rows is compressed as one zlib input; its size must fit zlib's counters.
    if ((static_cast<std::uint64_t>(width) * 3 + 1) * 2048 > std::numeric_limits<uInt>::max())
      return Fail(reason, "the image is too wide");
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Put(kSignature, sizeof kSignature);
    std::array<unsigned char, 13> header{};
    PutBigEndian32(static_cast<std::uint32_t>(width), header.data());
    PutBigEndian32(static_cast<std::uint32_t>(height), header.data() + 4);
    header[8] = 8; // bits per sample
    header[9] = 2; // RGB; deflate, the only filter method and no interlace follow as zeros
    Chunk("IHDR", header.data(), header.size());
    const unsigned char intent = 1; // relative colorimetric, as MuPDF draws
    Chunk("sRGB", &intent, 1);
    std::array<unsigned char, 9> density{};
    const auto perMetre = static_cast<std::uint32_t>(PixelsPerMetre(dotsPerInch));
    PutBigEndian32(perMetre, density.data());
    PutBigEndian32(perMetre, density.data() + 4);
    density[8] = 1; // unit: metre
    Chunk("pHYs", density.data(), density.size());
    if (!origin.empty()) {
      const std::string_view keyword = kOriginKeyword;
      std::vector<unsigned char> text(keyword.begin(), keyword.end());
      text.insert(text.end(), {0, 0, 0, 0, 0}); // as ImageOrigin reads it back
      text.insert(text.end(), origin.begin(), origin.end());
      Chunk("iTXt", text.data(), text.size());
    }
    if (!ok_)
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
    if (!ok_)
      return Fail(reason, "cannot write the file");
    return true;
  }

  bool Finish(std::string* reason) override {
    std::array<unsigned char, 4> trailer{};
    PutBigEndian32(checksum_, trailer.data());
    Idat(trailer.data(), trailer.size());
    Chunk("IEND", nullptr, 0);
    if (!ok_)
      return Fail(reason, "cannot write the file");
    return Flushed(file_, reason);
  }

private:
  void Idat(const unsigned char* data, std::size_t length) { Chunk("IDAT", data, length); }

  void Chunk(const char (&type)[5], const unsigned char* data, std::size_t length) {
    std::array<unsigned char, 8> head{};
    PutBigEndian32(static_cast<std::uint32_t>(length), head.data());
    std::memcpy(head.data() + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head.data() + 4, 4);
    if (length > 0)
      crc = libdeflate_crc32(crc, data, length);
    std::array<unsigned char, 4> tail{};
    PutBigEndian32(crc, tail.data());
    Put(head.data(), head.size());
    Put(data, length);
    Put(tail.data(), tail.size());
  }

  void Put(const unsigned char* bytes, std::size_t length) {
    if (ok_ && length > 0)
      ok_ = std::fwrite(bytes, 1, length, file_) == length;
  }

  std::FILE* file_;
  bool ok_ = true;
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
