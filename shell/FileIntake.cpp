// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/FileIntake.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>

#include <algorithm>

namespace {

// What a PDF reader accepts: the header may follow up to a kilobyte of other bytes.
constexpr qint64 kPdfHeaderWindow = 1024;

// The regular files directly inside folder, by name; which of them count is the caller's.
QFileInfoList FilesInFolder(const QString& folder) {
  return QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
}

// "1 dropped file was left out: ..." or "3 dropped files were left out: ...".
QString LeftOutText(int count, const char* one, const char* many) {
  return count == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(count);
}

} // namespace

bool IsPdfFile(const QFileInfo& file) {
  if (!file.isFile())
    return false;
  if (file.suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0)
    return true;
  QFile contents(file.filePath());
  if (!contents.open(QIODevice::ReadOnly))
    return false;
  return contents.read(kPdfHeaderWindow).contains("%PDF-");
}

bool CarriesLocalFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls())
    return false;
  const QList<QUrl> urls = data->urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

FileIntake TakeCommandLinePaths(const QStringList& paths) {
  FileIntake intake;
  for (const QString& path : paths) {
    const QFileInfo given(path);
    if (given.isDir()) {
      for (const QFileInfo& file : FilesInFolder(given.absoluteFilePath())) {
        if (IsPdfFile(file))
          intake.found << file.absoluteFilePath();
      }
    } else if (given.isFile()) {
      intake.found << given.absoluteFilePath(); // named by the user, as in the file picker
    } else {
      ++intake.leftOut;
    }
  }
  intake.leftOutText =
      LeftOutText(intake.leftOut, "1 file was left out: there is no such file or folder.",
                  "%1 files were left out: there are no such files or folders.");
  return intake;
}

FileIntake TakeDroppedUrls(const QList<QUrl>& urls) {
  FileIntake intake;
  const auto take = [&intake](const QFileInfo& file) {
    if (IsPdfFile(file))
      intake.found << file.absoluteFilePath();
    else
      ++intake.leftOut;
  };
  for (const QUrl& url : urls) {
    const QFileInfo dropped(url.isLocalFile() ? url.toLocalFile() : QString());
    if (url.isLocalFile() && dropped.isDir()) {
      for (const QFileInfo& file : FilesInFolder(dropped.absoluteFilePath()))
        take(file);
    } else {
      take(dropped);
    }
  }
  intake.leftOutText =
      LeftOutText(intake.leftOut, "1 dropped file was left out: it is not a PDF file.",
                  "%1 dropped files were left out: they are not PDF files.");
  return intake;
}
