#include "AboutDlg.h"

#include "DialogTemplates.h"
#include "HyperLink.h"
#include "StringTable.h"

#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

// The icon control shows the icon at its own size, whatever room the template gives it.
constexpr int kIconSize = 32;

QLabel* CreateStaticText(QDialog& dialog, const ControlTemplate& control) {
  auto* label = new QLabel(control.text, &dialog);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QLabel* CreateIcon(QDialog& dialog) {
  auto* icon = new QLabel(&dialog);
  icon->setPixmap(AppIcon().pixmap(kIconSize, kIconSize));
  return icon;
}

} // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  CreateControls();
  OnInitDialog();
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::CreateControls() {
  const DialogTemplate& about = AboutTemplate();
  setWindowTitle(about.caption);
  setWindowIcon(AppIcon());
  setFont(DialogFont(about));
  const QFontMetrics metrics(font());
  setFixedSize(DialogUnitsToPixels(about.size, metrics));

  for (const ControlTemplate& control : about.controls) {
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::Icon:
      widget = CreateIcon(*this);
      break;
    case ControlKind::DefaultPushButton:
    case ControlKind::PushButton: {
      auto* button = new QPushButton(control.text, this);
      const bool isDefault = control.kind == ControlKind::DefaultPushButton;
      button->setDefault(isDefault);
      button->setAutoDefault(isDefault);
      if (control.id == kIdcOk)
        connect(button, &QPushButton::clicked, this, &QDialog::accept);
      widget = button;
      break;
    }
    case ControlKind::StaticText:
      if (control.id == kIdcWebLink) {
        webLink = new CHyperLink(this);
        webLink->setText(control.text);
        webLink->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = webLink;
      } else {
        widget = CreateStaticText(*this, control);
      }
      break;
    default:
      continue; // the About box holds no other kind of control
    }
    if (control.id != kIdcStatic)
      widget->setObjectName(QStringLiteral("control%1").arg(control.id));
    PlaceControl(*widget, control, metrics);
    if (control.kind == ControlKind::Icon)
      widget->resize(kIconSize, kIconSize);
  }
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
