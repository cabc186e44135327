// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/AppIdentity.h"

#include <QGuiApplication>
#include <QString>

// Stores name, version and desktop id through static Qt setters, which need no application object
// to exist yet.
void SetUpAppIdentity() {
  QGuiApplication::setApplicationName(QStringLiteral("QuorvanePDFImage"));
  QGuiApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopEntryId));
}
