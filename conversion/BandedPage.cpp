// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/BandedPage.h"

#include "conversion/BandWriters.h"
#include "locking/Mutex.h"
#include "storage/StagedFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

namespace quorvane {

namespace {

// The most rows of a band: the PNG writer compresses a band as one zlib input.
constexpr int kLongestBand = 2048;

// How often the page's thread looks at its control while it waits for a band: a stop or the time
// limit aborts the control, and the band threads learn of it from here.
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

// Each band thread draws into two bands in turn, so that it draws the next while the encoder
// takes the last.
constexpr int kBuffersPerThread = 2;

int BandRowsFor(const ConversionJob& job) {
  return std::clamp(job.bandRows, 1, kLongestBand);
}

struct BandGeometry {
  int width = 0;
  int height = 0;
  int rows = 0; // of every band but perhaps the last
  int count = 0;

  int Top(int band) const { return band * rows; }
  int RowsOf(int band) const { return std::min(rows, height - Top(band)); }
};

BandGeometry GeometryOf(const ConversionJob& job, const CanvasPlan& plan) {
  BandGeometry geometry;
  geometry.width = static_cast<int>(plan.width);
  geometry.height = static_cast<int>(plan.height);
  geometry.rows = BandRowsFor(job);
  geometry.count = (geometry.height + geometry.rows - 1) / geometry.rows;
  return geometry;
}

std::size_t BandBytes(const BandGeometry& geometry) {
  return static_cast<std::size_t>(geometry.width) * 3 * static_cast<std::size_t>(geometry.rows);
}

enum class BandState { Pending, Ready, Failed };

// What the page's thread and its band threads share: which bands are drawn, how far the encoder
// has got, and whether to stop.
class BandBoard {
public:
  BandBoard(int bands, int window)
      : window_(window), states_(static_cast<std::size_t>(bands), BandState::Pending) {}

  // A band thread waits until band's buffer is free: the band drawn into it before has been
  // written. False when the page is given up meanwhile.
  bool WaitForTurn(int band) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    while (!stopping_ && band - window_ >= written_)
      changed_.Wait(mutex_);
    return !stopping_;
  }

  void Post(int band, bool drawn) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      states_[static_cast<std::size_t>(band)] = drawn ? BandState::Ready : BandState::Failed;
    }
    changed_.NotifyAll();
  }

  // The page's thread: band's state once it is no longer pending, or at the deadline.
  BandState WaitFor(int band, std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    BandState& state = states_[static_cast<std::size_t>(band)];
    while (state == BandState::Pending && changed_.WaitUntil(mutex_, deadline)) {
    }
    return state;
  }

  void Written(int band) EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      written_ = band + 1;
    }
    changed_.NotifyAll();
  }

  void Stop() EXCLUDES(mutex_) {
    {
      const MutexLock lock(mutex_);
      stopping_ = true;
    }
    changed_.NotifyAll();
  }

private:
  const int window_;
  Mutex mutex_;
  ConditionVariable changed_;
  std::vector<BandState> states_ GUARDED_BY(mutex_);
  int written_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
};

using BandBuffer = std::unique_ptr<unsigned char[]>;

// Everything the band threads of one page use; the page's thread owns it and outlives them.
struct BandWork {
  BandGeometry geometry;
  int dotsPerInch = 72;
  int threads = 1;
  const BandWriter* writer = nullptr;
  std::vector<std::unique_ptr<BandDrawer>> drawers;
  std::vector<BandBuffer> buffers;    // kBuffersPerThread for each thread
  std::vector<PreparedBand> prepared; // one for each band, emptied once it is written
  BandBoard board;

  BandWork(const BandGeometry& bands, int dpi, int threadCount)
      : geometry(bands), dotsPerInch(dpi), threads(threadCount),
        prepared(static_cast<std::size_t>(bands.count)),
        board(bands.count, kBuffersPerThread * threadCount) {}

  unsigned char* BufferOf(int band) const {
    const int thread = band % threads;
    const int turn = (band / threads) % kBuffersPerThread;
    return buffers[static_cast<std::size_t>(thread * kBuffersPerThread + turn)].get();
  }

  PixelView ViewOf(int band) const {
    PixelView view;
    view.pixels = BufferOf(band);
    view.width = geometry.width;
    view.height = geometry.RowsOf(band);
    view.stride = static_cast<std::ptrdiff_t>(geometry.width) * 3;
    view.dotsPerInch = dotsPerInch;
    return view;
  }
};

// A band thread: every threads-th band from its first, each drawn and prepared for the file.
void DrawBands(BandWork& work, int first) {
  BandDrawer& drawer = *work.drawers[static_cast<std::size_t>(first)];
  const BandGeometry& geometry = work.geometry;
  BandScratch scratch;
  for (int band = first; band < geometry.count; band += work.threads) {
    if (!work.board.WaitForTurn(band))
      return;
    bool done = false;
    try {
      done = drawer.DrawBand(geometry.Top(band), geometry.RowsOf(band), work.BufferOf(band)) &&
             work.writer->PrepareBand(work.ViewOf(band), band == geometry.count - 1,
                                      work.prepared[static_cast<std::size_t>(band)], scratch);
    } catch (const std::exception&) {
      done = false; // memory for a warning's text, say: the band is not whole
    }
    work.board.Post(band, done);
    if (!done)
      return;
  }
}

// Starts the band threads and joins them when it goes, after telling them to stop, whatever
// ended the page.
class BandThreads {
public:
  explicit BandThreads(BandWork& work) : work_(work) {}
  BandThreads(const BandThreads&) = delete;
  BandThreads& operator=(const BandThreads&) = delete;
  // Threads still drawing when the page's thread leaves early (memory ran out there) give up too.
  ~BandThreads() {
    AbortDrawing();
    StopAndJoin();
  }

  // False when the system refuses a thread; those started are stopped then.
  bool Start() {
    try {
      for (int first = 0; first < work_.threads; ++first)
        threads_.emplace_back([this, first] { DrawBands(work_, first); });
    } catch (const std::system_error&) {
      AbortDrawing();
      StopAndJoin();
      return false;
    }
    return true;
  }

  void AbortDrawing() {
    for (const std::unique_ptr<BandDrawer>& drawer : work_.drawers)
      drawer->Abort();
  }

  void StopAndJoin() {
    work_.board.Stop();
    for (std::thread& thread : threads_)
      thread.join();
    threads_.clear();
  }

private:
  BandWork& work_;
  std::vector<std::thread> threads_;
};

enum class BandsEnd { Written, Failed, WriteFailed, Aborted };

// The page's thread: each band in turn to the writer as soon as it is drawn.
BandsEnd WriteBandsInOrder(BandWork& work, BandWriter& writer, BandThreads& threads,
                           const RenderControl& control, std::string& reason) {
  for (int band = 0; band < work.geometry.count; ++band) {
    BandState state = BandState::Pending;
    do {
      if (control.Aborted()) {
        threads.AbortDrawing();
        return BandsEnd::Aborted;
      }
      state = work.board.WaitFor(band, std::chrono::steady_clock::now() + kWaitSlice);
    } while (state == BandState::Pending);
    if (state == BandState::Failed) {
      threads.AbortDrawing();
      return BandsEnd::Failed;
    }
    PreparedBand& prepared = work.prepared[static_cast<std::size_t>(band)];
    if (!writer.WriteBand(work.ViewOf(band), prepared, &reason)) {
      threads.AbortDrawing();
      return BandsEnd::WriteFailed;
    }
    prepared = PreparedBand{};
    work.board.Written(band);
  }
  return BandsEnd::Written;
}

// A page that could not be drawn: over the budget when memory ran out, else not rendered.
PageResult NotDrawn(const RenderControl& control) {
  PageResult result;
  result.outcome = control.OutOfMemory() ? PageOutcome::OverBudget : PageOutcome::NotRendered;
  return result;
}

PageResult NotWritten(const std::string& imagePath, int error) {
  PageResult result;
  result.outcome = PageOutcome::NotWritten;
  result.image = StagedImage(error != 0 ? error : EIO);
  result.writeError = WriteFailureMessage(imagePath);
  return result;
}

} // namespace

bool DrawsInBands(const ConversionJob& job, const CanvasPlan& plan) {
  // The band writers take RGB rows; grey, black and white and alpha keep the whole canvas.
  const CanvasKind kind = CanvasKindFor(job);
  return !kind.grey && !kind.alpha && WritesInBands(job.imageFormat, job.encoding) &&
         CanvasBytes(plan, kind) > job.bandThreshold && plan.height > BandRowsFor(job);
}

std::size_t BandedBytes(const ConversionJob& job, const CanvasPlan& plan, int threads) {
  // A PNG band thread also holds the band filtered and compressed, and the compressed bands wait
  // for their turn.
  const std::size_t perThread =
      job.imageFormat == ImageFormat::Png ? 2 * kBuffersPerThread : kBuffersPerThread;
  return BandBytes(GeometryOf(job, plan)) * perThread * static_cast<std::size_t>(threads);
}

int BandThreadsWithin(const ConversionJob& job, const CanvasPlan& plan, std::size_t budget) {
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  int threads = job.bandThreads > 0 ? std::min(cores, job.bandThreads) : cores;
  threads = std::max(1, std::min(threads, GeometryOf(job, plan).count));
  while (budget != 0 && threads > 1 && BandedBytes(job, plan, threads) > budget)
    --threads;
  return threads;
}

PageResult RenderInBands(const PdfPage& page, const CanvasPlan& plan, const ConversionJob& job,
                         int threads, const std::string& imagePath, RenderControl& control,
                         const std::function<void(PageStep)>& enterStep) {
  const BandGeometry geometry = GeometryOf(job, plan);
  std::optional<PageRecording> recording =
      PageRecording::Record(page, plan.zoom, geometry.width, geometry.height, nullptr, &control);
  if (!recording)
    return NotDrawn(control);

  BandWork work(geometry, plan.dotsPerInch, threads);
  for (int i = 0; i < threads; ++i) {
    std::unique_ptr<BandDrawer> drawer = BandDrawer::For(*recording);
    if (!drawer) {
      PageResult result;
      result.outcome = PageOutcome::OverBudget; // MuPDF clones a context unless memory runs out
      return result;
    }
    work.drawers.push_back(std::move(drawer));
  }
  for (int i = 0; i < threads * kBuffersPerThread; ++i)
    work.buffers.push_back(std::make_unique_for_overwrite<unsigned char[]>(BandBytes(geometry)));

  StagedFile file = StagedFile::Create(std::filesystem::path(imagePath).parent_path());
  std::FILE* stream = file.Stream();
  if (stream == nullptr)
    return NotWritten(imagePath, file.Error());
  std::string reason;
  errno = 0;
  std::unique_ptr<BandWriter> writer =
      StartBandWriter(job.imageFormat, stream, geometry.width, geometry.height, plan.dotsPerInch,
                      job.encoding, job.origin, &reason);
  if (!writer)
    return NotWritten(imagePath, errno);
  work.writer = writer.get();

  BandsEnd end = BandsEnd::Failed;
  {
    BandThreads bandThreads(work);
    if (bandThreads.Start())
      end = WriteBandsInOrder(work, *writer, bandThreads, control, reason);
  } // every band thread is done from here on
  for (const std::unique_ptr<BandDrawer>& drawer : work.drawers)
    control.Absorb(drawer->Reports());
  if (end == BandsEnd::Aborted || control.Aborted())
    return PageResult{}; // given up: not rendered, nothing staged
  if (end == BandsEnd::Failed)
    return NotDrawn(control);
  if (end == BandsEnd::WriteFailed)
    return NotWritten(imagePath, errno);

  enterStep(PageStep::Encoding);
  errno = 0;
  if (!writer->Finish(&reason) || (job.syncData && ::fsync(file.Descriptor()) != 0))
    return NotWritten(imagePath, errno);
  PageResult result;
  result.image = StagedImage(std::move(file), imagePath);
  if (control.Aborted()) {
    result.image.Discard();
    return PageResult{};
  }
  result.outcome = PageOutcome::Written;
  result.contentErrors = control.ContentErrors();
  result.warnings = control.Warnings();
  result.warningsLeftOut = control.WarningsLeftOut();
  return result;
}

} // namespace quorvane
