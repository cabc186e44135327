// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/Options.h"

namespace quorvane::cli {
namespace {

// Feeds word lists to ParseCommandLine and checks which alternative of the returned variant comes
// back: conversion options, a usage error, a help request or a version request. Two tables drive
// parameterized suites, one for command lines that must parse and one for those that must be
// refused with a one-line message. The stand-alone tests then cover exact error wording, the
// settings handed on in the engine member, the page-list and memory-size parsers, and the help
// text. Tests share no state; each builds its own words and keeps the parse result in a local
// while it reads through a pointer into it.
struct GoodCase {
  // Serves both as the printed parameter and as the last part of the test name, so it must be
  // unique within its table and hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // The words after the program name; the program name itself is not among them.
  std::vector<std::string> args;
  ImageFormat imageFormat;
  Quality imageQuality;
  std::string outputDir;
  bool quiet;
  // Compared as a whole vector, so the order of the files counts as well as their names.
  std::vector<std::string> files;
};

// Parameters print as their names in test listings.
void PrintTo(const GoodCase& c, std::ostream* os) {
  *os << c.name;
}

// Empty because it only binds the suite to its parameter type. A TestWithParam fixture carries one
// such type, which is why the refused command lines have a fixture of their own.
class CliOptionsGood : public testing::TestWithParam<GoodCase> {};

TEST_P(CliOptionsGood, ParsesIntoOptions) {
  const GoodCase& c = GetParam();
  // Kept in a named local because get_if returns a pointer into the variant; the pointer would
  // dangle if the result were a temporary.
  const ParsedCommandLine parsed = ParseCommandLine(c.args);
  const auto* options = std::get_if<ConversionOptions>(&parsed);
  // get_if yields null when the variant holds another alternative, such as a usage error. ASSERT
  // leaves the test here, before the lines below dereference the pointer.
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->imageFormat, c.imageFormat);
  EXPECT_EQ(options->imageQuality, c.imageQuality);
  EXPECT_EQ(options->outputDir, c.outputDir);
  EXPECT_EQ(options->quiet, c.quiet);
  EXPECT_EQ(options->files, c.files);
}

// Rows are filled by position, so a new GoodCase field must be added at the same place in every
// row. The "defaults" row pins what an untouched option gives: JPEG, normal quality, the folder
// "." and not quiet. In the row where the last option wins, "-f png" is replaced by the later "-f
// gif", while both files around them are kept in order. After the first "--" every word is a file,
// so the second "--" in that row is itself a file name. The closing lambda puts each row's name in
// the test name in place of its index.
INSTANTIATE_TEST_SUITE_P(
    Table, CliOptionsGood,
    testing::Values(
        GoodCase{"defaults", {"a.pdf"}, ImageFormat::Jpeg, Quality::Normal, ".", false, {"a.pdf"}},
        GoodCase{"all_short",
                 {"-f", "png", "-q", "super", "-o", "/tmp/out", "--quiet", "a.pdf", "b.pdf"},
                 ImageFormat::Png,
                 Quality::Super,
                 "/tmp/out",
                 true,
                 {"a.pdf", "b.pdf"}},
        GoodCase{"long_with_equals",
                 {"--format=gif", "--quality=low", "--output=out dir", "a.pdf"},
                 ImageFormat::Gif,
                 Quality::Low,
                 "out dir",
                 false,
                 {"a.pdf"}},
        GoodCase{"long_separate",
                 {"--format", "jpeg", "--quality", "good", "--output", "o", "a.pdf"},
                 ImageFormat::Jpeg,
                 Quality::Good,
                 "o",
                 false,
                 {"a.pdf"}},
        GoodCase{"attached_short_values",
                 {"-fgif", "-qgood", "-oout", "a.pdf"},
                 ImageFormat::Gif,
                 Quality::Good,
                 "out",
                 false,
                 {"a.pdf"}},
        GoodCase{"names_ignore_case_and_jpg",
                 {"-f", "JPG", "-q", "Super", "a.pdf"},
                 ImageFormat::Jpeg,
                 Quality::Super,
                 ".",
                 false,
                 {"a.pdf"}},
        GoodCase{"options_after_files_and_last_wins",
                 {"a.pdf", "-f", "png", "b.pdf", "-f", "gif"},
                 ImageFormat::Gif,
                 Quality::Normal,
                 ".",
                 false,
                 {"a.pdf", "b.pdf"}},
        GoodCase{"double_dash_makes_dashed_names_files",
                 {"-q", "low", "--", "-x.pdf", "--help", "--", "-f"},
                 ImageFormat::Jpeg,
                 Quality::Low,
                 ".",
                 false,
                 {"-x.pdf", "--help", "--", "-f"}},
        GoodCase{
            "lone_dash_is_a_file", {"-"}, ImageFormat::Jpeg, Quality::Normal, ".", false, {"-"}},
        GoodCase{"value_may_begin_with_dash",
                 {"-o", "-out", "a.pdf"},
                 ImageFormat::Jpeg,
                 Quality::Normal,
                 "-out",
                 false,
                 {"a.pdf"}}),
    [](const testing::TestParamInfo<GoodCase>& param) { return std::string(param.param.name); });

struct BadCase {
  // Same naming rules as in GoodCase, since it too becomes part of the test name.
  const char* name;
  std::vector<std::string> args;
  // A piece of the message, not the whole: either the rule that was broken or the quoted word at
  // fault. This leaves the rest of the wording free to change; the full sentences are pinned by a
  // separate test further down.
  std::string messagePart;
};

// GoogleTest finds this overload through the namespace of BadCase, so the two must stay in the
// same namespace.
void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.name;
}

class CliOptionsBad : public testing::TestWithParam<BadCase> {};

TEST_P(CliOptionsBad, IsAUsageError) {
  const BadCase& c = GetParam();
  const ParsedCommandLine parsed = ParseCommandLine(c.args);
  const auto* error = std::get_if<UsageError>(&parsed);
  ASSERT_NE(error, nullptr);
  // On failure the real message is printed, since the search alone would only report a position.
  EXPECT_NE(error->message.find(c.messagePart), std::string::npos) << error->message;
  // Holds for each row of the table: a usage error must not contain a line break, even when it
  // quotes the user's own word.
  EXPECT_EQ(error->message.find('\n'), std::string::npos) << "one line";
}

// Number rows sit just outside the allowed range: 0 and 101 for 1 to 100, 35 and 2401 for 36 to
// 2400, 32768 for a top of 32767, and 63M for a floor of 64M. Rows such as "lossless_jpeg" and
// "mono_jpeg" give no -f, so they are refused on account of the JPEG default. Rows about a bad
// option mostly include "a.pdf", so that the absence of files cannot be the cause of the error. In
// "error_before_help" the bad "-x" comes before "--help" and wins; the opposite order is tested
// near the end.
INSTANTIATE_TEST_SUITE_P(
    Table, CliOptionsBad,
    testing::Values(
        BadCase{"nothing", {}, "no PDF files"},
        BadCase{"lossless_jpeg", {"--lossless", "a.pdf"}, "option --lossless is for -f webp"},
        BadCase{"quality_for_png",
                {"-f", "png", "--lossy-quality", "90", "a.pdf"},
                "option --lossy-quality is for -f jpeg and -f webp"},
        BadCase{"lossless_and_quality",
                {"-f", "webp", "--lossless", "--lossy-quality=90", "a.pdf"},
                "choose one of --lossless and --lossy-quality"},
        BadCase{"progressive_webp",
                {"-f", "webp", "--progressive", "a.pdf"},
                "option --progressive is for -f jpeg"},
        BadCase{"quality_zero", {"--lossy-quality", "0", "a.pdf"}, "takes 1 to 100"},
        BadCase{"quality_too_high", {"--lossy-quality", "101", "a.pdf"}, "takes 1 to 100"},
        BadCase{"name_without_page", {"--name", "{name}", "a.pdf"}, "gives every page the same"},
        BadCase{"multipage_of_jpeg", {"--multipage", "a.pdf"}, "option --multipage is for -f tiff"},
        BadCase{"multipage_of_png",
                {"-f", "png", "--multipage", "a.pdf"},
                "option --multipage is for -f tiff"},
        BadCase{"multipage_name_with_page",
                {"--name", "{name}_{page}", "-f", "tiff", "--multipage", "a.pdf"},
                "names pages"},
        BadCase{"multipage_name_with_number",
                {"-f", "tiff", "--multipage", "--name={number}", "a.pdf"},
                "names pages"},
        BadCase{"options_but_no_files", {"-f", "png", "--quiet"}, "no PDF files"},
        BadCase{"only_double_dash", {"--"}, "no PDF files"},
        BadCase{"unknown_short", {"-x", "a.pdf"}, "'-x'"},
        BadCase{"unknown_long", {"--colours", "a.pdf"}, "'--colours'"},
        BadCase{"dashed_file_without_double_dash", {"-x.pdf"}, "'-x.pdf'"},
        BadCase{"unknown_format", {"-f", "bmp", "a.pdf"}, "'bmp'"},
        BadCase{"unknown_quality", {"-q", "ultra", "a.pdf"}, "'ultra'"},
        BadCase{"empty_format", {"--format=", "a.pdf"}, "''"},
        BadCase{"missing_format_value", {"a.pdf", "-f"}, "'-f'"},
        BadCase{"missing_quality_value", {"a.pdf", "--quality"}, "'--quality'"},
        BadCase{"missing_output_value", {"a.pdf", "-o"}, "'-o'"},
        BadCase{"empty_output", {"-o", "", "a.pdf"}, "folder"},
        BadCase{"error_before_help", {"-x", "--help"}, "'-x'"},
        BadCase{"page_zero", {"-p", "0", "a.pdf"}, "'0'"},
        BadCase{"page_range_backwards", {"--pages=4-2", "a.pdf"}, "'4-2'"},
        BadCase{"resolution_too_low", {"-r", "35", "a.pdf"}, "36 to 2400"},
        BadCase{"resolution_too_high", {"-r2401", "a.pdf"}, "'2401'"},
        BadCase{"resolution_not_a_number", {"-r", "1e3", "a.pdf"}, "'1e3'"},
        BadCase{"quality_and_resolution",
                {"-q", "low", "-r", "72", "a.pdf"},
                "one of -q, -r and --scale-to"},
        BadCase{"resolution_and_scale",
                {"--scale-to", "9", "-r", "72", "a.pdf"},
                "one of -q, -r and --scale-to"},
        BadCase{"scale_too_big", {"--scale-to", "32768", "a.pdf"}, "1 to 32767"},
        BadCase{"no_threads", {"-j", "0", "a.pdf"}, "1 to 256"},
        BadCase{"empty_list_name", {"--files-from=", "a.pdf"}, "file name"},
        BadCase{"nul_without_list", {"-0", "a.pdf"}, "--files-from"},
        BadCase{"memory_limit_too_small", {"--memory-limit", "63M", "a.pdf"}, "at least 64M"},
        BadCase{"memory_limit_not_a_size", {"--memory-limit=2GB", "a.pdf"}, "'2GB'"},
        BadCase{"unknown_box", {"--box", "page", "a.pdf"}, "unknown page box 'page'"},
        BadCase{"empty_box", {"--box=", "a.pdf"}, "unknown page box ''"},
        BadCase{"missing_box_value", {"a.pdf", "--box"}, "'--box'"},
        BadCase{"annotations_with_a_value", {"--no-annotations=yes", "a.pdf"}, "unknown option"},
        BadCase{"unknown_colour", {"--colour", "sepia", "a.pdf"}, "unknown colour mode 'sepia'"},
        BadCase{"missing_colour_value", {"a.pdf", "--color"}, "'--color'"},
        BadCase{"grey_with_a_value", {"--grey=yes", "a.pdf"}, "unknown option"},
        BadCase{"dither_without_mono",
                {"-f", "png", "--dither", "a.pdf"},
                "option --dither is for --colour mono"},
        BadCase{"dither_with_grey",
                {"-f", "png", "--grey", "--dither", "a.pdf"},
                "option --dither is for --colour mono"},
        BadCase{"mono_jpeg", {"--colour", "mono", "a.pdf"}, "JPEG has no black and white"},
        BadCase{"mono_jpeg_named",
                {"-f", "jpg", "--color=MONO", "--dither", "a.pdf"},
                "JPEG has no black and white"},
        BadCase{"transparent_jpeg", {"--transparent", "a.pdf"}, "JPEG has no transparency"},
        BadCase{"transparent_mono",
                {"-f", "png", "--transparent", "--colour", "mono", "a.pdf"},
                "choose one of --transparent and --colour mono"},
        BadCase{"two_passwords",
                {"--password-stdin", "--password-file", "p", "a.pdf"},
                "one of --password-file and --password-stdin"}),
    [](const testing::TestParamInfo<BadCase>& param) { return std::string(param.param.name); });

// Option libraries take abbreviations of long names, options run together, a flag given "=value"
// or a word such as "-5" as a file name; this parser takes none of these, and says so in words of
// its own.
TEST(CliOptions, OptionsAreTakenByTheirWholeNamesOneAWord) {
  struct Case {
    std::vector<std::string> args;
    // The complete message, compared for equality, so any change of wording in the parser has to
    // be made here too.
    std::string message;
  };
  // An unknown word is quoted back whole, including any "=value", as in '--form=png'. A short
  // option that takes a value uses everything attached to it: "-format" is -f with the value
  // "ormat", and "-f=png" is -f with the value "=png", the equals sign included. Flags cannot be
  // joined, so "-0h" is one unknown word, not -0 and -h.
  for (const Case& c : {
           Case{{"--form", "png", "a.pdf"}, "unknown option '--form'"},
           Case{{"--form=png", "a.pdf"}, "unknown option '--form=png'"},
           Case{{"--hel"}, "unknown option '--hel'"},
           Case{{"a.pdf", "--vers"}, "unknown option '--vers'"},
           Case{{"a.pdf", "--qual"}, "unknown option '--qual'"},
           Case{{"-0h", "--files-from", "list"}, "unknown option '-0h'"},
           Case{{"-h0"}, "unknown option '-h0'"},
           Case{{"-0fpng", "--files-from", "list"}, "unknown option '-0fpng'"},
           Case{{"--quiet=1", "a.pdf"}, "unknown option '--quiet=1'"},
           Case{{"--json=", "a.pdf"}, "unknown option '--json='"},
           Case{{"--help=yes"}, "unknown option '--help=yes'"},
           Case{{"-5", "a.pdf"}, "unknown option '-5'"},
           Case{{"---x", "a.pdf"}, "unknown option '---x'"},
           Case{{"--=png", "a.pdf"}, "unknown option '--=png'"},
           Case{{"-format", "a.pdf"},
                "unknown image format 'ormat' (choose jpeg, png, gif, tiff or webp)"},
           Case{{"a.pdf", "--quality"}, "option '--quality' needs a value"},
           Case{{"a.pdf", "-j"}, "option '-j' needs a value"},
           // A value is the next word whatever it looks like, and "=" with nothing after it is
           // an empty value, never the next word.
           Case{{"-f", "--help", "a.pdf"},
                "unknown image format '--help' (choose jpeg, png, gif, tiff or webp)"},
           Case{{"--format=", "png", "a.pdf"},
                "unknown image format '' (choose jpeg, png, gif, tiff or webp)"},
           Case{{"--output=", "out", "a.pdf"}, "option --output needs a folder name"},
           Case{{"-f=png", "a.pdf"},
                "unknown image format '=png' (choose jpeg, png, gif, tiff or webp)"},
       }) {
    // Adds the row's words to any failure below, which would otherwise show only the shared line
    // in the loop.
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    const auto* error = std::get_if<UsageError>(&parsed);
    // A failure here leaves the whole test, not just this row, so the rows after it are not run.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, c.message);
  }
  // The first "--" is taken as the value of -o, and only the second one ends the options. That
  // makes "-x.pdf" a file, where without a separator it would be an unknown option.
  const ParsedCommandLine dashes = ParseCommandLine({"-o", "--", "--", "-x.pdf"});
  const auto* options = std::get_if<ConversionOptions>(&dashes);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->outputDir, "--");
  EXPECT_EQ(options->files, std::vector<std::string>{"-x.pdf"});
}

TEST(CliOptions, ScriptingOptionsReachTheEngineAndTheRun) {
  // Mixes the ways of giving a value, separate as in "-r 300", attached as in "-j4" and with an
  // equals sign as in "--files-from=list", to show that they can stand side by side on one line.
  // The -0 flag is accepted here because --files-from is also given.
  const ParsedCommandLine parsed = ParseCommandLine(
      {"-p", "2-3,9", "-r", "300", "-j4", "--skip-existing", "--json", "--files-from=list", "-0",
       "--password-file", "pw.txt", "--keep-folders", "/archive", "a.pdf"});
  const auto* options = std::get_if<ConversionOptions>(&parsed);
  ASSERT_NE(options, nullptr);
  // The count must be right before the entries are indexed, so this is an ASSERT.
  ASSERT_EQ(options->engine.pages.size(), 2U);
  // Pages are counted from one on the command line and from zero in the engine, with both ends
  // included. So "2-3" becomes 1 to 2, and the single page "9" becomes 8 to 8.
  EXPECT_EQ(options->engine.pages[0].firstPage, 1);
  EXPECT_EQ(options->engine.pages[0].lastPage, 2);
  EXPECT_EQ(options->engine.pages[1].firstPage, 8);
  EXPECT_EQ(options->engine.pages[1].lastPage, 8);
  EXPECT_EQ(options->engine.dotsPerInch, 300);
  // Zero means no pixel size was asked for. A line may carry only one of -q, -r and --scale-to, so
  // giving -r leaves this at its default.
  EXPECT_EQ(options->engine.longerSidePixels, 0);
  EXPECT_EQ(options->engine.workerThreads, 4);
  EXPECT_TRUE(options->engine.skipExisting);
  EXPECT_EQ(options->engine.keepFoldersRoot, "/archive");
  EXPECT_TRUE(options->json);
  EXPECT_EQ(options->filesFrom, "list");
  EXPECT_TRUE(options->nulSeparated);
  EXPECT_EQ(options->passwordFile, "pw.txt");
  EXPECT_TRUE(options->engine.password.empty()) << "read later, never from the command line";

  // The "-" makes standard input the source of the file list, and --password-stdin claims the same
  // stream, so the line is refused.
  const ParsedCommandLine listOnly =
      ParseCommandLine({"--files-from", "-", "--scale-to", "800", "--password-stdin"});
  ASSERT_TRUE(std::holds_alternative<UsageError>(listOnly)) << "stdin cannot hold both";
  // The same words without --password-stdin must parse, which shows that the refusal above came
  // from the clash over standard input and not from "-" or from having no files.
  const ParsedCommandLine scaled = ParseCommandLine({"--files-from", "-", "--scale-to", "800"});
  const auto* scaledOptions = std::get_if<ConversionOptions>(&scaled);
  ASSERT_NE(scaledOptions, nullptr) << "a list is enough without files";
  EXPECT_EQ(scaledOptions->engine.longerSidePixels, 800);
  EXPECT_TRUE(scaledOptions->files.empty());
}

TEST(CliOptions, EncodingChoicesReachTheEngine) {
  // The format name is in mixed case to show that case does not matter. WebP is one of the two
  // formats that accept --lossy-quality, the other being JPEG.
  const ParsedCommandLine webp =
      ParseCommandLine({"-f", "WebP", "--lossy-quality", "60", "--name", "{number}", "a.pdf"});
  const auto* options = std::get_if<ConversionOptions>(&webp);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->imageFormat, ImageFormat::Webp);
  EXPECT_EQ(options->engine.encoding.lossyQuality, 60);
  EXPECT_EQ(options->engine.imageNames, "{number}");
  // "tif" is accepted as a second spelling of "tiff", as "jpg" is for "jpeg".
  const ParsedCommandLine tiff = ParseCommandLine({"-f", "tif", "a.pdf"});
  ASSERT_NE(std::get_if<ConversionOptions>(&tiff), nullptr);
  EXPECT_EQ(std::get_if<ConversionOptions>(&tiff)->imageFormat, ImageFormat::Tiff);
  // No -f is needed because --progressive belongs to JPEG, the default format.
  const ParsedCommandLine jpeg = ParseCommandLine({"--progressive", "a.pdf"});
  ASSERT_NE(std::get_if<ConversionOptions>(&jpeg), nullptr);
  EXPECT_TRUE(std::get_if<ConversionOptions>(&jpeg)->engine.encoding.progressive);
  // With neither -q nor --lossy-quality on the line, the JPEG quality works out at 75.
  EXPECT_EQ(std::get_if<ConversionOptions>(&jpeg)->engine.encoding.JpegQuality(), 75);
}

TEST(CliOptions, MultipageTakesANameWithoutPages) {
  // --multipage comes before "-f tiff", so it cannot be judged when it is met: at that point the
  // format would still be the JPEG default, for which it is refused. The name uses {count:3},
  // which is allowed here, while {page} and {number} are refused with --multipage in the table of
  // bad command lines.
  const ParsedCommandLine parsed =
      ParseCommandLine({"--name", "{name}-{count:3}", "--multipage", "-f", "tiff", "a.pdf"});
  const auto* options = std::get_if<ConversionOptions>(&parsed);
  ASSERT_NE(options, nullptr);
  EXPECT_TRUE(options->engine.multipage);
  EXPECT_EQ(options->engine.imageNames, "{name}-{count:3}");
  // Choosing TIFF alone does not turn multipage on; it has to be asked for.
  const ParsedCommandLine plain = ParseCommandLine({"-f", "tiff", "a.pdf"});
  ASSERT_NE(std::get_if<ConversionOptions>(&plain), nullptr);
  EXPECT_FALSE(std::get_if<ConversionOptions>(&plain)->engine.multipage);
}

TEST(CliOptions, PageBoxAndAnnotationsReachTheEngine) {
  // Pins the defaults first, crop box and annotations drawn, so that the loop below shows a real
  // change when it turns annotations off.
  const ParsedCommandLine plain = ParseCommandLine({"a.pdf"});
  ASSERT_NE(std::get_if<ConversionOptions>(&plain), nullptr);
  EXPECT_EQ(std::get_if<ConversionOptions>(&plain)->engine.pageBox, PageBox::Crop);
  EXPECT_TRUE(std::get_if<ConversionOptions>(&plain)->engine.drawAnnotations);
  // "TRIM" and "Art" are in mixed case on purpose, because box names are matched without regard to
  // case.
  const std::pair<const char*, PageBox> boxes[] = {{"media", PageBox::Media},
                                                   {"crop", PageBox::Crop},
                                                   {"TRIM", PageBox::Trim},
                                                   {"bleed", PageBox::Bleed},
                                                   {"Art", PageBox::Art}};
  for (const auto& [name, box] : boxes) {
    SCOPED_TRACE(name);
    const ParsedCommandLine parsed = ParseCommandLine({"--box", name, "--no-annotations", "a.pdf"});
    const auto* options = std::get_if<ConversionOptions>(&parsed);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->engine.pageBox, box);
    EXPECT_FALSE(options->engine.drawAnnotations);
  }
}

TEST(CliOptions, ColourModeTransparencyAndDitherReachTheEngine) {
  const ParsedCommandLine plain = ParseCommandLine({"a.pdf"});
  ASSERT_NE(std::get_if<ConversionOptions>(&plain), nullptr);
  // A reference into the variant held by "plain", so that local must outlive its use here.
  const ConvertOptions& defaults = std::get_if<ConversionOptions>(&plain)->engine;
  EXPECT_EQ(defaults.colour, ColourMode::Rgb);
  EXPECT_FALSE(defaults.dither);
  EXPECT_FALSE(defaults.transparent);
  struct Case {
    std::vector<std::string> args;
    ColourMode colour;
    bool dither;
    bool transparent;
  };
  // Both spellings, grey and gray, colour and color, must lead to the same mode. "--grey" followed
  // by "--colour rgb" gives Rgb, because the flag and the option set the same value and the last
  // one wins. In the TIFF row --dither comes before the mono mode it depends on, so that
  // dependency can only be judged once all the words have been read.
  const Case cases[] = {
      {{"--colour", "grey", "a.pdf"}, ColourMode::Grey, false, false},
      {{"--color=Gray", "a.pdf"}, ColourMode::Grey, false, false},
      {{"--gray", "a.pdf"}, ColourMode::Grey, false, false},
      {{"--grey", "-f", "png", "--transparent", "a.pdf"}, ColourMode::Grey, false, true},
      {{"--grey", "--colour", "rgb", "a.pdf"}, ColourMode::Rgb, false, false},
      {{"-f", "png", "--colour", "mono", "a.pdf"}, ColourMode::Mono, false, false},
      {{"-f", "tiff", "--dither", "--colour", "mono", "a.pdf"}, ColourMode::Mono, true, false},
      {{"-f", "webp", "--transparent", "a.pdf"}, ColourMode::Rgb, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ParsedCommandLine parsed = ParseCommandLine(c.args);
    const auto* options = std::get_if<ConversionOptions>(&parsed);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->engine.colour, c.colour);
    EXPECT_EQ(options->engine.dither, c.dither);
    EXPECT_EQ(options->engine.transparent, c.transparent);
  }
}

TEST(CliOptions, PageListsCountFromOne) {
  struct Case {
    const char* text;
    std::vector<std::pair<int, int>> ranges; // empty: not a page list
  };
  // Stands for the open end of a range such as "10-", whose last page is not known until a
  // document is opened.
  constexpr int kEnd = PageRange::kToLastPage;
  // The expected ranges count from zero, so "1-3,7,10-" gives 0 to 2, 6 to 6 and 9 to the end.
  // Ranges stay in the order written and are not sorted: "3,1" gives page 2 and then page 0. Empty
  // parts, spaces, signs and backward ranges make the whole list fail, not just one part.
  // "2147483647-" starts at the largest 32-bit int, which becomes 2147483646, while 99999999999
  // does not fit and is refused.
  for (const Case& c :
       {Case{"1", {{0, 0}}}, Case{"1-3,7,10-", {{0, 2}, {6, 6}, {9, kEnd}}}, Case{"5-5", {{4, 4}}},
        Case{"3,1", {{2, 2}, {0, 0}}}, Case{"0", {}}, Case{"", {}}, Case{"3-2", {}}, Case{"1,", {}},
        Case{",1", {}}, Case{"-3", {}}, Case{"1--3", {}}, Case{"1-2-3", {}}, Case{" 1", {}},
        Case{"+1", {}}, Case{"a", {}}, Case{"99999999999", {}},
        Case{"2147483647-", {{2147483646, kEnd}}}}) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParsePageList(c.text);
    // Such a row has nothing to compare, and the loop moves on before the result would be
    // dereferenced.
    if (c.ranges.empty()) {
      EXPECT_FALSE(parsed.has_value());
      continue;
    }
    ASSERT_TRUE(parsed.has_value());
    // Sizes must match before the loop indexes both lists by the same position.
    ASSERT_EQ(parsed->size(), c.ranges.size());
    for (std::size_t i = 0; i < c.ranges.size(); ++i) {
      EXPECT_EQ((*parsed)[i].firstPage, c.ranges[i].first);
      EXPECT_EQ((*parsed)[i].lastPage, c.ranges[i].second);
    }
  }
}

TEST(CliOptions, MemorySizesCountInBytesOrPowersOf1024) {
  struct Case {
    const char* text;
    // No value means the text must be refused. This keeps a refusal apart from "0", which is a
    // valid size of zero bytes.
    std::optional<std::size_t> bytes;
  };
  // The suffix letter works in either case and shifts the number left: k by 10 bits, M by 20, G by
  // 30 and T by 40, so "64k" is 65536. The expected values shift a std::size_t because 2 << 30
  // would overflow an int. "16777216T" is 2 to the power 24 times 2 to the power 40, which is 2 to
  // the power 64 and one more than a 64-bit size can hold, so it must be refused and not wrap
  // round to zero.
  for (const Case& c :
       {Case{"1048576", 1048576}, Case{"512M", std::size_t{512} << 20},
        Case{"2g", std::size_t{2} << 30}, Case{"64k", 65536}, Case{"1T", std::size_t{1} << 40},
        Case{"0", 0}, Case{"", std::nullopt}, Case{"M", std::nullopt}, Case{"1.5G", std::nullopt},
        Case{"-1M", std::nullopt}, Case{" 1M", std::nullopt}, Case{"2GB", std::nullopt},
        Case{"16777216T", std::nullopt}, Case{"99999999999999999999", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMemorySize(c.text), c.bytes);
  }
  const ParsedCommandLine parsed = ParseCommandLine({"--memory-limit", "700m", "a.pdf"});
  const auto* options = std::get_if<ConversionOptions>(&parsed);
  ASSERT_NE(options, nullptr);
  // 700 shifted by 20 bits is 734003200 bytes.
  EXPECT_EQ(options->engine.engineMemoryLimit, std::size_t{700} << 20);
  // Exactly the smallest limit that is accepted; 63M is refused in the table above. The floor
  // belongs to the command line and not to ParseMemorySize, which accepts "64k" and even "0".
  const ParsedCommandLine smallest = ParseCommandLine({"--memory-limit=64M", "a.pdf"});
  ASSERT_TRUE(std::holds_alternative<ConversionOptions>(smallest));
}

TEST(CliOptions, HelpAndVersionWinOverFilesAndLaterErrors) {
  // Parsing stops at the help option, so the unknown "-x" after it is not reported and the file
  // before it makes no difference. Neither help nor version needs a file on the line, and the bad
  // format "bmp" after --version goes unnoticed in the same way.
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(ParseCommandLine({"a.pdf", "--help", "-x"})));
  EXPECT_TRUE(std::holds_alternative<ShowHelp>(ParseCommandLine({"-h"})));
  EXPECT_TRUE(std::holds_alternative<ShowVersion>(ParseCommandLine({"--version", "-f", "bmp"})));
}

TEST(CliOptions, HelpExplainsOptionsOutputAndExitStatuses) {
  // Each part is looked for separately in the finished text, so the order and layout of the help
  // may change freely, but an option's spelling, the status lines, the exit status 130 and the
  // JSON field names may not disappear. A new option is covered only once its part is added to
  // this list.
  const std::string help = HelpText("quorvane-convert");
  for (const char* part : {"-f, --format",
                           "-q, --quality",
                           "-o, --output",
                           "--keep-folders ROOT",
                           "--quiet",
                           "--version",
                           "-p, --pages",
                           "-r, --resolution",
                           "--scale-to",
                           "-j, --threads",
                           "--skip-existing",
                           "--files-from",
                           "-0, --null",
                           "--json",
                           "--password-file",
                           "--password-stdin",
                           "--memory-limit SIZE",
                           "--box BOX",
                           "--no-annotations",
                           "--colour MODE",
                           "--grey, --gray",
                           "--dither",
                           "--transparent",
                           "Completed (N pages)",
                           "Error: MESSAGE",
                           "Stopped",
                           "SIGINT",
                           "130",
                           "\"pages_written\"",
                           "\"pages_skipped\"",
                           "\"skipped_images\"",
                           "_bytes"}) {
    // EXPECT lets the loop go on after a miss, so a single run names every part that is absent.
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

} // namespace
} // namespace quorvane::cli
