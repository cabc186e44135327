// SPDX-License-Identifier: AGPL-3.0-or-later
// Writes the application icon as PNG files for the icon theme, one per size, from the same
// drawing that the window uses, so that the installed icons and the window's icon never differ.

#include "resources/StringTable.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER SIZE...\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int size = std::atoi(argv[i]);
    const QString path = QStringLiteral("%1/%2.png").arg(folder).arg(size);
    if (size <= 0 || !AppIconImage(size).save(path, "PNG")) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
