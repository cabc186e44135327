// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/PdfEngine.h"

#include "conversion/Bilevel.h"
#include "conversion/GreyProfile.h"

#include "storage/FileDescriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// After <cstdio>, which it needs.
#include <jpeglib.h>

namespace quorvane {

// littleCMS, which MuPDF calls to convert CMYK and ICC-based colours, allocates its profiles and
// transforms with plain malloc, outside this budget: under a megabyte for each transform, which
// MuPDF builds once per pair of colour spaces and intent and keeps in its store.
//
// What the engines of one conversion share: the allocator that keeps them within one memory
// limit. Lives until the last engine that uses it is gone.
struct EngineShared {
  std::size_t memoryLimit = 0;
  std::atomic<std::size_t> bytesInUse{0};

  // The most bytes that may be in use: without a limit, what the system gives.
  std::size_t Ceiling() const {
    return memoryLimit == 0 ? std::numeric_limits<std::size_t>::max() : memoryLimit;
  }
};

// What one engine's context reports beside its results, gathered for the operation under way
// (opening a document, loading or drawing a page): whether an allocation failed for good, and
// MuPDF's warnings. Its allocator, error and warning callbacks and its user pointer lead here.
struct ContextState {
  EngineShared* shared = nullptr;

  // When an allocation is refused, MuPDF empties what it can of its caches and asks again for
  // the same block, or gives up. A refusal still pending when anything else is asked for, or
  // when an error is thrown, was given up on.
  bool refusalPending = false;
  std::size_t refusedSize = 0;
  const void* refusedBlock = nullptr;
  bool allocationFailed = false;

  std::vector<EngineWarning> warnings;
  int warningsLeftOut = 0;
  bool lastWarningLeftOut = false;

  void NoteAllocation(std::size_t size, const void* block, bool granted) {
    const bool retry = refusalPending && size == refusedSize && block == refusedBlock;
    if (refusalPending && !retry)
      allocationFailed = true;
    refusalPending = !granted;
    refusedSize = size;
    refusedBlock = block;
  }

  bool RanOutOfMemory() {
    if (refusalPending) {
      allocationFailed = true;
      refusalPending = false;
    }
    return allocationFailed;
  }

  void Forget() {
    refusalPending = false;
    allocationFailed = false;
    warnings.clear();
    warningsLeftOut = 0;
    lastWarningLeftOut = false;
  }

  void AddWarning(const char* message) {
    // MuPDF passes a run of the same warning once, then "... repeated N times..." after it.
    int repeated = 0;
    if (std::sscanf(message, "... repeated %d times...", &repeated) == 1 && repeated > 1) {
      if (lastWarningLeftOut)
        warningsLeftOut += repeated - 1;
      else if (!warnings.empty())
        warnings.back().count += repeated - 1;
      return;
    }
    lastWarningLeftOut = false;
    if (!warnings.empty() && warnings.back().text == message) {
      ++warnings.back().count;
      return;
    }
    if (warnings.size() >= RenderControl::kMaxWarnings) {
      ++warningsLeftOut;
      lastWarningLeftOut = true;
      return;
    }
    warnings.push_back({message, 1});
  }

  // Hands what was gathered to control (when there is one) and starts afresh.
  void HandTo(RenderControl* control) {
    if (control != nullptr) {
      control->outOfMemory_ = control->outOfMemory_ || RanOutOfMemory();
      for (EngineWarning& warning : warnings) {
        if (control->warnings_.size() < RenderControl::kMaxWarnings)
          control->warnings_.push_back(std::move(warning));
        else
          control->warningsLeftOut_ += warning.count;
      }
      control->warningsLeftOut_ += warningsLeftOut;
    }
    Forget();
  }
};

namespace {

ContextState& StateOf(fz_context* ctx) {
  return *static_cast<ContextState*>(fz_user_context(ctx));
}

// Each block carries its size in front, so that realloc and free can keep the count.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

void* SharedMalloc(EngineShared& shared, std::size_t size) {
  const std::size_t ceiling = shared.Ceiling();
  if (size > ceiling - kBlockHeader)
    return nullptr;
  if (shared.bytesInUse.fetch_add(size) + size > ceiling) {
    shared.bytesInUse.fetch_sub(size);
    return nullptr;
  }
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (block == nullptr) {
    shared.bytesInUse.fetch_sub(size);
    return nullptr;
  }
  *reinterpret_cast<std::size_t*>(block) = size;
  return block + kBlockHeader;
}

void SharedFree(EngineShared& shared, void* pointer) {
  if (pointer == nullptr)
    return;
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  shared.bytesInUse.fetch_sub(*reinterpret_cast<std::size_t*>(block));
  std::free(block);
}

void* SharedRealloc(EngineShared& shared, void* pointer, std::size_t size) {
  auto* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  const std::size_t oldSize = *reinterpret_cast<std::size_t*>(block);
  const std::size_t ceiling = shared.Ceiling();
  if (size > oldSize) {
    const std::size_t growth = size - oldSize;
    if (size > ceiling - kBlockHeader)
      return nullptr;
    if (shared.bytesInUse.fetch_add(growth) + growth > ceiling) {
      shared.bytesInUse.fetch_sub(growth);
      return nullptr;
    }
  }
  auto* moved = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (moved == nullptr) {
    if (size > oldSize)
      shared.bytesInUse.fetch_sub(size - oldSize);
    return nullptr;
  }
  if (size < oldSize)
    shared.bytesInUse.fetch_sub(oldSize - size);
  *reinterpret_cast<std::size_t*>(moved) = size;
  return moved + kBlockHeader;
}

void* LimitedMalloc(void* user, std::size_t size) {
  auto* state = static_cast<ContextState*>(user);
  void* block = SharedMalloc(*state->shared, size);
  state->NoteAllocation(size, nullptr, block != nullptr);
  return block;
}

void LimitedFree(void* user, void* pointer) {
  SharedFree(*static_cast<ContextState*>(user)->shared, pointer);
}

void* LimitedRealloc(void* user, void* pointer, std::size_t size) {
  if (pointer == nullptr)
    return LimitedMalloc(user, size);
  auto* state = static_cast<ContextState*>(user);
  if (size == 0) {
    SharedFree(*state->shared, pointer);
    return nullptr;
  }
  void* moved = SharedRealloc(*state->shared, pointer, size);
  state->NoteAllocation(size, pointer, moved != nullptr);
  return moved;
}

// MuPDF keeps state of its own beside the contexts (font and colour caches shared through the
// store, its error and warning machinery), and it wants one set of locks for every context alive in
// the process, however the contexts were made. Two conversions may be alive at once: a nested one
// in the desktop program, or several threads of one test.
std::array<std::mutex, FZ_LOCK_MAX>& ProcessLocks() {
  static std::array<std::mutex, FZ_LOCK_MAX> locks;
  return locks;
}

void LockProcess(void*, int lock) {
  ProcessLocks()[static_cast<std::size_t>(lock)].lock();
}
void UnlockProcess(void*, int lock) {
  ProcessLocks()[static_cast<std::size_t>(lock)].unlock();
}

// The resource store of one engine: MuPDF's default, but never more than a small share of the
// memory limit, since every worker's engine has a store of its own within the same limit.
std::size_t StoreSizeFor(std::size_t memoryLimit) {
  if (memoryLimit == 0)
    return FZ_STORE_DEFAULT;
  return std::min<std::size_t>(FZ_STORE_DEFAULT, memoryLimit / 32);
}

// MuPDF prints its errors and warnings on stderr by default; this program reports results, and
// the warnings with the page they came from. Every throw passes through the error callback, so
// a refusal still pending there was given up on.
void NoteError(void* user, const char*) {
  static_cast<ContextState*>(user)->RanOutOfMemory();
}

void NoteWarning(void* user, const char* message) {
  try {
    static_cast<ContextState*>(user)->AddWarning(message);
  } catch (const std::exception&) {
    // Out of memory for the text: the warning is lost, never the page.
  }
}

// The context that this thread is working with inside MuPDF, for the JPEG decoder's messages,
// which name no context.
thread_local fz_context* tWorkingContext = nullptr;

// libjpeg's own error manager, which MuPDF keeps, prints the decoder's warnings ("Corrupt JPEG
// data: ...") on stderr. Its messages go to the working context's warnings instead; outside any
// operation (this program's own JPEG writer sets its own) they are dropped.
void PassDecoderMessage(j_common_ptr decoder) {
  char message[JMSG_LENGTH_MAX];
  decoder->err->format_message(decoder, message);
  if (tWorkingContext != nullptr)
    fz_warn(tWorkingContext, "%s", message);
}

// Gathers what MuPDF reports during one operation on ctx (see ContextState), with ctx as the
// thread's working context meanwhile. Lives outside fz_try, since MuPDF's errors longjmp.
class OperationWatch {
public:
  explicit OperationWatch(fz_context* ctx)
      : ctx_(ctx), state_(StateOf(ctx)), outer_(std::exchange(tWorkingContext, ctx)) {
    fz_flush_warnings(ctx_);
    state_.Forget();
  }
  ~OperationWatch() { tWorkingContext = outer_; }
  OperationWatch(const OperationWatch&) = delete;
  OperationWatch& operator=(const OperationWatch&) = delete;

  bool RanOutOfMemory() { return state_.RanOutOfMemory(); }
  void HandTo(RenderControl* control) {
    fz_flush_warnings(ctx_);
    state_.HandTo(control);
  }

private:
  fz_context* ctx_;
  ContextState& state_;
  fz_context* outer_;
};

std::string NotEnoughMemory(fz_context* ctx, const char* toDoWhat) {
  return NotEnoughMemoryReason(StateOf(ctx).shared->memoryLimit, toDoWhat);
}

PageSize WholePoints(const fz_rect& bounds) {
  // Rounded to the nearest point, and never below one so that every page gives an image.
  const auto whole = [](float extent) {
    const double points = static_cast<double>(extent);
    if (!(points >= 1))
      return 1;
    return points > 1e9 ? 1000000000 : static_cast<int>(std::lround(points));
  };
  return {whole(bounds.x1 - bounds.x0), whole(bounds.y1 - bounds.y0)};
}

// The file at path, open for reading, if it is a regular file. The check is made on the opened
// file itself, and opening never waits: a FIFO without a writer, a device or a folder is refused
// before a byte is read, and nothing can be swapped in between the check and the reading.
FileDescriptor OpenRegularFile(const std::string& path, OpenFailure& failure, std::string& reason) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    const int error = errno;
    failure = error == ENOENT || error == ENOTDIR ? OpenFailure::Missing : OpenFailure::Unreadable;
    reason = error == ENOENT ? "The file does not exist." : std::string(std::strerror(error)) + ".";
    return FileDescriptor();
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    failure = OpenFailure::NotAFile;
    reason = S_ISDIR(status.st_mode) ? "It is a folder, not a file." : "It is not a regular file.";
    return FileDescriptor();
  }
  // Regular files never block; reads are plain blocking reads from here on.
  ::fcntl(file.get(), F_SETFL, ::fcntl(file.get(), F_GETFL) & ~O_NONBLOCK);
  return file;
}

// A MuPDF stream that reads from a file descriptor it owns, for an engine that may abort it.
struct DescriptorStream {
  int fd = -1;
  const PdfEngine* engine = nullptr;
  unsigned char buffer[16384];
};

int NextFromDescriptor(fz_context* ctx, fz_stream* stream, std::size_t) {
  auto* state = static_cast<DescriptorStream*>(stream->state);
  // MuPDF takes a failed read for the end of the file, so whatever it was reading for ends soon.
  if (state->engine != nullptr && state->engine->ShouldAbort())
    fz_throw(ctx, FZ_ERROR_ABORT, "aborted");
  ssize_t count = 0;
  do {
    count = ::read(state->fd, state->buffer, sizeof state->buffer);
  } while (count < 0 && errno == EINTR);
  if (count < 0)
    fz_throw(ctx, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
  stream->rp = state->buffer;
  stream->wp = state->buffer + count;
  stream->pos += count;
  if (count == 0)
    return EOF;
  return *stream->rp++;
}

void SeekDescriptor(fz_context* ctx, fz_stream* stream, std::int64_t offset, int whence) {
  auto* state = static_cast<DescriptorStream*>(stream->state);
  // MuPDF seeks before every object it reads; within what the last read brought in, that moves
  // in the buffer instead of costing two system calls and a fresh read of the same bytes.
  const unsigned char* begin = state->buffer;
  if (whence == SEEK_SET && stream->wp != nullptr) { // wp is then within the buffer
    const std::int64_t bufferStart = stream->pos - (stream->wp - begin);
    if (offset >= bufferStart && offset <= stream->pos) {
      stream->rp = state->buffer + (offset - bufferStart);
      return;
    }
  }
  const off_t position = ::lseek(state->fd, static_cast<off_t>(offset), whence);
  if (position < 0)
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot seek: %s", std::strerror(errno));
  stream->pos = position;
  stream->rp = stream->wp = state->buffer;
}

void DropDescriptor(fz_context* ctx, void* opaque) {
  auto* state = static_cast<DescriptorStream*>(opaque);
  ::close(state->fd);
  fz_free(ctx, state);
}

// Takes file over (inside fz_try only): the stream closes it, even when making the stream fails.
fz_stream* OpenDescriptorStream(fz_context* ctx, FileDescriptor& file, const PdfEngine& engine) {
  auto* state = fz_malloc_struct(ctx, DescriptorStream);
  state->fd = file.release();
  state->engine = &engine;
  fz_stream* stream = fz_new_stream(ctx, state, NextFromDescriptor, DropDescriptor);
  stream->seek = SeekDescriptor;
  return stream;
}

// Whether the file's first kilobyte holds a PDF header, as every PDF's should.
bool LooksLikePdf(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  char head[1024];
  const ssize_t count = file.get() < 0 ? -1 : ::read(file.get(), head, sizeof head);
  return count > 0 && std::string_view(head, static_cast<std::size_t>(count)).find("%PDF-") !=
                          std::string_view::npos;
}

} // namespace

namespace {

// A context whose allocator, callbacks and user pointer lead to state, which must outlive it.
fz_context* NewContext(ContextState& state) {
  const fz_locks_context locks{nullptr, LockProcess, UnlockProcess};
  const fz_alloc_context limited{&state, LimitedMalloc, LimitedRealloc, LimitedFree};
  fz_context* ctx = fz_new_context(&limited, &locks, StoreSizeFor(state.shared->memoryLimit));
  if (ctx != nullptr) {
    fz_set_user_context(ctx, &state);
    fz_set_error_callback(ctx, NoteError, &state);
    fz_set_warning_callback(ctx, NoteWarning, &state);
  }
  return ctx;
}

} // namespace

std::unique_ptr<PdfEngine> PdfEngine::Start(const EngineOptions& options) {
  auto shared = std::make_shared<EngineShared>();
  shared->memoryLimit = options.memoryLimit;
  auto state = std::make_unique<ContextState>();
  state->shared = shared.get();
  FzContextHandle ctx(NewContext(*state));
  if (!ctx)
    return nullptr;
  // The context is owned before the engine is allocated, so that a failed allocation drops it.
  return std::unique_ptr<PdfEngine>(
      new PdfEngine(std::move(shared), std::move(state), std::move(ctx)));
}

std::unique_ptr<PdfEngine> PdfEngine::StartForThread() const {
  auto state = std::make_unique<ContextState>();
  state->shared = shared_.get();
  FzContextHandle ctx(NewContext(*state));
  if (!ctx)
    return nullptr;
  return std::unique_ptr<PdfEngine>(new PdfEngine(shared_, std::move(state), std::move(ctx)));
}

PdfEngine::PdfEngine(std::shared_ptr<EngineShared> shared, std::unique_ptr<ContextState> state,
                     FzContextHandle ctx)
    : shared_(std::move(shared)), state_(std::move(state)), ctx_(std::move(ctx)) {}

PdfEngine::~PdfEngine() = default;

bool PdfEngine::ShouldAbort() const {
  if (Aborted())
    return true;
  try {
    if (!abortCheck_ || !abortCheck_())
      return false;
  } catch (const std::exception&) {
    return false; // called from within MuPDF, which no exception may cross
  }
  aborted_.store(true, std::memory_order_relaxed);
  return true;
}

std::size_t PdfEngine::MemoryLimit() const {
  return shared_->memoryLimit;
}

std::string NotEnoughMemoryReason(std::size_t memoryLimit, const char* toDoWhat) {
  std::string reason = std::string("There was not enough memory to ") + toDoWhat;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (memoryLimit >= kMiB)
    reason += " within the budget of " + std::to_string((memoryLimit + kMiB / 2) / kMiB) + " MiB";
  else if (memoryLimit != 0)
    reason += " within the budget of " + std::to_string(memoryLimit) + " bytes";
  return reason + ".";
}

std::optional<PdfDocument> PdfDocument::Open(const PdfEngine& engine, const std::string& path,
                                             std::string* reason) {
  OpenFailure failure = OpenFailure::Unreadable;
  return Open(engine, path, std::string(), &failure, reason);
}

std::optional<PdfDocument> PdfDocument::Open(const PdfEngine& engine, const std::string& path,
                                             const std::string& password, OpenFailure* failure,
                                             std::string* reason, bool checkPageTree) {
  fz_context* ctx = engine.Context();
  OpenFailure why = OpenFailure::Unreadable;
  std::string refusal;
  FileDescriptor file = OpenRegularFile(path, why, refusal);
  if (file.get() < 0) {
    if (failure != nullptr)
      *failure = why;
    if (reason != nullptr)
      *reason = refusal;
    return std::nullopt;
  }
  FzDocumentHandle doc;
  MuPdfHandle<fz_stream, fz_drop_stream> stream;
  PageTreeCheck tree;
  bool locked = false;
  // MuPDF reads the password up to its first NUL, so a password holding one would be tried as
  // its prefix; no such password can open the document.
  const bool passwordUsable = password.find('\0') == std::string::npos;
  OperationWatch watch(ctx);
  bool opened = RunGuarded(
      ctx,
      [&] {
        stream.reset(ctx, OpenDescriptorStream(ctx, file, engine));
        pdf_document* pdf = pdf_open_document_with_stream(ctx, stream.get());
        doc.reset(ctx, &pdf->super);
        locked = fz_needs_password(ctx, doc.get()) != 0;
        if (locked && !password.empty() && passwordUsable)
          locked = fz_authenticate_password(ctx, doc.get(), password.c_str()) == 0;
        if (locked)
          return;
        if (checkPageTree)
          tree = CheckPageTree(ctx, pdf);
        else
          tree.pageCount = pdf_count_pages(ctx, pdf);
      },
      reason);
  // Whatever MuPDF made of a document it ran out of memory for (a repair cut short, say) may
  // lack pages or objects.
  const bool outOfMemory = watch.RanOutOfMemory();
  watch.HandTo(nullptr);
  if (outOfMemory)
    opened = false;
  if (!opened)
    why = outOfMemory          ? OpenFailure::OutOfMemory
          : LooksLikePdf(path) ? OpenFailure::Unreadable
                               : OpenFailure::NotPdf;
  if (opened && locked)
    why = password.empty() ? OpenFailure::NeedsPassword : OpenFailure::WrongPassword;
  if (opened && !locked && tree.pageCount <= 0)
    why = OpenFailure::NoPages;
  if (!opened || locked || tree.pageCount <= 0) {
    if (failure != nullptr)
      *failure = why;
    if (reason != nullptr)
      *reason = why == OpenFailure::NeedsPassword   ? "the document needs a password"
                : why == OpenFailure::WrongPassword ? "the password is wrong"
                : why == OpenFailure::NoPages       ? "It has no pages."
                : why == OpenFailure::NotPdf        ? "It is not a PDF file."
                : why == OpenFailure::OutOfMemory   ? NotEnoughMemory(ctx, "open it")
                                                    : "It is damaged beyond repair.";
    return std::nullopt;
  }
  return PdfDocument(ctx, std::move(doc), tree);
}

PdfDocument::PdfDocument(fz_context* ctx, FzDocumentHandle doc, const PageTreeCheck& pageTree)
    : ctx_(ctx), doc_(std::move(doc)), pageCount_(pageTree.pageCount), pageTree_(pageTree) {}

namespace {

// A rectangle of four numbers as the page object gives it, corners in any order; empty when the
// entry is missing or is not such a rectangle.
fz_rect BoxEntry(fz_context* ctx, pdf_obj* entry) {
  if (!pdf_is_array(ctx, entry) || pdf_array_len(ctx, entry) != 4)
    return fz_empty_rect;
  float corner[4];
  for (int i = 0; i < 4; ++i) {
    pdf_obj* number = pdf_array_get(ctx, entry, i);
    if (!pdf_is_number(ctx, number))
      return fz_empty_rect;
    corner[i] = pdf_to_real(ctx, number);
  }
  return fz_make_rect(std::min(corner[0], corner[2]), std::min(corner[1], corner[3]),
                      std::max(corner[0], corner[2]), std::max(corner[1], corner[3]));
}

// The box that entry gives, clipped to the media box; empty when the page lacks it or it lies
// outside the media box.
fz_rect ClippedBox(fz_context* ctx, pdf_obj* entry, const fz_rect& media) {
  const fz_rect box = BoxEntry(ctx, entry);
  if (fz_is_empty_rect(box))
    return fz_empty_rect;
  const fz_rect clipped = fz_intersect_rect(box, media);
  return fz_is_empty_rect(clipped) ? fz_empty_rect : clipped;
}

pdf_obj* BoxKey(PageBox box) {
  switch (box) {
  case PageBox::Trim:
    return PDF_NAME(TrimBox);
  case PageBox::Bleed:
    return PDF_NAME(BleedBox);
  case PageBox::Art:
    return PDF_NAME(ArtBox);
  case PageBox::Media:
  case PageBox::Crop:
    break;
  }
  return PDF_NAME(CropBox);
}

// The page's box in PDF user space as readers take it: media and crop boxes inherited through the
// page tree, the media box Letter when the page has none (as MuPDF takes it), a missing crop box
// the media box, a missing trim, bleed or art box the crop box, each clipped to the media box.
fz_rect PageBoxArea(fz_context* ctx, pdf_obj* pageObj, PageBox box) {
  fz_rect media = BoxEntry(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(MediaBox)));
  if (fz_is_empty_rect(media))
    media = fz_make_rect(0, 0, 612, 792);
  if (box == PageBox::Media)
    return media;
  fz_rect crop = ClippedBox(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(CropBox)), media);
  if (fz_is_empty_rect(crop))
    crop = media;
  if (box == PageBox::Crop)
    return crop;
  const fz_rect chosen = ClippedBox(ctx, pdf_dict_get(ctx, pageObj, BoxKey(box)), media);
  return fz_is_empty_rect(chosen) ? crop : chosen;
}

// MuPDF 1.21 bounds, places and draws a page by its crop box alone, and clips the page's
// transparency group to it, so content outside it would be lost even with a larger canvas. The
// chosen box therefore becomes the crop box of this document's copy of the page: rotation, user
// units and the group then follow it exactly as they follow a crop box. It is done before the
// page is loaded: MuPDF skips drawing the made-up appearance of annotations that have none of
// their own on a page altered after loading. Inside fz_try only.
void ShowBoxAsCrop(fz_context* ctx, fz_document* doc, int pageIndex, PageBox box) {
  if (box == PageBox::Crop)
    return; // the page as MuPDF draws it by default
  pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
  if (pdf == nullptr)
    return;
  pdf_obj* pageObj = pdf_lookup_page_obj(ctx, pdf, pageIndex);
  pdf_dict_put_rect(ctx, pageObj, PDF_NAME(CropBox), PageBoxArea(ctx, pageObj, box));
}

} // namespace

std::optional<PdfPage> PdfDocument::AcquirePage(int pageIndex, std::string* reason,
                                                RenderControl* control) {
  return AcquirePage(pageIndex, PageDrawing{}, reason, control);
}

std::optional<PdfPage> PdfDocument::AcquirePage(int pageIndex, const PageDrawing& drawing,
                                                std::string* reason, RenderControl* control) {
  if (!doc_ || pageIndex < 0 || pageIndex >= pageCount_) {
    if (reason != nullptr)
      *reason = "no such page";
    return std::nullopt;
  }
  FzPageHandle page;
  fz_rect bounds{};
  OperationWatch watch(ctx_);
  const bool loaded = RunGuarded(
      ctx_,
      [&] {
        ShowBoxAsCrop(ctx_, doc_.get(), pageIndex, drawing.box);
        page.reset(ctx_, fz_load_page(ctx_, doc_.get(), pageIndex));
        bounds = fz_bound_page(ctx_, page.get());
      },
      reason);
  const bool outOfMemory = watch.RanOutOfMemory();
  watch.HandTo(control);
  if (outOfMemory && reason != nullptr)
    *reason = NotEnoughMemory(ctx_, "load it");
  if (!loaded || outOfMemory)
    return std::nullopt;
  return PdfPage(ctx_, std::move(page), bounds, drawing.annotations);
}

PdfPage::PdfPage(fz_context* ctx, FzPageHandle page, fz_rect bounds, bool annotations)
    : ctx_(ctx), page_(std::move(page)), bounds_(bounds), annotations_(annotations),
      size_(WholePoints(bounds)) {}

void RenderControl::Abort() {
  // MuPDF polls the flag without synchronisation, as its documentation allows.
  std::atomic_ref<int>(cookie_.abort).store(1, std::memory_order_relaxed);
}

bool RenderControl::Aborted() const {
  return std::atomic_ref<const int>(cookie_.abort).load(std::memory_order_relaxed) != 0;
}

int RenderControl::ContentErrors() const {
  return cookie_.errors;
}

bool PdfPage::CopyPage(int renderScale, PageSlot& slot, std::string* reason,
                       RenderControl* control) {
  // Computed in 64 bits: a large page at a high scale is past what an int holds.
  const std::int64_t width = std::int64_t{size_.width} * renderScale;
  const std::int64_t height = std::int64_t{size_.height} * renderScale;
  const std::int64_t dotsPerInch = std::int64_t{72} * renderScale;
  constexpr std::int64_t kLargest = std::numeric_limits<int>::max();
  if (renderScale < 1 || width > kLargest || height > kLargest || dotsPerInch > kLargest) {
    if (reason != nullptr)
      *reason = "the page is too large to draw at this scale";
    slot.Clear();
    return false;
  }
  return DrawPage(static_cast<float>(renderScale), static_cast<int>(width),
                  static_cast<int>(height), static_cast<int>(dotsPerInch), slot, reason, control);
}

bool PdfPage::DrawPage(float zoom, int width, int height, int dotsPerInch, PageSlot& slot,
                       std::string* reason, RenderControl* control) {
  return DrawPage(zoom, width, height, dotsPerInch, CanvasKind{}, slot, reason, control);
}

namespace {

// MuPDF draws with premultiplied alpha; the writers take each pixel's own colour.
void UnpremultiplyAlpha(fz_pixmap* canvas) {
  const int components = canvas->n - 1;
  for (int y = 0; y < canvas->h; ++y) {
    unsigned char* pixel = canvas->samples + canvas->stride * y;
    for (int x = 0; x < canvas->w; ++x, pixel += canvas->n) {
      // Colours premultiplied by no coverage at all are already 0, as are straight ones.
      const int alpha = pixel[components];
      if (alpha == 255 || alpha == 0)
        continue;
      for (int c = 0; c < components; ++c)
        pixel[c] = static_cast<unsigned char>(fz_div255(pixel[c], alpha));
    }
  }
}

} // namespace

bool PdfPage::DrawPage(float zoom, int width, int height, int dotsPerInch, CanvasKind kind,
                       PageSlot& slot, std::string* reason, RenderControl* control) {
  // The page's top-left corner goes to the canvas origin, at exactly zoom pixels per point; the
  // canvas is the rounded size, so a fraction of a point may be cut or left white.
  fz_matrix ctm = fz_scale(zoom, zoom);
  ctm.e = -bounds_.x0 * zoom;
  ctm.f = -bounds_.y0 * zoom;
  fz_cookie* cookie = control != nullptr ? &control->cookie_ : nullptr;
  FzDeviceHandle device;
  fz_pixmap* canvas = nullptr;
  OperationWatch watch(ctx_);
  const bool prepared = RunGuarded(
      ctx_,
      [&] {
        canvas = slot.PrepareCanvas(ctx_, width, height, dotsPerInch, kind);
        if (kind.alpha)
          fz_clear_pixmap(ctx_, canvas);
        else
          fz_clear_pixmap_with_value(ctx_, canvas, 255);
        device.reset(ctx_, fz_new_draw_device(ctx_, fz_identity, canvas));
      },
      reason);
  bool drawn = prepared;
  if (prepared) {
    fz_try(ctx_) {
      if (annotations_)
        fz_run_page(ctx_, page_.get(), device.get(), ctm, cookie);
      else
        fz_run_page_contents(ctx_, page_.get(), device.get(), ctm, cookie);
    }
    fz_catch(ctx_) {
      // An error that escapes the page's content (forms nested past MuPDF's limits, say) ends
      // the drawing where it happened. With a control the page keeps what was drawn up to there,
      // as viewers show it, and the error is counted with the content's others. Without one it
      // fails the page, as running out of memory always does: that leaves parts missing that
      // the page itself is not to blame for.
      const int code = fz_caught(ctx_);
      drawn = control != nullptr && code != FZ_ERROR_MEMORY && code != FZ_ERROR_ABORT;
      if (drawn)
        ++control->cookie_.errors;
      if (reason != nullptr)
        *reason = fz_caught_message(ctx_);
    }
    // Closing unwinds what the device still has open (clips, groups) onto the canvas; once, and
    // only for a canvas that is kept.
    // A failure there is one more content error, as above.
    if (drawn && !RunGuarded(
                     ctx_, [&] { fz_close_device(ctx_, device.get()); }, reason)) {
      if (control != nullptr)
        ++control->cookie_.errors;
      else
        drawn = false;
    }
  }
  // MuPDF passes over most allocation failures inside the content as content errors, leaving
  // fonts or images out: such a page is not the page.
  const bool outOfMemory = watch.RanOutOfMemory();
  watch.HandTo(control);
  if (outOfMemory) {
    drawn = false;
    if (reason != nullptr)
      *reason = NotEnoughMemory(ctx_, "draw it");
  }
  const bool aborted = control != nullptr && control->Aborted();
  if (aborted && reason != nullptr)
    *reason = "the drawing was aborted";
  if (!drawn || aborted) {
    slot.Clear();
    return false;
  }
  if (kind.alpha)
    UnpremultiplyAlpha(canvas);
  return true;
}

PixelView PageSlot::View() const {
  PixelView view;
  if (!pixmap_)
    return view;
  fz_pixmap* pixmap = pixmap_.get();
  view.pixels = pixmap->samples;
  view.width = pixmap->w;
  view.height = pixmap->h;
  view.stride = pixmap->stride;
  view.dotsPerInch = dotsPerInch_;
  view.alpha = pixmap->alpha != 0;
  view.colourComponents = pixmap->n - (view.alpha ? 1 : 0);
  view.bilevel = bilevel_;
  return view;
}

fz_pixmap* PageSlot::PrepareCanvas(fz_context* ctx, int width, int height, int dotsPerInch,
                                   CanvasKind kind) {
  dotsPerInch_ = dotsPerInch;
  bilevel_ = false;
  fz_pixmap* current = pixmap_.get();
  if (current != nullptr && current->w == width && current->h == height &&
      current->n == kind.Components() && (current->alpha != 0) == kind.alpha)
    return current;
  pixmap_.reset();
  fz_colorspace* space = kind.grey ? GreyCanvasSpace(ctx) : fz_device_rgb(ctx);
  pixmap_.reset(ctx, fz_new_pixmap(ctx, space, width, height, nullptr, kind.alpha ? 1 : 0));
  return pixmap_.get();
}

// Inside fz_try only. Made again for another context: an ICC colour space belongs to the colour
// management of the context that made it.
fz_colorspace* PageSlot::GreyCanvasSpace(fz_context* ctx) {
  if (greySpace_ && greySpaceContext_ == ctx)
    return greySpace_.get();
  greySpace_.reset();
  const std::vector<unsigned char>& profile = SrgbGreyIccProfile();
  if (profile.empty())
    fz_throw(ctx, FZ_ERROR_GENERIC, "cannot make the grey colour space");
  // The buffer borrows the profile, which lives as long as the program.
  fz_buffer* bytes = fz_new_buffer_from_shared_data(ctx, profile.data(), profile.size());
  fz_colorspace* space = nullptr;
  fz_try(ctx) {
    space = fz_new_icc_colorspace(ctx, FZ_COLORSPACE_GRAY, 0, "sRGB grey", bytes);
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, bytes);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
  greySpace_.reset(ctx, space);
  greySpaceContext_ = ctx;
  return space;
}

bool PageSlot::MakeBilevel(bool dither) {
  fz_pixmap* pixmap = pixmap_.get();
  if (pixmap == nullptr || pixmap->n - pixmap->alpha != 1)
    return false;
  const GreyPlane plane{pixmap->samples, pixmap->w, pixmap->h, pixmap->stride, pixmap->n};
  if (dither)
    DitherToBilevel(plane);
  else
    ThresholdToBilevel(plane);
  bilevel_ = true;
  return true;
}

void RenderControl::Absorb(const RenderControl& other) {
  cookie_.errors += other.cookie_.errors;
  outOfMemory_ = outOfMemory_ || other.outOfMemory_;
  for (const EngineWarning& warning : other.warnings_) {
    if (!warnings_.empty() && warnings_.back().text == warning.text)
      warnings_.back().count += warning.count;
    else if (warnings_.size() < kMaxWarnings)
      warnings_.push_back(warning);
    else
      warningsLeftOut_ += warning.count;
  }
  warningsLeftOut_ += other.warningsLeftOut_;
}

PageRecording::PageRecording(fz_context* ctx, FzDisplayListHandle list, int width, int height)
    : ctx_(ctx), list_(std::move(list)), width_(width), height_(height) {}

std::optional<PageRecording> PageRecording::Record(const PdfPage& page, float zoom, int width,
                                                   int height, std::string* reason,
                                                   RenderControl* control) {
  fz_context* ctx = page.ctx_;
  // Placed as DrawPage places it, so that every band comes out as that part of its canvas.
  fz_matrix ctm = fz_scale(zoom, zoom);
  ctm.e = -page.bounds_.x0 * zoom;
  ctm.f = -page.bounds_.y0 * zoom;
  fz_cookie* cookie = control != nullptr ? &control->cookie_ : nullptr;
  FzDisplayListHandle list;
  FzDeviceHandle device;
  OperationWatch watch(ctx);
  const bool prepared = RunGuarded(
      ctx,
      [&] {
        list.reset(ctx, fz_new_display_list(ctx, fz_make_rect(0, 0, static_cast<float>(width),
                                                              static_cast<float>(height))));
        device.reset(ctx, fz_new_list_device(ctx, list.get()));
      },
      reason);
  bool recorded = prepared;
  if (prepared) {
    fz_try(ctx) {
      if (page.annotations_)
        fz_run_page(ctx, page.page_.get(), device.get(), ctm, cookie);
      else
        fz_run_page_contents(ctx, page.page_.get(), device.get(), ctm, cookie);
    }
    fz_catch(ctx) {
      // As in DrawPage: with a control the page keeps what was recorded up to the error.
      const int code = fz_caught(ctx);
      recorded = control != nullptr && code != FZ_ERROR_MEMORY && code != FZ_ERROR_ABORT;
      if (recorded)
        ++control->cookie_.errors;
      if (reason != nullptr)
        *reason = fz_caught_message(ctx);
    }
    if (recorded && !RunGuarded(
                        ctx, [&] { fz_close_device(ctx, device.get()); }, reason)) {
      if (control != nullptr)
        ++control->cookie_.errors;
      else
        recorded = false;
    }
  }
  const bool outOfMemory = watch.RanOutOfMemory();
  watch.HandTo(control);
  if (outOfMemory) {
    recorded = false;
    if (reason != nullptr)
      *reason = NotEnoughMemory(ctx, "record it");
  }
  const bool aborted = control != nullptr && control->Aborted();
  if (aborted && reason != nullptr)
    *reason = "the drawing was aborted";
  if (!recorded || aborted)
    return std::nullopt;
  device.reset();
  return PageRecording(ctx, std::move(list), width, height);
}

BandDrawer::BandDrawer(const PageRecording& recording)
    : recording_(recording), state_(std::make_unique<ContextState>()) {}

BandDrawer::~BandDrawer() = default;

std::unique_ptr<BandDrawer> BandDrawer::For(const PageRecording& recording) {
  std::unique_ptr<BandDrawer> drawer(new BandDrawer(recording));
  fz_context* clone = fz_clone_context(recording.ctx_);
  if (clone == nullptr)
    return nullptr;
  ContextState& state = *drawer->state_;
  state.shared = StateOf(recording.ctx_).shared;
  // A clone keeps the allocator's and the callbacks' pointers to the recording's state, which
  // its own thread uses meanwhile: the drawer gathers into a state of its own instead, within
  // the same shared limit.
  clone->alloc.user = &state;
  fz_set_user_context(clone, &state);
  fz_set_error_callback(clone, NoteError, &state);
  fz_set_warning_callback(clone, NoteWarning, &state);
  drawer->ctx_.reset(clone);
  return drawer;
}

bool BandDrawer::DrawBand(int top, int rows, unsigned char* pixels, std::string* reason) {
  fz_context* ctx = ctx_.get();
  const fz_irect area = fz_make_irect(0, top, recording_.width_, top + rows);
  FzPixmapHandle band;
  FzDeviceHandle device;
  OperationWatch watch(ctx);
  const bool prepared = RunGuarded(
      ctx,
      [&] {
        // The band's pixmap sits at its place on the canvas, over the caller's memory.
        band.reset(ctx, fz_new_pixmap_with_bbox_and_data(ctx, fz_device_rgb(ctx), area, nullptr, 0,
                                                         pixels));
        fz_clear_pixmap_with_value(ctx, band.get(), 255);
        device.reset(ctx, fz_new_draw_device(ctx, fz_identity, band.get()));
      },
      reason);
  bool drawn = prepared;
  if (prepared) {
    fz_try(ctx) {
      fz_run_display_list(ctx, recording_.list_.get(), device.get(), fz_identity,
                          fz_rect_from_irect(area), &control_.cookie_);
    }
    fz_catch(ctx) {
      // Counted as DrawPage counts an error that escapes the content under a control.
      const int code = fz_caught(ctx);
      drawn = code != FZ_ERROR_MEMORY && code != FZ_ERROR_ABORT;
      if (drawn)
        ++control_.cookie_.errors;
      if (reason != nullptr)
        *reason = fz_caught_message(ctx);
    }
    if (drawn && !RunGuarded(
                     ctx, [&] { fz_close_device(ctx, device.get()); }, reason))
      ++control_.cookie_.errors;
  }
  const bool outOfMemory = watch.RanOutOfMemory();
  // Band threads that need the same colour conversion at once each make it, and MuPDF warns when
  // one finds the other's already in the store it shares: a sign of the threads, not of the page.
  fz_flush_warnings(ctx);
  std::erase_if(state_->warnings, [](const EngineWarning& warning) {
    const std::string_view text = warning.text;
    return text.starts_with("found duplicate ") && text.ends_with(" in the store");
  });
  watch.HandTo(&control_);
  if (outOfMemory) {
    drawn = false;
    if (reason != nullptr)
      *reason = NotEnoughMemory(ctx, "draw it");
  }
  if (control_.Aborted()) {
    drawn = false;
    if (reason != nullptr)
      *reason = "the drawing was aborted";
  }
  return drawn;
}

// Every call of libjpeg's jpeg_std_error, MuPDF's included, is linked to the wrapper below
// instead (the linker's --wrap, set in this folder's CMakeLists.txt), which keeps the standard
// manager but sends its messages through PassDecoderMessage.
extern "C" {
jpeg_error_mgr* __real_jpeg_std_error(jpeg_error_mgr* manager);

jpeg_error_mgr* __wrap_jpeg_std_error(jpeg_error_mgr* manager) {
  jpeg_error_mgr* standard = __real_jpeg_std_error(manager);
  standard->output_message = PassDecoderMessage;
  return standard;
}
}

} // namespace quorvane
