// SPDX-License-Identifier: AGPL-3.0-or-later
#include "controls/HyperLink.h"
#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"
#include "shell/AboutDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <vector>

namespace {

const QString kAddress = QString::fromUtf16(kPublisherAddress);

// Null when the dialog holds no link, so a test checks it before relying on it.
CHyperLink* LinkOf(const CAboutDlg& dialog) {
  return dialog.findChild<CHyperLink*>();
}

QPushButton* OkOf(const CAboutDlg& dialog) {
  return dialog.findChild<QPushButton*>();
}

bool HasLabelWithText(const CAboutDlg& dialog, const QString& text) {
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    if (label->text() == text)
      return true;
  }
  return false;
}

// The dialog must be active before focus and key events can be relied on. A failed wait is
// recorded as a failure but returns only from this helper, so the calling test goes on.
void ShowActive(CAboutDlg& dialog) {
  dialog.show();
  dialog.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
}

void ClickLink(CHyperLink& link) {
  QTest::mousePress(&link, Qt::LeftButton, {}, link.rect().center());
  QTest::mouseRelease(&link, Qt::LeftButton, {}, link.rect().center());
}

} // namespace

// Each test builds its own CAboutDlg, so no dialog state passes from one to the next. Expected
// places come from dialog units converted with the dialog's own font metrics, not from fixed
// pixels, which lets the checks hold whatever font the desktop uses.
class AboutDlgTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() { QApplication::setApplicationName(QStringLiteral("QuorvanePDFImage")); }

  void showsTemplateTextsIconAndSize() {
    CAboutDlg dialog;
    const DialogTemplate& about = AboutTemplate();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About Quorvane PDF to Image Converter 1.0"));
    const QFontMetrics metrics(dialog.font());
    QCOMPARE(dialog.size(), DialogUnitsToPixels(QSize(285, 55), metrics));
    QVERIFY(HasLabelWithText(dialog, QStringLiteral("Quorvane PDFImage Converter Version 1.0")));
    QVERIFY(HasLabelWithText(dialog, QStringLiteral("Copyright (C) 2026 Quorvane")));

    QPushButton* ok = OkOf(dialog);
    QVERIFY(ok != nullptr);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QVERIFY(ok->isDefault());
    QCOMPARE(ok->geometry(), DialogUnitsToPixels(about.Find(kIdcOk)->rect, metrics));

    // The icon is recognised as a label that carries a pixmap. The flag is needed because the loop
    // would also pass if no such label existed.
    bool hasIcon = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) {
        hasIcon = true;
        QCOMPARE(label->pos(), DialogUnitsToPixels(QRect(11, 17, 20, 20), metrics).topLeft());
      }
    }
    QVERIFY(hasIcon);
  }

  // The link keeps its template text and its top-left corner, while its tooltip
  // and what it opens are the address given after setup.
  void linkShowsTemplateTextAndOpensAddress() {
    CAboutDlg dialog;
    CHyperLink* link = LinkOf(dialog);
    QVERIFY(link != nullptr);
    const ControlTemplate* linkTemplate = AboutTemplate().Find(kIdcWebLink);
    QCOMPARE(link->text(), linkTemplate->text);
    QCOMPARE(link->LinkAddress(), kAddress);
    QCOMPARE(link->toolTip(), kAddress);
    QVERIFY(link->font().underline());
    QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
    const QFontMetrics metrics(dialog.font());
    QCOMPARE(link->pos(), DialogUnitsToPixels(linkTemplate->rect, metrics).topLeft());
    // Only the corner follows the template: the width is that of the text measured in the link's
    // own font.
    QCOMPARE(link->width(), QFontMetrics(link->font()).size(0, link->text()).width());

    std::vector<QString> opened;
    // Stands in for the real opener, so the click records the address and starts nothing outside
    // the test. Reporting success is what lets WasOpened be checked afterwards.
    link->SetOpener([&opened](const QString& address) {
      opened.push_back(address);
      return CHyperLink::OpenSucceeded;
    });
    ShowActive(dialog);
    ClickLink(*link);
    QCOMPARE(opened, std::vector<QString>{kAddress});
    QVERIFY(link->WasOpened());
  }

  void okHasFocusAndEachWayCloses_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << "ok" << int(QDialog::Accepted);
    QTest::newRow("Enter") << "enter" << int(QDialog::Accepted);
    QTest::newRow("Escape") << "escape" << int(QDialog::Rejected);
    QTest::newRow("close box") << "close" << int(QDialog::Rejected);
  }

  // The close box row calls close() directly. The Enter and Escape rows send their keys to the
  // window rather than to a button, so the dialog's own key handling is covered too.
  void okHasFocusAndEachWayCloses() {
    QFETCH(QString, how);
    QFETCH(int, result);
    CAboutDlg dialog;
    // A new dialog's result is 0, the same as Rejected. Starting from -1 proves that closing set
    // the value; without it the Escape and close box rows would pass even if nothing had.
    dialog.setResult(-1);
    ShowActive(dialog);
    QCOMPARE(QApplication::focusWidget(), OkOf(dialog));
    if (how == QStringLiteral("ok"))
      QTest::mouseClick(OkOf(dialog), Qt::LeftButton);
    else if (how == QStringLiteral("enter"))
      QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    else if (how == QStringLiteral("escape"))
      QTest::keyClick(dialog.windowHandle(), Qt::Key_Escape);
    else
      QVERIFY(dialog.close());
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), result);
  }

  // Every control of the box lies whole inside it and no two texts overlap, the link above all,
  // at the desktop's font and at a large one; ctest runs this test again at QT_SCALE_FACTOR=2.
  void nothingIsClipped_data() {
    QTest::addColumn<int>("pointSize");
    // Zero leaves the desktop font as it is, since only sizes above 0 are applied.
    QTest::newRow("desktop size") << 0;
    QTest::newRow("large") << 16;
  }
  void nothingIsClipped() {
    QFETCH(int, pointSize);
    const QFont desktop = QApplication::font();
    QFont font = desktop;
    if (pointSize > 0)
      font.setPointSize(pointSize);
    // The font is changed for the whole application while the dialog is built, then put back
    // before the first check. A failing check returns at once, and would otherwise leave the large
    // font to later tests.
    QApplication::setFont(font);
    CAboutDlg dialog;
    QApplication::setFont(desktop);
    ShowActive(dialog);
    const QRect box = dialog.rect();
    // Geometry is relative to the parent, so only direct children can be compared with the
    // dialog's own rectangle and with each other.
    const QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* child : children) {
      const QString what =
          child->objectName() + QLatin1Char(' ') + child->metaObject()->className();
      QVERIFY2(box.contains(child->geometry()), qPrintable(what));
      if (const auto* label = qobject_cast<const QLabel*>(child)) {
        // A label narrower than its size hint would cut its text even though it lies inside the
        // box.
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(what));
        for (const QWidget* other : children) {
          if (other != child && qobject_cast<const QLabel*>(other) != nullptr)
            QVERIFY2(!child->geometry().intersects(other->geometry()), qPrintable(what));
        }
      }
    }
    const CHyperLink* link = LinkOf(dialog);
    QVERIFY(link->width() >= QFontMetrics(link->font()).horizontalAdvance(link->text()));
  }

  // The opened state belongs to one link object: the first dialog's link takes the visited colour,
  // and the second dialog must start again unopened.
  void reopenedBoxHasAFreshBlueLink() {
    {
      CAboutDlg first;
      CHyperLink* link = LinkOf(first);
      link->SetOpener([](const QString&) { return CHyperLink::OpenSucceeded; });
      ShowActive(first);
      ClickLink(*link);
      // Focus moves to OK first, so the colour is read from an opened link that no longer has the
      // focus.
      OkOf(first)->setFocus();
      QCOMPARE(link->TextColour(), link->palette().color(QPalette::LinkVisited));
      QTest::keyClick(first.windowHandle(), Qt::Key_Escape);
    }
    CAboutDlg second;
    ShowActive(second);
    CHyperLink* link = LinkOf(second);
    QVERIFY(!link->WasOpened());
    QCOMPARE(link->TextColour(), link->palette().color(QPalette::Link));
    // WindowText is the role a label normally draws its text with, so it has to agree with the
    // colour TextColour reports.
    QCOMPARE(link->palette().color(QPalette::WindowText), link->palette().color(QPalette::Link));
  }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(AboutDlgTest)
#include "tst_aboutdlg.moc"
