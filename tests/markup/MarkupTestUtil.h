// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "markup/XMLMarkup.h"

#include <ostream>
#include <string>

// Readable u16 text in assertion messages (the documents here are ASCII).
inline std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (const char16_t c : text) {
    narrow += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return narrow;
}

inline std::u16string Widen(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

// The four offsets of a slot, compared as one value.
struct Offsets {
  int32_t tagStart, tagEnd, endTagStart, endTagEnd;
  bool operator==(const Offsets&) const = default;
};

inline Offsets OffsetsOf(const ElemPos& slot) {
  return {slot.tagStart, slot.tagEnd, slot.endTagStart, slot.endTagEnd};
}

inline std::ostream& operator<<(std::ostream& out, const Offsets& o) {
  return out << "{" << o.tagStart << ", " << o.tagEnd << ", " << o.endTagStart << ", "
             << o.endTagEnd << "}";
}
