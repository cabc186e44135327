// quorvane-convert: the command-line front end. It parses the command line into a job, runs the
// job on the conversion core and turns the outcome into the exit status.

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cli/ConsoleReporter.h"
#include "cli/Interrupt.h"
#include "cli/Job.h"
#include "cli/Options.h"

namespace {

using namespace quorvane::cli;

constexpr const char* kProgramName = "quorvane-convert";
constexpr std::size_t kDefaultTerminalWidth = 80;

std::size_t TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultTerminalWidth;
}

int ReportUsageError(const UsageError& error) {
  std::cerr << kProgramName << ": " << error.message << '\n' << UsageLine(kProgramName);
  return static_cast<int>(ExitCode::Usage);
}

// Keeps what is typed at the terminal fd from being shown, for as long as it lives.
class HiddenTyping {
public:
  explicit HiddenTyping(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) {
      return;
    }
    termios hidden = saved_;
    hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd_, TCSAFLUSH, &hidden) == 0;
  }
  ~HiddenTyping() {
    if (active_) {
      tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
  }
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;

private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Reads the list of files and the password; a password typed at a terminal is asked for and not
// shown.
std::optional<std::string> ReadInputs(ConversionOptions& options) {
  if (!options.passwordFromStdin || isatty(STDIN_FILENO) != 1) {
    return ReadListAndPassword(options, std::cin);
  }
  std::optional<std::string> error;
  {
    // Hidden before the prompt shows, so that nothing typed after the prompt is shown.
    const HiddenTyping hidden(STDIN_FILENO);
    std::cerr << "Password: " << std::flush;
    error = ReadListAndPassword(options, std::cin);
  }
  std::cerr << '\n';
  return error;
}

int RunConversion(ConversionOptions options) {
  if (const auto error = ReadInputs(options)) {
    std::cerr << kProgramName << ": " << *error << '\n';
    return static_cast<int>(ExitCode::Usage);
  }
  if (options.engine.workerThreads == 0) {
    options.engine.workerThreads =
        static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  }
  const bool showProgress = !options.quiet && isatty(STDERR_FILENO) == 1;
  InstallSignalHandlers();
  JobOutcome outcome = JobOutcome::AllConverted;
  // The first Ctrl-C waits for the page being drawn, unless that page is taking long.
  options.engine.stopUrgency = [] {
    return InterruptRequested() ? StopUrgency::AfterGrace : StopUrgency::None;
  };
  const DocumentConverter converter = EngineConverter(options);
  if (options.json) {
    JsonLinesReporter reporter(std::cout, &std::cerr);
    outcome = RunConversionJob(options, converter, InterruptRequested, reporter);
  } else {
    ConsoleReporter reporter(std::cout, showProgress ? &std::cerr : nullptr,
                             TerminalWidth(STDERR_FILENO), &std::cerr);
    outcome = RunConversionJob(options, converter, InterruptRequested, reporter);
  }
  if (outcome == JobOutcome::InvalidOutputFolder) {
    std::cerr << "The output folder is invalid. Please choose another output folder.\n";
  }
  int exitCode = ExitCodeFor(outcome);
  if (!std::cout.flush()) {
    // The per-document lines are the record of the run; losing them is not a success. A closed
    // pipe (EPIPE, SIGPIPE being ignored) lands here too, after every document was converted.
    std::cerr << kProgramName << ": the results could not be written to standard output\n";
    if (exitCode == static_cast<int>(ExitCode::Success)) {
      exitCode = static_cast<int>(ExitCode::DocumentFailed);
    }
  }
  return exitCode;
}

template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

} // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return std::visit(
      Overloaded{[](ConversionOptions options) { return RunConversion(std::move(options)); },
                 [](const ShowHelp&) {
                   std::cout << HelpText(kProgramName);
                   return 0;
                 },
                 [](const ShowVersion&) {
                   std::cout << kProgramName << ' ' << QUORVANE_VERSION << '\n';
                   return 0;
                 },
                 [](const UsageError& error) { return ReportUsageError(error); }},
      ParseCommandLine(args));
}
