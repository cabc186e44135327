#include "ImageOutput.h"

#include "ImageWriters.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool Encode(std::FILE* file, const RgbImageView& image, int imageFormat) {
  switch (imageFormat) {
  case kImageFormatJpeg:
    return WriteJpeg(file, image);
  case kImageFormatPng:
    return WritePng(file, image);
  case kImageFormatGif:
    return WriteGif(file, image);
  default:
    return false;
  }
}

} // namespace

std::string BaseNameOf(const std::string& filePath) {
  return fs::path(filePath).stem().string();
}

bool IsKnownImageFormat(int imageFormat) {
  return imageFormat >= kImageFormatJpeg && imageFormat <= kImageFormatGif;
}

std::string ImageExtension(int imageFormat) {
  switch (imageFormat) {
  case kImageFormatJpeg:
    return ".jpg";
  case kImageFormatPng:
    return ".png";
  case kImageFormatGif:
    return ".gif";
  default:
    return {};
  }
}

std::string BuildImagePath(const std::string& outputDir, const std::string& baseName, int pageIndex,
                           int imageFormat) {
  char number[16];
  std::snprintf(number, sizeof number, "_%04d", pageIndex);
  fs::path path(outputDir);
  path /= baseName + number + ImageExtension(imageFormat);
  return path.string();
}

std::string WriteFailureMessage(const std::string& imagePath) {
  return "Fail to write image file: " + imagePath + ".";
}

StagedImage::StagedImage(StagedFile file, std::string finalPath)
    : file_(std::move(file)), finalPath_(std::move(finalPath)) {}

bool StagedImage::Commit(std::string& errorText) {
  if (!file_.Commit(finalPath_)) {
    error_ = file_.Error();
    errorText = WriteFailureMessage(finalPath_);
    return false;
  }
  error_ = 0;
  return true;
}

bool StagePageImage(const RgbImageView& image, const std::string& finalPath, int imageFormat,
                    StagedImage& staged, std::string& errorText) {
  if (!IsKnownImageFormat(imageFormat)) {
    staged = StagedImage(EINVAL);
    errorText = kUnknownImageFormat;
    return false;
  }
  StagedFile file = StagedFile::Create(fs::path(finalPath).parent_path());
  std::FILE* stream = file.Stream();
  if (stream == nullptr) {
    staged = StagedImage(file.Error());
    errorText = WriteFailureMessage(finalPath);
    return false;
  }
  // The buffer is flushed here, so that a full disk is reported for the page that filled it.
  errno = 0;
  if (!Encode(stream, image, imageFormat) || std::fflush(stream) != 0 || std::ferror(stream)) {
    staged = StagedImage(errno != 0 ? errno : EIO);
    errorText = WriteFailureMessage(finalPath);
    return false; // file's destructor removes what was written
  }
  staged = StagedImage(std::move(file), finalPath);
  return true;
}

bool SavePageImage(const RgbImageView& image, const std::string& outputDir,
                   const std::string& baseName, int pageIndex, int imageFormat,
                   std::string& errorText) {
  StagedImage staged;
  return StagePageImage(image, BuildImagePath(outputDir, baseName, pageIndex, imageFormat),
                        imageFormat, staged, errorText) &&
         staged.Commit(errorText);
}
