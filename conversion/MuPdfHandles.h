// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Owners for MuPDF handles and the one place where MuPDF's setjmp/longjmp errors are caught.
//
// Each owner drops its handle with the context it was made in; that context must outlive it. The
// owners are movable, never copyable. Code inside RunGuarded's body must hold no C++ object with a
// destructor in its own frames, because a MuPDF error leaves those frames through longjmp: keep the
// owners outside the body and only fill them inside.

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

#include <memory>
#include <string>
#include <utility>

namespace quorvane {

template <typename T, void (*Drop)(fz_context*, T*)> class MuPdfHandle {
public:
  MuPdfHandle() = default;
  MuPdfHandle(fz_context* ctx, T* handle) : ctx_(ctx), handle_(handle) {}
  ~MuPdfHandle() { reset(); }
  MuPdfHandle(const MuPdfHandle&) = delete;
  MuPdfHandle& operator=(const MuPdfHandle&) = delete;
  MuPdfHandle(MuPdfHandle&& other) noexcept
      : ctx_(other.ctx_), handle_(std::exchange(other.handle_, nullptr)) {}
  MuPdfHandle& operator=(MuPdfHandle&& other) noexcept {
    if (this != &other) {
      reset();
      ctx_ = other.ctx_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  T* get() const { return handle_; }
  T* release() { return std::exchange(handle_, nullptr); }
  explicit operator bool() const { return handle_ != nullptr; }

  void reset(fz_context* ctx = nullptr, T* handle = nullptr) {
    if (handle_ != nullptr)
      Drop(ctx_, handle_);
    ctx_ = ctx;
    handle_ = handle;
  }

private:
  fz_context* ctx_ = nullptr;
  T* handle_ = nullptr;
};

using FzDocumentHandle = MuPdfHandle<fz_document, fz_drop_document>;
using FzPageHandle = MuPdfHandle<fz_page, fz_drop_page>;
using FzPixmapHandle = MuPdfHandle<fz_pixmap, fz_drop_pixmap>;
using FzDeviceHandle = MuPdfHandle<fz_device, fz_drop_device>;
using FzDisplayListHandle = MuPdfHandle<fz_display_list, fz_drop_display_list>;
using FzBufferHandle = MuPdfHandle<fz_buffer, fz_drop_buffer>;
using FzColorspaceHandle = MuPdfHandle<fz_colorspace, fz_drop_colorspace>;
using PdfDocumentHandle = MuPdfHandle<pdf_document, pdf_drop_document>;
using PdfObjHandle = MuPdfHandle<pdf_obj, pdf_drop_obj>;
using PdfAnnotHandle = MuPdfHandle<pdf_annot, pdf_drop_annot>;

struct FzContextDeleter {
  void operator()(fz_context* ctx) const { fz_drop_context(ctx); }
};
using FzContextHandle = std::unique_ptr<fz_context, FzContextDeleter>;

// Runs body inside fz_try. Returns false, with MuPDF's message in *error when given, when MuPDF
// raised an error; body's partial work is then in whatever owners it filled.
template <typename Body>
bool RunGuarded(fz_context* ctx, Body&& body, std::string* error = nullptr) {
  fz_try(ctx) {
    body();
  }
  fz_catch(ctx) {
    if (error != nullptr)
      *error = fz_caught_message(ctx);
    return false;
  }
  return true;
}

} // namespace quorvane
