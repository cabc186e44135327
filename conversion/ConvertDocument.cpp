// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ConvertDocument.h"

#include "DocumentQueue.h"
#include "MemoryBudget.h"

#include <cstdint>

#include <unistd.h>

std::size_t DefaultEngineMemoryLimit() {
  // Read once: the limits hardly change while the program runs, and every ConvertOptions asks.
  static const std::size_t budget = [] {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const std::uint64_t physical =
        pages > 0 && pageSize > 0
            ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize)
            : 0;
    return EngineMemoryBudget(physical, CgroupMemoryLimit());
  }();
  return budget;
}

ConversionOutcome ConvertDocumentOutcome(const std::string& filePath, const std::string& outputDir,
                                         int imageFormat, int imageQuality,
                                         const ConvertOptions& options,
                                         const ProgressCallback& progressCallback,
                                         const StopCallback& stopCallback,
                                         const WaitCallback& waitCallback) {
  DocumentQueue queue(outputDir, imageFormat, imageQuality, options);
  queue.Add(filePath);
  return queue.FinishNext(progressCallback, stopCallback, waitCallback);
}

bool ConvertDocument(const std::string& filePath, const std::string& outputDir, int imageFormat,
                     int imageQuality, std::string& errorText,
                     const ProgressCallback& progressCallback, const StopCallback& stopCallback,
                     const WaitCallback& waitCallback) {
  const ConversionOutcome outcome =
      ConvertDocumentOutcome(filePath, outputDir, imageFormat, imageQuality, {}, progressCallback,
                             stopCallback, waitCallback);
  if (!outcome.Failed())
    return true;
  errorText = outcome.message;
  return false;
}
