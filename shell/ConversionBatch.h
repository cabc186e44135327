// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "conversion/ConversionTypes.h"
#include "conversion/OutputClaims.h"
#include "shell/ConversionQueue.h"
#include "shell/FileList.h"
#include "shell/PasswordPrompt.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QPlainTextEdit;
class QProgressBar;

// The options of one walk, as the dialog held them when Convert was clicked.
struct BatchOptions {
  QString outputDir;
  int imageFormat = quorvane::IndexOf(quorvane::ImageFormat::Jpeg);
  int imageQuality = quorvane::IndexOf(quorvane::Quality::Normal);
  int colourMode = quorvane::IndexOf(quorvane::ColourMode::Rgb); // out of range: colour
  // A failed document ends the walk unless this is set; an engine that cannot start always does.
  bool goOnAfterErrors = false;
};

// The conversion batch behind Convert and Stop.
//
// A walk (Run) goes down the file list in list order and converts every row that is Waiting or
// Stopped, from its first page. Each walk has a queue of its own (ConversionQueue), to which the
// rows below the one being converted are added ahead, so that the workers draw their pages
// meanwhile; a row is shown In Process, and its document finished, only when the walk reaches it,
// and a document waiting ahead whose row is deleted, converted elsewhere or passed over is dropped
// unreported. A document that needs a password is asked for one when its row is reached and
// converted again with each answer, on a queue of its own. Each row's final status is its own
// document's outcome: Completed, Stopped or Error; nothing else decides it. A failed document keeps
// its message in its row's tooltip and ends the walk, unless the walk goes on after errors; a stop
// request ends it once the current document has returned.
//
// While a walk runs, the progress bar's text and the window title say which document of how many
// is converted, and the progress bar which page of how many. When it ends, the status edit says
// where the images went, and after failures how many rows of the list are completed, failed,
// stopped and waiting, with every failed document's message.
//
// Walks run on the window's thread and keep its event loop running while pages are made, so any
// handler may run inside one, Convert included: a walk started inside another is nested in it.
// A stop request reaches every running walk and the document each one converts. Each walk sees
// only the requests made since it started, so a nested walk starts afresh without cancelling a
// request that the walks around it have yet to act on.
//
// Within one batch (an outermost walk and every walk nested in it) a document whose images would
// replace images that another document of the batch wrote fails before it writes anything.
class ConversionBatch {
public:
  // Makes a queue for a walk, or for one document and its password: the engine's or a test's.
  using QueueMaker = std::function<std::unique_ptr<ConversionQueue>(const QueueSettings& settings)>;
  // Told when the engine cannot start, beyond the status edit: nothing converts until it does.
  using EngineFailureNotice = std::function<void(const QString& message)>;

  // files, progressBar and statusEdit belong to the dialog and outlive the batch.
  ConversionBatch(CPDFFileList& files, QProgressBar& progressBar, QPlainTextEdit& statusEdit,
                  QueueMaker queueMaker, PasswordAsker passwordAsker,
                  EngineFailureNotice engineFailureNotice);

  ConversionBatch(const ConversionBatch&) = delete;
  ConversionBatch& operator=(const ConversionBatch&) = delete;

  // One walk over the rows; returns when it has ended, leaving the progress bar at 0.
  void Run(const BatchOptions& options);
  // Asks every running walk to stop after the page in flight; no effect while none runs. A page
  // that has been drawing for more than a few seconds is given up instead (see
  // quorvane::StopUrgency).
  void RequestStop();
  // Asks every running walk to stop at once, giving up the pages being drawn, which leave no
  // file (the window is closing). No effect while none runs.
  void RequestAbort();
  // How urgently the document being converted should end while a page is drawn; the engine asks
  // (quorvane::ConvertOptions::stopUrgency).
  quorvane::StopUrgency CurrentStopUrgency() const;
  // The engine's page count for the document being converted (quorvane::ConvertOptions::pageCount),
  // shown as "page k of n" beside the document's number; without it the pages written are counted.
  void NotePageCount(int pagesDone, int pagesToDo);
  bool IsRunning() const { return depth > 0; }

private:
  struct Walk;
  // The document of a row, and where its images go: what claims their names in the batch.
  struct DocumentTarget {
    std::uint64_t rowId = 0;
    std::string filePath;
    std::string outputDir;
    int imageFormat = quorvane::IndexOf(quorvane::ImageFormat::Jpeg);
  };

  // Converts row if it is to be converted; false ends the walk.
  bool ConvertRow(CDocumentRow& row, Walk& walk);
  // Converts a document after claiming its image names, unless another one holds them.
  quorvane::ConversionOutcome ConvertClaimed(const DocumentTarget& target, Walk& walk);
  quorvane::ConversionOutcome ConvertDocument(const DocumentTarget& target, Walk& walk);
  // Finishes the target's document on the walk's queue, after dropping the documents waiting
  // before it and adding those of the rows below it ahead.
  quorvane::ConversionOutcome FinishOnQueue(const DocumentTarget& target, Walk& walk,
                                            const quorvane::ProgressCallback& progress,
                                            const quorvane::StopCallback& stop,
                                            const quorvane::WaitCallback& wait);
  // Converts the target's document alone, opened with password.
  quorvane::ConversionOutcome ConvertWithPassword(const DocumentTarget& target, const Walk& walk,
                                                  const std::string& password,
                                                  const quorvane::ProgressCallback& progress,
                                                  const quorvane::StopCallback& stop,
                                                  const quorvane::WaitCallback& wait);
  // Adds the documents of the rows to be converted below the row at index to the walk's queue,
  // in list order, while the queue has room ahead.
  void AddAhead(Walk& walk, int index);
  // Drops the next document waiting on the walk's queue.
  void DropNext(Walk& walk);
  QueueSettings SettingsOf(const Walk& walk) const;
  // Writes the row's status from the outcome; false ends the walk.
  bool ShowOutcome(const quorvane::ConversionOutcome& outcome, Walk& walk);
  // The lines in the status edit, shown; no lines clear it.
  void ShowStatus(const QStringList& lines);
  // What the status edit says when a walk ends.
  QStringList EndOfWalkReport(const Walk& walk) const;
  // The counts of the list's rows by status, as one line.
  QString ListSummary() const;
  void ShowProgressText(const Walk& walk);
  void ClearProgressText();
  bool StopRequested(const Walk& walk) const;
  void PumpMessages(int position);
  bool PumpAndCheckStop(const Walk& walk);

  CPDFFileList& files;
  QProgressBar& progressBar;
  QPlainTextEdit& statusEdit;
  QueueMaker queueMaker;
  PasswordAsker passwordAsker;
  EngineFailureNotice engineFailureNotice;

  Walk* converting = nullptr;      // the walk whose document is being converted (the innermost)
  int depth = 0;                   // running walks
  const Walk* innermost = nullptr; // the walk whose document is being converted
  bool abortRequested = false;     // until the outermost walk returns
  std::uint64_t stopRequests = 0;  // ever made; a walk compares with the count at its start
  quorvane::OutputClaims claims;   // of the documents of this batch
  QString idleTitle;               // the window's title while no walk runs
};
