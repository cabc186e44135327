#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "conversion/ConvertDocument.h"

namespace quorvane::cli {

// What one run of quorvane-convert is asked to do with the documents it is given.
struct ConversionOptions {
  int imageFormat = kImageFormatJpeg;
  int imageQuality = kImageQualityNormal;
  std::string outputDir = ".";
  bool quiet = false;
  std::vector<std::string> files;
};

struct ShowHelp {};
struct ShowVersion {};
// A command line that cannot be run; message says what is wrong with it, in one line.
struct UsageError {
  std::string message;
};

using ParsedCommandLine = std::variant<ConversionOptions, ShowHelp, ShowVersion, UsageError>;

// Reads the arguments that follow the program name. Options may stand before, between and after
// file names until "--", after which every argument is a file name. --help and --version win over
// everything else on the line, except a usage error that comes before them.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The full text of --help, for a program called programName.
std::string HelpText(std::string_view programName);

// The short reminder printed after a usage error.
std::string UsageLine(std::string_view programName);

} // namespace quorvane::cli
