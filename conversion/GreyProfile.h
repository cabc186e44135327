// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// sRGB's grey as an ICC profile: one channel with sRGB's tone curve and white. Grey pages are
// drawn in it, so that a grey page holds the luminance of the colour page encoded as sRGB encodes
// it: a mid grey of the colour page keeps its value, and a viewer shows the grey file as it shows
// the colour one. MuPDF's own DeviceGray has a tone curve of about gamma 1.8 (sRGB's 128 becomes
// 108 there), which a file tagged as sRGB grey would show too dark.

#include <vector>

namespace quorvane {

// Made once; empty if littleCMS could not make it.
const std::vector<unsigned char>& SrgbGreyIccProfile();

} // namespace quorvane
