// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/GreyProfile.h"
#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/MultipageTiff.h"
#include "conversion/WriterSupport.h"

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include <sys/types.h>

namespace quorvane {

namespace {

// libtiff reads, writes and seeks through these on the caller's stream, which stays open.
tmsize_t ReadStream(thandle_t stream, void* buffer, tmsize_t size) {
  return static_cast<tmsize_t>(
      std::fread(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(stream)));
}

tmsize_t WriteStream(thandle_t stream, void* buffer, tmsize_t size) {
  return static_cast<tmsize_t>(
      std::fwrite(buffer, 1, static_cast<std::size_t>(size), static_cast<std::FILE*>(stream)));
}

toff_t SeekStream(thandle_t stream, toff_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(stream);
  if (::fseeko(file, static_cast<off_t>(offset), whence) != 0)
    return static_cast<toff_t>(-1);
  return static_cast<toff_t>(::ftello(file));
}

int CloseNothing(thandle_t) {
  return 0;
}

toff_t StreamSize(thandle_t stream) {
  auto* file = static_cast<std::FILE*>(stream);
  const off_t here = ::ftello(file);
  if (here < 0 || ::fseeko(file, 0, SEEK_END) != 0)
    return 0;
  const off_t size = ::ftello(file);
  ::fseeko(file, here, SEEK_SET);
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

int MapNothing(thandle_t, void**, toff_t*) {
  return 0;
}

void UnmapNothing(thandle_t, void*, toff_t) {}

// Keeps libtiff's first error for this file instead of its printing to standard error.
int KeepError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  auto* reason = static_cast<std::string*>(user);
  if (reason->empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    *reason = text;
  }
  return 1; // handled: nothing more is printed
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

struct TiffOptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// libtiff's handle on a stream that stays open, and the first error it reported. Stays where it
// was made: libtiff keeps the error's address.
struct TiffOnStream {
  std::string error;
  std::unique_ptr<TIFF, TiffCloser> tiff;

  TiffOnStream() = default;
  TiffOnStream(const TiffOnStream&) = delete;
  TiffOnStream& operator=(const TiffOnStream&) = delete;

  // mode as TIFFOpen's; false when libtiff cannot start, with Why() saying why.
  bool Open(std::FILE* file, const char* mode) {
    const std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
      error = "out of memory";
      return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &error);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
    tiff.reset(TIFFClientOpenExt("image", mode, file, ReadStream, WriteStream, SeekStream,
                                 CloseNothing, StreamSize, MapNothing, UnmapNothing,
                                 options.get()));
    return tiff != nullptr;
  }

  std::string Why(const char* otherwise) const { return error.empty() ? otherwise : error; }
};

// How a view is laid out in the file: 8-bit samples with an unassociated alpha after the colour,
// or, for black and white without alpha, one bit a pixel coded with CCITT Group 4.
struct TiffLayout {
  bool bilevel = false;
  int samples = 3;          // samples a pixel, alpha included
  std::size_t rowBytes = 0; // bytes of one row as written

  explicit TiffLayout(const PixelView& image)
      : bilevel(image.bilevel && image.IsGrey() && !image.alpha), samples(image.Components()),
        rowBytes(bilevel ? (static_cast<std::size_t>(image.width) + 7) / 8
                         : static_cast<std::size_t>(image.width) * image.Components()) {}
};

// About 64 KiB of pixels a strip: small enough to stream, large enough to compress well. A Group 4
// image is one strip, as fax and archive readers expect: each strip starts its coding afresh.
std::uint32_t RowsPerStrip(const PixelView& image, const TiffLayout& layout) {
  if (layout.bilevel)
    return static_cast<std::uint32_t>(image.height);
  return static_cast<std::uint32_t>(
      std::clamp<std::size_t>(65536 / std::max<std::size_t>(layout.rowBytes, 1), 1, 65536));
}

bool WriteLayoutTags(TIFF* tiff, const PixelView& image, const TiffLayout& layout) {
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  if (!ok)
    return false;
  if (layout.bilevel)
    // Group 4 codes black runs on white paper; min-is-white is what its readers take for granted.
    return TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1) &&
           TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE) &&
           TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4) &&
           TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(image, layout));
  ok = TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
       TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                    image.IsGrey() ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
       // Deflate at its fastest level with the horizontal predictor: against LZW with the
       // predictor it is a quarter smaller on text and drawings, as small on photographs, and
       // no slower.
       TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
       TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
       TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1) &&
       TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(image, layout));
  if (ok && image.alpha) {
    const std::uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA}; // straight, as the view's
    ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  return ok;
}

bool WriteTags(TIFF* tiff, const PixelView& image, const TiffLayout& layout,
               const std::string& description) {
  bool ok = WriteLayoutTags(tiff, image, layout);
  if (ok && image.dotsPerInch > 0)
    ok = TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
         TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(image.dotsPerInch)) &&
         TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(image.dotsPerInch));
  // Black and white is the same in every colour space: a bilevel image carries no profile.
  static const std::vector<unsigned char> none;
  const std::vector<unsigned char>& profile = layout.bilevel   ? none
                                              : image.IsGrey() ? SrgbGreyIccProfile()
                                                               : SrgbIccProfile();
  if (ok && !profile.empty())
    ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                      profile.data());
  if (ok && !description.empty())
    ok = TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  return ok;
}

// One row as the file holds it, into row (layout.rowBytes): a copy (libtiff's predictor works in
// place on the strip it is given), or its pixels packed eight to a byte, a set bit for black
// (below half).
void PrepareRow(const PixelView& image, const TiffLayout& layout, int y, unsigned char* row) {
  const unsigned char* in = image.Row(y);
  if (!layout.bilevel) {
    std::copy_n(in, layout.rowBytes, row);
    return;
  }
  std::fill_n(row, layout.rowBytes, 0);
  for (int x = 0; x < image.width; ++x)
    if (in[x] < 128)
      row[static_cast<std::size_t>(x) / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
}

} // namespace

bool WriteTiff(std::FILE* file, const PixelView& image, std::string* reason,
               std::string_view origin) {
  if (const std::string problem = ViewProblem(image); !problem.empty())
    return Fail(reason, problem);
  TiffOnStream out;
  if (!out.Open(file, "w"))
    return Fail(reason, out.Why("cannot start the TIFF encoder"));
  TIFF* tiff = out.tiff.get();
  const std::string description = origin.empty() ? std::string() : OriginComment(origin);
  const TiffLayout layout(image);
  if (!WriteTags(tiff, image, layout, description))
    return Fail(reason, out.Why("cannot set the TIFF fields"));
  // Whole strips at once: libtiff compresses a strip given in one call with libdeflate, and
  // scanlines with zlib, which takes about twice the time.
  const auto rowsPerStrip = static_cast<int>(RowsPerStrip(image, layout));
  std::vector<unsigned char> strip(layout.rowBytes * static_cast<std::size_t>(rowsPerStrip));
  for (int top = 0; top < image.height; top += rowsPerStrip) {
    const int rows = std::min(rowsPerStrip, image.height - top);
    for (int y = top; y < top + rows; ++y)
      PrepareRow(image, layout, y,
                 strip.data() + layout.rowBytes * static_cast<std::size_t>(y - top));
    const auto bytes = static_cast<tmsize_t>(layout.rowBytes) * rows;
    if (TIFFWriteEncodedStrip(tiff, static_cast<std::uint32_t>(top / rowsPerStrip), strip.data(),
                              bytes) != bytes)
      return Fail(reason, out.Why("cannot write the file"));
  }
  if (!TIFFWriteDirectory(tiff))
    return Fail(reason, out.Why("cannot write the file"));
  out.tiff.reset(); // TIFFClose flushes what is left; the stream stays open
  if (!out.error.empty())
    return Fail(reason, out.error);
  return Flushed(file, reason);
}

namespace {

// The fields of a page that say how to read its strips, what they show and whose they are,
// from one TIFF to the next page of another, which is marked as page pageNumber of pageCount.
bool CopyFields(TIFF* in, TIFF* out, int pageNumber, int pageCount) {
  std::uint32_t width = 0;
  std::uint32_t length = 0;
  std::uint32_t rowsPerStrip = 0;
  std::uint16_t bits = 0;
  std::uint16_t samples = 0;
  std::uint16_t photometric = 0;
  std::uint16_t planar = 0;
  std::uint16_t compression = 0;
  if (!TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(in, TIFFTAG_IMAGELENGTH, &length) ||
      !TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &planar) ||
      !TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &compression) ||
      !TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip))
    return false;
  bool ok = TIFFSetField(out, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) &&
            TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width) &&
            TIFFSetField(out, TIFFTAG_IMAGELENGTH, length) &&
            TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, bits) &&
            TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, samples) &&
            TIFFSetField(out, TIFFTAG_PHOTOMETRIC, photometric) &&
            TIFFSetField(out, TIFFTAG_PLANARCONFIG, planar) &&
            TIFFSetField(out, TIFFTAG_COMPRESSION, compression) &&
            TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  // PageNumber's fields are 16 bits; a longer document's pages are still in order.
  if (ok && pageCount <= 0xFFFF)
    ok = TIFFSetField(out, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(pageNumber),
                      static_cast<std::uint16_t>(pageCount));
  // The codecs' own fields exist only for their codec: asking another one is an error.
  std::uint16_t predictor = 0;
  if (ok && (compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_LZW) &&
      TIFFGetField(in, TIFFTAG_PREDICTOR, &predictor))
    ok = TIFFSetField(out, TIFFTAG_PREDICTOR, predictor);
  std::uint32_t faxOptions = 0;
  if (ok && compression == COMPRESSION_CCITTFAX4 &&
      TIFFGetField(in, TIFFTAG_T6OPTIONS, &faxOptions))
    ok = TIFFSetField(out, TIFFTAG_T6OPTIONS, faxOptions);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  if (ok && TIFFGetField(in, TIFFTAG_EXTRASAMPLES, &extraCount, &extra))
    ok = TIFFSetField(out, TIFFTAG_EXTRASAMPLES, extraCount, extra);
  float x = 0;
  float y = 0;
  std::uint16_t unit = 0;
  if (ok && TIFFGetField(in, TIFFTAG_XRESOLUTION, &x) &&
      TIFFGetField(in, TIFFTAG_YRESOLUTION, &y) &&
      TIFFGetFieldDefaulted(in, TIFFTAG_RESOLUTIONUNIT, &unit))
    ok = TIFFSetField(out, TIFFTAG_XRESOLUTION, static_cast<double>(x)) &&
         TIFFSetField(out, TIFFTAG_YRESOLUTION, static_cast<double>(y)) &&
         TIFFSetField(out, TIFFTAG_RESOLUTIONUNIT, unit);
  std::uint32_t profileSize = 0;
  void* profile = nullptr;
  if (ok && TIFFGetField(in, TIFFTAG_ICCPROFILE, &profileSize, &profile))
    ok = TIFFSetField(out, TIFFTAG_ICCPROFILE, profileSize, profile);
  char* description = nullptr;
  if (ok && TIFFGetField(in, TIFFTAG_IMAGEDESCRIPTION, &description))
    ok = TIFFSetField(out, TIFFTAG_IMAGEDESCRIPTION, description);
  return ok;
}

// Copies every strip of in, compressed as it is, to the same strip of out.
bool CopyStrips(TIFF* in, TIFF* out) {
  std::vector<unsigned char> buffer;
  const std::uint32_t strips = TIFFNumberOfStrips(in);
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    const std::uint64_t size = TIFFGetStrileByteCount(in, strip);
    if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<tmsize_t>::max()))
      return false;
    buffer.resize(static_cast<std::size_t>(size));
    const auto bytes = static_cast<tmsize_t>(size);
    if (TIFFReadRawStrip(in, strip, buffer.data(), bytes) != bytes ||
        TIFFWriteRawStrip(out, strip, buffer.data(), bytes) != bytes)
      return false;
  }
  return true;
}

} // namespace

struct MultipageTiff::Writer : TiffOnStream {};

MultipageTiff::MultipageTiff(std::string finalPath) : finalPath_(std::move(finalPath)) {}

MultipageTiff::~MultipageTiff() {
  writer_.reset(); // before the file it writes to
  file_.Discard();
}

bool MultipageTiff::Start(std::string& reason) {
  file_ = StagedFile::Create(std::filesystem::path(finalPath_).parent_path());
  std::FILE* stream = file_.Stream();
  if (stream == nullptr) {
    error_ = file_.Error();
    return Fail(&reason, "cannot make the file");
  }
  writer_ = std::make_unique<Writer>();
  if (!writer_->Open(stream, "w"))
    return Fail(&reason, writer_->Why("cannot start the TIFF file"));
  return true;
}

bool MultipageTiff::Append(std::FILE* page, int pageNumber, int pageCount, std::string& reason) {
  if (!writer_ && !Start(reason))
    return false;
  if (!writer_->tiff)
    return Fail(&reason, "an earlier page could not be added");
  TiffOnStream in;
  if (page == nullptr || std::fflush(page) != 0 || ::fseeko(page, 0, SEEK_SET) != 0 ||
      !in.Open(page, "r"))
    return Fail(&reason, in.Why("cannot read the page's image"));
  TIFF* out = writer_->tiff.get();
  const bool copied = CopyFields(in.tiff.get(), out, pageNumber, pageCount) &&
                      CopyStrips(in.tiff.get(), out) && TIFFWriteDirectory(out);
  if (!copied || !writer_->error.empty()) {
    const std::string why = writer_->Why(in.Why("cannot add the page to the file").c_str());
    error_ = errno;
    writer_->tiff.reset(); // the file is no use now
    return Fail(&reason, why);
  }
  ++pages_;
  return true;
}

bool MultipageTiff::Commit(bool syncData, std::string& reason) {
  if (!writer_ || !writer_->tiff)
    return Fail(&reason, "the file holds no page");
  writer_->tiff.reset(); // TIFFClose writes what is left
  const std::string error = writer_->error;
  writer_.reset();
  if (!error.empty()) {
    file_.Discard();
    return Fail(&reason, error);
  }
  if (!file_.Commit(finalPath_, CommitOptions{syncData, false})) {
    error_ = file_.Error();
    return Fail(&reason, std::strerror(error_));
  }
  return true;
}

} // namespace quorvane
