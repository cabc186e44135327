// quorvane-convert: the command-line front end. It parses the command line into a job, runs the
// job on the conversion core and turns the outcome into the exit status.

#include <sys/ioctl.h>
#include <unistd.h>

#include <iostream>
#include <string>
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

int RunConversion(ConversionOptions options) {
  if (const auto error = ReadListAndPassword(options, std::cin)) {
    std::cerr << kProgramName << ": " << *error << '\n';
    return static_cast<int>(ExitCode::Usage);
  }
  const bool showProgress = !options.quiet && isatty(STDERR_FILENO) == 1;
  InstallSignalHandlers();
  JobOutcome outcome = JobOutcome::AllConverted;
  // The first Ctrl-C waits for the page being drawn, unless that page is taking long.
  options.engine.stopUrgency = [] {
    return InterruptRequested() ? StopUrgency::AfterGrace : StopUrgency::None;
  };
  const DocumentConverter converter = EngineConverter(options.engine);
  if (options.json) {
    JsonLinesReporter reporter(std::cout);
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
