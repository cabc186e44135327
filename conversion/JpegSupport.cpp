// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/JpegSupport.h"

#include "conversion/ImageWriters.h"

#include <algorithm>

namespace quorvane {

namespace {

// Configures a libjpeg compressor and feeds it pixel rows. The caller installs the error manager,
// calls setjmp, creates the compressor and sets its destination, then uses StartJpegCompress and
// WriteJpegRows before finishing. A fatal error leaves its text in the error manager and jumps
// back to the caller, which still has to destroy the compressor.
[[noreturn]] void JumpOnJpegError(j_common_ptr info) {
  // Valid because info->err points at base, the first member of JpegErrorManager.
  auto* errors = reinterpret_cast<JpegErrorManager*>(info->err);
  (*info->err->format_message)(info, errors->message.data());
  std::longjmp(errors->jump, 1);
}

void IgnoreJpegMessage(j_common_ptr) {}

} // namespace

void UseJpegErrorManager(jpeg_compress_struct& info, JpegErrorManager& errors) {
  // Fills in all default handlers, so the two replacements must follow. errors must outlive info,
  // which keeps a pointer to it.
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = JumpOnJpegError;
  errors.base.output_message = IgnoreJpegMessage;
}

void StartJpegCompress(jpeg_compress_struct& info, const JpegSettings& settings,
                       const std::vector<unsigned char>& profile, const std::string& comment) {
  info.image_width = static_cast<JDIMENSION>(settings.width);
  info.image_height = static_cast<JDIMENSION>(settings.height);
  info.input_components = settings.components;
  info.in_color_space = settings.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  // Reads in_color_space to choose the file's components, so the colour space must be set before
  // this.
  jpeg_set_defaults(&info); // 2x2 luma sampling, that is 4:2:0
  jpeg_set_quality(&info, settings.quality, TRUE);
  if (settings.progressive)
    jpeg_simple_progression(&info);
  info.write_JFIF_header = TRUE;
  // The fields hold 16 bits: 70000 would be stored as 4464.
  if (settings.dotsPerInch > 0 && settings.dotsPerInch <= kLargestJfifDensity) {
    info.density_unit = 1; // dots per inch
    info.X_density = static_cast<UINT16>(settings.dotsPerInch);
    info.Y_density = static_cast<UINT16>(settings.dotsPerInch);
  } else {
    // A density cut to 16 bits would state a wrong one; square pixels are all that is known.
    info.density_unit = 0;
    info.X_density = 1;
    info.Y_density = 1;
  }
  // Settings must be complete by now; extra markers may be written only between this call and the
  // first row.
  jpeg_start_compress(&info, TRUE);
  if (!profile.empty())
    jpeg_write_icc_profile(&info, profile.data(), static_cast<unsigned>(profile.size()));
  if (!comment.empty())
    jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment.data()),
                      static_cast<unsigned>(comment.size()));
}

void WriteJpegRows(jpeg_compress_struct& info, const PixelView& rows) {
  constexpr int kRowsPerCall = 16;
  std::array<JSAMPROW, kRowsPerCall> pointers{};
  for (int first = 0; first < rows.height; first += kRowsPerCall) {
    // The last batch may be short: 40 rows go as 16, 16 and 8.
    const int count = std::min(kRowsPerCall, rows.height - first);
    for (int i = 0; i < count; ++i)
      pointers[static_cast<std::size_t>(i)] = const_cast<JSAMPROW>(rows.Row(first + i));
    jpeg_write_scanlines(&info, pointers.data(), static_cast<JDIMENSION>(count));
  }
}

} // namespace quorvane
