// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// A main dialog whose modal pieces are scripted: message boxes are recorded instead of shown, the
// file and folder pickers answer with what the test put ready, the About box is counted, and the
// engine is either the real one or a scripted one that keeps the real one's contract.

#include "shell/PDFImageDlg.h"

#include <QDir>
#include <QMessageBox>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct RecordedBox {
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// How the engine treats one document, keyed by the file's name.
//
// The scripted engine works as the real one: a document is finished when the walk reaches it,
// whenever it was added to its queue; page i is in flight while the wait callback runs
// (whilePage[i + 1] runs there), then it is written, progress reports (i + 1) x 100 / n and the
// stop callback is asked; a stop therefore takes effect after the page in flight. Once the last
// page is taken (or the document stopped or failed) the wait callback runs again while the
// workers wind down (whileWindingDown runs there).
//
// With the real engine the hooks run at the nearest moments it offers: whilePage[p] after page p
// was written and before the stop callback is asked, whileWindingDown at the first wait after
// the stop callback said stop or the last page was written, if the engine still waits then.
struct ScriptedDocument {
  int pageCount = 3;
  // A failure: EngineNotStarted, UnknownFormat and NotOpened fail before the first page, any
  // other kind at failingPage (1-based), after the pages before it were written.
  std::optional<quorvane::ConversionFailure> failure;
  int failingPage = 1;
  std::string failureText = "The PDF file could not be opened.";
  bool throws = false; // throws before its first page, as no real engine does
  // Encrypted: without this password the document fails before its first page, as the engine
  // says (needs a password when none was given, wrong otherwise).
  std::optional<std::string> password;
  std::map<int, std::function<void()>> whilePage;
  std::function<void()> whileWindingDown;
};

class TestDialog : public CPDFImageDlg {
public:
  explicit TestDialog(const std::filesystem::path& settingsFile)
      : CPDFImageDlg(nullptr, settingsFile) {}
  explicit TestDialog(const SettingsPlaces& places) : CPDFImageDlg(nullptr, places) {}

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
  // Answers to the password question, in order; none left or nullopt: the user cancels.
  std::vector<std::optional<QString>> passwordAnswers;
  struct PasswordQuestion {
    QString documentName;
    int attempt = 0;
    bool previousWasWrong = false;
  };
  std::vector<PasswordQuestion> passwordQuestions;
  std::vector<std::string> passwordsTried; // per document finished, as its queue had it

  bool useRealEngine = false;
  // By full path, else by file name; a document without a script runs 3 clean pages.
  std::map<QString, ScriptedDocument> scripts;
  // Documents a scripted queue takes behind the one to be finished next.
  std::size_t scriptedRoomAhead = 2;
  int queuesMade = 0;
  std::vector<QueueSettings> queueSettings; // of every queue made, in order
  std::vector<QString> added;               // file names, in the order they were added to a queue
  std::vector<QString> dropped;   // file names of the documents given up unfinished, in order
  std::vector<QString> converted; // file names, in the order the engine finished them
  std::vector<int> pagesWritten;  // per document finished, as its outcome says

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
  std::optional<QString> RunPasswordDialog(const QString& documentName, int attempt,
                                           bool previousWasWrong) override {
    passwordQuestions.push_back({documentName, attempt, previousWasWrong});
    if (passwordAnswers.empty())
      return std::nullopt;
    const std::optional<QString> answer = passwordAnswers.front();
    passwordAnswers.erase(passwordAnswers.begin());
    return answer;
  }

  std::unique_ptr<ConversionQueue> MakeConversionQueue(const QueueSettings& settings) override;
};

// A queue that keeps the record of the test dialog and runs its scripts: on the real engine's
// queue, or on the scripted engine.
class TestQueue : public ConversionQueue {
public:
  TestQueue(TestDialog& owner, const QueueSettings& queueSettings,
            std::unique_ptr<ConversionQueue> engine)
      : dialog(owner), settings(queueSettings), real(std::move(engine)) {}

  void Add(const std::string& filePath) override {
    if (real)
      real->Add(filePath);
    waiting.push_back(filePath);
    dialog.added.push_back(NameOf(filePath));
  }
  bool HasRoomAhead() const override {
    return real ? real->HasRoomAhead() : waiting.size() <= dialog.scriptedRoomAhead;
  }
  quorvane::ConversionOutcome FinishNext(const quorvane::ProgressCallback& progress,
                                         const quorvane::StopCallback& stop,
                                         const quorvane::WaitCallback& wait) override {
    const std::string filePath = waiting.front();
    waiting.pop_front();
    const QString path = QString::fromStdString(filePath);
    dialog.converted.push_back(NameOf(filePath));
    dialog.passwordsTried.push_back(settings.password);
    const std::size_t call = dialog.pagesWritten.size();
    dialog.pagesWritten.push_back(0);
    // Hooks run once: the script is the caller's, and the hooks are taken out as they run.
    const QString key = dialog.scripts.count(path) ? path : NameOf(filePath);
    ScriptedDocument& script = dialog.scripts[key];
    const quorvane::ConversionOutcome outcome =
        real ? RunRealEngine(script, progress, stop, wait)
             : RunScript(filePath, settings.password, script, progress, stop, wait);
    dialog.pagesWritten[call] = outcome.pagesWritten;
    return outcome;
  }
  void DropNext(const quorvane::WaitCallback& wait) override {
    dialog.dropped.push_back(NameOf(waiting.front()));
    waiting.pop_front();
    if (real)
      real->DropNext(wait);
  }

private:
  static QString NameOf(const std::string& filePath) {
    return QString::fromStdString(filePath).section(QLatin1Char('/'), -1);
  }

  static void RunOnce(std::function<void()>& hook) {
    if (!hook)
      return;
    const std::function<void()> run = std::move(hook);
    hook = nullptr;
    run();
  }

  static bool FailsBeforeFirstPage(quorvane::ConversionFailure failure) {
    return failure == quorvane::ConversionFailure::EngineNotStarted ||
           failure == quorvane::ConversionFailure::UnknownFormat ||
           failure == quorvane::ConversionFailure::NotOpened;
  }

  static quorvane::ConversionOutcome
  RunScript(const std::string& filePath, const std::string& password, ScriptedDocument& script,
            const quorvane::ProgressCallback& progress, const quorvane::StopCallback& stop,
            const quorvane::WaitCallback& wait) {
    if (script.throws)
      throw std::runtime_error("scripted engine failure");
    quorvane::ConversionOutcome outcome;
    if (script.password && password != *script.password) {
      outcome.kind = quorvane::ConversionOutcome::Kind::Failed;
      outcome.failure = password.empty() ? quorvane::ConversionFailure::NeedsPassword
                                         : quorvane::ConversionFailure::WrongPassword;
      outcome.message = password.empty() ? filePath + " needs a password."
                                         : "The password for " + filePath + " is wrong.";
      return outcome;
    }
    if (script.failure && FailsBeforeFirstPage(*script.failure)) {
      outcome.kind = quorvane::ConversionOutcome::Kind::Failed;
      outcome.failure = *script.failure;
      outcome.message = script.failureText;
      return outcome;
    }
    outcome.pageCount = script.pageCount;
    for (int page = 1; page <= script.pageCount; ++page) {
      wait(); // the page is in flight
      RunOnce(script.whilePage[page]);
      if (script.failure && script.failingPage == page) {
        outcome.kind = quorvane::ConversionOutcome::Kind::Failed;
        outcome.failure = *script.failure;
        outcome.message = script.failureText;
        break;
      }
      outcome.pagesWritten = page;
      progress(page * 100 / script.pageCount);
      if (stop()) {
        outcome.kind = quorvane::ConversionOutcome::Kind::Stopped;
        break;
      }
    }
    wait(); // the workers wind down
    RunOnce(script.whileWindingDown);
    return outcome;
  }

  quorvane::ConversionOutcome RunRealEngine(ScriptedDocument& script,
                                            const quorvane::ProgressCallback& progressCallback,
                                            const quorvane::StopCallback& stopCallback,
                                            const quorvane::WaitCallback& waitCallback) {
    int written = 0;
    int percentReached = 0;
    bool windingDown = false;
    const quorvane::ProgressCallback progress = [&](int percent) {
      ++written;
      percentReached = percent;
      progressCallback(percent);
    };
    const quorvane::StopCallback stop = [&] {
      RunOnce(script.whilePage[written]);
      const bool stopping = stopCallback();
      windingDown = stopping || percentReached == 100;
      return stopping;
    };
    const quorvane::WaitCallback wait = [&] {
      waitCallback();
      if (windingDown)
        RunOnce(script.whileWindingDown);
    };
    return real->FinishNext(progress, stop, wait);
  }

  TestDialog& dialog;
  const QueueSettings settings;
  std::unique_ptr<ConversionQueue> real; // null: the scripted engine
  std::deque<std::string> waiting;
};

inline std::unique_ptr<ConversionQueue>
TestDialog::MakeConversionQueue(const QueueSettings& settings) {
  ++queuesMade;
  queueSettings.push_back(settings);
  std::unique_ptr<ConversionQueue> real =
      useRealEngine ? CPDFImageDlg::MakeConversionQueue(settings) : nullptr;
  return std::make_unique<TestQueue>(*this, settings, std::move(real));
}

// Rows of the dialog's list, as "name:status".
inline QStringList Rows(const CPDFImageDlg& dialog) {
  QStringList rows;
  const CPDFFileList& files = dialog.Files();
  for (int row = 0; row < files.RowCount(); ++row)
    rows << files.RowName(row) + QLatin1Char(':') + files.RowStatusText(row);
  return rows;
}
