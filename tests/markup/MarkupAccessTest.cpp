// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/markup/MarkupTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks how CXMLMarkup finds the root element and reads attributes from the current one. The
// tests load a short text, select the root with FindElement and then call GetAttribute; until a
// search succeeds there is no current element and attributes read as empty. The table tests build
// a new document for each row, because a successful search moves the position and would spoil the
// next case.
TEST(MarkupAccess, FindElementTestsOnlyTheRootOnce) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(u"<Settings a=\"1\"/>"));
  EXPECT_EQ(doc.GetAttribute(u"a"), u""); // no current element yet
  ASSERT_TRUE(doc.FindElement(u"Settings"));
  EXPECT_EQ(doc.GetCurrentIndex(), 1);
  EXPECT_EQ(doc.GetCurrentKind(), 1);
  EXPECT_EQ(doc.GetAttribute(u"a"), u"1");
  EXPECT_FALSE(doc.FindElement(u"Settings")); // the search goes on after the root
  EXPECT_EQ(doc.GetCurrentIndex(), 1);
  EXPECT_EQ(doc.GetAttribute(u"a"), u"1");
}

// A space, '/', '[' or '=' ends the name being searched for, but a tab does not. What comes before
// must equal the whole tag name, case included.
TEST(MarkupAccess, FindElementNameRule) {
  struct Case {
    const char16_t* name;
    bool found;
  };
  const Case cases[] = {
      {u"Settings", true},   {u"Settings/x", true},   {u"Settings[1]", true}, {u"Settings=1", true},
      {u"Settings x", true}, {u"settings", false},    {u"Setting", false},    {u"Settingsx", false},
      {u"", false},          {u"Settings\tx", false}, {u"S", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    CXMLMarkup doc;
    ASSERT_TRUE(doc.SetDocumentText(u"<Settings a=\"1\"/>"));
    EXPECT_EQ(doc.FindElement(c.name), c.found);
    // Index 1 is the root; 0 means that a failed search left no current element.
    EXPECT_EQ(doc.GetCurrentIndex(), c.found ? 1 : 0);
  }
}

// The failed search for the child does not use up the root, which is still found afterwards.
TEST(MarkupAccess, FindElementNeverDescends) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(u"<a><b/></a>"));
  EXPECT_FALSE(doc.FindElement(u"b"));
  EXPECT_TRUE(doc.FindElement(u"a"));
}

TEST(MarkupAccess, FindElementOnTextWithoutRoot) {
  CXMLMarkup doc;
  EXPECT_FALSE(doc.FindElement(u"a"));
  doc.SetDocumentText(u"<a>");
  EXPECT_FALSE(doc.FindElement(u"a"));
  EXPECT_EQ(doc.GetAttribute(u"a"), u"");
}

struct AttributeCase {
  const char16_t* text;
  const char16_t* name;
  const char16_t* value;
};

TEST(MarkupAccess, GetAttributeValues) {
  // Entities are decoded once, so "&amp;lt;" gives "&lt;" and not "<". Numeric references,
  // upper-case names and entities without a semicolon stay as written. An unquoted value reads as
  // empty, just like a missing attribute, and the first of two duplicates wins.
  const AttributeCase cases[] = {
      {u"<S a=\"x &amp; y\"/>", u"a", u"x & y"},
      {u"<S a=\"&lt;&gt;&apos;&quot;\"/>", u"a", u"<>'\""},
      {u"<S a=\"&#65;\"/>", u"a", u"&#65;"},
      {u"<S a=\"x&lt\"/>", u"a", u"x&lt"},
      {u"<S a=\"&amp;lt;\"/>", u"a", u"&lt;"},
      {u"<S a=\"&&amp;&\"/>", u"a", u"&&&"},
      {u"<S a=\"&LT;\"/>", u"a", u"&LT;"},
      {u"<S a='v'/>", u"a", u"v"},
      {u"<S a = \"v\"/>", u"a", u"v"},
      {u"<S a='say \"hi\"'/>", u"a", u"say \"hi\""},
      {u"<S a=\"line\r\n\tnext\"/>", u"a", u"line\r\n\tnext"},
      {u"<S a=\"C:\\Docs\"/>", u"a", u"C:\\Docs"},
      {u"<S a=\"\u00e9\u4e2d\"/>", u"a", u"\u00e9\u4e2d"},
      {u"<S a=v/>", u"a", u""},
      {u"<S b=\"1\" a=\"2\"/>", u"a", u"2"},
      {u"<S b=\"1\" a=\"2\"/>", u"b", u"1"},
      {u"<S ab=\"1\"/>", u"a", u""},
      {u"<S a=\"1\" a=\"2\"/>", u"a", u"1"},
      {u"<S a=\"\"/>", u"a", u""},
      {u"<S/>", u"a", u""},
      {u"<S></S>", u"a", u""},
      {u"<S a=\"1\"/>", u"S", u""},
      {u"<S a=\"1\"/>", u"", u""},
      {u"<S a=\"1\"><T b=\"2\"/></S>", u"b", u""},
  };
  for (const AttributeCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text) + " " + Narrow(c.name));
    CXMLMarkup doc;
    ASSERT_TRUE(doc.SetDocumentText(c.text)) << Narrow(doc.GetParseError());
    ASSERT_TRUE(doc.FindElement(u"S"));
    EXPECT_EQ(doc.GetAttribute(c.name), c.value);
  }
}

} // namespace
