// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Image names claimed by the documents of one batch. Two documents of the same name converted
// into the same folder would write the same image names, and the later one would silently replace
// the earlier one's images; a batch claims the names before it converts a document and fails the
// later one instead. Images left by an earlier batch are not claimed by anyone and are replaced as
// usual.

#include "conversion/ConversionTypes.h"
#include "conversion/ImageNames.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace quorvane {

class OutputClaims {
public:
  // Claims for images named by names.
  explicit OutputClaims(NameTemplate names = {}) : names_(std::move(names)) {}

  // Claims the image names that filePath gets in outputDir in imageFormat, for one conversion of
  // it. Returns the document that already holds them, and claims nothing, when that is another
  // file; the same file converted again (listed twice, or a stopped one started anew) writes the
  // same images and shares the claim.
  std::optional<std::string> Claim(const std::string& filePath, const std::string& outputDir,
                                   ImageFormat imageFormat);
  // Ends one conversion claimed with Claim. The names stay claimed while a conversion of the file
  // wrote images or is still running, and are given back otherwise, so that a document that wrote
  // nothing does not hold another one back.
  void Settle(const std::string& filePath, const std::string& outputDir, ImageFormat imageFormat,
              bool wroteImages);
  void Clear() { owners_.clear(); }

  // "Images of LATER would replace those of EARLIER, written earlier in this batch."
  static std::string ConflictMessage(const std::string& filePath, const std::string& earlierPath);

private:
  // The name of the document's first image, with {count} as it stands, in a canonical folder.
  std::string ImageKey(const std::string& filePath, const std::string& outputDir,
                       ImageFormat imageFormat) const;

  struct Owner {
    std::string filePath; // as the batch named it first
    std::string identity; // the same file however it is named
    int running = 0;      // conversions claimed and not yet settled
    bool wroteImages = false;
  };
  NameTemplate names_;
  std::map<std::string, Owner> owners_; // first image's name in its folder -> document
};

} // namespace quorvane
