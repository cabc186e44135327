// SPDX-License-Identifier: AGPL-3.0-or-later
// WriteGif (declared in ImageWriters.h): a page of at most 256 colours keeps them exactly; any
// other is reduced to 256 by libimagequant and mapped with error diffusion. The file, and its LZW
// coding, are written here: giflib's coder looked every pixel up through a function call into its
// hash table, a tenth of a GIF conversion's time.

#include "conversion/ImageOrigin.h"
#include "conversion/ImageWriters.h"
#include "conversion/WriterSupport.h"

#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace quorvane {

namespace {

struct PaletteColor {
  unsigned char red;
  unsigned char green;
  unsigned char blue;
};

struct LiqAttrDeleter {
  void operator()(liq_attr* attr) const { liq_attr_destroy(attr); }
};
struct LiqImageDeleter {
  void operator()(liq_image* image) const { liq_image_destroy(image); }
};
struct LiqHistogramDeleter {
  void operator()(liq_histogram* histogram) const { liq_histogram_destroy(histogram); }
};
struct LiqResultDeleter {
  void operator()(liq_result* result) const { liq_result_destroy(result); }
};
// libimagequant 2.17 switches to a low-memory mode for images of more than 4M pixels, and leaks
// a row buffer per image in that mode. The palette is therefore learnt from strips of the page.
constexpr int kStripPixels = 1 << 21;
// The histogram takes every fourth row: a rendered page's colours repeat from row to row. Against
// every other row it halves the quantizer's time (a third of a photograph page's encoding) and
// the pages differ by half a decibel at most, blurred as the eye sees dithering.
constexpr int kHistogramRowStep = 4;

// Pixels whose alpha is below half are written as the palette's transparent entry; the others
// as opaque colours, whatever their alpha.
constexpr unsigned char kHalfAlpha = 128;

bool IsClear(const PixelView& image, const unsigned char* pixel) {
  return image.alpha && pixel[image.colourComponents] < kHalfAlpha;
}

bool HasClearPixel(const PixelView& image) {
  if (!image.alpha)
    return false;
  for (int y = 0; y < image.height; ++y) {
    const unsigned char* p = image.Row(y);
    for (int x = 0; x < image.width; ++x, p += image.Components())
      if (IsClear(image, p))
        return true;
  }
  return false;
}

struct Strip {
  const PixelView* image;
  int firstRow;
  int rowStep; // every rowStep-th row of the page from firstRow on
};

void StripRowToRgba(liq_color rowOut[], int row, int width, void* user) {
  const auto* strip = static_cast<const Strip*>(user);
  const unsigned char* in = strip->image->Row(strip->firstRow + row * strip->rowStep);
  // A clear pixel's colour means nothing: the quantizer takes it as transparent and spends no
  // opaque colour on it.
  for (int x = 0; x < width; ++x, in += strip->image->Components())
    rowOut[x] = liq_color{in[0], in[1], in[2],
                          static_cast<unsigned char>(IsClear(*strip->image, in) ? 0 : 255)};
}

// The colours that fill runs of kFlatRun pixels or more on every rowStep-th row and cover at least
// a two-hundredth of those rows, most covered first: the flat fills of a drawing, which should
// be one colour in the GIF, not a dither of their neighbours.
std::vector<liq_color> FlatColors(const PixelView& image, int rowStep) {
  constexpr int kFlatRun = 16;
  constexpr std::size_t kMostFlatColors = 32;
  constexpr std::size_t kSlots = 1024;
  std::vector<std::uint32_t> keys(kSlots, 0); // colour + 1; 0 marks a free slot
  std::vector<std::uint64_t> covered(kSlots, 0);
  std::size_t used = 0;
  std::uint64_t sampled = 0;
  constexpr std::uint32_t kClear = 0xFFFFFFFF; // no colour: runs of clear pixels are no fill
  const std::ptrdiff_t step = image.Components();
  const auto pack = [&](const unsigned char* p) {
    return IsClear(image, p) ? kClear : std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  };
  for (int y = 0; y < image.height; y += rowStep) {
    const unsigned char* row = image.Row(y);
    for (int x = 0; x < image.width;) {
      const std::uint32_t color = pack(row + x * step);
      int run = 1;
      while (x + run < image.width && pack(row + (x + run) * step) == color)
        ++run;
      x += run;
      if (run < kFlatRun || color == kClear)
        continue;
      std::size_t slot = static_cast<std::size_t>((color * 2654435761u) >> 22) & (kSlots - 1);
      while (keys[slot] != 0 && keys[slot] != color + 1)
        slot = (slot + 1) & (kSlots - 1);
      if (keys[slot] == 0) {
        if (used == kSlots / 2)
          continue; // enough colours to choose from; the rest are not flat fills
        keys[slot] = color + 1;
        ++used;
      }
      covered[slot] += static_cast<std::uint64_t>(run);
    }
    sampled += static_cast<std::uint64_t>(image.width);
  }
  std::vector<std::pair<std::uint64_t, std::uint32_t>> found;
  for (std::size_t slot = 0; slot < kSlots; ++slot)
    if (keys[slot] != 0 && covered[slot] * 200 >= sampled)
      found.emplace_back(covered[slot], keys[slot] - 1);
  std::sort(found.begin(), found.end(), std::greater<>());
  std::vector<liq_color> colors;
  for (std::size_t i = 0; i < found.size() && i < kMostFlatColors; ++i) {
    const std::uint32_t color = found[i].second;
    colors.push_back(liq_color{static_cast<unsigned char>(color >> 16),
                               static_cast<unsigned char>(color >> 8 & 0xFF),
                               static_cast<unsigned char>(color & 0xFF), 255});
  }
  return colors;
}

// Moves the palette entry nearest to each flat colour, most covered first, onto it exactly when it
// lies within a few levels of it; an entry moves once. The quantizer's entries for flat fills lie
// that close but seldom on them, and a fill a level off is dithered with its neighbours.
void SnapToFlatColors(const std::vector<liq_color>& flat, std::vector<PaletteColor>& palette) {
  constexpr int kNear = 6; // levels a channel
  std::vector<bool> moved(palette.size(), false);
  for (const liq_color& color : flat) {
    int best = -1;
    int bestDistance = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
      const std::array<int, 3> d{palette[i].red - color.r, palette[i].green - color.g,
                                 palette[i].blue - color.b};
      const int distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
      if (distance < bestDistance) {
        bestDistance = distance;
        best = static_cast<int>(i);
      }
    }
    if (best < 0 || moved[static_cast<std::size_t>(best)] || bestDistance > 3 * kNear * kNear)
      continue;
    moved[static_cast<std::size_t>(best)] = true;
    palette[static_cast<std::size_t>(best)] = {color.r, color.g, color.b};
  }
}

// Up to 256 colours that represent the image best. Empty when the quantizer fails.
std::vector<PaletteColor> LearnPalette(const PixelView& image, int mostColors) {
  // Speed 10 skips the palette refinement and keeps the histogram small; on rendered pages the
  // palette it finds looks the same as the one of speed 8 in half the time. The quantizer would
  // otherwise spread its loops over OpenMP threads of its own, which only compete with the other
  // page workers; this sets the calling thread's OpenMP team size, nothing process-wide.
  omp_set_num_threads(1);
  const std::unique_ptr<liq_attr, LiqAttrDeleter> attr(liq_attr_create());
  if (!attr || liq_set_max_colors(attr.get(), mostColors) != LIQ_OK ||
      liq_set_speed(attr.get(), 10) != LIQ_OK)
    return {};
  const std::unique_ptr<liq_histogram, LiqHistogramDeleter> histogram(
      liq_histogram_create(attr.get()));
  if (!histogram)
    return {};
  const int rowsPerStrip = std::max(1, kStripPixels / std::max(image.width, 1)) * kHistogramRowStep;
  for (int first = 0; first < image.height; first += rowsPerStrip) {
    Strip strip{&image, first, kHistogramRowStep};
    const int rows =
        (std::min(rowsPerStrip, image.height - first) + kHistogramRowStep - 1) / kHistogramRowStep;
    const std::unique_ptr<liq_image, LiqImageDeleter> part(
        liq_image_create_custom(attr.get(), StripRowToRgba, &strip, image.width, rows, 0));
    if (!part || liq_histogram_add_image(histogram.get(), attr.get(), part.get()) != LIQ_OK)
      return {};
  }
  liq_result* rawResult = nullptr;
  if (liq_histogram_quantize(histogram.get(), attr.get(), &rawResult) != LIQ_OK)
    return {};
  const std::unique_ptr<liq_result, LiqResultDeleter> result(rawResult);
  const liq_palette* palette = liq_get_palette(result.get());
  std::vector<PaletteColor> colors;
  for (unsigned i = 0; i < palette->count; ++i)
    if (palette->entries[i].a >= kHalfAlpha) // the transparent entry is the writer's own
      colors.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b});
  SnapToFlatColors(FlatColors(image, kHistogramRowStep), colors);
  return colors;
}

// The colours of a page that has at most 256 of them, each with its own palette entry: such a
// page (text, flat drawings) is written without loss, with no palette search and no dithering.
class ExactColors {
public:
  // Empty when the page's opaque pixels have more than mostColors colours (at most 256).
  static std::optional<ExactColors> Of(const PixelView& image, std::size_t mostColors) {
    ExactColors colors;
    colors.mostColors_ = mostColors;
    for (int y = 0; y < image.height; ++y) {
      const unsigned char* p = image.Row(y);
      std::uint32_t last = kNoColor;
      for (int x = 0; x < image.width; ++x, p += image.Components()) {
        if (IsClear(image, p))
          continue;
        const std::uint32_t color = Pack(p);
        if (color == last)
          continue;
        last = color;
        if (colors.IndexOf(color) < 0 && !colors.Add(color))
          return std::nullopt;
      }
    }
    return colors;
  }

  const std::vector<PaletteColor>& Palette() const { return palette_; }

  // Clear pixels take clearIndex.
  void MapRow(const PixelView& image, int y, unsigned char clearIndex, unsigned char* out) const {
    std::uint32_t last = kNoColor;
    unsigned char lastIndex = 0;
    const unsigned char* rgb = image.Row(y);
    for (int x = 0; x < image.width; ++x, rgb += image.Components()) {
      if (IsClear(image, rgb)) {
        out[x] = clearIndex;
        continue;
      }
      const std::uint32_t color = Pack(rgb);
      if (color != last) {
        last = color;
        lastIndex = static_cast<unsigned char>(IndexOf(color));
      }
      out[x] = lastIndex;
    }
  }

private:
  static constexpr std::uint32_t kNoColor = 0xFFFFFFFF;
  static constexpr std::size_t kSlots = 1024; // four per colour at most, so probes stay short

  static std::uint32_t Pack(const unsigned char* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  }
  static std::size_t SlotOf(std::uint32_t color) {
    return static_cast<std::size_t>((color * 2654435761u) >> 22) & (kSlots - 1);
  }

  int IndexOf(std::uint32_t color) const {
    for (std::size_t slot = SlotOf(color);; slot = (slot + 1) & (kSlots - 1)) {
      if (keys_[slot] == 0)
        return -1;
      if (keys_[slot] == color + 1)
        return indices_[slot];
    }
  }

  bool Add(std::uint32_t color) {
    if (palette_.size() == mostColors_)
      return false;
    std::size_t slot = SlotOf(color);
    while (keys_[slot] != 0)
      slot = (slot + 1) & (kSlots - 1);
    keys_[slot] = color + 1; // 0 marks a free slot
    indices_[slot] = static_cast<std::uint8_t>(palette_.size());
    palette_.push_back({static_cast<unsigned char>(color >> 16),
                        static_cast<unsigned char>(color >> 8 & 0xFF),
                        static_cast<unsigned char>(color & 0xFF)});
    return true;
  }

  std::array<std::uint32_t, kSlots> keys_{};
  std::array<std::uint8_t, kSlots> indices_{};
  std::vector<PaletteColor> palette_;
  std::size_t mostColors_ = 256;
};

// Finds the palette entry nearest to a colour, remembering the answer for each cell of a
// 64 x 64 x 64 grid, which is as fine as the eye can follow after error diffusion.
//
// A dithered page visits a hundred thousand cells or more, so the search itself must be short:
// for each block of 16 x 16 x 16 levels the entries that can be nearest to some colour in it are
// listed once (those no farther from the block than the farthest corner of the block is from the
// entry that is nearest to it at worst), and a search looks only through its block's list. The
// answer is the one a search of the whole palette gives.
class NearestColor {
public:
  explicit NearestColor(const std::vector<PaletteColor>& palette)
      : palette_(palette), cache_(std::size_t{1} << 18, kUnknown), blocks_(kBlocks) {
    // A colour in the cell of a palette entry takes that entry, the first of those that share the
    // cell: a flat fill of an entry's exact colour then stays that colour, undithered.
    for (std::size_t i = 0; i < palette.size(); ++i) {
      std::uint16_t& cached = cache_[CellOf(palette[i].red, palette[i].green, palette[i].blue)];
      if (cached == kUnknown)
        cached = static_cast<std::uint16_t>(i);
    }
  }

  int Find(int red, int green, int blue) {
    const std::size_t cell = CellOf(red, green, blue);
    if (cache_[cell] == kUnknown)
      cache_[cell] = Search((red & ~3) + 2, (green & ~3) + 2, (blue & ~3) + 2);
    return cache_[cell];
  }

private:
  static constexpr std::uint16_t kUnknown = 0xFFFF;

  // The cells in Z order: colours near one another mostly share a cache line.
  static std::size_t CellOf(int red, int green, int blue) {
    return kSpread[static_cast<std::size_t>(red >> 2)] << 2 |
           kSpread[static_cast<std::size_t>(green >> 2)] << 1 |
           kSpread[static_cast<std::size_t>(blue >> 2)];
  }

  // The six bits of a value spread to every third bit.
  static constexpr std::array<std::uint32_t, 64> kSpread = [] {
    std::array<std::uint32_t, 64> spread{};
    for (std::uint32_t v = 0; v < 64; ++v)
      for (std::uint32_t bit = 0; bit < 6; ++bit)
        spread[v] |= (v >> bit & 1u) << (3 * bit);
    return spread;
  }();
  static constexpr int kBlockShift = 4; // blocks of 16 levels a channel
  static constexpr std::size_t kBlocks = std::size_t{1} << (3 * (8 - kBlockShift));
  static constexpr std::array<int, 3> kWeights{3, 4, 2}; // red, green, blue

  struct Candidate {
    std::array<int, 3> color;
    std::uint16_t index; // in the palette
  };

  static int Distance(const std::array<int, 3>& a, const std::array<int, 3>& b) {
    int sum = 0;
    for (std::size_t c = 0; c < 3; ++c)
      sum += kWeights[c] * (a[c] - b[c]) * (a[c] - b[c]);
    return sum;
  }

  // The entries that may be nearest to a colour of the block whose lowest corner is low, in
  // palette order so that the first of equals is the lowest index.
  std::vector<Candidate> CandidatesFor(const std::array<int, 3>& low) const {
    constexpr int kSpan = (1 << kBlockShift) - 1;
    std::vector<int> nearest(palette_.size());
    int bound = std::numeric_limits<int>::max();
    for (std::size_t i = 0; i < palette_.size(); ++i) {
      const std::array<int, 3> entry{palette_[i].red, palette_[i].green, palette_[i].blue};
      int near = 0;
      int far = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const int below = low[c] - entry[c];         // > 0: the block lies above the entry
        const int above = entry[c] - low[c] - kSpan; // > 0: the block lies below the entry
        const int gap = std::max({below, above, 0});
        const int reach = std::max(std::abs(below), std::abs(entry[c] - low[c] - kSpan));
        near += kWeights[c] * gap * gap;
        far += kWeights[c] * reach * reach;
      }
      nearest[i] = near;
      bound = std::min(bound, far);
    }
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < palette_.size(); ++i)
      if (nearest[i] <= bound)
        candidates.push_back({{palette_[i].red, palette_[i].green, palette_[i].blue},
                              static_cast<std::uint16_t>(i)});
    return candidates;
  }

  // The entry at the least weighted distance, the lowest palette index among equals.
  std::uint16_t Search(int red, int green, int blue) {
    const std::size_t block = static_cast<std::size_t>(
        (red >> kBlockShift) << (2 * (8 - kBlockShift)) |
        (green >> kBlockShift) << (8 - kBlockShift) | (blue >> kBlockShift));
    constexpr int kMask = ~((1 << kBlockShift) - 1);
    std::optional<std::vector<Candidate>>& candidates = blocks_[block];
    if (!candidates)
      candidates = CandidatesFor({red & kMask, green & kMask, blue & kMask});
    const std::array<int, 3> color{red, green, blue};
    int bestDistance = std::numeric_limits<int>::max();
    std::uint16_t best = 0;
    for (const Candidate& candidate : *candidates) {
      const int distance = Distance(color, candidate.color);
      if (distance < bestDistance) {
        bestDistance = distance;
        best = candidate.index;
      }
    }
    return best;
  }

  const std::vector<PaletteColor>& palette_;
  std::vector<std::uint16_t> cache_;
  std::vector<std::optional<std::vector<Candidate>>> blocks_;
};

// Maps rows to palette indices with Floyd-Steinberg error diffusion, one row at a time. The errors
// for the pixel to the right and for the three below are carried in registers; only the row
// below's sums are stored, each written once.
class Remapper {
public:
  Remapper(const std::vector<PaletteColor>& palette, const PixelView& image,
           unsigned char clearIndex)
      : palette_(palette), nearest_(palette), image_(image), width_(image.width),
        clearIndex_(clearIndex), below_(static_cast<std::size_t>(width_ + 2) * 3),
        nextBelow_(below_.size()) {}

  // Clear pixels take the clear index, and pass no error on: there is nothing to see there.
  void MapRow(int y, unsigned char* out) {
    const unsigned char* rgb = image_.Row(y);
    const int step = image_.Components();
    // Errors are kept times 16; below_[x + 1] is what the row above left for pixel x.
    const int* fromAbove = below_.data() + 3;
    int* forBelow = nextBelow_.data() + 3;
    std::array<int, 3> right{};     // for the next pixel of this row, 7/16 of the error
    std::array<int, 3> belowLeft{}; // the pixel before's share to the row below at x - 1 so far
    std::array<int, 3> belowHere{}; // the pixel before's share to the row below at x so far
    // Whether the pixel before kept its own colour exactly: no error came in, none goes on. In a
    // flat fill of a palette colour every pixel does, and the next of the same colour with no
    // error coming in takes the same entry without a search or any arithmetic.
    bool lastExact = false;
    for (int x = 0; x < width_; ++x, rgb += step, fromAbove += 3) {
      const bool clear = IsClear(image_, rgb);
      if (clear || (lastExact && rgb[0] == rgb[-step] && rgb[1] == rgb[1 - step] &&
                    rgb[2] == rgb[2 - step] && std::abs(fromAbove[0]) < 16 &&
                    std::abs(fromAbove[1]) < 16 && std::abs(fromAbove[2]) < 16)) {
        out[x] = clear ? clearIndex_ : out[x - 1];
        lastExact = !clear;
        right = {};
        for (int c = 0; c < 3; ++c) {
          forBelow[(x - 1) * 3 + c] = belowLeft[c];
          belowLeft[c] = belowHere[c];
          belowHere[c] = 0;
        }
        continue;
      }
      std::array<int, 3> channel;
      for (int c = 0; c < 3; ++c)
        channel[c] = std::clamp(rgb[c] + (fromAbove[c] + right[c]) / 16, 0, 255);
      const int index = nearest_.Find(channel[0], channel[1], channel[2]);
      out[x] = static_cast<unsigned char>(index);
      const PaletteColor& chosen = palette_[static_cast<std::size_t>(index)];
      const std::array<int, 3> error{channel[0] - chosen.red, channel[1] - chosen.green,
                                     channel[2] - chosen.blue};
      for (int c = 0; c < 3; ++c) {
        right[c] = error[c] * 7;
        forBelow[(x - 1) * 3 + c] = belowLeft[c] + error[c] * 3; // complete: nothing else adds
        belowLeft[c] = belowHere[c] + error[c] * 5;
        belowHere[c] = error[c];
      }
      lastExact = error == std::array<int, 3>{} && channel[0] == rgb[0] && channel[1] == rgb[1] &&
                  channel[2] == rgb[2];
    }
    for (int c = 0; c < 3; ++c) {
      forBelow[(width_ - 1) * 3 + c] = belowLeft[c];
      forBelow[width_ * 3 + c] = 0; // beyond the row: dropped, as at the left edge
    }
    std::swap(below_, nextBelow_);
  }

private:
  const std::vector<PaletteColor>& palette_;
  NearestColor nearest_;
  const PixelView& image_;
  int width_;
  unsigned char clearIndex_;
  std::vector<int> below_; // one pixel of margin on each side
  std::vector<int> nextBelow_;
};

// The GIF code stream: variable-width LZW codes packed from the least significant bit, in
// sub-blocks of at most 255 bytes. Codes are found in an open-addressed table keyed by the code
// of the string so far and the next pixel; when the table's 4096 codes are used up, a clear code
// starts it afresh.
class LzwEncoder {
public:
  explicit LzwEncoder(int minimumCodeSize)
      : minimumCodeSize_(minimumCodeSize), clearCode_(1 << minimumCodeSize),
        slots_(kSlots, kEmpty) {
    out_.push_back(static_cast<unsigned char>(minimumCodeSize));
    StartBlock();
    Reset();
    Emit(clearCode_);
  }

  void Add(const unsigned char* pixels, std::size_t count) {
    std::size_t i = 0;
    if (current_ < 0 && count > 0)
      current_ = pixels[i++];
    for (; i < count; ++i) {
      const unsigned pixel = pixels[i];
      const std::uint32_t key = static_cast<std::uint32_t>(current_) << 8 | pixel;
      std::size_t slot = SlotOf(key);
      while (slots_[slot] != kEmpty && slots_[slot] >> 12 != key)
        slot = (slot + 1) & (kSlots - 1);
      if (slots_[slot] != kEmpty) {
        current_ = static_cast<int>(slots_[slot] & 0xFFF); // the string goes on
        continue;
      }
      EmitData(current_);
      if (nextCode_ < kCodeLimit) {
        slots_[slot] = key << 12 | static_cast<std::uint32_t>(nextCode_);
        ++nextCode_;
      } else {
        Emit(clearCode_);
        Reset();
      }
      current_ = static_cast<int>(pixel);
    }
  }

  // The rest of the stream: the last string, the end code, the last bits and the terminator.
  std::vector<unsigned char>& Finish() {
    if (current_ >= 0)
      EmitData(current_);
    Emit(clearCode_ + 1);
    if (bitCount_ > 0)
      PutByte(static_cast<unsigned char>(bits_));
    bits_ = 0;
    bitCount_ = 0;
    EndBlock();
    out_.push_back(0);
    return out_;
  }

  // Moves the whole sub-blocks made so far into into once they are at least least bytes, so
  // that the caller writes them; else leaves into empty.
  void TakeReadyIfAtLeast(std::size_t least, std::vector<unsigned char>& into) {
    into.clear();
    if (blockStart_ < least)
      return;
    into.assign(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(blockStart_));
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(blockStart_));
    blockStart_ = 0;
  }

private:
  static constexpr int kCodeLimit = 4096;
  static constexpr std::size_t kSlots = std::size_t{1} << 14; // four per code: probes stay short
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;         // no key fills all 20 bits

  static std::size_t SlotOf(std::uint32_t key) {
    return static_cast<std::size_t>((key * 2654435761u) >> 18) & (kSlots - 1);
  }

  void Reset() {
    std::fill(slots_.begin(), slots_.end(), kEmpty);
    codeSize_ = minimumCodeSize_ + 1;
    nextCode_ = clearCode_ + 2;
  }

  // A code for a string; the decoder, one code behind in making table entries, widens its codes
  // once the entry it will make next no longer fits, and so does this.
  void EmitData(int code) {
    Emit(code);
    if (nextCode_ >= (1 << codeSize_) && codeSize_ < 12)
      ++codeSize_;
  }

  void Emit(int code) {
    bits_ |= static_cast<std::uint64_t>(code) << bitCount_;
    bitCount_ += codeSize_;
    while (bitCount_ >= 8) {
      PutByte(static_cast<unsigned char>(bits_));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
  }

  void PutByte(unsigned char byte) {
    if (out_.size() - blockStart_ == 256) {
      EndBlock();
      StartBlock();
    }
    out_.push_back(byte);
  }
  void StartBlock() {
    blockStart_ = out_.size();
    out_.push_back(0); // the length, set when the block ends
  }
  void EndBlock() {
    out_[blockStart_] = static_cast<unsigned char>(out_.size() - blockStart_ - 1);
    if (out_[blockStart_] == 0)
      out_.pop_back(); // an empty block would end the stream early
  }

  int minimumCodeSize_;
  int clearCode_;
  int codeSize_ = 0;
  int nextCode_ = 0;
  int current_ = -1; // the code of the string matched so far; -1 before the first pixel
  std::vector<std::uint32_t> slots_; // key << 12 | code
  std::uint64_t bits_ = 0;
  int bitCount_ = 0;
  std::vector<unsigned char> out_;
  std::size_t blockStart_ = 0; // where the open sub-block's length byte is
};

// The greys of a grey page, each its own palette entry in the order of their level: grey and
// black and white pages need no quantizer, and a black and white page gets a palette of two
// colours and the smallest codes.
class GreyLevels {
public:
  explicit GreyLevels(const PixelView& image) {
    std::array<bool, 256> used{};
    for (int y = 0; y < image.height; ++y) {
      const unsigned char* p = image.Row(y);
      for (int x = 0; x < image.width; ++x, p += image.Components())
        if (!IsClear(image, p))
          used[p[0]] = true;
    }
    for (std::size_t level = 0; level < used.size(); ++level)
      if (used[level]) {
        index_[level] = static_cast<unsigned char>(palette_.size());
        const auto grey = static_cast<unsigned char>(level);
        palette_.push_back({grey, grey, grey});
      }
  }

  const std::vector<PaletteColor>& Palette() const { return palette_; }

  void MapRow(const PixelView& image, int y, unsigned char clearIndex, unsigned char* out) const {
    const unsigned char* p = image.Row(y);
    for (int x = 0; x < image.width; ++x, p += image.Components())
      out[x] = IsClear(image, p) ? clearIndex : index_[p[0]];
  }

private:
  std::array<unsigned char, 256> index_{};
  std::vector<PaletteColor> palette_;
};

void PutLittleEndian16(int value, std::vector<unsigned char>& out) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
}

// Header, screen with the global colour table, the comment, the transparent entry (clearIndex,
// none when negative) and the image's descriptor.
std::vector<unsigned char> GifHead(const PixelView& image, const std::vector<PaletteColor>& palette,
                                   int tableBits, const std::string& comment, int clearIndex) {
  // Comment and graphic control extensions came with GIF89a; without them the file is GIF87a.
  const char* version = comment.empty() && clearIndex < 0 ? "GIF87a" : "GIF89a";
  std::vector<unsigned char> out(version, version + 6);
  PutLittleEndian16(image.width, out);
  PutLittleEndian16(image.height, out);
  // A global colour table of 2^tableBits entries, colours of 8 bits a channel, unsorted.
  out.push_back(static_cast<unsigned char>(0x80 | 7 << 4 | (tableBits - 1)));
  out.push_back(0); // background colour
  out.push_back(0); // square pixels
  for (int i = 0; i < (1 << tableBits); ++i) {
    const PaletteColor color = static_cast<std::size_t>(i) < palette.size()
                                   ? palette[static_cast<std::size_t>(i)]
                                   : PaletteColor{0, 0, 0};
    out.insert(out.end(), {color.red, color.green, color.blue});
  }
  if (!comment.empty()) {
    out.insert(out.end(), {0x21, 0xFE});
    for (std::size_t at = 0; at < comment.size(); at += 255) {
      const std::size_t length = std::min<std::size_t>(255, comment.size() - at);
      out.push_back(static_cast<unsigned char>(length));
      out.insert(out.end(), comment.begin() + static_cast<std::ptrdiff_t>(at),
                 comment.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    out.push_back(0);
  }
  if (clearIndex >= 0)
    // A graphic control extension: no disposal, no delay, a transparent colour.
    out.insert(out.end(),
               {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, static_cast<unsigned char>(clearIndex), 0x00});
  out.push_back(0x2C); // image descriptor: the whole screen, no local table, not interlaced
  PutLittleEndian16(0, out);
  PutLittleEndian16(0, out);
  PutLittleEndian16(image.width, out);
  PutLittleEndian16(image.height, out);
  out.push_back(0);
  return out;
}

bool Put(std::FILE* file, const std::vector<unsigned char>& bytes) {
  return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

bool EncodeGif(std::FILE* file, const PixelView& image, std::string* reason,
               std::string_view origin) {
  // The screen's sides are 16-bit fields.
  constexpr int kLargestSide = 65535;
  if (image.width <= 0 || image.height <= 0 || image.width > kLargestSide ||
      image.height > kLargestSide)
    return Fail(reason, "the image is too large for a GIF file");
  if (const std::string problem = ViewProblem(image); !problem.empty())
    return Fail(reason, problem);
  // One entry is kept for the clear pixels when there are any.
  const bool clear = HasClearPixel(image);
  const std::size_t mostColors = clear ? 255 : 256;
  std::optional<GreyLevels> greys;
  std::optional<ExactColors> exact;
  if (image.IsGrey())
    greys.emplace(image);
  else
    exact = ExactColors::Of(image, mostColors);
  const std::vector<PaletteColor> opaque = greys ? greys->Palette()
                                           : exact
                                               ? exact->Palette()
                                               : LearnPalette(image, static_cast<int>(mostColors));
  if (opaque.empty() && !greys && !exact)
    return Fail(reason, "cannot reduce the colours");
  std::vector<PaletteColor> palette = opaque;
  const int clearIndex = clear ? static_cast<int>(palette.size()) : -1;
  if (clear)
    palette.push_back({0, 0, 0});
  if (palette.empty())
    palette.push_back({255, 255, 255}); // a GIF's table has at least two entries
  int tableBits = 1;
  while ((std::size_t{1} << tableBits) < palette.size())
    ++tableBits;
  const std::string comment = origin.empty() ? std::string() : OriginComment(origin);
  bool written = Put(file, GifHead(image, palette, tableBits, comment, clearIndex));

  const auto clearByte = static_cast<unsigned char>(std::max(clearIndex, 0));
  std::optional<Remapper> remapper;
  if (!greys && !exact)
    remapper.emplace(opaque, image, clearByte);
  // Codes start one bit wider than the pixels, and GIF wants at least 2 bits of pixels.
  LzwEncoder lzw(std::max(2, tableBits));
  std::vector<unsigned char> indices(static_cast<std::size_t>(image.width));
  std::vector<unsigned char> ready;
  constexpr std::size_t kWriteBytes = std::size_t{1} << 16;
  for (int y = 0; written && y < image.height; ++y) {
    if (greys)
      greys->MapRow(image, y, clearByte, indices.data());
    else if (exact)
      exact->MapRow(image, y, clearByte, indices.data());
    else
      remapper->MapRow(y, indices.data());
    lzw.Add(indices.data(), indices.size());
    lzw.TakeReadyIfAtLeast(kWriteBytes, ready);
    written = Put(file, ready);
  }
  if (written) {
    std::vector<unsigned char>& rest = lzw.Finish();
    rest.push_back(0x3B); // the trailer
    written = Put(file, rest);
  }
  if (!written)
    return Fail(reason, "cannot write the GIF file");
  return true;
}

} // namespace

bool WriteGif(std::FILE* file, const PixelView& image, std::string* reason,
              std::string_view origin) {
  try {
    if (!EncodeGif(file, image, reason, origin))
      return false;
  } catch (const std::bad_alloc&) {
    return Fail(reason, "not enough memory to encode the image");
  }
  if (std::fflush(file) != 0 || std::ferror(file) != 0)
    return Fail(reason, "cannot write the GIF file");
  return true;
}

} // namespace quorvane
