// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Encoders from 8-bit pixels (see PixelView) to image files: JPEG at quality 75 with 4:2:0 chroma
// (one component for a grey view; no alpha), PNG tagged sRGB (a grey view as grey, with its alpha
// when it has one, black and white as one bit a pixel; an RGB view as grey when every pixel is,
// else RGB, with its alpha when it has one), and GIF reduced to at most 256 colours (a grey view
// keeps its greys exactly, black and white takes two colours, and pixels of alpha below half take
// a transparent entry). A writer fails a view whose fields describe no pixels it can write with
// the reason, before anything is written. The image's resolution goes into the JPEG and PNG
// density fields (GIF has none). Each writes to an open stream that the caller owns and closes;
// false, with the reason, when encoding or writing failed, including an error on flushing.
//
// A non-empty origin (see ImageOrigin.h: the document the image was made from) is written into
// the file's own text metadata: a PNG iTXt chunk, a JPEG COM marker, a GIF comment extension.

#include "conversion/ConversionTypes.h"
#include "conversion/PageSlot.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace quorvane {

bool WriteJpeg(std::FILE* file, const PixelView& image, std::string* reason = nullptr,
               std::string_view origin = {});
bool WritePng(std::FILE* file, const PixelView& image, std::string* reason = nullptr,
              std::string_view origin = {});
bool WriteGif(std::FILE* file, const PixelView& image, std::string* reason = nullptr,
              std::string_view origin = {});
// JPEG at the quality the choices give, baseline or progressive.
bool WriteJpeg(std::FILE* file, const PixelView& image, const EncodingChoices& choices,
               std::string* reason = nullptr, std::string_view origin = {});
// TIFF: RGB or grey in strips, Deflate with the horizontal predictor, alpha as an unassociated
// extra sample; black and white without alpha as one bit a pixel in CCITT Group 4, min-is-white.
// The resolution in X/YResolution, the origin in ImageDescription, the sRGB profile (for grey, a
// grey profile of sRGB's tone curve; none for black and white). The stream must be seekable.
bool WriteTiff(std::FILE* file, const PixelView& image, std::string* reason = nullptr,
               std::string_view origin = {});
// WebP, lossy at the choices' quality or lossless, RGB or RGBA (WebP has no grey: grey is
// written as RGB; alpha is kept exactly, lossless or not); the resolution and the origin go into
// an EXIF chunk (XResolution, YResolution, ImageDescription), the sRGB profile into an ICCP
// chunk. At most 16383 pixels a side.
bool WriteWebp(std::FILE* file, const PixelView& image, const EncodingChoices& choices,
               std::string* reason = nullptr, std::string_view origin = {});

// The largest density a JFIF header holds; a page drawn at more dots per inch (a tiny page
// scaled up with --scale-to) gets a JPEG that states only its aspect ratio.
inline constexpr int kLargestJfifDensity = 65535;

// PNG's pHYs field counts pixels per metre.
int PixelsPerMetre(int dotsPerInch);

} // namespace quorvane
