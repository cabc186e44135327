// SPDX-License-Identifier: AGPL-3.0-or-later
// Feeds arbitrary UTF-16LE text to CXMLMarkup: parse, search, read and write attributes, and check
// the facts about the index and the edits that must hold for every input.

#include "markup/XMLMarkup.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Require(bool fact) {
  if (!fact) {
    std::abort();
  }
}

std::u16string UnitsOf(const uint8_t* data, size_t size) {
  std::u16string units;
  units.reserve(size / 2 + 1);
  for (size_t i = 0; i + 1 < size; i += 2) {
    units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  return units;
}

// Every indexed element's tags sit on '<' and '>' in the text, in document order.
void CheckIndex(const CXMLMarkup& doc) {
  const std::u16string text = doc.GetDocumentText();
  const auto at = [&](int32_t offset) {
    Require(offset >= 0 && static_cast<size_t>(offset) < text.size());
    return text[static_cast<size_t>(offset)];
  };
  for (int32_t slot = 1; slot < doc.GetNextFreeIndex(); ++slot) {
    const ElemPos& e = doc.GetSlot(slot);
    Require(at(e.tagStart) == u'<');
    Require(at(e.tagEnd) == u'>');
    Require(at(e.endTagEnd) == u'>');
    Require(e.tagStart < e.tagEnd && e.tagEnd <= e.endTagEnd && e.endTagStart <= e.endTagEnd);
    Require(e.parent >= 0 && e.parent < slot);
    Require(e.firstChild == 0 || e.firstChild > slot);
    Require(e.nextSibling == 0 || e.nextSibling > slot);
  }
}

// The unquoted words of the root's start tag: its name and its attribute names.
std::vector<std::u16string> StartTagWords(const CXMLMarkup& doc) {
  std::vector<std::u16string> words;
  if (!doc.HasRootElement()) {
    return words;
  }
  const std::u16string text = doc.GetDocumentText();
  TokenCursor cursor(text, doc.GetSlot(doc.GetSlot(0).firstChild).tagStart + 1);
  while (words.size() < 24 && CXMLMarkup::NextToken(cursor)) {
    if (cursor.quoted) {
      continue;
    }
    const char16_t first = text[static_cast<size_t>(cursor.start)];
    if (first == u'>' || first == u'/' || first == u'?') {
      break;
    }
    words.push_back(CXMLMarkup::TokenText(cursor));
  }
  return words;
}

// A plain name made of the input's letters, so that a written attribute must read back.
std::u16string PlainName(const std::u16string& units) {
  std::u16string name;
  for (const char16_t c : units) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      name += c;
      if (name.size() == 8) {
        break;
      }
    }
  }
  return name.empty() ? u"n" : name;
}

// A value from the input's tail, with code unit 0 (which ends any text) left out.
std::u16string ValueFrom(const std::u16string& units) {
  std::u16string value;
  for (size_t i = units.size() > 16 ? units.size() - 16 : 0; i < units.size(); ++i) {
    if (units[i] != 0) {
      value += units[i];
    }
  }
  return value;
}

void ExerciseParsedDocument(CXMLMarkup& doc, const std::u16string& value) {
  const std::vector<std::u16string> words = StartTagWords(doc);
  if (!words.empty()) {
    Require(doc.FindElement(words.front())); // the root answers to its own name
    Require(!doc.FindElement(words.front()));
  }
  doc.FindElement(u"Settings");
  for (const std::u16string& word : words) {
    doc.GetAttribute(word);
    if (doc.SetAttribute(word, value)) {
      doc.GetAttribute(word);
    }
  }
  doc.SetAttribute(u"lastDir", value);
  doc.GetAttribute(u"lastDir");
}

void ExerciseAddedElement(CXMLMarkup& doc, const std::u16string& name,
                          const std::u16string& value) {
  Require(doc.AddElement(name));
  Require(!doc.AddElement(name));
  Require(doc.SetAttribute(name, value));
  Require(doc.GetAttribute(name) == value);
  Require(doc.SetAttribute(name, u"x&y"));
  Require(doc.GetAttribute(name) == u"x&y");
  CheckIndex(doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::u16string units = UnitsOf(data, size);
  const std::u16string value = ValueFrom(units);

  CXMLMarkup doc;
  if (doc.SetDocumentText(units)) {
    Require(doc.HasRootElement());
    CheckIndex(doc);
    ExerciseParsedDocument(doc, value);
  } else {
    Require(!doc.HasRootElement());
    Require(doc.GetNextFreeIndex() == 1);
    Require(doc.GetDocumentText() == units);
    Require(!doc.FindElement(u"Settings"));
    Require(doc.GetAttribute(u"a").empty());
    ExerciseAddedElement(doc, PlainName(units), value);
  }
  return 0;
}
