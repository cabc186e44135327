// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: encoders that take a page a band of rows at a time, from the top
// down, so that the whole page never needs to be in memory. JPEG goes through libjpeg's
// scanlines. PNG is one zlib stream whose bands are compressed independently, any number at once
// on other threads, each ended on a byte boundary with a full flush, and joined in order with
// their checksums combined. The images carry what the whole-page writers put in theirs
// (see ImageWriters.h), except that a PNG is always RGB, even of a grey page.

#include "conversion/ConversionTypes.h"
#include "conversion/PageSlot.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// What a band thread made of a band for the file ahead of its turn.
struct PreparedBand {
  std::vector<unsigned char> bytes;
  std::uint32_t checksum = 1; // zlib's Adler-32 of the data that bytes compress
  std::size_t dataBytes = 0;  // how many bytes bytes compress
};

// Memory that one band thread reuses from band to band while it prepares them.
struct BandScratch {
  std::vector<unsigned char> filtered;
  std::vector<unsigned char> compressed;
};

class BandWriter {
public:
  virtual ~BandWriter() = default;
  // Whether WriteBand reads the band's pixels; otherwise PrepareBand took all it needs of them.
  virtual bool ReadsPixels() const = 0;
  // Any thread, several bands at once: the band's part of the file, as far as it can be made
  // without the bands before it. last: the bottom band. False when memory ran out.
  virtual bool PrepareBand(const PixelView& band, bool last, PreparedBand& prepared,
                           BandScratch& scratch) const = 0;
  // The page's thread, each band in turn from the top, after PrepareBand.
  virtual bool WriteBand(const PixelView& band, const PreparedBand& prepared,
                         std::string* reason) = 0;
  // After the bottom band: the end of the image, flushed.
  virtual bool Finish(std::string* reason) = 0;
};

// Whether images of format, written with choices, are written in bands. A progressive JPEG is
// not: libjpeg keeps every coefficient of the page for its later scans.
bool WritesInBands(ImageFormat format, const EncodingChoices& choices);

// A writer of an image of width x height pixels at dotsPerInch into file, whose header it has
// written. Null, with the reason, when it cannot start.
std::unique_ptr<BandWriter> StartBandWriter(ImageFormat format, std::FILE* file, int width,
                                            int height, int dotsPerInch,
                                            const EncodingChoices& choices, std::string_view origin,
                                            std::string* reason);

} // namespace quorvane
