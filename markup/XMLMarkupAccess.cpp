// SPDX-License-Identifier: AGPL-3.0-or-later
// Finding elements by name and reading attribute values.

#include "markup/XMLMarkup.h"
#include "markup/XMLMarkupText.h"

#include <array>

using markup_text::CharAt;

namespace {

struct EntityReference {
  std::u16string_view name; // what follows the '&'
  char16_t character;
};

// Tried in this order; EncodeText writes exactly these five.
constexpr std::array<EntityReference, 5> kEntities{{
    {u"lt;", u'<'},
    {u"amp;", u'&'},
    {u"gt;", u'>'},
    {u"apos;", u'\''},
    {u"quot;", u'"'},
}};

} // namespace

bool CXMLMarkup::FindElement(std::u16string_view name) {
  const int32_t found = FindSiblingElement(parentIndex, currentIndex, name);
  if (found == 0) {
    return false;
  }
  currentIndex = found;
  parentIndex = Slot(found).parent;
  currentKind = kElementNode;
  return true;
}

int32_t CXMLMarkup::FindSiblingElement(int32_t parent, int32_t after,
                                       std::u16string_view name) const {
  int32_t candidate = after != 0 ? Slot(after).nextSibling : Slot(parent).firstChild;
  for (; candidate != 0; candidate = Slot(candidate).nextSibling) {
    TokenCursor token(Text(), Slot(candidate).tagStart + 1);
    if (NextToken(token) && TokenMatchesName(token, name)) {
      return candidate;
    }
  }
  return 0;
}

std::u16string CXMLMarkup::GetAttribute(std::u16string_view name) const {
  if (currentIndex == 0 || currentKind != kElementNode) {
    return {};
  }
  TokenCursor cursor(Text(), Slot(currentIndex).tagStart + 1);
  if (!FindAttributeToken(cursor, name)) {
    return {};
  }
  return DecodeText(cursor.start, cursor.end);
}

// Walks the start tag's tokens (token 0 is the element's name). Only the first attribute whose
// name matches counts, and it is found when the token two places after its name is quoted. On
// success the cursor holds that quoted value.
bool CXMLMarkup::FindAttributeToken(TokenCursor& cursor, std::u16string_view name) {
  int32_t matched = 0;
  for (int32_t number = 0; NextToken(cursor); ++number) {
    if (cursor.quoted) {
      if (matched != 0 && number == matched + 2) {
        return true;
      }
      continue;
    }
    const char16_t first = CharAt(cursor.text, cursor.start);
    if (first == u'>' || first == u'/' || first == u'?') {
      return false; // the start tag ends here
    }
    if (first != u'=' && matched == 0 && number != 0 && TokenMatchesName(cursor, name)) {
      matched = number;
    }
  }
  return false;
}

std::u16string CXMLMarkup::DecodeText(int32_t first, int32_t last) const {
  std::u16string decoded;
  const std::u16string_view text = Text();
  if (first < 0 || first > last || static_cast<size_t>(last) >= text.size()) {
    return decoded;
  }
  const std::u16string_view range =
      text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
  decoded.reserve(range.size());
  for (size_t i = 0; i < range.size(); ++i) {
    decoded.push_back(range[i]);
    if (range[i] != u'&') {
      continue;
    }
    const std::u16string_view rest = range.substr(i + 1);
    for (const EntityReference& entity : kEntities) {
      if (rest.starts_with(entity.name)) {
        decoded.back() = entity.character;
        i += entity.name.size();
        break;
      }
    }
  }
  return decoded;
}
