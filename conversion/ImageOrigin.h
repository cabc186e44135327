// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Which document an image was made from, recorded inside the image. Two documents of the same
// name write the same image names; an image that says whose it is lets a later run tell its own
// images (to skip or to replace) from another document's (never to be replaced or counted).
//
// The record lives in the format's own text metadata (a PNG iTXt chunk, a JPEG COM marker, a GIF
// comment extension), not in an extended attribute: it travels with the file through cp, tar,
// rsync, archives and NFS, where attributes are dropped or unsupported. Its text is the
// document's identity: its canonical absolute path, nothing about its content, so that a document
// edited and converted again is still the same document (its images are replaced, or skipped
// with --skip-existing, as before).

#include "conversion/ConversionTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The PNG text keyword, and what the JPEG and GIF comments start with (followed by ": ").
inline constexpr const char* kOriginKeyword = "Quorvane document";
// A JPEG marker holds at most this many bytes.
inline constexpr std::size_t kLongestOriginComment = 65533;

// The text recorded for the document at filePath: its canonical absolute path (links resolved,
// no "." or ".."), as valid UTF-8. Bytes that are not (and "%" itself, and control characters)
// are written as %XX, so that every path has exactly one text.
std::string DocumentOrigin(const std::string& filePath);

// "Quorvane document: " and origin: the JPEG and GIF comment.
std::string OriginComment(std::string_view origin);

// What is found under an image's final name.
struct ExistingImage {
  bool exists = false;   // a regular file has the name
  bool complete = false; // long enough for its format, and ends as a whole image of it does
  std::optional<std::string> origin; // the document it records; none when it records none
};

// Reads the file at path as an image of imageFormat (see ImageOutput.h); never throws.
ExistingImage InspectExistingImage(const std::string& path, ImageFormat imageFormat);

// What a conversion of the document whose origin is origin does with an image of its own name.
enum class ExistingImageAction {
  Write,        // nothing of another document is there, and nothing of this one to skip
  Skip,         // a whole image of this document, and existing images are skipped
  ConflictOther // the image records another document
};

// An image that records this document is replaced, or skipped when skipExisting and it is whole.
// One that records another document is a conflict: it is never counted as this document's nor
// silently replaced. One that records none (made by an earlier version of this program, or by
// another) is written over, as it always was, but never skipped: nothing says it is this
// document's. An empty or cut-short file, what a crash leaves, is written over too.
ExistingImageAction DecideForExistingImage(const ExistingImage& found, const std::string& origin,
                                           bool skipExisting);

// The message for the document filePath when an image of its name records otherOrigin.
std::string ExistingImageConflictMessage(const std::string& filePath,
                                         const std::string& otherOrigin);

} // namespace quorvane
