// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/ConversionBatch.h"

#include "resources/StringTable.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <exception>
#include <new>
#include <optional>
#include <utility>

using namespace quorvane;

namespace {

// Counts a walk as running for as long as it lives.
class RunningWalk {
public:
  explicit RunningWalk(int& depth) : count(depth) { ++count; }
  ~RunningWalk() { --count; }
  RunningWalk(const RunningWalk&) = delete;
  RunningWalk& operator=(const RunningWalk&) = delete;

private:
  int& count;
};

} // namespace

struct ConversionBatch::Walk {
  Walk(CPDFFileList& files, BatchOptions walkOptions, std::uint64_t stopsBefore)
      : options(std::move(walkOptions)), stopBaseline(stopsBefore), cursor(files) {}

  const BatchOptions options;
  const std::uint64_t stopBaseline; // stop requests made before the walk started
  CPDFFileList::RowCursor cursor;
  int pagesSeen = 0;      // progress reports of the current document
  int pagesDone = 0;      // of pagesToDo, when the engine told them
  int pagesToDo = 0;      // of the current document; 0 while unknown
  QStringList warnings;   // of every document of the walk so far, shown until the walk ends
  QStringList failures;   // a line or two for every document of the walk that failed
  int documentNumber = 0; // of the document being converted, from 1
  int documentTotal = 0;  // converted so far and still to convert, as the list stands
  int percent = 0;        // of the current document
  QString documentName;   // of the current document, as its row shows it
  bool imagesWritten = false;
  std::unique_ptr<ConversionQueue> queue; // made for the walk's first document
  std::deque<std::uint64_t> waiting;      // rows of the documents added to queue, in its order
};

namespace {

bool IsToBeConverted(const CDocumentRow& row) {
  const RowStatus status = CPDFFileList::StatusOf(row);
  return row.Record() != nullptr && (status == RowStatus::Waiting || status == RowStatus::Stopped);
}

// From the row at index to the end of the list.
int RowsToConvert(const CPDFFileList& files, int from = 0) {
  int count = 0;
  for (int index = from; index < files.RowCount(); ++index)
    count += IsToBeConverted(*files.Row(index)) ? 1 : 0;
  return count;
}

// Documents planned ahead hold their list of pages only; the workers open one at a time.
constexpr std::size_t kMostDocumentsAhead = 64;

bool IsWaiting(const std::deque<std::uint64_t>& waiting, std::uint64_t rowId) {
  return std::find(waiting.begin(), waiting.end(), rowId) != waiting.end();
}

} // namespace

ConversionBatch::ConversionBatch(CPDFFileList& fileList, QProgressBar& bar, QPlainTextEdit& edit,
                                 QueueMaker makeQueue, PasswordAsker askPassword,
                                 EngineFailureNotice notice)
    : files(fileList), progressBar(bar), statusEdit(edit), queueMaker(std::move(makeQueue)),
      passwordAsker(std::move(askPassword)), engineFailureNotice(std::move(notice)) {}

void ConversionBatch::RequestStop() {
  ++stopRequests;
}

void ConversionBatch::RequestAbort() {
  if (depth == 0)
    return;
  abortRequested = true;
  RequestStop();
}

StopUrgency ConversionBatch::CurrentStopUrgency() const {
  if (abortRequested)
    return StopUrgency::Now;
  return innermost != nullptr && StopRequested(*innermost) ? StopUrgency::AfterGrace
                                                           : StopUrgency::None;
}

bool ConversionBatch::StopRequested(const Walk& walk) const {
  return stopRequests != walk.stopBaseline;
}

void ConversionBatch::PumpMessages(int position) {
  QCoreApplication::processEvents();
  progressBar.setValue(position);
}

bool ConversionBatch::PumpAndCheckStop(const Walk& walk) {
  QCoreApplication::processEvents();
  return StopRequested(walk);
}

void ConversionBatch::Run(const BatchOptions& options) {
  if (depth == 0) {
    claims.Clear();
    idleTitle = progressBar.window()->windowTitle();
  }
  const RunningWalk running(depth);
  Walk walk(files, options, stopRequests);
  walk.documentTotal = RowsToConvert(files);
  const Walk* enclosing = std::exchange(innermost, &walk);
  for (CDocumentRow* row = files.Row(0); row != nullptr; row = walk.cursor.Next()) {
    walk.cursor.MoveTo(*row);
    if (!ConvertRow(*row, walk))
      break;
  }
  // Nothing of the documents still waiting is reported: their rows stay as they are.
  while (!walk.waiting.empty())
    DropNext(walk);
  walk.queue.reset();
  innermost = enclosing;
  ShowStatus(EndOfWalkReport(walk));
  if (depth == 1) {
    abortRequested = false;
    ClearProgressText();
  } else if (enclosing != nullptr) {
    ShowProgressText(*enclosing);
  }
  PumpMessages(0);
}

bool ConversionBatch::ConvertRow(CDocumentRow& row, Walk& walk) {
  if (!IsToBeConverted(row))
    return true;
  const CDocumentItem* record = row.Record();

  // Copies: the row and its record may go away while the document is converted.
  const DocumentTarget target{row.RowId(), record->filePath.toStdString(),
                              walk.options.outputDir.toStdString(), walk.options.imageFormat};
  ++walk.documentNumber;
  walk.documentName = record->fileName;
  // Rows may have been added, deleted or put back to Waiting since the walk started.
  walk.documentTotal =
      walk.documentNumber - 1 + RowsToConvert(files, files.Control().indexOfTopLevelItem(&row));
  walk.percent = 0;
  walk.pagesSeen = 0;
  walk.pagesDone = 0;
  walk.pagesToDo = 0;
  progressBar.setValue(0);
  ShowProgressText(walk);
  CPDFFileList::SetRowStatus(row, kIdsInProcess);
  CPDFFileList::SetRowMessage(row, {});
  files.Control().scrollToItem(&row);
  const ConversionOutcome outcome = ConvertClaimed(target, walk);
  walk.imagesWritten = walk.imagesWritten || outcome.pagesWritten > 0;
  return ShowOutcome(outcome, walk);
}

ConversionOutcome ConversionBatch::ConvertClaimed(const DocumentTarget& target, Walk& walk) {
  const std::optional<ImageFormat> format = ImageFormatFromIndex(target.imageFormat);
  if (!format)
    return FailedOutcome(ConversionFailure::UnknownFormat, kUnknownImageFormat);
  if (const std::optional<std::string> earlier =
          claims.Claim(target.filePath, target.outputDir, *format))
    return FailedOutcome(ConversionFailure::OutputConflict,
                         OutputClaims::ConflictMessage(target.filePath, *earlier));
  const ConversionOutcome outcome = ConvertDocument(target, walk);
  claims.Settle(target.filePath, target.outputDir, *format, outcome.pagesWritten > 0);
  return outcome;
}

ConversionOutcome ConversionBatch::ConvertDocument(const DocumentTarget& target, Walk& walk) {
  const ProgressCallback progress = [this, &walk](int percent) {
    ++walk.pagesSeen;
    walk.percent = percent;
    ShowProgressText(walk);
    PumpMessages(percent);
  };
  const StopCallback stop = [this, &walk] { return PumpAndCheckStop(walk); };
  const WaitCallback wait = [] { QCoreApplication::processEvents(); };
  // The innermost walk converts; the engine's page counts are for it.
  Walk* const outer = std::exchange(converting, &walk);
  const auto restore = qScopeGuard([this, outer] { converting = outer; });
  std::string unexplained;
  try {
    const ConversionOutcome first = FinishOnQueue(target, walk, progress, stop, wait);
    if (!NeedsPassword(first))
      return first;
    const QString name = QFileInfo(QString::fromStdString(target.filePath)).fileName();
    return ConvertAskingForPassword(name, first, passwordAsker, [&](const std::string& password) {
      return ConvertWithPassword(target, walk, password, progress, stop, wait);
    });
  } catch (const std::exception& failure) {
    unexplained = failure.what();
  } catch (...) {
    unexplained = "The conversion failed for an unknown reason.";
  }
  // Only a stand-in for the engine throws; the pages it reported stay written.
  ConversionOutcome outcome = FailedOutcome(ConversionFailure::None, std::move(unexplained));
  outcome.pagesWritten = walk.pagesSeen;
  return outcome;
}

QueueSettings ConversionBatch::SettingsOf(const Walk& walk) const {
  QueueSettings settings;
  settings.outputDir = walk.options.outputDir.toStdString();
  settings.imageFormat = ImageFormatFromIndex(walk.options.imageFormat).value_or(ImageFormat::Jpeg);
  settings.imageQuality = NearestQuality(walk.options.imageQuality);
  settings.colour = ColourModeFromIndex(walk.options.colourMode).value_or(ColourMode::Rgb);
  return settings;
}

ConversionOutcome ConversionBatch::FinishOnQueue(const DocumentTarget& target, Walk& walk,
                                                 const ProgressCallback& progress,
                                                 const StopCallback& stop,
                                                 const WaitCallback& wait) {
  if (!walk.queue)
    walk.queue = queueMaker(SettingsOf(walk));
  if (IsWaiting(walk.waiting, target.rowId)) {
    while (walk.waiting.front() != target.rowId)
      DropNext(walk); // rows passed over, deleted or converted by another walk meanwhile
  } else {
    while (!walk.waiting.empty())
      DropNext(walk); // the row was not to be converted when the rows below it were added
    walk.queue->Add(target.filePath);
    walk.waiting.push_back(target.rowId);
  }
  // A walk asked to stop ends with this document: nothing more is started for it.
  if (!StopRequested(walk)) {
    if (CDocumentRow* row = walk.cursor.Current())
      AddAhead(walk, files.Control().indexOfTopLevelItem(row) + 1);
  }
  walk.waiting.pop_front();
  return walk.queue->FinishNext(progress, stop, wait);
}

void ConversionBatch::AddAhead(Walk& walk, int index) {
  // The queue finishes in the order documents were added, so a row is added only below every
  // row still to be converted whose document already waits; one above such a row would have to
  // wait for the queue to be emptied.
  int waitingBelow = 0;
  for (int at = index; at < files.RowCount(); ++at) {
    const CDocumentRow& row = *files.Row(at);
    waitingBelow += IsToBeConverted(row) && IsWaiting(walk.waiting, row.RowId()) ? 1 : 0;
  }
  for (int at = index; at < files.RowCount(); ++at) {
    if (walk.waiting.size() >= kMostDocumentsAhead || !walk.queue->HasRoomAhead())
      return;
    const CDocumentRow& row = *files.Row(at);
    if (!IsToBeConverted(row))
      continue;
    if (IsWaiting(walk.waiting, row.RowId())) {
      --waitingBelow;
      continue;
    }
    if (waitingBelow > 0)
      return;
    try {
      walk.waiting.push_back(row.RowId());
      walk.queue->Add(row.Record()->filePath.toStdString());
    } catch (const std::bad_alloc&) {
      walk.waiting.pop_back(); // the queue is as it was: the row is added when it is reached
      return;
    }
  }
}

void ConversionBatch::DropNext(Walk& walk) {
  walk.waiting.pop_front();
  walk.queue->DropNext([] { QCoreApplication::processEvents(); });
}

ConversionOutcome
ConversionBatch::ConvertWithPassword(const DocumentTarget& target, const Walk& walk,
                                     const std::string& password, const ProgressCallback& progress,
                                     const StopCallback& stop, const WaitCallback& wait) {
  QueueSettings settings = SettingsOf(walk);
  settings.password = password;
  std::unique_ptr<ConversionQueue> alone = queueMaker(settings);
  Forget(settings.password);
  alone->Add(target.filePath);
  return alone->FinishNext(progress, stop, wait);
}

void ConversionBatch::ShowStatus(const QStringList& lines) {
  if (lines.isEmpty()) {
    statusEdit.clear();
    return;
  }
  statusEdit.setPlainText(lines.join(QLatin1Char('\n')));
  statusEdit.show();
}

bool ConversionBatch::ShowOutcome(const ConversionOutcome& outcome, Walk& walk) {
  // The row converted, unless it was deleted meanwhile.
  CDocumentRow* row = walk.cursor.Current();
  for (const std::string& warning : outcome.warnings)
    walk.warnings << QString::fromStdString(warning);
  switch (outcome.kind) {
  case ConversionOutcome::Kind::Failed: {
    const QString message = QString::fromStdString(outcome.message);
    // The cause, when known, on the next line: the system's reason for a failed write, say.
    QString explained = message;
    if (!outcome.reason.empty())
      explained += QLatin1Char('\n') + QString::fromStdString(outcome.reason);
    if (row != nullptr) {
      CPDFFileList::SetRowStatus(*row, kIdsError);
      CPDFFileList::SetRowMessage(*row, explained);
    }
    walk.failures << walk.documentName + QStringLiteral(": ") + explained;
    ShowStatus(walk.failures + walk.warnings);
    if (outcome.failure == ConversionFailure::EngineNotStarted) {
      if (engineFailureNotice)
        engineFailureNotice(message);
      return false;
    }
    return walk.options.goOnAfterErrors && !StopRequested(walk);
  }
  case ConversionOutcome::Kind::Stopped:
    if (row != nullptr)
      CPDFFileList::SetRowStatus(*row, kIdsStopped);
    return false;
  case ConversionOutcome::Kind::Completed:
    if (row != nullptr)
      CPDFFileList::SetRowStatus(*row, kIdsCompleted);
    if (StopRequested(walk))
      return false; // a stop that came after the document's last page ends the walk here
    PumpMessages(100);
    return true;
  }
  return false;
}

void ConversionBatch::NotePageCount(int pagesDone, int pagesToDo) {
  if (converting == nullptr)
    return;
  converting->pagesDone = pagesDone;
  converting->pagesToDo = pagesToDo;
}

QString ConversionBatch::ListSummary() const {
  int counts[5] = {};
  for (int index = 0; index < files.RowCount(); ++index)
    ++counts[static_cast<int>(CPDFFileList::StatusOf(*files.Row(index)))];
  const auto count = [&counts](RowStatus status) { return counts[static_cast<int>(status)]; };
  const QString counted = files.RowCount() == 1
                              ? QStringLiteral("Of 1 document in the list")
                              : QStringLiteral("Of %1 documents in the list").arg(files.RowCount());
  QString line = QStringLiteral("%1: %2 completed, %3 failed, %4 stopped, %5 waiting")
                     .arg(counted)
                     .arg(count(RowStatus::Completed))
                     .arg(count(RowStatus::Error))
                     .arg(count(RowStatus::Stopped))
                     .arg(count(RowStatus::Waiting));
  if (count(RowStatus::InProcess) > 0)
    line += QStringLiteral(", %1 being converted").arg(count(RowStatus::InProcess));
  return line + QLatin1Char('.');
}

QStringList ConversionBatch::EndOfWalkReport(const Walk& walk) const {
  QStringList lines;
  if (!walk.failures.isEmpty()) {
    lines << ListSummary();
    lines << walk.failures;
  }
  if (walk.imagesWritten)
    lines << QStringLiteral("The images are in %1 (Open Output Folder in the context menu shows "
                            "them).")
                 .arg(walk.options.outputDir);
  return lines + walk.warnings;
}

void ConversionBatch::ShowProgressText(const Walk& walk) {
  const QString document =
      QStringLiteral("Document %1 of %2").arg(walk.documentNumber).arg(walk.documentTotal);
  const QString pages =
      walk.pagesToDo > 0 ? QStringLiteral("page %1 of %2").arg(walk.pagesDone).arg(walk.pagesToDo)
      : walk.pagesSeen == 1 ? QStringLiteral("1 page written")
                            : QStringLiteral("%1 pages written").arg(walk.pagesSeen);
  progressBar.setFormat(QStringLiteral("%1: %2, %3%").arg(document, pages).arg(walk.percent));
  progressBar.setTextVisible(true);
  progressBar.window()->setWindowTitle(QStringLiteral("%1 \u2013 %2").arg(document, idleTitle));
}

void ConversionBatch::ClearProgressText() {
  progressBar.setTextVisible(false);
  progressBar.resetFormat();
  progressBar.window()->setWindowTitle(idleTitle);
}
