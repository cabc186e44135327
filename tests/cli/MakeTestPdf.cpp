// SPDX-License-Identifier: AGPL-3.0-or-later
// Writes a test PDF for the scripts that run quorvane-convert the way a shell user would:
// make_test_pdf FILE PAGES [WIDTH HEIGHT], sizes in points. Busy pages take long enough to draw
// that a run can be ended while it is under way.

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tests/fixtures/PdfFixtures.h"

namespace {

fixtures::PageLayout BusyPage(double width, double height, int pageIndex) {
  fixtures::PageLayout page = fixtures::SimplePage(width, height);
  constexpr int kBands = 60;
  for (int band = 0; band < kBands; ++band) {
    const auto shade = static_cast<unsigned char>((band * 37 + pageIndex * 11) % 256);
    page.rects.push_back({{0, height * band / kBands, width, height / kBands / 2},
                          {shade, static_cast<unsigned char>(255 - shade), 128}});
  }
  return page;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::cerr << "usage: make_test_pdf FILE PAGES [WIDTH HEIGHT]\n";
    return 2;
  }
  try {
    const int pages = std::stoi(argv[2]);
    const double width = argc == 5 ? std::stod(argv[3]) : 200;
    const double height = argc == 5 ? std::stod(argv[4]) : 100;
    std::vector<fixtures::PageLayout> layouts;
    for (int i = 0; i < pages; ++i) {
      layouts.push_back(BusyPage(width, height, i));
    }
    return fixtures::WritePdf(argv[1], layouts) ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "make_test_pdf: " << error.what() << '\n';
    return 2;
  }
}
