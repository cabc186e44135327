// SPDX-License-Identifier: AGPL-3.0-or-later
// The content of settings.xml: building its text and bytes, and reading the values back.

#include "settings/Settings.h"

#include "markup/XMLMarkup.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::u16string_view kDeclarationLine = u"<?xml version=\"1.0\"?>\r\n";
constexpr std::u16string_view kRootName = u"Settings";

std::u16string ToDecimal(int32_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

bool IsDecimalBlank(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// UTF-16LE code units up to the first unit 0; an odd last byte is paired with a zero byte.
std::u16string DecodeLittleEndianText(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size() / 2 + 1);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const auto low = static_cast<unsigned char>(bytes[i]);
    const auto high = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
    const auto unit = static_cast<char16_t>(low | (high << 8));
    if (unit == 0) {
      break;
    }
    text.push_back(unit);
  }
  return text;
}

} // namespace

int32_t ReadDecimal(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && IsDecimalBlank(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // Gathered as a magnitude one beyond INT32_MAX at most, so that INT32_MIN is still exact.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    magnitude = std::min(kLimit, magnitude * 10 + (text[i] - u'0'));
  }
  const int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
}

std::u16string BuildSettingsDocument(const SettingsValues& values) {
  CXMLMarkup document;
  document.SetDocumentText(kDeclarationLine); // a declaration is no element: text only
  document.AddElement(kRootName);
  document.SetAttribute(u"lastDir", values.lastDir);
  document.SetAttribute(u"outputDir", values.outputDir);
  document.SetAttribute(u"imageFormat", ToDecimal(values.imageFormat));
  document.SetAttribute(u"imageQuality", ToDecimal(values.imageQuality));
  if (values.goOnAfterErrors) {
    document.SetAttribute(u"goOnAfterErrors", u"1");
  }
  if (values.colourMode != kDefaultColourMode) {
    document.SetAttribute(u"colourMode", ToDecimal(values.colourMode));
  }
  return document.GetDocumentText();
}

std::string EncodeSettingsFile(const SettingsValues& values) {
  const std::u16string text = BuildSettingsDocument(values);
  std::string bytes;
  bytes.reserve(2 + 2 * text.size());
  bytes += "\xFF\xFE";
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

bool ParseSettingsBytes(std::string_view bytes, SettingsValues& values) {
  // The byte-order mark is left in: U+FEFF stands before the first '<', where the parse skips it.
  CXMLMarkup document;
  document.SetDocumentText(DecodeLittleEndianText(bytes));
  if (!document.HasRootElement() || !document.FindElement(kRootName)) {
    return false;
  }
  SettingsValues read;
  read.lastDir = document.GetAttribute(u"lastDir");
  read.outputDir = document.GetAttribute(u"outputDir");
  read.imageFormat = ReadDecimal(document.GetAttribute(u"imageFormat"));
  read.imageQuality = ReadDecimal(document.GetAttribute(u"imageQuality"));
  read.goOnAfterErrors = ReadDecimal(document.GetAttribute(u"goOnAfterErrors")) != 0;
  // Absent, as in every file of defaults, it reads 0: colour.
  read.colourMode = ReadDecimal(document.GetAttribute(u"colourMode"));
  values = std::move(read);
  return true;
}
