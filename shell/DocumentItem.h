// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>
#include <QTreeWidgetItem>

#include <cstdint>
#include <memory>

// One listed PDF file: the name shown in the list and the full path that gets converted. Made
// once when the file is added and never changed afterwards.
struct CDocumentItem {
  QString fileName;
  QString filePath;
};

// A row of the PDF file list. The row owns its record; FreeRecord() drops it early (the dialog's
// close steps), after which the row is skipped by every conversion. Each row carries a number that
// no other row of the same dialog ever had, so that a running conversion can find its row again
// after the list changed under it, or learn that the row is gone.
class CDocumentRow : public QTreeWidgetItem {
public:
  CDocumentRow(std::unique_ptr<CDocumentItem> record, std::uint64_t rowId);

  CDocumentItem* Record() const { return record.get(); }
  void FreeRecord() { record.reset(); }
  std::uint64_t RowId() const { return rowId; }

  // Ascending by name, letter case ignored first (as a desktop list sorts), then exact.
  bool operator<(const QTreeWidgetItem& other) const override;
  static bool NameLess(const QString& a, const QString& b);

private:
  std::unique_ptr<CDocumentItem> record;
  std::uint64_t rowId;
};
