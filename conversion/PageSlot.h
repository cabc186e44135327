// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The page slot hands a rendered page from the PDF engine to the image writers in memory.

#include "conversion/MuPdfHandles.h"

#include <cstddef>

namespace quorvane {

// A read-only view of 8-bit pixels, rows top to bottom, with the resolution they were drawn at.
// Each pixel is its colour components (three for RGB, one for grey), then its alpha when the view
// has one. Alpha is straight, not premultiplied: a pixel's colour is its colour whatever its
// coverage.
struct PixelView {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::ptrdiff_t stride = 0; // bytes from one row to the next
  int dotsPerInch = 72;
  int colourComponents = 3; // 3: red, green, blue; 1: grey
  bool alpha = false;
  // Grey of only 0 and 255: black and white, written with one bit a pixel where the format has it.
  bool bilevel = false;

  const unsigned char* Row(int y) const { return pixels + stride * y; }
  int Components() const { return colourComponents + (alpha ? 1 : 0); }
  bool IsGrey() const { return colourComponents == 1; }
};

// How a page's canvas is laid out: grey or RGB, and whether its background is left transparent
// (an alpha channel, cleared to nothing) or is white.
struct CanvasKind {
  bool grey = false;
  bool alpha = false;

  int Components() const { return (grey ? 1 : 3) + (alpha ? 1 : 0); }
  bool operator==(const CanvasKind&) const = default;
};

// Holds the last page copied into it. Owned by one thread at a time, like the context it was
// filled with; its pixel memory is kept for the next page of the same size.
class PageSlot {
public:
  PageSlot() = default;
  PageSlot(const PageSlot&) = delete;
  PageSlot& operator=(const PageSlot&) = delete;

  bool IsEmpty() const { return !pixmap_; }
  PixelView View() const;

  // For the engine: the pixmap to draw into, made or reused for width x height pixels of kind.
  fz_pixmap* PrepareCanvas(fz_context* ctx, int width, int height, int dotsPerInch,
                           CanvasKind kind = {});
  // Turns a grey page into black and white in place (see Bilevel.h); false, changing nothing,
  // when the page is not grey.
  bool MakeBilevel(bool dither);
  void Clear() {
    pixmap_.reset();
    bilevel_ = false;
  }

private:
  fz_colorspace* GreyCanvasSpace(fz_context* ctx);

  FzColorspaceHandle greySpace_; // sRGB's grey (see GreyProfile.h), made for the first grey page
  fz_context* greySpaceContext_ = nullptr;
  FzPixmapHandle pixmap_;
  int dotsPerInch_ = 72;
  bool bilevel_ = false;
};

} // namespace quorvane
