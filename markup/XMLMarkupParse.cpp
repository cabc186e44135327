// SPDX-License-Identifier: AGPL-3.0-or-later
// Filling the element index from the text: one left-to-right pass, one call per nesting level.

#include "markup/XMLMarkup.h"
#include "markup/XMLMarkupText.h"

using markup_text::CharAt;

namespace {

constexpr std::u16string_view kTagNotFound = u"Element tag not found";
constexpr std::u16string_view kAbruptEnd = u"Abrupt end within tag";
constexpr std::u16string_view kQuotedTag = u"Tag starts with quote";
constexpr std::u16string_view kInvalidNode = u"Invalid node";
constexpr std::u16string_view kEndOfTagNotFound = u"End of tag not found";
constexpr std::u16string_view kNestingTooDeep = u"Element nesting too deep";
constexpr std::u16string_view kEndTagMismatch = u"End tag does not correspond to %s";
constexpr std::u16string_view kEndTagIncomplete = u"End tag not completed for element %s";

// Offset of the first occurrence of marker at or after offset, or -1 when the text ends first.
int32_t FindMarker(std::u16string_view text, int32_t offset, std::u16string_view marker) {
  for (; CharAt(text, offset) != 0; ++offset) {
    if (text.substr(static_cast<size_t>(offset)).starts_with(marker)) {
      return offset;
    }
  }
  return -1;
}

} // namespace

int32_t CXMLMarkup::ReportParseError(std::u16string_view message, std::u16string_view argument) {
  std::u16string text(message);
  if (const size_t hole = text.find(u"%s"); hole != std::u16string::npos) {
    text.replace(hole, 2, argument);
  }
  parseError = std::move(text);
  --nextFreeIndex; // the slot of the element being parsed goes back
  return -1;
}

// Reports the kind of markup at the cursor's '<'. For the kinds that are skipped, the cursor's
// next then lies just after the node; for an element nothing moves.
int32_t CXMLMarkup::SkipMarkupNode(TokenCursor& cursor) const {
  const std::u16string_view text = cursor.text;
  const int32_t open = cursor.next;
  cursor.start = open;
  const char16_t c1 = CharAt(text, open + 1);
  const char16_t c2 = c1 == 0 ? char16_t{0} : CharAt(text, open + 2);
  if (c1 == 0 || c2 == 0) {
    return kNoNode;
  }

  std::u16string_view marker;
  int32_t kind = kNoNode;
  if (c1 == u'?') {
    marker = u"?>";
    kind = kProcessingInstructionNode;
  } else if (c1 == u'!' && c2 == u'[') {
    marker = u"]]>";
    kind = kCDataNode;
  } else if (c1 == u'!' && c2 == u'-') {
    marker = u"-->";
    kind = kCommentNode;
  } else if (c1 == u'!') {
    // A declaration may hold an internal subset in brackets; its '>' ends it only outside them.
    TokenCursor token(text, open);
    int32_t depth = 0;
    while (NextToken(token)) {
      if (token.quoted) {
        continue;
      }
      const char16_t first = CharAt(text, token.start);
      if (first == u'[') {
        ++depth;
      } else if (first == u']') {
        --depth;
      } else if (first == u'>' && depth == 0) {
        cursor.next = token.end + 1;
        return kDocTypeNode;
      }
    }
    return kNoNode;
  } else if (c1 == u'/') {
    return kNoNode;
  } else {
    return kElementNode;
  }

  // The marker may overlap the opening, so "<?>" and "<!-->" are whole nodes.
  const int32_t found = FindMarker(text, open, marker);
  if (found < 0) {
    return kNoNode;
  }
  cursor.next = found + static_cast<int32_t>(marker.size());
  return kind;
}

// Parses one element at the parent's cursor (the parent's endTagStart). Yields the element's slot,
// 0 when an end tag stands where an element could begin (the parent's content has ended), or -1
// after an error, which is then in parseError. depth is the new element's nesting level, root 1.
int32_t CXMLMarkup::ParseElement(int32_t parent, int32_t depth) {
  const std::u16string_view text = Text();
  const int32_t slot = TakeSlot();
  {
    ElemPos& element = Slot(slot);
    element.tagStart = Slot(parent).endTagStart;
    element.parent = parent;
    element.firstChild = 0;
    element.nextSibling = 0;
  }

  std::u16string name;
  int32_t pos = Slot(parent).endTagStart;
  while (name.empty()) {
    if (!FindCharacter(pos, text, u'<')) {
      return ReportParseError(kTagNotFound);
    }
    Slot(slot).tagStart = pos;
    Slot(parent).endTagStart = pos;

    TokenCursor token(text, pos + 1);
    if (!NextToken(token)) {
      return ReportParseError(kAbruptEnd);
    }
    if (token.quoted) {
      return ReportParseError(kQuotedTag);
    }
    const char16_t first = CharAt(text, token.start);
    if (first == u'?' || first == u'!') {
      TokenCursor node(text, pos);
      const int32_t kind = SkipMarkupNode(node);
      // "< ?" or "< !" would come back as an element without moving: it is no node at all.
      if (kind == kNoNode || kind == kElementNode) {
        return ReportParseError(kInvalidNode);
      }
      pos = node.next;
      continue;
    }
    if (first == u'/') {
      --nextFreeIndex;
      return 0;
    }
    name = TokenText(token);
    pos = token.next;
    if (!FindCharacter(pos, text, u'>')) {
      return ReportParseError(kEndOfTagNotFound);
    }
  }
  // A bound on the depth keeps a hostile document from exhausting the stack.
  if (depth > kMaxNestingDepth) {
    return ReportParseError(kNestingTooDeep);
  }

  Slot(slot).tagEnd = pos;
  if (CharAt(text, pos - 1) == u'/') {
    Slot(slot).endTagStart = pos - 1;
    Slot(slot).endTagEnd = pos;
    return slot;
  }

  Slot(slot).endTagStart = pos + 1;
  int32_t previous = 0;
  int32_t child = ParseElement(slot, depth + 1);
  while (child > 0) {
    if (previous == 0) {
      Slot(slot).firstChild = child;
    } else {
      Slot(previous).nextSibling = child;
    }
    previous = child;
    Slot(slot).endTagStart = Slot(child).endTagEnd + 1;
    child = ParseElement(slot, depth + 1);
  }
  if (child < 0) {
    return -1;
  }

  // The child attempt left the cursor on the '<' of the end tag: read "</name ... >".
  TokenCursor token(text, Slot(slot).endTagStart + 1);
  for (int32_t number = 1; NextToken(token); ++number) {
    if (token.quoted) {
      continue;
    }
    if (number == 2 && !TokenMatchesName(token, name)) {
      return ReportParseError(kEndTagMismatch, name);
    }
    if (number >= 2 && CharAt(text, token.start) == u'>') {
      Slot(slot).endTagEnd = token.start;
      return slot;
    }
  }
  return ReportParseError(kEndTagIncomplete, name);
}
