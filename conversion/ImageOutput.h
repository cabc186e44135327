// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Output names and the writing of one page image. An image is first written completely as a
// staged file in the output folder (see StagedFile: unnamed where the file system allows it) and
// then given its final name in one step, so that no half-written file ever carries that name; an
// existing file of that name is replaced.

#include "conversion/ConversionTypes.h"
#include "conversion/ImageNames.h"
#include "conversion/PageSlot.h"
#include "storage/StagedFile.h"

#include <cstdio>
#include <optional>
#include <string>

namespace quorvane {

// The document's file name without its folder and without its last extension.
std::string DocumentStemOf(const std::string& filePath);

// ".jpg", ".png", ".gif", ".tif" or ".webp".
std::string ImageExtension(ImageFormat imageFormat);

// outputDir, then baseName, an underscore and pageIndex with at least four digits, then the
// format's extension. Pages 0, 12 and 12345 of report give report_0000, report_0012, report_12345.
std::string BuildImagePath(const std::string& outputDir, const std::string& baseName, int pageIndex,
                           ImageFormat imageFormat);
// outputDir, then the name that names gives page pageIndex of a document of pageCount pages whose
// file name without extension is stem, then the format's extension.
std::string BuildImagePath(const std::string& outputDir, const NameTemplate& names,
                           const std::string& stem, int pageIndex, int pageCount,
                           ImageFormat imageFormat);

// An encoded image in a staged file in the folder of finalPath, not yet under any name there.
// Discarded when destroyed unless Commit gave it its name. Moving never allocates.
class StagedImage {
public:
  StagedImage() = default;
  StagedImage(StagedFile file, std::string finalPath);
  explicit StagedImage(int failure) : error_(failure) {} // holds no image, only why
  StagedImage(StagedImage&& other) noexcept = default;
  StagedImage& operator=(StagedImage&& other) noexcept = default;
  StagedImage(const StagedImage&) = delete;
  StagedImage& operator=(const StagedImage&) = delete;

  const std::string& FinalPath() const { return finalPath_; }
  // The hidden temporary file while the image has a name before its commit; empty where the
  // file system keeps it unnamed until then.
  const std::string& TemporaryPath() const { return file_.TemporaryPath(); }
  // Gives the image its final name. False, with errorText "Fail to write image file: <path>.",
  // when that fails; the staged file is then removed and Error() says why.
  bool Commit(std::string& errorText);
  void Discard() { file_.Discard(); }
  // The staged file's stream, open for reading back the image before its commit; null when the
  // object holds no file.
  std::FILE* Stream() { return file_.IsOpen() ? file_.Stream() : nullptr; }
  // The errno of the last failure (staging or commit), 0 when none.
  int Error() const { return error_; }

private:
  StagedFile file_;
  std::string finalPath_;
  int error_ = 0;
};

// How a page image is staged.
struct StagingOptions {
  std::string origin;    // recorded in the image (see ImageOrigin.h) unless empty
  bool syncData = false; // the data reaches the disk before StagePageImage returns
  EncodingChoices encoding;
};

// Encodes image in imageFormat into a new staged file in the folder of finalPath. False, with
// errorText "Fail to write image file: <finalPath>." (or "Unknown image format.") and staged
// holding only the errno, when it cannot.
bool StagePageImage(const PixelView& image, const std::string& finalPath, ImageFormat imageFormat,
                    StagedImage& staged, std::string& errorText,
                    const StagingOptions& options = {});

// Writes one page's image under its final name (see BuildImagePath), replacing any file there.
bool SavePageImage(const PixelView& image, const std::string& outputDir,
                   const std::string& baseName, int pageIndex, ImageFormat imageFormat,
                   std::string& errorText, const std::string& origin = {});

// The folder that the images of the document at filePath go to: outputDir itself, or, with a
// non-empty keepFoldersRoot, the document's folder relative to that root beneath outputDir. None
// when the document is not inside the root. Only computes the path; see MakeFoldersBeneath.
std::optional<std::string> DocumentOutputFolder(const std::string& filePath,
                                                const std::string& outputDir,
                                                const std::string& keepFoldersRoot);

// "PATH is not inside ROOT, the folder whose layout the images keep."
std::string OutsideKeptFoldersMessage(const std::string& filePath, const std::string& root);

std::string WriteFailureMessage(const std::string& imagePath);

} // namespace quorvane
