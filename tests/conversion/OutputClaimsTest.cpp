// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"

#include "conversion/ConvertDocument.h"
#include "conversion/OutputClaims.h"

#include <gtest/gtest.h>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

// The second claim of a case. A case that names no format claims Jpeg, as the first claim does, so
// only the case with Png differs by format.
struct Document {
  std::string path;
  std::string outputDir;
  ImageFormat format = ImageFormat::Jpeg;
};

} // namespace

// A conflict needs the same output folder, image name and format from a different document; each
// case changes one of these or spells it another way.
TEST(OutputClaims, claims_conflict_only_where_images_would_be_replaced) {
  TemporaryFolder folder;
  fs::create_directories(folder / "pdfs");
  fs::create_directories(folder / "other");
  fs::create_directories(folder / "out");
  fs::create_directories(folder / "elsewhere");
  // A second route to the same folder: claims compared by the text of the path alone would miss
  // that the images land in one place.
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
      {"other format", {(folder / "other" / "report.pdf").string(), out, ImageFormat::Png}, false},
      {"other name", {(folder / "other" / "summary.pdf").string(), out}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, so that a claim left by one cannot decide the next.
    OutputClaims claims;
    // Claim returns nothing when it succeeds, and otherwise the path of the document that holds
    // the names; hence success is asserted as false.
    ASSERT_FALSE(claims.Claim(report, out, ImageFormat::Jpeg));
    const auto conflict = claims.Claim(c.later.path, c.later.outputDir, c.later.format);
    EXPECT_EQ(conflict.has_value(), c.conflicts);
    if (conflict) {
      EXPECT_EQ(*conflict, report);
    }
  }
}

// Names are held while any conversion of their file wrote images or still runs; a conversion that
// wrote nothing gives them back once no other conversion of the same file holds them.
TEST(OutputClaims, claims_settle_by_what_each_conversion_of_the_file_did) {
  const std::string out = "/srv/out";
  // Asks whether the names are held by trying to claim them for a document of the same name in
  // another folder. A claim that succeeds is settled at once as having written nothing, so asking
  // leaves no trace and can be repeated.
  const auto other = [&](OutputClaims& claims) {
    const auto conflict = claims.Claim("/b/report.pdf", out, ImageFormat::Gif);
    if (!conflict)
      claims.Settle("/b/report.pdf", out, ImageFormat::Gif, false);
    return conflict.has_value();
  };
  {
    OutputClaims claims; // wrote nothing: given back
    ASSERT_FALSE(claims.Claim("/a/report.pdf", out, ImageFormat::Gif));
    claims.Settle("/a/report.pdf", out, ImageFormat::Gif, false);
    EXPECT_FALSE(other(claims));
  }
  {
    OutputClaims claims; // wrote images: kept
    ASSERT_FALSE(claims.Claim("/a/report.pdf", out, ImageFormat::Gif));
    claims.Settle("/a/report.pdf", out, ImageFormat::Gif, true);
    EXPECT_TRUE(other(claims));
    claims.Settle("/b/report.pdf", out, ImageFormat::Gif, false); // not the owner: no effect
    EXPECT_TRUE(other(claims));
  }
  {
    OutputClaims claims; // listed twice: the second, empty-handed, leaves the first's claim
    ASSERT_FALSE(claims.Claim("/a/report.pdf", out, ImageFormat::Gif));
    claims.Settle("/a/report.pdf", out, ImageFormat::Gif, true);
    // Another spelling of the same path, which has to count as the same document and so meets no
    // conflict.
    ASSERT_FALSE(claims.Claim("/a/./report.pdf", out, ImageFormat::Gif));
    claims.Settle("/a/./report.pdf", out, ImageFormat::Gif, false);
    EXPECT_TRUE(other(claims));
  }
  {
    OutputClaims claims; // nested: an inner conversion of the same file ends while the outer runs
    ASSERT_FALSE(claims.Claim("/a/report.pdf", out, ImageFormat::Gif));
    // The file now holds its names twice. The first empty-handed settlement leaves one holder, so
    // the names stay taken; the second leaves none and frees them.
    ASSERT_FALSE(claims.Claim("/a/report.pdf", out, ImageFormat::Gif));
    claims.Settle("/a/report.pdf", out, ImageFormat::Gif, false);
    EXPECT_TRUE(other(claims));
    claims.Settle("/a/report.pdf", out, ImageFormat::Gif, false);
    EXPECT_FALSE(other(claims));
  }
  {
    OutputClaims claims;
    ASSERT_FALSE(claims.Claim("/a/report.pdf", out, ImageFormat::Gif));
    // Clearing drops even a claim that was never settled.
    claims.Clear();
    EXPECT_FALSE(other(claims));
  }
}

// The later document comes first in the arguments and the earlier one, whose images are at risk,
// second.
TEST(OutputClaims, claims_message_names_both_documents) {
  EXPECT_EQ(OutputClaims::ConflictMessage("/b/report.pdf", "/a/report.pdf"),
            "Images of /b/report.pdf would replace those of /a/report.pdf, written earlier in "
            "this batch.");
}
