// SPDX-License-Identifier: AGPL-3.0-or-later
// The token scanner over start and end tags.

#include "markup/XMLMarkup.h"
#include "markup/XMLMarkupText.h"

namespace {

using markup_text::CharAt;

// The characters of a token, in place; empty when the cursor holds no characters.
std::u16string_view TokenView(const TokenCursor& cursor) {
  if (cursor.start > cursor.end || cursor.start < 0 ||
      static_cast<size_t>(cursor.end) >= cursor.text.size()) {
    return {};
  }
  return cursor.text.substr(static_cast<size_t>(cursor.start),
                            static_cast<size_t>(cursor.end - cursor.start + 1));
}

bool IsWhitespace(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool IsDelimiter(char16_t c) {
  switch (c) {
  case u'<':
  case u'>':
  case u'=':
  case u'\\':
  case u'/':
  case u'?':
  case u'!':
    return true;
  default:
    return IsWhitespace(c);
  }
}

bool IsNameTerminator(char16_t c) {
  return c == u' ' || c == u'=' || c == u'/' || c == u'[';
}

} // namespace

bool CXMLMarkup::SkipWhitespace(int32_t& offset, std::u16string_view text) {
  while (IsWhitespace(CharAt(text, offset))) {
    ++offset;
  }
  return CharAt(text, offset) != 0;
}

bool CXMLMarkup::FindCharacter(int32_t& offset, std::u16string_view text, char16_t character) {
  for (char16_t c = CharAt(text, offset); c != 0; c = CharAt(text, ++offset)) {
    if (c == character) {
      return true;
    }
  }
  return false;
}

bool CXMLMarkup::NextToken(TokenCursor& cursor) {
  cursor.quoted = false;
  int32_t pos = cursor.next < 0 ? 0 : cursor.next;
  if (!SkipWhitespace(pos, cursor.text)) {
    cursor.start = cursor.end = cursor.next = pos;
    return false;
  }

  const char16_t first = CharAt(cursor.text, pos);
  if (first == u'"' || first == u'\'') {
    cursor.start = pos + 1;
    cursor.quoted = true;
    int32_t quote = cursor.start;
    const bool closed = FindCharacter(quote, cursor.text, first);
    cursor.end = quote - 1;
    cursor.next = closed ? quote + 1 : quote;
    return true;
  }

  cursor.start = pos;
  while (CharAt(cursor.text, pos) != 0 && !IsDelimiter(CharAt(cursor.text, pos))) {
    ++pos;
  }
  if (pos == cursor.start) {
    pos = cursor.start + 1; // a delimiter is a token of its own
  }
  cursor.end = pos - 1;
  cursor.next = pos;
  return true;
}

std::u16string CXMLMarkup::TokenText(const TokenCursor& cursor) {
  return std::u16string(TokenView(cursor));
}

// The token equals the name, or the start of it when the name goes on with a terminator, so that
// "a" answers to "a", "a/b" and "a[2]" but never to "ab".
bool CXMLMarkup::TokenMatchesName(const TokenCursor& cursor, std::u16string_view name) {
  const std::u16string_view token = TokenView(cursor);
  if (token.empty() || token.size() > name.size()) {
    return false;
  }
  if (name.compare(0, token.size(), token) != 0) {
    return false;
  }
  const char16_t after = token.size() < name.size() ? name[token.size()] : char16_t{0};
  return after == 0 || IsNameTerminator(after);
}
