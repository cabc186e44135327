// SPDX-License-Identifier: AGPL-3.0-or-later
// The conversion batch behind Convert and Stop: row order and states, failures, stopping,
// rows that change under a running batch, closing while it runs, and real documents end to end.

#include "tests/shell/DialogHarness.h"

#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"
#include "settings/Settings.h"
#include "tests/fixtures/HostilePdfs.h"
#include "tests/fixtures/PdfFixtures.h"

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <tiffio.h>
#include <webp/decode.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace quorvane;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// An A4 page of small squares in many colours, several times slower to draw and to encode than a
// plain page.
fixtures::PageLayout BusyA4Page() {
  fixtures::PageLayout page = fixtures::SimplePage(fixtures::kA4WidthPt, fixtures::kA4HeightPt);
  constexpr double kSide = 2;
  int n = 0;
  for (double y = 0; y + kSide <= fixtures::kA4HeightPt; y += kSide) {
    for (double x = 0; x + kSide <= fixtures::kA4WidthPt; x += kSide, ++n) {
      const auto shade = [n](int factor) { return static_cast<unsigned char>((n * factor) % 251); };
      page.rects.push_back({{x, y, kSide, kSide}, {shade(37), shade(91), shade(13)}});
    }
  }
  return page;
}

// The status edit's line that says where the images went.
QString ImagesLine(const QString& folder) {
  return QStringLiteral("The images are in %1 (Open Output Folder in the context menu shows them).")
      .arg(folder);
}

QStringList StatusLines(const CPDFImageDlg& dialog) {
  const QString shown = dialog.StatusEdit()->toPlainText();
  return shown.isEmpty() ? QStringList{} : shown.split(QLatin1Char('\n'));
}

// A written image as its format's own library reads it, an independent check of our writers.
struct DecodedImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb; // rows top to bottom

  QRgb At(int x, int y) const { return argb.at(static_cast<std::size_t>(y) * width + x); }
};

std::optional<DecodedImage> DecodeTiff(const QString& path) {
  const std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.toLocal8Bit(), "r"),
                                                         &TIFFClose);
  if (!tiff)
    return std::nullopt;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  std::vector<std::uint32_t> abgr(std::size_t{width} * height);
  if (abgr.empty() || TIFFReadRGBAImageOriented(tiff.get(), width, height, abgr.data(),
                                                ORIENTATION_TOPLEFT, 0) != 1)
    return std::nullopt;
  DecodedImage image{static_cast<int>(width), static_cast<int>(height), {}};
  for (const std::uint32_t pixel : abgr)
    image.argb.push_back(qRgba(static_cast<int>(TIFFGetR(pixel)), static_cast<int>(TIFFGetG(pixel)),
                               static_cast<int>(TIFFGetB(pixel)),
                               static_cast<int>(TIFFGetA(pixel))));
  return image;
}

std::optional<DecodedImage> DecodeWebp(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QByteArray bytes = file.readAll();
  int width = 0;
  int height = 0;
  const std::unique_ptr<std::uint8_t, decltype(&WebPFree)> rgba(
      WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                     static_cast<std::size_t>(bytes.size()), &width, &height),
      &WebPFree);
  if (!rgba)
    return std::nullopt;
  DecodedImage image{width, height, {}};
  for (std::size_t i = 0; i < std::size_t(width) * std::size_t(height); ++i) {
    const std::uint8_t* p = rgba.get() + i * 4;
    image.argb.push_back(qRgba(p[0], p[1], p[2], p[3]));
  }
  return image;
}

// Whether two colours differ by at most tolerance in every channel.
bool Near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance && std::abs(qAlpha(a) - qAlpha(b)) <= tolerance;
}

} // namespace

class ConversionBatchTest : public QObject {
  Q_OBJECT

  QTemporaryDir home;
  QTemporaryDir work;
  QByteArray originalHome;
  QByteArray originalConfig;

  std::filesystem::path SettingsFile() const {
    return std::filesystem::path(work.filePath(QStringLiteral("settings.xml")).toStdString());
  }
  QString OutputFolder() const { return work.filePath(QStringLiteral("out")); }

  // A dialog writing into the output folder, with the given files (names only) listed.
  std::unique_ptr<TestDialog> MakeDialog(const QStringList& names) {
    auto dialog = std::make_unique<TestDialog>(SettingsFile());
    dialog->outputDir = OutputFolder();
    dialog->UpdateData(false);
    for (const QString& name : names)
      dialog->AddFile(work.filePath(QStringLiteral("in/") + name));
    return dialog;
  }

  // The real engine writing PNG images at quality into out.
  static void UseRealEngine(TestDialog& dialog, const QString& out, int quality) {
    dialog.useRealEngine = true;
    dialog.outputDir = out;
    dialog.imageFormat = IndexOf(ImageFormat::Png);
    dialog.imageQuality = quality;
    dialog.UpdateData(false);
  }

  // The context menu's entry of that text; the menu lives as long as the dialog.
  static QAction* MenuAction(CPDFImageDlg& dialog, const QString& text) {
    QMenu* menu = dialog.CreateContextMenu().release();
    menu->setParent(&dialog, menu->windowFlags());
    for (QAction* action : menu->actions()) {
      if (action->text() == text)
        return action;
    }
    qFatal("no context menu entry %s", qPrintable(text));
  }

  static void SelectByName(CPDFImageDlg& dialog, const QStringList& names) {
    CPDFFileList& files = dialog.Files();
    files.Control().clearSelection();
    for (int row = 0; row < files.RowCount(); ++row) {
      if (names.contains(files.RowName(row)))
        files.Row(row)->setSelected(true);
    }
  }

private slots:
  void initTestCase() {
    QVERIFY(home.isValid());
    QVERIFY(work.isValid());
    originalHome = qgetenv("HOME");
    originalConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    QVERIFY(QDir().mkpath(OutputFolder()));
    QVERIFY(QDir().mkpath(work.filePath(QStringLiteral("in"))));
  }
  void cleanupTestCase() {
    qputenv("HOME", originalHome);
    qputenv("XDG_CONFIG_HOME", originalConfig);
  }
  void cleanup() { QFile::remove(work.filePath(QStringLiteral("settings.xml"))); }

  void emptyListDoesNothing() {
    auto dialog = MakeDialog({});
    dialog->outputDir = QStringLiteral("/no/such/folder");
    dialog->UpdateData(false);
    dialog->OnConvert();
    QVERIFY(dialog->boxes.empty());
    QVERIFY(dialog->converted.empty());
  }

  void rowsAreConvertedInListOrder() {
    auto dialog = MakeDialog({"b.pdf", "c.pdf", "a.pdf"});
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf", "b.pdf", "c.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "b.pdf:Completed", "c.pdf:Completed"}));
    QCOMPARE(dialog->ProgressBar()->value(), 0);
    QCOMPARE(StatusLines(*dialog), QStringList{ImagesLine(OutputFolder())});

    // Completed rows are never converted again.
    dialog->converted.clear();
    dialog->OnConvert();
    QVERIFY(dialog->converted.empty());
  }

  void theScreensOptionsAreReadWhenTheBatchStarts() {
    auto dialog = MakeDialog({"a.pdf"});
    dialog->imageFormat = IndexOf(ImageFormat::Jpeg);
    static_cast<QAbstractButton*>(dialog->GetDlgItem(kIdcGif))->click();
    dialog->OnConvert();
    QCOMPARE(dialog->imageFormat, IndexOf(ImageFormat::Gif));
  }

  // The colour checked when Convert is clicked goes to every queue of the walk, that of a
  // document opened with its password included.
  void theColourChoiceReachesEveryQueue_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<ColourMode>("mode");
    QTest::newRow("Colour") << int(kIdcColour) << ColourMode::Rgb;
    QTest::newRow("Grey") << int(kIdcGrey) << ColourMode::Grey;
    QTest::newRow("Black and White") << int(kIdcBlackAndWhite) << ColourMode::Mono;
  }
  void theColourChoiceReachesEveryQueue() {
    QFETCH(int, button);
    QFETCH(ColourMode, mode);
    auto dialog = MakeDialog({"a.pdf", "locked.pdf"});
    dialog->scripts["locked.pdf"].password = "pw";
    dialog->passwordAnswers = {QString("pw")};
    // Begin on another choice, so that only the click can have put the mode there.
    dialog->imageFormat = IndexOf(ImageFormat::Png);
    dialog->colourMode = IndexOf(mode == ColourMode::Grey ? ColourMode::Mono : ColourMode::Grey);
    dialog->UpdateData(false);
    static_cast<QAbstractButton*>(dialog->GetDlgItem(button))->click();
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "locked.pdf:Completed"}));
    QCOMPARE(dialog->queueSettings.size(), size_t(2));
    for (const QueueSettings& settings : dialog->queueSettings) {
      QCOMPARE(settings.colour, mode);
      QCOMPARE(settings.imageFormat, ImageFormat::Png);
    }
    QCOMPARE(dialog->colourMode, IndexOf(mode));
  }

  // Colour and format clicked while a walk runs are for the next walk: every queue of the running
  // one, even one made after the click, converts as Convert was clicked.
  void choicesMadeDuringAWalkWaitForTheNext() {
    auto dialog = MakeDialog({"a.pdf", "locked.pdf", "c.pdf"});
    dialog->imageFormat = IndexOf(ImageFormat::Png);
    dialog->colourMode = IndexOf(ColourMode::Rgb);
    dialog->UpdateData(false);
    dialog->scripts["locked.pdf"].password = "pw";
    dialog->passwordAnswers = {QString("pw")};
    dialog->scripts["a.pdf"].whilePage[2] = [&] {
      static_cast<QAbstractButton*>(dialog->GetDlgItem(kIdcGrey))->click();
      static_cast<QAbstractButton*>(dialog->GetDlgItem(kIdcGif))->click();
    };
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog),
             (QStringList{"a.pdf:Completed", "c.pdf:Completed", "locked.pdf:Completed"}));
    QCOMPARE(dialog->queueSettings.size(), size_t(2)); // the walk's, then locked.pdf's own
    for (const QueueSettings& settings : dialog->queueSettings) {
      QCOMPARE(settings.colour, ColourMode::Rgb);
      QCOMPARE(settings.imageFormat, ImageFormat::Png);
    }

    dialog->queueSettings.clear();
    SelectByName(*dialog, {"a.pdf"});
    MenuAction(*dialog, "Convert Again")->trigger();
    dialog->OnConvert();
    QCOMPARE(dialog->queueSettings.size(), size_t(1));
    QCOMPARE(dialog->queueSettings[0].colour, ColourMode::Grey);
    QCOMPARE(dialog->queueSettings[0].imageFormat, ImageFormat::Gif);
  }

  void invalidOutputFolderIsReportedAndNothingChanges_data() {
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing") << QStringLiteral("gone");
    QTest::newRow("a plain file") << QStringLiteral("plain.txt");
  }
  void invalidOutputFolderIsReportedAndNothingChanges() {
    QFETCH(QString, folder);
    QVERIFY(fixtures::WriteTextFile(work.filePath(QStringLiteral("plain.txt")).toStdString(), "x"));
    auto dialog = MakeDialog({"a.pdf"});
    dialog->outputDir = work.filePath(folder);
    dialog->UpdateData(false);
    dialog->OnConvert();
    QCOMPARE(dialog->boxes.size(), size_t(1));
    QCOMPARE(dialog->boxes[0].text,
             QStringLiteral("The output folder is invalid. Please choose another output folder."));
    QCOMPARE(dialog->boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(dialog->boxes[0].icon, QMessageBox::Critical);
    QVERIFY(dialog->converted.empty());
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Waiting"}));
  }

  void secondOfThreeFails() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf", "3.pdf"});
    dialog->scripts["2.pdf"].failure = ConversionFailure::NotOpened;
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Waiting"}));
    QVERIFY(!dialog->StatusEdit()->isHidden());
    QCOMPARE(
        StatusLines(*dialog),
        (QStringList{"Of 3 documents in the list: 1 completed, 1 failed, 0 stopped, 1 waiting.",
                     "2.pdf: The PDF file could not be opened.", ImagesLine(OutputFolder())}));
    QVERIFY(dialog->boxes.empty());
    QCOMPARE(dialog->ProgressBar()->value(), 0);

    dialog->converted.clear();
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"3.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Completed"}));
    QCOMPARE(StatusLines(*dialog), QStringList{ImagesLine(OutputFolder())});
  }

  // Go On After Errors, set from the context menu, takes a batch past failed documents; a stop
  // still ends it. Whatever happens, the counts are those of the rows' own outcomes: a document
  // that wrote two pages and then failed is failed, never completed.
  void goOnAfterErrorsAndTheCountsThatFollow_data() {
    QTest::addColumn<bool>("goOn");
    QTest::addColumn<QString>("stopIn"); // the document during whose page 2 Stop is clicked
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("failed");
    QTest::newRow("the first failure ends the batch")
        << false << QString()
        << QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Waiting", "4.pdf:Waiting",
                       "5.pdf:Waiting"}
        << "1 completed, 1 failed, 0 stopped, 3 waiting." << QStringList{"2.pdf"};
    QTest::newRow("going on after errors")
        << true << QString()
        << QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Error", "4.pdf:Completed",
                       "5.pdf:Completed"}
        << "3 completed, 2 failed, 0 stopped, 0 waiting." << QStringList{"2.pdf", "3.pdf"};
    QTest::newRow("going on, then stopped")
        << true << "4.pdf"
        << QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Error", "4.pdf:Stopped",
                       "5.pdf:Waiting"}
        << "1 completed, 2 failed, 1 stopped, 1 waiting." << QStringList{"2.pdf", "3.pdf"};
    QTest::newRow("going on, stopped in a document that fails")
        << true << "2.pdf"
        << QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Waiting", "4.pdf:Waiting",
                       "5.pdf:Waiting"}
        << "1 completed, 1 failed, 0 stopped, 3 waiting." << QStringList{"2.pdf"};
  }
  void goOnAfterErrorsAndTheCountsThatFollow() {
    QFETCH(bool, goOn);
    QFETCH(QString, stopIn);
    QFETCH(QStringList, rows);
    QFETCH(QString, summary);
    QFETCH(QStringList, failed);
    auto dialog = MakeDialog({"1.pdf", "2.pdf", "3.pdf", "4.pdf", "5.pdf"});
    ScriptedDocument& second = dialog->scripts["2.pdf"];
    second.failure = ConversionFailure::NotRendered;
    second.failingPage = 3;
    second.failureText = "Fail to render page 3 of 2.pdf.";
    dialog->scripts["3.pdf"].failure = ConversionFailure::NotOpened;
    dialog->scripts["3.pdf"].failureText = "Fail to open PDF file: 3.pdf.";
    if (!stopIn.isEmpty())
      // In 2.pdf, while its failing page is drawn.
      dialog->scripts[stopIn].whilePage[stopIn == "2.pdf" ? 3 : 2] = [&] { dialog->OnStop(); };
    if (goOn)
      MenuAction(*dialog, "Go On After Errors")->trigger();
    QCOMPARE(dialog->goOnAfterErrors, goOn);
    dialog->OnConvert();

    QCOMPARE(Rows(*dialog), rows);
    QStringList expected{"Of 5 documents in the list: " + summary};
    const QString messages[] = {"2.pdf: Fail to render page 3 of 2.pdf.",
                                "3.pdf: Fail to open PDF file: 3.pdf."};
    for (const QString& message : messages) {
      if (failed.contains(message.section(':', 0, 0)))
        expected << message;
    }
    expected << ImagesLine(OutputFolder());
    QCOMPARE(StatusLines(*dialog), expected);
    // Each failed row keeps its own message beside its path.
    for (int row = 0; row < dialog->Files().RowCount(); ++row) {
      const QString path = dialog->Files().RowRecord(row)->filePath;
      const QString tip = dialog->Files().Row(row)->toolTip(0);
      if (dialog->Files().GetRowStatus(row) == RowStatus::Error)
        QCOMPARE(tip, path + "\n" + messages[row - 1].section(": ", 1));
      else
        QCOMPARE(tip, path);
    }
  }

  // An engine that cannot start ends even a batch that goes on after errors: nothing else could
  // be converted.
  void anEngineThatCannotStartEndsEveryBatch() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf"});
    dialog->goOnAfterErrors = true;
    dialog->scripts["1.pdf"].failure = ConversionFailure::EngineNotStarted;
    dialog->scripts["1.pdf"].failureText = kEngineLaunchFailure;
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Error", "2.pdf:Waiting"}));
    QCOMPARE(dialog->boxes.size(), size_t(1));
  }

  // The count of documents follows the list: a row added below the one being converted counts,
  // a deleted one does not.
  void theDocumentCountFollowsTheList() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf", "3.pdf"});
    QStringList seen;
    dialog->scripts["1.pdf"].whilePage[1] = [&] {
      dialog->AddFile(work.filePath(QStringLiteral("in/4.pdf")));
      dialog->AddFile(work.filePath(QStringLiteral("in/5.pdf")));
    };
    dialog->scripts["2.pdf"].whilePage[1] = [&] {
      SelectByName(*dialog, {"5.pdf"});
      dialog->OnDeleteSelected();
    };
    for (const char* name : {"2.pdf", "3.pdf", "4.pdf"})
      dialog->scripts[name].whilePage[2] = [&] { seen << dialog->ProgressBar()->text(); };
    dialog->OnConvert();
    QCOMPARE(seen, (QStringList{"Document 2 of 5: 1 page written, 33%",
                                "Document 3 of 4: 1 page written, 33%",
                                "Document 4 of 4: 1 page written, 33%"}));
  }

  // Convert Again puts the selected rows back to Waiting, messages gone, and the next Convert
  // converts them from their first page; the row being converted is left alone.
  void convertAgainFromTheContextMenu() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf", "3.pdf"});
    QVERIFY(!MenuAction(*dialog, "Convert Again")->isEnabled()); // nothing selected
    dialog->scripts["2.pdf"].failure = ConversionFailure::NotOpened;
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Waiting"}));

    SelectByName(*dialog, {"1.pdf", "2.pdf"});
    QAction* again = MenuAction(*dialog, "Convert Again");
    QVERIFY(again->isEnabled());
    again->trigger();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Waiting", "2.pdf:Waiting", "3.pdf:Waiting"}));
    QCOMPARE(dialog->Files().Row(1)->toolTip(0), dialog->Files().RowRecord(1)->filePath);

    // While 1.pdf is converted, Convert Again on every row leaves 1.pdf In Process.
    dialog->converted.clear();
    dialog->scripts["2.pdf"] = ScriptedDocument{};
    QStringList during;
    dialog->scripts["1.pdf"].whilePage[2] = [&] {
      dialog->Files().Control().selectAll();
      MenuAction(*dialog, "Convert Again")->trigger();
      during = Rows(*dialog);
    };
    dialog->OnConvert();
    QCOMPARE(during, (QStringList{"1.pdf:In Process", "2.pdf:Waiting", "3.pdf:Waiting"}));
    QCOMPARE(dialog->converted, (std::vector<QString>{"1.pdf", "2.pdf", "3.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Completed", "3.pdf:Completed"}));
  }

  // Go On After Errors is saved when the window closes and comes back with the next one; a file
  // of the defaults does not mention it.
  void goOnAfterErrorsIsRemembered() {
    {
      auto dialog = MakeDialog({});
      static_cast<QPushButton*>(dialog->GetDlgItem(kIdcOk))->click();
    }
    QFile file(work.filePath(QStringLiteral("settings.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(QByteArray("g\0o\0O\0n\0", 8)));
    file.close();
    {
      auto dialog = std::make_unique<TestDialog>(SettingsFile());
      QVERIFY(!MenuAction(*dialog, "Go On After Errors")->isChecked());
      MenuAction(*dialog, "Go On After Errors")->trigger();
      static_cast<QPushButton*>(dialog->GetDlgItem(kIdcOk))->click();
    }
    auto reopened = std::make_unique<TestDialog>(SettingsFile());
    QVERIFY(reopened->goOnAfterErrors);
    QVERIFY(MenuAction(*reopened, "Go On After Errors")->isChecked());
  }

  // Progress that reads without counting rows: which document of how many and how many of its
  // pages are written, in the progress bar and the window title, both put back at the end; the
  // list shows the row being converted.
  void progressSaysWhichDocumentAndPage() {
    QStringList names;
    for (int i = 0; i < 40; ++i)
      names << QStringLiteral("doc%1.pdf").arg(i, 2, 10, QLatin1Char('0'));
    auto dialog = MakeDialog(names);
    dialog->show();
    const QString title = dialog->windowTitle();
    QStringList seen;
    bool lastRowShown = false;
    dialog->scripts["doc01.pdf"].whilePage[3] = [&] {
      seen << dialog->ProgressBar()->text() << dialog->windowTitle();
    };
    dialog->scripts["doc39.pdf"].whilePage[1] = [&] {
      QTreeWidget& list = dialog->Files().Control();
      const QRect shown = list.visualItemRect(dialog->Files().Row(39));
      lastRowShown =
          shown.isValid() && shown.top() >= 0 && shown.bottom() <= list.viewport()->rect().bottom();
      seen << dialog->ProgressBar()->text();
    };
    dialog->OnConvert();
    QCOMPARE(seen, (QStringList{"Document 2 of 40: 2 pages written, 66%",
                                "Document 2 of 40 \u2013 " + title,
                                "Document 40 of 40: 0 pages written, 0%"}));
    QVERIFY(lastRowShown);
    QVERIFY(!dialog->ProgressBar()->isTextVisible());
    QCOMPARE(dialog->windowTitle(), title);
  }

  // The box comes from what failed, never from the words of the message.
  void launchFailureIsShownInABoxOnce_data() {
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("boxShown");
    QTest::newRow("engine not started")
        << int(ConversionFailure::EngineNotStarted) << QString(kEngineLaunchFailure) << true;
    QTest::newRow("in other words") << int(ConversionFailure::EngineNotStarted)
                                    << QStringLiteral("MuPDF could not be set up.") << true;
    QTest::newRow("same words, other failure")
        << int(ConversionFailure::NotOpened) << QString(kEngineLaunchFailure) << false;
  }
  void launchFailureIsShownInABoxOnce() {
    QFETCH(int, failure);
    QFETCH(QString, message);
    QFETCH(bool, boxShown);
    auto dialog = MakeDialog({"1.pdf", "2.pdf"});
    dialog->scripts["1.pdf"].failure = static_cast<ConversionFailure>(failure);
    dialog->scripts["1.pdf"].failureText = message.toStdString();
    dialog->OnConvert();
    QCOMPARE(dialog->boxes.size(), size_t(boxShown ? 1 : 0));
    if (boxShown) {
      QCOMPARE(dialog->boxes[0].text, message);
      QCOMPARE(dialog->boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(
        StatusLines(*dialog),
        (QStringList{"Of 2 documents in the list: 0 completed, 1 failed, 0 stopped, 1 waiting.",
                     "1.pdf: " + message}));
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Error", "2.pdf:Waiting"}));
  }

  void aThrowingEngineNeverLeavesARowInProcess() {
    auto dialog = MakeDialog({"1.pdf"});
    dialog->scripts["1.pdf"].throws = true;
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Error"}));
    QVERIFY(!dialog->StatusEdit()->isHidden());
  }

  void progressMovesWithThePages() {
    auto dialog = MakeDialog({"1.pdf"});
    QList<int> seen;
    ScriptedDocument& script = dialog->scripts["1.pdf"];
    for (int page = 1; page <= 3; ++page)
      script.whilePage[page] = [&] { seen << dialog->ProgressBar()->value(); };
    script.whileWindingDown = [&] { seen << dialog->ProgressBar()->value(); };
    dialog->OnConvert();
    QCOMPARE(seen, (QList<int>{0, 33, 66, 100})); // (i + 1) x 100 / n after page i
    QCOMPARE(dialog->ProgressBar()->value(), 0);
  }

  void stopDuringADocumentThenConvertAgain() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf"});
    dialog->scripts["1.pdf"].whilePage[2] = [&] { dialog->OnStop(); };
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Stopped", "2.pdf:Waiting"}));
    QCOMPARE(dialog->pagesWritten, (std::vector<int>{2})); // the page in flight is written

    dialog->OnConvert();
    QCOMPARE(dialog->pagesWritten, (std::vector<int>{2, 3, 3})); // from its first page again
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Completed"}));
  }

  void stopOnTheLastPageGivesStopped() {
    auto dialog = MakeDialog({"1.pdf"});
    dialog->scripts["1.pdf"].whilePage[3] = [&] { dialog->OnStop(); };
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Stopped"}));
  }

  void rowDeletedDuringItsOwnConversion() {
    auto dialog = MakeDialog({"a.pdf", "b.pdf", "c.pdf"});
    dialog->scripts["a.pdf"].whilePage[1] = [&] {
      SelectByName(*dialog, {"a.pdf"});
      dialog->OnDeleteSelected();
    };
    dialog->OnConvert();
    // b.pdf moved into a.pdf's place: it gets none of a.pdf's status and is converted itself.
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf", "b.pdf", "c.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"b.pdf:Completed", "c.pdf:Completed"}));
  }

  void rowAndItsFollowerDeletedDuringTheConversion() {
    auto dialog = MakeDialog({"a.pdf", "b.pdf", "c.pdf", "d.pdf"});
    dialog->scripts["b.pdf"].whilePage[1] = [&] {
      SelectByName(*dialog, {"b.pdf", "c.pdf"});
      dialog->OnDeleteSelected();
    };
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf", "b.pdf", "d.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "d.pdf:Completed"}));
  }

  void rowsAddedAboveDuringTheBatchAreLeftForLater() {
    auto dialog = MakeDialog({"b.pdf", "d.pdf"});
    dialog->scripts["b.pdf"].whilePage[1] = [&] {
      dialog->AddFile(work.filePath(QStringLiteral("in/a.pdf"))); // sorts above b.pdf
      dialog->AddFile(work.filePath(QStringLiteral("in/c.pdf"))); // sorts below it
    };
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"b.pdf", "c.pdf", "d.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Waiting", "b.pdf:Completed", "c.pdf:Completed",
                                         "d.pdf:Completed"}));
  }

  void secondConvertInsideARunningBatch() {
    auto dialog = MakeDialog({"a.pdf", "b.pdf", "c.pdf"});
    dialog->scripts["a.pdf"].whilePage[1] = [&] { dialog->OnConvert(); };
    dialog->OnConvert();
    // The inner batch skips a.pdf (In Process) and does b and c; the outer one then skips them.
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf", "b.pdf", "c.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "b.pdf:Completed", "c.pdf:Completed"}));
  }

  // A document asked to stop ends Stopped even when a Convert clicked meanwhile started a batch of
  // its own, while its page was in flight or while its workers wound down; and a Stop clicked
  // during that inner batch reaches the document around it too.
  void stopAndANestedConvert_data() {
    QTest::addColumn<QString>("sequence");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<std::vector<int>>("pages");
    QTest::newRow("Convert while the stopped page is in flight")
        << "stop, convert during page 1" << QStringList{"a.pdf:Stopped", "b.pdf:Completed"}
        << std::vector<int>{1, 3};
    QTest::newRow("Convert while the stopped document winds down")
        << "stop after page 1, convert winding down"
        << QStringList{"a.pdf:Stopped", "b.pdf:Completed"} << std::vector<int>{1, 3};
    QTest::newRow("Stop inside the nested batch")
        << "convert during page 1, stop inside" << QStringList{"a.pdf:Stopped", "b.pdf:Stopped"}
        << std::vector<int>{1, 1};
  }
  void stopAndANestedConvert() {
    QFETCH(QString, sequence);
    QFETCH(QStringList, rows);
    QFETCH(std::vector<int>, pages);
    auto dialog = MakeDialog({"a.pdf", "b.pdf"});
    ScriptedDocument& a = dialog->scripts["a.pdf"];
    if (sequence == "stop, convert during page 1") {
      a.whilePage[1] = [&] {
        dialog->OnStop();
        dialog->OnConvert();
      };
    } else if (sequence == "stop after page 1, convert winding down") {
      a.whilePage[1] = [&] { dialog->OnStop(); };
      a.whileWindingDown = [&] { dialog->OnConvert(); };
    } else {
      a.whilePage[1] = [&] { dialog->OnConvert(); };
      dialog->scripts["b.pdf"].whilePage[1] = [&] { dialog->OnStop(); };
    }
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf", "b.pdf"}));
    QCOMPARE(dialog->pagesWritten, pages); // a.pdf's, then b.pdf's
    QCOMPARE(Rows(*dialog), rows);

    // The next Convert takes every Stopped row again from its first page.
    dialog->converted.clear();
    dialog->pagesWritten.clear();
    dialog->OnConvert();
    QStringList stopped;
    for (const QString& row : rows) {
      if (row.endsWith(QLatin1String(":Stopped")))
        stopped << row.section(QLatin1Char(':'), 0, 0);
    }
    QCOMPARE(dialog->converted.size(), size_t(stopped.size()));
    for (int written : dialog->pagesWritten)
      QCOMPARE(written, 3);
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "b.pdf:Completed"}));
  }

  // A stop that arrives after the document's last page ends the batch, but the document was
  // converted whole and says so.
  void stopAfterTheLastPageEndsTheBatchWithTheDocumentCompleted() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf"});
    dialog->scripts["1.pdf"].whileWindingDown = [&] { dialog->OnStop(); };
    dialog->OnConvert();
    QCOMPARE(dialog->pagesWritten, (std::vector<int>{3}));
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Waiting"}));
  }

  // A document that wrote nothing gives its image names back: a later document of the same name
  // is no conflict.
  void aDocumentThatWroteNothingClaimsNoImages() {
    auto dialog = MakeDialog({"b.pdf"});
    dialog->AddFile(work.filePath(QStringLiteral("one/c.pdf")));
    dialog->AddFile(work.filePath(QStringLiteral("two/c.pdf")));
    dialog->scripts[work.filePath(QStringLiteral("one/c.pdf"))].failure =
        ConversionFailure::NotOpened;
    // The inner batch fails on the first c.pdf; the outer one then goes on to the second.
    dialog->scripts["b.pdf"].whilePage[1] = [&] { dialog->OnConvert(); };
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"b.pdf", "c.pdf", "c.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"b.pdf:Completed", "c.pdf:Error", "c.pdf:Completed"}));
  }

  void closingDuringABatch_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("result");
    QTest::newRow("Quit") << "quit" << true << int(QDialog::Accepted);
    QTest::newRow("close box") << "close" << true << int(QDialog::Rejected);
  }
  void closingDuringABatch() {
    QFETCH(QString, how);
    QFETCH(bool, saved);
    QFETCH(int, result);
    auto dialog = MakeDialog({"a.pdf", "b.pdf"});
    dialog->show();
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    bool savedAtOnce = false;
    bool recordsKeptMeanwhile = false;
    bool stillOpenMeanwhile = false;
    dialog->scripts["a.pdf"].whilePage[1] = [&] {
      if (how == "quit")
        static_cast<QPushButton*>(dialog->GetDlgItem(kIdcOk))->click();
      else
        dialog->close();
      savedAtOnce = QFileInfo::exists(work.filePath(QStringLiteral("settings.xml")));
      recordsKeptMeanwhile = dialog->Files().RowRecord(1) != nullptr;
      stillOpenMeanwhile = dialog->isVisible() && finished.isEmpty();
      dialog->OnConvert(); // ignored: the dialog is closing
    };
    dialog->OnConvert();
    QCOMPARE(savedAtOnce, saved);
    QVERIFY(recordsKeptMeanwhile);
    QVERIFY(stillOpenMeanwhile);
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf"}));
    QCOMPARE(dialog->pagesWritten, (std::vector<int>{1}));
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Stopped", "b.pdf:Waiting"}));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(dialog->result(), result);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->Files().RowRecord(0) == nullptr,
             saved); // the close steps' records go at the end
  }

  // Enter and Escape pressed during a batch, wherever the focus is, end neither the batch nor
  // the window: every document is converted and the window stays.
  void keysDuringABatchEndNothing_data() {
    QTest::addColumn<int>("focused");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter in the list") << int(kIdcFileList) << int(Qt::Key_Return);
    QTest::newRow("Enter on an option") << int(kIdcPng) << int(Qt::Key_Return);
    QTest::newRow("Enter on Quit") << int(kIdcOk) << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on Quit") << int(kIdcOk) << int(Qt::Key_Enter);
    QTest::newRow("Escape in the list") << int(kIdcFileList) << int(Qt::Key_Escape);
    QTest::newRow("Escape on Quit") << int(kIdcOk) << int(Qt::Key_Escape);
  }
  void keysDuringABatchEndNothing() {
    QFETCH(int, focused);
    QFETCH(int, key);
    auto dialog = MakeDialog({"a.pdf", "b.pdf"});
    dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
    QSignalSpy finished(dialog.get(), &QDialog::finished);
    dialog->scripts["a.pdf"].whilePage[2] = [&] {
      QWidget* target = dialog->GetDlgItem(focused);
      target->setFocus(Qt::TabFocusReason);
      QTest::keyClick(target, Qt::Key(key));
    };
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "b.pdf:Completed"}));
    QCOMPARE(dialog->pagesWritten, (std::vector<int>{3, 3}));
    QVERIFY(finished.isEmpty());
    QVERIFY(dialog->isVisible());
    QVERIFY(!QFileInfo::exists(work.filePath(QStringLiteral("settings.xml"))));
  }

  // ---- documents waiting ahead

  // The rows below the one being converted wait on the walk's queue; whatever happens to them
  // meanwhile, a row is converted only when the walk reaches it, and a document whose row is
  // gone, converted elsewhere or passed over is dropped without a word.
  void documentsWaitingAhead_data() {
    QTest::addColumn<QString>("during"); // what happens while a.pdf's page 2 is drawn
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("converted");
    QTest::newRow("nothing") << QString()
                             << QStringList{"a.pdf:Completed", "b.pdf:Completed", "c.pdf:Completed",
                                            "d.pdf:Completed"}
                             << QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"} << QStringList{}
                             << QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
    QTest::newRow("a row waiting ahead deleted")
        << "delete b.pdf" << QStringList{"a.pdf:Completed", "c.pdf:Completed", "d.pdf:Completed"}
        << QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"} << QStringList{"b.pdf"}
        << QStringList{"a.pdf", "c.pdf", "d.pdf"};
    QTest::newRow("a failed row above them put back to Waiting")
        << "convert b.pdf again"
        << QStringList{"a.pdf:Completed", "b.pdf:Completed", "c.pdf:Completed", "d.pdf:Completed"}
        << QStringList{"a.pdf", "c.pdf", "d.pdf", "b.pdf", "c.pdf", "d.pdf"}
        << QStringList{"c.pdf", "d.pdf"} << QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
    QTest::newRow("converted by a nested walk")
        << "convert"
        << QStringList{"a.pdf:Completed", "b.pdf:Completed", "c.pdf:Completed", "d.pdf:Completed"}
        << QStringList{"a.pdf", "b.pdf", "c.pdf", "b.pdf", "c.pdf", "d.pdf"}
        << QStringList{"b.pdf", "c.pdf"} << QStringList{"a.pdf", "b.pdf", "c.pdf", "d.pdf"};
    QTest::newRow("Stop") << "stop"
                          << QStringList{"a.pdf:Stopped", "b.pdf:Waiting", "c.pdf:Waiting",
                                         "d.pdf:Waiting"}
                          << QStringList{"a.pdf", "b.pdf", "c.pdf"} << QStringList{"b.pdf", "c.pdf"}
                          << QStringList{"a.pdf"};
    QTest::newRow("closing the window")
        << "close"
        << QStringList{"a.pdf:Stopped", "b.pdf:Waiting", "c.pdf:Waiting", "d.pdf:Waiting"}
        << QStringList{"a.pdf", "b.pdf", "c.pdf"} << QStringList{"b.pdf", "c.pdf"}
        << QStringList{"a.pdf"};
  }
  void documentsWaitingAhead() {
    QFETCH(QString, during);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, added);
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, converted);
    auto dialog = MakeDialog({"a.pdf", "b.pdf", "c.pdf", "d.pdf"});
    dialog->show();
    if (during == "convert b.pdf again")
      CPDFFileList::SetRowStatus(*dialog->Files().Row(1), kIdsError);
    QStringList statusesMeanwhile;
    dialog->scripts["a.pdf"].whilePage[2] = [&] {
      statusesMeanwhile = Rows(*dialog);
      if (during == "delete b.pdf") {
        SelectByName(*dialog, {"b.pdf"});
        dialog->OnDeleteSelected();
      } else if (during == "convert b.pdf again") {
        SelectByName(*dialog, {"b.pdf"});
        dialog->OnConvertAgain();
      } else if (during == "convert") {
        dialog->OnConvert();
      } else if (during == "stop") {
        dialog->OnStop();
      } else if (during == "close") {
        dialog->close();
      }
    };
    dialog->OnConvert();

    // Waiting ahead shows nowhere: only the row being converted is In Process.
    QCOMPARE(statusesMeanwhile.mid(0, 1), QStringList{"a.pdf:In Process"});
    for (const QString& row : statusesMeanwhile.mid(1))
      QVERIFY2(row.endsWith(":Waiting") || row.endsWith(":Error"), qPrintable(row));
    const auto names = [](const std::vector<QString>& list) {
      return QStringList(list.begin(), list.end());
    };
    QCOMPARE(Rows(*dialog), rows);
    QCOMPARE(names(dialog->added), added);
    QCOMPARE(names(dialog->dropped), dropped);
    QCOMPARE(names(dialog->converted), converted);
    QCOMPARE(StatusLines(*dialog).size(), 1); // where the images are, nothing more
  }

  // With the real engine: a document deleted while it waits ahead, and one waiting when Stop is
  // clicked, leave no image and no temporary; each row says Completed only with all its images.
  void realDocumentsWaitingAheadLeaveNothingBehind() {
    const QString in = work.filePath(QStringLiteral("ahead"));
    const QString out = work.filePath(QStringLiteral("ahead-out"));
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
      QVERIFY(
          fixtures::WriteSimplePdf((in + QLatin1Char('/') + QLatin1String(name)).toStdString(), 2));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf", "d.pdf"})
      dialog.AddFile(in + QLatin1Char('/') + QLatin1String(name));
    dialog.scripts["a.pdf"].whilePage[1] = [&] {
      SelectByName(dialog, {"b.pdf"});
      dialog.OnDeleteSelected();
    };
    dialog.scripts["c.pdf"].whilePage[1] = [&] { dialog.OnStop(); };
    dialog.OnConvert();

    QCOMPARE(Rows(dialog), (QStringList{"a.pdf:Completed", "c.pdf:Stopped", "d.pdf:Waiting"}));
    QCOMPARE(dialog.converted, (std::vector<QString>{"a.pdf", "c.pdf"}));
    QCOMPARE(dialog.dropped, (std::vector<QString>{"b.pdf", "d.pdf"}));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"a_0000.png", "a_0001.png", "c_0000.png"}));

    // The next Convert finishes what is left, each row with all its images.
    dialog.OnConvert();
    QCOMPARE(Rows(dialog), (QStringList{"a.pdf:Completed", "c.pdf:Completed", "d.pdf:Completed"}));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"a_0000.png", "a_0001.png", "c_0000.png", "c_0001.png", "d_0000.png",
                          "d_0001.png"}));
  }

  // ---- the real engine

  void realDocumentsEndToEnd() {
    const QString in = work.filePath(QStringLiteral("real"));
    QVERIFY(QDir().mkpath(in));
    const QString out = work.filePath(QStringLiteral("real-out"));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(fixtures::WriteSimplePdf((in + "/first.pdf").toStdString(), 2));
    QVERIFY(fixtures::WriteDamagedPdf((in + "/second.pdf").toStdString()));
    QVERIFY(fixtures::WriteSimplePdf((in + "/third.pdf").toStdString(), 1));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    for (const char* name : {"third.pdf", "second.pdf", "first.pdf"})
      dialog.AddFile(in + QLatin1Char('/') + QLatin1String(name));
    dialog.OnConvert();
    QCOMPARE(Rows(dialog),
             (QStringList{"first.pdf:Completed", "second.pdf:Error", "third.pdf:Waiting"}));
    QVERIFY(!dialog.StatusEdit()->isHidden());
    QVERIFY(!dialog.StatusEdit()->toPlainText().isEmpty());

    const QImage page0(out + "/first_0000.png");
    QCOMPARE(page0.size(), QSize(200, 100)); // 200 x 100 points at 100 per cent
    QVERIFY(QFileInfo::exists(out + "/first_0001.png"));
    QVERIFY(!QFileInfo::exists(out + "/first_0002.png"));

    dialog.OnConvert();
    QCOMPARE(Rows(dialog),
             (QStringList{"first.pdf:Completed", "second.pdf:Error", "third.pdf:Completed"}));
    QVERIFY(QFileInfo::exists(out + "/third_0000.png"));
  }

  // Tiff and WebP picked in the window reach the real engine: every page is written in that
  // format, whole, with the page's colours, and the row and the status line say so.
  void realEngineWritesTheLaterFormats_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("extension");
    // TIFF is exact but for the colour management's rounding; WebP is lossy by default.
    QTest::addColumn<int>("tolerance");
    QTest::newRow("Tiff") << int(kIdcTiff) << QStringLiteral("tif") << 2;
    QTest::newRow("WebP") << int(kIdcWebp) << QStringLiteral("webp") << 12;
  }
  void realEngineWritesTheLaterFormats() {
    QFETCH(int, button);
    QFETCH(QString, extension);
    QFETCH(int, tolerance);
    const QString in = work.filePath(QStringLiteral("later-") + extension);
    const QString out = in + QStringLiteral("-out");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(fixtures::WriteSimplePdf((in + "/doc.pdf").toStdString(), 2));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    static_cast<QAbstractButton*>(dialog.GetDlgItem(button))->click();
    dialog.AddFile(in + "/doc.pdf");
    dialog.OnConvert();
    QCOMPARE(Rows(dialog), QStringList{"doc.pdf:Completed"});
    QCOMPARE(StatusLines(dialog), QStringList{ImagesLine(out)});
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"doc_0000." + extension, "doc_0001." + extension}));
    for (const QString& name : QDir(out).entryList(QDir::Files)) {
      const QString path = out + QLatin1Char('/') + name;
      const std::optional<DecodedImage> image =
          extension == QLatin1String("tif") ? DecodeTiff(path) : DecodeWebp(path);
      QVERIFY2(image.has_value(), qPrintable(name));
      QCOMPARE(QSize(image->width, image->height), QSize(200, 100)); // 100 per cent
      // The white page and its light blue band, 20 to 180 across and 10 to 50 down.
      QVERIFY(Near(image->At(5, 5), qRgb(255, 255, 255), tolerance));
      QVERIFY2(Near(image->At(170, 30), qRgb(150, 190, 240), tolerance),
               qPrintable(QString::number(image->At(170, 30), 16)));
      QVERIFY(Near(image->At(170, 60), qRgb(255, 255, 255), tolerance));
    }
  }

  // The colour choice reaches the real engine: Colour writes an RGB PNG, Grey one channel of 8
  // bits, Black and White one channel of one bit; as the file's own header says, whatever a
  // reader makes of it.
  void realEngineWritesTheColourChosen_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("colourType"); // of the PNG header: 0 grey, 2 RGB
    QTest::addColumn<int>("bitDepth");
    QTest::newRow("Colour") << int(kIdcColour) << 2 << 8;
    QTest::newRow("Grey") << int(kIdcGrey) << 0 << 8;
    QTest::newRow("Black and White") << int(kIdcBlackAndWhite) << 0 << 1;
  }
  void realEngineWritesTheColourChosen() {
    QFETCH(int, button);
    QFETCH(int, colourType);
    QFETCH(int, bitDepth);
    const QString in = work.filePath(QStringLiteral("colour-") + QTest::currentDataTag());
    const QString out = in + QStringLiteral("-out");
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(fixtures::WriteSimplePdf((in + "/doc.pdf").toStdString(), 1));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    static_cast<QAbstractButton*>(dialog.GetDlgItem(button))->click();
    dialog.AddFile(in + "/doc.pdf");
    dialog.OnConvert();
    QCOMPARE(Rows(dialog), QStringList{"doc.pdf:Completed"});
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"doc_0000.png"});

    QFile file(out + "/doc_0000.png");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The signature, then IHDR: its length and name, width, height, bit depth, colour type.
    const QByteArray head = file.read(26);
    QCOMPARE(head.size(), 26);
    QCOMPARE(head.mid(12, 4), QByteArray("IHDR"));
    QCOMPARE(int(static_cast<unsigned char>(head[24])), bitDepth);
    QCOMPARE(int(static_cast<unsigned char>(head[25])), colourType);

    const QImage image(out + "/doc_0000.png");
    QCOMPARE(image.size(), QSize(200, 100));
    QCOMPARE(image.pixel(5, 5), qRgb(255, 255, 255));
    const QRgb band = image.pixel(170, 30); // the light blue band, 150, 190, 240
    if (colourType == 2) {
      QVERIFY(Near(band, qRgb(150, 190, 240), 2));
    } else if (bitDepth == 8) {
      QVERIFY(Near(band, qRgb(186, 186, 186), 2)); // its luminance
    } else {
      QCOMPARE(band, qRgb(255, 255, 255)); // light enough for white
      int black = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          black += image.pixel(x, y) == qRgb(0, 0, 0) ? 1 : 0;
      QVERIFY(black > 20); // the text
    }
  }

  // With the real engine the progress text counts pages against the document's own total.
  void realEngineShowsPageOfPages() {
    const QString in = work.filePath(QStringLiteral("paged"));
    QVERIFY(QDir().mkpath(in));
    const QString out = work.filePath(QStringLiteral("paged-out"));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(fixtures::WriteSimplePdf((in + "/a.pdf").toStdString(), 2));
    QVERIFY(fixtures::WriteSimplePdf((in + "/b.pdf").toStdString(), 3));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    dialog.AddFile(in + "/a.pdf");
    dialog.AddFile(in + "/b.pdf");
    QStringList seen;
    dialog.scripts["a.pdf"].whilePage[1] = [&] { seen << dialog.ProgressBar()->text(); };
    dialog.scripts["b.pdf"].whilePage[2] = [&] { seen << dialog.ProgressBar()->text(); };
    dialog.OnConvert();
    QCOMPARE(seen, (QStringList{"Document 1 of 2: page 1 of 2, 50%",
                                "Document 2 of 2: page 2 of 3, 66%"}));
    QCOMPARE(Rows(dialog), (QStringList{"a.pdf:Completed", "b.pdf:Completed"}));
  }

  // Files made to misbehave, in the window: a page that never ends is given up by Stop after a
  // few seconds and by closing at once, without an image; a page drawn past errors is written and
  // named in the status edit; a failed write gives its reason on the status edit's next line.
  void hostileDocumentsInTheWindow_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("action"); // done 300 ms into the conversion
    QTest::addColumn<QString>("row");
    QTest::addColumn<QStringList>("status"); // the status edit's lines
    QTest::addColumn<int>("images");
    QTest::newRow("Stop during a runaway page") << "runaway.pdf"
                                                << "stop"
                                                << "runaway.pdf:Stopped" << QStringList{} << 0;
    QTest::newRow("closing during a runaway page") << "runaway.pdf"
                                                   << "close"
                                                   << "runaway.pdf:Stopped" << QStringList{} << 0;
    QTest::newRow("a page with errors in its content")
        << "errors.pdf"
        << ""
        << "errors.pdf:Completed"
        << QStringList{"The images are in {out} (Open Output Folder in the context menu shows "
                       "them).",
                       "Page 1 of {in}/errors.pdf has errors in its content; it was written as far "
                       "as it could be drawn."}
        << 2;
    QTest::newRow("a folder where the image goes")
        << "taken.pdf"
        << ""
        << "taken.pdf:Error"
        << QStringList{"Of 1 document in the list: 0 completed, 1 failed, 0 stopped, 0 waiting.",
                       "taken.pdf: Fail to write image file: {out}/taken_0000.png.",
                       "Is a directory."}
        << 0;
  }
  void hostileDocumentsInTheWindow() {
    QFETCH(QString, document);
    QFETCH(QString, action);
    QFETCH(QString, row);
    QFETCH(QStringList, status);
    QFETCH(int, images);
    QTemporaryDir folder;
    const QString in = folder.filePath(QStringLiteral("in"));
    const QString out = folder.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(in) && QDir().mkpath(out));
    const std::string pdf = (in + QLatin1Char('/') + document).toStdString();
    QVERIFY(fixtures::WriteRunawayPdf(in.toStdString() + "/runaway.pdf"));
    QVERIFY(fixtures::WritePdfWithContentErrors(in.toStdString() + "/errors.pdf"));
    QVERIFY(fixtures::WriteSimplePdf(in.toStdString() + "/taken.pdf", 1));
    QVERIFY(QDir().mkpath(out + QStringLiteral("/taken_0000.png")));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    dialog.AddFile(QString::fromStdString(pdf));
    dialog.show();
    QTimer::singleShot(300, &dialog, [&] {
      if (action == "stop")
        dialog.OnStop();
      else if (action == "close")
        dialog.close();
    });
    QElapsedTimer clock;
    clock.start();
    dialog.OnConvert();
    QVERIFY(clock.elapsed() < 20000);
    QCOMPARE(Rows(dialog), QStringList{row});
    QStringList expected;
    for (const QString& line : status)
      expected << QString(line)
                      .replace(QStringLiteral("{in}"), in)
                      .replace(QStringLiteral("{out}"), out);
    const QString shown = dialog.StatusEdit()->toPlainText();
    QCOMPARE(shown.isEmpty() ? QStringList{} : shown.split(QLatin1Char('\n')), expected);
    QCOMPARE(dialog.isVisible(), action != "close");
    const QStringList written =
        QDir(out).entryList({QStringLiteral("*.png")}, QDir::Files | QDir::Hidden);
    QCOMPARE(written.size(), images);
  }

  // Two documents of one name from two folders: the second would replace the first one's images,
  // so it fails before it writes anything, naming both.
  void sameNameFromTwoFoldersFailsTheSecond() {
    const QString pdfs = work.filePath(QStringLiteral("same/pdfs"));
    const QString other = work.filePath(QStringLiteral("same/other"));
    const QString out = work.filePath(QStringLiteral("same/out"));
    for (const QString& folder : {pdfs, other, out})
      QVERIFY(QDir().mkpath(folder));
    QVERIFY(fixtures::WriteSimplePdf((pdfs + "/report.pdf").toStdString(), 1, 200, 100));
    QVERIFY(fixtures::WriteSimplePdf((other + "/report.pdf").toStdString(), 4, 100, 200));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    dialog.AddFile(pdfs + "/report.pdf");
    dialog.AddFile(other + "/report.pdf"); // an equal name goes below
    dialog.OnConvert();

    QCOMPARE(Rows(dialog), (QStringList{"report.pdf:Completed", "report.pdf:Error"}));
    QVERIFY(!dialog.StatusEdit()->isHidden());
    const QString message = dialog.StatusEdit()->toPlainText();
    QVERIFY2(message.contains(pdfs + "/report.pdf") && message.contains(other + "/report.pdf"),
             qPrintable(message));
    // The second waited ahead and was dropped unfinished, its pages drawn ahead discarded.
    QCOMPARE(dialog.converted.size(), size_t(1));
    QCOMPARE(dialog.dropped, std::vector<QString>{"report.pdf"});
    QCOMPARE(QImage(out + "/report_0000.png").size(), QSize(200, 100));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"report_0000.png"});
  }

  // Stop after the first image of an A4 document at Super, with the real engine: the workers are
  // well inside the pages that follow and give them up, the row is Stopped with only the image
  // written (nothing of the pages given up, not even hidden), and the next Convert converts it
  // again from its first page. The batch's handling of a Convert clicked while a stopped
  // document's workers wind down is tested on the scripted engine above.
  void stopWithTheRealEngineGivesUpThePagesInFlight() {
    const QString in = work.filePath(QStringLiteral("a4"));
    const QString out = work.filePath(QStringLiteral("a4-out"));
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    constexpr int kPages = 6;
    // A plain first page and busy ones after it: when the first image is written, the workers
    // are still well inside the pages that follow.
    std::vector<fixtures::PageLayout> pages(kPages, BusyA4Page());
    pages.front() = fixtures::SimplePage(fixtures::kA4WidthPt, fixtures::kA4HeightPt);
    QVERIFY(fixtures::WritePdf((in + "/a4.pdf").toStdString(), pages));
    QVERIFY(fixtures::WriteSimplePdf((in + "/b.pdf").toStdString(), 1));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Super));
    dialog.AddFile(in + "/a4.pdf");
    dialog.AddFile(in + "/b.pdf");
    ScriptedDocument& a4 = dialog.scripts["a4.pdf"];
    a4.whilePage[1] = [&] { static_cast<QPushButton*>(dialog.GetDlgItem(kIdcStop))->click(); };
    dialog.OnConvert();

    QCOMPARE(dialog.converted, (std::vector<QString>{"a4.pdf"}));
    QCOMPARE(dialog.pagesWritten.front(), 1);
    QCOMPARE(Rows(dialog), (QStringList{"a4.pdf:Stopped", "b.pdf:Waiting"}));
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden), QStringList{"a4_0000.png"});

    dialog.OnConvert();
    QCOMPARE(dialog.converted, (std::vector<QString>{"a4.pdf", "a4.pdf", "b.pdf"}));
    QCOMPARE(dialog.pagesWritten[1], kPages);
    QCOMPARE(Rows(dialog), (QStringList{"a4.pdf:Completed", "b.pdf:Completed"}));
    QCOMPARE(QDir(out).entryList({"a4_*.png"}, QDir::Files).size(), kPages);
  }

  // ---- passwords

  void aLockedDocumentAsksForItsPassword_data() {
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    QTest::addColumn<int>("questions");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("status"); // %1: the document's path
    const std::optional<QString> cancel;
    QTest::newRow("right at the second try")
        << QList<std::optional<QString>>{QString("nope"), QString("s3cret")} << 2
        << QStringList{"b.pdf:Completed", "locked.pdf:Completed"} << QString();
    QTest::newRow("wrong three times")
        << QList<std::optional<QString>>{QString("x1"), QString("x2"), QString("x3"),
                                         QString("s3cret")}
        << 3 << QStringList{"b.pdf:Completed", "locked.pdf:Error"}
        << QStringLiteral("The password for %1 is wrong.");
    QTest::newRow("cancelled") << QList<std::optional<QString>>{cancel} << 1
                               << QStringList{"b.pdf:Completed", "locked.pdf:Error"}
                               << QStringLiteral("%1 needs a password.");
    QTest::newRow("cancelled after a wrong one")
        << QList<std::optional<QString>>{QString("x1"), cancel} << 2
        << QStringList{"b.pdf:Completed", "locked.pdf:Error"}
        << QStringLiteral("The password for %1 is wrong.");
  }
  void aLockedDocumentAsksForItsPassword() {
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(int, questions);
    QFETCH(QStringList, rows);
    QFETCH(QString, status);
    auto dialog = MakeDialog({"locked.pdf", "b.pdf"});
    const QString path = work.filePath(QStringLiteral("in/locked.pdf"));
    dialog->scripts["locked.pdf"].password = "s3cret";
    dialog->passwordAnswers.assign(answers.begin(), answers.end());
    dialog->OnConvert();

    QCOMPARE(Rows(*dialog), rows);
    QCOMPARE(dialog->passwordQuestions.size(), size_t(questions));
    for (int i = 0; i < questions; ++i) {
      const TestDialog::PasswordQuestion& question = dialog->passwordQuestions[size_t(i)];
      QCOMPARE(question.documentName, QStringLiteral("locked.pdf"));
      QCOMPARE(question.attempt, i + 1);
      QCOMPARE(question.previousWasWrong, i > 0);
    }
    // b.pdf (first in the list) asks nothing; locked.pdf gets no password first, then each
    // answer given, and nothing more.
    std::vector<std::string> tried = {"", ""};
    for (int i = 0; i < questions; ++i) {
      if (answers[i])
        tried.push_back(answers[i]->toStdString());
    }
    QCOMPARE(dialog->passwordsTried, tried);
    // locked.pdf waited behind b.pdf on the walk's queue, and was asked for its password only
    // when its row was reached; each answer was tried on a queue of its own.
    std::vector<QString> added = {"b.pdf", "locked.pdf"};
    added.resize(tried.size(), "locked.pdf");
    QCOMPARE(dialog->added, added);
    QCOMPARE(dialog->queuesMade, int(tried.size()) - 1);
    QVERIFY(dialog->dropped.empty());
    QVERIFY(!dialog->StatusEdit()->isHidden());
    if (status.isEmpty()) {
      QCOMPARE(StatusLines(*dialog), QStringList{ImagesLine(OutputFolder())});
    } else {
      QCOMPARE(
          StatusLines(*dialog),
          (QStringList{"Of 2 documents in the list: 1 completed, 1 failed, 0 stopped, 0 waiting.",
                       "locked.pdf: " + status.arg(path), ImagesLine(OutputFolder())}));
      // The row keeps its message beside its path.
      QCOMPARE(dialog->Files().Row(1)->toolTip(0), path + "\n" + status.arg(path));
    }

    // No answer shows anywhere on the window, nor in the settings it saves.
    static_cast<QPushButton*>(dialog->GetDlgItem(kIdcOk))->click();
    QFile settings(work.filePath(QStringLiteral("settings.xml")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray saved = settings.readAll();
    QString shown = dialog->StatusEdit()->toPlainText() + Rows(*dialog).join(' ');
    for (const RecordedBox& box : dialog->boxes)
      shown += box.text;
    for (const std::optional<QString>& answer : answers) {
      if (!answer)
        continue;
      QVERIFY2(!shown.contains(*answer), qPrintable(shown));
      QVERIFY(!saved.contains(answer->toUtf8()));
      QVERIFY(!saved.contains(
          QByteArray(reinterpret_cast<const char*>(answer->utf16()), answer->size() * 2)));
    }
  }

  // Encrypted with the old and the current cipher: the right password, given after a wrong one,
  // converts every page; documents without a password never ask.
  void realEncryptedDocumentsConvertAfterTheRightPassword() {
    const QString in = work.filePath(QStringLiteral("locked"));
    const QString out = work.filePath(QStringLiteral("locked-out"));
    QVERIFY(QDir().mkpath(in));
    QVERIFY(QDir().mkpath(out));
    QVERIFY(fixtures::WriteEncryptedPdf((in + "/aes.pdf").toStdString(), 2, "p\u00e4ss", "owner",
                                        fixtures::Encryption::Aes256));
    QVERIFY(fixtures::WriteEncryptedPdf((in + "/rc4.pdf").toStdString(), 2, "pass", "owner",
                                        fixtures::Encryption::Rc4_128));
    QVERIFY(fixtures::WriteSimplePdf((in + "/plain.pdf").toStdString(), 1));

    TestDialog dialog(SettingsFile());
    UseRealEngine(dialog, out, IndexOf(Quality::Low));
    for (const char* name : {"aes.pdf", "plain.pdf", "rc4.pdf"})
      dialog.AddFile(in + QLatin1Char('/') + QLatin1String(name));
    dialog.passwordAnswers = {QStringLiteral("pass"), QStringLiteral("p\u00e4ss"),
                              QStringLiteral("pass")};
    dialog.OnConvert();

    QCOMPARE(Rows(dialog),
             (QStringList{"aes.pdf:Completed", "plain.pdf:Completed", "rc4.pdf:Completed"}));
    QCOMPARE(dialog.passwordQuestions.size(), size_t(3)); // two for aes.pdf, one for rc4.pdf
    QCOMPARE(dialog.passwordQuestions[1].documentName, QStringLiteral("aes.pdf"));
    QVERIFY(dialog.passwordQuestions[1].previousWasWrong);
    QCOMPARE(dialog.passwordQuestions[2].documentName, QStringLiteral("rc4.pdf"));
    // plain.pdf and rc4.pdf waited ahead on the walk's queue while aes.pdf was asked for; each
    // answer was tried on a queue of its own, and nothing was given up.
    QCOMPARE(dialog.added, (std::vector<QString>{"aes.pdf", "plain.pdf", "rc4.pdf", "aes.pdf",
                                                 "aes.pdf", "rc4.pdf"}));
    QCOMPARE(dialog.queuesMade, 4);
    QVERIFY(dialog.dropped.empty());
    QCOMPARE(QDir(out).entryList(QDir::Files),
             (QStringList{"aes_0000.png", "aes_0001.png", "plain_0000.png", "rc4_0000.png",
                          "rc4_0001.png"}));
  }
};

QTEST_MAIN(ConversionBatchTest)
#include "tst_conversionbatch.moc"
