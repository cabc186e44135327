// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageWriters.h"

#include "conversion/GreyProfile.h"
#include "conversion/ImageOrigin.h"
#include "conversion/JpegSupport.h"
#include "conversion/WriterSupport.h"

#include <jpeglib.h>
#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <memory>

namespace quorvane {

namespace {

// Owns the compressor state; jpeg_destroy_compress copes with a state that was never created.
struct JpegCompressor {
  jpeg_compress_struct info{};
  JpegErrorManager errors{};
  JpegCompressor() = default;
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
  ~JpegCompressor() { jpeg_destroy_compress(&info); }
};

struct LcmsProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};

// The ICC profile that JPEG images carry so that a viewer shows them as they were drawn, in sRGB:
// littleCMS's own sRGB, made once (under 600 bytes). Empty if it could not be made.
const std::vector<unsigned char>& SrgbProfile() {
  static const std::vector<unsigned char> profile = [] {
    std::vector<unsigned char> bytes;
    const std::unique_ptr<void, LcmsProfileCloser> srgb(cmsCreate_sRGBProfile());
    cmsUInt32Number size = 0;
    if (!srgb || !cmsSaveProfileToMem(srgb.get(), nullptr, &size) || size == 0)
      return bytes;
    bytes.resize(size);
    if (!cmsSaveProfileToMem(srgb.get(), bytes.data(), &size))
      bytes.clear();
    bytes.resize(size);
    return bytes;
  }();
  return profile;
}

// A grey view is written with one component, black and white as grey. An RGB view is written
// with three even when every pixel is grey: one would look the same and encode a third faster, but
// finding out that a page is grey reads all its pixels once more, and on the benchmark's text
// pages that costs more than it saves.
bool CompressJpeg(JpegCompressor& jpeg, std::FILE* file, const PixelView& image,
                  const EncodingChoices& choices, const std::string& comment) {
  jpeg_compress_struct& info = jpeg.info;
  const std::vector<unsigned char>& profile = image.IsGrey() ? SrgbGreyIccProfile() : SrgbProfile();
  UseJpegErrorManager(info, jpeg.errors);
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  StartJpegCompress(info,
                    JpegSettings{image.width, image.height, image.colourComponents,
                                 choices.JpegQuality(), choices.progressive, image.dotsPerInch},
                    profile, comment);
  WriteJpegRows(info, image);
  jpeg_finish_compress(&info);
  return true;
}

} // namespace

const std::vector<unsigned char>& SrgbIccProfile() {
  return SrgbProfile();
}

int PixelsPerMetre(int dotsPerInch) {
  return static_cast<int>(std::lround(dotsPerInch / 0.0254));
}

bool WriteJpeg(std::FILE* file, const PixelView& image, std::string* reason,
               std::string_view origin) {
  return WriteJpeg(file, image, EncodingChoices{}, reason, origin);
}

bool WriteJpeg(std::FILE* file, const PixelView& image, const EncodingChoices& choices,
               std::string* reason, std::string_view origin) {
  // Made before the setjmp frame, which must hold nothing with a destructor.
  if (image.alpha)
    return Fail(reason, "JPEG cannot keep transparency");
  if (image.colourComponents != 1 && image.colourComponents != 3)
    return Fail(reason, "JPEG holds grey or RGB pixels only");
  const std::string comment = origin.empty() ? std::string() : OriginComment(origin);
  if (comment.size() > kLongestOriginComment)
    return Fail(reason, "the document's path is too long to record in the image");
  const auto jpeg = std::make_unique<JpegCompressor>();
  if (!CompressJpeg(*jpeg, file, image, choices, comment))
    return Fail(reason, jpeg->errors.message.data());
  return Flushed(file, reason);
}

} // namespace quorvane
