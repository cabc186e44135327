// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageOutput.h"

#include "conversion/ImageWriters.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include <unistd.h>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Turns a page's pixels into an image file at a computed path. The path helpers choose the folder
// and file name; StagePageImage then encodes through Encode into a staged file, and
// StagedImage::Commit gives that file its final name. SavePageImage runs both steps for one page,
// while other callers can hold a StagedImage and commit it later. Failures come back as false with
// a message naming the path, and the errno stays in the StagedImage.
bool Encode(std::FILE* file, const PixelView& image, ImageFormat imageFormat,
            const StagingOptions& options) {
  switch (imageFormat) {
  case ImageFormat::Jpeg:
    return WriteJpeg(file, image, options.encoding, nullptr, options.origin);
  case ImageFormat::Png:
    return WritePng(file, image, nullptr, options.origin);
  case ImageFormat::Gif:
    return WriteGif(file, image, nullptr, options.origin);
  case ImageFormat::Tiff:
    return WriteTiff(file, image, nullptr, options.origin);
  case ImageFormat::Webp:
    return WriteWebp(file, image, options.encoding, nullptr, options.origin);
  }
  return false;
}

} // namespace

std::string DocumentStemOf(const std::string& filePath) {
  // Only the last extension goes: "/in/a.tar.gz" gives "a.tar", and ".profile" stays whole.
  return fs::path(filePath).stem().string();
}

std::string ImageExtension(ImageFormat imageFormat) {
  switch (imageFormat) {
  case ImageFormat::Jpeg:
    return ".jpg";
  case ImageFormat::Png:
    return ".png";
  case ImageFormat::Gif:
    return ".gif";
  case ImageFormat::Tiff:
    return ".tif";
  case ImageFormat::Webp:
    return ".webp";
  }
  return {};
}

std::string BuildImagePath(const std::string& outputDir, const std::string& baseName, int pageIndex,
                           ImageFormat imageFormat) {
  // The longest int, "-2147483648", needs 13 bytes here with the underscore and the terminating
  // null.
  char number[16];
  std::snprintf(number, sizeof number, "_%04d", pageIndex);
  fs::path path(outputDir);
  // The extension is appended as text, so dots in baseName survive: "report.v2" with page 3 gives
  // "report.v2_0003.png". baseName must be relative, since an absolute right-hand side of /=
  // replaces outputDir.
  path /= baseName + number + ImageExtension(imageFormat);
  return path.string();
}

std::string BuildImagePath(const std::string& outputDir, const NameTemplate& names,
                           const std::string& stem, int pageIndex, int pageCount,
                           ImageFormat imageFormat) {
  fs::path path(outputDir);
  path /= names.NameFor(stem, pageIndex, pageCount) + ImageExtension(imageFormat);
  return path.string();
}

std::string WriteFailureMessage(const std::string& imagePath) {
  return "Fail to write image file: " + imagePath + ".";
}

StagedImage::StagedImage(StagedFile file, std::string finalPath)
    : file_(std::move(file)), finalPath_(std::move(finalPath)) {}

bool StagedImage::Commit(std::string& errorText) {
  if (!file_.Commit(finalPath_)) {
    // Copied into error_ so that Error() answers alike for staging and commit failures.
    error_ = file_.Error();
    errorText = WriteFailureMessage(finalPath_);
    return false;
  }
  error_ = 0;
  return true;
}

bool StagePageImage(const PixelView& image, const std::string& finalPath, ImageFormat imageFormat,
                    StagedImage& staged, std::string& errorText, const StagingOptions& options) {
  // Staged in the final folder because a rename or hard link cannot cross file systems.
  StagedFile file = StagedFile::Create(fs::path(finalPath).parent_path());
  std::FILE* stream = file.Stream();
  if (stream == nullptr) {
    staged = StagedImage(file.Error());
    errorText = WriteFailureMessage(finalPath);
    return false;
  }
  // The buffer is flushed here, so that a full disk is reported for the page that filled it.
  errno = 0;
  // On the worker, so that workers sync in parallel rather than the writer of pages in turn.
  if (!Encode(stream, image, imageFormat, options) || std::fflush(stream) != 0 ||
      std::ferror(stream) || (options.syncData && ::fsync(file.Descriptor()) != 0)) {
    // errno was cleared before encoding, so zero here means a failure that set none, such as an
    // encoder refusing the pixels; EIO keeps Error() from reading as success.
    staged = StagedImage(errno != 0 ? errno : EIO);
    errorText = WriteFailureMessage(finalPath);
    return false; // file's destructor removes what was written
  }
  // Ownership passes on only after encoding, flushing and any sync have succeeded.
  staged = StagedImage(std::move(file), finalPath);
  return true;
}

bool SavePageImage(const PixelView& image, const std::string& outputDir,
                   const std::string& baseName, int pageIndex, ImageFormat imageFormat,
                   std::string& errorText, const std::string& origin) {
  StagedImage staged;
  // Commit runs only if staging succeeded, so errorText comes from the step that failed. The data
  // is not synced to disk here.
  return StagePageImage(image, BuildImagePath(outputDir, baseName, pageIndex, imageFormat),
                        imageFormat, staged, errorText, StagingOptions{origin, false, {}}) &&
         staged.Commit(errorText);
}

namespace {

// Whether relative, from lexically_relative, names a place at or beneath its base.
bool StaysBeneath(const fs::path& relative) {
  // lexically_relative returns an empty path when it finds no relation, but "." for the base
  // itself, which passes.
  if (relative.empty() || relative.is_absolute())
    return false;
  // Whole components are compared, so a folder named "..data" is accepted.
  for (const fs::path& part : relative)
    if (part == "..")
      return false;
  return true;
}

std::optional<fs::path> FolderBeneath(const fs::path& folder, const fs::path& root) {
  // Works on the text of the paths alone: with root "/in", "/in/x/y" gives "x/y", and "/other"
  // gives "../other", which is refused.
  fs::path relative = folder.lexically_relative(root);
  if (!StaysBeneath(relative))
    return std::nullopt;
  return relative;
}

} // namespace

std::optional<std::string> DocumentOutputFolder(const std::string& filePath,
                                                const std::string& outputDir,
                                                const std::string& keepFoldersRoot) {
  if (keepFoldersRoot.empty())
    return outputDir;
  std::error_code error;
  // Made absolute and normal first because the comparison goes component by component:
  // "/in/./x/../y" must match as "/in/y".
  const fs::path document = fs::absolute(fs::path(filePath), error).lexically_normal();
  fs::path root = fs::absolute(fs::path(keepFoldersRoot), error).lexically_normal();
  if (!root.has_filename())
    root = root.parent_path(); // "/a/b/" names the folder "/a/b"
  if (error)
    return std::nullopt;
  // The folders as the paths name them; failing that, as they really are, so that a root given
  // through a link still holds the documents named through their real folders.
  std::optional<fs::path> relative = FolderBeneath(document.parent_path(), root);
  if (!relative) {
    // With "/link" pointing to "/data", root "/link" and document "/data/x/a.pdf" first give
    // "../data/x"; resolved, they give "x". A document that is itself a link is placed by its
    // target's folder.
    const fs::path realDocument = fs::weakly_canonical(document, error);
    const fs::path realRoot = fs::weakly_canonical(root, error);
    if (error)
      return std::nullopt;
    relative = FolderBeneath(realDocument.parent_path(), realRoot);
  }
  if (!relative)
    return std::nullopt;
  // A document directly in the root gives ".", and joining that would yield "/out/." instead of
  // "/out".
  return relative->native() == "." ? outputDir : (fs::path(outputDir) / *relative).string();
}

std::string OutsideKeptFoldersMessage(const std::string& filePath, const std::string& root) {
  return filePath + " is not inside " + root + ", the folder whose layout the images keep.";
}

} // namespace quorvane
