// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/FileList.h"

#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"

#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Column widths in pixels of a dialog font whose dialog-unit base is 6 pixels wide; they grow
// with the desktop's font as the rest of the dialog does.
constexpr int kNameColumnWidth = 220;
constexpr int kStatusColumnWidth = 80;
constexpr int kColumnFontBaseX = 6;
constexpr int kStatusColumn = 1;
constexpr int kRowPadding = 4; // pixels of a row beyond its text's height

// Draws the list's grid lines: a light line under every cell and at its right edge.
class GridLineDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // The cell is painted first, so that its background or selection does not cover the lines.
    QStyledItemDelegate::paint(painter, option, index);
    // The painter is shared with the cells drawn later, so the pen change is undone afterwards.
    painter->save();
    painter->setPen(QColor(0xd4, 0xd4, 0xd4));
    const QRect cell = option.rect;
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->restore();
  }

  // Room above and below the text, so that the line under a cell never crosses its descenders.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + kRowPadding));
    return size;
  }
};

} // namespace

CPDFFileList::CPDFFileList(QTreeWidget& control) : list(control) {}

CPDFFileList::~CPDFFileList() = default;

void CPDFFileList::SetUpColumns() {
  list.setHeaderLabels({LoadString(kIdsColumnName), LoadString(kIdsColumnStatus)});
  list.headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  list.headerItem()->setTextAlignment(kStatusColumn, Qt::AlignCenter);
  list.header()->setStretchLastSection(false); // the columns keep their own widths
  const int baseX = DialogUnitBaseOf(QFontMetrics(list.font())).x;
  const auto scaled = [baseX](int width) {
    // Scales in proportion, rounding to nearest by adding half the divisor: with a base of 7
    // pixels, 220 becomes (1540 + 3) / 6 = 257.
    return (width * baseX + kColumnFontBaseX / 2) / kColumnFontBaseX;
  };
  list.setColumnWidth(0, scaled(kNameColumnWidth));
  list.setColumnWidth(kStatusColumn, scaled(kStatusColumnWidth));
  // A view does not own its delegate; the list is given as parent so that it is deleted with the
  // list.
  list.setItemDelegate(new GridLineDelegate(&list));
  list.setSelectionBehavior(QAbstractItemView::SelectRows);
  list.setAllColumnsShowFocus(true);
  // Names that differ only near their end stay told apart.
  list.setTextElideMode(Qt::ElideMiddle);
}

int CPDFFileList::RowCount() const {
  return list.topLevelItemCount();
}

CDocumentRow* CPDFFileList::Row(int index) const {
  if (index < 0 || index >= RowCount())
    return nullptr;
  // The cast is unchecked: every top-level item must be a CDocumentRow, as the ones AddFile
  // inserts are.
  return static_cast<CDocumentRow*>(list.topLevelItem(index));
}

// Ids start at 1, so an id of 0 matches no row.
CDocumentRow* CPDFFileList::FindRow(std::uint64_t rowId) const {
  for (int index = 0; index < RowCount(); ++index) {
    if (Row(index)->RowId() == rowId)
      return Row(index);
  }
  return nullptr;
}

QString CPDFFileList::RowName(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? QString() : found->text(0);
}

QString CPDFFileList::RowStatusText(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? QString() : found->text(kStatusColumn);
}

const CDocumentItem* CPDFFileList::RowRecord(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? nullptr : found->Record();
}

// An index outside the list reads as Waiting, just as a waiting row does, so callers that must
// tell them apart check the index themselves.
RowStatus CPDFFileList::GetRowStatus(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? RowStatus::Waiting : StatusOf(*found);
}

// The displayed text is the only place a row's state is kept, so it is matched against the same
// string table that SetRowStatus writes from.
RowStatus CPDFFileList::StatusOf(const CDocumentRow& row) {
  const QString text = row.text(kStatusColumn);
  const std::pair<int, RowStatus> statuses[] = {
      {kIdsWaiting, RowStatus::Waiting},     {kIdsInProcess, RowStatus::InProcess},
      {kIdsCompleted, RowStatus::Completed}, {kIdsError, RowStatus::Error},
      {kIdsStopped, RowStatus::Stopped},
  };
  for (const auto& [stringId, status] : statuses) {
    if (QString::compare(text, LoadString(stringId), Qt::CaseInsensitive) == 0)
      return status;
  }
  return RowStatus::Waiting;
}

void CPDFFileList::SetRowStatus(CDocumentRow& row, int stringId) {
  row.setText(kStatusColumn, LoadString(stringId));
}

void CPDFFileList::SetRowMessage(CDocumentRow& row, const QString& message) {
  // Once the record is freed there is no path to show, and the earlier tooltip stays.
  if (row.Record() == nullptr)
    return;
  QString tip = row.Record()->filePath;
  if (!message.isEmpty())
    tip += QLatin1Char('\n') + message;
  row.setToolTip(0, tip);
  row.setToolTip(kStatusColumn, tip);
}

int CPDFFileList::ConvertSelectedAgain() {
  int changed = 0;
  for (int index = 0; index < RowCount(); ++index) {
    CDocumentRow& row = *Row(index);
    if (!row.isSelected() || StatusOf(row) == RowStatus::InProcess)
      continue;
    SetRowStatus(row, kIdsWaiting);
    SetRowMessage(row, {});
    ++changed;
  }
  return changed;
}

int CPDFFileList::InsertRowSorted(CDocumentRow* row) {
  int index = 0;
  // Steps past equal names too, so a duplicate lands after those already listed: adding b.pdf to
  // a.pdf, b.pdf, c.pdf gives index 2.
  while (index < RowCount() && !CDocumentRow::NameLess(row->text(0), Row(index)->text(0)))
    ++index;
  list.insertTopLevelItem(index, row); // the list owns the row from here on
  return index;
}

int CPDFFileList::AddFile(const QString& path) {
  // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path.
  const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  auto row = std::make_unique<CDocumentRow>(
      std::make_unique<CDocumentItem>(CDocumentItem{name, path}), nextRowId++);
  // The full path tells apart rows of the same name.
  SetRowMessage(*row, {});
  row->setTextAlignment(kStatusColumn, Qt::AlignCenter);
  SetRowStatus(*row, kIdsWaiting);
  return InsertRowSorted(row.release());
}

int CPDFFileList::FirstSelectedRow() const {
  for (int index = 0; index < RowCount(); ++index) {
    if (Row(index)->isSelected())
      return index;
  }
  return -1;
}

// Must run while the row is still in the list, since it reads the row's id and the rows below it.
void CPDFFileList::NoteRowLeaving(int index) {
  const CDocumentRow* leaving = Row(index);
  // The row that a batch goes on with: the first one below that stays in the list.
  const auto survivorBelow = [this, index]() -> std::uint64_t {
    // Rows still selected are about to be deleted as well, so they cannot be successors: with rows
    // 2 and 3 of five selected, a cursor on row 2 is sent to row 4.
    for (int next = index + 1; next < RowCount(); ++next) {
      if (!Row(next)->isSelected())
        return Row(next)->RowId();
    }
    return 0;
  };
  for (RowCursor* cursor : cursors) {
    if (!cursor->rowGone && cursor->rowId == leaving->RowId()) {
      cursor->rowGone = true;
      cursor->successorId = survivorBelow();
    } else if (cursor->rowGone && cursor->successorId == leaving->RowId()) {
      // The cursor's own row left earlier and now its successor leaves too; without moving on,
      // Next would look for a deleted id and the batch would end early.
      cursor->successorId = survivorBelow();
    }
  }
}

void CPDFFileList::DeleteSelected() {
  const int first = FirstSelectedRow();
  if (first < 0)
    return;
  // Searches afresh each time, because every removal shifts the rows below it up by one.
  for (int index = first; index >= 0; index = FirstSelectedRow()) {
    NoteRowLeaving(index);
    // Taking the row out hands it back to us; dropping it frees the row and its record.
    std::unique_ptr<QTreeWidgetItem> removed(list.takeTopLevelItem(index));
  }
  const int remaining = RowCount();
  // Deleting indexes 3 and 4 of five rows leaves three, and min(3, 2) selects the last one.
  if (remaining > 0)
    Row(std::min(first, remaining - 1))->setSelected(true);
}

// Pointers obtained earlier from RowRecord dangle after this; names and statuses remain, being the
// rows' own text.
void CPDFFileList::FreeDocumentItems() {
  for (int index = 0; index < RowCount(); ++index)
    Row(index)->FreeRecord();
}

// ---- RowCursor

CPDFFileList::RowCursor::RowCursor(CPDFFileList& fileList) : owner(fileList) {
  owner.cursors.push_back(this);
}

CPDFFileList::RowCursor::~RowCursor() {
  auto& registered = owner.cursors;
  // The list holds plain pointers, so a cursor left registered would be written to after its end
  // by the next deletion.
  registered.erase(std::remove(registered.begin(), registered.end(), this), registered.end());
}

void CPDFFileList::RowCursor::MoveTo(const CDocumentRow& row) {
  // All three fields are set together, so that a cursor whose earlier row was deleted forgets that
  // row's successor.
  rowId = row.RowId();
  rowGone = false;
  successorId = 0;
}

CDocumentRow* CPDFFileList::RowCursor::Current() const {
  // Looked up by id on each call, so rows inserted above do not shift the cursor; the pointer is
  // good only until the list next changes.
  return rowGone ? nullptr : owner.FindRow(rowId);
}

CDocumentRow* CPDFFileList::RowCursor::Next() const {
  // The successor was recorded at deletion, as the position of a deleted row can no longer be
  // worked out.
  if (rowGone)
    return successorId == 0 ? nullptr : owner.FindRow(successorId);
  const CDocumentRow* current = owner.FindRow(rowId);
  // Also the case of a cursor never moved to a row, whose id is still 0.
  if (current == nullptr)
    return nullptr;
  // After the last row the index equals RowCount, for which Row gives nullptr. The const_cast is
  // there because indexOfTopLevelItem takes a non-const pointer; the row is not changed.
  return owner.Row(owner.list.indexOfTopLevelItem(const_cast<CDocumentRow*>(current)) + 1);
}
