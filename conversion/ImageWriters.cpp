// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageWriters.h"

#include "conversion/GreyProfile.h"
#include "conversion/ImageOrigin.h"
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
  info.err = jpeg_std_error(&jpeg.errors.base);
  jpeg.errors.base.error_exit = JumpOnJpegError;
  jpeg.errors.base.output_message = IgnoreJpegMessage;
  if (setjmp(jpeg.errors.jump) != 0)
    return false;
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = image.colourComponents;
  info.in_color_space = image.IsGrey() ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&info); // 2x2 luma sampling, that is 4:2:0
  jpeg_set_quality(&info, choices.JpegQuality(), TRUE);
  if (choices.progressive)
    jpeg_simple_progression(&info);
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
  if (!profile.empty())
    jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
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
