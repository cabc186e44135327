#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "cli/Options.h"

namespace quorvane::cli {
namespace {

struct GoodCase {
  const char* name;
  std::vector<std::string> args;
  int imageFormat;
  int imageQuality;
  std::string outputDir;
  bool quiet;
  std::vector<std::string> files;
};

// Parameters print as their names in test listings.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.name;
}

class CliOptionsGood : public testing::TestWithParam<GoodCase> {};

TEST_P(CliOptionsGood, ParsesIntoOptions) {
  const GoodCase& c = GetParam();
  const ParsedCommandLine parsed = ParseCommandLine(c.args);
  const auto* options = std::get_if<ConversionOptions>(&parsed);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->imageFormat, c.imageFormat);
  EXPECT_EQ(options->imageQuality, c.imageQuality);
  EXPECT_EQ(options->outputDir, c.outputDir);
  EXPECT_EQ(options->quiet, c.quiet);
  EXPECT_EQ(options->files, c.files);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliOptionsGood,
    testing::Values(
        GoodCase{
            "defaults", {"a.pdf"}, kImageFormatJpeg, kImageQualityNormal, ".", false, {"a.pdf"}},
        GoodCase{"all_short",
                 {"-f", "png", "-q", "super", "-o", "/tmp/out", "--quiet", "a.pdf", "b.pdf"},
                 kImageFormatPng,
                 kImageQualitySuper,
                 "/tmp/out",
                 true,
                 {"a.pdf", "b.pdf"}},
        GoodCase{"long_with_equals",
                 {"--format=gif", "--quality=low", "--output=out dir", "a.pdf"},
                 kImageFormatGif,
                 kImageQualityLow,
                 "out dir",
                 false,
                 {"a.pdf"}},
        GoodCase{"long_separate",
                 {"--format", "jpeg", "--quality", "good", "--output", "o", "a.pdf"},
                 kImageFormatJpeg,
                 kImageQualityGood,
                 "o",
                 false,
                 {"a.pdf"}},
        GoodCase{"attached_short_values",
                 {"-fgif", "-qgood", "-oout", "a.pdf"},
                 kImageFormatGif,
                 kImageQualityGood,
                 "out",
                 false,
                 {"a.pdf"}},
        GoodCase{"names_ignore_case_and_jpg",
                 {"-f", "JPG", "-q", "Super", "a.pdf"},
                 kImageFormatJpeg,
                 kImageQualitySuper,
                 ".",
                 false,
                 {"a.pdf"}},
        GoodCase{"options_after_files_and_last_wins",
                 {"a.pdf", "-f", "png", "b.pdf", "-f", "gif"},
                 kImageFormatGif,
                 kImageQualityNormal,
                 ".",
                 false,
                 {"a.pdf", "b.pdf"}},
        GoodCase{"double_dash_makes_dashed_names_files",
                 {"-q", "low", "--", "-x.pdf", "--help", "--", "-f"},
                 kImageFormatJpeg,
                 kImageQualityLow,
                 ".",
                 false,
                 {"-x.pdf", "--help", "--", "-f"}},
        GoodCase{
            "lone_dash_is_a_file", {"-"}, kImageFormatJpeg, kImageQualityNormal, ".", false, {"-"}},
        GoodCase{"value_may_begin_with_dash",
                 {"-o", "-out", "a.pdf"},
                 kImageFormatJpeg,
                 kImageQualityNormal,
                 "-out",
                 false,
                 {"a.pdf"}}),
    [](const testing::TestParamInfo<GoodCase>& param) { return std::string(param.param.name); });

struct BadCase {
  const char* name;
  std::vector<std::string> args;
  std::string messagePart;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class CliOptionsBad : public testing::TestWithParam<BadCase> {};

TEST_P(CliOptionsBad, IsAUsageError) {
  const BadCase& c = GetParam();
  const ParsedCommandLine parsed = ParseCommandLine(c.args);
  const auto* error = std::get_if<UsageError>(&parsed);
  ASSERT_NE(error, nullptr);
  EXPECT_NE(error->message.find(c.messagePart), std::string::npos) << error->message;
  EXPECT_EQ(error->message.find('\n'), std::string::npos) << "one line";
}

INSTANTIATE_TEST_SUITE_P(
    Table, CliOptionsBad,
    testing::Values(BadCase{"nothing", {}, "no PDF files"},
                    BadCase{"options_but_no_files", {"-f", "png", "--quiet"}, "no PDF files"},
                    BadCase{"only_double_dash", {"--"}, "no PDF files"},
                    BadCase{"unknown_short", {"-x", "a.pdf"}, "'-x'"},
                    BadCase{"unknown_long", {"--colour", "a.pdf"}, "'--colour'"},
                    BadCase{"dashed_file_without_double_dash", {"-x.pdf"}, "'-x.pdf'"},
                    BadCase{"unknown_format", {"-f", "bmp", "a.pdf"}, "'bmp'"},
                    BadCase{"unknown_quality", {"-q", "ultra", "a.pdf"}, "'ultra'"},
                    BadCase{"empty_format", {"--format=", "a.pdf"}, "''"},
                    BadCase{"missing_format_value", {"a.pdf", "-f"}, "'-f'"},
                    BadCase{"missing_quality_value", {"a.pdf", "--quality"}, "'--quality'"},
                    BadCase{"missing_output_value", {"a.pdf", "-o"}, "'-o'"},
                    BadCase{"empty_output", {"-o", "", "a.pdf"}, "folder"},
                    BadCase{"error_before_help", {"-x", "--help"}, "'-x'"}),
    [](const testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });

TEST(CliOptions, HelpAndVersionWinOverFilesAndLaterErrors) {
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(ParseCommandLine({"a.pdf", "--help", "-x"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(ParseCommandLine({"-h"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(ParseCommandLine({"--version", "-f", "bmp"})));
}

TEST(CliOptions, HelpExplainsOptionsOutputAndExitStatuses) {
  const std::string help = HelpText("quorvane-convert");
  for (const char* part : {"-f, --format", "-q, --quality", "-o, --output", "--quiet", "--version",
                           "Completed (N pages)", "Error: MESSAGE", "Stopped", "SIGINT", "130"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

} // namespace
} // namespace quorvane::cli
