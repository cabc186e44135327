// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The program's numbered texts (101 to 115). Every user-visible text outside the dialog templates
// comes from here, so that a translation or a change of wording touches one table.
enum StringId : int {
  kIdsAboutBox = 101,         // "&About QuorvanePDFImage..."
  kIdsColumnName = 102,       // "Name"
  kIdsColumnStatus = 103,     // "Status"
  kIdsFilterPdf = 104,        // "PDF Files (*.pdf)"
  kIdsFilterPdfPattern = 105, // "*.pdf"
  kIdsFilterAll = 106,        // "All Files (*.*)"
  kIdsWaiting = 107,          // "Waiting"
  kIdsInProcess = 108,        // "In Process"
  kIdsCompleted = 109,        // "Completed"
  kIdsSelectPdfFiles = 110,   // "Select PDF Files"
  kIdsInvalidOutputDir = 111, // "The output folder is invalid. ..."
  kIdsChooseFolder = 112,     // "Please choose where to save the images"
  kIdsError = 113,            // "Error"
  kIdsStopped = 114,          // "Stopped"
  kIdsInitFailed = 115        // "Init OLE failed."
};

// The text of string id; an empty text for an id the table does not hold.
QString LoadString(int id);

// The publisher's web page, shown written out as the link text and opened by the link.
inline constexpr char16_t kPublisherAddress[] = u"https://www.quorvane.example/";
// The copyright line of the main dialog and the About box (control 1016).
inline constexpr char16_t kCopyrightLine[] = u"Copyright (C) 2026 Quorvane";

// The application icon (resource 128): a page with a picture in its corner, drawn for every
// common size. Needs a QGuiApplication.
QIcon AppIcon();
// The icon drawn at size x size pixels; also what the installed PNG icons are made from.
QImage AppIconImage(int size);
