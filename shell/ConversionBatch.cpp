// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ConversionBatch.h"

#include "StringTable.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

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
  int pagesSeen = 0;    // progress reports of the current document
  QStringList warnings; // of every document of the walk so far, shown until the walk ends
};

ConversionBatch::ConversionBatch(CPDFFileList& fileList, QProgressBar& bar, QPlainTextEdit& edit,
                                 Converter convert, EngineFailureNotice notice)
    : files(fileList), progressBar(bar), statusEdit(edit), converter(std::move(convert)),
      engineFailureNotice(std::move(notice)) {}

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
  }
  const RunningWalk running(depth);
  Walk walk(files, options, stopRequests);
  const Walk* enclosing = std::exchange(innermost, &walk);
  for (CDocumentRow* row = files.Row(0); row != nullptr; row = walk.cursor.Next()) {
    walk.cursor.MoveTo(*row);
    if (!ConvertRow(*row, walk))
      break;
  }
  innermost = enclosing;
  if (depth == 1)
    abortRequested = false;
  PumpMessages(0);
}

bool ConversionBatch::ConvertRow(CDocumentRow& row, Walk& walk) {
  const RowStatus status = CPDFFileList::StatusOf(row);
  if (status != RowStatus::Waiting && status != RowStatus::Stopped)
    return true;
  const CDocumentItem* record = row.Record();
  if (record == nullptr)
    return true;

  // Copies: the row and its record may go away while the document is converted.
  const Claim claim{record->filePath.toStdString(), walk.options.outputDir.toStdString(),
                    walk.options.imageFormat};
  progressBar.setValue(0);
  CPDFFileList::SetRowStatus(row, kIdsInProcess);
  const ConversionOutcome outcome = ConvertClaimed(claim, walk);
  return ShowOutcome(outcome, walk);
}

ConversionOutcome ConversionBatch::ConvertClaimed(const Claim& claim, Walk& walk) {
  if (const std::optional<std::string> earlier =
          claims.Claim(claim.filePath, claim.outputDir, claim.imageFormat))
    return FailedOutcome(ConversionFailure::OutputConflict,
                         OutputClaims::ConflictMessage(claim.filePath, *earlier));
  const ConversionOutcome outcome = ConvertDocument(claim, walk);
  claims.Settle(claim.filePath, claim.outputDir, claim.imageFormat, outcome.pagesWritten > 0);
  return outcome;
}

ConversionOutcome ConversionBatch::ConvertDocument(const Claim& claim, Walk& walk) {
  walk.pagesSeen = 0;
  const ProgressCallback progress = [this, &walk](int percent) {
    ++walk.pagesSeen;
    PumpMessages(percent);
  };
  const StopCallback stop = [this, &walk] { return PumpAndCheckStop(walk); };
  const WaitCallback wait = [] { QCoreApplication::processEvents(); };
  std::string unexplained;
  try {
    return converter(claim.filePath, claim.outputDir, claim.imageFormat, walk.options.imageQuality,
                     progress, stop, wait);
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
    if (row != nullptr)
      CPDFFileList::SetRowStatus(*row, kIdsError);
    const QString message = QString::fromStdString(outcome.message);
    // The cause, when known, on the next line: the system's reason for a failed write, say.
    QStringList lines{message};
    if (!outcome.reason.empty())
      lines << QString::fromStdString(outcome.reason);
    ShowStatus(lines + walk.warnings);
    if (outcome.failure == ConversionFailure::EngineNotStarted && engineFailureNotice)
      engineFailureNotice(message);
    return false;
  }
  case ConversionOutcome::Kind::Stopped:
    ShowStatus(walk.warnings);
    if (row != nullptr)
      CPDFFileList::SetRowStatus(*row, kIdsStopped);
    return false;
  case ConversionOutcome::Kind::Completed:
    ShowStatus(walk.warnings);
    if (row != nullptr)
      CPDFFileList::SetRowStatus(*row, kIdsCompleted);
    if (StopRequested(walk))
      return false; // a stop that came after the document's last page ends the walk here
    PumpMessages(100);
    return true;
  }
  return false;
}
