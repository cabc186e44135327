#include "ImageOutput.h"

#include "ImageWriters.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Creates a new file with an unused name in folder, readable as any new file of the user's would
// be (the umask applies). Returns the open stream and its path, or a null stream.
std::pair<FileHandle, std::string> CreateTemporaryFile(const fs::path& folder) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed() ^
                         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&folder)));
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, ".quorvane-%016llx.tmp",
                  static_cast<unsigned long long>(random()));
    std::string path = (folder / name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST)
        continue;
      break;
    }
    FileHandle file(::fdopen(fd, "wb"));
    if (!file) {
      ::close(fd);
      ::unlink(path.c_str());
      break;
    }
    return {std::move(file), std::move(path)};
  }
  return {FileHandle(), std::string()};
}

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

StagedImage::StagedImage(std::string temporaryPath, std::string finalPath)
    : temporaryPath_(std::move(temporaryPath)), finalPath_(std::move(finalPath)) {}

StagedImage::~StagedImage() {
  Discard();
}

StagedImage::StagedImage(StagedImage&& other) noexcept
    : temporaryPath_(std::exchange(other.temporaryPath_, {})),
      finalPath_(std::exchange(other.finalPath_, {})) {}

StagedImage& StagedImage::operator=(StagedImage&& other) noexcept {
  if (this != &other) {
    Discard();
    temporaryPath_ = std::exchange(other.temporaryPath_, {});
    finalPath_ = std::exchange(other.finalPath_, {});
  }
  return *this;
}

void StagedImage::Discard() {
  if (!temporaryPath_.empty())
    ::unlink(temporaryPath_.c_str());
  temporaryPath_.clear();
}

bool StagedImage::Commit(std::string& errorText) {
  if (temporaryPath_.empty() || std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
    Discard();
    errorText = WriteFailureMessage(finalPath_);
    return false;
  }
  temporaryPath_.clear();
  return true;
}

bool StagePageImage(const RgbImageView& image, const std::string& finalPath, int imageFormat,
                    StagedImage& staged, std::string& errorText) {
  if (!IsKnownImageFormat(imageFormat)) {
    errorText = kUnknownImageFormat;
    return false;
  }
  auto [file, temporaryPath] = CreateTemporaryFile(fs::path(finalPath).parent_path());
  if (!file) {
    errorText = WriteFailureMessage(finalPath);
    return false;
  }
  StagedImage written(std::move(temporaryPath), finalPath);
  const bool encoded = Encode(file.get(), image, imageFormat);
  const bool closed = std::fclose(file.release()) == 0;
  if (!encoded || !closed) {
    errorText = WriteFailureMessage(finalPath);
    return false; // written's destructor removes the partial file
  }
  staged = std::move(written);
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
