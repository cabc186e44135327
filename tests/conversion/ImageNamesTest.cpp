// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/ImageNames.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvane;

namespace {

TEST(ImageNames, templates_name_pages_by_their_fields) {
  struct Case {
    const char* text;
    const char* stem;
    int pageIndex;
    int pageCount;
    const char* name;
  };
  const Case cases[] = {
      // The default keeps the names every earlier version gave.
      {"{name}_{page:4}", "report", 0, 3, "report_0000"},
      {"{name}_{page:4}", "report", 12345, 20000, "report_12345"},
      {"{number}", "report", 0, 3, "1"},
      {"{name}-{number:3}-of-{count:3}", "Annual report", 6, 120, "Annual report-007-of-120"},
      {"{{{page}}}", "x", 2, 3, "{2}"},
      {"p{number:10}", "x", 41, 42, "p0000000042"},
      {"{page}{name}", "", 9, 10, "9"},
      // A key for a document whose pages are not known yet.
      {"{name}_{page}_of_{count}", "r", 0, -1, "r_0_of_{count}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto names = NameTemplate::Parse(c.text, error);
    ASSERT_TRUE(names) << error;
    EXPECT_EQ(names->NameFor(c.stem, c.pageIndex, c.pageCount), c.name);
    EXPECT_EQ(names->Text(), c.text);
  }
  EXPECT_TRUE(NameTemplate().IsDefault());
  EXPECT_EQ(NameTemplate().NameFor("report", 7, 9), "report_0007");
}

TEST(ImageNames, templates_that_would_lose_pages_or_leave_the_folder_are_refused) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "the name template '' gives every page the same name (use {page} or {number})"},
      {"{name}", "the name template '{name}' gives every page the same name (use {page} or "
                 "{number})"},
      {"{name}-{count}", "the name template '{name}-{count}' gives every page the same name (use "
                         "{page} or {number})"},
      {"pages/{page}", "the name template 'pages/{page}' has a '/': images are named within the "
                       "output folder"},
      {"../{page}", "the name template '../{page}' has a '/': images are named within the output "
                    "folder"},
      {"{pages}", "the name template '{pages}' has an unknown field {pages} (use {name}, {page}, "
                  "{number} or {count})"},
      {"{Page}", "the name template '{Page}' has an unknown field {Page} (use {name}, {page}, "
                 "{number} or {count})"},
      {"{page", "the name template '{page' has a '{' that is not closed (write '{{' for the brace "
                "itself)"},
      {"{page}}", "the name template '{page}}' has a '}' that closes nothing (write '}}' for the "
                  "brace itself)"},
      {"{name:3}{page}", "the name template '{name:3}{page}' pads {name:3}: only {page}, {number} "
                         "and {count} are padded, to 1 to 10 digits"},
      {"{page:0}", "the name template '{page:0}' pads {page:0}: only {page}, {number} and {count} "
                   "are padded, to 1 to 10 digits"},
      {"{page:11}", "the name template '{page:11}' pads {page:11}: only {page}, {number} and "
                    "{count} are padded, to 1 to 10 digits"},
      {"{page:-4}", "the name template '{page:-4}' pads {page:-4}: only {page}, {number} and "
                    "{count} are padded, to 1 to 10 digits"},
      {"{page:}", "the name template '{page:}' pads {page:}: only {page}, {number} and {count} "
                  "are padded, to 1 to 10 digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(NameTemplate::Parse(c.text, error));
    EXPECT_EQ(error, c.error);
  }
}

} // namespace
