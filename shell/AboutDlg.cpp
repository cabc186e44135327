#include "AboutDlg.h"

#include "DialogBuilder.h"
#include "DialogTemplates.h"
#include "HyperLink.h"
#include "StringTable.h"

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
  return true;
}
