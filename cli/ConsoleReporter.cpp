#include "cli/ConsoleReporter.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace quorvane::cli {
namespace {

constexpr std::size_t kBarCells = 30;
// Below this width a bar and a name no longer fit; the line then holds the numbers only.
constexpr std::size_t kNarrowestBar = 50;

std::string BaseNameOf(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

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
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) {
    --end;
  }
  text.resize(end);
  return text;
}

using Json = nlohmann::ordered_json;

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
  Json object = Json::object();
  PutText(object, "path", path);
  object["status"] = StatusName(result.kind);
  object["pages_written"] = result.pagesWritten;
  object["pages_skipped"] = result.pagesSkipped;
  PutTexts(object, "images", result.writtenImages);
  PutTexts(object, "skipped_images", result.skippedImages);
  if (result.kind == DocumentResult::Kind::Failed) {
    PutText(object, "message", result.errorText);
  }
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void JsonLinesReporter::DocumentFinished(const std::string& path, const DocumentResult& result) {
  results_ << JsonLine(path, result) << '\n' << std::flush;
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
    line = Bar(fraction) + " " + counts + " " + BaseNameOf(path) + " page " +
           std::to_string(pagesWritten);
  } else {
    line = counts;
  }
  return CutToWidth(std::move(line), width);
}

ConsoleReporter::ConsoleReporter(std::ostream& results, std::ostream* progress,
                                 std::size_t terminalWidth)
    : results_(results), progress_(progress), width_(terminalWidth) {}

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
  results_ << ResultLine(path, result) << '\n' << std::flush;
  percent_ = 100;
  DrawProgress();
}

void ConsoleReporter::DrawProgress() {
  if (progress_ == nullptr || count_ == 0) {
    return;
  }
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
  if (progress_ == nullptr || !progressShown_) {
    return;
  }
  *progress_ << "\r\x1b[K" << std::flush;
  progressShown_ = false;
}

} // namespace quorvane::cli
