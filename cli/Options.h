// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "conversion/ConversionTypes.h"

namespace quorvane::cli {

// What one run of quorvane-convert is asked to do with the documents it is given.
struct ConversionOptions {
  ImageFormat imageFormat = ImageFormat::Jpeg;
  Quality imageQuality = Quality::Normal;
  std::string outputDir = ".";
  bool quiet = false;
  std::vector<std::string> files;
  // Pages, resolution or longer side, worker threads and skipping, as the engine takes them; the
  // password is filled in from passwordFile or standard input once the command line is read.
  ConvertOptions engine;
  bool json = false;         // one JSON object per document instead of the text lines
  std::string filesFrom;     // a file that lists more documents, "-" for standard input
  bool nulSeparated = false; // the list's names end with NUL instead of a line break
  std::string passwordFile;  // the password is the first line of this file
  bool passwordFromStdin = false;
};

// Lowest and highest resolution that -r accepts, in dots per inch.
inline constexpr int kLowestResolution = 36;
inline constexpr int kHighestResolution = 2400;
// Most pixels that --scale-to accepts for the longer side, as the engine's largest side.
inline constexpr int kLargestScaleTo = 32767;
// Most worker threads that -j accepts.
inline constexpr int kMostWorkerThreads = 256;
// Smallest budget that --memory-limit accepts: below it ordinary pages no longer fit.
inline constexpr std::size_t kSmallestMemoryLimit = std::size_t{64} << 20;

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

// Reads a page list as people write it, pages counted from 1: "1-3,7,10-". Ranges come back
// counted from 0 as the engine takes them; none when the text is not such a list.
std::optional<std::vector<PageRange>> ParsePageList(std::string_view text);

// Reads a size as --memory-limit takes it: a whole number of bytes, or of KiB, MiB, GiB or TiB
// when K, M, G or T (either case) follows it: "512M", "2g", "1048576". None for anything else,
// a size too large to count included.
std::optional<std::size_t> ParseMemorySize(std::string_view text);

} // namespace quorvane::cli
