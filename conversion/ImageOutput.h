#pragma once

// Output names and the writing of one page image. An image is first written under a temporary
// name in the output folder and then renamed into place, so that no half-written file ever
// carries the final name; an existing file of that name is replaced.

#include "ConvertDocument.h"
#include "PageSlot.h"

#include <string>

// The document's file name without its folder and without its last extension.
std::string BaseNameOf(const std::string& filePath);

// ".jpg", ".png", ".gif", or empty for a format outside the three.
std::string ImageExtension(int imageFormat);

bool IsKnownImageFormat(int imageFormat);

// outputDir, then baseName, an underscore and pageIndex with at least four digits, then the
// format's extension. Pages 0, 12 and 12345 of report give report_0000, report_0012, report_12345.
std::string BuildImagePath(const std::string& outputDir, const std::string& baseName, int pageIndex,
                           int imageFormat);

// An image written under a temporary name beside finalPath. Removes that file when destroyed
// unless Commit moved it into place.
class StagedImage {
public:
  StagedImage() = default;
  StagedImage(std::string temporaryPath, std::string finalPath);
  ~StagedImage();
  StagedImage(StagedImage&& other) noexcept;
  StagedImage& operator=(StagedImage&& other) noexcept;
  StagedImage(const StagedImage&) = delete;
  StagedImage& operator=(const StagedImage&) = delete;

  const std::string& FinalPath() const { return finalPath_; }
  const std::string& TemporaryPath() const { return temporaryPath_; }
  // Renames the image into place. False, with errorText "Fail to write image file: <path>.",
  // when that fails; the temporary file is then removed.
  bool Commit(std::string& errorText);
  void Discard();

private:
  std::string temporaryPath_;
  std::string finalPath_;
};

// Encodes image in imageFormat into a new temporary file beside finalPath. False, with errorText
// "Fail to write image file: <finalPath>." (or "Unknown image format."), when it cannot.
bool StagePageImage(const RgbImageView& image, const std::string& finalPath, int imageFormat,
                    StagedImage& staged, std::string& errorText);

// Writes one page's image under its final name (see BuildImagePath), replacing any file there.
bool SavePageImage(const RgbImageView& image, const std::string& outputDir,
                   const std::string& baseName, int pageIndex, int imageFormat,
                   std::string& errorText);

std::string WriteFailureMessage(const std::string& imagePath);
