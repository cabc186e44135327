// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the image writers: how they say why they failed.

#include "conversion/PageSlot.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {

inline bool Fail(std::string* reason, const std::string& why) {
  if (reason != nullptr)
    *reason = why;
  return false;
}

// Why a writer cannot read view's pixels as its fields describe them; empty when it can.
inline std::string ViewProblem(const PixelView& view) {
  if (view.pixels == nullptr || view.width <= 0 || view.height <= 0)
    return "the image has no pixels";
  if (view.colourComponents != 1 && view.colourComponents != 3)
    return "the image has " + std::to_string(view.colourComponents) +
           " colour components; only grey (1) and RGB (3) can be written";
  if (view.bilevel && !view.IsGrey())
    return "a black and white image must be grey";
  if (view.stride < static_cast<std::ptrdiff_t>(view.width) * view.Components())
    return "the image's rows are shorter than its pixels";
  return {};
}

// The ICC profile of sRGB, the colour space pages are drawn in, for formats that carry one; empty
// if littleCMS could not make it.
const std::vector<unsigned char>& SrgbIccProfile();

// Whether everything written to file so far reached the system.
inline bool Flushed(std::FILE* file, std::string* reason) {
  if (std::fflush(file) != 0 || std::ferror(file) != 0)
    return Fail(reason, "cannot write the file");
  return true;
}

} // namespace quorvane
