// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Documents converted one after another, as ConvertDocumentOutcome converts one, while the pages
// of the documents behind the one being finished are already drawn and encoded on the workers.
// A batch of many small documents thus keeps every core busy.
//
// Work done ahead is only ever staged: an image gets its final name when the caller finishes its
// document, in order, so a document that is dropped or never finished leaves nothing behind and
// nothing of it may be reported.

#include "conversion/ConversionTypes.h"

#include <cstddef>
#include <memory>
#include <string>

namespace quorvane {

class DocumentQueue {
public:
  // Every document of the queue is converted into outputDir in imageFormat at imageQuality,
  // with options; their workers are shared (options.workerThreads).
  DocumentQueue(std::string outputDir, ImageFormat imageFormat, Quality imageQuality,
                ConvertOptions options);
  // Gives up whatever is under way at once and discards every image not yet finished.
  ~DocumentQueue();
  DocumentQueue(const DocumentQueue&) = delete;
  DocumentQueue& operator=(const DocumentQueue&) = delete;

  // Opens the document at filePath on this thread to learn its pages, and lets the workers start
  // on them once they are through with the documents before it. A document that cannot be
  // converted keeps its failure for FinishNext. Throws std::bad_alloc, the queue as it was, only
  // when there is not even the memory to keep the document waiting.
  void Add(const std::string& filePath);

  // Documents added and neither finished nor dropped.
  std::size_t Waiting() const;
  // Whether the workers could be kept busier through the end of the next document by adding
  // more documents behind it: too few pages wait there to fill the pages they work ahead.
  bool HasRoomAhead() const;

  // Converts the next document to its end exactly as ConvertDocumentOutcome would, with the
  // same callbacks, and says how that ended. Nothing is reported that did not happen in this
  // call: images made ahead become the document's only when they are committed here. Never
  // throws; a queue with nothing waiting gives a failed outcome.
  ConversionOutcome FinishNext(const ProgressCallback& progressCallback = {},
                               const StopCallback& stopCallback = {},
                               const WaitCallback& waitCallback = {});

  // Drops the next document unconverted: its work under way is given up and its images made
  // ahead are discarded. wait is called while the workers let go of it.
  void DropNext(const WaitCallback& waitCallback = {});

private:
  class State;
  std::unique_ptr<State> state_;
};

} // namespace quorvane
