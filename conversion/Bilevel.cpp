// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/Bilevel.h"

#include <algorithm>
#include <vector>

namespace quorvane {

namespace {

unsigned char* Row(const GreyPlane& plane, int y) {
  return plane.pixels + plane.stride * y;
}

} // namespace

void ThresholdToBilevel(const GreyPlane& plane) {
  for (int y = 0; y < plane.height; ++y) {
    unsigned char* sample = Row(plane, y);
    for (int x = 0; x < plane.width; ++x, sample += plane.pixelBytes)
      *sample = *sample < kBilevelThreshold ? 0 : 255;
  }
}

void DitherToBilevel(const GreyPlane& plane) {
  if (plane.width <= 0)
    return;
  // The error carried into this row and the next, one slot either side of the row so that the
  // edges need no test.
  const auto slots = static_cast<std::size_t>(plane.width) + 2;
  std::vector<int> current(slots, 0);
  std::vector<int> next(slots, 0);
  for (int y = 0; y < plane.height; ++y) {
    unsigned char* row = Row(plane, y);
    const bool leftToRight = y % 2 == 0;
    const int step = leftToRight ? 1 : -1;
    std::ranges::fill(next, 0);
    int* carried = current.data() + 1; // carried[-1] and carried[width] are the spare slots
    int* below = next.data() + 1;
    for (int i = 0; i < plane.width; ++i) {
      const int x = leftToRight ? i : plane.width - 1 - i;
      unsigned char& sample = row[static_cast<std::ptrdiff_t>(x) * plane.pixelBytes];
      const int wanted = sample + carried[x];
      const int given = wanted < kBilevelThreshold ? 0 : 255;
      sample = static_cast<unsigned char>(given);
      // 7, 3, 5 and 1 sixteenths, the last taking what rounding left, so that no error is lost.
      const int error = wanted - given;
      const int ahead = error * 7 / 16;
      const int behindBelow = error * 3 / 16;
      const int straightBelow = error * 5 / 16;
      carried[x + step] += ahead;
      below[x - step] += behindBelow;
      below[x] += straightBelow;
      below[x + step] += error - ahead - behindBelow - straightBelow;
    }
    std::swap(current, next);
  }
}

} // namespace quorvane
