// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "shell/DocumentItem.h"

#include <QString>

#include <cstdint>
#include <vector>

class QTreeWidget;

// The state of a row, read back from its Status text.
enum class RowStatus : int { Waiting = 0, InProcess = 1, Completed = 2, Error = 3, Stopped = 4 };

// The PDF file list, the program's work queue: one row for every added file, with the file's name
// in column 0 and its status text in column 1, kept in ascending order of name as rows are
// inserted. The list control (a child of the dialog) owns the rows, and each row owns its record.
//
// A running batch keeps its place in the list with a RowCursor; the list tells every cursor about
// the rows it deletes, so that a batch never writes a status into a row that took the place of
// its own, and goes on with the row that followed its own.
class CPDFFileList {
public:
  class RowCursor;

  // control: the dialog's list view, which outlives this object.
  explicit CPDFFileList(QTreeWidget& control);
  ~CPDFFileList();

  CPDFFileList(const CPDFFileList&) = delete;
  CPDFFileList& operator=(const CPDFFileList&) = delete;

  QTreeWidget& Control() const { return list; }

  // Column texts and widths, grid lines and full-row selection, as the dialog opens.
  void SetUpColumns();

  // Inserts a "Waiting" row for the file at path, placed by its name; the same file may be added
  // any number of times, and any kind of file. Returns the row's index.
  int AddFile(const QString& path);
  // Deletes the selected rows with their records, then selects the row now at the first deleted
  // one's index, or the last row. Nothing happens when no row is selected.
  void DeleteSelected();
  // Frees the record of every row; the rows stay, and every later batch passes them over.
  void FreeDocumentItems();

  int RowCount() const;
  // The row at index, or nullptr.
  CDocumentRow* Row(int index) const;
  QString RowName(int row) const;
  QString RowStatusText(int row) const;
  // The record of a row; nullptr once freed or for a row that does not exist.
  const CDocumentItem* RowRecord(int row) const;
  RowStatus GetRowStatus(int row) const;

  // A row's state from its Status text, compared without regard to case; a text that is none of
  // the status texts counts as Waiting.
  static RowStatus StatusOf(const CDocumentRow& row);
  // Writes the status text of string stringId into the row.
  static void SetRowStatus(CDocumentRow& row, int stringId);
  // The row's tooltip: its full path, then message (why it failed) when there is one.
  static void SetRowMessage(CDocumentRow& row, const QString& message);
  // Puts the selected rows back to Waiting, without their messages, so that the next batch
  // converts them again; a row being converted keeps its state. Returns how many changed.
  int ConvertSelectedAgain();

private:
  CDocumentRow* FindRow(std::uint64_t rowId) const;
  int InsertRowSorted(CDocumentRow* row);
  int FirstSelectedRow() const;
  void NoteRowLeaving(int index);

  QTreeWidget& list;
  std::vector<RowCursor*> cursors; // of the running batches
  std::uint64_t nextRowId = 1;
};

// Where a batch stands in the list: the row it converts, found again by identity however rows
// were added or deleted since, and, once that row is deleted, the row that then followed it.
// Registered with the list for as long as it lives; the list must outlive it.
class CPDFFileList::RowCursor {
public:
  explicit RowCursor(CPDFFileList& fileList);
  ~RowCursor();

  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  void MoveTo(const CDocumentRow& row);
  // The row the cursor stands on; nullptr once it was deleted.
  CDocumentRow* Current() const;
  // The row that follows the cursor's in the list as it is now; nullptr at the end.
  CDocumentRow* Next() const;

private:
  friend class CPDFFileList;

  CPDFFileList& owner;
  std::uint64_t rowId = 0;
  bool rowGone = false;
  std::uint64_t successorId = 0; // once the row is gone: the row after it that stays, 0 for none
};
