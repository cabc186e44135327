// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/ConversionQueue.h"

#include "conversion/DocumentQueue.h"

#include <utility>

using namespace quorvane;

namespace {

// Adapts a DocumentQueue to the ConversionQueue interface by forwarding each call unchanged, so
// the order and the reporting of documents are those of the queue it holds. MakeEngineQueue first
// copies the password and colour of the settings into the options, because the constructor reads
// just the folder, format and quality from the settings.
class EngineQueue : public ConversionQueue {
public:
  EngineQueue(const QueueSettings& settings, ConvertOptions options)
      : queue(settings.outputDir, settings.imageFormat, settings.imageQuality, std::move(options)) {
  }

  void Add(const std::string& filePath) override { queue.Add(filePath); }
  bool HasRoomAhead() const override { return queue.HasRoomAhead(); }
  ConversionOutcome FinishNext(const ProgressCallback& progress, const StopCallback& stop,
                               const WaitCallback& wait) override {
    return queue.FinishNext(progress, stop, wait);
  }
  void DropNext(const WaitCallback& wait) override { queue.DropNext(wait); }

private:
  DocumentQueue queue;
};

} // namespace

std::unique_ptr<ConversionQueue> MakeEngineQueue(const QueueSettings& settings,
                                                 ConvertOptions options) {
  // Replaces any password and colour the caller's options already held; it has to happen before
  // the options are moved away below.
  options.password = settings.password;
  options.colour = settings.colour;
  return std::make_unique<EngineQueue>(settings, std::move(options));
}
