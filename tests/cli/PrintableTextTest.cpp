// SPDX-License-Identifier: AGPL-3.0-or-later
// Names reach the terminal only as printable text: nothing in them can split a result line or
// act as a terminal command.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cli/ConsoleReporter.h"

namespace quorvane::cli {
namespace {

// Checks that names and messages are escaped before ConsoleReporter writes them. The first test
// pins PrintableText with a table: valid UTF-8 passes through, a backslash is doubled, and
// controls, a direction override and malformed bytes become visible escapes. The second drives a
// reporter over string streams and looks for the same escapes in its output.
TEST(CliPrintableText, ControlsAndBadBytesAreEscapedAndTheRestKept) {
  // Some literals are split because a hex escape swallows the hex digits after it: \x9b followed
  // by 31m would read as one oversized number. The NUL case passes its length, 8, or the string
  // would end at "nul".
  const struct {
    std::string text;
    std::string printable;
  } cases[] = {
      {"plain report.pdf", "plain report.pdf"},
      {"two\nlines\r\tand\\", "two\\nlines\\r\\tand\\\\"},
      {"\x1b[31mred\x07\x7f", "\\x1b[31mred\\x07\\x7f"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\x84"},
      {"\xc2\x9b"
       "31m",
       "\\u009b31m"}, // C1 CSI
      {"evil\xe2\x80\xae"
       "fdp.exe",
       "evil\\u202efdp.exe"},                                  // right-to-left override
      {"\xff\xfe cut \xe6\x97", "\\xff\\xfe cut \\xe6\\x97"},  // not UTF-8, a cut sequence
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"}, // overlong, surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableText(c.text), c.printable);
  }
}

TEST(CliPrintableText, ResultLinesAndProgressNeverCarryARawControl) {
  std::ostringstream results;
  std::ostringstream progress;
  std::ostringstream warnings;
  ConsoleReporter reporter(results, &progress, 80, &warnings);
  const std::string path = "dir/evil\n\x1b]0;title\x07.pdf";
  reporter.DocumentStarted(0, 1, path);
  DocumentResult result;
  result.pagesWritten = 1;
  result.warnings = {"Page 1 of " + path + " has errors in its content."};
  reporter.DocumentFinished(path, result);
  EXPECT_EQ(results.str(), "dir/evil\\n\\x1b]0;title\\x07.pdf: Completed (1 page)\n");
  EXPECT_EQ(warnings.str(), "Warning: Page 1 of dir/evil\\n\\x1b]0;title\\x07.pdf has errors in "
                            "its content.\n");
  EXPECT_NE(progress.str().find("evil\\n\\x1b]0;title\\x07.pdf"), std::string::npos);
  // This forbids a newline of the reporter's own too, not just the one in the path.
  EXPECT_EQ(progress.str().find('\n'), std::string::npos);
  EXPECT_EQ(progress.str().find('\x07'), std::string::npos);
}

} // namespace
} // namespace quorvane::cli
