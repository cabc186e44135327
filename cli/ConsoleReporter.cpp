// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli/ConsoleReporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace quorvane::cli {
namespace {

std::string HexEscape(const char* form, unsigned value) {
  char escaped[12];
  std::snprintf(escaped, sizeof escaped, form, value);
  return escaped;
}

// The length of the well-formed UTF-8 sequence at text[at], or 0 when there is none (a stray
// continuation byte, an overlong form, a surrogate, a cut sequence, beyond U+10FFFF).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  // The range allowed for the second byte. Some lead bytes narrow it below, which is enough to
  // reject overlong forms, surrogates and codes that are too large without decoding them.
  unsigned low = 0x80;
  unsigned high = 0xBF;
  // C0 and C1 are left out because they could only encode values below 0x80, which need one byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
    // surrogate, as ED A0 80 would give U+D800.
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 needs at least 90 to reach U+10000, and F4 at most 8F, since U+10FFFF is F4 8F BF BF.
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The size test has to come first: it keeps byte(1) and the loop below from reading past the end
  // of text.
  if (at + length > text.size() || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if ((byte(i) & 0xC0U) != 0x80U) {
      return 0;
    }
  }
  return length;
}

// Takes only a sequence that Utf8SequenceLength accepted, two to four bytes long, because its size
// indexes kLeadBits. Each further byte adds six bits: E2 80 AE goes 0x2, 0x80, 0x202E.
char32_t DecodeUtf8(std::string_view sequence) {
  static constexpr unsigned kLeadBits[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<unsigned char>(sequence[0]) & kLeadBits[sequence.size()];
  for (std::size_t i = 1; i < sequence.size(); ++i) {
    code = (code << 6) | (static_cast<unsigned char>(sequence[i]) & 0x3FU);
  }
  return code;
}

// C1 controls, which some terminals obey, and the marks that reorder text invisibly, which could
// make a name look like another.
bool IsHiddenControl(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x61C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

constexpr std::size_t kBarCells = 30;
// Below this width a bar and a name no longer fit; the line then holds the numbers only.
constexpr std::size_t kNarrowestBar = 50;

std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The fraction must lie in 0..1, since above 1 the count of empty cells would wrap around.
// RenderProgressLine clamps it first. Rounding down keeps the last cell empty until the run is
// complete.
std::string Bar(double fraction) {
  const auto filled = static_cast<std::size_t>(std::floor(fraction * kBarCells));
  return "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "]";
}

// Cuts text to at most width bytes without leaving half of a UTF-8 sequence at its end.
std::string CutToWidth(std::string text, std::size_t width) {
  if (text.size() <= width) {
    return text;
  }
  std::size_t end = width;
  // text[end] is the first byte to be dropped. If it is a continuation byte the cut falls inside a
  // sequence, so the end moves back to the lead byte and drops that too: 61 C3 A9 cut to 2 leaves
  // only 61.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
    --end;
  }
  text.resize(end);
  return text;
}

using Json = nlohmann::ordered_json;

// Relies on dump throwing type_error for text that is not UTF-8, which is its default error
// handling.
bool IsValidUtf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

Json BytesOf(const std::string& text) {
  Json bytes = Json::array();
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up could come out as negative numbers where char is
    // signed.
    bytes.push_back(static_cast<unsigned char>(c));
  }
  return bytes;
}

void PutText(Json& object, const std::string& key, const std::string& text) {
  object[key] = text;
  if (!IsValidUtf8(text)) {
    object[key + "_bytes"] = BytesOf(text);
  }
}

void PutTexts(Json& object, const std::string& key, const std::vector<std::string>& texts) {
  object[key] = texts;
  // One bad text is enough to list the bytes of all of them, so that an index means the same text
  // in both arrays.
  if (!std::ranges::all_of(texts, IsValidUtf8)) {
    Json all = Json::array();
    for (const std::string& text : texts) {
      all.push_back(BytesOf(text));
    }
    object[key + "_bytes"] = std::move(all);
  }
}

const char* StatusName(DocumentResult::Kind kind) {
  switch (kind) {
  case DocumentResult::Kind::Completed:
    return "completed";
  case DocumentResult::Kind::Failed:
    return "failed";
  case DocumentResult::Kind::Stopped:
    return "stopped";
  }
  return "failed";
}

} // namespace

std::string JsonLine(const std::string& path, const DocumentResult& result) {
  // The ordered JSON type keeps fields in the order they are put in, so the order of these calls
  // is the order in the output.
  Json object = Json::object();
  PutText(object, "path", path);
  object["status"] = StatusName(result.kind);
  object["pages_written"] = result.pagesWritten;
  object["pages_skipped"] = result.pagesSkipped;
  PutTexts(object, "images", result.writtenImages);
  PutTexts(object, "skipped_images", result.skippedImages);
  PutTexts(object, "warnings", result.warnings);
  if (result.kind == DocumentResult::Kind::Failed) {
    PutText(object, "message", result.errorText);
  }
  // The replace handler is required: PutText and PutTexts store invalid text unchanged, and the
  // default handler would throw on it here.
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonLinesReporter::DocumentFinished(const std::string& path, const DocumentResult& result) {
  if (warnings_ != nullptr) {
    for (const std::string& warning : result.warnings) {
      *warnings_ << "Warning: " << PrintableText(warning) << '\n' << std::flush;
    }
  }
  results_ << JsonLine(path, result) << '\n' << std::flush;
}

std::string PrintableText(std::string_view text) {
  std::string printable;
  printable.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      switch (byte) {
      case '\n':
        printable += "\\n";
        break;
      case '\r':
        printable += "\\r";
        break;
      case '\t':
        printable += "\\t";
        break;
      // Doubled so that a backslash and an n in a name cannot be taken for an escaped line break.
      case '\\':
        printable += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          printable += HexEscape("\\x%02x", byte);
        } else {
          printable += static_cast<char>(byte);
        }
      }
      ++at;
      continue;
    }
    const std::size_t length = Utf8SequenceLength(text, at);
    if (length == 0) {
      printable += HexEscape("\\x%02x", byte);
      // Only the one bad byte is consumed, so a good character right after it is still shown: E2
      // 41 gives \xe2A.
      ++at;
      continue;
    }
    const std::string_view sequence = text.substr(at, length);
    const char32_t code = DecodeUtf8(sequence);
    if (IsHiddenControl(code)) {
      printable += HexEscape("\\u%04x", static_cast<unsigned>(code));
    } else {
      printable += sequence;
    }
    at += length;
  }
  return printable;
}

std::string RenderProgressLine(double fraction, std::size_t documentNumber,
                               std::size_t documentCount, std::string_view path, int pagesWritten,
                               std::size_t width) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  const int percent = static_cast<int>(std::floor(fraction * 100.0));
  std::string counts = std::to_string(percent) + "% " + std::to_string(documentNumber) + "/" +
                       std::to_string(documentCount);
  std::string line;
  if (width >= kNarrowestBar) {
    line = Bar(fraction) + " " + counts + " " + PrintableText(FileNameOf(path)) + " page " +
           std::to_string(pagesWritten);
  } else {
    line = counts;
  }
  // Width is counted in bytes, so a name with multi-byte characters may be cut before it fills the
  // columns.
  return CutToWidth(std::move(line), width);
}

ConsoleReporter::ConsoleReporter(std::ostream& results, std::ostream* progress,
                                 std::size_t terminalWidth, std::ostream* warnings)
    : results_(results), progress_(progress), width_(terminalWidth), warnings_(warnings) {}

ConsoleReporter::~ConsoleReporter() {
  ClearProgress();
}

void ConsoleReporter::DocumentStarted(std::size_t index, std::size_t count,
                                      const std::string& path) {
  index_ = index;
  count_ = count;
  path_ = path;
  percent_ = 0;
  pagesWritten_ = 0;
  DrawProgress();
}

void ConsoleReporter::PageWritten(int percent, int pagesWritten) {
  percent_ = percent;
  pagesWritten_ = pagesWritten;
  DrawProgress();
}

void ConsoleReporter::DocumentFinished(const std::string& path, const DocumentResult& result) {
  ClearProgress();
  if (warnings_ != nullptr) {
    for (const std::string& warning : result.warnings) {
      *warnings_ << "Warning: " << PrintableText(warning) << '\n' << std::flush;
    }
  }
  results_ << PrintableText(ResultLine(path, result)) << '\n' << std::flush;
  // Counts the finished document in full. With four documents, the first ends at 25%, where the
  // second also starts, so the bar does not jump back.
  percent_ = 100;
  DrawProgress();
}

void ConsoleReporter::DrawProgress() {
  // The count is 0 until the first DocumentStarted, and it is the divisor below.
  if (progress_ == nullptr || count_ == 0) {
    return;
  }
  // The second of four documents at 50% gives (1 + 0.5) / 4 = 0.375, shown as 37% and 11 filled
  // cells.
  const double documentShare = std::clamp(percent_, 0, 100) / 100.0;
  const double fraction =
      (static_cast<double>(index_) + documentShare) / static_cast<double>(count_);
  // One column stays free so that a terminal never wraps the line.
  const std::size_t usable = width_ > 1 ? width_ - 1 : 1;
  *progress_ << '\r'
             << RenderProgressLine(fraction, index_ + 1, count_, path_, pagesWritten_, usable)
             << "\x1b[K" << std::flush;
  progressShown_ = true;
}

void ConsoleReporter::ClearProgress() {
  // Writes nothing unless a line is showing, so the destructor can call it after any sequence of
  // events.
  if (progress_ == nullptr || !progressShown_) {
    return;
  }
  *progress_ << "\r\x1b[K" << std::flush;
  progressShown_ = false;
}

} // namespace quorvane::cli
