// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/DocumentItem.h"

// Rows take their column 0 text from the record once, and sort by that text, so ordering still
// works after the record is freed.
CDocumentRow::CDocumentRow(std::unique_ptr<CDocumentItem> documentRecord, std::uint64_t id)
    : record(std::move(documentRecord)), rowId(id) {
  if (record)
    setText(0, record->fileName);
}

bool CDocumentRow::NameLess(const QString& a, const QString& b) {
  const int folded = QString::compare(a, b, Qt::CaseInsensitive);
  // Exact case only breaks ties: "a.pdf" and "A.pdf" are equal when folded, and then "A.pdf" comes
  // first.
  if (folded != 0)
    return folded < 0;
  return QString::compare(a, b, Qt::CaseSensitive) < 0;
}

bool CDocumentRow::operator<(const QTreeWidgetItem& other) const {
  return NameLess(text(0), other.text(0));
}
