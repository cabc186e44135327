#pragma once

// Encoders from 8-bit RGB pixels to image files: JPEG at quality 75 with 4:2:0 chroma, 8-bit RGB
// PNG, and GIF reduced to at most 256 colours. The image's resolution goes into the JPEG and PNG
// density fields (GIF has none). Each writes to an open stream that the caller owns and closes;
// false, with the reason, when encoding or writing failed, including an error on flushing.

#include "PageSlot.h"

#include <cstdio>
#include <string>

bool WriteJpeg(std::FILE* file, const RgbImageView& image, std::string* reason = nullptr);
bool WritePng(std::FILE* file, const RgbImageView& image, std::string* reason = nullptr);
bool WriteGif(std::FILE* file, const RgbImageView& image, std::string* reason = nullptr);

// PNG's pHYs field counts pixels per metre.
int PixelsPerMetre(int dotsPerInch);
