// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "conversion/ConvertDocument.h"

namespace quorvane::cli {

// How one document ended, as its line shows it.
struct DocumentResult {
  enum class Kind { Completed, Failed, Stopped };
  Kind kind = Kind::Completed;
  int pagesWritten = 0;  // image files written for the document
  int pagesSkipped = 0;  // chosen pages whose image was already there and was left as it was
  std::string errorText; // why it failed; empty otherwise
  std::vector<std::string> writtenImages; // paths of the images written, in page order
  std::vector<std::string> skippedImages; // paths of the images left as found, in page order
  std::vector<std::string> warnings;      // pages written with errors in their content
};

// The result that a conversion's outcome gives, and nothing else: no flag is read back.
DocumentResult ResultOf(const ConversionOutcome& outcome);

// How a whole run ended, worst first: a run that was interrupted reports that even when a
// document failed before.
enum class JobOutcome { InvalidOutputFolder, Interrupted, SomeFailed, AllConverted };

// Process exit statuses; ExitCodeFor is the one place that maps outcomes onto them.
enum class ExitCode : int { Success = 0, DocumentFailed = 1, Usage = 2, Interrupted = 130 };

int ExitCodeFor(JobOutcome outcome);

// The conversion of document number index of the run's list (filePath), as
// ConvertDocumentOutcome does it. The run asks for its documents in list order, leaving out those
// that it fails itself; a converter may begin on the documents after index while it finishes it.
// Tests put their own in its place.
using DocumentConverter = std::function<ConversionOutcome(
    std::size_t index, const std::string& filePath, const ProgressCallback& progressCallback,
    const StopCallback& stopCallback)>;

// The real converter for the files of options, in options.outputDir, format and quality, with
// options.engine (pages, size, threads, skipping, password; the memory budget is the default one
// unless they say otherwise). While it finishes one document its workers already draw the pages
// of the next ones, so that a run of small documents keeps every core busy; what was made ahead
// for a document never asked for (left out, or not reached after an interruption) is discarded
// unseen.
DocumentConverter EngineConverter(const ConversionOptions& options);

// Adds the paths listed in in to files: one a line (empty lines left out; a carriage return
// before the line break is part of the line end, as Windows writes it), or each ended by a NUL
// byte when nulSeparated (taken as they are). A last path without its end counts. False when
// reading fails.
bool ReadFileList(std::istream& in, bool nulSeparated, std::vector<std::string>& files);

// The first line of in without its line break (LF or CRLF); none when in holds nothing at all.
std::optional<std::string> ReadPassword(std::istream& in);

// Adds the documents of options.filesFrom to options.files and puts the password of
// options.passwordFile or of standardInput into options.engine. What went wrong, in one line,
// when a file cannot be read (with the system's reason) or holds no password; the password
// itself is never part of it.
std::optional<std::string> ReadListAndPassword(ConversionOptions& options,
                                               std::istream& standardInput);

// Why images cannot be written into folder, in one line that names it ("the output folder 'out'
// does not exist", "... is not a folder", "... cannot be written to: Permission denied", ...);
// none when they can.
std::optional<std::string> OutputFolderProblem(const std::string& folder);

// Told, on the job's thread, how the run goes.
class JobObserver {
public:
  virtual ~JobObserver() = default;
  // Document number index (zero-based) of count is about to be converted.
  virtual void DocumentStarted(std::size_t index, std::size_t count, const std::string& path) = 0;
  // One more page of the current document was written; percent is the engine's figure.
  virtual void PageWritten(int percent, int pagesWritten) = 0;
  virtual void DocumentFinished(const std::string& path, const DocumentResult& result) = 0;
};

// Converts every file of options in turn; a failed document does not stop the ones after it.
// interruptRequested is asked after every written page and before every document: once it says
// true, the current document ends after its page and no further document is started; a document
// that the converter reports as stopped ends the run the same way. A document whose images would
// replace those an earlier document of the run wrote (the same name in the same folder) fails
// before anything is written. Nothing is converted when options.outputDir is not a folder that
// images can be written into (OutputFolderProblem).
JobOutcome RunConversionJob(const ConversionOptions& options, const DocumentConverter& converter,
                            const std::function<bool()>& interruptRequested, JobObserver& observer);

// The line printed for one document: "PATH: Completed (N pages)" (", M skipped" added inside the
// brackets when pages were skipped), "PATH: Error: MESSAGE" or "PATH: Stopped", without the line
// break.
std::string ResultLine(const std::string& path, const DocumentResult& result);

} // namespace quorvane::cli
