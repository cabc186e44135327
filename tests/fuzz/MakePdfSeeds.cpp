// SPDX-License-Identifier: AGPL-3.0-or-later
// Writes the PDFs that the tests generate into one folder, as the conversion fuzzer's seeds:
// make_pdf_seeds FOLDER.

#include "tests/fixtures/ColourPdfs.h"
#include "tests/fixtures/HostilePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Fills the folder named by its one argument with two kinds of fuzzer input: whole PDFs made by
// the fixture functions, and text files holding only page content. Each kind has a table pairing a
// file name with its writer or its bytes, and a loop that writes every entry and counts failures
// without stopping. The exit status is 2 for a wrong argument count, 1 if any file failed and 0
// otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argc > 0 ? argv[0] : "make_pdf_seeds");
    return 2;
  }
  const fs::path folder = argv[1];
  std::error_code error;
  // A folder that already exists is no error. If it cannot be created, the writes below fail and
  // are counted.
  fs::create_directories(folder, error);

  fixtures::PageLayout rotated = fixtures::SimplePage(300, 150);
  rotated.rotation = 90;
  rotated.cropBox = fixtures::Box{10, 10, 200, 100};
  rotated.squareAnnotations.push_back({{20, 20, 40, 30}, {200, 0, 0}});
  // The rotated entry captures its page by reference, so that page must be complete before the
  // loop runs the writers and must outlive this table.
  const std::vector<std::pair<const char*, std::function<bool(const fs::path&)>>> seeds{
      {"simple.pdf", [](const fs::path& p) { return fixtures::WriteSimplePdf(p, 1); }},
      {"three.pdf", [](const fs::path& p) { return fixtures::WriteSimplePdf(p, 3); }},
      {"rotated.pdf", [&](const fs::path& p) { return fixtures::WritePdf(p, {rotated}); }},
      {"encrypted.pdf",
       [](const fs::path& p) { return fixtures::WriteEncryptedPdf(p, 1, "", "owner"); }},
      {"damaged.pdf", [](const fs::path& p) { return fixtures::WriteDamagedPdf(p); }},
      {"broken-tree.pdf",
       [](const fs::path& p) { return fixtures::WritePdfWithBrokenPageTree(p); }},
      {"missing-pages.pdf",
       [](const fs::path& p) { return fixtures::WritePdfWithMissingPages(p, 3, 1); }},
      {"count-zero.pdf", [](const fs::path& p) { return fixtures::WritePdfCountingNoPages(p); }},
      {"nested.pdf", [](const fs::path& p) { return fixtures::WriteDeeplyNestedPdf(p, 8, 2); }},
      {"runaway.pdf", [](const fs::path& p) { return fixtures::WriteRunawayPdf(p, 12); }},
      {"content-errors.pdf",
       [](const fs::path& p) { return fixtures::WritePdfWithContentErrors(p); }},
      // Colour management: process colours, and an ICC-based image whose profile is no profile.
      {"cmyk-chart.pdf", [](const fs::path& p) { return fixtures::WriteCmykChartPdf(p); }},
      {"icc-image.pdf",
       [](const fs::path& p) {
         return fixtures::WriteIccImagePdf(p, {{"acsp not a profile", 3, {255, 0, 0, 0, 0, 255}}});
       }},
  };
  // Page contents for the fuzzer's content mode (a leading '#').
  using namespace std::string_literals; // the image's bytes hold NULs
  // The names /F1, /X and /S must match the resources that the fuzzer's PageAround puts on the
  // page. Inline image data must match its declared size: 2 by 2 RGB is 12 bytes, 1 by 1 CMYK is
  // 4. Without the s suffix the RGB string would end at its second data byte, which is zero.
  const std::vector<std::pair<const char*, std::string>> contents{
      {"content-shapes.txt", "#q 1 0 0 rg 10 10 80 80 re f 0 0 1 RG 5 w 10 10 m 190 190 l S Q\n"},
      {"content-text.txt", "#BT /F1 24 Tf 10 100 Td (Quorvane) Tj [(A) -200 (B)] TJ ET\n"},
      {"content-form.txt", "#q 0.5 0 0 0.5 0 0 cm /X Do Q q 10 10 100 100 re W n /S sh Q\n"},
      {"content-cmyk.txt",
       "#0.2 0.6 0.9 0.1 k 10 10 80 80 re f 1 0 0 0 K 4 w 10 10 m 190 190 l S "
       "q 50 0 0 50 100 10 cm BI /W 1 /H 1 /BPC 8 /CS /CMYK ID \x20\x90\xe0\x10 EI Q\n"},
      {"content-image.txt", "#q 50 0 0 50 10 10 cm BI /W 2 /H 2 /BPC 8 /CS /RGB ID "
                            "\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff\xff EI Q\n"s},
  };
  int failures = 0;
  for (const auto& [name, content] : contents)
    failures += fixtures::WriteBytes(folder / name, content) ? 0 : 1;
  for (const auto& [name, write] : seeds) {
    if (!write(folder / name)) {
      std::fprintf(stderr, "could not write %s\n", name);
      ++failures;
    }
  }
  // The count is reduced to 0 or 1 because an exit status keeps only its low 8 bits on POSIX,
  // where 256 failures would read as success.
  return failures == 0 ? 0 : 1;
}
