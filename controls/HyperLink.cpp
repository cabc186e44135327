// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controls/HyperLink.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPalette>
#include <QRect>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

const QColor CHyperLink::FocusColour{0, 128, 128};
const QColor CHyperLink::HoverColour{255, 0, 0};

namespace {

// The hand pointer is shared by every link of the process: the first link set up without
// LinkKeepsArrow loads it, and from then on every link shows it over itself.
std::optional<QCursor>& HandPointer() {
  static std::optional<QCursor> handPointer;
  return handPointer;
}

void LoadHandPointer() {
  if (!HandPointer())
    HandPointer().emplace(Qt::PointingHandCursor);
}

QString ExplainOpenResult(int resultCode) {
  switch (resultCode) {
  case 0:
    return QStringLiteral("The operating system is out\nof memory or resources.");
  case 2:
    return QStringLiteral("The specified file was not found.");
  case 3:
    return QStringLiteral("The specified path was not found.");
  case 5:
    return QStringLiteral("The operating system denied\naccess to the specified file.");
  case 8:
    return QStringLiteral("There was not enough memory to complete the operation.");
  case 11:
    return QStringLiteral("The .EXE file is invalid\n(non-Win32 .EXE or error in .EXE image).");
  case 26:
    return QStringLiteral("A sharing violation occurred. ");
  case 27:
    return QStringLiteral("The filename association is\nincomplete or invalid.");
  case 28:
    return QStringLiteral(
        "The DDE transaction could not\nbe completed because the request timed out.");
  case 29:
    return QStringLiteral("The DDE transaction failed.");
  case 30:
    return QStringLiteral("The DDE transaction could not\nbe completed because other DDE "
                          "transactions\nwere being processed.");
  case 31:
    return QStringLiteral("There is no application associated\nwith the given filename extension.");
  case 32:
    return QStringLiteral("The specified dynamic-link library was not found.");
  default:
    return QStringLiteral("Unknown Error (%1) occurred.").arg(resultCode);
  }
}

// Space, Return and Enter, as they press a button; with a modifier they are some other command.
bool OpensTheLink(const QKeyEvent& event) {
  const int key = event.key();
  const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
  return modifiers == Qt::NoModifier &&
         (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

// What a screen reader meets: a link named by its text, which says where it leads, whether it
// was visited, and which it can press as the mouse or the keyboard would.
class AccessibleLink : public QAccessibleWidget {
public:
  explicit AccessibleLink(CHyperLink* link) : QAccessibleWidget(link, QAccessible::Link) {}

  QString text(QAccessible::Text kind) const override {
    const CHyperLink& link = Link();
    if (kind == QAccessible::Name && link.accessibleName().isEmpty())
      return link.text();
    if (kind == QAccessible::Description && link.accessibleDescription().isEmpty())
      return link.LinkAddress();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State current = QAccessibleWidget::state();
    current.linked = true;
    current.traversed = Link().WasOpened();
    return current;
  }

  QStringList actionNames() const override {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& actionName) override {
    if (actionName == pressAction())
      Link().OpenLinkAddress();
    else
      QAccessibleWidget::doAction(actionName);
  }

private:
  CHyperLink& Link() const { return *static_cast<CHyperLink*>(widget()); }
};

QAccessibleInterface* CreateAccessibleLink(const QString& className, QObject* object) {
  auto* link = qobject_cast<CHyperLink*>(object);
  if (link == nullptr || className != QLatin1String(CHyperLink::staticMetaObject.className()))
    return nullptr;
  // Qt's accessibility cache takes ownership of the interface it asked for.
  return new AccessibleLink(link);
}

void InstallAccessibleLinkFactory() {
  // Once per process: Qt asks every factory in turn, so a second copy would only be asked twice.
  [[maybe_unused]] static const bool installed = [] {
    QAccessible::installFactory(&CreateAccessibleLink);
    return true;
  }();
}

void ShowWarningBox(QWidget* owner, const QString& caption, const QString& message) {
  QMessageBox::warning(owner, caption, message, QMessageBox::Ok);
}

} // namespace

CHyperLink::CHyperLink(QWidget* parent)
    : QLabel(parent), opener(&CHyperLink::OpenWithDesktop), errorReporter(&ShowWarningBox) {
  // The address is shown as it is written, never interpreted as markup.
  setTextFormat(Qt::PlainText);
  // Tab reaches the link, so that it can be opened from the keyboard; a press gives it the focus
  // only with LinkTakesFocus.
  setFocusPolicy(Qt::TabFocus);
  InstallAccessibleLinkFactory();
  setMouseTracking(true);
  Redraw();
}

CHyperLink::~CHyperLink() = default;

void CHyperLink::PreSubclassWindow() {
  if (linkAddress.isEmpty())
    linkAddress = text();
  if (text().isEmpty())
    setText(linkAddress);

  QFont linkFont = font();
  linkFont.setUnderline((options & LinkUnderlined) != 0);
  setFont(linkFont);
  FitToText();

  if ((options & LinkKeepsArrow) == 0)
    LoadHandPointer();
  ShowPointer();

  setToolTip(linkAddress);
  isSetUp = true;
  Redraw();
}

void CHyperLink::SetLinkAddress(const QString& address) {
  linkAddress = address;
  if (!isSetUp)
    return;
  FitToText();
  setToolTip(linkAddress);
}

void CHyperLink::SetOpener(Opener newOpener) {
  opener = newOpener ? std::move(newOpener) : Opener(&CHyperLink::OpenWithDesktop);
}

void CHyperLink::SetErrorReporter(ErrorReporter newReporter) {
  errorReporter = newReporter ? std::move(newReporter) : ErrorReporter(&ShowWarningBox);
}

QColor CHyperLink::TextColour() const {
  const QPalette& colours = palette();
  const QColor link = colours.color(QPalette::Link);
  const auto readable = [&](const QColor& fixed) {
    return ContrastRatio(fixed, colours.color(QPalette::Window)) >= MinimumStateContrast ? fixed
                                                                                         : link;
  };
  if (isPointerInside && (options & LinkHoverColour) != 0)
    return readable(HoverColour);
  if (isArmed && (options & LinkNoFocusColour) == 0)
    return readable(FocusColour);
  if (wasOpened)
    return colours.color(QPalette::LinkVisited);
  return link;
}

double CHyperLink::ContrastRatio(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& colour) {
    const auto channel = [](double value) {
      return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
  };
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Keeps the corner (or centre) that the alignment anchors and shrinks the rest onto the text, so
// that only the text itself reacts to the pointer.
void CHyperLink::FitToText() {
  if ((options & LinkFitsText) == 0)
    return;
  QRect box = geometry();
  const int dx = box.width() - contentsRect().width();
  const int dy = box.height() - contentsRect().height();
  const QSize textSize = QFontMetrics(font()).size(0, text());
  const int tw = textSize.width();
  const int th = textSize.height();

  int left = box.left();
  int top = box.top();
  int width = box.width() - dx;
  int height = box.height() - dy;
  const Qt::Alignment align = alignment();
  if (align & Qt::AlignVCenter) {
    const int d = (height - th) / 2;
    top += d;
    height -= 2 * d;
  } else {
    height = th;
  }
  if (align & Qt::AlignHCenter) {
    const int d = (width - tw) / 2;
    left += d;
    width -= 2 * d;
  } else if (align & Qt::AlignRight) {
    left += width - tw;
    width = tw;
  } else {
    width = tw;
  }
  setGeometry(left, top, width + dx, height + dy);
  update();
}

void CHyperLink::OpenLinkAddress() {
  const int result = opener(linkAddress);
  if (result > 32) {
    wasOpened = true;
    Redraw();
    return;
  }
  QApplication::beep();
  ShowOpenError(result);
}

QString CHyperLink::OpenErrorText(int resultCode) {
  return QStringLiteral("Can't open link:\n\n") + ExplainOpenResult(resultCode);
}

void CHyperLink::ShowOpenError(int resultCode) {
  errorReporter(window(), QApplication::applicationName(), OpenErrorText(resultCode));
}

int CHyperLink::OpenWithDesktop(const QString& address) {
  if (address.trimmed().isEmpty())
    return FileNotFound;
  // Handed over as one URL: no shell sees it, so nothing in it can become a command.
  QUrl url(address, QUrl::StrictMode);
  if (!url.isValid())
    return FileNotFound;
  if (url.isRelative()) {
    const QFileInfo file(address);
    if (!file.exists())
      return FileNotFound;
    url = QUrl::fromLocalFile(file.absoluteFilePath());
  }
  return QDesktopServices::openUrl(url) ? OpenSucceeded : NoAssociation;
}

void CHyperLink::ShowPointer() {
  if (HandPointer())
    setCursor(*HandPointer());
  else
    unsetCursor();
}

void CHyperLink::PointerLeft() {
  isPointerInside = false;
  Redraw();
}

void CHyperLink::Redraw() {
  QPalette colours = palette();
  const QColor colour = TextColour();
  if (colours.color(QPalette::WindowText) != colour) {
    colours.setColor(QPalette::WindowText, colour);
    setPalette(colours);
  }
  update();
}

void CHyperLink::enterEvent(QEnterEvent* event) {
  ShowPointer();
  QLabel::enterEvent(event);
}

void CHyperLink::mouseMoveEvent(QMouseEvent* event) {
  const bool inside = rect().contains(event->position().toPoint());
  if (!isPointerInside && inside) {
    isPointerInside = true;
    Redraw();
  } else if (isPointerInside && !inside) {
    PointerLeft();
  }
  event->accept();
}

void CHyperLink::leaveEvent(QEvent* event) {
  if (isPointerInside)
    PointerLeft();
  QLabel::leaveEvent(event);
}

void CHyperLink::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mousePressEvent(event);
    return;
  }
  event->accept();
  if ((options & LinkTakesFocus) != 0)
    setFocus(Qt::MouseFocusReason);
  if ((options & LinkOpensOnPress) != 0)
    OpenLinkAddress();
  isArmed = true;
  Redraw();
}

// A release counts only over the label: a press that slid off is dropped unless the pointer came
// back before the button went up.
void CHyperLink::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QLabel::mouseReleaseEvent(event);
    return;
  }
  event->accept();
  if (isArmed && (options & LinkOpensOnPress) == 0 && rect().contains(event->position().toPoint()))
    OpenLinkAddress();
}

void CHyperLink::focusInEvent(QFocusEvent* event) {
  isArmed = true;
  Redraw();
  QLabel::focusInEvent(event);
}

void CHyperLink::focusOutEvent(QFocusEvent* event) {
  isPointerInside = false;
  isArmed = false;
  Redraw();
  QLabel::focusOutEvent(event);
}

// A new palette (the desktop switched to a dark scheme, say) brings new link colours.
void CHyperLink::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange)
    Redraw();
}

void CHyperLink::keyPressEvent(QKeyEvent* event) {
  if (OpensTheLink(*event)) {
    event->accept();
    OpenLinkAddress();
    return;
  }
  QLabel::keyPressEvent(event);
}
