// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageNames.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace quorvane {

namespace {

// Wider padding than any page count has digits is surely a typing error.
constexpr int kWidestPadding = 10;

// A key of the field table in Parse. isNumber is what lets {page:4} through and refuses {name:4}.
struct FieldName {
  std::string_view name;
  bool isNumber;
};

// Pads but never cuts: 42 at width 4 gets two zeros, and width 0 leaves the digits alone. The size
// check also keeps the unsigned subtraction from wrapping.
std::string Padded(long long value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width)
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

} // namespace

// The result of Parse is used unchecked, so kDefault must stay a template that Parse accepts for
// pages.
NameTemplate::NameTemplate() {
  std::string unused;
  *this = *Parse(kDefault, unused);
}

NameTemplate NameTemplate::DefaultFor(NameScope scope) {
  std::string unused;
  // Each default only parses in its own scope: kDocumentDefault names no page and would be refused
  // for NameScope::Page.
  return *Parse(scope == NameScope::Page ? kDefault : kDocumentDefault, unused, scope);
}

std::optional<NameTemplate> NameTemplate::Parse(std::string_view text, std::string& error,
                                                NameScope scope) {
  const std::string quoted = "the name template '" + std::string(text) + "'";
  // The Unparsed constructor is needed here: the default constructor calls Parse and would recurse
  // without end.
  NameTemplate result{Unparsed{}};
  result.text_ = std::string(text);
  bool namesPages = false;
  std::string literal;
  // Moves the collected literal text into a part and empties the buffer. Empty text makes no part,
  // so "{name}_{page:4}" becomes exactly Name, "_" and Page with width 4.
  const auto endLiteral = [&] {
    if (!literal.empty())
      result.parts_.push_back(Part{Field::Literal, std::exchange(literal, {}), 0});
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '/') {
      error = quoted + " has a '/': images are named within the output folder";
      return std::nullopt;
    }
    if (c == '}') {
      if (at + 1 < text.size() && text[at + 1] == '}') {
        literal += '}';
        ++at;
        continue;
      }
      error = quoted + " has a '}' that closes nothing (write '}}' for the brace itself)";
      return std::nullopt;
    }
    if (c != '{') {
      literal += c;
      continue;
    }
    // Doubled braces are taken before a field is looked for, so "{{page}}" becomes the literal
    // text "{page}".
    if (at + 1 < text.size() && text[at + 1] == '{') {
      literal += '{';
      ++at;
      continue;
    }
    const std::size_t close = text.find('}', at);
    if (close == std::string_view::npos) {
      error = quoted + " has a '{' that is not closed (write '{{' for the brace itself)";
      return std::nullopt;
    }
    const std::string_view inside = text.substr(at + 1, close - at - 1);
    // Without a ':' find gives npos and the whole of inside is the name.
    const std::string_view name = inside.substr(0, inside.find(':'));
    static constexpr std::array kFields{std::pair{FieldName{"name", false}, Field::Name},
                                        std::pair{FieldName{"page", true}, Field::Page},
                                        std::pair{FieldName{"number", true}, Field::Number},
                                        std::pair{FieldName{"count", true}, Field::Count}};
    const auto found = std::ranges::find_if(
        kFields, [name](const auto& entry) { return entry.first.name == name; });
    if (found == kFields.end()) {
      error = quoted + " has an unknown field {" + std::string(inside) +
              "} (use {name}, {page}, {number} or {count})";
      return std::nullopt;
    }
    int width = 0;
    // The name is shorter than inside exactly when there is a ':', so "{page:}" comes in here too
    // and fails for want of digits.
    if (name.size() < inside.size()) {
      const std::string_view digits = inside.substr(name.size() + 1);
      const auto [end, failure] =
          std::from_chars(digits.data(), digits.data() + digits.size(), width);
      // from_chars stops at the first character it can't use, hence the check of end: "4x" reads 4
      // but is refused. A number too big for int sets failure, and "-3" falls to the range check.
      if (!found->first.isNumber || failure != std::errc() ||
          end != digits.data() + digits.size() || width < 1 || width > kWidestPadding) {
        error = quoted + " pads {" + std::string(inside) +
                "}: only {page}, {number} and {count} are padded, to 1 to 10 digits";
        return std::nullopt;
      }
    }
    // Text before the field must become a part first, or the parts would be out of order.
    endLiteral();
    result.parts_.push_back(Part{found->second, {}, width});
    namesPages = namesPages || found->second == Field::Page || found->second == Field::Number;
    at = close;
  }
  endLiteral();
  if (scope == NameScope::Document) {
    if (namesPages) {
      error = quoted + " names pages, but one file holds every page of a document (use {name} " +
              "and {count})";
      return std::nullopt;
    }
    // Only an empty text gets here. For pages the same text is refused below, since it names no
    // page.
    if (result.parts_.empty()) {
      error = quoted + " gives no name";
      return std::nullopt;
    }
    return result;
  }
  if (!namesPages) {
    error = quoted + " gives every page the same name (use {page} or {number})";
    return std::nullopt;
  }
  return result;
}

// Joins the parts in template order. The stem is copied as it is, so braces in a file name are not
// read as fields. "{name}_{number:3}" with stem "report" and index 9 gives "report_010".
std::string NameTemplate::NameFor(std::string_view stem, int pageIndex, int pageCount) const {
  std::string name;
  for (const Part& part : parts_) {
    switch (part.field) {
    case Field::Literal:
      name += part.literal;
      break;
    case Field::Name:
      name += stem;
      break;
    case Field::Page:
      name += Padded(pageIndex, part.width);
      break;
    case Field::Number:
      // Widened before adding 1, so that the largest int index does not overflow.
      name += Padded(static_cast<long long>(pageIndex) + 1, part.width);
      break;
    case Field::Count:
      name += pageCount < 0 ? std::string("{count}") : Padded(pageCount, part.width);
      break;
    }
  }
  return name;
}

} // namespace quorvane
