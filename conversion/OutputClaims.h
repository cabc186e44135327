#pragma once

// Image names claimed by the documents of one batch. Two documents of the same name converted
// into the same folder would write the same image names, and the later one would silently replace
// the earlier one's images; a batch asks here before it converts a document and fails the later
// one instead. Images left by an earlier batch are not claimed by anyone and are replaced as usual.

#include <map>
#include <optional>
#include <string>

class OutputClaims {
public:
  // The document that already claimed the image names that filePath would get in outputDir in
  // imageFormat; empty when none did. The same file converted again claims nothing new: it writes
  // the same images.
  std::optional<std::string> ConflictFor(const std::string& filePath, const std::string& outputDir,
                                         int imageFormat) const;
  // Claims filePath's image names. Call before converting it.
  void Claim(const std::string& filePath, const std::string& outputDir, int imageFormat);
  // Gives the names back when the document wrote no image after all.
  void Release(const std::string& filePath, const std::string& outputDir, int imageFormat);
  void Clear() { owners_.clear(); }

  // "Images of LATER would replace those of EARLIER, written earlier in this batch."
  static std::string ConflictMessage(const std::string& filePath, const std::string& earlierPath);

private:
  std::map<std::string, std::string> owners_; // image name stem in its folder -> document
};
