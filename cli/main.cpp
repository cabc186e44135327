// SPDX-License-Identifier: AGPL-3.0-or-later
// quorvane-convert: the command-line front end. It parses the command line into a job, runs the
// job on the conversion core and turns the outcome into the exit status.

#include <sys/ioctl.h>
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
#include "cli/HiddenTyping.h"
#include "cli/Interrupt.h"
#include "cli/Job.h"
#include "cli/Options.h"
#include "cli/WholeWrites.h"

namespace {

using namespace quorvane;
using namespace quorvane::cli;

constexpr const char* kProgramName = "quorvane-convert";
// The lines --version prints after the program's name and version.
constexpr const char* kLicenceText =
    "License: AGPL-3.0-or-later <https://www.gnu.org/licenses/agpl-3.0.html>\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";
constexpr std::size_t kDefaultTerminalWidth = 80;

std::size_t TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kDefaultTerminalWidth;
}

// Says on standard error, in one line with the program's name, what keeps the run from going on.
void ReportError(const std::string& message) {
  WriteWhole(STDERR_FILENO, std::string(kProgramName) + ": " + PrintableText(message) + "\n");
}

int ReportUsageError(const UsageError& error) {
  WriteWhole(STDERR_FILENO, std::string(kProgramName) + ": " + PrintableText(error.message) + "\n" +
                                UsageLine(kProgramName));
  return static_cast<int>(ExitCode::Usage);
}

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
  // Checked before a password is asked for, which would be typed for nothing.
  if (const auto problem = OutputFolderProblem(options.outputDir)) {
    ReportError(*problem);
    return static_cast<int>(ExitCode::Usage);
  }
  if (const auto error = ReadInputs(options)) {
    ReportError(*error);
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
  // Each line leaves in one write, whole, even when a signal ends the run meanwhile.
  WholeWriteBuffer resultsBuffer(STDOUT_FILENO);
  WholeWriteBuffer messagesBuffer(STDERR_FILENO);
  std::ostream results(&resultsBuffer);
  std::ostream messages(&messagesBuffer);
  if (options.json) {
    JsonLinesReporter reporter(results, &messages);
    outcome = RunConversionJob(options, converter, InterruptRequested, reporter);
  } else {
    ConsoleReporter reporter(results, showProgress ? &messages : nullptr,
                             TerminalWidth(STDERR_FILENO), &messages);
    outcome = RunConversionJob(options, converter, InterruptRequested, reporter);
  }
  if (outcome == JobOutcome::InvalidOutputFolder) {
    // The folder went away or changed since it was checked.
    ReportError(OutputFolderProblem(options.outputDir)
                    .value_or("the output folder '" + options.outputDir + "' cannot be used"));
  }
  int exitCode = ExitCodeFor(outcome);
  if (!results.flush()) {
    // The per-document lines are the record of the run; losing them is not a success. A closed
    // pipe (EPIPE, SIGPIPE being ignored) lands here too, after every document was converted.
    ReportError("the results could not be written to standard output");
    if (exitCode == static_cast<int>(ExitCode::Success)) {
      exitCode = static_cast<int>(ExitCode::DocumentFailed);
    }
  }
  return exitCode;
}

template <class... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };
// Clang before 17 deduces no template arguments for an aggregate without it.
template <class... Handlers> Overloaded(Handlers...) -> Overloaded<Handlers...>;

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
                   std::cout << kProgramName << ' ' << QUORVANE_VERSION << '\n' << kLicenceText;
                   return 0;
                 },
                 [](const UsageError& error) { return ReportUsageError(error); }},
      ParseCommandLine(args));
}
