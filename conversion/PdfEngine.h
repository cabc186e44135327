// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The PDF engine: MuPDF behind the few operations that page capture uses. Start the engine, open
// a document, count its pages, acquire a page, read its size, copy it at a zoom into a page slot,
// close. Every MuPDF error is caught here and comes back as a result; nothing throws.
//
// Threads: an engine, and every document and page made with it, belong to one thread at a time.
// StartForThread gives another thread an engine of its own that shares only the memory budget.
// Every engine of the process uses one set of MuPDF locks. Engines never share MuPDF's resource
// store: the store compares cached PDF objects across
// documents, so a document closed on one thread could be read while another thread searches it.

#include "conversion/ConversionTypes.h"
#include "conversion/MuPdfHandles.h"
#include "conversion/PageSlot.h"
#include "conversion/PageTree.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct EngineOptions {
  // Most bytes that the engine may hold at once across all its threads; 0 means no limit. An
  // allocation past it fails, which the operation that needed it reports as its failure.
  std::size_t memoryLimit = 0;
};

// Why an operation failed when memory ran out, as a sentence for the user: "There was not enough
// memory to <toDoWhat> within the budget of N MiB." (no budget when memoryLimit is 0).
std::string NotEnoughMemoryReason(std::size_t memoryLimit, const char* toDoWhat);

// How a page is acquired to be drawn: the box that becomes its area (see ConvertOptions), and
// whether its annotations and form fields are drawn over its content.
struct PageDrawing {
  PageBox box = PageBox::Crop;
  bool annotations = true;
};

// A page's size as displayed (its crop box, or the box it was acquired with, rotation applied),
// in whole points.
struct PageSize {
  int width = 0;
  int height = 0;
};

struct EngineShared;
struct ContextState;

class PdfEngine {
public:
  // Null when MuPDF cannot set up its context.
  static std::unique_ptr<PdfEngine> Start(const EngineOptions& options = {});
  // Another engine within this one's memory limit, with caches of its own; null as for Start.
  std::unique_ptr<PdfEngine> StartForThread() const;

  ~PdfEngine();
  PdfEngine(const PdfEngine&) = delete;
  PdfEngine& operator=(const PdfEngine&) = delete;

  fz_context* Context() const { return ctx_.get(); }

  // Makes what the engine does on its thread end soon: from the next read on, the files of its
  // documents read as ended, so opening, repairing or loading a page gives up. Any thread; it
  // holds until ClearAbort. A document that saw it is fit only to be closed.
  void Abort() { aborted_.store(true, std::memory_order_relaxed); }
  void ClearAbort() { aborted_.store(false, std::memory_order_relaxed); }
  bool Aborted() const { return aborted_.load(std::memory_order_relaxed); }
  // Asked on the engine's thread before each read of a file while it is set: true aborts as
  // Abort does. For a thread that has no other thread to watch it.
  void SetAbortCheck(std::function<bool()> check) { abortCheck_ = std::move(check); }
  // Whether to give up now: aborted, or the check says so. The engine's thread only.
  bool ShouldAbort() const;
  // The limit the engine was started with; 0 when it has none.
  std::size_t MemoryLimit() const;

private:
  PdfEngine(std::shared_ptr<EngineShared> shared, std::unique_ptr<ContextState> state,
            FzContextHandle ctx);

  // Declared before the context so that they outlive it: they hold the allocator and what the
  // context reports.
  std::shared_ptr<EngineShared> shared_;
  std::unique_ptr<ContextState> state_;
  FzContextHandle ctx_;
  mutable std::atomic<bool> aborted_{false};
  std::function<bool()> abortCheck_;
};

// A warning that MuPDF or one of its decoders gave, with how many times in a row it came.
struct EngineWarning {
  std::string text;
  int count = 1;
};

// Watches one page being loaded and drawn (MuPDF's cookie): another thread may abort the drawing,
// and afterwards it tells how many errors inside the page's content were passed over, whether
// content was lost because memory ran out, and what MuPDF warned of. Make a fresh one for each
// page; it must outlive the drawing.
class RenderControl {
public:
  RenderControl() = default;
  RenderControl(const RenderControl&) = delete;
  RenderControl& operator=(const RenderControl&) = delete;

  // Any thread, any number of times: the drawing ends soon, and the page counts as not drawn.
  void Abort();
  bool Aborted() const;
  // Errors inside the page's content that the drawing passed over; read once the drawing ended.
  int ContentErrors() const;
  // Whether an allocation failed for good while the page was loaded or drawn: the memory limit
  // was reached even after MuPDF emptied its caches. Whatever needed it is missing, so the page
  // is never reported drawn.
  bool OutOfMemory() const { return outOfMemory_; }
  // MuPDF's warnings while the page was loaded and drawn, in order, repeated ones folded, at most
  // kMaxWarnings of them; WarningsLeftOut counts the rest.
  static constexpr std::size_t kMaxWarnings = 8;
  const std::vector<EngineWarning>& Warnings() const { return warnings_; }
  int WarningsLeftOut() const { return warningsLeftOut_; }
  // Adds what another control gathered (a band's drawing, say) to this one's: its content errors,
  // whether memory ran out, its warnings. Both belong to this thread now.
  void Absorb(const RenderControl& other);

private:
  friend class PdfPage;
  friend class PdfDocument;
  friend class PageRecording;
  friend class BandDrawer;
  friend struct ContextState;
  fz_cookie cookie_{};
  bool outOfMemory_ = false;
  std::vector<EngineWarning> warnings_;
  int warningsLeftOut_ = 0;
};

class PdfPage {
public:
  PageSize Size() const { return size_; }
  // Draws the page at renderScale times its size (see PageSize) onto white paper, annotations as
  // a viewer shows them unless it was acquired without them. False, with MuPDF's reason, when it
  // cannot be drawn. With a control, another thread may abort the drawing (false, the slot
  // cleared), and errors inside the page's content leave what could be drawn and are counted there
  // instead. Running out of memory always fails the page, even where MuPDF passed over it as a
  // content error.
  bool CopyPage(int renderScale, PageSlot& slot, std::string* reason = nullptr,
                RenderControl* control = nullptr);
  // Draws the page as CopyPage does, at zoom pixels per point onto a canvas of width x height
  // pixels that records dotsPerInch as its resolution.
  bool DrawPage(float zoom, int width, int height, int dotsPerInch, PageSlot& slot,
                std::string* reason = nullptr, RenderControl* control = nullptr);
  // DrawPage onto a canvas of that kind: grey is drawn in MuPDF's grey colour space (colours
  // converted as colour-managed renderers do), and with alpha the page's background stays
  // transparent, its colours then straight, not premultiplied (see PixelView).
  bool DrawPage(float zoom, int width, int height, int dotsPerInch, CanvasKind kind, PageSlot& slot,
                std::string* reason = nullptr, RenderControl* control = nullptr);

private:
  friend class PdfDocument;
  friend class PageRecording;
  PdfPage(fz_context* ctx, FzPageHandle page, fz_rect bounds, bool annotations);

  fz_context* ctx_;
  FzPageHandle page_;
  fz_rect bounds_;
  bool annotations_;
  PageSize size_;
};

// Why Open gave no document.
enum class OpenFailure {
  Unreadable,    // not a PDF, beyond repair, missing, or its page tree cannot be read
  NeedsPassword, // encrypted, and no password was given
  WrongPassword, // encrypted, and the password given opens neither as user nor as owner
  Missing,       // no file by that name
  NotAFile,      // a folder, a device, a pipe or a socket: refused before anything is read
  NotPdf,        // MuPDF cannot open it, and it does not even begin like a PDF
  NoPages,       // opened, but no page object can be found in it, even after repair
  OutOfMemory,   // the memory limit was reached while opening it
};

class PdfDocument {
public:
  // Opens a PDF whatever its file name. Fails for anything but a regular file (without reading
  // it, so a device or a pipe cannot hold it up), for files that are not PDF or are beyond repair,
  // for documents that need a password, for documents whose page tree cannot be read and for
  // documents without a page. *reason is then a sentence for the user.
  static std::optional<PdfDocument> Open(const PdfEngine& engine, const std::string& path,
                                         std::string* reason = nullptr);
  // Open, with password tried when the document cannot be opened without one (a document that
  // needs none ignores it). *failure says why no document came back. Without checkPageTree the
  // page tree is taken as it is, for a copy of a file whose tree was found sound already: the
  // check reads every page's object.
  static std::optional<PdfDocument> Open(const PdfEngine& engine, const std::string& path,
                                         const std::string& password, OpenFailure* failure,
                                         std::string* reason = nullptr, bool checkPageTree = true);

  int PageCount() const { return pageCount_; }
  // Whether the document's page tree was broken and had to be rebuilt from the pages found in
  // the file, and how many pages it named were not found (see PageTree.h); every copy of the same
  // file opens alike.
  const PageTreeCheck& PageTree() const { return pageTree_; }
  // Empty when the page cannot be loaded. With a control, what happened while loading is noted
  // there (see RenderControl); a page whose loading ran out of memory is never given.
  std::optional<PdfPage> AcquirePage(int pageIndex, std::string* reason = nullptr,
                                     RenderControl* control = nullptr);
  // AcquirePage, with the page's area and its annotations as drawing says. A box other than the
  // crop box alters this document's copy of the page in memory (nothing is ever saved), so a
  // document acquires any one page with one box only.
  std::optional<PdfPage> AcquirePage(int pageIndex, const PageDrawing& drawing,
                                     std::string* reason = nullptr,
                                     RenderControl* control = nullptr);
  // Closes the document now; the destructor does the same.
  void Close() { doc_.reset(); }

private:
  PdfDocument(fz_context* ctx, FzDocumentHandle doc, const PageTreeCheck& pageTree);

  fz_context* ctx_;
  FzDocumentHandle doc_;
  int pageCount_;
  PageTreeCheck pageTree_;
};

// A page recorded once (MuPDF's display list) as DrawPage would draw it onto a canvas, from which
// bands of that canvas are drawn, several at once on threads of their own (see BandDrawer). It
// belongs to the thread of the engine it was recorded with and must outlive its drawers; its
// memory counts against the engine's limit like the rest of the page's.
class PageRecording {
public:
  // The page recorded at zoom pixels per point for a canvas of width x height pixels. Empty when
  // it cannot be recorded, as DrawPage fails: aborted through control, out of memory (always a
  // failure), or an error that escapes the content without a control. With a control, errors
  // inside the content are counted there and the recording keeps what could be drawn.
  static std::optional<PageRecording> Record(const PdfPage& page, float zoom, int width, int height,
                                             std::string* reason = nullptr,
                                             RenderControl* control = nullptr);

  int Width() const { return width_; }
  int Height() const { return height_; }

private:
  friend class BandDrawer;
  PageRecording(fz_context* ctx, FzDisplayListHandle list, int width, int height);

  fz_context* ctx_;
  FzDisplayListHandle list_;
  int width_;
  int height_;
};

// Draws bands of one recording on one thread: a MuPDF context of its own, cloned from the
// recording's, which shares the engine's memory limit, store and caches but gathers its own
// reports (content errors, memory, warnings) in its own control. Made and destroyed on the
// recording's thread; between the two, used by one band thread, while any thread may Abort it.
class BandDrawer {
public:
  // Null when MuPDF cannot clone the context.
  static std::unique_ptr<BandDrawer> For(const PageRecording& recording);
  ~BandDrawer();
  BandDrawer(const BandDrawer&) = delete;
  BandDrawer& operator=(const BandDrawer&) = delete;

  // Draws rows top to top + rows - 1 of the recording's canvas onto white, into pixels: RGB
  // rows of exactly the canvas's width, room for rows of them. False, with the reason, when the
  // band cannot be drawn: aborted, out of memory, or an error that escapes the content's drawing
  // (errors inside the content are counted, as DrawPage counts them under a control).
  bool DrawBand(int top, int rows, unsigned char* pixels, std::string* reason = nullptr);
  // Any thread: the band being drawn, and every later one, ends soon and fails.
  void Abort() { control_.Abort(); }
  // What the drawing of its bands gathered; read once its thread is done with it.
  const RenderControl& Reports() const { return control_; }

private:
  explicit BandDrawer(const PageRecording& recording);

  const PageRecording& recording_;
  // Before the context, which reports into it until it is dropped.
  std::unique_ptr<ContextState> state_;
  FzContextHandle ctx_;
  RenderControl control_;
};

} // namespace quorvane
