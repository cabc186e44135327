// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/markup/MarkupTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Edits small XML texts through CXMLMarkup and checks that the text and the slot offsets change
// together. An edit needs a current element: AddElement makes its new element current, while a
// parse leaves none, so a test that parses must call FindElement before SetAttribute. The expected
// texts are exact, because an edit must leave the rest of the document as it was. Where the
// offsets are not spelled out, ExpectIndexMatchesFreshParse uses a second parse of the edited text
// as the reference.
const std::u16string kDeclaration = u"<?xml version=\"1.0\"?>\r\n";

// Parses the edited text afresh and checks that it indexes exactly as the edits left the index.
void ExpectIndexMatchesFreshParse(const CXMLMarkup& edited) {
  // The reference object starts with no history, so nothing the edits left behind can leak into
  // it.
  CXMLMarkup fresh;
  ASSERT_TRUE(fresh.SetDocumentText(edited.GetDocumentText())) << Narrow(fresh.GetParseError());
  // Equal counts come first, since the loop reads both objects by the same slot numbers. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(fresh.GetNextFreeIndex(), edited.GetNextFreeIndex());
  // Slot 0 stands for the document and not for an element, so the comparison starts at 1. Only
  // offsets are compared, not the parent, child and sibling links.
  for (int32_t slot = 1; slot < fresh.GetNextFreeIndex(); ++slot) {
    EXPECT_EQ(OffsetsOf(edited.GetSlot(slot)), OffsetsOf(fresh.GetSlot(slot))) << "slot " << slot;
  }
}

TEST(MarkupEdit, BuildsTheSettingsDocumentStepByStep) {
  CXMLMarkup doc;
  // The result is false because no element was found, yet the text is kept, and AddElement below
  // appends to it.
  EXPECT_FALSE(doc.SetDocumentText(kDeclaration));
  ASSERT_EQ(kDeclaration.size(), 23u);

  ASSERT_TRUE(doc.AddElement(u"Settings"));
  EXPECT_EQ(doc.GetDocumentText(), kDeclaration + u"<Settings/>\r\n");
  // Offsets are inclusive code unit positions. The declaration fills 0 to 22, so the 11 units of
  // the new tag run from 23 to 33. An empty element has no end tag: its end tag start is the slash
  // at 32, and both ends are 33.
  EXPECT_EQ(OffsetsOf(doc.GetSlot(1)), (Offsets{23, 33, 32, 33}));
  EXPECT_EQ(doc.GetCurrentIndex(), 1);
  EXPECT_EQ(doc.GetCurrentKind(), 1);
  EXPECT_EQ(doc.GetParentIndex(), 0);

  ASSERT_TRUE(doc.SetAttribute(u"lastDir", u"C:\\PDFs"));
  EXPECT_EQ(doc.GetDocumentText(), kDeclaration + u"<Settings lastDir=\"C:\\PDFs\"/>\r\n");
  // A space, the name, the equals sign, two quotes and the value make 1 + 7 + 1 + 2 + 7 = 18
  // units, so 33 becomes 51.
  EXPECT_EQ(OffsetsOf(doc.GetSlot(1)), (Offsets{23, 51, 50, 51}));

  ASSERT_TRUE(doc.SetAttribute(u"lastDir", u"D:\\x"));
  EXPECT_EQ(doc.GetDocumentText(), kDeclaration + u"<Settings lastDir=\"D:\\x\"/>\r\n");
  // The value shrinks from 7 units to 4, so the offsets behind it move back by 3.
  EXPECT_EQ(OffsetsOf(doc.GetSlot(1)), (Offsets{23, 48, 47, 48}));
  EXPECT_EQ(doc.GetAttribute(u"lastDir"), u"D:\\x");
  ExpectIndexMatchesFreshParse(doc);
}

TEST(MarkupEdit, AddElementToEmptyDocument) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.AddElement(u"a"));
  EXPECT_EQ(doc.GetDocumentText(), u"<a/>\r\n");
  EXPECT_EQ(OffsetsOf(doc.GetSlot(1)), (Offsets{0, 3, 2, 3}));
  EXPECT_TRUE(doc.HasRootElement());
}

TEST(MarkupEdit, AddElementRefusesSecondRoot) {
  // A root may come from a parse or from an earlier AddElement, and both must block a second one.
  for (const bool parsed : {true, false}) {
    CXMLMarkup doc;
    if (parsed) {
      ASSERT_TRUE(doc.SetDocumentText(u"<a/>"));
    } else {
      ASSERT_TRUE(doc.AddElement(u"a"));
    }
    const std::u16string before = doc.GetDocumentText();
    EXPECT_FALSE(doc.AddElement(u"b"));
    EXPECT_EQ(doc.GetDocumentText(), before);
    // Still 2: slot 1 holds the root, and the refused call used up no slot.
    EXPECT_EQ(doc.GetNextFreeIndex(), 2);
  }
}

TEST(MarkupEdit, SetAttributeWithoutCurrentElementChangesNothing) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(u"<a/>"));
  // The document has an element, but the parse selected none.
  EXPECT_FALSE(doc.SetAttribute(u"x", u"1"));
  EXPECT_EQ(doc.GetDocumentText(), u"<a/>");
  CXMLMarkup empty;
  EXPECT_FALSE(empty.SetAttribute(u"x", u"1"));
  EXPECT_EQ(empty.GetDocumentText(), u"");
}

TEST(MarkupEdit, SetAttributeOnElementWithContentMovesChildren) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(u"<a><b/></a>"));
  ASSERT_TRUE(doc.FindElement(u"a"));
  ASSERT_TRUE(doc.SetAttribute(u"x", u"1"));
  EXPECT_EQ(doc.GetDocumentText(), u"<a x=\"1\"><b/></a>");
  // The insert is 6 units long. The tag start stays at 0, while the tag end moves from 2 to 8 and
  // the end tag from 7..10 to 13..16.
  EXPECT_EQ(OffsetsOf(doc.GetSlot(1)), (Offsets{0, 8, 13, 16}));
  EXPECT_EQ(OffsetsOf(doc.GetSlot(2)), (Offsets{9, 12, 11, 12}));
  // This 6 is the inserted length, not the length of the text, which is now 17 units.
  EXPECT_EQ(OffsetsOf(doc.GetSlot(0)).endTagStart - 0, 6); // the document's end moved too
}

struct EditCase {
  const char16_t* text;
  const char16_t* name;
  const char16_t* value;
  const char16_t* result;
};

TEST(MarkupEdit, SetAttributeResults) {
  // A replaced value keeps the quote character and the spacing around the equals sign that the
  // text already had; a new attribute gets double quotes. The last two cases move nested elements
  // and siblings both ways: forward by 13 units, then back by 15 as a value of 16 units shrinks to
  // 1.
  const EditCase cases[] = {
      {u"<a x='1'/>", u"x", u"2", u"<a x='2'/>"},
      {u"<a x = \"old\" y=\"k\"/>", u"x", u"n", u"<a x = \"n\" y=\"k\"/>"},
      {u"<a/>", u"x", u"", u"<a x=\"\"/>"},
      {u"<a x=\"full\"/>", u"x", u"", u"<a x=\"\"/>"},
      {u"<a x=\"\"/>", u"x", u"longer", u"<a x=\"longer\"/>"},
      {u"<a/>", u"v", u"a<b & \"c\"", u"<a v=\"a&lt;b &amp; &quot;c&quot;\"/>"},
      {u"<a></a>", u"x", u"1", u"<a x=\"1\"></a>"},
      {u"<a>\r\n  <b>\r\n    <c/>\r\n  </b>\r\n  <d/>\r\n</a>", u"attr", u"value",
       u"<a attr=\"value\">\r\n  <b>\r\n    <c/>\r\n  </b>\r\n  <d/>\r\n</a>"},
      {u"<a k=\"a long old value\"><b><c/></b><d x='1'></d></a>", u"k", u"s",
       u"<a k=\"s\"><b><c/></b><d x='1'></d></a>"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    CXMLMarkup doc;
    ASSERT_TRUE(doc.SetDocumentText(c.text));
    ASSERT_TRUE(doc.FindElement(u"a"));
    ASSERT_TRUE(doc.SetAttribute(c.name, c.value));
    EXPECT_EQ(doc.GetDocumentText(), c.result);
    // The value is read back decoded, so this also holds for the case whose text contains
    // entities.
    EXPECT_EQ(doc.GetAttribute(c.name), c.value);
    ExpectIndexMatchesFreshParse(doc);
  }
}

TEST(MarkupEdit, UnquotedValueIsNotReplaced) {
  // The unquoted x is no attribute value, so a quoted one is appended; reading still stops at the
  // first x, as with any repeated attribute.
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(u"<a x=v/>"));
  ASSERT_TRUE(doc.FindElement(u"a"));
  ASSERT_TRUE(doc.SetAttribute(u"x", u"1"));
  // The new attribute goes in just before the slash, behind whatever the tag already holds.
  EXPECT_EQ(doc.GetDocumentText(), u"<a x=v x=\"1\"/>");
  EXPECT_EQ(doc.GetAttribute(u"x"), u"");
  ExpectIndexMatchesFreshParse(doc);
}

TEST(MarkupEdit, EncodeDecodeRoundTrip) {
  // Values that already look encoded must have their ampersand encoded again; otherwise a literal
  // &#65; would come back as the letter A. Tab, carriage return and line feed must survive as they
  // are, not turn into spaces.
  const char16_t* values[] = {
      u"",
      u"plain",
      u"<>&'\"",
      u"&amp;&lt;",
      u"&#65; &unknown; &",
      u"C:\\Program Files (x86)\\R&D \"new\"",
      u"\u00e9\u00e8 \u4e2d\u6587 \U0001F600",
      u"tab\tcr\rlf\n",
  };
  for (const char16_t* value : values) {
    SCOPED_TRACE(Narrow(value));
    CXMLMarkup doc;
    ASSERT_TRUE(doc.AddElement(u"S"));
    ASSERT_TRUE(doc.SetAttribute(u"v", value));
    EXPECT_EQ(doc.GetAttribute(u"v"), value);
    // Also through a fresh parse of the written text.
    CXMLMarkup reread;
    ASSERT_TRUE(reread.SetDocumentText(doc.GetDocumentText()));
    ASSERT_TRUE(reread.FindElement(u"S"));
    EXPECT_EQ(reread.GetAttribute(u"v"), value);
  }
}

TEST(MarkupEdit, EncodeTextTable) {
  // Both quote characters are encoded, because a replaced value may sit in single or in double
  // quotes and must not end either.
  EXPECT_EQ(CXMLMarkup::EncodeText(u"a<b>&'\"z"), u"a&lt;b&gt;&amp;&apos;&quot;z");
  EXPECT_EQ(CXMLMarkup::EncodeText(u"\r\n\t\u00e9#;"), u"\r\n\t\u00e9#;");
  // One quote becomes the six units of &quot;, so 1000 of them give 6000.
  EXPECT_EQ(CXMLMarkup::EncodeText(std::u16string(1000, u'"')).size(), 6000u);
}

TEST(MarkupEdit, AddElementAfterTextThatDidNotIndex) {
  CXMLMarkup doc;
  // The open element makes the parse fail, so no root is indexed and AddElement is not refused.
  EXPECT_FALSE(doc.SetDocumentText(u"<!-- note --><a>"));
  ASSERT_TRUE(doc.AddElement(u"b"));
  EXPECT_EQ(doc.GetDocumentText(), u"<!-- note --><a><b/>\r\n");
  // The comment takes 13 units and the open tag 3, so the new element starts at 16. It gets slot
  // 1, as the failed parse left no slot in use.
  EXPECT_EQ(OffsetsOf(doc.GetSlot(1)), (Offsets{16, 19, 18, 19}));
  ASSERT_TRUE(doc.SetAttribute(u"x", u"1"));
  EXPECT_EQ(doc.GetDocumentText(), u"<!-- note --><a><b x=\"1\"/>\r\n");
}

} // namespace
