// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Where one element lies in the document text. All offsets count UTF-16 code units from 0.
// For an empty-element tag `<a/>`, endTagStart is the '/' and endTagEnd equals tagEnd.
struct ElemPos {
  int32_t tagStart = 0;    // the '<' that opens the start tag
  int32_t tagEnd = 0;      // the '>' that closes the start tag
  int32_t endTagStart = 0; // the '<' of the end tag; the children's scan cursor while parsing
  int32_t endTagEnd = 0;   // the '>' of the end tag
  int32_t level = 0;       // nesting level, used only to indent elements that AddElement writes
  int32_t parent = 0;      // enclosing element's slot; 0 = the document
  int32_t firstChild = 0;  // 0 = none
  int32_t nextSibling = 0; // 0 = none
};

// The scanner's state over a text. The end of the text is its first code unit 0 or its length,
// whichever comes first; no scan goes past it.
struct TokenCursor {
  explicit TokenCursor(std::u16string_view scanned, int32_t from = 0) : next(from), text(scanned) {}

  int32_t start = 0;        // first character; for a quoted token the one after the opening quote
  int32_t end = -1;         // last character; start - 1 for an empty quoted token
  int32_t next = 0;         // where the next scan begins
  std::u16string_view text; // the text scanned; it must outlive the cursor
  bool quoted = false;
};

// One XML document held as a single UTF-16 text plus a flat index of where its elements lie.
// No node tree is built: queries read the text through the index, and edits change the text in
// place and then move the offsets behind the edit, so the document is never parsed again.
//
// The index records only the first top-level element and everything inside it. Searching and
// adding always work on the top level. Character data is neither read nor validated; processing
// instructions, comments, CDATA sections and DOCTYPE declarations are passed over.
//
// Nothing here reports failure by exception except two programming or resource errors:
// std::out_of_range for a slot number outside the index, and std::length_error (or bad_alloc)
// when a text would be too long for 32-bit offsets.
class CXMLMarkup {
public:
  // Deepest nesting the parser accepts; the root element is at depth 1.
  static constexpr int32_t kMaxNestingDepth = 1000;
  // Longest document text, kept well inside 32-bit offsets so that offset arithmetic cannot wrap.
  static constexpr int32_t kMaxTextLength = INT32_MAX / 2;

  // Node kinds reported by the markup skipper; kElementNode is also the kind of the position.
  static constexpr int32_t kNoNode = 0;
  static constexpr int32_t kElementNode = 1;
  static constexpr int32_t kCDataNode = 8;
  static constexpr int32_t kProcessingInstructionNode = 16;
  static constexpr int32_t kCommentNode = 32;
  static constexpr int32_t kDocTypeNode = 64;

  CXMLMarkup();
  virtual ~CXMLMarkup();
  CXMLMarkup(const CXMLMarkup&) = default;
  CXMLMarkup& operator=(const CXMLMarkup&) = default;
  CXMLMarkup(CXMLMarkup&&) = default;
  CXMLMarkup& operator=(CXMLMarkup&&) = default;

  // Replaces the document and indexes it; the position is cleared. True when a root element was
  // indexed. The text is kept even when it does not index, so it can still be extended.
  bool SetDocumentText(std::u16string_view text = {});
  std::u16string GetDocumentText() const { return documentText; }
  bool HasRootElement() const;
  // Message of the last failed parse; never cleared by later calls.
  const std::u16string& GetParseError() const { return parseError; }

  // Moves to the next top-level element after the current one whose name matches `name`
  // (case-sensitive; `name` may go on after a space, '=', '/' or '['). False changes nothing.
  bool FindElement(std::u16string_view name);
  // The decoded value of the current element's attribute; empty when there is no current
  // element, no such attribute, or the value is not quoted.
  std::u16string GetAttribute(std::u16string_view name) const;

  // Appends an empty element `<name/>` and a line end at the very end of the text and makes it
  // current. False, changing nothing, when the document already has its top-level element.
  bool AddElement(std::u16string_view name);
  // Replaces the value of the current element's attribute (keeping its quotes) or appends
  // ` name="value"` before the tag's closing. The value is escaped, the name written as given.
  // False, changing nothing, without a current element.
  bool SetAttribute(std::u16string_view name, std::u16string_view value);

  // The text with < & > ' " written as entity references; DecodeText reverses exactly this.
  static std::u16string EncodeText(std::u16string_view text);

  // The token scanner shared by the parser, the search and the editing.
  static bool SkipWhitespace(int32_t& offset, std::u16string_view text);
  static bool FindCharacter(int32_t& offset, std::u16string_view text, char16_t character);
  static bool NextToken(TokenCursor& cursor);
  static std::u16string TokenText(const TokenCursor& cursor);
  static bool TokenMatchesName(const TokenCursor& cursor, std::u16string_view name);

  // Read-only view of the index and the position, for diagnostics and tests.
  int32_t SlotCount() const { return static_cast<int32_t>(positions.size()); }
  const ElemPos& GetSlot(int32_t slot) const { return positions.at(CheckedSlot(slot)); }
  int32_t GetNextFreeIndex() const { return nextFreeIndex; }
  int32_t GetParentIndex() const { return parentIndex; }
  int32_t GetCurrentIndex() const { return currentIndex; }
  int32_t GetCurrentKind() const { return currentKind; }

private:
  ElemPos& Slot(int32_t slot) { return positions.at(CheckedSlot(slot)); }
  const ElemPos& Slot(int32_t slot) const { return positions.at(CheckedSlot(slot)); }
  static size_t CheckedSlot(int32_t slot);
  std::u16string_view Text() const { return documentText; }
  void ClearPosition();
  void GrowForText(size_t textLength);
  int32_t TakeSlot();

  int32_t ParseElement(int32_t parent, int32_t depth);
  int32_t SkipMarkupNode(TokenCursor& cursor) const;
  int32_t ReportParseError(std::u16string_view message, std::u16string_view argument = {});

  int32_t FindSiblingElement(int32_t parent, int32_t after, std::u16string_view name) const;
  static bool FindAttributeToken(TokenCursor& cursor, std::u16string_view name);
  std::u16string DecodeText(int32_t first, int32_t last) const;

  int32_t ReplaceText(int32_t offset, int32_t count, std::u16string_view insertion);
  void ShiftPositions(int32_t slot, int32_t change);
  void CheckEditedLength(size_t removed, size_t inserted) const;

  std::u16string documentText;
  std::u16string parseError;
  std::vector<ElemPos> positions;
  int32_t parentIndex = 0;
  int32_t currentIndex = 0;
  int32_t nextFreeIndex = 1;
  int32_t currentKind = 0;
};
