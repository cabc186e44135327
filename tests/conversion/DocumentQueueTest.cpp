// SPDX-License-Identifier: AGPL-3.0-or-later
#include "tests/conversion/ConversionTestSupport.h"
#include "tests/conversion/FailingAllocation.h"
#include "tests/fixtures/HostilePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include "conversion/DocumentQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <thread>

using namespace quorvane;

namespace fs = std::filesystem;
using testing_support::DecodeImage;
using testing_support::TemporaryFolder;

namespace {

// Documents of the queue tests, each with pages of its own size so that an image shows which
// document it was drawn from.
class DocumentQueueTest : public ::testing::Test {
protected:
  DocumentQueueTest() { fs::create_directory(out()); }

  fs::path out() const { return folder_ / "out"; }

  std::string Pdf(const std::string& name, int pages, double widthPt) {
    const fs::path path = folder_ / name;
    EXPECT_TRUE(fixtures::WriteSimplePdf(path, pages, widthPt, 100));
    return path.string();
  }

  std::string Image(const std::string& baseName, int page) const {
    char name[64];
    std::snprintf(name, sizeof name, "%s_%04d.png", baseName.c_str(), page);
    return (out() / name).string();
  }

  // The width of every image of the folder by name; hidden temporaries would show up too.
  std::map<std::string, int> WidthsInFolder() const {
    std::map<std::string, int> widths;
    for (const fs::directory_entry& entry : fs::directory_iterator(out())) {
      const auto image = DecodeImage(entry.path());
      widths[entry.path().filename().string()] = image ? image->width : -1;
    }
    return widths;
  }

  DocumentQueue Queue(const ConvertOptions& options = TwoWorkers()) const {
    return DocumentQueue(out().string(), ImageFormat::Png, Quality::Low, options);
  }

  static ConvertOptions TwoWorkers() {
    ConvertOptions options;
    options.workerThreads = 2;
    return options;
  }

  // Long enough for two workers to draw every page of the window ahead of the caller.
  static void LetTheWorkersRunAhead() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  TemporaryFolder folder_;
};

} // namespace

TEST_F(DocumentQueueTest, documents_finish_in_order_each_with_its_own_images) {
  const std::string one = Pdf("one.pdf", 1, 110);
  const std::string three = Pdf("three.pdf", 3, 130);
  const std::string two = Pdf("two.pdf", 2, 120);
  DocumentQueue queue = Queue();
  for (const std::string& pdf : {one, three, two})
    queue.Add(pdf);
  EXPECT_EQ(queue.Waiting(), 3U);
  LetTheWorkersRunAhead();

  const struct {
    std::string baseName;
    int pages;
  } expected[] = {{"one", 1}, {"three", 3}, {"two", 2}};
  for (const auto& document : expected) {
    std::vector<int> progress;
    const ConversionOutcome outcome =
        queue.FinishNext([&](int percent) { progress.push_back(percent); });
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed) << document.baseName;
    EXPECT_EQ(outcome.pageCount, document.pages);
    EXPECT_EQ(outcome.pagesWritten, document.pages);
    std::vector<std::string> images;
    for (int page = 0; page < document.pages; ++page)
      images.push_back(Image(document.baseName, page));
    EXPECT_EQ(outcome.writtenImages, images);
    EXPECT_EQ(progress.size(), static_cast<std::size_t>(document.pages));
    EXPECT_EQ(progress.back(), 100);
  }
  EXPECT_EQ(queue.Waiting(), 0U);
  EXPECT_EQ(WidthsInFolder(), (std::map<std::string, int>{{"one_0000.png", 110},
                                                          {"three_0000.png", 130},
                                                          {"three_0001.png", 130},
                                                          {"three_0002.png", 130},
                                                          {"two_0000.png", 120},
                                                          {"two_0001.png", 120}}));
}

// Work done ahead is only staged: a document that is dropped, or left waiting when the queue
// goes, has no image at all, and the documents after a dropped one still get their own pages.
TEST_F(DocumentQueueTest, work_done_ahead_never_shows_for_a_document_not_finished) {
  const std::string first = Pdf("first.pdf", 1, 110);
  const std::string dropped = Pdf("dropped.pdf", 4, 140);
  const std::string third = Pdf("third.pdf", 2, 120);
  const std::string never = Pdf("never.pdf", 2, 150);
  {
    DocumentQueue queue = Queue();
    for (const std::string& pdf : {first, dropped, third, never})
      queue.Add(pdf);
    LetTheWorkersRunAhead();
    EXPECT_EQ(queue.FinishNext().pagesWritten, 1);
    queue.DropNext();
    const ConversionOutcome outcome = queue.FinishNext();
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed);
    EXPECT_EQ(outcome.writtenImages, (std::vector{Image("third", 0), Image("third", 1)}));
    EXPECT_EQ(queue.Waiting(), 1U);
  }
  EXPECT_EQ(WidthsInFolder(),
            (std::map<std::string, int>{
                {"first_0000.png", 110}, {"third_0000.png", 120}, {"third_0001.png", 120}}));
}

TEST_F(DocumentQueueTest, stopped_document_ends_after_its_page_and_those_behind_stay_unwritten) {
  const std::string first = Pdf("first.pdf", 5, 110);
  const std::string behind = Pdf("behind.pdf", 2, 120);
  {
    DocumentQueue queue = Queue();
    queue.Add(first);
    queue.Add(behind);
    LetTheWorkersRunAhead();
    int pages = 0;
    const ConversionOutcome outcome = queue.FinishNext({}, [&] { return ++pages == 2; });
    EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Stopped);
    EXPECT_EQ(outcome.pagesWritten, 2);
  }
  EXPECT_EQ(WidthsInFolder(),
            (std::map<std::string, int>{{"first_0000.png", 110}, {"first_0001.png", 110}}));
}

// A document that ends early gives up the rest of its pages, which the workers may have begun,
// and the next document still gets exactly its own pages.
TEST_F(DocumentQueueTest, document_failing_midway_leaves_the_next_one_whole) {
  const fs::path missing = folder_ / "missing.pdf"; // its third page cannot be drawn
  std::vector<fixtures::PageLayout> pages(8, fixtures::SimplePage(110, 100));
  pages[2] = fixtures::SimplePage(40000, 100);
  ASSERT_TRUE(fixtures::WritePdf(missing, pages));
  const fs::path runaway = folder_ / "runaway.pdf";
  ASSERT_TRUE(fixtures::WriteRunawayPdf(runaway, 30, 1));
  const fs::path garbage = folder_ / "garbage.pdf";
  ASSERT_TRUE(fixtures::WriteBytes(garbage, "not a PDF at all"));
  const std::string after = Pdf("after.pdf", 3, 130);

  ConvertOptions options = TwoWorkers();
  options.pageTimeLimit = std::chrono::milliseconds(500);
  DocumentQueue queue = Queue(options);
  for (const fs::path& pdf : {missing, runaway, garbage})
    queue.Add(pdf.string());
  queue.Add(after);

  const ConversionOutcome pagesMissing = queue.FinishNext();
  EXPECT_EQ(pagesMissing.failure, ConversionFailure::PageTooLarge);
  EXPECT_EQ(pagesMissing.pagesWritten, 2);
  const ConversionOutcome timedOut = queue.FinishNext();
  EXPECT_EQ(timedOut.failure, ConversionFailure::NotRendered);
  EXPECT_EQ(timedOut.pagesWritten, 1);
  EXPECT_NE(timedOut.reason.find("still being drawn"), std::string::npos) << timedOut.reason;
  EXPECT_EQ(queue.FinishNext().failure, ConversionFailure::NotOpened);
  const ConversionOutcome whole = queue.FinishNext();
  EXPECT_EQ(whole.kind, ConversionOutcome::Kind::Completed);
  EXPECT_EQ(whole.writtenImages,
            (std::vector{Image("after", 0), Image("after", 1), Image("after", 2)}));
  const std::map<std::string, int> widths = WidthsInFolder();
  EXPECT_EQ(widths.size(), 6U) << "two of missing, one of runaway, three of after";
  EXPECT_EQ(widths.at("after_0002.png"), 130);
}

// With existing images skipped, a document listed twice is converted once: the second time its
// pages, drawn ahead while the first was still being written, are found there and left alone.
TEST_F(DocumentQueueTest, document_listed_twice_with_skipping_is_written_once) {
  const std::string twice = Pdf("twice.pdf", 3, 110);
  ConvertOptions options = TwoWorkers();
  options.skipExisting = true;
  DocumentQueue queue = Queue(options);
  queue.Add(twice);
  queue.Add(twice);
  LetTheWorkersRunAhead();

  const ConversionOutcome first = queue.FinishNext();
  EXPECT_EQ(first.pagesWritten, 3);
  const auto writtenAt = fs::last_write_time(Image("twice", 2));
  const ConversionOutcome second = queue.FinishNext();
  EXPECT_EQ(second.kind, ConversionOutcome::Kind::Completed);
  EXPECT_EQ(second.pagesWritten, 0);
  EXPECT_EQ(second.pagesSkipped, 3);
  EXPECT_EQ(second.skippedImages, first.writtenImages);
  EXPECT_EQ(fs::last_write_time(Image("twice", 2)), writtenAt);
}

TEST_F(DocumentQueueTest, nothing_waiting_is_a_failure_not_a_completion) {
  DocumentQueue queue = Queue();
  EXPECT_TRUE(queue.FinishNext().Failed());
  queue.DropNext(); // nothing to drop, nothing happens
  EXPECT_TRUE(WidthsInFolder().empty());
}

// An allocation failing anywhere while a document is planned fails it with the step that failed
// and the page it was on, never with a page that was not to be converted, and writes nothing.
TEST_F(DocumentQueueTest, failure_while_planning_names_its_step_and_page) {
  const std::string pdf = Pdf("five.pdf", 5, 100);
  ConvertOptions options = TwoWorkers();
  options.pages = {{2, 4}};
  options.skipExisting = true;
  ASSERT_TRUE(fixtures::WriteSimplePdf(out() / "unrelated.pdf", 1)); // stays alone in the folder
  const std::set<std::string> possible = {
      kEngineLaunchFailure,
      "Fail to open PDF file: " + pdf + ".",
      "Fail to choose the pages of " + pdf + ".",
      "Fail to prepare the folder for the images of " + pdf + ".",
      "Fail to look for the image of page 3 of " + pdf + ".",
      "Fail to look for the image of page 4 of " + pdf + ".",
      "Fail to look for the image of page 5 of " + pdf + ".",
      "Fail to start converting " + pdf + ".",
  };
  std::set<std::string> seen;
  for (long allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 10000) << "planning never stopped allocating";
    for (const fs::directory_entry& entry : fs::directory_iterator(out()))
      if (entry.path().filename() != "unrelated.pdf")
        fs::remove(entry.path());
    DocumentQueue queue = Queue(options);
    bool failed = false;
    try {
      const testing_support::FailingAllocation failing(allowed);
      queue.Add(pdf);
      failed = failing.Happened();
    } catch (const std::bad_alloc&) {
      EXPECT_EQ(queue.Waiting(), 0U); // not even the room to keep it waiting
      continue;
    }
    const ConversionOutcome outcome = queue.FinishNext();
    SCOPED_TRACE(outcome.message);
    if (!outcome.Failed()) {
      // Planning got through, or the failure was one that it could do without.
      EXPECT_EQ(outcome.kind, ConversionOutcome::Kind::Completed);
      EXPECT_EQ(outcome.pagesWritten, 3);
      EXPECT_EQ(WidthsInFolder().size(), 4U);
      if (!failed)
        break;
      continue;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(possible.count(outcome.message), 1U);
    if (outcome.message != kEngineLaunchFailure) {
      EXPECT_EQ(outcome.reason, "There was not enough memory.");
    }
    EXPECT_EQ(outcome.pagesWritten, 0);
    EXPECT_EQ(WidthsInFolder().size(), 1U);
    seen.insert(outcome.message);
  }
  for (const int page : {3, 4, 5})
    EXPECT_EQ(seen.count("Fail to look for the image of page " + std::to_string(page) + " of " +
                         pdf + "."),
              1U);
  EXPECT_EQ(seen.count("Fail to open PDF file: " + pdf + "."), 1U);
  EXPECT_EQ(seen.count("Fail to choose the pages of " + pdf + "."), 1U);
}
