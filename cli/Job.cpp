#include "cli/Job.h"

#include <filesystem>
#include <system_error>

namespace quorvane::cli {
namespace {

bool IsExistingFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(std::filesystem::path(path), error);
}

DocumentResult ConvertOne(const ConversionOptions& options, const std::string& path,
                          const DocumentConverter& converter,
                          const std::function<bool()>& interruptRequested, JobObserver& observer) {
  DocumentResult result;
  const ProgressCallback onPage = [&](int percent) {
    ++result.pagesWritten;
    observer.PageWritten(percent, result.pagesWritten);
  };
  const StopCallback shouldStop = [&] { return interruptRequested(); };
  std::string errorText;
  const bool converted = converter(path, options.outputDir, options.imageFormat,
                                   options.imageQuality, errorText, onPage, shouldStop);
  if (!converted) {
    result.kind = DocumentResult::Kind::Failed;
    result.errorText = errorText.empty() ? std::string("Unknown error.") : errorText;
  } else if (interruptRequested()) {
    // Like the Stop button: a document that returns while a stop is pending counts as stopped,
    // even when the interrupt came after its last page.
    result.kind = DocumentResult::Kind::Stopped;
  }
  return result;
}

} // namespace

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
            int imageQuality, std::string& errorText, const ProgressCallback& progressCallback,
            const StopCallback& stopCallback) {
    return ConvertDocument(filePath, outputDir, imageFormat, imageQuality, errorText,
                           progressCallback, stopCallback);
  };
}

JobOutcome RunConversionJob(const ConversionOptions& options, const DocumentConverter& converter,
                            const std::function<bool()>& interruptRequested,
                            JobObserver& observer) {
  if (!IsExistingFolder(options.outputDir)) {
    return JobOutcome::InvalidOutputFolder;
  }
  bool anyFailed = false;
  const std::size_t count = options.files.size();
  for (std::size_t index = 0; index < count; ++index) {
    if (interruptRequested()) {
      return JobOutcome::Interrupted;
    }
    const std::string& path = options.files[index];
    observer.DocumentStarted(index, count, path);
    const DocumentResult result =
        ConvertOne(options, path, converter, interruptRequested, observer);
    observer.DocumentFinished(path, result);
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
