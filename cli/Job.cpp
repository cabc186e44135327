#include "cli/Job.h"

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "conversion/DocumentQueue.h"
#include "conversion/ImageOutput.h"
#include "conversion/OutputClaims.h"

namespace quorvane::cli {
namespace {

namespace fs = std::filesystem;

bool IsExistingFolder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(fs::path(path), error);
}

ConversionOutcome ConvertOne(std::size_t index, const std::string& path,
                             const DocumentConverter& converter,
                             const std::function<bool()>& interruptRequested,
                             JobObserver& observer) {
  // Only for the progress display: the result line takes its count from the outcome.
  int pagesShown = 0;
  const ProgressCallback onPage = [&](int percent) { observer.PageWritten(percent, ++pagesShown); };
  const StopCallback shouldStop = [&] { return interruptRequested(); };
  return converter(index, path, onPage, shouldStop);
}

// The documents of a run on one document queue, added a few ahead of the one being finished.
class LookAheadRun {
public:
  explicit LookAheadRun(const ConversionOptions& options)
      : files_(options.files),
        queue_(options.outputDir, options.imageFormat, options.imageQuality, options.engine) {}

  ConversionOutcome Convert(std::size_t index, const ProgressCallback& progressCallback,
                            const StopCallback& stopCallback) {
    while (!added_.empty() && added_.front() < index) {
      queue_.DropNext(); // the run failed it without converting it
      added_.pop_front();
    }
    if (added_.empty()) {
      nextToAdd_ = index;
      AddNext();
    }
    while (nextToAdd_ < files_.size() && added_.size() < kMostDocumentsAhead &&
           queue_.HasRoomAhead()) {
      AddNext();
    }
    added_.pop_front();
    return queue_.FinishNext(progressCallback, stopCallback);
  }

private:
  // Documents planned ahead hold only their list of pages; workers open one at a time.
  static constexpr std::size_t kMostDocumentsAhead = 64;

  void AddNext() {
    queue_.Add(files_[nextToAdd_]);
    added_.push_back(nextToAdd_++);
  }

  const std::vector<std::string> files_;
  DocumentQueue queue_;
  std::deque<std::size_t> added_; // list numbers of the documents waiting in the queue, in order
  std::size_t nextToAdd_ = 0;
};

} // namespace

DocumentResult ResultOf(const ConversionOutcome& outcome) {
  DocumentResult result;
  result.pagesWritten = outcome.pagesWritten;
  result.pagesSkipped = outcome.pagesSkipped;
  result.writtenImages = outcome.writtenImages;
  result.skippedImages = outcome.skippedImages;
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
    if (!outcome.reason.empty()) {
      result.errorText += " " + outcome.reason;
    }
    break;
  }
  result.warnings = outcome.warnings;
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

DocumentConverter EngineConverter(const ConversionOptions& options) {
  auto run = std::make_shared<LookAheadRun>(options);
  return [run](std::size_t index, const std::string&, const ProgressCallback& progressCallback,
               const StopCallback& stopCallback) {
    return run->Convert(index, progressCallback, stopCallback);
  };
}

bool ReadFileList(std::istream& in, bool nulSeparated, std::vector<std::string>& files) {
  const char end = nulSeparated ? '\0' : '\n';
  std::string path;
  while (std::getline(in, path, end)) {
    if (!path.empty()) {
      files.push_back(std::move(path));
    }
    path.clear();
  }
  return in.eof() && !in.bad();
}

std::optional<std::string> ReadPassword(std::istream& in) {
  std::string password;
  if (!std::getline(in, password) && password.empty()) {
    return std::nullopt;
  }
  return password;
}

std::optional<std::string> ReadListAndPassword(ConversionOptions& options,
                                               std::istream& standardInput) {
  if (!options.filesFrom.empty()) {
    std::ifstream file;
    if (options.filesFrom != "-") {
      file.open(options.filesFrom, std::ios::binary);
    }
    std::istream& list = options.filesFrom == "-" ? standardInput : file;
    if ((options.filesFrom != "-" && !file.is_open()) ||
        !ReadFileList(list, options.nulSeparated, options.files)) {
      return "the list of files '" + options.filesFrom + "' cannot be read";
    }
  }
  if (!options.passwordFile.empty()) {
    std::ifstream file(options.passwordFile, std::ios::binary);
    std::optional<std::string> password;
    if (file.is_open()) {
      password = ReadPassword(file);
    }
    if (!password) {
      return "no password can be read from '" + options.passwordFile + "'";
    }
    options.engine.password = std::move(*password);
  } else if (options.passwordFromStdin) {
    std::optional<std::string> password = ReadPassword(standardInput);
    if (!password) {
      return "no password on standard input";
    }
    options.engine.password = std::move(*password);
  }
  return std::nullopt;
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
    // A document outside the kept root claims the output folder: the converter fails it.
    const std::string folder =
        DocumentOutputFolder(path, options.outputDir, options.engine.keepFoldersRoot)
            .value_or(options.outputDir);
    if (const auto earlier = claims.Claim(path, folder, options.imageFormat)) {
      outcome = FailedOutcome(ConversionFailure::OutputConflict,
                              OutputClaims::ConflictMessage(path, *earlier));
    } else {
      outcome = ConvertOne(index, path, converter, interruptRequested, observer);
      claims.Settle(path, folder, options.imageFormat,
                    outcome.pagesWritten + outcome.pagesSkipped > 0);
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
           (result.pagesWritten == 1 ? " page" : " pages") +
           (result.pagesSkipped > 0 ? ", " + std::to_string(result.pagesSkipped) + " skipped)"
                                    : std::string(")"));
  case DocumentResult::Kind::Failed:
    return path + ": Error: " + result.errorText;
  case DocumentResult::Kind::Stopped:
    return path + ": Stopped";
  }
  return path;
}

} // namespace quorvane::cli
