// SPDX-License-Identifier: AGPL-3.0-or-later
// Changing the document: appending the root element, writing attributes, and moving the index
// offsets behind each edit so that index and text stay in step without a new parse.

#include "markup/XMLMarkup.h"

#include <algorithm>
#include <stdexcept>

std::u16string CXMLMarkup::EncodeText(std::u16string_view text) {
  std::u16string encoded;
  encoded.reserve(text.size() + text.size() / 10 + 7);
  for (const char16_t c : text) {
    switch (c) {
    case u'<':
      encoded += u"&lt;";
      break;
    case u'&':
      encoded += u"&amp;";
      break;
    case u'>':
      encoded += u"&gt;";
      break;
    case u'\'':
      encoded += u"&apos;";
      break;
    case u'"':
      encoded += u"&quot;";
      break;
    default:
      encoded += c;
      break;
    }
  }
  return encoded;
}

void CXMLMarkup::CheckEditedLength(size_t removed, size_t inserted) const {
  const size_t kept = documentText.size() - std::min(removed, documentText.size());
  if (inserted > static_cast<size_t>(kMaxTextLength) - kept) {
    throw std::length_error("CXMLMarkup: document text too long");
  }
}

// Replaces count code units at offset (both clamped to the text) and yields the change of length.
int32_t CXMLMarkup::ReplaceText(int32_t offset, int32_t count, std::u16string_view insertion) {
  const int32_t length = static_cast<int32_t>(documentText.size());
  offset = std::clamp(offset, 0, length);
  count = std::clamp(count, 0, length - offset);
  CheckEditedLength(static_cast<size_t>(count), insertion.size());
  documentText.replace(static_cast<size_t>(offset), static_cast<size_t>(count), insertion);
  return static_cast<int32_t>(insertion.size()) - count;
}

bool CXMLMarkup::AddElement(std::u16string_view name) {
  if (Slot(0).firstChild != 0) {
    return false;
  }
  CheckEditedLength(0, name.size() + 5);

  const int32_t offset = static_cast<int32_t>(documentText.size());
  Slot(0).endTagStart = offset;
  Slot(0).level = -1;

  const int32_t slot = TakeSlot();
  const int32_t level = Slot(0).level + 1;
  std::u16string element(static_cast<size_t>(8 * level), u' ');
  element += u'<';
  element += name;
  element += u"/>\r\n";

  ElemPos& added = Slot(slot);
  added = ElemPos{};
  added.level = level;
  added.tagStart = offset + 8 * level;
  added.tagEnd = added.tagStart + static_cast<int32_t>(name.size()) + 2;
  added.endTagStart = added.tagEnd - 1;
  added.endTagEnd = added.tagEnd;
  Slot(0).firstChild = slot;

  ShiftPositions(slot, ReplaceText(offset, 0, element));
  currentIndex = slot;
  currentKind = kElementNode;
  return true;
}

bool CXMLMarkup::SetAttribute(std::u16string_view name, std::u16string_view value) {
  if (currentIndex == 0 || currentKind != kElementNode) {
    return false;
  }
  const ElemPos element = Slot(currentIndex);
  const bool emptyElement = element.tagEnd == element.endTagStart + 1;

  std::u16string insertion;
  int32_t offset = 0;
  int32_t count = 0;
  TokenCursor cursor(Text(), element.tagStart + 1);
  if (FindAttributeToken(cursor, name)) {
    insertion = EncodeText(value); // between the old quotes, whichever kind they are
    offset = cursor.start;
    count = cursor.end - cursor.start + 1;
  } else {
    insertion = u" ";
    insertion += name;
    insertion += u"=\"";
    insertion += EncodeText(value);
    insertion += u'"';
    offset = emptyElement ? element.tagEnd - 1 : element.tagEnd;
  }

  const int32_t change = ReplaceText(offset, count, insertion);
  ElemPos& edited = Slot(currentIndex);
  edited.tagEnd += change;
  edited.endTagStart += change;
  edited.endTagEnd += change;
  ShiftPositions(currentIndex, change);
  return true;
}

// After an edit inside slot's start tag (or at its place), moves every offset behind the edit:
// elements after slot in document order move entirely, the elements enclosing it (and the
// document) move only their end tags, and slot itself was already set by the caller. The walk
// runs in document order without recursion.
void CXMLMarkup::ShiftPositions(int32_t slot, int32_t change) {
  if (change == 0) {
    return;
  }
  const auto moveAll = [&](int32_t moved) {
    ElemPos& element = Slot(moved);
    element.tagStart += change;
    element.tagEnd += change;
    element.endTagStart += change;
    element.endTagEnd += change;
  };
  const auto moveEnd = [&](int32_t moved) {
    ElemPos& element = Slot(moved);
    element.endTagStart += change;
    element.endTagEnd += change;
  };

  // Climbing meets the enclosing elements nearest first; the next one expected is tracked here.
  int32_t nextEnclosing = Slot(slot).parent;
  int32_t at = slot;
  for (;;) {
    if (const int32_t child = Slot(at).firstChild; child != 0) {
      at = child;
      moveAll(at);
      continue;
    }
    for (;;) {
      if (const int32_t sibling = Slot(at).nextSibling; sibling != 0) {
        at = sibling;
        moveAll(at);
        break;
      }
      at = Slot(at).parent;
      if (at == 0) {
        moveEnd(0);
        return;
      }
      if (at == nextEnclosing) {
        moveEnd(at);
        nextEnclosing = Slot(at).parent;
      }
    }
  }
}
