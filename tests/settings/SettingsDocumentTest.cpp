// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/settings/SettingsTestUtil.h"

#include <climits>

namespace {

SettingsValues ExampleValues() {
  return {u"C:\\Docs", u"c:\\temp", 1, 2};
}

TEST(SettingsDocument, ExampleIsExactly216Bytes) {
  const std::string bytes = EncodeSettingsFile(ExampleValues());
  ASSERT_EQ(bytes.size(), 216u);
  EXPECT_EQ(bytes.substr(0, 12), std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12));
  EXPECT_EQ(bytes.substr(208), std::string("/\0>\0\r\0\n\0", 8));
  EXPECT_EQ(bytes,
            Utf16Le("<?xml version=\"1.0\"?>\r\n"
                    "<Settings lastDir=\"C:\\Docs\" outputDir=\"c:\\temp\" imageFormat=\"1\" "
                    "imageQuality=\"2\"/>\r\n"));
  EXPECT_EQ(BuildSettingsDocument(ExampleValues()).size(), 107u);
}

TEST(SettingsDocument, ValuesRoundTrip) {
  const SettingsValues cases[] = {
      ExampleValues(),
      {u"/home/u/R&D <new>", u"/tmp/it's \"here\"", -1, 7},
      {u"", u"", 0, 0},
      {u"/home/\u00e9l\u00e8ve/\u6587\u4ef6 \U0001F600", u"/x", INT32_MIN, INT32_MAX},
      {u"/a/&amp;/&lt;", u"/b\r\n\t", 2, 3},
  };
  for (const SettingsValues& written : cases) {
    SCOPED_TRACE(Narrow(written.lastDir));
    SettingsValues read{u"stale", u"stale", 99, 99};
    ASSERT_TRUE(ParseSettingsBytes(EncodeSettingsFile(written), read));
    EXPECT_EQ(read.lastDir, written.lastDir);
    EXPECT_EQ(read.outputDir, written.outputDir);
    EXPECT_EQ(read.imageFormat, written.imageFormat);
    EXPECT_EQ(read.imageQuality, written.imageQuality);
  }
}

// The choice to go on after errors is written only when set: a file of defaults keeps the bytes
// it always had, and a file written before the choice existed reads as not set.
TEST(SettingsDocument, GoOnAfterErrorsIsWrittenOnlyWhenSet) {
  SettingsValues values = ExampleValues();
  EXPECT_EQ(EncodeSettingsFile(values).size(), 216u);
  SettingsValues read{u"stale", u"stale", 99, 99, true};
  ASSERT_TRUE(ParseSettingsBytes(EncodeSettingsFile(values), read));
  EXPECT_FALSE(read.goOnAfterErrors);

  values.goOnAfterErrors = true;
  const std::u16string text = BuildSettingsDocument(values);
  EXPECT_NE(text.find(u"imageQuality=\"2\" goOnAfterErrors=\"1\"/>"), std::u16string::npos)
      << Narrow(text);
  ASSERT_TRUE(ParseSettingsBytes(EncodeSettingsFile(values), read));
  EXPECT_TRUE(read.goOnAfterErrors);

  const std::pair<const char*, bool> written[] = {
      {"<Settings goOnAfterErrors=\"0\"/>", false},
      {"<Settings goOnAfterErrors=\"yes\"/>", false},
      {"<Settings goOnAfterErrors=\"2\"/>", true},
  };
  for (const auto& [document, expected] : written) {
    SCOPED_TRACE(document);
    ASSERT_TRUE(ParseSettingsBytes(Utf16Le(document), read));
    EXPECT_EQ(read.goOnAfterErrors, expected);
  }
}

// The colour mode is written only when it is not colour: a file of defaults keeps the bytes it
// always had, and a grey or black-and-white one differs from it by the one attribute inserted
// before the end of the element, which a reader that asks for its fields by name passes over.
TEST(SettingsDocument, ColourModeIsWrittenOnlyWhenNotColour) {
  const std::string colour = EncodeSettingsFile(ExampleValues());
  EXPECT_EQ(colour.size(), 216u);
  const std::string insertedAt = Utf16Le("/>\r\n", false);
  for (const bool goOn : {false, true}) {
    SettingsValues values = ExampleValues();
    values.goOnAfterErrors = goOn;
    const std::string plain = EncodeSettingsFile(values);
    for (const int32_t mode : {1, 2}) {
      SCOPED_TRACE(testing::Message() << "goOn " << goOn << " mode " << mode);
      values.colourMode = mode;
      const std::string bytes = EncodeSettingsFile(values);
      std::string expected = plain;
      expected.insert(plain.rfind(insertedAt),
                      Utf16Le(" colourMode=\"" + std::to_string(mode) + "\"", false));
      EXPECT_EQ(bytes, expected);
      SettingsValues read{u"stale", u"stale", 99, 99, !goOn, 99};
      ASSERT_TRUE(ParseSettingsBytes(bytes, read));
      EXPECT_EQ(read.colourMode, mode);
      EXPECT_EQ(read.goOnAfterErrors, goOn);
      EXPECT_EQ(read.imageFormat, 1);
      EXPECT_EQ(read.imageQuality, 2);
      EXPECT_EQ(read.outputDir, u"c:\\temp");
    }
    values.colourMode = 0;
    EXPECT_EQ(EncodeSettingsFile(values), plain);
    SettingsValues read{u"stale", u"stale", 99, 99, !goOn, 99};
    ASSERT_TRUE(ParseSettingsBytes(plain, read));
    EXPECT_EQ(read.colourMode, 0); // absent reads as colour
  }
}

TEST(SettingsDocument, SpecialCharactersAreEscapedInTheFile) {
  const std::u16string text = BuildSettingsDocument({u"a&b", u"<\">", -1, 0});
  EXPECT_NE(text.find(u"lastDir=\"a&amp;b\""), std::u16string::npos) << Narrow(text);
  EXPECT_NE(text.find(u"outputDir=\"&lt;&quot;&gt;\""), std::u16string::npos) << Narrow(text);
  EXPECT_NE(text.find(u"imageFormat=\"-1\""), std::u16string::npos) << Narrow(text);
}

TEST(SettingsDocument, FilesThatDoNotLoad) {
  const std::string cases[] = {
      "",
      Utf16Le(""),
      Utf16Le("<Config lastDir=\"x\"/>"),
      Utf16Le("<settings lastDir=\"x\"/>"),
      Utf16Le("<SettingsX lastDir=\"x\"/>"),
      "\xFF\xFE<Settings lastDir=\"x\"/>",                        // mark, then 8-bit text
      "<?xml version=\"1.0\"?>\r\n<Settings lastDir=\"x\"/>\r\n", // 8-bit text
      Utf16Le("<?xml version=\"1.0\"?>\r\n"),                     // no element
      Utf16Le("<Settings lastDir=\"x\">"),                        // never closed
      Utf16Le("<!-- <Settings imageFormat=\"1\"/> -->"),
      Utf16Le("<?xml version=\"1.0\"?>") + std::string(2, '\0') +
          Utf16Le("<Settings/>", false), // a code unit 0 ends the text
      std::string("\xFE\xFF\0<\0S", 6),  // big-endian
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    SettingsValues values{u"kept", u"kept", 5, 6};
    EXPECT_FALSE(ParseSettingsBytes(bytes, values));
    EXPECT_EQ(values.lastDir, u"kept");
    EXPECT_EQ(values.outputDir, u"kept");
    EXPECT_EQ(values.imageFormat, 5);
    EXPECT_EQ(values.imageQuality, 6);
  }
}

TEST(SettingsDocument, FilesThatLoad) {
  struct Case {
    std::string bytes;
    SettingsValues expected;
  };
  const Case cases[] = {
      {Utf16Le("<Settings imageFormat=\"2\"/>"), {u"", u"", 2, 0}},
      {Utf16Le("<Settings imageFormat=\"2\"/>", false), {u"", u"", 2, 0}},
      {Utf16Le("<Settings/>"), {u"", u"", 0, 0}},
      {Utf16Le("<Settings></Settings>"), {u"", u"", 0, 0}},
      {Utf16Le("<Settings imageQuality=\"3x\" imageFormat=\"x3\"/>"), {u"", u"", 0, 3}},
      {Utf16Le("<Settings lastDir=x imageFormat=\" +1\"/>"), {u"", u"", 1, 0}},
      {Utf16Le("<?xml version=\"1.0\"?><!-- note --><?other?>\r\n"
               "<Settings outputDir='/o' lastDir=\"/l\"/><Config/>"),
       {u"/l", u"/o", 0, 0}},
      {Utf16Le("<Settings imageFormat=\"99999999999\" imageQuality=\"-99999999999\"/>"),
       {u"", u"", INT32_MAX, INT32_MIN}},
      // What a later version may add, an attribute or an element, is passed over: that is how
      // an earlier version reads colourMode.
      {Utf16Le("<Settings imageFormat=\"1\" laterChoice=\"3\"><Later a=\"1\"/></Settings>"),
       {u"", u"", 1, 0}},
      // An odd length: the last byte pairs with a zero.
      {Utf16Le("<Settings imageFormat=\"1\"/>") + "\x20", {u"", u"", 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    SettingsValues values{u"stale", u"stale", 9, 9};
    ASSERT_TRUE(ParseSettingsBytes(c.bytes, values));
    EXPECT_EQ(values.lastDir, c.expected.lastDir);
    EXPECT_EQ(values.outputDir, c.expected.outputDir);
    EXPECT_EQ(values.imageFormat, c.expected.imageFormat);
    EXPECT_EQ(values.imageQuality, c.expected.imageQuality);
  }
}

TEST(SettingsDocument, ReadDecimal) {
  struct Case {
    const char16_t* text;
    int32_t value;
  };
  const Case cases[] = {
      {u"0", 0},
      {u"2", 2},
      {u"-1", -1},
      {u"+7", 7},
      {u"007", 7},
      {u" \t\r\n12", 12},
      {u"3x", 3},
      {u"x3", 0},
      {u"", 0},
      {u"-", 0},
      {u"- 1", 0},
      {u"1 2", 1},
      {u"2147483647", INT32_MAX},
      {u"2147483648", INT32_MAX},
      {u"-2147483648", INT32_MIN},
      {u"-2147483649", INT32_MIN},
      {u"99999999999999999999999999", INT32_MAX},
      {u"-99999999999999999999999999", INT32_MIN},
      {u"\u0663", 0}, // digits other than ASCII are no digits here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadDecimal(c.text), c.value) << Narrow(c.text);
  }
}

} // namespace
