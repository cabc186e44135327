#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "cli/Options.h"
#include "conversion/ConvertDocument.h"

namespace quorvane::cli {

// How one document ended, as its line shows it.
struct DocumentResult {
  enum class Kind { Completed, Failed, Stopped };
  Kind kind = Kind::Completed;
  int pagesWritten = 0;  // image files written for the document
  std::string errorText; // why it failed; empty otherwise
};

// The result that a conversion's outcome gives, and nothing else: no flag is read back.
DocumentResult ResultOf(const ConversionOutcome& outcome);

// How a whole run ended, worst first: a run that was interrupted reports that even when a
// document failed before.
enum class JobOutcome { InvalidOutputFolder, Interrupted, SomeFailed, AllConverted };

// Process exit statuses; ExitCodeFor is the one place that maps outcomes onto them.
enum class ExitCode : int { Success = 0, DocumentFailed = 1, Usage = 2, Interrupted = 130 };

int ExitCodeFor(JobOutcome outcome);

// The conversion of one document, as ConvertDocumentOutcome does it. Tests put their own in its
// place.
using DocumentConverter = std::function<ConversionOutcome(
    const std::string& filePath, const std::string& outputDir, int imageFormat, int imageQuality,
    const ProgressCallback& progressCallback, const StopCallback& stopCallback)>;

// The real converter: ConvertDocumentOutcome with the default options, memory budget included.
DocumentConverter EngineConverter();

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
// before anything is written. Nothing is converted when options.outputDir is not an existing
// folder.
JobOutcome RunConversionJob(const ConversionOptions& options, const DocumentConverter& converter,
                            const std::function<bool()>& interruptRequested, JobObserver& observer);

// The line printed for one document: "PATH: Completed (N pages)", "PATH: Error: MESSAGE" or
// "PATH: Stopped", without the line break.
std::string ResultLine(const std::string& path, const DocumentResult& result);

} // namespace quorvane::cli
