// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Black and white from grey, in place: every grey sample becomes 0 or 255, either cut at a
// threshold (text and line art keep their edges where they were) or by error diffusion
// (photographs keep their tones as a density of black dots).

#include <cstddef>

namespace quorvane {

// The grey samples of a page: pixelBytes apart within a row (2 when each is followed by its
// alpha, which is left as it is), stride bytes from one row to the next.
struct GreyPlane {
  unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0;
  int pixelBytes = 1;
};

// A grey below this becomes black. MuPDF's anti-aliasing blends a pixel's coverage linearly
// into the encoded grey, so this is half coverage: strokes keep their width.
inline constexpr int kBilevelThreshold = 128;

// Each sample black below kBilevelThreshold, else white.
void ThresholdToBilevel(const GreyPlane& plane);

// Floyd and Steinberg's error diffusion, serpentine (rows alternately left to right and right to
// left, so that no drift runs one way across the page): each sample goes to black or white by the
// same threshold, and the difference goes on to the samples not yet decided beside and below it.
void DitherToBilevel(const GreyPlane& plane);

} // namespace quorvane
