// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the conversion library: the worker threads that draw and encode pages ahead of the page
// being written, for one document or for several in a row.

#include "conversion/CanvasBudget.h"
#include "conversion/ConversionTypes.h"
#include "conversion/DrawingWatchdog.h"
#include "conversion/OrderedRing.h"
#include "conversion/PageRenderer.h"
#include "conversion/PdfEngine.h"
#include "conversion/PipelineTypes.h"

#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace quorvane {

// How the caller's wait for a page ended.
enum class TakeEnd {
  Delivered, // a worker handed the page over (or none is left to do it)
  Stopped,   // a stop gave the page up while it was being drawn
  TimedOut,  // the page drew for longer than the time limit and was given up
};

// Renders and encodes pages on worker threads, a few pages ahead of the page that the caller is
// writing, and hands them to the caller strictly in order. The pages of every document appended
// form one sequence (the OrderedRing), so that the workers go on with the next document's first
// pages while the caller still writes the last pages of the one before. Each worker has a
// PageRenderer of its own, with an engine and a copy of the document it is on, so that nothing of
// MuPDF's is used by two threads; the CanvasBudget shares out the memory for their canvases, and
// the DrawingWatchdog gives up pages that a stop or the time limit no longer waits for. Nothing a
// worker makes has its final name: the caller commits the images it takes, and everything not
// taken is discarded.
class PagePipeline {
public:
  // Workers are started as pages arrive, never more than maxWorkers nor more than the pages
  // appended; each starts an engine of its own from engine, which must outlive the pipeline.
  PagePipeline(const PdfEngine& engine, int maxWorkers);
  ~PagePipeline();
  PagePipeline(const PagePipeline&) = delete;
  PagePipeline& operator=(const PagePipeline&) = delete;

  // Positions that may be under way at once past the last one taken.
  int Window() const { return ring_.Window(); }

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
  void StartWorkers(int wanted);
  PageStep AbortPageAt(int position);
  void RunWorker();
  void WorkOnPages();
  PageResult Produce(PageRenderer& renderer, const PageTask& task, PageSlot& slot,
                     CanvasShare& share, RenderControl& control);

  // Used by the caller's thread only.
  const PdfEngine& engine_;
  const int maxWorkers_;
  std::vector<std::thread> workers_;
  // Each locks on its own; none calls another while it holds its lock, except the ring, which
  // gives a waiting worker's canvas back to the budget.
  OrderedRing ring_;
  CanvasBudget canvasBudget_;
  DrawingWatchdog watchdog_;
};

} // namespace quorvane
