// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// How the images of a document are named: a template of literal text and fields.
//
//   {name}    the document's file name without its folder and its last extension
//   {page}    the page's index, counted from 0
//   {number}  the page's number, counted from 1
//   {count}   how many pages the document has
//
// A number field may be padded with zeros to a width: {page:4} gives 0007 and 12345. "{{" and
// "}}" stand for the braces themselves. The default, {name}_{page:4}, gives report_0000,
// report_0001, ... The format's extension follows the name.
//
// A template for a document's one file of every page (a multi-page TIFF) names no page: it has
// neither {page} nor {number}, and its default is {name}.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// What one name names: the image of one page, or the one file of a whole document.
enum class NameScope { Page, Document };

class NameTemplate {
public:
  static constexpr std::string_view kDefault = "{name}_{page:4}";
  static constexpr std::string_view kDocumentDefault = "{name}";

  // The default template.
  NameTemplate();
  // The default template of scope.
  static NameTemplate DefaultFor(NameScope scope);

  // The template text reads as fields and literal text, names within one folder (no '/') and,
  // for pages, names every page of a document apart from the others (it has {page} or
  // {number}); for a document's one file it names no page. Otherwise nothing, with error saying
  // why ("the name template 'TEXT' has ...").
  static std::optional<NameTemplate> Parse(std::string_view text, std::string& error,
                                           NameScope scope = NameScope::Page);

  // The name of page pageIndex (from 0) of a document of pageCount pages whose file name
  // without extension is stem. pageCount below 0 leaves {count} as it stands, for a key that
  // names a document's images before its pages are known.
  std::string NameFor(std::string_view stem, int pageIndex, int pageCount) const;

  const std::string& Text() const { return text_; }
  bool IsDefault() const { return text_ == kDefault; }

private:
  struct Unparsed {};
  explicit NameTemplate(Unparsed) {}

  enum class Field { Literal, Name, Page, Number, Count };
  struct Part {
    Field field = Field::Literal;
    std::string literal; // for Field::Literal
    int width = 0;       // zero padding of a number field
  };

  std::string text_;
  std::vector<Part> parts_;
};

} // namespace quorvane
