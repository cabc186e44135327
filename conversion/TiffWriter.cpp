// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/WriterSupport.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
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

// About 64 KiB of pixels a strip: small enough to stream, large enough to compress well.
std::uint32_t RowsPerStrip(const PixelView& image) {
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  return static_cast<std::uint32_t>(
      std::clamp<std::size_t>(65536 / std::max<std::size_t>(rowBytes, 1), 1, 65536));
}

bool WriteTags(TIFF* tiff, const PixelView& image, const std::string& description) {
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
            TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, RowsPerStrip(image));
  if (ok && image.dotsPerInch > 0)
    ok = TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
         TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(image.dotsPerInch)) &&
         TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(image.dotsPerInch));
  const std::vector<unsigned char>& profile = SrgbIccProfile();
  if (ok && !profile.empty())
    ok = TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(profile.size()),
                      profile.data());
  if (ok && !description.empty())
    ok = TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  return ok;
}

} // namespace

bool WriteTiff(std::FILE* file, const PixelView& image, std::string* reason,
               std::string_view origin) {
  std::string error;
  const std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options)
    return Fail(reason, "out of memory");
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &error);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, nullptr);
  std::unique_ptr<TIFF, TiffCloser> tiff(
      TIFFClientOpenExt("image", "w", file, ReadStream, WriteStream, SeekStream, CloseNothing,
                        StreamSize, MapNothing, UnmapNothing, options.get()));
  if (!tiff)
    return Fail(reason, error.empty() ? "cannot start the TIFF encoder" : error);
  const std::string description = origin.empty() ? std::string() : OriginComment(origin);
  if (!WriteTags(tiff.get(), image, description))
    return Fail(reason, error.empty() ? "cannot set the TIFF fields" : error);
  // libtiff may change the row it is given (the predictor works in place): give it a copy.
  std::vector<unsigned char> row(static_cast<std::size_t>(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    std::copy_n(image.Row(y), row.size(), row.data());
    if (TIFFWriteScanline(tiff.get(), row.data(), static_cast<std::uint32_t>(y), 0) != 1)
      return Fail(reason, error.empty() ? "cannot write the file" : error);
  }
  if (!TIFFWriteDirectory(tiff.get()))
    return Fail(reason, error.empty() ? "cannot write the file" : error);
  tiff.reset(); // TIFFClose flushes what is left; the stream stays open
  if (!error.empty())
    return Fail(reason, error);
  return Flushed(file, reason);
}

} // namespace quorvane
