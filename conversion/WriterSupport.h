// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the image writers: how they say why they failed.

#include <cstdio>
#include <string>
#include <vector>

namespace quorvane {

inline bool Fail(std::string* reason, const std::string& why) {
  if (reason != nullptr)
    *reason = why;
  return false;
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
