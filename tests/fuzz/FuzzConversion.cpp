// SPDX-License-Identifier: AGPL-3.0-or-later
// Feeds arbitrary bytes to the conversion path as a PDF file: open it, count its pages, read their
// sizes, draw the first pages at the lowest zoom under the engine's memory budget, and encode each
// drawing in every image format. Whatever the input, every step must end in a result: no crash,
// no sanitizer report, no hang, no memory beyond the budget.
//
// An input whose first byte is '#' is instead the content of a page (and of a form that page may
// call) in a well-formed PDF, so that mutations reach the content interpreter rather than the
// file's repair, where most mutations of a whole file end.

#include "conversion/ImageWriters.h"
#include "conversion/PageSlot.h"
#include "conversion/PdfEngine.h"
#include "tests/fixtures/HostilePdfs.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

using namespace quorvane;

namespace {

// The engine's budget, as on a small machine; the canvas may take three quarters of it, as in a
// conversion.
constexpr std::size_t kMemoryLimit = std::size_t{256} << 20;
constexpr std::int64_t kLargestSide = 32767;
constexpr int kPagesDrawn = 3;
// A page still drawing after this is given up, as a conversion gives up a page past its limit;
// far shorter here, so that the fuzzer is not held up by what the conversion would also stop.
constexpr auto kDrawingLimit = std::chrono::seconds(2);
// Drawing a huge canvas, and encoding a large one in three formats, costs seconds and tells
// nothing new: the drawing and the encoders see the same kind of content at every size. The
// conversion's budget for large pages has tests of its own.
constexpr std::int64_t kLargestDrawnPixels = std::int64_t{4} << 20;
constexpr std::int64_t kLargestEncodedPixels = std::int64_t{1} << 16;

void Require(bool fact) {
  if (!fact)
    std::abort();
}

// Gives up the drawing it watches when it takes longer than kDrawingLimit.
class DrawingWatchdog {
public:
  explicit DrawingWatchdog(RenderControl& control)
      : thread_([this, &control] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, kDrawingLimit, [this] { return finished_; }))
            control.Abort();
        }) {}
  ~DrawingWatchdog() {
    {
      const std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }
  DrawingWatchdog(const DrawingWatchdog&) = delete;
  DrawingWatchdog& operator=(const DrawingWatchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_; // last: it uses the members above
};

struct MemoryStream {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&bytes, &size);
  ~MemoryStream() {
    if (file != nullptr)
      std::fclose(file);
    std::free(bytes);
  }
};

void EncodeEveryFormat(const PixelView& image) {
  Require(image.pixels != nullptr && image.width > 0 && image.height > 0);
  using Writer = bool (*)(std::FILE*, const PixelView&, std::string*, std::string_view);
  const Writer webp = [](std::FILE* file, const PixelView& view, std::string* reason,
                         std::string_view origin) {
    return view.width > 16383 || view.height > 16383 ||
           WriteWebp(file, view, EncodingChoices{}, reason, origin);
  };
  for (const Writer writer :
       {Writer{WriteJpeg}, Writer{WritePng}, Writer{WriteGif}, Writer{WriteTiff}, webp}) {
    MemoryStream out;
    Require(out.file != nullptr);
    std::string reason;
    Require(writer(out.file, image, &reason, "/fuzz/document.pdf"));
  }
}

void DrawPage(PdfPage& page) {
  const PageSize size = page.Size();
  Require(size.width >= 1 && size.height >= 1);
  if (size.width > kLargestSide || size.height > kLargestSide ||
      std::int64_t{size.width} * size.height * 3 > std::int64_t{kMemoryLimit} / 4 * 3)
    return; // too large for this quality: the conversion would say so without drawing
  if (std::int64_t{size.width} * size.height > kLargestDrawnPixels)
    return;
  PageSlot slot;
  RenderControl control;
  bool drawn = false;
  {
    const DrawingWatchdog watchdog(control);
    drawn = page.CopyPage(1, slot, nullptr, &control);
  }
  Require(drawn != slot.IsEmpty());
  if (!drawn || std::int64_t{size.width} * size.height > kLargestEncodedPixels)
    return;
  const PixelView view = slot.View();
  Require(view.width == size.width && view.height == size.height && view.dotsPerInch == 72);
  EncodeEveryFormat(view);
}

std::string InputPath() {
  return "/tmp/quorvane-fuzz-conversion-" + std::to_string(::getpid()) + ".pdf";
}

// A one-page PDF whose page draws content, with a font, an image-less form /X of the same
// content and a shading at hand.
std::string PageAround(const std::string& content) {
  return fixtures::RawPdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font "
       "<< /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject << /X 5 0 R >> "
       "/Shading << /S << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function << "
       "/FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> >> >> >>",
       fixtures::StreamObject("", content),
       fixtures::StreamObject("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << "
                              "/XObject << /X 5 0 R >> >>",
                              content)});
}

bool WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!bytes.empty() && bytes.front() == '#')
    bytes = PageAround(bytes.substr(1));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr)
    return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::unique_ptr<PdfEngine> engine = PdfEngine::Start({kMemoryLimit});
  static const std::string path = InputPath();
  Require(engine != nullptr);
  Require(WriteInput(path, data, size));

  OpenFailure failure = OpenFailure::Unreadable;
  std::string reason;
  std::optional<PdfDocument> document = PdfDocument::Open(*engine, path, "", &failure, &reason);
  if (!document) {
    Require(!reason.empty());
    return 0;
  }
  Require(document->PageCount() > 0);
  for (int pageIndex = 0; pageIndex < document->PageCount() && pageIndex < kPagesDrawn;
       ++pageIndex) {
    std::optional<PdfPage> page = document->AcquirePage(pageIndex);
    if (page)
      DrawPage(*page);
  }
  return 0;
}
