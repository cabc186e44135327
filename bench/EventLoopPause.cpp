// SPDX-License-Identifier: AGPL-3.0-or-later
// Measures how long the main window's event loop goes unanswered while it converts documents at
// Super quality: a 5 ms timer records the largest gap between its ticks during the batch. One line
// per document and format. Run by bench/run; never part of the tests.
//
//   quorvane-eventloop-pause [--formats jpeg,png,gif] DOCUMENT.pdf...

#include "shell/PDFImageDlg.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

using namespace quorvane;

namespace {

// The main window with its message boxes written to the terminal instead of waiting for a click.
class MeasuredDialog : public CPDFImageDlg {
public:
  using CPDFImageDlg::CPDFImageDlg;

protected:
  int ShowMessageBox(const QString& text, QMessageBox::Icon,
                     QMessageBox::StandardButtons) override {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return QMessageBox::Ok;
  }
};

struct Pause {
  qint64 totalMs = 0;
  qint64 largestGapMs = 0;
  int ticks = 0;
  QString status;
};

// Lets the window appear first, so that its first paint is not counted as the conversion's.
void SettleWindow(QWidget& window) {
  window.show();
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 300)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

Pause MeasureConversion(const QString& document, const QString& outputDir, int format,
                        const std::filesystem::path& settingsFile) {
  MeasuredDialog dialog(nullptr, settingsFile);
  dialog.outputDir = outputDir;
  dialog.imageFormat = format;
  dialog.imageQuality = IndexOf(Quality::Super);
  dialog.UpdateData(false);
  dialog.AddFile(document);
  SettleWindow(dialog);

  Pause pause;
  QElapsedTimer clock;
  qint64 lastTick = 0;
  const auto noteTick = [&](qint64 now) {
    pause.largestGapMs = std::max(pause.largestGapMs, now - lastTick);
    lastTick = now;
  };
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    noteTick(clock.elapsed());
    ++pause.ticks;
  });
  clock.start();
  ticker.start();
  dialog.OnConvert();
  pause.totalMs = clock.elapsed();
  ticker.stop();
  noteTick(pause.totalMs);
  pause.status = dialog.Files().RowStatusText(0);
  return pause;
}

std::optional<int> FormatNamed(const QString& name) {
  static const std::map<QString, int> formats = {
      {QStringLiteral("jpeg"), IndexOf(ImageFormat::Jpeg)},
      {QStringLiteral("png"), IndexOf(ImageFormat::Png)},
      {QStringLiteral("gif"), IndexOf(ImageFormat::Gif)},
  };
  const auto found = formats.find(name);
  if (found == formats.end())
    return std::nullopt;
  return found->second;
}

int Usage() {
  std::fprintf(stderr,
               "usage: quorvane-eventloop-pause [--formats jpeg,png,gif] DOCUMENT.pdf...\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  // The window's first-run defaults make a pictures folder in the home folder: give it one of
  // its own, and a settings file nobody else reads.
  QTemporaryDir scratch;
  if (!scratch.isValid()) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  qputenv("HOME", scratch.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", scratch.filePath(QStringLiteral(".config")).toUtf8());
  QApplication::setApplicationName(QStringLiteral("QuorvanePDFImage"));
  QApplication application(argc, argv);

  QStringList arguments = QCoreApplication::arguments().mid(1);
  QStringList formatNames = {QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif")};
  if (arguments.size() >= 2 && arguments.first() == QLatin1String("--formats")) {
    formatNames = arguments.at(1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    arguments = arguments.mid(2);
  }
  if (arguments.isEmpty() || formatNames.isEmpty())
    return Usage();

  const std::filesystem::path settingsFile =
      scratch.filePath(QStringLiteral("settings.xml")).toStdString();
  bool allCompleted = true;
  std::printf("%-24s %-6s %10s %8s %16s\n", "document", "format", "total ms", "ticks",
              "largest pause ms");
  for (const QString& document : arguments) {
    const QString path = QFileInfo(document).absoluteFilePath();
    for (const QString& name : formatNames) {
      const std::optional<int> format = FormatNamed(name);
      if (!format)
        return Usage();
      const QString outputDir = scratch.filePath(QStringLiteral("out-%1").arg(name));
      QDir(outputDir).removeRecursively();
      QDir().mkpath(outputDir);
      const Pause pause = MeasureConversion(path, outputDir, *format, settingsFile);
      std::printf("%-24s %-6s %10lld %8d %16lld%s\n", qPrintable(QFileInfo(path).fileName()),
                  qPrintable(name), pause.totalMs, pause.ticks, pause.largestGapMs,
                  pause.status == QLatin1String("Completed")
                      ? ""
                      : qPrintable(QStringLiteral("  (%1)").arg(pause.status)));
      std::fflush(stdout);
      allCompleted = allCompleted && pause.status == QLatin1String("Completed");
      QDir(outputDir).removeRecursively();
    }
  }
  return allCompleted ? 0 : 1;
}
