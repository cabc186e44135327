// SPDX-License-Identifier: AGPL-3.0-or-later
// The options for scripted and split runs, each tried as a user runs the tool: real PDFs in,
// image files, lines and exit statuses out.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/cli/ChildProcess.h"
#include "tests/cli/CliWorkspace.h"
#include "tests/fixtures/PdfFixtures.h"

namespace {

namespace fs = std::filesystem;
using clitest::ProcessResult;
using Json = nlohmann::json;

using clitest::FileNames;
using clitest::ImageSize;
using clitest::kProgram;
using clitest::Lines;
using clitest::ReadBytes;
using clitest::Size;
using clitest::WaitForFile;

// Builds the text a correct folder listing has, with a space after each name: PageNames("report",
// {0, 1}) gives "report_0000.png report_0001.png ". The numbers are the zero-based ones of the
// image names, not those given to -p. They must be in ascending order, because the result is
// compared with Joined, which lists a sorted set.
std::string PageNames(const std::string& stem, const std::vector<int>& pages) {
  std::string names;
  for (const int page : pages) {
    // snprintf cuts off what does not fit. The number, the extension and the space take 10
    // characters, so a stem of up to 53 characters is kept whole.
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d.png ", stem.c_str(), page);
    names += name;
  }
  return names;
}

// Uses the same format as PageNames, with a space after each name, so the two can be compared as
// strings and a failure prints both lists in full. An empty folder gives an empty string.
std::string Joined(const std::set<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    joined += name + " ";
  }
  return joined;
}

// The exact bytes a JSON line gives for a text field: its _bytes array when there is one.
std::string TextOf(const Json& object, const std::string& key) {
  // The array is looked for first and wins over the text field. Each number becomes one char, so
  // 255 gives the byte 0xFF, which valid UTF-8 text cannot hold.
  if (object.contains(key + "_bytes")) {
    std::string bytes;
    for (const Json& byte : object[key + "_bytes"]) {
      bytes.push_back(static_cast<char>(byte.get<int>()));
    }
    return bytes;
  }
  // Throws when the field is absent or not a string, which fails the calling test.
  return object[key].get<std::string>();
}

// Adds to the shared workspace a run with chosen standard input. The tests make their PDFs under
// in(), collect images in out() and keep lists, password files and other things that belong in
// neither directly under root_.
class CliOptionsEndToEnd : public clitest::CliWorkspace {
protected:
  // Runs the tool with standard input read from a file that holds input.
  ProcessResult RunWithInput(const std::string& input, const std::vector<std::string>& args) {
    // Kept out of in() and out(), so tests that list those folders don't find it.
    const fs::path inputFile = root_ / "capture" / "stdin";
    // The stream is a temporary, closed and flushed at the end of this statement, so the file is
    // complete before the shell opens it. Binary mode and writing a std::string keep NUL bytes,
    // which the list for -0 needs.
    std::ofstream(inputFile, std::ios::binary) << input;
    // After -c and the script, sh takes the next argument as $0 and the rest as "$@", so the
    // program path goes first and the arguments follow unsplit, even with spaces in them. exec
    // replaces the shell with the tool, so the exit status is the tool's own.
    std::vector<std::string> shellArgs = {"-c", "exec \"$0\" \"$@\" < \"$QUORVANE_STDIN\"",
                                          kProgram.string()};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    // The path travels in the environment, so the script text needs no quoting for it. The last
    // argument makes a second call in the same process replace the value of the first.
    setenv("QUORVANE_STDIN", inputFile.c_str(), 1);
    return clitest::RunProgram("/bin/sh", shellArgs, in(), root_ / "capture");
  }
};

TEST_F(CliOptionsEndToEnd, PagesKeepTheirNumbersInTheImageNames) {
  const fs::path pdf = MakePdf("report.pdf", 8);
  // With 8 pages this chooses 1, 2, 4, 7 and 8: the open range runs to the last page, and the
  // repeated 2 counts once. The images are numbered from zero, hence 0, 1, 3, 6 and 7.
  const ProcessResult result = Run({"-f", "png", "-p", "1-2,4,7-,2", "-o", out(), pdf});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, pdf.string() + ": Completed (5 pages)\n");
  EXPECT_EQ(Joined(FileNames(out())), PageNames("report", {0, 1, 3, 6, 7}));
}

TEST_F(CliOptionsEndToEnd, PageOutsideTheDocumentFailsOnlyThatDocument) {
  const fs::path shortPdf = MakePdf("short.pdf", 2);
  const fs::path longPdf = MakePdf("long.pdf", 5);
  // Three ways to leave a document of 2 pages: a single page past the end, a range that starts
  // inside and ends outside, and an open range that starts outside. All three fit the document of
  // 5 pages.
  for (const char* pages : {"3", "2-4", "5-"}) {
    SCOPED_TRACE(pages);
    // Each round starts with an empty folder, so images of the round before can't be counted in
    // this one.
    fs::remove_all(out());
    fs::create_directories(out());
    const ProcessResult result = Run({"-f", "png", "-p", pages, "-o", out(), shortPdf, longPdf});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> lines = Lines(result.out);
    ASSERT_EQ(lines.size(), 2U) << result.out;
    // The lines come in the order of the command line, so the failed document is first although
    // the other one completes.
    EXPECT_TRUE(lines[0].starts_with(shortPdf.string() + ": Error: Page ")) << lines[0];
    EXPECT_NE(lines[0].find("which has 2 pages"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].starts_with(longPdf.string() + ": Completed (")) << lines[1];
    // Matters most for "2-4": page 2 exists in the short document, yet it must not be written when
    // the rest of the range is missing.
    for (const std::string& name : FileNames(out())) {
      EXPECT_TRUE(name.starts_with("long_")) << "nothing of the short document: " << name;
    }
  }
}

TEST_F(CliOptionsEndToEnd, CommandLineErrorsOfTheNewOptionsExitWithTwoAndConvertNothing) {
  const fs::path pdf = MakePdf("a.pdf", 1);
  // Each row is refused for its options alone, since a.pdf exists and is sound. The numbers sit at
  // the edges: 35 and 2401 are one step outside 36 and 2400, which other tests here use with
  // success, and 32768 is one more than the largest side allowed. Other rows pair options that
  // exclude each other, such as two readers of standard input, or ask for something the image
  // format cannot hold.
  const std::vector<std::vector<std::string>> commandLines = {
      {"-p", "0", "a.pdf"},
      {"-p", "3-1", "a.pdf"},
      {"-p", "1,,2", "a.pdf"},
      {"-p", "x", "a.pdf"},
      {"-r", "35", "a.pdf"},
      {"-r", "2401", "a.pdf"},
      {"-r", "150dpi", "a.pdf"},
      {"-q", "low", "-r", "72", "a.pdf"},
      {"--scale-to", "0", "a.pdf"},
      {"--scale-to", "32768", "a.pdf"},
      {"-r", "72", "--scale-to", "100", "a.pdf"},
      {"-j", "0", "a.pdf"},
      {"-j", "many", "a.pdf"},
      {"-0", "a.pdf"},
      {"--password-file", "pw", "--password-stdin", "a.pdf"},
      {"--password-stdin", "--files-from", "-"},
      {"--box", "page", "a.pdf"},
      {"--box=", "a.pdf"},
      {"--multipage", "a.pdf"},
      {"-f", "webp", "--multipage", "a.pdf"},
      {"-f", "tiff", "--multipage", "--name", "{name}_{page}", "a.pdf"},
      {"--colour", "sepia", "a.pdf"},
      {"-f", "png", "--dither", "a.pdf"},
      {"--colour", "mono", "a.pdf"},
      {"-f", "jpeg", "--transparent", "a.pdf"},
      {"-f", "png", "--colour", "mono", "--transparent", "a.pdf"}};
  for (const auto& args : commandLines) {
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 2) << testing::PrintToString(args);
    // Standard output carries only the lines about documents, so a refused command line leaves it
    // empty and explains itself on standard error.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Usage: quorvane-convert"), std::string::npos) << result.err;
  }
  // These runs name no output folder, so the input folder is checked as well: an image written
  // beside its PDF would show up there.
  EXPECT_TRUE(FileNames(out()).empty());
  EXPECT_EQ(FileNames(in()), std::set<std::string>{"a.pdf"});
}

// What the file's header says of its pixels: PNG bit depth and colour type, or the number of a
// JPEG's components; -1 where it says nothing.
struct PixelLayout {
  int pngDepth = -1;
  int pngColourType = -1;
  int jpegComponents = -1;
};

// Reads only the header bytes, without decoding the image. A file of neither format, or one too
// short, leaves all fields at -1, so a missing image fails a case that expects a number.
PixelLayout PixelLayoutOf(const fs::path& path) {
  const std::string b = ReadBytes(path);
  PixelLayout layout;
  // After the 8 bytes of the signature come the length and type of the IHDR chunk, 4 bytes each,
  // then width and height, 4 bytes each. That puts the bit depth at offset 24 and the colour type
  // at 25.
  if (b.size() > 26 && b.starts_with("\x89PNG\r\n\x1a\n")) {
    layout.pngDepth = static_cast<unsigned char>(b[24]);
    layout.pngColourType = static_cast<unsigned char>(b[25]);
  }
  // Walks the JPEG's segments, starting after the two bytes that open the file. A segment's length
  // counts its own two bytes but not the two of the marker, hence the extra 2: a segment at 2 with
  // length 16 is followed by one at 20. The size check keeps the reads up to at + 9 inside the
  // string, and the walk ends where no marker follows.
  for (std::size_t at = 2;
       b.starts_with("\xFF\xD8") && at + 10 < b.size() && static_cast<unsigned char>(b[at]) == 0xFF;
       at += 2 + static_cast<std::size_t>(clitest::BigEndian(b, at + 2, 2))) {
    const int marker = static_cast<unsigned char>(b[at + 1]);
    // Markers C0 to C2 begin a frame header: marker and length take 4 bytes, the precision 1,
    // height and width 2 each, so the number of components is at offset 9.
    if (marker >= 0xC0 && marker <= 0xC2) {
      layout.jpegComponents = static_cast<unsigned char>(b[at + 9]);
      break;
    }
  }
  return layout;
}

TEST_F(CliOptionsEndToEnd, ColourOptionsReachTheImages) {
  const fs::path pdf = MakePdf("a.pdf", 1);
  struct Case {
    std::vector<std::string> args;
    std::string image;
    int pngDepth;
    int pngColourType;
    int jpegComponents;
  };
  // In PNG, colour type 0 is grey, 4 is grey with alpha and 6 is RGB with alpha. So --transparent
  // turns 0 into 4 for a grey image and gives 6 for a coloured one, while mono shows as a depth of
  // 1 with or without dithering. The last two cases name no format and get JPEG, where 1 component
  // is grey and 3 are colour.
  const Case cases[] = {
      {{"-f", "png", "--colour", "mono"}, "a_0000.png", 1, 0, -1},
      {{"-f", "png", "--colour", "mono", "--dither"}, "a_0000.png", 1, 0, -1},
      {{"-f", "png", "--gray"}, "a_0000.png", 8, 0, -1},
      {{"-f", "png", "--grey", "--transparent"}, "a_0000.png", 8, 4, -1},
      {{"-f", "png", "--transparent"}, "a_0000.png", 8, 6, -1},
      {{"--color", "gray"}, "a_0000.jpg", -1, -1, 1},
      {{"--colour", "rgb"}, "a_0000.jpg", -1, -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Several cases write the same file name, so an image left from the case before could pass for
    // this one's.
    fs::remove_all(out());
    fs::create_directories(out());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", out(), pdf});
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, pdf.string() + ": Completed (1 page)\n");
    const PixelLayout layout = PixelLayoutOf(out() / c.image);
    EXPECT_EQ(layout.pngDepth, c.pngDepth);
    EXPECT_EQ(layout.pngColourType, c.pngColourType);
    EXPECT_EQ(layout.jpegComponents, c.jpegComponents);
  }
}

TEST_F(CliOptionsEndToEnd, ResolutionAndScaleToSetThePixelSize) {
  const fs::path landscape = MakePdf("wide.pdf", 1, 200, 100);
  const fs::path portrait = MakePdf("tall.pdf", 1, 100, 200);
  struct Case {
    std::vector<std::string> size;
    Size wide;
    Size tall;
  };
  // A point is 1/72 inch, so 200 x 100 points at 144 dpi give 400 x 200 pixels. At 100 dpi they
  // are 277.8 x 138.9, rounded to 278 x 139. --scale-to sets the longer side, whichever it is: 75
  // gives 75 x 37.5, rounded to 75 x 38, and the upright page gets the same numbers swapped.
  for (const Case& c :
       {Case{{"-r", "144"}, {400, 200}, {200, 400}}, Case{{"-r", "36"}, {100, 50}, {50, 100}},
        Case{{"-r", "100"}, {278, 139}, {139, 278}},
        Case{{"--scale-to", "500"}, {500, 250}, {250, 500}},
        Case{{"--scale-to=75"}, {75, 38}, {38, 75}}}) {
    SCOPED_TRACE(testing::PrintToString(c.size));
    fs::remove_all(out());
    fs::create_directories(out());
    std::vector<std::string> args = {"-f", "png", "-o", out()};
    args.insert(args.end(), c.size.begin(), c.size.end());
    args.insert(args.end(), {landscape, portrait});
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ImageSize(out() / "wide_0000.png"), c.wide);
    EXPECT_EQ(ImageSize(out() / "tall_0000.png"), c.tall);
  }
}

TEST_F(CliOptionsEndToEnd, LargestSideStillHolds) {
  // 1000 points at 2400 dpi would be 33334 pixels wide.
  const fs::path wide = MakePdf("wide.pdf", 1, 1000, 10);
  const fs::path fine = MakePdf("fine.pdf", 1, 20, 10);
  // The small page shares the run to show that the limit applies to the image and not to the
  // resolution: 20 x 10 points at 2400 dpi are 666.7 x 333.3 pixels, which become 667 x 333. One
  // failed document is enough for exit status 1, though the other completes.
  const ProcessResult dpi = Run({"-f", "png", "-r", "2400", "-o", out(), wide, fine});
  EXPECT_EQ(dpi.exitCode, 1);
  EXPECT_EQ(dpi.out, wide.string() + ": Error: Page 1 of " + wide.string() +
                         " is too large for this resolution. It would be 33333 x 333 pixels; a "
                         "side may have at most 32767.\n" +
                         fine.string() + ": Completed (1 page)\n");
  EXPECT_EQ(ImageSize(out() / "fine_0000.png"), (Size{667, 333}));
  EXPECT_FALSE(fs::exists(out() / "wide_0000.png"));
}

TEST_F(CliOptionsEndToEnd, BoxChoosesTheAreaOfEveryImage) {
  fixtures::PageLayout page = fixtures::SimplePage(200, 100);
  // A box is given as left, bottom, width and height. Only crop and trim are set, which leaves
  // bleed and art to show what a missing box falls back to.
  page.cropBox = fixtures::Box{20, 10, 160, 80};
  page.trimBox = fixtures::Box{40, 20, 120, 60};
  fixtures::PageLayout turned = page;
  // A quarter turn swaps the sides of the image, so each size expected for the turned page is the
  // plain one reversed. The boxes themselves stay as they are in the file.
  turned.rotation = 90;
  const fs::path boxes = in() / "boxes.pdf";
  const fs::path turnedBoxes = in() / "turned.pdf";
  ASSERT_TRUE(fixtures::WritePdf(boxes, {page}));
  ASSERT_TRUE(fixtures::WritePdf(turnedBoxes, {turned}));
  struct Case {
    std::vector<std::string> box;
    Size plain;
    Size turned;
  };
  // Low quality draws one pixel per point here, so the expected sizes are those of the boxes. The
  // case without an option and the one for the missing art box give the crop box too, and "ART"
  // shows that the name's letter case doesn't matter.
  for (const Case& c :
       {Case{{}, {160, 80}, {80, 160}}, Case{{"--box", "media"}, {200, 100}, {100, 200}},
        Case{{"--box=crop"}, {160, 80}, {80, 160}}, Case{{"--box", "trim"}, {120, 60}, {60, 120}},
        Case{{"--box", "bleed"}, {160, 80}, {80, 160}}, // none: the crop box
        Case{{"--box", "ART"}, {160, 80}, {80, 160}}}) {
    SCOPED_TRACE(testing::PrintToString(c.box));
    fs::remove_all(out());
    fs::create_directories(out());
    std::vector<std::string> args = {"-f", "png", "-q", "low", "-o", out()};
    args.insert(args.end(), c.box.begin(), c.box.end());
    args.insert(args.end(), {boxes, turnedBoxes});
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ImageSize(out() / "boxes_0000.png"), c.plain);
    EXPECT_EQ(ImageSize(out() / "turned_0000.png"), c.turned);
  }
}

TEST_F(CliOptionsEndToEnd, LargestSideIsMeasuredOnTheChosenBox) {
  // 9000 points at 400 % would be 36000 pixels wide; its crop box is 100 points square.
  fixtures::PageLayout page = fixtures::SimplePage(9000, 100);
  // The crop box is the default area, so the first run measures 100 x 100 points and makes 400 x
  // 400 pixels. Only --box media brings the 9000 points back into the sum.
  page.cropBox = fixtures::Box{0, 0, 100, 100};
  const fs::path wide = in() / "wide.pdf";
  ASSERT_TRUE(fixtures::WritePdf(wide, {page}));
  const ProcessResult cropped = Run({"-f", "png", "-q", "super", "-o", out(), wide});
  EXPECT_EQ(cropped.exitCode, 0) << cropped.err;
  EXPECT_EQ(ImageSize(out() / "wide_0000.png"), (Size{400, 400}));
  // Removed so that the empty folder checked at the end proves that the failed run wrote nothing.
  fs::remove(out() / "wide_0000.png");
  const ProcessResult media =
      Run({"-f", "png", "-q", "super", "--box", "media", "-o", out(), wide});
  EXPECT_EQ(media.exitCode, 1);
  EXPECT_EQ(media.out, wide.string() + ": Error: Page 1 of " + wide.string() +
                           " is too large for this quality. It would be 36000 x 400 pixels; a "
                           "side may have at most 32767.\n");
  EXPECT_TRUE(FileNames(out()).empty());
}

TEST_F(CliOptionsEndToEnd, NoAnnotationsDrawsThePageAsIfItHadNone) {
  fixtures::PageLayout page = fixtures::SimplePage(100, 100);
  const fs::path pdf = in() / "page.pdf";
  // The same document, at the same path so that the images record the same origin, drawn
  // without its annotation and then made again without one.
  page.squareAnnotations = {{{10, 20, 40, 60}, {255, 0, 255}}};
  ASSERT_TRUE(fixtures::WritePdf(pdf, {page}));
  fs::create_directories(root_ / "with");
  fs::create_directories(root_ / "without");
  fs::create_directories(root_ / "none");
  // This run needs the PDF with its annotation, and so does the next; the file is replaced only
  // after both. Changing that order would compare the wrong documents.
  ASSERT_EQ(Run({"-f", "png", "-o", root_ / "with", pdf}).exitCode, 0);
  const ProcessResult without =
      Run({"-f", "png", "--no-annotations", "-o", root_ / "without", pdf});
  ASSERT_EQ(without.exitCode, 0) << without.err;
  EXPECT_EQ(without.out, pdf.string() + ": Completed (1 page)\n");
  page.squareAnnotations.clear();
  ASSERT_TRUE(fixtures::WritePdf(pdf, {page}));
  ASSERT_EQ(Run({"-f", "png", "-o", root_ / "none", pdf}).exitCode, 0);
  const std::string withImage = ReadBytes(root_ / "with" / "page_0000.png");
  const std::string withoutImage = ReadBytes(root_ / "without" / "page_0000.png");
  // Two empty strings would be equal too, so the comparison below counts only once there is an
  // image.
  ASSERT_FALSE(withoutImage.empty());
  EXPECT_EQ(withoutImage, ReadBytes(root_ / "none" / "page_0000.png"));
  // Shows that the annotation is drawn by default. If it never were, the equality above would hold
  // without the option doing anything.
  EXPECT_NE(withImage, withoutImage);
}

TEST_F(CliOptionsEndToEnd, FilesFromALineListANulListAndStandardInput) {
  const fs::path a = MakePdf("a.pdf", 1);
  const fs::path spaced = MakePdf("with space.pdf", 2);
  const fs::path newline = MakePdf("new\nline.pdf", 1);
  const fs::path onCommandLine = MakePdf("first.pdf", 1);

  // The empty line between the two names is skipped, not taken as a document without a name.
  std::ofstream(root_ / "list.txt") << a.string() << "\n\n" << spaced.string() << "\n";
  ProcessResult result =
      Run({"-f", "png", "--files-from", (root_ / "list.txt").string(), "-o", out(), onCommandLine});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Documents from the command line come before those of the list, whatever the place of
  // --files-from among the arguments.
  EXPECT_EQ(result.out, onCommandLine.string() + ": Completed (1 page)\n" + a.string() +
                            ": Completed (1 page)\n" + spaced.string() + ": Completed (2 pages)\n");

  // The NUL is added as a char, because a string literal would end at it. The second name has no
  // NUL after it and must be read all the same. With NUL as separator, the newline in the first
  // name is part of the name.
  const std::string nulList = newline.string() + '\0' + a.string();
  result = RunWithInput(nulList, {"-f", "png", "--files-from", "-", "-0", "-o", out()});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The line shows the newline escaped; the image has the name as it is.
  EXPECT_EQ(result.out, (in() / "new\\nline.pdf").string() + ": Completed (1 page)\n" + a.string() +
                            ": Completed (1 page)\n");
  EXPECT_TRUE(fs::exists(out() / "new\nline_0000.png"));

  // A list that cannot be read is an error of the command line, with status 2 and no line for any
  // document, unlike a document that fails, which gives 1.
  result = Run({"--files-from", (root_ / "missing.txt").string(), "-o", out()});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("missing.txt"), std::string::npos) << result.err;
}

TEST_F(CliOptionsEndToEnd, SkipExistingLeavesWholeImagesAndConvertsTheRest) {
  const fs::path pdf = MakePdf("report.pdf", 4);
  // Makes the images of the first two pages only, report_0000.png and report_0001.png. The next
  // run over all 4 pages then has 2 to skip and 2 to write.
  ASSERT_EQ(Run({"-f", "png", "-p", "1-2", "-o", out(), pdf}).exitCode, 0);
  const fs::path kept = out() / "report_0001.png";
  // A time far back shows whether the file was written again.
  const fs::file_time_type longAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(kept, longAgo);

  ProcessResult result = Run({"-f", "png", "--skip-existing", "-o", out(), pdf});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, pdf.string() + ": Completed (2 pages, 2 skipped)\n");
  EXPECT_EQ(fs::last_write_time(kept), longAgo) << "left as it was";
  EXPECT_EQ(Joined(FileNames(out())), PageNames("report", {0, 1, 2, 3}));

  // All images are there now, so nothing is written; the document still completes and gets its
  // line.
  result = Run({"-f", "png", "--skip-existing", "-o", out(), pdf});
  EXPECT_EQ(result.out, pdf.string() + ": Completed (0 pages, 4 skipped)\n");

  // The time set above is still on the file at this point, since neither run with --skip-existing
  // touched it. That lets the last check tell a rewritten file from a kept one.
  result = Run({"-f", "png", "-o", out(), pdf});
  EXPECT_EQ(result.out, pdf.string() + ": Completed (4 pages)\n");
  EXPECT_NE(fs::last_write_time(kept), longAgo) << "without the option every page is written";
}

TEST_F(CliOptionsEndToEnd, MultipageWritesOneFileAndReportsItOnlyWhenWhole) {
  const fs::path pdf = MakePdf("report.pdf", 3);
  ProcessResult result = Run({"-f", "tiff", "--multipage", "--json", "-o", out(), pdf});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The whole output is parsed as one JSON value, so a second line for the same document would
  // make this throw.
  Json line = Json::parse(result.out);
  EXPECT_EQ(line["status"], "completed");
  EXPECT_EQ(line["pages_written"], 3);
  EXPECT_EQ(line["images"], Json::array({(out() / "report.tif").string()}));
  EXPECT_EQ(FileNames(out()), std::set<std::string>{"report.tif"});

  // The one file stands for all its pages, so its presence counts as 3 skipped.
  result = Run({"-f", "tiff", "--multipage", "--skip-existing", "-o", out(), pdf});
  EXPECT_EQ(result.out, pdf.string() + ": Completed (0 pages, 3 skipped)\n");

  // A page that cannot be drawn fails the document after two pages went into the file: no file,
  // and no page said to be written.
  fs::remove(out() / "report.tif");
  // The first two pages are small enough to draw. The third, 9000 points wide, would be 36000
  // pixels at this quality and passes the limit of 32767.
  std::vector<fixtures::PageLayout> pages{fixtures::SimplePage(), fixtures::SimplePage(),
                                          fixtures::SimplePage(9000, 100)};
  ASSERT_TRUE(fixtures::WritePdf(in() / "wide.pdf", pages));
  result =
      Run({"-f", "tiff", "--multipage", "-q", "super", "--json", "-o", out(), in() / "wide.pdf"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  line = Json::parse(result.out);
  EXPECT_EQ(line["status"], "failed");
  EXPECT_EQ(line["pages_written"], 0);
  EXPECT_EQ(line["images"], Json::array());
  EXPECT_TRUE(FileNames(out()).empty());
}

// The recipes split one list across runs: a report of another folder converted by a later run
// must neither count the first report's images as its own nor replace them.
TEST_F(CliOptionsEndToEnd, SameNameInAnotherFolderByALaterRunFailsAndLeavesTheImages) {
  const fs::path first = MakePdf("a/report.pdf", 3);
  const fs::path second = MakePdf("b/report.pdf", 4);
  // Runs both with and without --skip-existing, because the two could go wrong differently: the
  // first by taking the other document's images for finished pages, the second by writing over
  // them.
  for (const bool skipping : {true, false}) {
    SCOPED_TRACE(skipping ? "--skip-existing" : "without --skip-existing");
    fs::remove_all(out());
    fs::create_directories(out());
    ASSERT_EQ(Run({"-f", "png", "-o", out(), first}).exitCode, 0);
    // Read before the second run, so the bytes can be compared afterwards. The name alone would
    // not show a replaced image.
    const std::string before = ReadBytes(out() / "report_0002.png");
    std::vector<std::string> args = {"--json", "-f", "png", "-o", out(), second};
    if (skipping) {
      args.insert(args.begin(), "--skip-existing");
    }
    const ProcessResult result = Run(args);
    EXPECT_EQ(result.exitCode, 1) << result.out;
    const Json line = Json::parse(result.out);
    EXPECT_EQ(line["status"], "failed");
    EXPECT_EQ(line["pages_written"], 0);
    EXPECT_EQ(line["pages_skipped"], 0);
    EXPECT_EQ(line["message"], "Images of " + second.string() + " would replace those of " +
                                   first.string() + ", written earlier.");
    EXPECT_EQ(ReadBytes(out() / "report_0002.png"), before);
    // The second report has 4 pages and the first only 3, so a report_0003.png would show that the
    // run wrote the one page whose name was still free. The document has to fail as a whole.
    EXPECT_EQ(Joined(FileNames(out())), PageNames("report", {0, 1, 2}));
  }
}

TEST_F(CliOptionsEndToEnd, KeepFoldersWritesEachDocumentBeneathItsOwnFolder) {
  const fs::path first = MakePdf("a/report.pdf", 1);
  const fs::path second = MakePdf("b/report.pdf", 2);
  const fs::path deeper = MakePdf("b/c/d/index.pdf", 1);
  // The last document is given by a relative path and the other two by absolute ones; all of them
  // must land beneath out() by their place under in().
  ProcessResult result =
      Run({"--keep-folders", in(), "-o", out(), first, second, "b/c/d/index.pdf"});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(Joined(FileNames(out())), "a b ");
  EXPECT_EQ(Joined(FileNames(out() / "a")), "report_0000.jpg ");
  // Folder b holds the images of its own report next to the folder c, which was made for the
  // deeper document.
  EXPECT_EQ(Joined(FileNames(out() / "b")), "c report_0000.jpg report_0001.jpg ");
  EXPECT_TRUE(ImageSize(out() / "b" / "c" / "d" / "index_0000.jpg"));

  // A document outside the root fails, and says why.
  const fs::path outside = root_ / "outside.pdf";
  // Placed in root_, the folder above in(), so no path beneath in() leads to it.
  ASSERT_TRUE(fixtures::WriteSimplePdf(outside, 1));
  result = Run({"--keep-folders", in(), "-o", out(), outside});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, outside.string() + ": Error: " + outside.string() + " is not inside " +
                            in().string() + ", the folder whose layout the images keep.\n");
  EXPECT_FALSE(fs::exists(out() / "outside_0000.jpg"));
  // An empty folder name is refused as a mistake on the command line, with status 2.
  EXPECT_EQ(Run({"--keep-folders=", "a.pdf"}).exitCode, 2);
}

TEST_F(CliOptionsEndToEnd, NameTemplateNamesTheImagesAndTheLinesSayWhichWereWritten) {
  const fs::path report = MakePdf("report.pdf", 3);
  ProcessResult result =
      Run({"-f", "png", "--json", "--name", "{number:2}-of-{count} {name}", "-o", out(), report});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // {number:2} counts pages from 1 and pads to two digits, and {count} is the number of pages,
  // here 3, without padding. The extension is added by the tool, not by the template.
  EXPECT_EQ(Joined(FileNames(out())), "01-of-3 report.png 02-of-3 report.png 03-of-3 report.png ");
  EXPECT_NE(result.out.find((out() / "03-of-3 report.png").string()), std::string::npos)
      << result.out;

  // Skipping follows the names the template gives.
  result = Run(
      {"-f", "png", "--skip-existing", "--name={number:2}-of-{count} {name}", "-o", out(), report});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, report.string() + ": Completed (0 pages, 3 skipped)\n");

  // Templates that would give two pages one name, or leave the folder, never start.
  for (const char* refused : {"{name}", "x/{page}", "{pagee}", "{page:0}"}) {
    // The last two templates are refused for their fields: {pagee} is not a known one, and
    // {page:0} asks for a width of zero.
    SCOPED_TRACE(refused);
    result = Run({"--name", refused, "-o", out(), report});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(std::string("the name template '") + refused + "'"),
              std::string::npos)
        << result.err;
  }
}

TEST_F(CliOptionsEndToEnd, NameTemplateWithoutTheDocumentNameKeepsTheFirstDocumentsImages) {
  const fs::path first = MakePdf("first.pdf", 2);
  const fs::path second = MakePdf("second.pdf", 2);
  // Without {name} in the template both documents want page-1.png and page-2.png. The first one to
  // come keeps them and the second fails before replacing any.
  const ProcessResult result =
      Run({"-f", "png", "--name", "page-{number}", "-o", out(), first, second});
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 2U) << result.out;
  EXPECT_EQ(lines[0], first.string() + ": Completed (2 pages)");
  EXPECT_EQ(lines[1], second.string() + ": Error: Images of " + second.string() +
                          " would replace those of " + first.string() +
                          ", written earlier in this batch.");
  EXPECT_EQ(Joined(FileNames(out())), "page-1.png page-2.png ");
  // And in a later run, the images say whose they are.
  const ProcessResult later = Run({"-f", "png", "--name", "page-{number}", "-o", out(), second});
  EXPECT_EQ(later.exitCode, 1);
  EXPECT_NE(later.out.find("would replace those of " + first.string()), std::string::npos)
      << later.out;
}

TEST_F(CliOptionsEndToEnd, SkippedImagesStillBelongToTheirDocumentWithinARun) {
  fs::create_directories(in() / "pdfs");
  fs::create_directories(in() / "other");
  const fs::path first = MakePdf("pdfs/report.pdf", 2);
  const fs::path second = MakePdf("other/report.pdf", 2);
  ASSERT_EQ(Run({"-f", "png", "-o", out(), first}).exitCode, 0);
  // The second report's pages would find the first one's images; they are not its own.
  const ProcessResult result = Run({"-f", "png", "--skip-existing", "-o", out(), first, second});
  EXPECT_EQ(result.exitCode, 1);
  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), 2U) << result.out;
  EXPECT_EQ(lines[0], first.string() + ": Completed (0 pages, 2 skipped)");
  EXPECT_TRUE(lines[1].starts_with(second.string() + ": Error: ")) << lines[1];
}

TEST_F(CliOptionsEndToEnd, JsonLinesKeepEveryNameExactly) {
  // Covers what JSON must escape (quote, backslash, newline, tab), bytes that are not valid UTF-8
  // (E9 and FF in the third name) and valid UTF-8 beyond ASCII in the last.
  const std::vector<std::string> names = {"quote\"back\\slash.pdf", "new\nline\ttab.pdf",
                                          std::string("latin\xE9-\xFF.pdf"), "caf\xC3\xA9.pdf"};
  std::vector<std::string> args = {"--json", "-f", "png", "-o", out()};
  for (const std::string& name : names) {
    args.push_back(MakePdf(name, 2).string());
  }
  const fs::path broken = in() / "broken.pdf";
  ASSERT_TRUE(fixtures::WriteDamagedPdf(broken));
  // Added last, so its line is the last one, which is read on its own after the loop.
  args.push_back(broken.string());
  const ProcessResult result = Run(args);
  EXPECT_EQ(result.exitCode, 1) << result.err;

  const std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(lines.size(), names.size() + 1) << result.out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const Json line = Json::parse(lines[i]); // throws, and fails the test, unless valid UTF-8
    const std::string path = (in() / names[i]).string();
    EXPECT_EQ(TextOf(line, "path"), path);
    // The byte array appears only for the name that is not UTF-8. The 0xFF picks out that one, as
    // no other name in the list has it.
    EXPECT_EQ(line.contains("path_bytes"), names[i].find('\xFF') != std::string::npos);
    EXPECT_EQ(line["status"], "completed");
    EXPECT_EQ(line["pages_written"], 2);
    EXPECT_EQ(line["pages_skipped"], 0);
    const std::string stem = fs::path(names[i]).stem().string();
    ASSERT_EQ(line["images"].size(), 2U);
    for (int page = 0; page < 2; ++page) {
      // With images_bytes each element is itself an array of bytes. Wrapping one in an object
      // under "x_bytes" lets TextOf decode it like any other field.
      const std::string image = line.contains("images_bytes")
                                    ? TextOf(Json{{"x_bytes", line["images_bytes"][page]}}, "x")
                                    : line["images"][page].get<std::string>();
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%04d.png", page);
      // Compared as whole paths of exact bytes, so an escaped or replaced character in the line
      // would fail here even if an image had been written.
      EXPECT_EQ(image, (out() / (stem + suffix)).string());
      EXPECT_TRUE(fs::exists(image));
    }
    EXPECT_FALSE(line.contains("message"));
  }
  const Json failed = Json::parse(lines.back());
  EXPECT_EQ(failed["path"], broken.string());
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(failed["pages_written"], 0);
  EXPECT_TRUE(failed["images"].empty());
  EXPECT_NE(failed["message"].get<std::string>().find(broken.string()), std::string::npos);
}

TEST_F(CliOptionsEndToEnd, JsonReportsSkippedPagesAndPageErrors) {
  const fs::path pdf = MakePdf("report.pdf", 3);
  // Page 2 is report_0001.png, so the next run writes the pages on either side of it and skips the
  // one in the middle.
  ASSERT_EQ(Run({"-f", "png", "-p", "2", "-o", out(), pdf}).exitCode, 0);
  ProcessResult result = Run({"--json", "--skip-existing", "-f", "png", "-o", out(), pdf});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  Json line = Json::parse(result.out);
  EXPECT_EQ(line["pages_written"], 2);
  EXPECT_EQ(line["pages_skipped"], 1);
  EXPECT_EQ(line["images"],
            (Json{(out() / "report_0000.png").string(), (out() / "report_0002.png").string()}));
  // The braces make a JSON array with one element, not a plain string, which is the form the field
  // has for any number of images.
  EXPECT_EQ(line["skipped_images"], Json{(out() / "report_0001.png").string()});

  result = Run({"--json", "-p", "9", "-o", out(), pdf});
  EXPECT_EQ(result.exitCode, 1);
  line = Json::parse(result.out);
  EXPECT_EQ(line["status"], "failed");
  // The message gives the page as the user typed it, counted from 1, while the image names count
  // from 0.
  EXPECT_EQ(line["message"], "Page 9 is outside " + pdf.string() + ", which has 3 pages.");
}

TEST_F(CliOptionsEndToEnd, JsonLineOfAStoppedDocumentNamesExactlyTheImagesThere) {
  constexpr int kPages = 60;
  const fs::path pdf = in() / "big.pdf";
  // Many large pages at the highest quality used here keep the run busy long enough for the signal
  // to arrive before the end.
  ASSERT_TRUE(fixtures::WriteSimplePdf(pdf, kPages, fixtures::kA4WidthPt, fixtures::kA4HeightPt));
  clitest::ChildProcess child(
      kProgram,
      {"--json", "-f", "png", "-q", "super", "-p", "3-", "-o", out().string(), pdf.string()}, in(),
      root_ / "capture");
  ASSERT_TRUE(child.Started());
  // With -p 3- the first image has the number 2. Waiting for it makes sure that the signal comes
  // after at least one page and not while the program is still starting.
  ASSERT_TRUE(WaitForFile(out() / "big_0002.png")) << "the first chosen page never appeared";
  child.Signal(SIGINT);
  const ProcessResult result = child.Wait();
  // 130 is 128 plus 2, the number of SIGINT, as shells report a program ended by Ctrl-C.
  EXPECT_EQ(result.exitCode, 130) << result.err;
  const Json line = Json::parse(result.out);
  EXPECT_EQ(line["status"], "stopped");
  std::set<std::string> reported;
  for (const Json& image : line["images"]) {
    // Collected in a set of file names, like the listing of the folder. An image reported twice
    // would make the set smaller than pages_written and fail the check below.
    reported.insert(fs::path(image.get<std::string>()).filename().string());
  }
  EXPECT_EQ(line["pages_written"].get<std::size_t>(), reported.size());
  // Pages 3 to 60 are 58 pages. Fewer images prove that the run was really cut short; had it
  // finished, the comparison with the folder would say nothing about stopping.
  EXPECT_LT(reported.size(), static_cast<std::size_t>(kPages - 2));
  EXPECT_EQ(reported, FileNames(out())) << "every image there is reported, and no other";
}

TEST_F(CliOptionsEndToEnd, WorkerThreadsGiveTheSameImages) {
  const fs::path pdf = MakePdf("report.pdf", 5);
  std::vector<std::string> images;
  for (const char* threads : {"1", "3"}) {
    // Each run has its own folder but the same file names, so the two results can be compared name
    // by name.
    const fs::path folder = out() / threads;
    fs::create_directories(folder);
    const ProcessResult result = Run({"-j", threads, "-f", "png", "-o", folder, pdf});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, pdf.string() + ": Completed (5 pages)\n");
    std::string all;
    for (const std::string& name : FileNames(folder)) {
      // Names and contents are joined in sorted order, so equal strings mean the same files with
      // the same bytes, whichever thread drew which page.
      all += name + ReadBytes(folder / name);
    }
    images.push_back(all);
  }
  EXPECT_EQ(images[0], images[1]);
}

TEST_F(CliOptionsEndToEnd, PasswordFromAFileOrStandardInputNeverFromTheCommandLine) {
  const std::string password = "s3cret pass";
  const fs::path locked = in() / "locked.pdf";
  ASSERT_TRUE(
      fixtures::WriteEncryptedPdf(locked, 2, password, "owner-pw", fixtures::Encryption::Aes256));
  const fs::path plain = MakePdf("plain.pdf", 1);
  const fs::path rightFile = root_ / "right.txt";
  const fs::path wrongFile = root_ / "wrong.txt";
  // The newline ends the line and is not part of the password; the run with this file would fail
  // if it were kept.
  std::ofstream(rightFile) << password << "\n";
  std::ofstream(wrongFile) << "guess\n";

  ProcessResult result = Run({"-f", "png", "-o", out(), locked, plain});
  EXPECT_EQ(result.exitCode, 1);
  // at(0) throws when there is no line at all, which fails the test, where [0] would be undefined.
  EXPECT_EQ(Lines(result.out).at(0),
            locked.string() + ": Error: " + locked.string() + " needs a password.");

  result = Run({"-f", "png", "--password-file", wrongFile, "-o", out(), locked});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out,
            locked.string() + ": Error: The password for " + locked.string() + " is wrong.\n");
  EXPECT_FALSE(fs::exists(out() / "locked_0000.png"));

  // The password is given for the whole run, and a document that needs none converts as usual
  // beside the locked one.
  result = Run({"-f", "png", "--password-file", rightFile, "-o", out(), locked, plain});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(result.out, locked.string() + ": Completed (2 pages)\n" + plain.string() +
                            ": Completed (1 page)\n");
  EXPECT_EQ(result.out.find(password), std::string::npos);
  EXPECT_EQ(result.err.find(password), std::string::npos);

  // Clears the images of the run before, so that the names listed next can only come from the
  // password read from standard input.
  fs::remove_all(out());
  fs::create_directories(out());
  result = RunWithInput(password + "\n", {"-f", "png", "--password-stdin", "-o", out(), locked});
  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_EQ(Joined(FileNames(out())), PageNames("locked", {0, 1}));

  // With nothing to read there is no password to try. That ends the run with status 2 before any
  // document, unlike a wrong password, which fails the document with 1.
  result = RunWithInput("", {"--password-stdin", "-o", out(), locked});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("no password"), std::string::npos) << result.err;
  result = Run({"--password-file", (root_ / "missing").string(), "-o", out(), locked});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_NE(result.err.find("missing"), std::string::npos) << result.err;
}

TEST_F(CliOptionsEndToEnd, PasswordTypedAtATerminalIsAskedForAndNotShown) {
  if (!clitest::PseudoTerminalsAvailable()) {
    GTEST_SKIP() << "no pseudo-terminal on this machine";
  }
  const std::string password = "typed-secret";
  const fs::path locked = in() / "locked.pdf";
  ASSERT_TRUE(fixtures::WriteEncryptedPdf(locked, 1, password, "owner-pw"));
  // The strings are made before the fork, so the child has nothing left to do but start the
  // program.
  const std::string program = kProgram.string();
  const std::string output = out().string();
  const std::string document = locked.string();
  int terminal = -1;
  // The child gets the new terminal as its standard input, output and error and as its controlling
  // terminal. The parent reads what is shown, and types, through the descriptor in terminal.
  const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The list of arguments must end with a null pointer. The cast is needed because a variadic
    // call does not convert a plain 0 or NULL to a pointer by itself.
    execl(program.c_str(), program.c_str(), "--quiet", "--password-stdin", "-o", output.c_str(),
          document.c_str(), static_cast<char*>(nullptr));
    // Reached only if the program could not be started. _exit skips the exit handlers and buffers
    // copied from the test process, which would otherwise run or be written twice.
    _exit(127);
  }
  // Typed once the prompt shows, as a user does; the tool hides typing before it prompts.
  std::string shown;
  char buffer[512];
  bool typed = false;
  // Reads until the child has closed its side, which Linux reports as an error rather than an end
  // of file; both stop the loop. Waiting for the child before reading everything could block both,
  // once the terminal's buffer is full.
  for (ssize_t count; (count = read(terminal, buffer, sizeof buffer)) > 0;) {
    shown.append(buffer, static_cast<std::size_t>(count));
    // The search covers everything shown so far, because the prompt may arrive in pieces over
    // several reads. The flag keeps the password from being typed again with each later piece.
    if (!typed && shown.find("Password: ") != std::string::npos) {
      const std::string line = password + "\n";
      ASSERT_EQ(write(terminal, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      typed = true;
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(terminal);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("Password: "), std::string::npos) << shown;
  // The line about the document appears even with --quiet.
  EXPECT_NE(shown.find(": Completed (1 page)"), std::string::npos) << shown;
  // A terminal that echoed the typing would have put the password among the bytes read here.
  EXPECT_EQ(shown.find(password), std::string::npos) << "the password was shown: " << shown;
}

// Ctrl-C, SIGTERM or SIGHUP at the password prompt end the program by that signal and leave the
// terminal showing what is typed again; the shell would otherwise go on blind.
TEST_F(CliOptionsEndToEnd, SignalAtThePasswordPromptShowsTypingAgain) {
#if defined(QUORVANE_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer holds a signal back while the program waits in a blocking "
                  "read, so the prompt never sees it";
#endif
  if (!clitest::PseudoTerminalsAvailable()) {
    GTEST_SKIP() << "no pseudo-terminal on this machine";
  }
  const fs::path locked = in() / "locked.pdf";
  ASSERT_TRUE(fixtures::WriteEncryptedPdf(locked, 1, "user-pw", "owner-pw"));
  const std::string program = kProgram.string();
  const std::string output = out().string();
  const std::string document = locked.string();
  struct Case {
    const char* typed; // typed at the terminal; empty: the signal is sent
    int signalNumber;
  };
  // The byte 3 is what Ctrl-C sends, and the terminal turns it into SIGINT for the program in the
  // foreground. The other two signals have no key here and are sent with kill.
  for (const Case& c : {Case{"\x03", SIGINT}, Case{"", SIGTERM}, Case{"", SIGHUP}}) {
    SCOPED_TRACE(c.signalNumber);
    int terminal = -1;
    int childSide = -1;
    // Unlike forkpty, this leaves the child's side open in the test process too, so the terminal's
    // settings can still be read after the program has ended.
    ASSERT_EQ(openpty(&terminal, &childSide, nullptr, nullptr, nullptr), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(terminal);
      // The order matters: setsid starts a session without a terminal, and only then can TIOCSCTTY
      // make this one its controlling terminal. Without that, a typed Ctrl-C would reach nobody.
      // The three dup2 calls then connect standard input, output and error to it.
      if (setsid() < 0 || ioctl(childSide, TIOCSCTTY, 0) != 0 || dup2(childSide, 0) < 0 ||
          dup2(childSide, 1) < 0 || dup2(childSide, 2) < 0) {
        _exit(126);
      }
      // An ignored signal stays ignored across exec, so a test started with SIGINT ignored would
      // pass that on and Ctrl-C would not end the program.
      signal(SIGINT, SIG_DFL);
      execl(program.c_str(), program.c_str(), "--password-stdin", "-o", output.c_str(),
            document.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    std::string shown;
    char buffer[512];
    while (shown.find("Password: ") == std::string::npos) {
      pollfd ready{terminal, POLLIN, 0};
      // Waits up to 30 seconds for each piece of output. The test itself holds the child's side
      // open, so a program that ended early would not end the read, and without the limit the test
      // would hang. Leaving the loop lets the checks below fail and print what was shown.
      if (poll(&ready, 1, 30000) <= 0) {
        break;
      }
      const ssize_t count = read(terminal, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      shown.append(buffer, static_cast<std::size_t>(count));
    }
    termios settings{};
    // Read while the program waits at the prompt. Without this check the one after the end could
    // pass simply because typing was never hidden.
    ASSERT_EQ(tcgetattr(childSide, &settings), 0);
    EXPECT_EQ(settings.c_lflag & ECHO, 0U) << "hidden at the prompt: " << shown;
    if (*c.typed != '\0') {
      ASSERT_EQ(write(terminal, c.typed, 1), 1);
    } else {
      kill(child, c.signalNumber);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The program must die of the signal itself, not exit with a status such as 130, so that the
    // shell that started it can see what ended it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << status;
    // The program is gone by now, so these are the settings it left behind and the shell would
    // inherit.
    ASSERT_EQ(tcgetattr(childSide, &settings), 0);
    EXPECT_NE(settings.c_lflag & ECHO, 0U) << "typing still hidden after the end";
    close(childSide);
    close(terminal);
  }
  EXPECT_TRUE(fs::is_empty(out()));
}

// A page too large for the budget that --memory-limit sets fails with its line and status 1; in
// a container whose limit the budget follows, this is what the kernel's killer would do. TIFF
// needs the whole canvas; JPEG draws the same page in bands, which fit.
TEST_F(CliOptionsEndToEnd, PageBeyondTheMemoryLimitFailsWithItsLine) {
  // At 400 % the page is 20000 x 20000 pixels. Both sides are below the limit of 32767, so the
  // failure comes from memory: 400 million pixels exceed 64M even at one byte each.
  const fs::path pdf = MakePdf("big.pdf", 1, 5000, 5000);
  const ProcessResult result =
      Run({"--json", "-f", "tiff", "-q", "super", "--memory-limit", "64M", "-o", out(), pdf});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const Json line = Json::parse(result.out);
  EXPECT_EQ(line["status"], "failed");
  EXPECT_EQ(line["pages_written"], 0);
  EXPECT_NE(line["message"].get<std::string>().find("too large"), std::string::npos) << result.out;
  EXPECT_TRUE(fs::is_empty(out()));

  // The same page, quality and limit without -f, which gives JPEG. The success shows that the
  // budget is held against what the format needs and not against the size of the page.
  const ProcessResult banded =
      Run({"--json", "-q", "super", "--memory-limit", "64M", "-o", out(), pdf});
  EXPECT_EQ(banded.exitCode, 0) << banded.err;
  EXPECT_EQ(Json::parse(banded.out)["pages_written"], 1) << banded.out;
  EXPECT_TRUE(fs::exists(out() / "big_0000.jpg"));
  fs::remove(out() / "big_0000.jpg");

  // A limit below the smallest accepted one is refused as a command-line error with status 2, and
  // the message names that smallest value. The runs above use exactly 64M, so the bound itself is
  // allowed.
  const ProcessResult tooSmall = Run({"--memory-limit", "1M", "-o", out(), pdf});
  EXPECT_EQ(tooSmall.exitCode, 2);
  EXPECT_NE(tooSmall.err.find("at least 64M"), std::string::npos) << tooSmall.err;
}

} // namespace
