// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli/Job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <sstream>

#include "conversion/DocumentQueue.h"
#include "conversion/ImageOutput.h"
#include "conversion/OutputClaims.h"
#include "storage/FileDescriptor.h"

namespace quorvane::cli {
namespace {

// What a failed stat or access says about a folder, in words for the output folder's message.
std::string FolderReason(int error) {
  switch (error) {
  case ENOENT:
    return "does not exist";
  case ENOTDIR:
    return "does not exist: a part of its path is not a folder";
  case ELOOP:
    return "cannot be reached: its path runs in a loop of symbolic links";
  case EACCES:
    return "cannot be reached: permission denied";
  default:
    return "cannot be used: " + std::string(std::strerror(error));
  }
}

// Far more than any real list (a million long paths) or password needs.
constexpr std::size_t kLargestList = std::size_t{256} << 20;
constexpr std::size_t kLargestPasswordFile = std::size_t{1} << 20;

// The whole of a file of at most mostBytes, or the reason why it cannot be read (the system's,
// or that it is larger). A named pipe (a list made by the shell's process substitution) is read
// like any file; /dev/zero given by mistake does not fill the memory.
struct FileText {
  std::string text;
  std::string error; // empty when the file was read
};

FileText ReadWholeFile(const std::string& path, std::size_t mostBytes) {
  FileText result;
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    result.error = std::strerror(errno);
    return result;
  }
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) {
      break;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      result.error = std::strerror(errno);
      break;
    }
    result.text.append(buffer, static_cast<std::size_t>(got));
    if (result.text.size() > mostBytes) {
      result.error = "it is larger than " + std::to_string(mostBytes >> 20) + " MiB";
      break;
    }
  }
  return result;
}

// A line read with getline, without the carriage return that a CRLF line end leaves before it.
void DropCarriageReturn(std::string& line) {
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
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
    if (!nulSeparated) {
      DropCarriageReturn(path);
    }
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
  DropCarriageReturn(password);
  return password;
}

std::optional<std::string> ReadListAndPassword(ConversionOptions& options,
                                               std::istream& standardInput) {
  if (options.filesFrom == "-") {
    if (!ReadFileList(standardInput, options.nulSeparated, options.files)) {
      return std::string("the list of files on standard input cannot be read");
    }
  } else if (!options.filesFrom.empty()) {
    const FileText list = ReadWholeFile(options.filesFrom, kLargestList);
    if (!list.error.empty()) {
      return "the list of files '" + options.filesFrom + "' cannot be read: " + list.error;
    }
    std::istringstream listText(list.text);
    ReadFileList(listText, options.nulSeparated, options.files);
  }
  if (!options.passwordFile.empty()) {
    const FileText file = ReadWholeFile(options.passwordFile, kLargestPasswordFile);
    const std::string source = "no password can be read from '" + options.passwordFile + "'";
    if (!file.error.empty()) {
      return source + ": " + file.error;
    }
    std::istringstream text(file.text);
    std::optional<std::string> password = ReadPassword(text);
    if (!password) {
      return source + ": it is empty";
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

std::optional<std::string> OutputFolderProblem(const std::string& folder) {
  const std::string named = "the output folder '" + folder + "' ";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) {
    return named + FolderReason(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return named + "is not a folder";
  }
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return named + "cannot be written to: " + std::strerror(errno);
  }
  return std::nullopt;
}

// The template the images are named by; one that does not read fails every document in the
// converter, whatever the claims say.
NameTemplate ImageNamesOf(const ConversionOptions& options) {
  // A multi-page file is claimed by its one name.
  const NameScope scope = options.engine.multipage && options.imageFormat == ImageFormat::Tiff
                              ? NameScope::Document
                              : NameScope::Page;
  if (options.engine.imageNames.empty())
    return NameTemplate::DefaultFor(scope);
  std::string unused;
  return NameTemplate::Parse(options.engine.imageNames, unused, scope)
      .value_or(NameTemplate::DefaultFor(scope));
}

JobOutcome RunConversionJob(const ConversionOptions& options, const DocumentConverter& converter,
                            const std::function<bool()>& interruptRequested,
                            JobObserver& observer) {
  if (OutputFolderProblem(options.outputDir)) {
    return JobOutcome::InvalidOutputFolder;
  }
  OutputClaims claims(ImageNamesOf(options));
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
