// SPDX-License-Identifier: AGPL-3.0-or-later
#include "resources/StringTable.h"

#include <array>
#include <utility>

namespace {

// Turns a text's number into a QString: LoadString scans a constant table of ids and UTF-16
// literals and copies the matching text on each call.
struct StringEntry {
  int id;
  const char16_t* text;
};

// The array's length is deduced from its entries, so adding one needs no count changed, and their
// order is free.
constexpr std::array kStrings{
    StringEntry{kIdsAboutBox, u"&About QuorvanePDFImage..."},
    StringEntry{kIdsColumnName, u"Name"},
    StringEntry{kIdsColumnStatus, u"Status"},
    StringEntry{kIdsFilterPdf, u"PDF Files (*.pdf)"},
    StringEntry{kIdsFilterPdfPattern, u"*.pdf"},
    StringEntry{kIdsFilterAll, u"All Files (*.*)"},
    StringEntry{kIdsWaiting, u"Waiting"},
    StringEntry{kIdsInProcess, u"In Process"},
    StringEntry{kIdsCompleted, u"Completed"},
    StringEntry{kIdsSelectPdfFiles, u"Select PDF Files"},
    StringEntry{kIdsInvalidOutputDir,
                u"The output folder is invalid. Please choose another output folder."},
    StringEntry{kIdsChooseFolder, u"Please choose where to save the images"},
    StringEntry{kIdsError, u"Error"},
    StringEntry{kIdsStopped, u"Stopped"},
    StringEntry{kIdsInitFailed, u"Init OLE failed."},
};

} // namespace

QString LoadString(int id) {
  for (const StringEntry& entry : kStrings) {
    // The first match wins: a later entry repeating an id would never be returned.
    if (entry.id == id)
      return QString::fromUtf16(entry.text);
  }
  // An id such as 116 matches no entry and ends here with a null QString.
  return {};
}
