// SPDX-License-Identifier: AGPL-3.0-or-later
// The application's names as the desktop sees them, against the installed desktop entry: docks and
// compositors match a window to its launcher by them.

#include "shell/AppIdentity.h"

#include <QFile>
#include <QGuiApplication>
#include <QTest>

class AppIdentityTest : public QObject {
  Q_OBJECT

  static QString EntryValue(const QString& key) {
    const QString path = QStringLiteral(QUORVANE_DATA_DIR "/%1.desktop").arg(kDesktopEntryId);
    QFile entry(path);
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
      return QStringLiteral("(no %1)").arg(path);
    bool inMainGroup = false;
    while (!entry.atEnd()) {
      const QString line = QString::fromUtf8(entry.readLine()).trimmed();
      if (line.startsWith(QLatin1Char('[')))
        inMainGroup = line == QStringLiteral("[Desktop Entry]");
      else if (inMainGroup && line.startsWith(key + QLatin1Char('=')))
        return line.mid(key.size() + 1);
    }
    return {};
  }

private slots:
  void namesMatchTheDesktopEntry() {
    // The class of X11's WM_CLASS is the application's name (Qt's xcb plugin takes it from there).
    QCOMPARE(QGuiApplication::applicationName(), EntryValue(QStringLiteral("StartupWMClass")));
    QCOMPARE(QGuiApplication::desktopFileName(), QString::fromLatin1(kDesktopEntryId));
    QCOMPARE(QGuiApplication::applicationName(), QStringLiteral("QuorvanePDFImage"));
    QCOMPARE(EntryValue(QStringLiteral("TryExec")), QStringLiteral("QuorvanePDFImage"));
  }
};

int main(int argc, char** argv) {
  SetUpAppIdentity();
  QGuiApplication application(argc, argv);
  AppIdentityTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_appidentity.moc"
