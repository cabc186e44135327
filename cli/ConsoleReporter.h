// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/Job.h"

namespace quorvane::cli {

// text with every control character, the backslash and the invisible bidirectional overrides
// written as escapes (\n, \r, \t, \\, \xNN for other bytes below 0x20, DEL and bytes that
// are not UTF-8, \uNNNN for C1 controls and bidirectional overrides), so that a file name can
// neither split a line nor send anything to the terminal but its printable characters.
std::string PrintableText(std::string_view text);

// One line of progress, exactly width characters or fewer: a bar for the whole run followed by
// the document being converted and its page count. fraction is clamped to 0..1.
std::string RenderProgressLine(double fraction, std::size_t documentNumber,
                               std::size_t documentCount, std::string_view path, int pagesWritten,
                               std::size_t width);

// Prints one result line per document on results, and, when progress is not null, keeps a
// progress line redrawn in place on it (a terminal). The progress line is wiped before every
// result line so that the two never mix when both streams reach the same terminal. A document's
// warnings go to warnings, when given, one "Warning: " line each, before its result line. Every
// line is passed through PrintableText.
class ConsoleReporter final : public JobObserver {
public:
  ConsoleReporter(std::ostream& results, std::ostream* progress, std::size_t terminalWidth,
                  std::ostream* warnings = nullptr);
  ~ConsoleReporter() override;
  ConsoleReporter(const ConsoleReporter&) = delete;
  ConsoleReporter& operator=(const ConsoleReporter&) = delete;

  void DocumentStarted(std::size_t index, std::size_t count, const std::string& path) override;
  void PageWritten(int percent, int pagesWritten) override;
  void DocumentFinished(const std::string& path, const DocumentResult& result) override;

private:
  void DrawProgress();
  void ClearProgress();

  std::ostream& results_;
  std::ostream* progress_;
  std::size_t width_;
  std::ostream* warnings_;
  std::size_t index_ = 0;
  std::size_t count_ = 0;
  std::string path_;
  int percent_ = 0;
  int pagesWritten_ = 0;
  bool progressShown_ = false;
};

// The JSON object that stands for one document, on one line without its line break: path,
// status ("completed", "failed" or "stopped"), pages_written, pages_skipped, images (the paths
// written), skipped_images (the paths left as found), warnings (pages written with errors in
// their content) and, for a failure, message. A text that is
// not valid UTF-8 shows U+FFFD for each bad byte, and its exact bytes follow as numbers in a field
// named after it with "_bytes" added (path_bytes, images_bytes, ...).
std::string JsonLine(const std::string& path, const DocumentResult& result);

// Prints JsonLine for each document on results as the document ends, flushed at once, so that a
// run that is ended midway has said everything about the documents it finished.
class JsonLinesReporter final : public JobObserver {
public:
  // A document's warnings go to warnings, when given, as ConsoleReporter writes them.
  explicit JsonLinesReporter(std::ostream& results, std::ostream* warnings = nullptr)
      : results_(results), warnings_(warnings) {}

  void DocumentStarted(std::size_t, std::size_t, const std::string&) override {}
  void PageWritten(int, int) override {}
  void DocumentFinished(const std::string& path, const DocumentResult& result) override;

private:
  std::ostream& results_;
  std::ostream* warnings_;
};

} // namespace quorvane::cli
