// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/markup/MarkupTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks which texts CXMLMarkup accepts and which error it reports for the others. The tests feed
// whole documents to SetDocumentText and then read the return value, the error text, the number of
// elements and the kept text. Only the return value tells success from failure, since the error
// text outlives later calls. Other tests cover where skipped markup ends, how a zero code unit
// cuts the text short, and the limit on nesting depth, which is tried exactly at the limit and
// beyond it.
struct ErrorCase {
  const char16_t* text;
  const char16_t* error;
};

TEST(MarkupParse, ErrorTexts) {
  // End tag names are compared whole, hence the pairs a/ab and ab/a, and the error names the
  // innermost open element: b when a is closed too early. A closing angle bracket inside quotes
  // does not complete an end tag, and one inside the square brackets of a DOCTYPE does not end it.
  const ErrorCase cases[] = {
      {u"<?xml version=\"1.0\"?>\r\n", u"Element tag not found"},
      {u"<a><b/>", u"Element tag not found"},
      {u"<a>text without end", u"Element tag not found"},
      {u"<", u"Abrupt end within tag"},
      {u"<a>< \r\n\t", u"Abrupt end within tag"},
      {u"<\"a\">", u"Tag starts with quote"},
      {u"<a>< 'b'/></a>", u"Tag starts with quote"},
      {u"<?", u"Invalid node"},
      {u"<?x", u"Invalid node"},
      {u"<?xml version=\"1.0\"><a/>", u"Invalid node"},
      {u"<!", u"Invalid node"},
      {u"<!-", u"Invalid node"},
      {u"<!-- never closed <a/>", u"Invalid node"},
      {u"<a><![CDATA[ never closed </a>", u"Invalid node"},
      {u"<!DOCTYPE a [ <!ENTITY e 'x'> > <a/>", u"Invalid node"},
      {u"<!DOCTYPE a \"unclosed>", u"Invalid node"},
      // White space between '<' and '?' or '!' is no node; it must not be taken for one forever.
      {u"< ?x?><a/>", u"Invalid node"},
      {u"< !-- c --><a/>", u"Invalid node"},
      {u"<a>< !x></a>", u"Invalid node"},
      {u"<a x=\"1\"", u"End of tag not found"},
      {u"<a><b</a", u"End of tag not found"},
      {u"<a>x</b>", u"End tag does not correspond to a"},
      {u"<a></ab>", u"End tag does not correspond to a"},
      {u"<ab></a>", u"End tag does not correspond to ab"},
      {u"<a></>", u"End tag does not correspond to a"},
      {u"<a><b></a></b>", u"End tag does not correspond to b"},
      {u"<a></a", u"End tag not completed for element a"},
      {u"<a></a \"x>\"", u"End tag not completed for element a"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    CXMLMarkup doc;
    EXPECT_FALSE(doc.SetDocumentText(c.text));
    EXPECT_EQ(doc.GetParseError(), c.error);
    // Some of these texts fail only after a root tag was read, and even then no root may remain.
    EXPECT_FALSE(doc.HasRootElement());
    EXPECT_EQ(doc.GetDocumentText(), c.text); // a parse never changes the text
  }
}

TEST(MarkupParse, EndTagFirstOrEmptyTextKeepsEarlierError) {
  CXMLMarkup doc;
  ASSERT_FALSE(doc.SetDocumentText(u"<a>"));
  const std::u16string earlier = doc.GetParseError();
  // An empty earlier error would make the comparisons below prove nothing.
  ASSERT_FALSE(earlier.empty());
  // These texts fail without setting an error of their own, so a caller who sees false may be
  // reading the message of an earlier parse.
  for (const char16_t* text : {u"</a>", u"", u"  </a><b/>"}) {
    SCOPED_TRACE(Narrow(text));
    EXPECT_FALSE(doc.SetDocumentText(text));
    EXPECT_EQ(doc.GetParseError(), earlier);
  }
  ASSERT_TRUE(doc.SetDocumentText(u"<a/>"));
  EXPECT_EQ(doc.GetParseError(), earlier); // success does not clear it either
}

struct AcceptedCase {
  const char16_t* text;
  int32_t elements;     // elements indexed
  const char16_t* root; // name of the root
};

TEST(MarkupParse, SkipsNonElementMarkupAndTrailingText) {
  // Parsing stops once the root is closed, so elements or stray end tags after it are neither
  // counted nor reported. The shortest processing instruction and comment are whole nodes: their
  // closing marks may reuse the opening question mark or dashes. Further words or quoted text
  // after the name in an end tag are passed over.
  const AcceptedCase cases[] = {
      {u"<a/>", 1, u"a"},
      {u"<a><!-- x --><b/></a>", 2, u"a"},
      {u"<a><!-- <c/> --><b/></a>", 2, u"a"},
      {u"<a><![CDATA[<b/>]]></a>", 1, u"a"},
      {u"<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>", 1, u"a"},
      {u"<!DOCTYPE a><a><b/></a>", 2, u"a"},
      {u"<?xml version=\"1.0\"?>\r\n<!-- comment -->\r\n<Settings a=\"1\"/>\r\n", 1, u"Settings"},
      {u"\uFEFF<?xml version=\"1.0\"?><a/>", 1, u"a"},
      {u"<?><!--><a/>", 1, u"a"},
      {u"<a><?pi x?><b/></a>", 2, u"a"},
      {u"<a>hello<b/>world</a>", 2, u"a"},
      {u"<a></a >", 1, u"a"},
      {u"<a></a x>", 1, u"a"},
      {u"<a></a \"q\" >", 1, u"a"},
      {u"<a\r\n\tx='1'></a\n>", 1, u"a"},
      {u"<a/><b/><c/>", 1, u"a"},
      {u"<a/></b>", 1, u"a"},
      {u"<ns:a x[1]=\"y\"></ns:a>", 1, u"ns:a"},
      {u"<a><b><c/></b><d></d></a>", 4, u"a"},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    CXMLMarkup doc;
    ASSERT_TRUE(doc.SetDocumentText(c.text)) << Narrow(doc.GetParseError());
    // Slots are handed out from 1, so the next free index less one is the number of elements.
    EXPECT_EQ(doc.GetNextFreeIndex() - 1, c.elements);
    EXPECT_TRUE(doc.FindElement(c.root));
  }
}

TEST(MarkupParse, DoctypeEndsAtBracketDepthZero) {
  const std::u16string text = u"<!DOCTYPE a [<!ENTITY e \"x>\">]><a/>";
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(text));
  // The element starts at 31. Two closing angle brackets come earlier, one in the quoted value and
  // one ending the ENTITY, and stopping at either would leave the rest of the DOCTYPE to be read
  // as content.
  EXPECT_EQ(doc.GetSlot(1).tagStart, static_cast<int32_t>(text.find(u"<a/>")));
}

TEST(MarkupParse, CommentAndCDataAreNotChildren) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(u"<a><![CDATA[<b/>]]><!-- <c/> --></a>"));
  // The commented and CDATA elements must not be linked as children, nor may the nodes that hold
  // them.
  EXPECT_EQ(doc.GetSlot(1).firstChild, 0);
}

TEST(MarkupParse, CodeUnitZeroEndsTheText) {
  CXMLMarkup doc;
  // The length is given because the constructor would otherwise stop at the zero: 3 units, the
  // zero and 4 more make 8.
  const std::u16string text(u"<a>\0</a>", 8);
  EXPECT_FALSE(doc.SetDocumentText(text));
  // Reading ends at the zero, so the end tag behind it is not seen and the root counts as never
  // closed. The kept text still has all 8 units.
  EXPECT_EQ(doc.GetParseError(), u"Element tag not found");
  EXPECT_EQ(doc.GetDocumentText(), text);
}

// Opens the given number of nested elements and, if asked, closes them all. One level takes 3 + 4
// = 7 units, which is what the reserve allows for.
std::u16string Nested(size_t depth, bool closed) {
  std::u16string text;
  text.reserve(depth * 7);
  for (size_t i = 0; i < depth; ++i) {
    text += u"<a>";
  }
  for (size_t i = 0; closed && i < depth; ++i) {
    text += u"</a>";
  }
  return text;
}

TEST(MarkupParse, NestingDepthIsBounded) {
  CXMLMarkup doc;
  EXPECT_TRUE(doc.SetDocumentText(Nested(CXMLMarkup::kMaxNestingDepth, true)))
      << Narrow(doc.GetParseError());
  // One slot for each level and the reserved slot 0, so the depth limit itself is allowed.
  EXPECT_EQ(doc.GetNextFreeIndex(), CXMLMarkup::kMaxNestingDepth + 1);

  // Closed or not, the text must give the same error: depth is checked on the way down, before a
  // missing end tag could be noticed.
  for (const bool closed : {true, false}) {
    EXPECT_FALSE(doc.SetDocumentText(Nested(CXMLMarkup::kMaxNestingDepth + 1, closed)));
    EXPECT_EQ(doc.GetParseError(), u"Element nesting too deep");
  }
  // A million levels must end in the same error, not in a stack overflow.
  EXPECT_FALSE(doc.SetDocumentText(Nested(1'000'000, false)));
  EXPECT_EQ(doc.GetParseError(), u"Element nesting too deep");
  EXPECT_FALSE(doc.HasRootElement());
}

TEST(MarkupParse, EmptyElementAtDepthBoundIsAccepted) {
  // The open elements stop one short of the limit, so the empty element is the one that reaches
  // it. It counts as a level although nothing can nest in it.
  std::u16string text = Nested(CXMLMarkup::kMaxNestingDepth - 1, false) + u"<b/>";
  // Starting from 1 writes one end tag less than the limit, matching the elements left open above.
  for (int i = 1; i < CXMLMarkup::kMaxNestingDepth; ++i) {
    text += u"</a>";
  }
  CXMLMarkup doc;
  EXPECT_TRUE(doc.SetDocumentText(text)) << Narrow(doc.GetParseError());
}

} // namespace
