// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/AboutDlg.h"

#include <algorithm>

#include "controls/HyperLink.h"
#include "resources/DialogBuilder.h"
#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"

#include <QFontMetrics>
#include <QIcon>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  CreateControls();
  OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::CreateControls() {
  const DialogControls built = BuildDialog(*this, AboutTemplate());
  setWindowIcon(AppIcon());
  webLink = qobject_cast<CHyperLink*>(built.Find(kIdcWebLink));
  if (auto* ok = qobject_cast<QPushButton*>(built.Find(kIdcOk)))
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

bool CAboutDlg::OnInitDialog() {
  if (webLink != nullptr) {
    webLink->PreSubclassWindow();
    webLink->SetLinkAddress(QString::fromUtf16(kPublisherAddress));
  }
  if (auto* ok = findChild<QPushButton*>(QStringLiteral("control%1").arg(kIdcOk)))
    ok->setFocus(Qt::OtherFocusReason);
  WidenToControls();
  return true;
}

// A face wider than the template's leaves the link, fitted to its text, past the right edge: the
// box then grows to keep the template's right margin after it instead of cutting it.
void CAboutDlg::WidenToControls() {
  const QFontMetrics metrics(font());
  const int margin = DialogUnitsToPixels(QSize(kRightMarginUnits, 0), metrics).width();
  int right = width();
  for (const QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    right = std::max(right, child->geometry().right() + 1 + margin);
  if (right > width())
    setFixedSize(right, height());
}
