#include "cli/Job.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "conversion/OutputClaims.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

bool IsExistingFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(fs::path(path), error);
}

ConversionOutcome ConflictOutcome(const std::string& path, const std::string& earlierPath) {
  ConversionOutcome outcome;
  outcome.kind = ConversionOutcome::Kind::Failed;
  outcome.failure = ConversionFailure::OutputConflict;
  outcome.message = OutputClaims::ConflictMessage(path, earlierPath);
  return outcome;
}

ConversionOutcome ConvertOne(const ConversionOptions& options, const std::string& path,
                             const DocumentConverter& converter,
                             const std::function<bool()>& interruptRequested,
                             JobObserver& observer) {
  // Only for the progress display: the result line takes its count from the outcome.
  int pagesShown = 0;
  const ProgressCallback onPage = [&](int percent) { observer.PageWritten(percent, ++pagesShown); };
  const StopCallback shouldStop = [&] { return interruptRequested(); };
  return converter(path, options.outputDir, options.imageFormat, options.imageQuality, onPage,
                   shouldStop);
}

} // namespace

DocumentResult ResultOf(const ConversionOutcome& outcome) {
  DocumentResult result;
  result.pagesWritten = outcome.pagesWritten;
  switch (outcome.kind) {
  case ConversionOutcome::Kind::Completed:
    result.kind = DocumentResult::Kind::Completed;
    break;
  case ConversionOutcome::Kind::Stopped:
    result.kind = DocumentResult::Kind::Stopped;
    break;
  case ConversionOutcome::Kind::Failed:
    result.kind = DocumentResult::Kind::Failed;
    result.errorText = outcome.message.empty() ? std::string("Unknown error.") : outcome.message;
    break;
  }
  return result;
}

int ExitCodeFor(JobOutcome outcome) {
  switch (outcome) {
  case JobOutcome::AllConverted:
    return static_cast<int>(ExitCode::Success);
  case JobOutcome::SomeFailed:
    return static_cast<int>(ExitCode::DocumentFailed);
  case JobOutcome::InvalidOutputFolder:
    return static_cast<int>(ExitCode::Usage);
  case JobOutcome::Interrupted:
    return static_cast<int>(ExitCode::Interrupted);
  }
  return static_cast<int>(ExitCode::DocumentFailed);
}

DocumentConverter EngineConverter() {
  return [](const std::string& filePath, const std::string& outputDir, int imageFormat,
            int imageQuality, const ProgressCallback& progressCallback,
            const StopCallback& stopCallback) {
    return ConvertDocumentOutcome(filePath, outputDir, imageFormat, imageQuality, ConvertOptions{},
                                  progressCallback, stopCallback);
  };
}

JobOutcome RunConversionJob(const ConversionOptions& options, const DocumentConverter& converter,
                            const std::function<bool()>& interruptRequested,
                            JobObserver& observer) {
  if (!IsExistingFolder(options.outputDir)) {
    return JobOutcome::InvalidOutputFolder;
  }
  OutputClaims claims;
  bool anyFailed = false;
  const std::size_t count = options.files.size();
  for (std::size_t index = 0; index < count; ++index) {
    if (interruptRequested()) {
      return JobOutcome::Interrupted;
    }
    const std::string& path = options.files[index];
    observer.DocumentStarted(index, count, path);
    ConversionOutcome outcome;
    if (const auto earlier = claims.Claim(path, options.outputDir, options.imageFormat)) {
      outcome = ConflictOutcome(path, *earlier);
    } else {
      outcome = ConvertOne(options, path, converter, interruptRequested, observer);
      claims.Settle(path, options.outputDir, options.imageFormat, outcome.pagesWritten > 0);
    }
    const DocumentResult result = ResultOf(outcome);
    observer.DocumentFinished(path, result);
    if (result.kind == DocumentResult::Kind::Stopped) {
      return JobOutcome::Interrupted;
    }
    anyFailed = anyFailed || result.kind == DocumentResult::Kind::Failed;
  }
  if (interruptRequested()) {
    return JobOutcome::Interrupted;
  }
  return anyFailed ? JobOutcome::SomeFailed : JobOutcome::AllConverted;
}

std::string ResultLine(const std::string& path, const DocumentResult& result) {
  switch (result.kind) {
  case DocumentResult::Kind::Completed:
    return path + ": Completed (" + std::to_string(result.pagesWritten) +
           (result.pagesWritten == 1 ? " page)" : " pages)");
  case DocumentResult::Kind::Failed:
    return path + ": Error: " + result.errorText;
  case DocumentResult::Kind::Stopped:
    return path + ": Stopped";
  }
  return path;
}

} // namespace quorvane::cli
