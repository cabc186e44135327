// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ConvertDocument.h"

#include "conversion/DocumentQueue.h"

namespace quorvane {

// Runs one document through a DocumentQueue of its own, which lives only for the call; the bool
// form checks the format number first, then takes the same path and reduces the outcome.
ConversionOutcome ConvertDocumentOutcome(const std::string& filePath, const std::string& outputDir,
                                         ImageFormat imageFormat, Quality imageQuality,
                                         const ConvertOptions& options,
                                         const ProgressCallback& progressCallback,
                                         const StopCallback& stopCallback,
                                         const WaitCallback& waitCallback) {
  DocumentQueue queue(outputDir, imageFormat, imageQuality, options);
  // A failure found while planning, such as a file that does not open, stays with the queued
  // document until FinishNext returns it.
  queue.Add(filePath);
  return queue.FinishNext(progressCallback, stopCallback, waitCallback);
}

bool ConvertDocument(const std::string& filePath, const std::string& outputDir, int imageFormat,
                     int imageQuality, std::string& errorText,
                     const ProgressCallback& progressCallback, const StopCallback& stopCallback,
                     const WaitCallback& waitCallback) {
  const std::optional<ImageFormat> format = ImageFormatFromIndex(imageFormat);
  if (!format) {
    errorText = kUnknownImageFormat;
    return false;
  }
  // Unlike the format, a quality out of range is not refused: 7 draws as Super, -1 as Low.
  const ConversionOutcome outcome =
      ConvertDocumentOutcome(filePath, outputDir, *format, NearestQuality(imageQuality), {},
                             progressCallback, stopCallback, waitCallback);
  // A stopped document also returns true, with errorText left untouched.
  if (!outcome.Failed())
    return true;
  // The outcome's reason and warnings are dropped here.
  errorText = outcome.message;
  return false;
}

} // namespace quorvane
