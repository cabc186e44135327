#include "cli/Options.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

namespace quorvane::cli {
namespace {

struct NamedValue {
  std::string_view name;
  int value;
};

// "jpg" is accepted beside "jpeg" because it is the extension people see on the files.
constexpr std::array kFormatNames{
    NamedValue{"jpeg", kImageFormatJpeg}, NamedValue{"jpg", kImageFormatJpeg},
    NamedValue{"png", kImageFormatPng}, NamedValue{"gif", kImageFormatGif}};

constexpr std::array kQualityNames{
    NamedValue{"low", kImageQualityLow}, NamedValue{"normal", kImageQualityNormal},
    NamedValue{"good", kImageQualityGood}, NamedValue{"super", kImageQualitySuper}};

std::string ToLower(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

template <std::size_t N>
std::optional<int> LookUpName(const std::array<NamedValue, N>& table, std::string_view name) {
  const std::string lower = ToLower(name);
  for (const NamedValue& entry : table) {
    if (entry.name == lower) {
      return entry.value;
    }
  }
  return std::nullopt;
}

enum class ValueOption { Format, Quality, Output };

// Which option takes a value, by every spelling it may be written in.
std::optional<ValueOption> ValueOptionNamed(std::string_view name) {
  if (name == "-f" || name == "--format") {
    return ValueOption::Format;
  }
  if (name == "-q" || name == "--quality") {
    return ValueOption::Quality;
  }
  if (name == "-o" || name == "--output") {
    return ValueOption::Output;
  }
  return std::nullopt;
}

// Splits "--name=value" and "-xvalue" into the option and its attached value.
std::pair<std::string_view, std::optional<std::string_view>>
SplitAttachedValue(std::string_view arg) {
  if (arg.starts_with("--")) {
    const std::size_t equals = arg.find('=');
    if (equals == std::string_view::npos) {
      return {arg, std::nullopt};
    }
    return {arg.substr(0, equals), arg.substr(equals + 1)};
  }
  if (arg.size() > 2) {
    return {arg.substr(0, 2), arg.substr(2)};
  }
  return {arg, std::nullopt};
}

std::string Quoted(std::string_view text) {
  return "'" + std::string(text) + "'";
}

// Stores one option's value; an error message when the value is not one the option takes.
std::optional<std::string> ApplyValue(ValueOption option, std::string_view optionName,
                                      std::string_view value, ConversionOptions& options) {
  switch (option) {
  case ValueOption::Format:
    if (const auto format = LookUpName(kFormatNames, value)) {
      options.imageFormat = *format;
      return std::nullopt;
    }
    return "unknown image format " + Quoted(value) + " (choose jpeg, png or gif)";
  case ValueOption::Quality:
    if (const auto quality = LookUpName(kQualityNames, value)) {
      options.imageQuality = *quality;
      return std::nullopt;
    }
    return "unknown quality " + Quoted(value) + " (choose low, normal, good or super)";
  case ValueOption::Output:
    if (value.empty()) {
      return "option " + std::string(optionName) + " needs a folder name";
    }
    options.outputDir = std::string(value);
    return std::nullopt;
  }
  return std::nullopt;
}

bool IsOption(std::string_view arg) {
  return arg.size() > 1 && arg.front() == '-';
}

} // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ConversionOptions options;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (optionsEnded || !IsOption(arg)) {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      return ShowHelp{};
    }
    if (arg == "--version") {
      return ShowVersion{};
    }
    if (arg == "--quiet") {
      options.quiet = true;
      continue;
    }
    const auto [name, attached] = SplitAttachedValue(arg);
    const std::optional<ValueOption> option = ValueOptionNamed(name);
    if (!option) {
      return UsageError{"unknown option " + Quoted(arg)};
    }
    std::string_view value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return UsageError{"option " + Quoted(name) + " needs a value"};
    }
    if (auto error = ApplyValue(*option, name, value, options)) {
      return UsageError{std::move(*error)};
    }
  }
  if (options.files.empty()) {
    return UsageError{"no PDF files given"};
  }
  return options;
}

std::string UsageLine(std::string_view programName) {
  const std::string name(programName);
  return "Usage: " + name +
         " [-f jpeg|png|gif] [-q low|normal|good|super] [-o DIR] [--quiet] [--] FILE...\n"
         "Try '" +
         name + " --help' for more information.\n";
}

std::string HelpText(std::string_view programName) {
  const std::string name(programName);
  return "Usage: " + name +
         " [OPTION]... [--] FILE...\n"
         "Turns every page of each PDF FILE into one image file in the output folder, named\n"
         "after the document and the zero-based page number (report_0000.jpg, report_0001.jpg,\n"
         "...). An image of the same name left by an earlier run is replaced, but a document\n"
         "whose images would replace those of an earlier document of the same run (the same\n"
         "name, another folder) fails before it writes anything.\n"
         "\n"
         "Options:\n"
         "  -f, --format FORMAT    image format: jpeg (default), png or gif\n"
         "  -q, --quality QUALITY  page magnification: low (100 %), normal (200 %, default),\n"
         "                         good (300 %) or super (400 %)\n"
         "  -o, --output DIR       existing folder for the images (default: the current folder)\n"
         "      --quiet            no progress bar\n"
         "  -h, --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "  --                     every argument after this one is a file name, even when it\n"
         "                         begins with '-'\n"
         "\n"
         "Every file given is converted, even when an earlier one fails. One line per document\n"
         "goes to standard output:\n"
         "  PATH: Completed (N pages)\n"
         "  PATH: Error: MESSAGE\n"
         "  PATH: Stopped\n"
         "A progress bar is drawn on standard error when it is a terminal.\n"
         "\n"
         "Ctrl-C (SIGINT) stops after the page being written: that document is reported as\n"
         "Stopped and the documents after it are not started. A second Ctrl-C, SIGTERM, SIGHUP\n"
         "or SIGPIPE ends the program at once, by that signal; the page being written then\n"
         "leaves no file behind.\n"
         "\n"
         "Exit status:\n"
         "  0    every document was converted\n"
         "  1    at least one document failed\n"
         "  2    the command line is wrong, or the output folder does not exist\n"
         "  130  stopped by Ctrl-C (SIGINT)\n";
}

} // namespace quorvane::cli
