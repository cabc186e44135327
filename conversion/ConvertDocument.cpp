#include "ConvertDocument.h"

#include "DocumentQueue.h"

#include <algorithm>
#include <cstdint>

#include <unistd.h>

std::size_t DefaultEngineMemoryLimit() {
  constexpr std::uint64_t kFloor = std::uint64_t{256} << 20;
  constexpr std::uint64_t kCeiling = std::uint64_t{4} << 30;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0)
    return static_cast<std::size_t>(kFloor);
  const std::uint64_t quarter =
      static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize) / 4;
  return static_cast<std::size_t>(std::clamp(quarter, kFloor, kCeiling));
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
