// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The documents a walk of the conversion batch converts, one after another, while the pages of
// those behind the one being finished are drawn ahead (see quorvane::DocumentQueue, which the
// window's queues are made of). Tests stand in for the engine behind this interface.

#include "conversion/ConversionTypes.h"

#include <memory>
#include <string>

// What every document of one queue is converted with.
struct QueueSettings {
  std::string outputDir;
  quorvane::ImageFormat imageFormat = quorvane::ImageFormat::Jpeg;
  quorvane::Quality imageQuality = quorvane::Quality::Normal;
  quorvane::ColourMode colour = quorvane::ColourMode::Rgb;
  // Opens every document of the queue that is encrypted; wiped by the queue's maker once used.
  std::string password;
};

// The contract of quorvane::DocumentQueue: documents are finished or dropped in the order they
// were added, and nothing of a document is reported before FinishNext commits it.
class ConversionQueue {
public:
  virtual ~ConversionQueue() = default;

  // Plans the document and lets the workers start on it behind those added before it.
  virtual void Add(const std::string& filePath) = 0;
  // Whether adding documents behind the next one would keep the workers busier.
  virtual bool HasRoomAhead() const = 0;
  // Converts the next document to its end and says how that ended; never throws for the engine.
  virtual quorvane::ConversionOutcome FinishNext(const quorvane::ProgressCallback& progress,
                                                 const quorvane::StopCallback& stop,
                                                 const quorvane::WaitCallback& wait) = 0;
  // Gives up the next document unconverted, leaving nothing of it behind.
  virtual void DropNext(const quorvane::WaitCallback& wait) = 0;
};

// A queue on the conversion engine, with options for every document (the password aside, which
// settings give).
std::unique_ptr<ConversionQueue> MakeEngineQueue(const QueueSettings& settings,
                                                 quorvane::ConvertOptions options);
