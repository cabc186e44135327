#pragma once

// A main dialog whose modal pieces are scripted: message boxes are recorded instead of shown, the
// file and folder pickers answer with what the test put ready, the About box is counted, and the
// engine is either the real one or a scripted one.

#include "PDFImageDlg.h"

#include <QDir>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct RecordedBox {
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// How the scripted engine treats one document, keyed by the file's name.
struct ScriptedDocument {
  int pageCount = 3;
  bool fails = false;  // fails after its pages, with failureText
  bool throws = false; // throws before its first page
  std::string failureText = "The PDF file could not be opened.";
  // Runs after the given page (1-based) has been "written", before the callbacks of that page.
  std::map<int, std::function<void()>> afterPage;
};

class TestDialog : public CPDFImageDlg {
public:
  explicit TestDialog(const std::filesystem::path& settingsFile)
      : CPDFImageDlg(nullptr, settingsFile) {}

  std::vector<RecordedBox> boxes;
  QStringList filesToChoose; // empty: the user cancels
  QString openTitle;
  QString openStartFolder;
  QStringList openFilters;
  int openDialogRuns = 0;
  std::optional<QString> folderToChoose; // none: the user cancels
  QString folderPrompt;
  QString folderInitial;
  int aboutRuns = 0;

  bool useRealEngine = false;
  std::map<QString, ScriptedDocument> scripts; // by file name; a missing name runs 3 clean pages
  std::vector<QString> converted;              // file names, in the order the engine saw them
  std::vector<int> pagesWritten;               // per engine call

protected:
  int ShowMessageBox(const QString& text, QMessageBox::Icon icon,
                     QMessageBox::StandardButtons buttons) override {
    boxes.push_back({text, icon, buttons});
    return QMessageBox::Ok;
  }
  QStringList RunOpenFileDialog(const QString& title, const QString& startFolder,
                                const QStringList& filters) override {
    ++openDialogRuns;
    openTitle = title;
    openStartFolder = startFolder;
    openFilters = filters;
    return filesToChoose;
  }
  std::optional<QString> RunFolderChooser(const QString& prompt,
                                          const QString& initialFolder) override {
    folderPrompt = prompt;
    folderInitial = initialFolder;
    return folderToChoose;
  }
  void RunAboutBox() override { ++aboutRuns; }

  bool RunConvertDocument(const std::string& filePath, const std::string& outputFolder, int format,
                          int quality, std::string& errorText,
                          const ProgressCallback& progressCallback,
                          const StopCallback& stopCallback,
                          const WaitCallback& waitCallback) override {
    const QString name = QString::fromStdString(filePath).section(QLatin1Char('/'), -1);
    converted.push_back(name);
    if (useRealEngine)
      return CPDFImageDlg::RunConvertDocument(filePath, outputFolder, format, quality, errorText,
                                              progressCallback, stopCallback, waitCallback);
    const ScriptedDocument script = scripts.count(name) ? scripts[name] : ScriptedDocument{};
    if (script.throws)
      throw std::runtime_error("scripted engine failure");
    int written = 0;
    pagesWritten.push_back(0);
    for (int page = 1; page <= script.pageCount; ++page) {
      waitCallback();
      ++written;
      pagesWritten.back() = written;
      if (const auto hook = script.afterPage.find(page); hook != script.afterPage.end())
        hook->second();
      progressCallback(page * (100 / script.pageCount));
      if (stopCallback())
        return true;
    }
    if (script.fails) {
      errorText = script.failureText;
      return false;
    }
    return true;
  }
};

// Rows of the dialog's list, as "name:status".
inline QStringList Rows(const CPDFImageDlg& dialog) {
  QStringList rows;
  for (int row = 0; row < dialog.RowCount(); ++row)
    rows << dialog.RowName(row) + QLatin1Char(':') + dialog.RowStatusText(row);
  return rows;
}
