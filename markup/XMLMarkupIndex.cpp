// SPDX-License-Identifier: AGPL-3.0-or-later
// The document text, the element index and its growth.

#include "markup/XMLMarkup.h"

#include <stdexcept>

CXMLMarkup::CXMLMarkup() {
  SetDocumentText();
}

CXMLMarkup::~CXMLMarkup() = default;

size_t CXMLMarkup::CheckedSlot(int32_t slot) {
  if (slot < 0) {
    throw std::out_of_range("CXMLMarkup: negative slot number");
  }
  return static_cast<size_t>(slot);
}

void CXMLMarkup::ClearPosition() {
  parentIndex = 0;
  currentIndex = 0;
  currentKind = 0;
}

// One slot for every 64 code units plus a few spares, so that ordinary documents never grow the
// index while they are parsed.
void CXMLMarkup::GrowForText(size_t textLength) {
  const size_t needed = textLength / 64 + 8;
  if (positions.size() < needed) {
    positions.resize(needed);
  }
}

int32_t CXMLMarkup::TakeSlot() {
  if (nextFreeIndex == SlotCount()) {
    positions.resize(static_cast<size_t>(nextFreeIndex) + static_cast<size_t>(nextFreeIndex) / 2);
  }
  return nextFreeIndex++;
}

bool CXMLMarkup::SetDocumentText(std::u16string_view text) {
  if (text.size() > static_cast<size_t>(kMaxTextLength)) {
    throw std::length_error("CXMLMarkup: document text too long");
  }
  nextFreeIndex = 1;
  ClearPosition();
  documentText.assign(text);
  GrowForText(documentText.size());
  // Levels only matter for elements this object writes; a reused slot must not carry an old one.
  for (ElemPos& slot : positions) {
    slot.level = 0;
  }

  bool indexed = false;
  if (!documentText.empty()) {
    Slot(0) = ElemPos{};
    const int32_t root = ParseElement(0, 1);
    if (root > 0) {
      Slot(0).firstChild = root;
      indexed = true;
    }
  }
  if (!indexed) {
    Slot(0) = ElemPos{};
    nextFreeIndex = 1;
  }
  ClearPosition();
  return indexed;
}

bool CXMLMarkup::HasRootElement() const {
  return Slot(0).firstChild != 0;
}
