// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/OutputClaims.h"

#include "conversion/ImageOutput.h"

#include <filesystem>
#include <system_error>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// The same file however it was named: resolved links, no "." or "..".
std::string Identity(const std::string& path) {
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(fs::absolute(fs::path(path), error), error);
  // When resolving fails, the path is only tidied as text: "a/./b/../c" becomes "a/c", with links
  // left unresolved.
  return error ? fs::path(path).lexically_normal().string() : resolved.string();
}

} // namespace

std::string OutputClaims::ImageKey(const std::string& filePath, const std::string& outputDir,
                                   ImageFormat imageFormat) const {
  // Only the stem of filePath enters the key, so documents from different folders can meet on one
  // key; Owner::identity tells them apart.
  return BuildImagePath(Identity(outputDir), names_, DocumentStemOf(filePath), 0, -1, imageFormat);
}

std::optional<std::string> OutputClaims::Claim(const std::string& filePath,
                                               const std::string& outputDir,
                                               ImageFormat imageFormat) {
  const std::string identity = Identity(filePath);
  // An existing entry is left untouched: after a/x.pdf, claiming b/x.pdf for the same folder and
  // format returns "a/x.pdf" and leaves the running count alone.
  const auto [entry, created] =
      owners_.try_emplace(ImageKey(filePath, outputDir, imageFormat), Owner{filePath, identity});
  Owner& owner = entry->second;
  if (!created && owner.identity != identity)
    return owner.filePath;
  ++owner.running;
  return std::nullopt;
}

void OutputClaims::Settle(const std::string& filePath, const std::string& outputDir,
                          ImageFormat imageFormat, bool wroteImages) {
  const auto found = owners_.find(ImageKey(filePath, outputDir, imageFormat));
  // A document whose claim was refused has another identity, so settling it cannot release the
  // holder's names.
  if (found == owners_.end() || found->second.identity != Identity(filePath))
    return;
  Owner& owner = found->second;
  if (owner.running > 0)
    --owner.running;
  // Once set, this stays set: a later run that writes nothing must not free names whose images
  // exist.
  owner.wroteImages = owner.wroteImages || wroteImages;
  // With two runs claimed and neither writing, the first Settle leaves one running and keeps the
  // entry; the second erases it.
  if (owner.running == 0 && !owner.wroteImages)
    owners_.erase(found);
}

std::string OutputClaims::ConflictMessage(const std::string& filePath,
                                          const std::string& earlierPath) {
  return "Images of " + filePath + " would replace those of " + earlierPath +
         ", written earlier in this batch.";
}

} // namespace quorvane
