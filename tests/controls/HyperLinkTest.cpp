// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controls/HyperLink.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <memory>
#include <vector>

namespace {

// Exercises CHyperLink, a label that opens an address, by sending it Qt events and reading back
// its state, colour, geometry and painted pixels. LinkHost puts the link in a window beside a
// second focusable widget and installs an opener and an error reporter that record their calls, so
// opens are counted, not carried out. Options and addresses meant to affect setup go in before
// SetUpAndShow, which runs PreSubclassWindow and leaves the focus on the other widget; input
// follows. The desktop opener itself is called only with addresses it must refuse. Link colours
// come from the application palette, which the whole run shares.
const QString kAddress = QStringLiteral("https://www.quorvane.example/");

// Keeps the arguments of one error reporter call, so a test can check them after the event that
// caused it has returned.
struct ReportedError {
  QWidget* owner = nullptr;
  QString caption;
  QString message;
};

// A window holding one link, with an opener and an error reporter that only record what they get.
struct LinkHost {
  // Builds the link but leaves PreSubclassWindow to the caller, so a test can still change options
  // or address before setup. The callbacks capture this, so a host must stay where it was
  // constructed and not be copied or moved.
  explicit LinkHost(const QString& text = QStringLiteral("Visit the publisher"),
                    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    window.resize(400, 120);
    link = new CHyperLink(&window);
    link->setText(text);
    link->setAlignment(alignment);
    // Much larger than the short texts used here, so that fitting to the text visibly changes the
    // rectangle.
    link->setGeometry(20, 30, 300, 40);
    // Gives the focus somewhere to go that is not the link. It starts at y 90, clear of the link,
    // which ends at y 70. The window owns both children and deletes them.
    other = new QWidget(&window);
    other->setFocusPolicy(Qt::StrongFocus);
    other->setGeometry(20, 90, 50, 20);
    // Reads openResult at the time of the call, so a test can change it between two opens and get
    // a different outcome from the same link.
    link->SetOpener([this](const QString& address) {
      openedAddresses.push_back(address);
      return openResult;
    });
    link->SetErrorReporter([this](QWidget* owner, const QString& caption, const QString& message) {
      errors.push_back({owner, caption, message});
    });
  }

  // A failed QVERIFY in here returns from this function only; the calling test carries on,
  // although it is marked as failed.
  void SetUpAndShow() {
    link->PreSubclassWindow();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Done last, since activating the window may itself hand the focus to a child. Tests then
    // start with an unfocused, unarmed link.
    other->setFocus();
  }

  // Both points are worked out from the current rectangle in link coordinates, so they stay right
  // after setup has shrunk the link to its text.
  QPoint Inside() const { return link->rect().center(); }
  QPoint Outside() const { return link->rect().bottomRight() + QPoint(30, 30); }

  QWidget window;
  CHyperLink* link = nullptr;
  QWidget* other = nullptr;
  int openResult = CHyperLink::OpenSucceeded;
  std::vector<QString> openedAddresses;
  std::vector<ReportedError> errors;
};

// Mouse events as the window system delivers them, with the button state that goes with them.
void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButtons buttons) {
  // Qt separates the button that caused an event from the buttons held during it. A move has no
  // causing button even in a drag, and a release no longer lists the left button as held.
  const Qt::MouseButton button =
      type == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButton(Qt::LeftButton);
  QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(QPointF(pos)), button, buttons,
                    Qt::NoModifier);
  // Delivered synchronously and straight to the widget, even for a position outside it, as happens
  // in a real drag where the pressed widget keeps receiving the mouse.
  QApplication::sendEvent(widget, &event);
}

void Press(QWidget* widget, QPoint pos) {
  SendMouse(widget, QEvent::MouseButtonPress, pos, Qt::LeftButton);
}
void Release(QWidget* widget, QPoint pos) {
  SendMouse(widget, QEvent::MouseButtonRelease, pos, Qt::NoButton);
}
void MoveWhilePressed(QWidget* widget, QPoint pos) {
  SendMouse(widget, QEvent::MouseMove, pos, Qt::LeftButton);
}
// Qt passes on a move with no button held only to widgets with mouse tracking, so tests using this
// also rely on the link having it switched on.
void Hover(QWidget* widget, QPoint pos) {
  SendMouse(widget, QEvent::MouseMove, pos, Qt::NoButton);
}

// How many pixels of the painted label come close to colour.
int PixelsNear(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) < 40 &&
          std::abs(pixel.green() - colour.green()) < 40 &&
          std::abs(pixel.blue() - colour.blue()) < 40)
        ++count;
    }
  }
  return count;
}

} // namespace

// Qt Test runs the private slots as test cases, with initTestCase before the others. A slot ending
// in _data supplies rows for the slot it is named after, which runs once per row and reads its
// values with QFETCH by column name.
class HyperLinkTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    // The error dialog tests expect this name as the caption.
    QApplication::setApplicationName(QStringLiteral("QuorvanePDFImage"));
    // A light palette with the classic link colours, which the cases below name.
    QPalette light = QApplication::palette();
    light.setColor(QPalette::Link, QColor(0, 0, 255));
    light.setColor(QPalette::LinkVisited, QColor(128, 0, 128));
    QApplication::setPalette(light);
  }

  // On a dark scheme (Breeze Dark's colours) the link takes the palette's link colours, which are
  // readable there, instead of a fixed blue of about 1.9:1; a fixed state colour too dim on that
  // background gives way to the link colour. A palette that changes while the link is shown
  // recolours it.
  void darkPaletteGivesReadableColours_data() {
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("hover");
    QTest::addColumn<QPalette::ColorRole>("role"); // NoRole: a fixed state colour
    QTest::newRow("link") << false << false << false << QPalette::Link;
    QTest::newRow("visited") << false << true << false << QPalette::LinkVisited;
    // The focus and hover rows name no role, so they are held only to the contrast and painting
    // checks, whichever colour the link settles on.
    QTest::newRow("focused") << true << false << false << QPalette::NoRole;
    QTest::newRow("hover") << false << false << true << QPalette::NoRole;
  }
  void darkPaletteGivesReadableColours() {
    QFETCH(bool, focused);
    QFETCH(bool, opened);
    QFETCH(bool, hover);
    QFETCH(QPalette::ColorRole, role);
    const QPalette light = QApplication::palette();
    // A failing check returns from the function early. The guard still puts the light palette back
    // then, so the later cases that expect the classic colours are not upset.
    const auto restore = qScopeGuard([&light] { QApplication::setPalette(light); });
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x20, 0x23, 0x26));
    dark.setColor(QPalette::WindowText, QColor(0xfc, 0xfc, 0xfc));
    dark.setColor(QPalette::Link, QColor(0x1d, 0x99, 0xf3));
    dark.setColor(QPalette::LinkVisited, QColor(0x9b, 0x59, 0xb6));
    // Ten wide letters give enough solid strokes for the pixel count below.
    LinkHost host(QStringLiteral("MMMMMMMMMM"));
    // The hover colour is not among the defaults, so without this flag the hover row would test
    // the plain link colour.
    host.link->SetOptions(CHyperLink::DefaultOptions | CHyperLink::LinkHoverColour);
    host.SetUpAndShow();
    // Confirms the light colour first, so a later match with the dark palette proves that the
    // shown link was recoloured.
    QCOMPARE(host.link->TextColour(), QColor(0, 0, 255));
    QApplication::setPalette(dark); // while the link is shown
    // Lets queued events reach the link before its colour is read.
    QCoreApplication::processEvents();
    if (opened)
      host.link->OpenLinkAddress();
    if (focused)
      host.link->setFocus();
    if (hover)
      Hover(host.link, host.Inside());
    const QColor shown = host.link->TextColour();
    if (role != QPalette::NoRole)
      QCOMPARE(shown, dark.color(role));
    // Checked for the palette colours as well as the fixed ones, against the dark window colour on
    // which the label is drawn.
    const double contrast = CHyperLink::ContrastRatio(shown, dark.color(QPalette::Window));
    QVERIFY2(contrast >= CHyperLink::MinimumStateContrast, qPrintable(QString::number(contrast)));
    QVERIFY(PixelsNear(host.link->grab().toImage(), shown) > 20);
  }

  void contrastRatio() {
    // Both values fit the WCAG formula, lighter luminance plus 0.05 over darker plus 0.05: 1.05 /
    // 0.05 is 21 for white and black, and equal colours give 1.
    QCOMPARE(CHyperLink::ContrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(CHyperLink::ContrastRatio(Qt::white, Qt::white), 1.0);
    // The fixed blue on Breeze Dark's background, as measured on a dark desktop.
    const double blueOnDark =
        CHyperLink::ContrastRatio(QColor(0, 0, 255), QColor(0x20, 0x23, 0x26));
    // Blue has a luminance of about 0.072 and the background about 0.016, so the ratio is roughly
    // 0.122 / 0.066, or 1.84. The range leaves room for rounding.
    QVERIFY(blueOnDark > 1.7 && blueOnDark < 2.0);
  }

  void startsUnarmedWithDefaultOptions() {
    CHyperLink link;
    // Written as a number instead of DefaultOptions, so a change to the default set shows up here.
    QCOMPARE(link.Options(), std::uint32_t{0x15});
    QVERIFY(!link.IsArmed());
    QVERIFY(!link.IsPointerInside());
    QVERIFY(!link.WasOpened());
    QCOMPARE(link.TextColour(), QColor(0, 0, 255));
  }

  void colourFollowsState_data() {
    QTest::addColumn<std::uint32_t>("options");
    QTest::addColumn<bool>("pointerInside");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<QColor>("expected");
    const std::uint32_t plain = CHyperLink::DefaultOptions;
    const std::uint32_t hover = plain | CHyperLink::LinkHoverColour;
    const std::uint32_t noFocus = plain | CHyperLink::LinkNoFocusColour;
    // The rows fix an order of precedence: hover, then focus, then visited, then plain link. With
    // all three states true and the hover option on, the result is red. With the focus colour
    // switched off, a focused link falls through to purple if opened and to blue if not.
    QTest::newRow("link") << plain << false << false << false << QColor(0, 0, 255);
    QTest::newRow("link, pointer over it") << plain << true << false << false << QColor(0, 0, 255);
    QTest::newRow("focus") << plain << false << true << false << QColor(0, 128, 128);
    QTest::newRow("visited") << plain << false << false << true << QColor(128, 0, 128);
    QTest::newRow("focus beats visited") << plain << false << true << true << QColor(0, 128, 128);
    QTest::newRow("hover beats focus") << hover << true << true << true << QColor(255, 0, 0);
    QTest::newRow("hover option, pointer away")
        << hover << false << false << false << QColor(0, 0, 255);
    QTest::newRow("no focus colour") << noFocus << false << true << false << QColor(0, 0, 255);
    QTest::newRow("no focus colour, visited")
        << noFocus << false << true << true << QColor(128, 0, 128);
  }

  void colourFollowsState() {
    QFETCH(std::uint32_t, options);
    QFETCH(bool, pointerInside);
    QFETCH(bool, focused);
    QFETCH(bool, opened);
    QFETCH(QColor, expected);
    LinkHost host;
    host.link->SetOptions(options);
    host.SetUpAndShow();
    if (opened) {
      // Opening by a direct call leaves the focus on the other widget, so the visited state can be
      // tested without the focus colour covering it.
      host.link->OpenLinkAddress();
      QVERIFY(host.link->WasOpened());
    }
    if (focused)
      host.link->setFocus();
    if (pointerInside)
      Hover(host.link, host.Inside());
    QCOMPARE(host.link->hasFocus(), focused);
    // Arming follows the focus even in the rows where the focus colour is switched off.
    QCOMPARE(host.link->IsArmed(), focused);
    QCOMPARE(host.link->IsPointerInside(), pointerInside);
    QCOMPARE(host.link->TextColour(), expected);
    // The label draws its text with this palette role, so it has to agree with what TextColour
    // reports.
    QCOMPARE(host.link->palette().color(QPalette::WindowText), expected);
  }

  // The painted text, not just a palette entry, changes colour.
  void paintsTextInStateColour() {
    LinkHost host(QStringLiteral("MMMMMMMMMM"));
    host.SetUpAndShow();
    const QImage unvisited = host.link->grab().toImage();
    QVERIFY(PixelsNear(unvisited, QColor(0, 0, 255)) > 20);
    // A count of zero is a fair demand: blue edges blended towards a light background gain red and
    // green together, so they do not turn purple.
    QCOMPARE(PixelsNear(unvisited, QColor(128, 0, 128)), 0);
    host.link->OpenLinkAddress();
    const QImage visited = host.link->grab().toImage();
    QVERIFY(PixelsNear(visited, QColor(128, 0, 128)) > 20);
    QCOMPARE(PixelsNear(visited, QColor(0, 0, 255)), 0);
  }

  // The press takes the focus and the release opens the address, leaving the link both focused and
  // visited. Teal hides purple until the focus moves away.
  void visitedAfterClickIsTealWhileFocusedAndPurpleAfter() {
    LinkHost host;
    host.SetUpAndShow();
    Press(host.link, host.Inside());
    Release(host.link, host.Inside());
    QCOMPARE(host.openedAddresses.size(), std::size_t{1});
    QVERIFY(host.link->hasFocus());
    QCOMPARE(host.link->TextColour(), QColor(0, 128, 128));
    host.other->setFocus();
    QVERIFY(!host.link->IsArmed());
    QCOMPARE(host.link->TextColour(), QColor(128, 0, 128));
  }

  // Setup fills whichever of text and address is missing from the other: the first block supplies
  // only text, the second only an address.
  void setupCompletesTextAndAddress() {
    {
      LinkHost host(QStringLiteral("Our web page"));
      host.link->PreSubclassWindow();
      QCOMPARE(host.link->LinkAddress(), QStringLiteral("Our web page"));
      QCOMPARE(host.link->toolTip(), QStringLiteral("Our web page"));
    }
    {
      LinkHost host(QString{});
      host.link->SetLinkAddress(kAddress);
      host.link->PreSubclassWindow();
      QCOMPARE(host.link->text(), kAddress);
      QCOMPARE(host.link->toolTip(), kAddress);
    }
    {
      LinkHost host(QString{});
      host.link->PreSubclassWindow();
      // An address that arrives after setup updates the tooltip but no longer fills in the empty
      // text, so the order of these two calls matters.
      host.link->SetLinkAddress(kAddress);
      QVERIFY(host.link->text().isEmpty());
      QCOMPARE(host.link->toolTip(), kAddress);
      QCOMPARE(host.link->LinkAddress(), kAddress);
    }
  }

  void tooltipShowsAddressNotText() {
    LinkHost host(QStringLiteral("www.quorvane.example"));
    host.link->PreSubclassWindow();
    host.link->SetLinkAddress(kAddress);
    QCOMPARE(host.link->text(), QStringLiteral("www.quorvane.example"));
    QCOMPARE(host.link->toolTip(), kAddress);
    // This runs setup a second time. The address set in between must survive it and not be
    // replaced by the text again.
    host.SetUpAndShow();
    host.link->OpenLinkAddress();
    QCOMPARE(host.openedAddresses, std::vector<QString>{kAddress});
  }

  void textIsNeverMarkup() {
    LinkHost host(QStringLiteral("<b>bold</b>"));
    host.link->PreSubclassWindow();
    // A QLabel left on its default format would detect the tags and render bold text.
    QCOMPARE(host.link->textFormat(), Qt::PlainText);
  }

  void setupUnderlinesAndShowsHandPointer() {
    LinkHost host;
    // Shows that the underline comes from setup and not from the font the link started with.
    QVERIFY(!host.link->font().underline());
    host.link->PreSubclassWindow();
    QVERIFY(host.link->font().underline());
    QCOMPARE(host.link->cursor().shape(), Qt::PointingHandCursor);

    // Once loaded, the hand is shown by every link, even one told not to load it.
    LinkHost arrow;
    // The link set up above has loaded the hand by now, so this part depends on coming after it.
    arrow.link->SetOptions(CHyperLink::DefaultOptions | CHyperLink::LinkKeepsArrow);
    arrow.link->PreSubclassWindow();
    QCOMPARE(arrow.link->cursor().shape(), Qt::PointingHandCursor);

    LinkHost plain;
    // SetOptions replaces the whole set, so leaving out LinkUnderlined is enough to turn the
    // underline off.
    plain.link->SetOptions(CHyperLink::LinkFitsText);
    plain.link->PreSubclassWindow();
    QVERIFY(!plain.link->font().underline());
  }

  void fitsToTextByAlignment_data() {
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QString>("anchor");
    // The anchor is read in two halves by the test: its start gives the edge or middle kept
    // vertically, its end the one kept horizontally.
    QTest::newRow("left keeps top-left") << int(Qt::AlignLeft | Qt::AlignTop) << "top-left";
    QTest::newRow("right keeps top-right") << int(Qt::AlignRight | Qt::AlignTop) << "top-right";
    QTest::newRow("centre keeps horizontal centre")
        << int(Qt::AlignHCenter | Qt::AlignTop) << "top-centre";
    QTest::newRow("vertical centre keeps middle")
        << int(Qt::AlignLeft | Qt::AlignVCenter) << "middle-left";
  }

  void fitsToTextByAlignment() {
    QFETCH(int, alignment);
    QFETCH(QString, anchor);
    LinkHost host(QStringLiteral("short"), Qt::Alignment(alignment));
    const QRect before = host.link->geometry();
    host.link->PreSubclassWindow();
    const QRect after = host.link->geometry();
    // Measured after setup and with the link's own font, because setup changes that font.
    const QSize text = QFontMetrics(host.link->font()).size(0, QStringLiteral("short"));
    // Centring trims both sides by the same whole number of pixels, so an odd surplus stays.
    QVERIFY(after.width() == text.width() ||
            (anchor.endsWith(QStringLiteral("centre")) && after.width() == text.width() + 1));
    QVERIFY(std::abs(after.height() - text.height()) <= 1);
    // A kept edge must match exactly. A kept centre may move by one pixel, since QRect::center
    // rounds to whole pixels and the trimming can leave an odd one over.
    if (anchor.startsWith(QStringLiteral("top")))
      QCOMPARE(after.top(), before.top());
    else
      QVERIFY(std::abs(after.center().y() - before.center().y()) <= 1);
    if (anchor.endsWith(QStringLiteral("left")))
      QCOMPARE(after.left(), before.left());
    else if (anchor.endsWith(QStringLiteral("right")))
      QCOMPARE(after.right(), before.right());
    else
      QVERIFY(std::abs(after.center().x() - before.center().x()) <= 1);
  }

  void newAddressRefitsToTheUnchangedText() {
    LinkHost host(QStringLiteral("short"));
    host.link->PreSubclassWindow();
    const QRect fitted = host.link->geometry();
    // Undoes the fit. Resizing keeps the top-left corner, which is also what this left and top
    // aligned link is anchored by, so refitting must give back exactly the same rectangle.
    host.link->resize(300, 40);
    host.link->SetLinkAddress(kAddress);
    QCOMPARE(host.link->geometry(), fitted);
  }

  void withoutFittingKeepsGeometry() {
    LinkHost host;
    // LinkFitsText is left out, so the rectangle given by LinkHost has to come through setup
    // untouched.
    host.link->SetOptions(CHyperLink::LinkUnderlined | CHyperLink::LinkTakesFocus);
    host.link->PreSubclassWindow();
    QCOMPARE(host.link->geometry(), QRect(20, 30, 300, 40));
  }

  void pressAndRelease_data() {
    QTest::addColumn<bool>("moveOff");
    QTest::addColumn<bool>("moveBack");
    QTest::addColumn<bool>("releaseInside");
    QTest::addColumn<int>("opens");
    // Only the place of the release decides whether the address opens; leaving the link on the way
    // there does not cancel the click.
    QTest::newRow("click") << false << false << true << 1;
    QTest::newRow("moved off, released outside") << true << false << false << 0;
    QTest::newRow("moved off and back, released inside") << true << true << true << 1;
  }

  void pressAndRelease() {
    QFETCH(bool, moveOff);
    QFETCH(bool, moveBack);
    QFETCH(bool, releaseInside);
    QFETCH(int, opens);
    LinkHost host;
    host.SetUpAndShow();
    Hover(host.link, host.Inside());
    QVERIFY(host.link->IsPointerInside());
    Press(host.link, host.Inside());
    QVERIFY(host.link->hasFocus());
    QVERIFY(host.link->IsArmed());
    // With the default options a press focuses and arms the link but opens nothing yet.
    QVERIFY(host.openedAddresses.empty());
    if (moveOff) {
      MoveWhilePressed(host.link, host.Outside());
      QVERIFY(!host.link->IsPointerInside());
    }
    if (moveBack) {
      MoveWhilePressed(host.link, host.Inside());
      QVERIFY(host.link->IsPointerInside());
    }
    Release(host.link, releaseInside ? host.Inside() : host.Outside());
    QCOMPARE(int(host.openedAddresses.size()), opens);
    QCOMPARE(host.link->WasOpened(), opens > 0);
    // Letting go outside cancels the open but not the arming, because the link still has the
    // focus.
    QVERIFY(host.link->IsArmed());
  }

  // Having been visited does not stop a link from opening again.
  void secondClickOpensAgain() {
    LinkHost host;
    host.SetUpAndShow();
    for (int click = 0; click < 2; ++click) {
      Press(host.link, host.Inside());
      Release(host.link, host.Inside());
    }
    QCOMPARE(host.openedAddresses.size(), std::size_t{2});
  }

  void otherButtonsDoNothing() {
    LinkHost host;
    host.SetUpAndShow();
    QTest::mouseClick(host.link, Qt::RightButton, {}, host.Inside());
    QVERIFY(host.openedAddresses.empty());
    // A right click does not even arm the link, so it must not give it the focus either.
    QVERIFY(!host.link->IsArmed());
  }

  void opensOnPressWhenAsked() {
    LinkHost host;
    host.link->SetOptions(CHyperLink::DefaultOptions | CHyperLink::LinkOpensOnPress);
    host.SetUpAndShow();
    Press(host.link, host.Inside());
    QCOMPARE(host.openedAddresses.size(), std::size_t{1});
    // The release that ends the same click must not open the address a second time.
    Release(host.link, host.Inside());
    QCOMPARE(host.openedAddresses.size(), std::size_t{1});
  }

  void focusLossClearsPointerAndArm() {
    LinkHost host;
    host.SetUpAndShow();
    Hover(host.link, host.Inside());
    Press(host.link, host.Inside());
    // The button is still down here, as when another control takes the focus in the middle of a
    // click.
    host.other->setFocus();
    QVERIFY(!host.link->IsArmed());
    QVERIFY(!host.link->IsPointerInside());
    // No longer armed: a release on the label opens nothing.
    Release(host.link, host.Inside());
    QVERIFY(host.openedAddresses.empty());
  }

  void hoverTracksPointer() {
    LinkHost host;
    host.SetUpAndShow();
    Hover(host.link, host.Inside());
    QVERIFY(host.link->IsPointerInside());
    // The pointer can leave in two ways, and both must clear the state: a move to a position
    // outside the label, and below, a Leave event that carries no position.
    Hover(host.link, host.Outside());
    QVERIFY(!host.link->IsPointerInside());
    Hover(host.link, host.Inside());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(host.link, &leave);
    QVERIFY(!host.link->IsPointerInside());
  }

  // Space, Return and Enter open the focused link as they press a focused button; the
  // modified keys stay free for other commands.
  void spaceReturnAndEnterOpen() {
    LinkHost host;
    host.SetUpAndShow();
    Press(host.link, host.Inside());
    Release(host.link, host.Inside());
    // The click was only there to focus the link, so its open is dropped and the counts below are
    // for keys alone.
    host.openedAddresses.clear();
    // Sent to the window and not to the link, so the key takes the normal route to whichever
    // widget has the focus.
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Return);
    QCOMPARE(host.openedAddresses.size(), std::size_t{1});
    // The keypad's Enter arrives with KeypadModifier set, which must not be mistaken for a
    // modified key.
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(host.openedAddresses.size(), std::size_t{2});
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Space, Qt::AltModifier);
    QCOMPARE(host.openedAddresses.size(), std::size_t{2});
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Space);
    QCOMPARE(host.openedAddresses.size(), std::size_t{3});
    // Held down: every auto-repeated key-down opens it again.
    QTest::keyPress(host.window.windowHandle(), Qt::Key_Space);
    for (int repeat = 0; repeat < 2; ++repeat) {
      QKeyEvent again(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
      QApplication::sendEvent(host.link, &again);
    }
    QTest::keyRelease(host.window.windowHandle(), Qt::Key_Space);
    // Three opens so far, one for the key going down and two for its repeats make 6; letting the
    // key go adds none.
    QCOMPARE(host.openedAddresses.size(), std::size_t{6});
    QVERIFY(host.link->IsArmed());
  }

  // Tab reaches the link and arms it; Return then opens it, with no mouse involved.
  void tabReachesTheLinkAndReturnOpensIt() {
    LinkHost host;
    host.link->SetLinkAddress(kAddress);
    host.SetUpAndShow();
    QVERIFY(host.other->hasFocus());
    // The link was created before the other widget, so Tab from the other widget, the last in the
    // chain, wraps round to it.
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Tab);
    QVERIFY(host.link->hasFocus());
    QVERIFY(host.link->IsArmed());
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Return);
    QCOMPARE(host.openedAddresses, std::vector<QString>{kAddress});
    QVERIFY(host.link->WasOpened());
    // Without LinkTakesFocus a click opens the link but leaves the focus where it was.
    host.other->setFocus();
    // Changed after setup, so the link has to consult its options when it is clicked.
    host.link->SetOptions(CHyperLink::LinkUnderlined);
    Press(host.link, host.Inside());
    Release(host.link, host.Inside());
    QVERIFY(host.other->hasFocus());
    // One open from Return and one from the click, which works although the link never got the
    // focus.
    QCOMPARE(host.openedAddresses.size(), std::size_t{2});
  }

  // A screen reader finds a focusable link named by its text that leads to the address, and its
  // press action opens the address as a click does.
  void screenReadersSeeALinkTheyCanPress() {
    LinkHost host(QStringLiteral("www.quorvane.example"));
    host.link->SetLinkAddress(kAddress);
    host.SetUpAndShow();
    // Qt keeps ownership of this interface, so the test must not delete it.
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(host.link);
    QVERIFY(link != nullptr);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QStringLiteral("www.quorvane.example"));
    QCOMPARE(link->text(QAccessible::Description), kAddress);
    QVERIFY(link->state().focusable);
    QVERIFY(link->state().linked);
    // Traversed is how a reader learns that a link was visited. It is false here and true after
    // the press action below, so state() has to be asked again after the open.
    QVERIFY(!link->state().traversed);
    QAccessibleActionInterface* actions = link->actionInterface();
    QVERIFY(actions != nullptr);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(host.openedAddresses, std::vector<QString>{kAddress});
    QVERIFY(link->state().traversed);
    // A failed open through the reader is reported as a failed click is.
    host.openResult = CHyperLink::NoAssociation;
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(host.errors.size(), std::size_t{1});
  }

  void spaceWithoutFocusDoesNothing() {
    LinkHost host;
    host.SetUpAndShow();
    // The focus is on the other widget, so the key goes there and not to the link.
    QTest::keyClick(host.window.windowHandle(), Qt::Key_Space);
    QVERIFY(host.openedAddresses.empty());
  }

  void failedOpenReportsTheCode_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // A code without a text of its own is quoted in the message, negative ones included.
    QTest::newRow("unknown 1") << 1 << "Can't open link:\n\nUnknown Error (1) occurred.";
    QTest::newRow("negative") << -5 << "Can't open link:\n\nUnknown Error (-5) occurred.";
    QTest::newRow("out of memory 0")
        << 0 << "Can't open link:\n\nThe operating system is out\nof memory or resources.";
    // The blank after the full stop is part of the expected message, which is compared exactly.
    QTest::newRow("sharing 26, trailing blank")
        << 26 << "Can't open link:\n\nA sharing violation occurred. ";
    QTest::newRow("no association 31") << 31
                                       << "Can't open link:\n\nThere is no application "
                                          "associated\nwith the given filename extension.";
    // The highest failing code tested; the next number, 33, counts as success in
    // failureKeepsVisitedAndLinkStillWorks.
    QTest::newRow("dll 32") << 32
                            << "Can't open link:\n\nThe specified dynamic-link library was "
                               "not found.";
  }

  void failedOpenReportsTheCode() {
    QFETCH(int, code);
    QFETCH(QString, message);
    LinkHost host;
    host.openResult = code;
    host.SetUpAndShow();
    Press(host.link, host.Inside());
    Release(host.link, host.Inside());
    // A failed open is reported once, not once for the press and again for the release.
    QCOMPARE(host.errors.size(), std::size_t{1});
    QCOMPARE(host.errors[0].message, message);
    QCOMPARE(host.errors[0].caption, QStringLiteral("QuorvanePDFImage"));
    // The reporter is given the window holding the link, not the link itself.
    QCOMPARE(host.errors[0].owner, &host.window);
    QVERIFY(!host.link->WasOpened());
    // Teal because the click focused the link; the failed open did not mark it as visited.
    QCOMPARE(host.link->TextColour(), QColor(0, 128, 128));
  }

  void failureKeepsVisitedAndLinkStillWorks() {
    LinkHost host;
    host.SetUpAndShow();
    host.link->OpenLinkAddress();
    host.openResult = CHyperLink::NoAssociation;
    host.link->OpenLinkAddress();
    // Once visited, the link stays visited even when a later open fails.
    QVERIFY(host.link->WasOpened());
    QCOMPARE(host.errors.size(), std::size_t{1});
    host.openResult = 33;
    host.link->OpenLinkAddress();
    QCOMPARE(host.errors.size(), std::size_t{1});
    // The opener was called for all three attempts, while the error count stayed at the one
    // failure.
    QCOMPARE(host.openedAddresses.size(), std::size_t{3});
  }

  // The desktop opener turns down what is no address before any handler sees it.
  void desktopOpenerRefusesNonAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::newRow("empty") << QString{};
    QTest::newRow("blank") << QStringLiteral("   ");
    QTest::newRow("missing file") << QStringLiteral("no-such-file-here-4711.html");
    // The space in the host name makes this an invalid URL.
    QTest::newRow("malformed") << QStringLiteral("http://exa mple.com/");
  }

  void desktopOpenerRefusesNonAddresses() {
    QFETCH(QString, address);
    // Calls the real opener, not the recording one, so new rows must be addresses it turns down;
    // one it accepted would be handed to the desktop.
    QCOMPARE(CHyperLink::OpenWithDesktop(address), CHyperLink::FileNotFound);
  }
};

// Supplies main with the application object that widgets need. The moc output is included after
// the class because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(HyperLinkTest)
#include "HyperLinkTest.moc"
