// SPDX-License-Identifier: AGPL-3.0-or-later
// The render-only limit: draws every page of the given documents on our own engine, exactly as a
// conversion draws them (same engine, same memory budget, same canvas), on one thread per core, and
// encodes nothing. What a conversion cannot beat on this machine; bench/run compares with it.
// Run by bench/run; never part of the tests.
//
//   quorvane-render-limit [-q low|normal|good|super] [-j THREADS] DOCUMENT.pdf...
//
// Prints the pages drawn and the wall time; exits 1 when any page could not be drawn, so that a
// failure never passes for a fast run.

#include "conversion/ConvertDocument.h"
#include "conversion/PageSlot.h"
#include "conversion/PdfEngine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace quorvane;

namespace {

struct PageTask {
  std::size_t document;
  int page;
};

struct Totals {
  std::atomic<int> drawn{0};
  std::atomic<int> failed{0};
};

// Takes pages off one shared list in order, so that the threads finish together whatever the
// documents look like; a thread keeps its document open for as long as its pages come from it.
void DrawPages(const PdfEngine& parent, const std::vector<std::string>& documents,
               const std::vector<PageTask>& tasks, std::atomic<std::size_t>& next, int scale,
               Totals& totals) {
  const std::unique_ptr<PdfEngine> engine = parent.StartForThread();
  if (!engine) {
    totals.failed += 1;
    return;
  }
  PageSlot slot;
  std::optional<PdfDocument> open;
  std::size_t openIndex = documents.size();
  for (std::size_t i = next++; i < tasks.size(); i = next++) {
    const PageTask& task = tasks[i];
    if (task.document != openIndex) {
      open.reset();
      open = PdfDocument::Open(*engine, documents[task.document]);
      openIndex = task.document;
    }
    std::optional<PdfPage> page;
    if (open)
      page = open->AcquirePage(task.page);
    if (page && page->CopyPage(scale, slot))
      ++totals.drawn;
    else
      ++totals.failed;
  }
}

int Usage() {
  std::fprintf(stderr, "usage: quorvane-render-limit [-q low|normal|good|super] [-j THREADS] "
                       "DOCUMENT.pdf...\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  static const std::map<std::string, int> scales = {
      {"low", 1}, {"normal", 2}, {"good", 3}, {"super", 4}};
  int scale = 2;
  int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 64);
  std::vector<std::string> documents;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "-q" || argument == "-j") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (argument == "-q") {
        const auto found = scales.find(value);
        if (found == scales.end())
          return Usage();
        scale = found->second;
      } else {
        char* end = nullptr;
        const long count = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str() || *end != '\0' || count < 1 || count > 64)
          return Usage();
        threads = static_cast<int>(count);
      }
    } else if (!argument.empty() && argument[0] == '-') {
      return Usage();
    } else {
      documents.push_back(argument);
    }
  }
  if (documents.empty())
    return Usage();

  const auto start = std::chrono::steady_clock::now();
  EngineOptions options;
  options.memoryLimit = DefaultEngineMemoryLimit();
  const std::unique_ptr<PdfEngine> engine = PdfEngine::Start(options);
  if (!engine) {
    std::fprintf(stderr, "quorvane-render-limit: the PDF engine did not start\n");
    return 1;
  }
  std::vector<PageTask> tasks;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const std::optional<PdfDocument> document = PdfDocument::Open(*engine, documents[d]);
    if (!document) {
      std::fprintf(stderr, "quorvane-render-limit: cannot open %s\n", documents[d].c_str());
      return 1;
    }
    for (int page = 0; page < document->PageCount(); ++page)
      tasks.push_back({d, page});
  }

  Totals totals;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] { DrawPages(*engine, documents, tasks, next, scale, totals); });
  for (std::thread& worker : workers)
    worker.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("drew %d of %zu pages at %d%% on %d threads in %.3f s\n", totals.drawn.load(),
              tasks.size(), scale * 100, threads, seconds);
  if (totals.failed > 0 || totals.drawn != static_cast<int>(tasks.size())) {
    std::fprintf(stderr, "quorvane-render-limit: %d pages could not be drawn\n",
                 totals.failed.load());
    return 1;
  }
  return 0;
}
