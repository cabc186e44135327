// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// One document converted on its own: a queue of one (see DocumentQueue.h).

#include "conversion/ConversionTypes.h"

#include <string>

namespace quorvane {

// Turns every page of the PDF at filePath into one image file in outputDir, in page order, named
// after the document and the zero-based page index (see BuildImagePath), and says how that ended.
// Paths are UTF-8. Never throws.
ConversionOutcome ConvertDocumentOutcome(const std::string& filePath, const std::string& outputDir,
                                         ImageFormat imageFormat, Quality imageQuality,
                                         const ConvertOptions& options = {},
                                         const ProgressCallback& progressCallback = {},
                                         const StopCallback& stopCallback = {},
                                         const WaitCallback& waitCallback = {});

// ConvertDocumentOutcome reduced to a truth value, for formats and qualities numbered as the
// window's radio buttons: true when the document ran to its end or was stopped; false when it
// failed, with errorText saying why ("Unknown image format." for a number that names no format).
bool ConvertDocument(const std::string& filePath, const std::string& outputDir, int imageFormat,
                     int imageQuality, std::string& errorText,
                     const ProgressCallback& progressCallback = {},
                     const StopCallback& stopCallback = {}, const WaitCallback& waitCallback = {});

} // namespace quorvane
