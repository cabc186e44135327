// Measures how long the dialog's event loop goes unanswered while a real A4 document converts at
// Super quality: a 5 ms timer records the largest gap between its ticks. The figure is reported,
// not asserted; speed goals belong to the benchmarks.

#include "DialogHarness.h"

#include "PdfFixtures.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

// Runs one conversion per image format and times it from inside the dialog's own thread. Each data
// row builds a fresh dialog on the real engine, and a timer on that thread shares its clock and
// counters with the test body by reference. The timer can only fire when OnConvert lets events
// through, so a late tick shows a blocked loop.
class EventLoopPauseTest : public QObject {
  Q_OBJECT

  QTemporaryDir work;
  QByteArray originalHome;

private slots:
  void initTestCase() {
    QVERIFY(work.isValid());
    originalHome = qgetenv("HOME");
    // Set before any dialog exists, because the first-run defaults can create a pictures folder
    // under HOME.
    qputenv("HOME", work.path().toUtf8());
    QVERIFY(fixtures::WritePdf(
        work.filePath(QStringLiteral("a4.pdf")).toStdString(),
        std::vector<fixtures::PageLayout>(
            3, fixtures::SimplePage(fixtures::kA4WidthPt, fixtures::kA4HeightPt))));
  }
  void cleanupTestCase() { qputenv("HOME", originalHome); }

  void largestPauseDuringASuperConversion_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("jpeg") << int(kImageFormatJpeg);
    QTest::newRow("png") << int(kImageFormatPng);
    QTest::newRow("gif") << int(kImageFormatGif);
  }
  void largestPauseDuringASuperConversion() {
    QFETCH(int, format);
    const QString out = work.filePath(QStringLiteral("out%1").arg(format));
    QVERIFY(QDir().mkpath(out));
    TestDialog dialog(std::filesystem::path(work.filePath(QStringLiteral("s.xml")).toStdString()));
    dialog.useRealEngine = true;
    dialog.outputDir = out;
    dialog.imageFormat = format;
    dialog.imageQuality = kImageQualitySuper;
    dialog.UpdateData(false);
    dialog.AddFile(work.filePath(QStringLiteral("a4.pdf")));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog)); // the first paint is not the conversion's

    QElapsedTimer clock;
    // Zero is the clock's start, so the wait for the first tick counts as a gap too.
    qint64 lastTick = 0;
    qint64 largestGap = 0;
    qint64 largestGapEnd = 0;
    int ticks = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    // Ticks at 5, 10 and 95 ms leave largestGap at 85 and largestGapEnd at 95.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      if (now - lastTick > largestGap) {
        largestGap = now - lastTick;
        largestGapEnd = now;
      }
      lastTick = now;
      ++ticks;
    });
    clock.start();
    ticker.start();
    dialog.OnConvert();
    const qint64 total = clock.elapsed();
    ticker.stop();
    // No tick closes the last stretch: with the last tick at 400 and the return at 460, 60 ms
    // would go unseen.
    if (total - lastTick > largestGap) {
      largestGap = total - lastTick;
      largestGapEnd = total;
    }

    QCOMPARE(Rows(dialog), (QStringList{"a4.pdf:Completed"}));
    qInfo("A4 x3 at Super, format %d: conversion %lld ms, %d timer ticks, largest event-loop "
          "pause %lld ms (ending at %lld ms)",
          format, total, ticks, largestGap, largestGapEnd);
  }
};

QTEST_MAIN(EventLoopPauseTest)
#include "tst_eventlooppause.moc"
