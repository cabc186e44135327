// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/cli/ChildProcess.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

namespace clitest {
namespace {

// Runs a program through fork and exec, then gathers how it ended and what it wrote. The
// constructor prepares every string, the argument array and any pseudo-terminal, then forks;
// ExecChild connects the descriptors in the child, and Wait reaps it before reading the captured
// output. A positive pid_ stands for a child not yet reaped. Wait resets it to -1, so that Signal
// and the destructor cannot reach another process that has since been given the same number.
std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void ExecChild(const std::string& program, std::vector<char*>& argv,
                            const std::string& workingDir, const std::string& outPath,
                            const std::string& errPath, int terminalSide, const ChildSetup& setup) {
  // O_TRUNC clears what an earlier run left in the same capture folder. With a descriptor supplied
  // in setup, no stdout file is created here.
  const int out = setup.standardOutput >= 0
                      ? setup.standardOutput
                      : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int err =
      terminalSide >= 0 ? terminalSide : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int in = open("/dev/null", O_RDONLY);
  // A failure here or in execv ends the child with status 127, so Started() is still true and Wait
  // reports exitCode 127.
  if (out < 0 || err < 0 || in < 0 || dup2(out, STDOUT_FILENO) < 0 ||
      dup2(err, STDERR_FILENO) < 0 || dup2(in, STDIN_FILENO) < 0 ||
      chdir(workingDir.c_str()) != 0) {
    _exit(127);
  }
  // The test runner may have set SIGINT to be ignored; the tool must see it as a user sends it.
  signal(SIGINT, SIG_DFL);
  // The limit survives exec and also covers the captured output files. With the hard limit lowered
  // too, an unprivileged child cannot raise it again.
  if (setup.fileSizeLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(setup.fileSizeLimit),
                       static_cast<rlim_t>(setup.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      _exit(127);
    }
  }
  execv(program.c_str(), argv.data());
  _exit(127);
}

} // namespace

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::filesystem::path& workingDir,
                           const std::filesystem::path& captureDir, const ChildSetup& setup)
    : outPath_(captureDir / "stdout.txt"), errPath_(captureDir / "stderr.txt") {
  // All allocation happens before the fork, since the child may not allocate between fork and
  // exec.
  const std::string programText = program.string();
  const std::string workingText = workingDir.string();
  const std::string outText = outPath_.string();
  const std::string errText = errPath_.string();
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(programText);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv holds pointers into the strings of storage, so storage must not change from here on.
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  int terminalSide = -1;
  if (setup.errorStream == ErrorStream::Terminal) {
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    // On failure pid_ stays -1: Started() is false and Wait returns a default result. A failed
    // fork ends the same way.
    if (openpty(&terminal_, &terminalSide, nullptr, nullptr, &size) != 0) {
      return;
    }
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (terminal_ >= 0) {
      close(terminal_);
    }
    ExecChild(programText, argv, workingText, outText, errText, terminalSide, setup);
  }
  // Were this copy left open, the read loop in Wait would never see the terminal's other side
  // close and would block.
  if (terminalSide >= 0) {
    close(terminalSide);
  }
}

ChildProcess::~ChildProcess() {
  // The kill covers a test that returns early; waitpid then keeps the dead child from staying a
  // zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminal_ >= 0) {
    close(terminal_);
  }
}

void ChildProcess::Signal(int signalNumber) const {
  // kill with -1 would signal every process the caller may signal.
  if (pid_ > 0) {
    kill(pid_, signalNumber);
  }
}

ProcessResult ChildProcess::Wait() {
  ProcessResult result;
  // A child that never started, or a second call, gives the default result with exitCode -1.
  if (pid_ <= 0) {
    return result;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      pid_ = -1;
      return result;
    }
  }
  pid_ = -1;
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  result.out = ReadWhole(outPath_);
  if (terminal_ < 0) {
    result.err = ReadWhole(errPath_);
    return result;
  }
  // What the child left in the terminal; the read fails once it is drained and the child gone.
  char buffer[4096];
  for (ssize_t got = 0; (got = read(terminal_, buffer, sizeof buffer)) > 0;) {
    result.err.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal_);
  terminal_ = -1;
  return result;
}

bool PseudoTerminalsAvailable() {
  int ours = -1;
  int theirs = -1;
  if (openpty(&ours, &theirs, nullptr, nullptr, nullptr) != 0) {
    return false;
  }
  close(ours);
  close(theirs);
  return true;
}

ProcessResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::filesystem::path& workingDir,
                         const std::filesystem::path& captureDir, ErrorStream errorStream) {
  ChildProcess child(program, args, workingDir, captureDir, errorStream);
  return child.Wait();
}

} // namespace clitest
