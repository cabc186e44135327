// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/markup/MarkupTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks the slot index that CXMLMarkup builds from a text: the offsets and links in it, how it
// grows, and what is left of it after a failed parse. Slot 0 stands for the document, and elements
// take slots from 1 on in the order their tags open. SetDocumentText keeps the text even when it
// returns false, so the tests look at text and index separately. The index size is a capacity and
// differs from the next free index, which tells how many slots are in use.
TEST(MarkupIndex, NewObjectIsEmptyWithEightSlots) {
  const CXMLMarkup doc;
  EXPECT_EQ(doc.GetDocumentText(), u"");
  EXPECT_FALSE(doc.HasRootElement());
  EXPECT_EQ(doc.SlotCount(), 8);
  EXPECT_EQ(doc.GetNextFreeIndex(), 1);
  EXPECT_EQ(OffsetsOf(doc.GetSlot(0)), (Offsets{0, 0, 0, 0}));
  EXPECT_EQ(doc.GetCurrentIndex(), 0);
  EXPECT_EQ(doc.GetCurrentKind(), 0);
  EXPECT_EQ(doc.GetParseError(), u"");
}

TEST(MarkupIndex, DeclarationOnlyKeepsTextWithoutRoot) {
  CXMLMarkup doc;
  const std::u16string declaration = u"<?xml version=\"1.0\"?>\r\n";
  EXPECT_FALSE(doc.SetDocumentText(declaration));
  EXPECT_EQ(doc.GetDocumentText(), declaration);
  EXPECT_FALSE(doc.HasRootElement());
  EXPECT_EQ(doc.GetParseError(), u"Element tag not found");
}

// The links are slot numbers. A parent of 0 is the document itself, while 0 as first child or next
// sibling means there is none.
struct SlotCase {
  int32_t slot;
  Offsets offsets;
  int32_t parent, firstChild, nextSibling;
};

struct IndexCase {
  const char16_t* text;
  std::vector<SlotCase> slots;
};

TEST(MarkupIndex, OffsetsAndLinksOfParsedDocuments) {
  // A byte order mark counts as a unit, so the element behind it starts at 1. With text around a
  // child, as in the fourth case, the child starts at 3 + 5 = 8, and the text gets no slot.
  const IndexCase cases[] = {
      {u"<a/>", {{1, {0, 3, 2, 3}, 0, 0, 0}}},
      {u"\uFEFF<a/>", {{1, {1, 4, 3, 4}, 0, 0, 0}}},
      {u"<a><b/><d/></a>",
       {{1, {0, 2, 11, 14}, 0, 2, 0}, {2, {3, 6, 5, 6}, 1, 0, 3}, {3, {7, 10, 9, 10}, 1, 0, 0}}},
      {u"<a>hello<b/>world</a>", {{1, {0, 2, 17, 20}, 0, 2, 0}, {2, {8, 11, 10, 11}, 1, 0, 0}}},
      {u"<a x='>'></a>", {{1, {0, 6, 9, 12}, 0, 0, 0}}},
      {u"<a><b><c/></b></a >",
       {{1, {0, 2, 14, 18}, 0, 2, 0}, {2, {3, 5, 10, 13}, 1, 3, 0}, {3, {6, 9, 8, 9}, 2, 0, 0}}},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    CXMLMarkup doc;
    ASSERT_TRUE(doc.SetDocumentText(c.text)) << Narrow(doc.GetParseError());
    EXPECT_EQ(doc.GetSlot(0).firstChild, 1);
    // The count must match too, so an extra slot that no case lists would show.
    EXPECT_EQ(doc.GetNextFreeIndex(), static_cast<int32_t>(c.slots.size()) + 1);
    for (const SlotCase& s : c.slots) {
      const ElemPos& slot = doc.GetSlot(s.slot);
      EXPECT_EQ(OffsetsOf(slot), s.offsets) << "slot " << s.slot;
      EXPECT_EQ(slot.parent, s.parent) << "slot " << s.slot;
      EXPECT_EQ(slot.firstChild, s.firstChild) << "slot " << s.slot;
      EXPECT_EQ(slot.nextSibling, s.nextSibling) << "slot " << s.slot;
    }
  }
}

TEST(MarkupIndex, SlotCountFollowsTextLength) {
  CXMLMarkup doc;
  doc.SetDocumentText(std::u16string(63, u'x'));
  EXPECT_EQ(doc.SlotCount(), 8);
  doc.SetDocumentText(std::u16string(6400, u'x'));
  // The size is the length divided by 64, rounded down, plus 8: 63 units give 0 + 8 and 6400 give
  // 100 + 8. It is set even though this text holds no element and the parse fails.
  EXPECT_EQ(doc.SlotCount(), 108);
  doc.SetDocumentText(u"<a/>"); // never shrinks
  EXPECT_EQ(doc.SlotCount(), 108);
}

// Builds a root with the given number of empty children: 7 units for the root's two tags plus 4
// for each child.
std::u16string Flat(int children) {
  std::u16string text = u"<a>";
  for (int i = 0; i < children; ++i) {
    text += u"<b/>";
  }
  return text + u"</a>";
}

TEST(MarkupIndex, FullIndexGrowsByHalf) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(Flat(6))); // slot 8 is taken only to meet the end tag
  // The text has 31 units, so the index starts at 8 slots. Root and children fill 1 to 7, and the
  // slot tried for the end tag forces growth to 8 + 4 = 12. That slot is given back, so 8 is still
  // the next free one.
  EXPECT_EQ(doc.SlotCount(), 12);
  EXPECT_EQ(doc.GetNextFreeIndex(), 8);

  CXMLMarkup larger;
  ASSERT_TRUE(larger.SetDocumentText(Flat(20))); // 87 units: 9 -> 13 -> 19 -> 28
  EXPECT_EQ(larger.SlotCount(), 28);
  EXPECT_EQ(larger.GetNextFreeIndex(), 22);
  // The last of the 20 children has slot 21 and follows the root's 3 units and 19 children of 4
  // units each.
  EXPECT_EQ(larger.GetSlot(21).tagStart, 3 + 4 * 19);
}

TEST(MarkupIndex, FailedParseLeavesNoIndex) {
  CXMLMarkup doc;
  // A good parse first, so that anything left over from it would show up below.
  ASSERT_TRUE(doc.SetDocumentText(u"<a><b/></a>"));
  for (const char16_t* bad : {u"<a><b/><c/>", u"", u"</a>", u"plain text"}) {
    SCOPED_TRACE(Narrow(bad));
    EXPECT_FALSE(doc.SetDocumentText(bad));
    EXPECT_EQ(doc.GetNextFreeIndex(), 1);
    EXPECT_EQ(OffsetsOf(doc.GetSlot(0)), (Offsets{0, 0, 0, 0}));
    EXPECT_EQ(doc.GetSlot(0).firstChild, 0);
    EXPECT_FALSE(doc.HasRootElement());
    EXPECT_EQ(doc.GetDocumentText(), bad);
  }
}

TEST(MarkupIndex, SlotAccessOutsideIndexThrows) {
  const CXMLMarkup doc;
  EXPECT_THROW(doc.GetSlot(-1), std::out_of_range);
  // The limit is the slot count, not the next free index: slot 7 is unused in a new object but can
  // be read.
  EXPECT_THROW(doc.GetSlot(8), std::out_of_range);
  EXPECT_NO_THROW(doc.GetSlot(7));
}

TEST(MarkupIndex, SettingTextClearsPosition) {
  CXMLMarkup doc;
  ASSERT_TRUE(doc.SetDocumentText(u"<a x=\"1\"/>"));
  ASSERT_TRUE(doc.FindElement(u"a"));
  ASSERT_TRUE(doc.SetDocumentText(u"<a x=\"2\"/>"));
  EXPECT_EQ(doc.GetCurrentIndex(), 0);
  // Neither the old value nor the new one is returned, although the new text has an element of the
  // same name. A caller must find the element again after setting the text.
  EXPECT_EQ(doc.GetAttribute(u"x"), u"");
}

} // namespace
