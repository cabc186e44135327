#include "ConversionTestSupport.h"

#include "ConvertDocument.h"
#include "OutputClaims.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

struct Document {
  std::string path;
  std::string outputDir;
  int format = kImageFormatJpeg;
};

} // namespace

TEST(OutputClaims, claims_conflict_only_where_images_would_be_replaced) {
  TemporaryFolder folder;
  fs::create_directories(folder / "pdfs");
  fs::create_directories(folder / "other");
  fs::create_directories(folder / "out");
  fs::create_directories(folder / "elsewhere");
  fs::create_directory_symlink(folder / "out", folder / "out-link");
  const std::string out = (folder / "out").string();
  const std::string report = (folder / "pdfs" / "report.pdf").string();
  struct Case {
    const char* name;
    Document later;
    bool conflicts;
  };
  const Case cases[] = {
      {"same name, other folder", {(folder / "other" / "report.pdf").string(), out}, true},
      {"same name through a link to the folder",
       {(folder / "other" / "report.pdf").string(), (folder / "out-link").string()},
       true},
      {"same file written differently",
       {(folder / "pdfs" / "." / "report.pdf").string(), out},
       false},
      {"other output folder",
       {(folder / "other" / "report.pdf").string(), (folder / "elsewhere").string()},
       false},
      {"other format", {(folder / "other" / "report.pdf").string(), out, kImageFormatPng}, false},
      {"other name", {(folder / "other" / "summary.pdf").string(), out}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputClaims claims;
    claims.Claim(report, out, kImageFormatJpeg);
    const auto conflict = claims.ConflictFor(c.later.path, c.later.outputDir, c.later.format);
    EXPECT_EQ(conflict.has_value(), c.conflicts);
    if (conflict) {
      EXPECT_EQ(*conflict, report);
    }
  }
}

TEST(OutputClaims, claims_are_given_back_only_by_their_document) {
  const std::string out = "/srv/out";
  OutputClaims claims;
  claims.Claim("/a/report.pdf", out, kImageFormatGif);
  claims.Release("/b/report.pdf", out, kImageFormatGif); // not the owner: nothing happens
  EXPECT_EQ(claims.ConflictFor("/b/report.pdf", out, kImageFormatGif), "/a/report.pdf");
  claims.Release("/a/report.pdf", out, kImageFormatGif);
  EXPECT_FALSE(claims.ConflictFor("/b/report.pdf", out, kImageFormatGif));
  claims.Claim("/b/report.pdf", out, kImageFormatGif);
  claims.Clear();
  EXPECT_FALSE(claims.ConflictFor("/a/report.pdf", out, kImageFormatGif));
}

TEST(OutputClaims, claims_message_names_both_documents) {
  EXPECT_EQ(OutputClaims::ConflictMessage("/b/report.pdf", "/a/report.pdf"),
            "Images of /b/report.pdf would replace those of /a/report.pdf, written earlier in "
            "this batch.");
}
