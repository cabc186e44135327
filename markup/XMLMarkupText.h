// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Character access shared by the markup sources; not part of the public interface.

#include <cstdint>
#include <string_view>

namespace markup_text {

// The code unit at offset, or 0 outside the text. A code unit 0 ends the text for every scan, as
// the terminating zero of a C string would, so no scan can run past the text.
inline char16_t CharAt(std::u16string_view text, int32_t offset) {
  if (offset < 0 || static_cast<size_t>(offset) >= text.size()) {
    return 0;
  }
  return text[static_cast<size_t>(offset)];
}

} // namespace markup_text
