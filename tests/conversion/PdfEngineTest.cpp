// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/PdfEngine.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::TemporaryFolder;

namespace {

// Exercises the PDF engine on documents generated for each test. Data takes one path:
// PdfEngine::Start, PdfDocument::Open, AcquirePage with an optional box and annotation choice,
// then CopyPage into a PageSlot, whose View the pixel helpers read. A failure shows as an empty or
// false result, with a reason or failure kind where the caller passes somewhere to put it. Engines
// are declared before the documents, pages and slots that depend on them, so that they are
// destroyed last.
std::optional<PageSize> FirstPageSize(const fs::path& pdf) {
  const auto engine = PdfEngine::Start();
  auto document = PdfDocument::Open(*engine, pdf.string());
  if (!document)
    return std::nullopt;
  auto page = document->AcquirePage(0);
  if (!page)
    return std::nullopt;
  return page->Size();
}

// Assumes three bytes a pixel, so it suits only RGB views without alpha. Row supplies the row's
// start, whatever the stride; x, y and channel are not checked against the view.
int ValueAt(const PixelView& view, int x, int y, int channel) {
  return view.Row(y)[x * 3 + channel];
}

} // namespace

TEST(PdfEngine, engine_page_size_is_the_displayed_box_in_whole_points) {
  struct Case {
    const char* name;
    fixtures::PageLayout page;
    int width;
    int height;
  };
  fixtures::PageLayout a4 = fixtures::SimplePage(fixtures::kA4WidthPt, fixtures::kA4HeightPt);
  fixtures::PageLayout letter =
      fixtures::SimplePage(fixtures::kLetterWidthPt, fixtures::kLetterHeightPt);
  // A quarter turn swaps the displayed sides, while the half turn below leaves them as they are.
  fixtures::PageLayout turned = a4;
  turned.rotation = 90;
  fixtures::PageLayout upsideDown = letter;
  upsideDown.rotation = 180;
  fixtures::PageLayout cropped = fixtures::SimplePage(300, 200);
  // A box is given as left, top, width and height. The fractions lie on both sides of a half,
  // 100.4 becoming 100 and 50.6 becoming 51, which tells rounding to nearest from cutting off or
  // rounding up.
  cropped.cropBox = fixtures::Box{10, 20, 100.4, 50.6};
  fixtures::PageLayout croppedTurned = cropped;
  croppedTurned.rotation = 270;
  const Case cases[] = {{"A4", a4, 595, 842},
                        {"Letter", letter, 612, 792},
                        {"A4 turned", turned, 842, 595},
                        {"Letter upside down", upsideDown, 612, 792},
                        {"cropped", cropped, 100, 51},
                        {"cropped and turned", croppedTurned, 51, 100}};
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites the same file. That works because FirstPageSize closes its document and
    // engine before it returns.
    ASSERT_TRUE(fixtures::WritePdf(folder / "page.pdf", {c.page}));
    const auto size = FirstPageSize(folder / "page.pdf");
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.width);
    EXPECT_EQ(size->height, c.height);
  }
}

TEST(PdfEngine, engine_copies_a_page_white_with_its_content_in_place) {
  TemporaryFolder folder;
  fixtures::PageLayout page;
  page.widthPt = 100;
  page.heightPt = 50;
  page.withText = false;
  // On the unturned page this covers 10 to 30 points both across and down. The clockwise turn
  // takes a point (x, y) to (50 - y, x), so it is displayed from 20 to 40 across and 10 to 30
  // down.
  page.rects = {{{10, 10, 20, 20}, {0, 128, 0}}};
  page.rotation = 90; // displayed 50 wide and 100 tall, the rectangle near the top-right corner
  ASSERT_TRUE(fixtures::WritePdf(folder / "green.pdf", {page}));
  const auto engine = PdfEngine::Start();
  ASSERT_TRUE(engine);
  auto document = PdfDocument::Open(*engine, (folder / "green.pdf").string());
  ASSERT_TRUE(document);
  ASSERT_EQ(document->PageCount(), 1);
  auto loaded = document->AcquirePage(0);
  ASSERT_TRUE(loaded);
  PageSlot slot;
  // A zoom of 3 makes the displayed 50 x 100 points into 150 x 300 pixels, at 3 * 72 = 216 dots
  // per inch.
  ASSERT_TRUE(loaded->CopyPage(3, slot));
  const PixelView view = slot.View();
  ASSERT_EQ(view.width, 150);
  ASSERT_EQ(view.height, 300);
  EXPECT_EQ(view.dotsPerInch, 216);
  // Turned clockwise, the rectangle's top-left point (10, 10) lands at (50 - 10 - 20, 10) pt.
  EXPECT_EQ(ValueAt(view, 3 * 30, 3 * 20, 0), 0);
  EXPECT_EQ(ValueAt(view, 3 * 30, 3 * 20, 1), 128);
  // The points (5, 5) and (45, 95) both lie outside the turned rectangle. A value of 255 in red or
  // blue can only be paper, as the green has 0 in both.
  EXPECT_EQ(ValueAt(view, 3 * 5, 3 * 5, 0), 255);
  EXPECT_EQ(ValueAt(view, 3 * 45, 3 * 95, 2), 255);
}

TEST(PdfEngine, engine_draws_annotations_over_the_content) {
  TemporaryFolder folder;
  fixtures::PageLayout page;
  page.widthPt = 100;
  page.heightPt = 100;
  page.withText = false;
  page.rects = {{{0, 0, 100, 50}, {255, 255, 0}}};
  // The square spans 10 to 50 across and 20 to 80 down, so it straddles the lower edge of the
  // yellow band at 50.
  page.squareAnnotations = {{{10, 20, 40, 60}, {0, 0, 255}}};
  ASSERT_TRUE(fixtures::WritePdf(folder / "annotated.pdf", {page}));
  const auto engine = PdfEngine::Start();
  auto document = PdfDocument::Open(*engine, (folder / "annotated.pdf").string());
  ASSERT_TRUE(document);
  auto loaded = document->AcquirePage(0);
  ASSERT_TRUE(loaded);
  PageSlot slot;
  ASSERT_TRUE(loaded->CopyPage(1, slot));
  const PixelView view = slot.View();
  // Inside the square, over the yellow band and below it: blue.
  for (const auto& [x, y] : {std::pair{30, 30}, {30, 70}}) {
    // Red is 255 in both yellow and white, so 0 here shows that the annotation covers whatever
    // lies beneath it.
    EXPECT_EQ(ValueAt(view, x, y, 0), 0) << x << "," << y;
    EXPECT_EQ(ValueAt(view, x, y, 2), 255) << x << "," << y;
  }
  // Blue alone tells the two backgrounds apart: 0 in yellow, 255 in white.
  EXPECT_EQ(ValueAt(view, 80, 30, 2), 0);   // the yellow band beside it
  EXPECT_EQ(ValueAt(view, 80, 70, 2), 255); // white paper
}

TEST(PdfEngine, engine_open_refuses_what_it_cannot_read) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteDamagedPdf(folder / "damaged.pdf"));
  ASSERT_TRUE(fixtures::WriteTextFile(folder / "text.pdf", "plain text"));
  ASSERT_TRUE(fixtures::WriteTextFile(folder / "zero.pdf", ""));
  // This document is sound but needs a password, and the Open call below gives none.
  ASSERT_TRUE(fixtures::WriteEncryptedPdf(folder / "locked.pdf", 1, "secret", "owner"));
  const auto engine = PdfEngine::Start();
  // The last name is never written, so it stands for a path with no file.
  for (const char* name : {"damaged.pdf", "text.pdf", "zero.pdf", "locked.pdf", "missing.pdf"}) {
    SCOPED_TRACE(name);
    std::string reason;
    EXPECT_FALSE(PdfDocument::Open(*engine, (folder / name).string(), &reason));
    EXPECT_FALSE(reason.empty());
  }
  fs::create_directory(folder / "folder.pdf");
  // A directory whose name ends like a document's is refused as well. No reason is passed here,
  // which Open allows.
  EXPECT_FALSE(PdfDocument::Open(*engine, (folder / "folder.pdf").string()));
}

TEST(PdfEngine, engine_opens_an_encrypted_document_with_its_user_or_owner_password) {
  TemporaryFolder folder;
  const auto engine = PdfEngine::Start();
  struct Cipher {
    const char* name;
    fixtures::Encryption cipher;
  };
  for (const Cipher& c : {Cipher{"rc4-40", fixtures::Encryption::Rc4_40},
                          Cipher{"rc4-128", fixtures::Encryption::Rc4_128},
                          Cipher{"aes-128", fixtures::Encryption::Aes128},
                          Cipher{"aes-256", fixtures::Encryption::Aes256}}) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = folder / (std::string(c.name) + ".pdf");
    ASSERT_TRUE(fixtures::WriteEncryptedPdf(pdf, 2, "s3cret", "0wner", c.cipher));
    // Either password must open the document with the same result, as the loop body does not tell
    // them apart.
    for (const char* password : {"s3cret", "0wner"}) {
      OpenFailure failure = OpenFailure::Unreadable;
      auto document = PdfDocument::Open(*engine, pdf.string(), password, &failure);
      ASSERT_TRUE(document) << password;
      EXPECT_EQ(document->PageCount(), 2);
      // Loading the second page goes further than the page count, which alone could succeed
      // without reading any page.
      EXPECT_TRUE(document->AcquirePage(1));
    }
    // The password is a std::string so that it can hold a NUL. The explicit length 8 keeps s3cret,
    // the NUL and the x; built from the literal alone, the string would stop after 6 characters
    // and be the right password.
    struct Refusal {
      std::string password;
      OpenFailure failure;
    };
    // A password with a NUL must not open the document as the text before the NUL would.
    for (const Refusal& r :
         {Refusal{"", OpenFailure::NeedsPassword}, Refusal{"S3CRET", OpenFailure::WrongPassword},
          Refusal{std::string("s3cret\0x", 8), OpenFailure::WrongPassword}}) {
      // Starts as a value that none of the refusals expects, so an Open that leaves it untouched
      // fails the comparison.
      OpenFailure failure = OpenFailure::Unreadable;
      std::string reason;
      EXPECT_FALSE(PdfDocument::Open(*engine, pdf.string(), r.password, &failure, &reason));
      EXPECT_EQ(failure, r.failure) << r.password;
      EXPECT_FALSE(reason.empty());
    }
  }
}

TEST(PdfEngine, engine_open_with_a_password_reports_other_faults_as_unreadable) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteDamagedPdf(folder / "damaged.pdf"));
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "plain.pdf", 1));
  const auto engine = PdfEngine::Start();
  for (const auto& [name, expected] : {std::pair{"damaged.pdf", OpenFailure::Unreadable},
                                       std::pair{"missing.pdf", OpenFailure::Missing}}) {
    // NeedsPassword is the answer neither case wants: a password was given, and what is wrong lies
    // in the file or its absence. An untouched value is therefore noticed too.
    OpenFailure failure = OpenFailure::NeedsPassword;
    EXPECT_FALSE(PdfDocument::Open(*engine, (folder / name).string(), "pw", &failure));
    EXPECT_EQ(failure, expected) << name;
  }
  // A document that needs no password opens whatever password comes with it.
  EXPECT_TRUE(PdfDocument::Open(*engine, (folder / "plain.pdf").string(), "pw", nullptr));
}

TEST(PdfEngine, engine_acquire_page_fails_cleanly_outside_the_page_tree) {
  TemporaryFolder folder;
  // Writes a tree that claims three pages but holds one.
  ASSERT_TRUE(fixtures::WritePdfWithMissingPages(folder / "gap.pdf", 3, 1));
  const auto engine = PdfEngine::Start();
  auto document = PdfDocument::Open(*engine, (folder / "gap.pdf").string());
  ASSERT_TRUE(document);
  EXPECT_EQ(document->PageCount(), 1); // the tree counted 3 and was rebuilt from the one there
  EXPECT_TRUE(document->PageTree().rebuilt);
  // The count the tree claimed stays available after the rebuild, separate from PageCount, so a
  // caller can tell how many pages were lost.
  EXPECT_EQ(document->PageTree().pagesCounted, 3);
  EXPECT_TRUE(document->AcquirePage(0));
  // Page numbers start at 0 and only those below PageCount are valid. One past the end and a
  // negative one both give an empty result.
  EXPECT_FALSE(document->AcquirePage(1));
  EXPECT_FALSE(document->AcquirePage(-1));
}

// A catalog whose /Pages is no dictionary: the pages are found by their objects, alike in every
// copy that is opened.
TEST(PdfEngine, engine_open_finds_the_pages_of_an_unreadable_tree) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdfWithBrokenPageTree(folder / "tree.pdf"));
  const auto engine = PdfEngine::Start();
  // The second pass opens the file anew after the first document is closed, so the rebuild has to
  // happen again and reach the same pages.
  for (int copy = 0; copy < 2; ++copy) {
    auto document = PdfDocument::Open(*engine, (folder / "tree.pdf").string());
    ASSERT_TRUE(document);
    EXPECT_EQ(document->PageCount(), 2);
    EXPECT_TRUE(document->PageTree().rebuilt);
    EXPECT_TRUE(document->AcquirePage(1));
  }
}

TEST(PdfEngine, engine_documents_render_side_by_side_on_thread_engines) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WriteSimplePdf(folder / "doc.pdf", 6, 300, 300));
  const auto engine = PdfEngine::Start();
  // One counter for each thread, sized before any thread starts. Each thread writes only its own
  // element, so no lock is needed as long as the vector is not resized.
  std::vector<int> pagesDrawn(3, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those locals go away.
    threads.emplace_back([&, t] {
      // Each thread opens the file through its own engine and shares neither context nor document
      // with the others.
      const auto own = engine->StartForThread();
      std::optional<PdfDocument> document =
          own ? PdfDocument::Open(*own, (folder / "doc.pdf").string()) : std::nullopt;
      PageSlot slot;
      // If the engine or the document failed, the loop does not run and the counter stays 0, so
      // the failure shows in the final comparison.
      for (int i = 0; document && i < document->PageCount(); ++i) {
        auto page = document->AcquirePage(i);
        // A page of 300 points at zoom 2 must be 600 pixels wide to count.
        if (page && page->CopyPage(2, slot) && slot.View().width == 600)
          ++pagesDrawn[static_cast<std::size_t>(t)];
      }
      // Releases the pixels on this thread while its engine is still alive.
      slot.Clear();
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Comparing the whole vector shows which thread fell short and by how many of its 6 pages.
  EXPECT_EQ(pagesDrawn, (std::vector<int>{6, 6, 6}));
}

// MuPDF's resource store compares cached PDF objects across the documents that use it; a store
// shared by two threads let one thread read a document that the other was closing.
TEST(PdfEngine, engine_thread_engines_keep_their_caches_apart) {
  const auto engine = PdfEngine::Start();
  ASSERT_TRUE(engine);
  const auto first = engine->StartForThread();
  const auto second = engine->StartForThread();
  ASSERT_TRUE(first && second);
  // Compares the store pointers inside the MuPDF contexts. A context made by fz_clone_context
  // keeps the store of its source, so unequal pointers show that these are not such clones.
  EXPECT_NE(first->Context()->store, engine->Context()->store);
  EXPECT_NE(first->Context()->store, second->Context()->store);
}

TEST(PdfEngine, engine_memory_limit_fails_the_copy_and_keeps_the_engine_usable) {
  TemporaryFolder folder;
  ASSERT_TRUE(fixtures::WritePdf(
      folder / "doc.pdf", {fixtures::SimplePage(2000, 2000), fixtures::SimplePage(100, 100)}));
  EngineOptions options;
  // 32 MiB is 33554432 bytes. The large page at zoom 2 needs 48000000 for its pixels, the small
  // one only 200 * 200 * 3 = 120000.
  options.memoryLimit = 32u << 20;
  const auto engine = PdfEngine::Start(options);
  ASSERT_TRUE(engine);
  auto document = PdfDocument::Open(*engine, (folder / "doc.pdf").string());
  ASSERT_TRUE(document);
  PageSlot slot;
  std::string reason;
  auto big = document->AcquirePage(0);
  // Loading the large page stays within the limit; it is the copy that has to fail.
  ASSERT_TRUE(big);
  EXPECT_FALSE(big->CopyPage(2, slot, &reason)); // 4000 x 4000 x 3 bytes
  EXPECT_FALSE(reason.empty());
  // A failed copy leaves the slot empty, with no partly drawn page in it.
  EXPECT_TRUE(slot.IsEmpty());
  auto small = document->AcquirePage(1);
  ASSERT_TRUE(small);
  // Uses the same engine, document and slot as the failed copy, so none of them may be left in a
  // bad state by it.
  EXPECT_TRUE(small->CopyPage(2, slot));
  EXPECT_EQ(slot.View().width, 200);
}

namespace {

// Every channel is either 0 or 255, so these colours can be compared exactly, and any two of them
// differ in at least one channel.
constexpr fixtures::Color kRed{255, 0, 0};
constexpr fixtures::Color kGreen{0, 255, 0};
constexpr fixtures::Color kBlue{0, 0, 255};
constexpr fixtures::Color kYellow{255, 255, 0};
constexpr fixtures::Color kMagenta{255, 0, 255};

// A 200 x 100 pt page whose boxes nest, each painted its own colour over the one around it:
// media red, crop green, bleed blue, trim yellow, art magenta.
fixtures::PageLayout PageWithEveryBox() {
  fixtures::PageLayout page;
  page.widthPt = 200;
  page.heightPt = 100;
  page.withText = false;
  page.cropBox = fixtures::Box{20, 10, 160, 80};
  page.bleedBox = fixtures::Box{30, 15, 140, 70};
  page.trimBox = fixtures::Box{40, 20, 120, 60};
  page.artBox = fixtures::Box{50, 25, 100, 50};
  // Painted from the outermost box inwards, since a later rectangle covers an earlier one. Each
  // box is centred on the page, so its colour shows as a ring at least 5 points wide that looks
  // the same after a turn.
  page.rects = {{{0, 0, 200, 100}, kRed},
                {*page.cropBox, kGreen},
                {*page.bleedBox, kBlue},
                {*page.trimBox, kYellow},
                {*page.artBox, kMagenta}};
  return page;
}

// A drawn page with the engine that its pixels belong to, which must outlive them.
struct DrawnPage {
  // The member order matters: members are destroyed in reverse, so the slot gives up its pixels
  // before the engine ends.
  std::unique_ptr<PdfEngine> engine;
  PageSlot slot;
  PixelView View() const { return slot.View(); }
};

// The first page of pdf acquired as drawing says and drawn at one pixel a point.
std::unique_ptr<DrawnPage> DrawFirstPage(const fs::path& pdf, const PageDrawing& drawing) {
  auto drawn = std::make_unique<DrawnPage>();
  drawn->engine = PdfEngine::Start();
  // The document and page are locals that close on return; only the engine and the copied pixels
  // stay with the caller. A null result means that opening, loading or copying failed.
  auto document = PdfDocument::Open(*drawn->engine, pdf.string());
  if (!document)
    return nullptr;
  auto page = document->AcquirePage(0, drawing);
  if (!page || !page->CopyPage(1, drawn->slot))
    return nullptr;
  return drawn;
}

// Compares without tolerance, so it suits points well inside a flat area and not ones on an edge,
// where colours may blend.
bool PixelIs(const PixelView& view, int x, int y, const fixtures::Color& color) {
  return ValueAt(view, x, y, 0) == color.red && ValueAt(view, x, y, 1) == color.green &&
         ValueAt(view, x, y, 2) == color.blue;
}

} // namespace

TEST(PdfEngine, engine_draws_the_box_it_is_asked_for) {
  struct Case {
    const char* name;
    int rotation;
    PageBox box;
    int width;
    int height;
    fixtures::Color corner; // the colour of the image's top-left corner
  };
  // Sizes are those displayed after the turn: the trim box of 120 x 60 becomes 60 x 120 at 270
  // degrees. The corner colour is the ring just inside the box, so a box drawn from the wrong
  // place shows even when its size is right.
  const Case cases[] = {{"media", 0, PageBox::Media, 200, 100, kRed},
                        {"crop", 0, PageBox::Crop, 160, 80, kGreen},
                        {"bleed", 0, PageBox::Bleed, 140, 70, kBlue},
                        {"trim", 0, PageBox::Trim, 120, 60, kYellow},
                        {"art", 0, PageBox::Art, 100, 50, kMagenta},
                        {"media turned", 90, PageBox::Media, 100, 200, kRed},
                        {"crop turned", 90, PageBox::Crop, 80, 160, kGreen},
                        {"trim turned", 270, PageBox::Trim, 60, 120, kYellow}};
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::PageLayout layout = PageWithEveryBox();
    layout.rotation = c.rotation;
    ASSERT_TRUE(fixtures::WritePdf(folder / "boxes.pdf", {layout}));
    const auto slot = DrawFirstPage(folder / "boxes.pdf", {c.box, true});
    ASSERT_TRUE(slot);
    const PixelView view = slot->View();
    ASSERT_EQ(view.width, c.width);
    ASSERT_EQ(view.height, c.height);
    EXPECT_TRUE(PixelIs(view, 1, 1, c.corner));
    // Two from the end mirrors the point (1, 1), as the last pixel is at width - 1. Together the
    // two corners catch an image that is shifted.
    EXPECT_TRUE(PixelIs(view, c.width - 2, c.height - 2, c.corner));
    EXPECT_TRUE(PixelIs(view, c.width / 2, c.height / 2, kMagenta)); // every box holds the art
  }
}

TEST(PdfEngine, engine_default_box_is_the_crop_box_drawn_as_before) {
  TemporaryFolder folder;
  fixtures::PageLayout layout = PageWithEveryBox();
  layout.rotation = 90;
  ASSERT_TRUE(fixtures::WritePdf(folder / "boxes.pdf", {layout}));
  const auto engine = PdfEngine::Start();
  auto document = PdfDocument::Open(*engine, (folder / "boxes.pdf").string());
  ASSERT_TRUE(document);
  // No drawing choice is passed, so this takes the defaults that the test compares with an
  // explicit crop box.
  auto plain = document->AcquirePage(0);
  ASSERT_TRUE(plain);
  PageSlot before;
  ASSERT_TRUE(plain->CopyPage(2, before));
  const auto chosen = DrawFirstPage(folder / "boxes.pdf", {PageBox::Crop, true});
  ASSERT_TRUE(chosen);
  // The same pixels at one pixel a point: the crop box, turned.
  const PixelView view = chosen->View();
  ASSERT_EQ(view.width, 80);
  ASSERT_EQ(view.height, 160);
  EXPECT_EQ(before.View().width, 160);
  EXPECT_EQ(before.View().height, 320);
  // Pixel (2, 2) at zoom 2 is the same place as pixel (1, 1) at zoom 1, so both checks look at one
  // point of the page.
  EXPECT_TRUE(PixelIs(before.View(), 2, 2, kGreen));
  EXPECT_TRUE(PixelIs(view, 1, 1, kGreen));
}

TEST(PdfEngine, engine_box_a_page_lacks_falls_back_and_every_box_is_cut_to_the_media_box) {
  struct Case {
    const char* name;
    fixtures::PageLayout page;
    bool inherited; // media and crop boxes given by the page tree's root
    PageBox box;
    int width;
    int height;
  };
  fixtures::PageLayout bare = fixtures::SimplePage(200, 100);
  fixtures::PageLayout cropped = fixtures::SimplePage(200, 100);
  cropped.cropBox = fixtures::Box{10, 10, 120, 60};
  fixtures::PageLayout overhanging = cropped;
  overhanging.bleedBox = fixtures::Box{-20, -10, 100, 60}; // 80 x 50 within the media box
  overhanging.trimBox = fixtures::Box{300, 300, 20, 20};   // wholly outside it: no trim box
  overhanging.artBox = fixtures::Box{150, 0, 0, 40};       // no area: no art box
  fixtures::PageLayout bigCrop = fixtures::SimplePage(200, 100);
  // Spans -50 to 350 both ways and so covers the whole 200 x 100 page: after the cut nothing is
  // cropped.
  bigCrop.cropBox = fixtures::Box{-50, -50, 400, 400}; // cut to the media box
  fixtures::PageLayout inheritedBoxes = fixtures::SimplePage(300, 200);
  inheritedBoxes.cropBox = fixtures::Box{10, 20, 100, 50};
  // The size alone tells which box was used: among the pages of 200 x 100, 120 x 60 is the crop
  // box and 80 x 50 the cut bleed box. A missing or unusable box falls back to the crop box, and a
  // missing crop box to the media box.
  const Case cases[] = {
      {"trim of a bare page is its media box", bare, false, PageBox::Trim, 200, 100},
      {"crop of a bare page is its media box", bare, false, PageBox::Crop, 200, 100},
      {"art without one is the crop box", cropped, false, PageBox::Art, 120, 60},
      {"bleed without one is the crop box", cropped, false, PageBox::Bleed, 120, 60},
      {"media beside a crop box", cropped, false, PageBox::Media, 200, 100},
      {"bleed past the media box is cut", overhanging, false, PageBox::Bleed, 80, 50},
      {"trim outside the media box falls back", overhanging, false, PageBox::Trim, 120, 60},
      {"art without area falls back", overhanging, false, PageBox::Art, 120, 60},
      {"crop past the media box is cut", bigCrop, false, PageBox::Crop, 200, 100},
      {"inherited crop", inheritedBoxes, true, PageBox::Crop, 100, 50},
      {"inherited media", inheritedBoxes, true, PageBox::Media, 300, 200},
      {"trim falls back to the inherited crop", inheritedBoxes, true, PageBox::Trim, 100, 50}};
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = folder / "page.pdf";
    // With inherited boxes, the engine has to look up the page tree to find them.
    ASSERT_TRUE(c.inherited ? fixtures::WritePdfWithInheritedBoxes(pdf, {c.page})
                            : fixtures::WritePdf(pdf, {c.page}));
    const auto slot = DrawFirstPage(pdf, {c.box, true});
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->View().width, c.width);
    EXPECT_EQ(slot->View().height, c.height);
  }
}

// MuPDF draws a page that is a transparency group inside a group bounded by the crop box; a
// larger box must still show what lies outside the crop box.
TEST(PdfEngine, engine_larger_box_shows_a_transparency_group_page_beyond_its_crop_box) {
  TemporaryFolder folder;
  fixtures::PageLayout page;
  page.widthPt = 200;
  page.heightPt = 100;
  page.withText = false;
  page.transparencyGroup = true;
  page.cropBox = fixtures::Box{100, 0, 100, 100};
  // The blue half lies wholly outside the crop box, which covers only the right half of the page.
  page.rects = {{{0, 0, 100, 100}, kBlue}, {{100, 0, 100, 100}, kGreen}};
  ASSERT_TRUE(fixtures::WritePdf(folder / "group.pdf", {page}));
  const auto slot = DrawFirstPage(folder / "group.pdf", {PageBox::Media, true});
  ASSERT_TRUE(slot);
  const PixelView view = slot->View();
  ASSERT_EQ(view.width, 200);
  ASSERT_EQ(view.height, 100);
  // This point is beyond the crop box. A group cut off at that box would leave it unpainted
  // instead of blue.
  EXPECT_TRUE(PixelIs(view, 50, 50, kBlue));
  EXPECT_TRUE(PixelIs(view, 150, 50, kGreen));
}

TEST(PdfEngine, engine_draws_annotations_in_every_box_or_the_content_alone) {
  struct Case {
    const char* name;
    bool ownAppearance; // else the viewer makes one up from the annotation's colour
    PageBox box;
  };
  // The page has no crop or trim box, so each choice falls back to the whole 100 x 100 page and
  // the same sample points serve all cases.
  const Case cases[] = {{"crop", true, PageBox::Crop},
                        {"media", true, PageBox::Media},
                        {"made-up appearance, crop", false, PageBox::Crop},
                        {"made-up appearance, media", false, PageBox::Media},
                        {"made-up appearance, trim", false, PageBox::Trim}};
  TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::PageLayout page;
    page.widthPt = 100;
    page.heightPt = 100;
    page.withText = false;
    page.rects = {{{0, 0, 100, 50}, kYellow}};
    page.squareAnnotations = {{{10, 20, 40, 60}, kMagenta}};
    page.annotationsWithoutAppearance = !c.ownAppearance;
    ASSERT_TRUE(fixtures::WritePdf(folder / "annotated.pdf", {page}));
    const auto with = DrawFirstPage(folder / "annotated.pdf", {c.box, true});
    // The second drawing turns annotations off. Both come from the same file, so only that flag
    // can make them differ.
    const auto without = DrawFirstPage(folder / "annotated.pdf", {c.box, false});
    ASSERT_TRUE(with);
    ASSERT_TRUE(without);
    EXPECT_TRUE(PixelIs(with->View(), 30, 30, kMagenta));
    EXPECT_TRUE(PixelIs(with->View(), 30, 70, kMagenta));
    // Without the annotation, the square's two sample points show what lies under it: the yellow
    // band at 30 down and bare paper at 70.
    EXPECT_TRUE(PixelIs(without->View(), 30, 30, kYellow));
    EXPECT_TRUE(PixelIs(without->View(), 30, 70, {255, 255, 255}));
    EXPECT_TRUE(PixelIs(without->View(), 80, 30, kYellow));
  }
}
