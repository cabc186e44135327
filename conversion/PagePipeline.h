// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: the worker threads that draw and encode pages ahead of the page
// being written, for one document or for several in a row.

#include "conversion/ConversionTypes.h"
#include "conversion/ImageOutput.h"
#include "conversion/PdfEngine.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvane {

// What one document's conversion needs to know to produce any of its pages.
struct ConversionJob {
  std::string filePath;
  std::string outputDir;
  std::string baseName;
  std::string origin;    // recorded in every image (see ImageOrigin.h)
  bool syncData = false; // every image's data reaches the disk before it is handed over
  EncodingChoices encoding;
  std::string password; // for the workers' copies of an encrypted document
  ImageFormat imageFormat = ImageFormat::Jpeg;
  NameTemplate names;
  int renderScale = 1;
  int dotsPerInch = 0;      // replaces renderScale when not 0
  int longerSidePixels = 0; // replaces both when not 0
  int pageCount = 0;
  bool pageTreeRebuilt = false; // the workers' copies rebuild it alike; else they trust it
  std::vector<int> pages;       // the pages to produce, in order
};

enum class PageOutcome {
  Written,
  NotAcquired,
  TooLarge,
  NotRendered,
  NotWritten,
  OverBudget,  // the engine's memory limit was reached while opening, loading or drawing it
  OutOfMemory, // the system refused this program memory (std::bad_alloc)
};

// The most pixels an image may have on a side: what a 16-bit signed value holds, and less where
// the format allows less.
inline constexpr std::int64_t kLargestImageSide = 32767;
inline constexpr std::int64_t kLargestWebpSide = 16383;
inline constexpr std::int64_t LargestImageSide(ImageFormat format) {
  return format == ImageFormat::Webp ? kLargestWebpSide : kLargestImageSide;
}

// Why a page is too large: the canvas it would need, and the limit that canvas passes.
struct CanvasRefusal {
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::size_t canvasBudget = 0; // the memory for pages it does not fit in; 0: a side is too long
  std::int64_t largestSide = kLargestImageSide; // the longest side the format allows
};

// The steps of producing a page, each watched for the time limit and the stop on its own.
enum class PageStep {
  Opening,        // the worker opens its copy of the document
  Loading,        // the page is loaded
  WaitingForRoom, // for the memory of its canvas; never timed, since other pages hold it
  Drawing,
  Encoding,
};

// One finished page as a worker hands it over. Moving it never allocates, so that a worker can
// always hand over the page it took on.
struct PageResult {
  PageOutcome outcome = PageOutcome::NotRendered;
  StagedImage image;
  std::string writeError; // the writer's message when outcome is NotWritten
  int contentErrors = 0;  // errors inside the page's content that the drawing passed over
  std::vector<EngineWarning> warnings; // MuPDF's, while the page was loaded and drawn
  int warningsLeftOut = 0;             // further warnings, beyond those kept
  CanvasRefusal refusal;               // when outcome is TooLarge
  PageStep step = PageStep::Drawing;   // the step the page was at when the caller gave it up
};

// How the caller's wait for a page ended.
enum class TakeEnd {
  Delivered, // a worker handed the page over (or none is left to do it)
  Stopped,   // a stop gave the page up while it was being drawn
  TimedOut,  // the page drew for longer than the time limit and was given up
};

// Renders and encodes pages on worker threads, a few pages ahead of the page that the caller is
// writing, and hands them to the caller strictly in order. The pages of every document appended
// form one sequence, numbered by position from 0, so that the workers go on with the next
// document's first pages while the caller still writes the last pages of the one before. Each
// worker has an engine and a copy of the document it is on of its own, so that nothing of
// MuPDF's is used by two threads. Nothing a worker makes has its final name: the caller commits
// the images it takes, and everything not taken is discarded.
//
// At most Window() positions are under way past the last one the caller has taken, and each has
// its own place in a ring of that many results, made before the workers start.
//
// Canvases are the bulk of the engine's memory, so they are budgeted: a worker holds a share of
// the budget for as long as its page slot keeps a canvas, and waits for room before drawing a page
// that needs more. Large pages are therefore drawn fewer at a time, down to one, and a page whose
// canvas alone exceeds the budget is too large. A worker gives its share back before it waits for
// anything, so that a page the caller waits for always gets room in the end.
class PagePipeline {
public:
  // Workers are started as pages arrive, never more than maxWorkers nor more than the pages
  // appended; each starts an engine of its own from engine, which must outlive the pipeline.
  PagePipeline(const PdfEngine& engine, int maxWorkers);
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // Positions that may be under way at once past the last one taken.
  int Window() const { return window_; }

  // Appends the job's pages to the sequence and returns the position of its first page; none
  // when no worker could be started to produce them.
  std::optional<int> Append(std::shared_ptr<const ConversionJob> job);

  // The finished page at position, waiting for it in short slices with wait called in between.
  // Positions must be taken in order, each once. While the page is being drawn it is given up
  // when it takes longer than the time limit, or when a stop is urgent enough (see
  // StopUrgency); end says which, and the result is then not rendered.
  PageResult Take(int position, const WaitCallback& wait, const ConvertOptions& options,
                  TakeEnd& end);

  // Lets the workers go on past the position that the caller has just taken.
  void PageDone(int position);

  // Gives up positions from to end - 1, the rest of a document that ends early: pages being
  // drawn are aborted, pages not begun are never drawn, and every image made is discarded.
  // Waits for the workers on them, with wait called in between; afterwards position end is next.
  void GiveUp(int from, int end, const WaitCallback& wait);

  // Stops the workers after the pages they are on and discards every image not taken. A page
  // that has been drawing for longer than grace is given up instead of waited for, so that a
  // page that never ends cannot hold the caller up.
  void Shutdown(const WaitCallback& wait, std::chrono::milliseconds grace);

private:
  // A document's run of positions.
  struct Segment {
    int begin = 0;
    int end = 0;
    std::shared_ptr<const ConversionJob> job;
    bool givenUp = false; // its remaining pages are not wanted
  };

  // A position a worker took on, with what it needs to produce it.
  struct Claim {
    int position = 0;
    std::shared_ptr<const ConversionJob> job;
    int pageIndex = 0;
    bool wanted = true;
  };

  // A page being produced, with what can give it up: the control for its drawing and the engine
  // for everything else. since is when its current step began.
  struct Drawing {
    int position = -1;
    RenderControl* control = nullptr;
    PdfEngine* engine = nullptr;
    PageStep step = PageStep::Opening;
    std::chrono::steady_clock::time_point since;
  };

  // A worker's share of the canvas budget: what its page slot's canvas takes.
  struct CanvasShare {
    PageSlot& slot;
    std::size_t bytes = 0;
  };

  void StartWorkers(int wanted);
  Segment* SegmentOf(int position);
  std::chrono::steady_clock::duration DrawingTime(int position) const;
  void AbortDrawingAt(int position);
  void AbortDrawingOlderThan(std::chrono::milliseconds grace);
  void WatchPage(int position, RenderControl& control, PdfEngine& engine, PageStep step);
  void EnterStep(int position, PageStep step);
  void EndWatch(int position);
  std::optional<PageResult>& RingPlace(int position);
  void GiveBack(CanvasShare& share);
  enum class CanvasGrant { Granted, TooLarge, Cancelled };
  CanvasGrant Reserve(CanvasShare& share, std::size_t bytes, const RenderControl& control);
  std::optional<Claim> ClaimPage(CanvasShare& share);
  void Post(int position, PageResult&& result) noexcept;
  void RunWorker();
  void WorkOnPages();
  PageResult Produce(PdfEngine& engine, const Claim& claim, PageSlot& slot, CanvasShare& share,
                     RenderControl& control, std::shared_ptr<const ConversionJob>& openJob,
                     std::optional<PdfDocument>& document);

  const PdfEngine& engine_;
  const int maxWorkers_;
  const int window_;
  const std::size_t canvasBudget_; // 0: no budget
  std::mutex mutex_;
  std::condition_variable resultReady_;
  std::condition_variable windowMoved_;
  std::condition_variable canvasFreed_;
  std::vector<std::optional<PageResult>> ring_;
  std::vector<Drawing> drawing_; // one place per position of the window, like ring_
  std::deque<Segment> segments_; // documents with positions not yet taken, in order
  std::vector<std::thread> workers_;
  int appended_ = 0; // positions in the sequence so far
  int nextPosition_ = 0;
  int positionsDone_ = 0;
  int liveWorkers_ = 0;
  bool cancelled_ = false;
  std::size_t reservedCanvas_ = 0;
};

} // namespace quorvane
