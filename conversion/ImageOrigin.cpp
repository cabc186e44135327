// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageOrigin.h"

#include "conversion/ConversionTypes.h"
#include "storage/FileDescriptor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane {

namespace fs = std::filesystem;

namespace {

// Length of the valid UTF-8 sequence at text[at] that encodes a printable character, or 0.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at) {
  // char may be signed; without the cast, bytes from 0x80 up would compare as negative numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead >= 0x20 && lead < 0x7F)
    return 1;
  struct Lead {
    std::size_t length;
    std::uint32_t lowest; // the least code of that length: shorter forms are invalid
    std::uint32_t bits;
  };
  // The leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only codes past
  // 0x10FFFF, so they get length 0, as do stray continuation bytes and control characters.
  const Lead form = lead >= 0xC2 && lead <= 0xDF   ? Lead{2, 0x80, lead & 0x1Fu}
                    : lead >= 0xE0 && lead <= 0xEF ? Lead{3, 0x800, lead & 0x0Fu}
                    : lead >= 0xF0 && lead <= 0xF4 ? Lead{4, 0x10000, lead & 0x07u}
                                                   : Lead{0, 0, 0};
  const std::size_t length = form.length;
  const std::uint32_t lowest = form.lowest;
  std::uint32_t code = form.bits;
  if (length == 0)
    return 0;
  if (at + length > text.size())
    return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0u) != 0x80u)
      return 0;
    // Each continuation byte adds six bits: C3 A9 starts with 3 and gives 3 << 6 | 0x29, which is
    // 0xE9.
    code = code << 6 | (byte(at + i) & 0x3Fu);
  }
  // A well-formed sequence can still be refused: E0 80 80 decodes to 0, below the least three-byte
  // code 0x800, and F4 90 80 80 to 0x110000, past the end of Unicode. The codes 0x80 to 0x9F are
  // control characters.
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  return code < lowest || code > 0x10FFFF || surrogate || (code >= 0x80 && code < 0xA0) ? 0
                                                                                        : length;
}

// Copies printable sequences and writes each other byte as %XX: a newline becomes %0A and '%'
// itself %25. Escaping '%' keeps a path that really contains "%0A" apart from one with a newline.
std::string EscapedText(std::string_view bytes) {
  std::string text;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = bytes[at] == '%' ? 0 : Utf8SequenceAt(bytes, at);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(bytes[at]));
      text += escape;
      // Only one byte is passed over after a failure, so a valid character right behind a broken
      // lead byte is still kept.
      ++at;
    }
  }
  return text;
}

// Reads parts of an open file by offset.
class FileBytes {
public:
  explicit FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t Size() const { return size_; }
  // All or nothing: true means that count bytes were read. On false the buffer may be partly
  // filled and must not be used.
  bool Read(std::uint64_t offset, void* into, std::size_t count) const {
    // Compared in two steps because offset + count could wrap for offsets taken from a damaged
    // file.
    if (offset > size_ || count > size_ - offset)
      return false;
    auto* out = static_cast<char*>(into);
    while (count > 0) {
      // pread may return fewer bytes than asked, so the loop goes on from there. Zero means the
      // file has become shorter than size_.
      const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
      if (got <= 0)
        return false;
      out += got;
      offset += static_cast<std::uint64_t>(got);
      count -= static_cast<std::size_t>(got);
    }
    return true;
  }
  bool EndsWith(std::string_view tail) const {
    std::string bytes(tail.size(), '\0');
    // For a file shorter than tail the offset is 0 and Read refuses the count, so the answer is
    // false.
    return Read(size_ - std::min<std::uint64_t>(size_, tail.size()), bytes.data(), tail.size()) &&
           bytes == tail;
  }

private:
  int fd_;
  std::uint64_t size_;
};

std::uint32_t BigEndian32(const unsigned char* b) {
  // Each byte is widened before its shift; as a plain int, a first byte of 0x80 or more would not
  // fit after << 24.
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

// A metadata text no writer of ours would make is not worth reading.
constexpr std::size_t kLongestText = 1 << 20;

std::optional<std::string> OriginInComment(std::string_view comment) {
  // The prefix comes from OriginComment itself, so what is read here can't drift from the text
  // that function builds.
  const std::string prefix = OriginComment("");
  if (comment.substr(0, prefix.size()) != prefix)
    return std::nullopt;
  return std::string(comment.substr(prefix.size()));
}

// The origin in a PNG text chunk's data, when the chunk is ours.
std::optional<std::string> OriginInPngText(const std::string& type, const std::string& data) {
  // The keyword ends at the first NUL and must match in full, not just begin alike.
  const std::size_t keywordEnd = data.find('\0');
  if (keywordEnd == std::string::npos || data.compare(0, keywordEnd, kOriginKeyword) != 0)
    return std::nullopt;
  if (type == "tEXt")
    return data.substr(keywordEnd + 1);
  // iTXt: compression flag and method, then language tag and translated keyword, each ended.
  std::size_t at = keywordEnd + 3;
  // The size check comes first, as it guarantees that the flag byte exists.
  if (at > data.size() || data[keywordEnd + 1] != '\0')
    return std::nullopt; // compressed: never written by us
  // Each round steps over one NUL-ended field. With the keyword's NUL at 17, the flag and method
  // are at 18 and 19; if both fields are empty, their NULs are at 20 and 21 and the text starts at
  // 22.
  for (int field = 0; field < 2; ++field) {
    const std::size_t end = data.find('\0', at);
    if (end == std::string::npos)
      return std::nullopt;
    at = end + 1;
  }
  return data.substr(at);
}

// Walks the chunks: the image is whole when they end with IEND at the end of the file.
void InspectPng(const FileBytes& file, ExistingImage& found) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[8];
  if (!file.Read(0, head, sizeof head) || !std::equal(head, head + 8, kSignature))
    return;
  std::uint64_t at = 8;
  while (file.Read(at, head, sizeof head)) {
    const std::uint64_t length = BigEndian32(head);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    // A first chunk at 8 with 13 bytes of data puts the next at 33. The sum is 64-bit, so a huge
    // length leads past the end of the file, where the next Read fails and complete stays false.
    const std::uint64_t next = at + 12 + length; // length, type, data, CRC
    if (type == "IEND") {
      found.complete = length == 0 && next == file.Size();
      return;
    }
    // The first origin found is kept, and longer texts are stepped over without being read into
    // memory.
    if ((type == "iTXt" || type == "tEXt") && !found.origin && length <= kLongestText) {
      std::string data(static_cast<std::size_t>(length), '\0');
      if (!file.Read(at + 8, data.data(), data.size()))
        return;
      found.origin = OriginInPngText(type, data);
    }
    at = next;
  }
}

// Reads the markers before the scan for our comment; whole when the file ends with EOI.
void InspectJpeg(const FileBytes& file, ExistingImage& found) {
  unsigned char head[4];
  if (!file.Read(0, head, 2) || head[0] != 0xFF || head[1] != 0xD8)
    return;
  // Set from both ends of the file before the walk, so an early return below affects only the
  // origin.
  found.complete = file.Size() >= 4 && file.EndsWith("\xFF\xD9");
  std::uint64_t at = 2;
  // 0xDA starts the scan; what follows is image data, not segments with a length.
  while (!found.origin && file.Read(at, head, 4) && head[0] == 0xFF && head[1] != 0xDA) {
    // The length counts its own two bytes. Below 2 it is invalid, and length - 2 would wrap. A
    // length of 7 means 5 bytes of comment and a step of 9.
    const std::size_t length = static_cast<std::size_t>(head[2] << 8 | head[3]);
    if (length < 2)
      return;
    if (head[1] == 0xFE) {
      std::string comment(length - 2, '\0');
      if (!file.Read(at + 4, comment.data(), comment.size()))
        return;
      found.origin = OriginInComment(comment);
    }
    at += 2 + length;
  }
}

// Reads the blocks before the first image for our comment; whole when the file ends with the
// trailer.
void InspectGif(const FileBytes& file, ExistingImage& found) {
  // Six bytes of signature and seven of screen descriptor.
  unsigned char head[13];
  if (!file.Read(0, head, sizeof head) ||
      (std::string_view(reinterpret_cast<const char*>(head), 6) != "GIF89a" &&
       std::string_view(reinterpret_cast<const char*>(head), 6) != "GIF87a"))
    return;
  found.complete = file.Size() > sizeof head && file.EndsWith("\x3B");
  std::uint64_t at = sizeof head;
  if (head[10] & 0x80u)
    at += 3u * (2u << (head[10] & 0x07u)); // the global colour table
  unsigned char block[2];
  // 0x21 introduces an extension and block[1] is its label. An image or the trailer starts with
  // another byte and ends the walk.
  while (!found.origin && file.Read(at, block, 2) && block[0] == 0x21) {
    std::string data;
    at += 2;
    unsigned char length = 0;
    // Extension data comes in sub-blocks of at most 255 bytes, each after its length, until a
    // length of 0. They are joined, so a long origin is read as one text.
    while (file.Read(at, &length, 1) && length > 0) {
      const std::size_t before = data.size();
      data.resize(before + length);
      if (data.size() > kLongestText || !file.Read(at + 1, data.data() + before, length))
        return;
      at += 1u + length;
    }
    ++at; // the block terminator
    if (block[1] == 0xFE)
      found.origin = OriginInComment(data);
  }
}

// The ImageDescription of the first directory of the TIFF structure that starts at base (a TIFF
// file, or the EXIF block of a WebP file) and is size bytes long, when it holds our comment; and
// whether that directory lies whole within it.
bool ReadTiffDirectory(const FileBytes& file, std::uint64_t base, std::uint64_t size,
                       ExistingImage& found) {
  unsigned char head[8];
  if (size < sizeof head || !file.Read(base, head, sizeof head))
    return false;
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M'))
    return false;
  // Reads a number in the byte order the header declares. Big-endian 01 0E takes 0E as the low
  // byte and 01 as the next: 270.
  const auto number = [little](const unsigned char* b, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
      value |= std::uint32_t{b[little ? i : bytes - 1 - i]} << (8 * i);
    return value;
  };
  if (number(head + 2, 2) != 42)
    return false;
  // Offsets in a TIFF structure count from its own start, so base is added for each read, while
  // the bounds are checked against size.
  const std::uint64_t directory = number(head + 4, 4);
  unsigned char countBytes[2];
  if (directory < 8 || directory + 2 > size || !file.Read(base + directory, countBytes, 2))
    return false;
  const std::uint64_t entries = number(countBytes, 2);
  // Two bytes of count, 12 for each entry and 4 for the offset of the next directory.
  if (directory + 2 + 12 * entries + 4 > size)
    return false; // cut short: the directory is written last
  for (std::uint64_t i = 0; i < entries && !found.origin; ++i) {
    unsigned char entry[12];
    if (!file.Read(base + directory + 2 + 12 * i, entry, sizeof entry))
      return false;
    const std::uint32_t count = number(entry + 4, 4);
    // Tag 270 is ImageDescription and type 2 is ASCII, where count is a number of bytes.
    if (number(entry, 2) != 270 || number(entry + 2, 2) != 2 || count > kLongestText)
      continue;
    std::string text(count, '\0');
    // A value of up to four bytes stands in the entry itself, at its byte 8; a longer one is found
    // through the offset stored there.
    const std::uint64_t at = count <= 4 ? directory + 2 + 12 * i + 8 : number(entry + 8, 4);
    if (at + count > size || !file.Read(base + at, text.data(), count))
      return false;
    // The count of an ASCII value includes its closing NUL, which must not become part of the
    // origin, or it would never equal the document's.
    found.origin = OriginInComment(std::string_view(text.data(), ::strnlen(text.data(), count)));
  }
  return true;
}

void InspectTiff(const FileBytes& file, ExistingImage& found) {
  found.complete = ReadTiffDirectory(file, 0, file.Size(), found);
}

// Walks the RIFF chunks for our EXIF block; whole when the RIFF size reaches the file's end.
void InspectWebp(const FileBytes& file, ExistingImage& found) {
  unsigned char head[12];
  if (!file.Read(0, head, sizeof head) ||
      std::string_view(reinterpret_cast<char*>(head), 4) != "RIFF" ||
      std::string_view(reinterpret_cast<char*>(head + 8), 4) != "WEBP")
    return;
  const auto little32 = [](const unsigned char* b) {
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
  };
  // The RIFF size leaves out the first eight bytes: a whole file of 100 bytes records 92.
  found.complete = std::uint64_t{little32(head + 4)} + 8 == file.Size();
  std::uint64_t at = sizeof head;
  unsigned char chunk[8];
  while (!found.origin && file.Read(at, chunk, sizeof chunk)) {
    const std::uint64_t length = little32(chunk + 4);
    if (std::string_view(reinterpret_cast<char*>(chunk), 4) == "EXIF")
      ReadTiffDirectory(file, at + 8, std::min(length, file.Size() - at - 8), found);
    // Chunks are padded to an even length: 5 bytes of data make a step of 14.
    at += 8 + length + (length & 1);
  }
}

} // namespace

std::string DocumentOrigin(const std::string& filePath) {
  std::error_code error;
  fs::path resolved = fs::absolute(fs::path(filePath), error);
  // weakly_canonical also accepts a path whose last parts don't exist. It runs only if the first
  // step succeeded, as it would otherwise reset error and hide that failure.
  if (!error)
    resolved = fs::weakly_canonical(resolved, error);
  if (error)
    resolved = fs::path(filePath).lexically_normal();
  return EscapedText(resolved.string());
}

std::string OriginComment(std::string_view origin) {
  return std::string(kOriginKeyword) + ": " + std::string(origin);
}

ExistingImage InspectExistingImage(const std::string& path, ImageFormat imageFormat) {
  ExistingImage found;
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  // The check is made on the open descriptor, so it concerns the very file that is read below,
  // even if the name is given to another meanwhile.
  if (!fd.IsOpen() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
    return found;
  found.exists = true;
  // The size is taken once; the bounds and the tests for completeness all use this value.
  const FileBytes file(fd.get(), static_cast<std::uint64_t>(status.st_size));
  switch (imageFormat) {
  case ImageFormat::Png:
    InspectPng(file, found);
    break;
  case ImageFormat::Jpeg:
    InspectJpeg(file, found);
    break;
  case ImageFormat::Gif:
    InspectGif(file, found);
    break;
  case ImageFormat::Tiff:
    InspectTiff(file, found);
    break;
  case ImageFormat::Webp:
    InspectWebp(file, found);
    break;
  }
  return found;
}

ExistingImageAction DecideForExistingImage(const ExistingImage& found, const std::string& origin,
                                           bool skipExisting) {
  if (!found.exists)
    return ExistingImageAction::Write;
  if (!found.origin)
    return ExistingImageAction::Write;
  // Tested before completeness and skipExisting, so even a cut-short image that records another
  // document is a conflict. The texts are compared byte for byte, so origin must be in the form
  // DocumentOrigin gives.
  if (*found.origin != origin)
    return ExistingImageAction::ConflictOther;
  // An image of this document that is not whole is written again even when existing images are
  // skipped.
  return skipExisting && found.complete ? ExistingImageAction::Skip : ExistingImageAction::Write;
}

std::string ExistingImageConflictMessage(const std::string& filePath,
                                         const std::string& otherOrigin) {
  return "Images of " + filePath + " would replace those of " + otherOrigin + ", written earlier.";
}

} // namespace quorvane
