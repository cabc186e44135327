#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Image formats, numbered as the dialog's format radio buttons.
enum ImageFormatIndex : int { kImageFormatJpeg = 0, kImageFormatPng = 1, kImageFormatGif = 2 };

// Quality levels, numbered as the dialog's quality radio buttons. A quality is a magnification:
// Low renders at 100 per cent, Normal 200, Good 300, Super 400.
enum ImageQualityIndex : int {
  kImageQualityLow = 0,
  kImageQualityNormal = 1,
  kImageQualityGood = 2,
  kImageQualitySuper = 3
};

// Messages that need no details of the document. The desktop program shows the first one in a
// message box as well, since nothing can be converted until the engine starts.
inline constexpr const char* kEngineLaunchFailure = "Fail to launch the PDF engine.";
inline constexpr const char* kUnknownImageFormat = "Unknown image format.";

// Called on the caller's thread after every written page with the percentage reached so far.
using ProgressCallback = std::function<void(int percent)>;
// Called on the caller's thread after every written page; true ends the document after that page.
using StopCallback = std::function<bool()>;
// Called on the caller's thread, again and again and at short intervals, while a page is being
// rendered and encoded on another thread. A desktop caller runs its event loop here so that its
// window keeps answering; it may even start another conversion from inside it.
using WaitCallback = std::function<void()>;

// Turns every page of the PDF at filePath into one image file in outputDir, in page order, named
// after the document and the zero-based page index (see BuildImagePath). True when the document
// ran to its end or was stopped; false when it failed, with errorText saying why. Paths are UTF-8.
// Never throws.
bool ConvertDocument(const std::string& filePath, const std::string& outputDir, int imageFormat,
                     int imageQuality, std::string& errorText,
                     const ProgressCallback& progressCallback = {},
                     const StopCallback& stopCallback = {}, const WaitCallback& waitCallback = {});

// How a conversion uses the machine. The defaults suit the desktop program and the command line.
struct ConvertOptions {
  // Threads that render and encode pages ahead of the one being written; 0 picks one for each
  // processor core, up to four.
  int workerThreads = 0;
  // Most bytes that the PDF engine may hold at once; 0 means no limit. A page that needs more
  // fails to render.
  std::size_t engineMemoryLimit = 0;
};

// ConvertDocument with explicit options.
bool ConvertDocumentWithOptions(const std::string& filePath, const std::string& outputDir,
                                int imageFormat, int imageQuality, std::string& errorText,
                                const ConvertOptions& options,
                                const ProgressCallback& progressCallback = {},
                                const StopCallback& stopCallback = {},
                                const WaitCallback& waitCallback = {});
