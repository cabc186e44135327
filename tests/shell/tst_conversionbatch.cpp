// The conversion batch behind Convert and Stop: row order and states, failures, stopping,
// rows that change under a running batch, closing while it runs, and real documents end to end.

#include "DialogHarness.h"

#include "DialogTemplates.h"
#include "PdfFixtures.h"
#include "Settings.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <stdexcept>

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

  static void SelectByName(CPDFImageDlg& dialog, const QStringList& names) {
    dialog.FileList()->clearSelection();
    for (int row = 0; row < dialog.RowCount(); ++row) {
      if (names.contains(dialog.RowName(row)))
        dialog.FileList()->topLevelItem(row)->setSelected(true);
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
    QVERIFY(dialog->StatusEdit()->isHidden());

    // Completed rows are never converted again.
    dialog->converted.clear();
    dialog->OnConvert();
    QVERIFY(dialog->converted.empty());
  }

  void theScreensOptionsAreReadWhenTheBatchStarts() {
    auto dialog = MakeDialog({"a.pdf"});
    dialog->imageFormat = kImageFormatJpeg;
    static_cast<QAbstractButton*>(dialog->GetDlgItem(kIdcGif))->click();
    dialog->OnConvert();
    QCOMPARE(dialog->imageFormat, kImageFormatGif);
  }

  void invalidOutputFolderIsReportedAndNothingChanges() {
    auto dialog = MakeDialog({"a.pdf"});
    dialog->outputDir = work.filePath(QStringLiteral("gone"));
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
    dialog->scripts["2.pdf"].fails = true;
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Waiting"}));
    QVERIFY(!dialog->StatusEdit()->isHidden());
    QCOMPARE(dialog->StatusEdit()->toPlainText(),
             QStringLiteral("The PDF file could not be opened."));
    QVERIFY(dialog->boxes.empty());
    QCOMPARE(dialog->ProgressBar()->value(), 0);

    dialog->converted.clear();
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"3.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Error", "3.pdf:Completed"}));
    QVERIFY(dialog->StatusEdit()->isHidden());
  }

  void launchFailureIsShownInABoxOnce() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf"});
    dialog->scripts["1.pdf"] =
        ScriptedDocument{0, true, false, "Fail to launch the PDF engine.", {}};
    dialog->OnConvert();
    QCOMPARE(dialog->boxes.size(), size_t(1));
    QCOMPARE(dialog->boxes[0].text, QStringLiteral("Fail to launch the PDF engine."));
    QCOMPARE(dialog->boxes[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(dialog->StatusEdit()->toPlainText(), QStringLiteral("Fail to launch the PDF engine."));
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
    dialog->scripts["1.pdf"].pageCount = 4;
    for (int page = 1; page <= 4; ++page)
      dialog->scripts["1.pdf"].afterPage[page] = [&] { seen << dialog->ProgressBar()->value(); };
    dialog->OnConvert();
    QCOMPARE(seen, (QList<int>{0, 25, 50, 75})); // the hook runs before the page's progress
    QCOMPARE(dialog->ProgressBar()->value(), 0);
  }

  void stopDuringADocumentThenConvertAgain() {
    auto dialog = MakeDialog({"1.pdf", "2.pdf"});
    dialog->scripts["1.pdf"].afterPage[2] = [&] { dialog->OnStop(); };
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Stopped", "2.pdf:Waiting"}));
    QCOMPARE(dialog->pagesWritten, (std::vector<int>{2}));

    dialog->scripts["1.pdf"].afterPage.clear();
    dialog->OnConvert();
    QCOMPARE(dialog->pagesWritten, (std::vector<int>{2, 3, 3})); // from its first page again
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Completed", "2.pdf:Completed"}));
  }

  void stopOnTheLastPageGivesStopped() {
    auto dialog = MakeDialog({"1.pdf"});
    dialog->scripts["1.pdf"].afterPage[3] = [&] { dialog->OnStop(); };
    dialog->OnConvert();
    QCOMPARE(Rows(*dialog), (QStringList{"1.pdf:Stopped"}));
  }

  void rowDeletedDuringItsOwnConversion() {
    auto dialog = MakeDialog({"a.pdf", "b.pdf", "c.pdf"});
    dialog->scripts["a.pdf"].afterPage[1] = [&] {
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
    dialog->scripts["b.pdf"].afterPage[1] = [&] {
      SelectByName(*dialog, {"b.pdf", "c.pdf"});
      dialog->OnDeleteSelected();
    };
    dialog->OnConvert();
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf", "b.pdf", "d.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "d.pdf:Completed"}));
  }

  void rowsAddedAboveDuringTheBatchAreLeftForLater() {
    auto dialog = MakeDialog({"b.pdf", "d.pdf"});
    dialog->scripts["b.pdf"].afterPage[1] = [&] {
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
    dialog->scripts["a.pdf"].afterPage[1] = [&] { dialog->OnConvert(); };
    dialog->OnConvert();
    // The inner batch skips a.pdf (In Process) and does b and c; the outer one then skips them.
    QCOMPARE(dialog->converted, (std::vector<QString>{"a.pdf", "b.pdf", "c.pdf"}));
    QCOMPARE(Rows(*dialog), (QStringList{"a.pdf:Completed", "b.pdf:Completed", "c.pdf:Completed"}));
  }

  void closingDuringABatch_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("result");
    QTest::newRow("Quit") << "quit" << true << int(QDialog::Accepted);
    QTest::newRow("close box") << "close" << true << int(QDialog::Rejected);
    QTest::newRow("Escape") << "escape" << false << int(QDialog::Rejected);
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
    dialog->scripts["a.pdf"].afterPage[1] = [&] {
      if (how == "quit")
        static_cast<QPushButton*>(dialog->GetDlgItem(kIdcOk))->click();
      else if (how == "close")
        dialog->close();
      else
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
      savedAtOnce = QFileInfo::exists(work.filePath(QStringLiteral("settings.xml")));
      recordsKeptMeanwhile = dialog->RowRecord(1) != nullptr;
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
    QCOMPARE(dialog->RowRecord(0) == nullptr, saved); // the close steps' records go at the end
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
    dialog.useRealEngine = true;
    dialog.outputDir = out;
    dialog.imageFormat = kImageFormatPng;
    dialog.imageQuality = kImageQualityLow;
    dialog.UpdateData(false);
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
};

QTEST_MAIN(ConversionBatchTest)
#include "tst_conversionbatch.moc"
