// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: what both JPEG writers, the whole-page one and the one that takes
// a page in bands, share, so that the same pixels give the same file.
//
// libjpeg reports fatal errors through error_exit, which must not return: it jumps back to the
// setjmp of the writer's call under way. Every function here runs under that setjmp, and so do
// the frames between it and libjpeg: none of them may hold a C++ object with a destructor.

#include "conversion/PageSlot.h"

#include <cstdio>

#include <jpeglib.h>

#include <array>
#include <csetjmp>
#include <string>
#include <vector>

namespace quorvane {

struct JpegErrorManager {
  jpeg_error_mgr base{};
  std::jmp_buf jump{};
  std::array<char, JMSG_LENGTH_MAX> message{};
};

// Sends the compressor's fatal errors, with their message, to errors.jump and drops its warnings.
void UseJpegErrorManager(jpeg_compress_struct& info, JpegErrorManager& errors);

struct JpegSettings {
  int width = 0;
  int height = 0;
  int components = 3; // 3: RGB; 1: grey
  int quality = 75;
  bool progressive = false;
  int dotsPerInch = 72;
};

// After jpeg_create_compress and the destination: sets up the image (4:2:0 for colour, the
// density in the JFIF header), starts the compression and writes the ICC profile and, when not
// empty, the comment.
void StartJpegCompress(jpeg_compress_struct& info, const JpegSettings& settings,
                       const std::vector<unsigned char>& profile, const std::string& comment);

// Compresses every row of rows, which has the components the compression was started with.
void WriteJpegRows(jpeg_compress_struct& info, const PixelView& rows);

} // namespace quorvane
