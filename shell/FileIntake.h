// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// What the window takes into its list from outside the file picker: the paths of its command
// line and what is dropped on it. It decides what is a PDF file and what a folder brings, and
// says how much was left out; the list itself is the caller's.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QFileInfo;
class QMimeData;

// The files found, as absolute paths in the order given (a folder's by name), and the words for
// the status edit on what was left out.
struct FileIntake {
  QStringList found;
  int leftOut = 0;
  QString leftOutText; // "1 file was left out: ...", or the like for leftOut files
};

// The paths named on a command line: a file of any kind (named by the user, as in the file
// picker), the PDF files directly inside a folder; a path that names neither is left out.
FileIntake TakeCommandLinePaths(const QStringList& paths);
// What was dropped: PDF files, and the PDF files directly inside dropped folders. Everything else
// is left out.
FileIntake TakeDroppedUrls(const QList<QUrl>& urls);

// A file whose name ends in .pdf (any letter case), or whose first kilobyte holds a PDF header,
// as a file saved without its extension may.
bool IsPdfFile(const QFileInfo& file);
// A drag from a file manager: at least one local file or folder.
bool CarriesLocalFiles(const QMimeData* data);
