// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Runs quorvane-convert as a child process with its output captured in files, for the tests that
// treat the tool as a user would.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace clitest {

struct ProcessResult {
  int exitCode = -1;  // the status passed to exit, or -1 when a signal ended the process
  int termSignal = 0; // the signal that ended it, or 0
  std::string out;
  std::string err;
};

enum class ErrorStream { File, Terminal };

// What a child gets besides the defaults.
struct ChildSetup {
  ErrorStream errorStream = ErrorStream::File;
  int standardOutput = -1; // given to the child as its standard output instead of the file
  long fileSizeLimit = -1; // bytes, set as the child's RLIMIT_FSIZE; -1 leaves it alone
};

// A started child whose standard output goes to a file in captureDir; its standard error goes to
// another file there, or to a pseudo-terminal 100 columns wide when errorStream says so.
class ChildProcess {
public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& workingDir, const std::filesystem::path& captureDir,
               ErrorStream errorStream = ErrorStream::File)
      : ChildProcess(program, args, workingDir, captureDir, ChildSetup{errorStream}) {}
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& workingDir, const std::filesystem::path& captureDir,
               const ChildSetup& setup);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  void Signal(int signalNumber) const;
  // Waits for the end of the child and collects what it wrote.
  ProcessResult Wait();

private:
  pid_t pid_ = -1;
  int terminal_ = -1; // our end of the child's pseudo-terminal, or -1
  std::filesystem::path outPath_;
  std::filesystem::path errPath_;
};

// False on machines where no pseudo-terminal can be opened (some containers).
bool PseudoTerminalsAvailable();

// Starts the program and waits for it.
ProcessResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir,
                         const std::filesystem::path& captureDir,
                         ErrorStream errorStream = ErrorStream::File);

} // namespace clitest
