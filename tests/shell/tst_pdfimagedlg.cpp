// SPDX-License-Identifier: AGPL-3.0-or-later
// The main dialog: its layout, the data exchange, the file list, the folder choice, the close
// steps and the settings they save, the first-run defaults and the About entry.

#include "tests/shell/DialogHarness.h"

#include "controls/HyperLink.h"
#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"
#include "settings/Settings.h"
#include "shell/DocumentItem.h"
#include "tests/fixtures/PdfFixtures.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QButtonGroup>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include <map>

using namespace quorvane;

namespace {

QRadioButton* Radio(const CPDFImageDlg& dialog, int id) {
  return qobject_cast<QRadioButton*>(dialog.GetDlgItem(id));
}

// The ids of the checked radio buttons of the format and the quality.
QList<int> CheckedRadios(const CPDFImageDlg& dialog) {
  QList<int> checked;
  for (int id :
       {kIdcJpeg, kIdcPng, kIdcGif, kIdcTiff, kIdcWebp, kIdcLow, kIdcNormal, kIdcGood, kIdcSuper}) {
    if (Radio(dialog, id)->isChecked())
      checked << id;
  }
  return checked;
}

// The ids of the checked colour buttons.
QList<int> CheckedColours(const CPDFImageDlg& dialog) {
  QList<int> checked;
  for (int id : {kIdcColour, kIdcGrey, kIdcBlackAndWhite}) {
    if (Radio(dialog, id)->isChecked())
      checked << id;
  }
  return checked;
}

void SelectRows(CPDFImageDlg& dialog, const QList<int>& rows) {
  dialog.Files().Control().clearSelection();
  for (int row : rows)
    dialog.Files().Row(row)->setSelected(true);
}

QList<int> SelectedRows(const CPDFImageDlg& dialog) {
  QList<int> rows;
  for (int row = 0; row < dialog.Files().RowCount(); ++row) {
    if (dialog.Files().Row(row)->isSelected())
      rows << row;
  }
  return rows;
}

// The widget that Tab moves to from widget.
QWidget* NextTabStop(QWidget* widget) {
  for (QWidget* next = widget->nextInFocusChain(); next != widget;
       next = next->nextInFocusChain()) {
    if ((next->focusPolicy() & Qt::TabFocus) != 0 && next->isVisible() && next->isEnabled())
      return next;
  }
  return widget;
}

// What a file picker shows of a filter whose patterns it hides.
QString ShownFilterName(const QString& filter) {
  static const QRegularExpression patterns(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
  const QRegularExpressionMatch match = patterns.match(filter);
  return match.hasMatch() ? match.captured(1).simplified() : filter;
}

} // namespace

class PdfImageDialogTest : public QObject {
  Q_OBJECT

  QTemporaryDir home;
  QTemporaryDir work;
  QString originalDir;
  QByteArray originalHome;
  QByteArray originalConfig;

  std::filesystem::path SettingsFile() const {
    return std::filesystem::path(work.filePath(QStringLiteral("settings.xml")).toStdString());
  }
  void WriteSettings(const QString& lastDir, const QString& outputDir, int format, int quality) {
    SettingsValues values;
    values.lastDir = lastDir.toStdU16String();
    values.outputDir = outputDir.toStdU16String();
    values.imageFormat = format;
    values.imageQuality = quality;
    SaveSettingsFile(SettingsFile(), values);
  }
  SettingsValues ReadSettings() {
    SettingsValues values;
    values.imageFormat = -100;
    if (!LoadSettingsFile(SettingsFile(), values))
      values.imageFormat = -100;
    return values;
  }

private slots:
  void initTestCase() {
    QVERIFY(home.isValid());
    QVERIFY(work.isValid());
    originalDir = QDir::currentPath();
    originalHome = qgetenv("HOME");
    originalConfig = qgetenv("XDG_CONFIG_HOME");
    // Keep the desktop's real folders out of reach: the first-run defaults create a folder.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
  }
  void cleanupTestCase() {
    qputenv("HOME", originalHome);
    qputenv("XDG_CONFIG_HOME", originalConfig);
  }
  void cleanup() {
    QDir::setCurrent(originalDir);
    QFile::remove(work.filePath(QStringLiteral("settings.xml")));
  }

  void layoutFollowsTemplate() {
    TestDialog dialog(SettingsFile());
    const DialogTemplate& main = MainTemplate();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Quorvane PDF to Image Converter 1.0"));
    const QFontMetrics metrics(dialog.font());
    QCOMPARE(dialog.minimumSize(), DialogUnitsToPixels(main.size, metrics));
    QCOMPARE(dialog.size(), DialogUnitsToPixels(main.size, metrics));
    QVERIFY(!dialog.windowIcon().isNull());

    for (const ControlTemplate& control : main.controls) {
      if (control.id == kIdcStatic || control.id == kIdcWebLink)
        continue; // the link fits itself to its text
      QWidget* widget = dialog.GetDlgItem(control.id);
      QVERIFY2(widget != nullptr, qPrintable(QString::number(control.id)));
      QRect expected = DialogUnitsToPixels(control.rect, metrics);
      // A label or radio button whose text is wider than its template width grows to fit it.
      if (control.kind == ControlKind::RadioButton || control.kind == ControlKind::StaticText)
        expected.setWidth(std::max(expected.width(), widget->sizeHint().width()));
      QCOMPARE(widget->geometry(), expected);
    }
    QCOMPARE(dialog.WebLink()->pos(),
             DialogUnitsToPixels(main.Find(kIdcWebLink)->rect, metrics).topLeft());
    QCOMPARE(dialog.WebLink()->text(), QString::fromUtf16(kPublisherAddress));
    QCOMPARE(dialog.WebLink()->LinkAddress(), QString::fromUtf16(kPublisherAddress));
  }

  // The window can be made larger, never smaller than its template: the list grows with it, and
  // the other controls keep their places relative to their corner.
  void resizingGrowsTheList() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    const QSize start = dialog.size();
    QCOMPARE(dialog.minimumSize(), start);
    QVERIFY(dialog.maximumSize().width() > start.width() * 4);
    const auto place = [&dialog](int id) { return dialog.GetDlgItem(id)->geometry(); };
    const int ids[] = {kIdcFileList, kIdcOk,     kIdcAddFiles, kIdcConvert,      kIdcStop,
                       kIdcProgress, kIdcStatus, kIdcJpeg,     kIdcChooseFolder, kIdcWebLink};
    std::map<int, QRect> before;
    for (const int id : ids)
      before[id] = place(id);
    const int nameColumn = dialog.Files().Control().columnWidth(0);

    constexpr int dx = 200;
    constexpr int dy = 150;
    dialog.resize(start + QSize(dx, dy));
    QCOMPARE(dialog.size(), start + QSize(dx, dy));
    QCOMPARE(place(kIdcFileList), before[kIdcFileList].adjusted(0, 0, dx, dy));
    QCOMPARE(place(kIdcOk), before[kIdcOk].translated(dx, 0));                 // top right
    QCOMPARE(place(kIdcJpeg), before[kIdcJpeg].translated(dx, 0));             // top right
    QCOMPARE(place(kIdcAddFiles), before[kIdcAddFiles].adjusted(0, 0, dx, 0)); // stretches
    QCOMPARE(place(kIdcConvert), before[kIdcConvert].translated(0, dy).adjusted(0, 0, dx, 0));
    QCOMPARE(place(kIdcProgress), before[kIdcProgress].translated(0, dy).adjusted(0, 0, dx, 0));
    QCOMPARE(place(kIdcStop), before[kIdcStop].translated(dx, dy)); // bottom right of its column
    QCOMPARE(place(kIdcStatus), before[kIdcStatus].translated(dx, dy)); // bottom right
    QCOMPARE(place(kIdcWebLink), before[kIdcWebLink].translated(dx, dy));
    QCOMPARE(dialog.Files().Control().columnWidth(0), nameColumn + dx);

    // Back to the template's size, everything is where the template put it.
    dialog.resize(start - QSize(50, 50));
    QCOMPARE(dialog.size(), start);
    for (const int id : ids)
      QCOMPARE(place(id), before[id]);
  }

  // The dialog takes the desktop's own font, family and size, and grows with it; at the usual
  // size and at a large one every text fits its control and every control fits the window.
  void dialogFollowsTheDesktopFontAndClipsNothing_data() {
    QTest::addColumn<int>("pointSize");
    QTest::newRow("desktop size") << 0;
    QTest::newRow("large") << 16;
  }
  void dialogFollowsTheDesktopFontAndClipsNothing() {
    QFETCH(int, pointSize);
    const QFont desktop = QApplication::font();
    QFont font = desktop;
    if (pointSize > 0)
      font.setPointSize(pointSize);
    QApplication::setFont(font);
    const auto restore = qScopeGuard([&desktop] { QApplication::setFont(desktop); });
    TestDialog dialog(SettingsFile());
    dialog.AddFile(work.filePath(QStringLiteral("In Process.pdf")));
    CPDFFileList::SetRowStatus(*dialog.Files().Row(0), kIdsInProcess);
    dialog.show();
    QCOMPARE(dialog.font().family(), font.family());
    QCOMPARE(dialog.font().pointSize(), font.pointSize());

    const QRect window = dialog.rect();
    // The radio buttons sit in their groups, which cover the window: their places are the
    // window's.
    QList<QWidget*> children = dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QGroupBox* group : {dialog.FormatBox(), dialog.QualityBox()}) {
      QCOMPARE(group->geometry(), window);
      children += group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    }
    for (QWidget* child : children) {
      if (!child->isVisible())
        continue;
      const QString what =
          child->objectName() + QLatin1Char(' ') + child->metaObject()->className();
      QVERIFY2(window.contains(child->geometry()), qPrintable(what));
      if (qobject_cast<QLabel*>(child) != nullptr || qobject_cast<QAbstractButton*>(child))
        QVERIFY2(child->sizeHint().width() <= child->width(), qPrintable(what));
    }
    // The columns grow with the font as well, so that every status text fits its column.
    QTreeWidget* list = &dialog.Files().Control();
    const QFontMetrics listFont(list->font());
    for (int id : {kIdsWaiting, kIdsInProcess, kIdsCompleted, kIdsError, kIdsStopped})
      QVERIFY(listFont.horizontalAdvance(LoadString(id)) + 8 <= list->columnWidth(1));
    QVERIFY(list->columnWidth(0) + list->columnWidth(1) <= list->viewport()->width());
    // A row leaves room under its text for the grid line, which would cut the descenders.
    QVERIFY(list->visualItemRect(dialog.Files().Row(0)).height() >= listFont.height() + 2);
  }

  void controlsStartAsTheDialogOpens() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QVERIFY(dialog.StatusEdit()->isHidden());
    QVERIFY(dialog.OutputDirEdit()->isReadOnly());
    QCOMPARE(dialog.ProgressBar()->minimum(), 0);
    QCOMPARE(dialog.ProgressBar()->maximum(), 100);
    QCOMPARE(dialog.ProgressBar()->value(), 0);
    QTreeWidget* list = &dialog.Files().Control();
    QCOMPARE(list->columnCount(), 2);
    QVERIFY(list->isHeaderHidden());
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Name"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Status"));
    // 220 and 80 pixels where the dialog-unit base is 6 pixels wide, in proportion elsewhere.
    const int baseX = DialogUnitBaseOf(QFontMetrics(list->font())).x;
    QCOMPARE(list->columnWidth(0), (220 * baseX + 3) / 6);
    QCOMPARE(list->columnWidth(1), (80 * baseX + 3) / 6);
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(dialog.focusWidget(), dialog.GetDlgItem(kIdcOk));

    // Tab follows the layout, reaching each radio group at its checked button.
    const QList<int> tabOrder = {
        kIdcAddFiles, kIdcFileList, kIdcDeleteSelected, kIdcConvert,   kIdcStop,
        kIdcJpeg,     kIdcNormal,   kIdcColour,         kIdcOutputDir, kIdcChooseFolder,
        kIdcOk,       kIdcWebLink,  kIdcAddFiles};
    for (qsizetype i = 0; i + 1 < tabOrder.size(); ++i)
      QCOMPARE(NextTabStop(dialog.GetDlgItem(tabOrder[i])), dialog.GetDlgItem(tabOrder[i + 1]));
  }

  // Tab and Shift+Tab, pressed as a keyboard user does, go round the window in the order of its
  // layout: the file column, the settings, Quit, then the status (while shown) and the link.
  void tabKeysFollowTheLayout_data() {
    QTest::addColumn<bool>("statusShown");
    QTest::addColumn<QList<int>>("order");
    const QList<int> layout = {
        kIdcAddFiles, kIdcFileList, kIdcDeleteSelected, kIdcConvert,      kIdcStop, kIdcGif,
        kIdcLow,      kIdcGrey,     kIdcOutputDir,      kIdcChooseFolder, kIdcOk,   kIdcWebLink};
    QTest::newRow("status hidden") << false << layout;
    QList<int> withStatus = layout;
    withStatus.insert(withStatus.indexOf(kIdcWebLink), kIdcStatus);
    QTest::newRow("status shown") << true << withStatus;
  }
  void tabKeysFollowTheLayout() {
    QFETCH(bool, statusShown);
    QFETCH(QList<int>, order);
    TestDialog dialog(SettingsFile());
    dialog.imageFormat = IndexOf(ImageFormat::Gif);
    dialog.imageQuality = IndexOf(Quality::Low);
    dialog.colourMode = IndexOf(ColourMode::Grey);
    dialog.UpdateData(false);
    dialog.show();
    if (statusShown)
      dialog.StatusEdit()->show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    dialog.GetDlgItem(order.first())->setFocus(Qt::TabFocusReason);
    const auto idOf = [&dialog](QWidget* widget) {
      for (int id : {kIdcAddFiles,
                     kIdcFileList,
                     kIdcDeleteSelected,
                     kIdcConvert,
                     kIdcStop,
                     kIdcJpeg,
                     kIdcPng,
                     kIdcGif,
                     kIdcTiff,
                     kIdcWebp,
                     kIdcLow,
                     kIdcNormal,
                     kIdcGood,
                     kIdcSuper,
                     kIdcColour,
                     kIdcGrey,
                     kIdcBlackAndWhite,
                     kIdcOutputDir,
                     kIdcChooseFolder,
                     kIdcOk,
                     kIdcStatus,
                     kIdcWebLink}) {
        if (dialog.GetDlgItem(id) == widget)
          return id;
      }
      return -1;
    };
    QList<int> forward = {order.first()};
    for (qsizetype step = 1; step <= order.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      forward << idOf(QApplication::focusWidget());
    }
    QCOMPARE(forward, order + QList<int>{order.first()}); // and round again
    QList<int> backward;
    for (qsizetype step = 1; step <= order.size(); ++step) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
      backward.prepend(idOf(QApplication::focusWidget()));
    }
    QCOMPARE(backward, order);
  }

  // A screen reader names every control a user works with, and each radio group: "Image
  // Quality, Low radio button".
  void screenReadersNameTheControlsAndTheOptionGroups() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    const auto nameOf = [](QWidget* widget) {
      QAccessibleInterface* found = QAccessible::queryAccessibleInterface(widget);
      return found == nullptr ? QStringLiteral("<none>") : found->text(QAccessible::Name);
    };
    QCOMPARE(nameOf(&dialog.Files().Control()), QStringLiteral("PDF Files"));
    QCOMPARE(nameOf(dialog.OutputDirEdit()), QStringLiteral("Output Folder"));
    QCOMPARE(nameOf(dialog.StatusEdit()), QStringLiteral("Status"));
    QCOMPARE(nameOf(dialog.ProgressBar()), QStringLiteral("Conversion Progress"));
    QCOMPARE(nameOf(dialog.WebLink()), QString::fromUtf16(kPublisherAddress));
    QCOMPARE(nameOf(dialog.GetDlgItem(kIdcChooseFolder)),
             QStringLiteral("Click Here to Choose a Folder"));

    const std::pair<QList<int>, QString> groups[] = {
        {{kIdcJpeg, kIdcPng, kIdcGif, kIdcTiff, kIdcWebp}, QStringLiteral("Image Format")},
        {{kIdcLow, kIdcNormal, kIdcGood, kIdcSuper}, QStringLiteral("Image Quality")},
        {{kIdcColour, kIdcGrey, kIdcBlackAndWhite}, QStringLiteral("Image Colours")},
    };
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&dialog);
    for (const auto& [ids, groupName] : groups) {
      for (int id : ids) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(Radio(dialog, id));
        QCOMPARE(button->role(), QAccessible::RadioButton);
        // A mnemonic's '&' is no part of the name.
        QCOMPARE(button->text(QAccessible::Name), Radio(dialog, id)->text().remove(u'&'));
        QAccessibleInterface* group = button->parent();
        QVERIFY(group != nullptr);
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), groupName);
        QCOMPARE(group->parent()->object(), window->object());
      }
    }
  }

  // The groups change nothing a sighted user meets: each button stays where the template puts it
  // in the window, and the pointer reaches what lies beside the buttons as before.
  void optionGroupsLeaveTheWindowAsItWas() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QFontMetrics metrics(dialog.font());
    for (int id : {kIdcJpeg, kIdcPng, kIdcGif, kIdcTiff, kIdcWebp, kIdcLow, kIdcNormal, kIdcGood,
                   kIdcSuper, kIdcColour, kIdcGrey, kIdcBlackAndWhite}) {
      QWidget* button = Radio(dialog, id);
      QCOMPARE(button->mapTo(&dialog, QPoint(0, 0)),
               DialogUnitsToPixels(MainTemplate().Find(id)->rect, metrics).topLeft());
      QCOMPARE(dialog.childAt(button->mapTo(&dialog, button->rect().center())), button);
    }
    // Between Low and Normal lies the settings frame, not the group.
    const QRect low = Radio(dialog, kIdcLow)->geometry();
    const QRect normal = Radio(dialog, kIdcNormal)->geometry();
    QWidget* between = dialog.childAt(QPoint((low.right() + normal.left()) / 2, low.center().y()));
    QVERIFY(between != dialog.QualityBox());
    // A window that grows keeps its groups over all of it, and a button it moves stays under
    // the pointer where it went.
    dialog.setFixedSize(dialog.size() + QSize(120, 80));
    QCOMPARE(dialog.QualityBox()->geometry(), dialog.rect());
    QCOMPARE(dialog.FormatBox()->geometry(), dialog.rect());
    QWidget* super = Radio(dialog, kIdcSuper);
    const QPoint wasThere = super->mapTo(&dialog, super->rect().center());
    super->move(super->pos() + QPoint(100, 60));
    QCOMPARE(dialog.childAt(super->mapTo(&dialog, super->rect().center())), super);
    QVERIFY(dialog.childAt(wasThere) != dialog.QualityBox()); // the place it left is let go
  }

  // Each row's new status is told to screen readers as a change of its status cell's name, so
  // that a finished or failed document is heard without reading the list.
  void rowStatusChangesAreAnnounced() {
    // Qt hands events to an installed update handler only while a screen reader is active, which
    // nothing but a running one turns on: the dialog's hand-over to Qt records them instead.
    struct RecordingDialog : TestDialog {
      using TestDialog::TestDialog;
      std::vector<std::pair<int, QString>> told;
      void TellScreenReaders(QAccessibleEvent& event) override {
        QAccessibleInterface* cell = event.accessibleInterface();
        if (event.type() == QAccessible::NameChanged && cell != nullptr &&
            cell->tableCellInterface() != nullptr)
          told.emplace_back(cell->tableCellInterface()->rowIndex(), cell->text(QAccessible::Name));
        TestDialog::TellScreenReaders(event);
      }
    };
    RecordingDialog dialog(SettingsFile());
    std::vector<std::pair<int, QString>>& events = dialog.told;
    dialog.outputDir = work.path();
    dialog.UpdateData(false);
    dialog.show();
    for (const char* name : {"a.pdf", "b.pdf", "c.pdf"})
      dialog.AddFile(work.filePath(QString::fromLatin1(name)));
    QVERIFY(events.empty()); // a new row is not a change of status
    dialog.scripts["b.pdf"].failure = ConversionFailure::NotOpened;
    dialog.OnConvert();
    QCOMPARE(Rows(dialog), (QStringList{"a.pdf:Completed", "b.pdf:Error", "c.pdf:Waiting"}));
    const std::vector<std::pair<int, QString>> expected = {
        {0, QStringLiteral("In Process")},
        {0, QStringLiteral("Completed")},
        {1, QStringLiteral("In Process")},
        {1, QStringLiteral("Error")},
    };
    QCOMPARE(events, expected);
    // A tooltip or a name change of a row is not a status to tell.
    events.clear();
    dialog.Files().Row(2)->setToolTip(1, QStringLiteral("elsewhere"));
    dialog.Files().Row(2)->setText(0, QStringLiteral("renamed.pdf"));
    QVERIFY(events.empty());
  }

  // The arrow keys move within a group and check the button they reach; Tab then leaves the
  // group from there and comes back to it at the newly checked button.
  void radioGroupsAreReachedAndChangedByKeyboard() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QWidget* stop = dialog.GetDlgItem(kIdcStop);
    stop->setFocus(Qt::TabFocusReason);
    QTest::keyClick(stop, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Radio(dialog, kIdcJpeg));
    QTest::keyClick(Radio(dialog, kIdcJpeg), Qt::Key_Down);
    QTest::keyClick(Radio(dialog, kIdcPng), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), Radio(dialog, kIdcGif));
    QTest::keyClick(Radio(dialog, kIdcGif), Qt::Key_Up);
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcPng, kIdcNormal}));
    QCOMPARE(NextTabStop(stop), Radio(dialog, kIdcPng));
    QCOMPARE(NextTabStop(Radio(dialog, kIdcPng)), Radio(dialog, kIdcNormal));

    // The quality group is two rows of two: Right and Down reach Normal's neighbours.
    Radio(dialog, kIdcNormal)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Radio(dialog, kIdcNormal), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), Radio(dialog, kIdcSuper));
    QTest::keyClick(Radio(dialog, kIdcSuper), Qt::Key_Left);
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcPng, kIdcGood}));
    QCOMPARE(NextTabStop(Radio(dialog, kIdcPng)), Radio(dialog, kIdcGood));

    // A group with no button checked is still reached, at its first button.
    dialog.imageFormat = 9;
    dialog.UpdateData(false);
    QCOMPARE(NextTabStop(stop), Radio(dialog, kIdcJpeg));
  }

  // The format group is two columns, Jpeg Png Gif and Tiff WebP: the arrow keys go down and up
  // a column and across between them, checking each button they reach.
  void arrowKeysGoThroughAllFiveFormats() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    Radio(dialog, kIdcJpeg)->setFocus(Qt::TabFocusReason);
    const std::pair<Qt::Key, int> steps[] = {
        {Qt::Key_Right, kIdcTiff}, {Qt::Key_Down, kIdcWebp}, {Qt::Key_Left, kIdcPng},
        {Qt::Key_Down, kIdcGif},   {Qt::Key_Up, kIdcPng},    {Qt::Key_Right, kIdcWebp},
        {Qt::Key_Up, kIdcTiff},    {Qt::Key_Left, kIdcJpeg},
    };
    for (const auto& [key, reached] : steps) {
      QTest::keyClick(QApplication::focusWidget(), key);
      QCOMPARE(QApplication::focusWidget(), Radio(dialog, reached));
      QCOMPARE(CheckedRadios(dialog), (QList<int>{reached, kIdcNormal}));
    }
    // Tab leaves the group from the checked button and comes back to it.
    Radio(dialog, kIdcWebp)->click();
    QCOMPARE(NextTabStop(dialog.GetDlgItem(kIdcStop)), Radio(dialog, kIdcWebp));
    QCOMPARE(NextTabStop(Radio(dialog, kIdcWebp)), Radio(dialog, kIdcNormal));
  }

  // Tiff and WebP stand in their own column inside the settings frame, and the colours in their
  // own section of it, each shown whole and clear of every other control.
  void laterOptionsHaveTheirOwnPlace() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QFontMetrics metrics(dialog.font());
    QRect frame;
    for (const ControlTemplate& control : MainTemplate().controls) {
      if (control.kind == ControlKind::GroupBox)
        frame = DialogUnitsToPixels(control.rect, metrics);
    }
    const auto placeOf = [&dialog](QWidget* widget) {
      return QRect(widget->mapTo(&dialog, QPoint(0, 0)), widget->size());
    };
    for (int id : {kIdcTiff, kIdcWebp, kIdcColour, kIdcGrey, kIdcBlackAndWhite}) {
      QRadioButton* button = Radio(dialog, id);
      QVERIFY(button->isVisible());
      QVERIFY(button->width() >= button->sizeHint().width());
      QVERIFY(frame.contains(placeOf(button)));
      for (QWidget* other : dialog.findChildren<QWidget*>()) {
        // The frames and the named groups lie around the buttons by design.
        if (other == button || !other->isVisible() || other->isWindow() ||
            qobject_cast<QGroupBox*>(other) != nullptr)
          continue;
        QVERIFY2(!placeOf(other).intersects(placeOf(button)),
                 qPrintable(button->text() + QStringLiteral(" meets ") +
                            QString::fromLatin1(other->metaObject()->className()) +
                            QLatin1Char(' ') + other->objectName()));
      }
    }
    QCOMPARE(Radio(dialog, kIdcTiff)->text(), QStringLiteral("Tiff"));
    QCOMPARE(Radio(dialog, kIdcWebp)->text(), QStringLiteral("WebP"));
  }

  // Format numbers 3 and 4 are Tiff and WebP on the screen, in the members and in the saved
  // settings, and the next start shows them again.
  void laterFormatsAreShownReadAndSaved_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("format");
    QTest::newRow("Tiff") << int(kIdcTiff) << IndexOf(ImageFormat::Tiff);
    QTest::newRow("WebP") << int(kIdcWebp) << IndexOf(ImageFormat::Webp);
  }
  void laterFormatsAreShownReadAndSaved() {
    QFETCH(int, button);
    QFETCH(int, format);
    {
      TestDialog dialog(SettingsFile());
      dialog.imageFormat = format;
      dialog.imageQuality = IndexOf(Quality::Good);
      dialog.UpdateData(false);
      QCOMPARE(CheckedRadios(dialog), (QList<int>{button, kIdcGood}));
      Radio(dialog, kIdcPng)->click();
      dialog.UpdateData(true);
      QCOMPARE(dialog.imageFormat, IndexOf(ImageFormat::Png));
      Radio(dialog, button)->click();
      dialog.UpdateData(true);
      QCOMPARE(dialog.imageFormat, format);
      static_cast<QPushButton*>(dialog.GetDlgItem(kIdcOk))->click();
    }
    QCOMPARE(ReadSettings().imageFormat, format);
    TestDialog again(SettingsFile());
    QCOMPARE(again.imageFormat, format);
    QCOMPARE(CheckedRadios(again), (QList<int>{button, kIdcGood}));
  }

  // Colour, Grey and Black and White are colour modes 0, 1 and 2 on the screen, in the member and
  // in the saved settings, and the next start shows them again; a choice on the screen survives
  // the copy into the controls that follows added files. Colour is not written at all.
  void colourChoiceIsShownReadAndSaved_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mode");
    QTest::newRow("Colour") << int(kIdcColour) << IndexOf(ColourMode::Rgb);
    QTest::newRow("Grey") << int(kIdcGrey) << IndexOf(ColourMode::Grey);
    QTest::newRow("Black and White") << int(kIdcBlackAndWhite) << IndexOf(ColourMode::Mono);
  }
  void colourChoiceIsShownReadAndSaved() {
    QFETCH(int, button);
    QFETCH(int, mode);
    const int other = mode == IndexOf(ColourMode::Grey) ? kIdcColour : kIdcGrey;
    {
      TestDialog dialog(SettingsFile());
      dialog.imageFormat = IndexOf(ImageFormat::Png);
      dialog.colourMode = mode;
      dialog.UpdateData(false);
      QCOMPARE(CheckedColours(dialog), QList<int>{button});
      Radio(dialog, other)->click();
      dialog.UpdateData(true);
      QCOMPARE(dialog.colourMode, other - kIdcColour);
      Radio(dialog, button)->click();
      dialog.filesToChoose = {work.filePath(QStringLiteral("a.pdf"))};
      dialog.OnAddFiles();
      QCOMPARE(CheckedColours(dialog), QList<int>{button});
      QCOMPARE(dialog.colourMode, mode);
      static_cast<QPushButton*>(dialog.GetDlgItem(kIdcOk))->click();
    }
    QCOMPARE(ReadSettings().colourMode, mode);
    QFile file(work.filePath(QStringLiteral("settings.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(saved.constData()), saved.size() / 2);
    QCOMPARE(text.contains(QStringLiteral("colourMode")), mode != IndexOf(ColourMode::Rgb));
    TestDialog again(SettingsFile());
    QCOMPARE(again.colourMode, mode);
    QCOMPARE(CheckedColours(again), QList<int>{button});
  }

  // The colours are one tab stop, between the quality and the output folder
  // (tabKeysFollowTheLayout); inside it the arrow keys go from button to button. Alt and the
  // underlined letter check a colour from anywhere in the window, and no two controls share a
  // letter.
  void colourChoiceByKeyboard() {
    TestDialog dialog(SettingsFile());
    dialog.imageFormat = IndexOf(ImageFormat::Png);
    dialog.UpdateData(false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    Radio(dialog, kIdcColour)->setFocus(Qt::TabFocusReason);
    const std::pair<Qt::Key, int> steps[] = {
        {Qt::Key_Right, kIdcGrey},
        {Qt::Key_Down, kIdcBlackAndWhite},
        {Qt::Key_Up, kIdcColour},
    };
    for (const auto& [key, reached] : steps) {
      QTest::keyClick(QApplication::focusWidget(), key);
      QCOMPARE(QApplication::focusWidget(), Radio(dialog, reached));
      QCOMPARE(CheckedColours(dialog), QList<int>{reached});
    }

    dialog.Files().Control().setFocus(Qt::TabFocusReason);
    for (const auto& [letter, reached] :
         {std::pair{Qt::Key_G, kIdcGrey}, std::pair{Qt::Key_B, kIdcBlackAndWhite},
          std::pair{Qt::Key_C, kIdcColour}}) {
      QTest::keyClick(QApplication::focusWidget(), letter, Qt::AltModifier);
      QTRY_COMPARE(CheckedColours(dialog), QList<int>{reached});
      QCOMPARE(QApplication::focusWidget(), Radio(dialog, reached));
    }

    QMap<QKeySequence, QString> taken;
    for (const QAbstractButton* control : dialog.findChildren<QAbstractButton*>()) {
      const QKeySequence key = QKeySequence::mnemonic(control->text());
      if (key.isEmpty())
        continue;
      QVERIFY2(!taken.contains(key), qPrintable(control->text() + " and " + taken.value(key)));
      taken.insert(key, control->text());
    }
    QCOMPARE(taken.size(), 3);
  }

  // Jpeg has no black and white: while Jpeg is checked Black and White is disabled, and the other
  // way round, each saying why; nothing changes the choice the user made. A settings file that
  // pairs them (the window never writes one) opens with Grey.
  void jpegAndBlackAndWhiteAreNeverChosenTogether() {
    TestDialog dialog(SettingsFile());
    dialog.imageFormat = IndexOf(ImageFormat::Jpeg);
    dialog.colourMode = IndexOf(ColourMode::Rgb);
    dialog.UpdateData(false);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QRadioButton* jpeg = Radio(dialog, kIdcJpeg);
    QRadioButton* mono = Radio(dialog, kIdcBlackAndWhite);
    const auto description = [](QWidget* widget) {
      return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
    };
    QVERIFY(!mono->isEnabled());
    QVERIFY(mono->toolTip().contains(QStringLiteral("Jpeg has no black and white")));
    QCOMPARE(description(mono), mono->toolTip());
    QVERIFY(jpeg->isEnabled());
    QVERIFY(jpeg->toolTip().isEmpty());

    // Neither a click, nor the arrow keys, nor the mnemonic reach the disabled button.
    mono->click();
    Radio(dialog, kIdcGrey)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Radio(dialog, kIdcGrey), Qt::Key_Down);
    QTest::keyClick(Radio(dialog, kIdcGrey), Qt::Key_B, Qt::AltModifier);
    QCOMPARE(CheckedColours(dialog), QList<int>{kIdcColour});

    Radio(dialog, kIdcTiff)->click();
    QVERIFY(mono->isEnabled());
    QVERIFY(mono->toolTip().isEmpty());
    QVERIFY(description(mono).isEmpty());
    mono->click();
    QVERIFY(!jpeg->isEnabled());
    QVERIFY(jpeg->toolTip().contains(QStringLiteral("Colour or Grey")));
    jpeg->click();
    Radio(dialog, kIdcPng)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Radio(dialog, kIdcPng), Qt::Key_Up);
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcTiff, kIdcNormal}));
    QCOMPARE(CheckedColours(dialog), QList<int>{kIdcBlackAndWhite});
    Radio(dialog, kIdcGrey)->click();
    QVERIFY(jpeg->isEnabled());
    QVERIFY(jpeg->toolTip().isEmpty());

    // Members that pair them, as a file made by hand loads them.
    dialog.imageFormat = IndexOf(ImageFormat::Jpeg);
    dialog.colourMode = IndexOf(ColourMode::Mono);
    dialog.UpdateData(false);
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcJpeg, kIdcNormal}));
    QCOMPARE(CheckedColours(dialog), QList<int>{kIdcGrey});
    QVERIFY(!mono->isEnabled());
    QVERIFY(jpeg->isEnabled());
    dialog.UpdateData(true);
    QCOMPARE(dialog.colourMode, IndexOf(ColourMode::Grey));
  }

  void settingsPairingJpegWithBlackAndWhiteOpenGrey() {
    SettingsValues values;
    values.outputDir = work.path().toStdU16String();
    values.imageFormat = IndexOf(ImageFormat::Jpeg);
    values.imageQuality = IndexOf(Quality::Good);
    values.colourMode = IndexOf(ColourMode::Mono);
    QVERIFY(SaveSettingsFile(SettingsFile(), values));
    TestDialog dialog(SettingsFile());
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcJpeg, kIdcGood}));
    QCOMPARE(CheckedColours(dialog), QList<int>{kIdcGrey});
    QVERIFY(!Radio(dialog, kIdcBlackAndWhite)->isEnabled());
  }

  void deleteKeyInTheListRemovesTheSelectedRows() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    for (int row = 0; row < 4; ++row)
      dialog.AddFile(work.filePath(QStringLiteral("%1.pdf").arg(row)));
    SelectRows(dialog, {1, 2});
    QTreeWidget* list = &dialog.Files().Control();
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Rows(dialog), (QStringList{"0.pdf:Waiting", "3.pdf:Waiting"}));
    QCOMPARE(SelectedRows(dialog), QList<int>{1});
  }

  // A choice on the screen survives the copies into the controls that follow added files and a
  // chosen folder: the user who picked Png gets Png.
  void radioChoicesSurviveAddedFilesAndAChosenFolder() {
    TestDialog dialog(SettingsFile());
    dialog.outputDir = work.path();
    dialog.imageFormat = IndexOf(ImageFormat::Jpeg);
    dialog.imageQuality = IndexOf(Quality::Normal);
    dialog.UpdateData(false);

    Radio(dialog, kIdcGif)->click();
    Radio(dialog, kIdcSuper)->click();
    dialog.OnAddFiles(); // cancelled
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcGif, kIdcSuper}));
    dialog.filesToChoose = {work.filePath(QStringLiteral("a.pdf"))};
    dialog.OnAddFiles();
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcGif, kIdcSuper}));
    QCOMPARE(dialog.imageFormat, IndexOf(ImageFormat::Gif));
    QCOMPARE(dialog.imageQuality, IndexOf(Quality::Super));

    Radio(dialog, kIdcPng)->click();
    Radio(dialog, kIdcLow)->click();
    dialog.OnChooseFolder(); // cancelled
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcPng, kIdcLow}));
    QCOMPARE(dialog.folderPrompt, QStringLiteral("Please choose where to save the images"));
    QCOMPARE(dialog.folderInitial, work.path());
    dialog.folderToChoose = work.path();
    dialog.OnChooseFolder();
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcPng, kIdcLow}));
    QCOMPARE(dialog.OutputDirEdit()->toPlainText(), work.path());

    const QString dropped = work.filePath(QStringLiteral("dropped.pdf"));
    QVERIFY(fixtures::WriteSimplePdf(dropped.toStdString(), 1));
    Radio(dialog, kIdcGif)->click();
    dialog.AddDroppedUrls({QUrl::fromLocalFile(dropped)});
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcGif, kIdcLow}));

    // Copying into the members reads the screen.
    Radio(dialog, kIdcGif)->click();
    Radio(dialog, kIdcLow)->click();
    dialog.UpdateData(true);
    QCOMPARE(dialog.imageFormat, IndexOf(ImageFormat::Gif));
    QCOMPARE(dialog.imageQuality, IndexOf(Quality::Low));
  }

  void valueOutsideItsGroupChecksNoButton() {
    TestDialog dialog(SettingsFile());
    dialog.imageFormat = 7;
    dialog.imageQuality = -1;
    dialog.UpdateData(false);
    QVERIFY(CheckedRadios(dialog).isEmpty());
    dialog.UpdateData(true);
    QCOMPARE(dialog.imageFormat, -1);
    QCOMPARE(dialog.imageQuality, -1);
  }

  void rowsAreSortedByNameAndDuplicatesKept() {
    TestDialog dialog(SettingsFile());
    const QString one = work.filePath(QStringLiteral("one"));
    const QString two = work.filePath(QStringLiteral("two"));
    dialog.AddFile(one + QStringLiteral("/b.pdf"));
    dialog.AddFile(one + QStringLiteral("/a.pdf"));
    dialog.AddFile(two + QStringLiteral("/a.pdf"));
    dialog.AddFile(one + QStringLiteral("/C.pdf"));
    dialog.AddFile(one + QStringLiteral("/notes.txt"));
    QCOMPARE(Rows(dialog), (QStringList{"a.pdf:Waiting", "a.pdf:Waiting", "b.pdf:Waiting",
                                        "C.pdf:Waiting", "notes.txt:Waiting"}));
    QStringList paths;
    for (int row = 0; row < 2; ++row)
      paths << dialog.Files().RowRecord(row)->filePath;
    paths.sort();
    QCOMPARE(paths, (QStringList{one + "/a.pdf", two + "/a.pdf"}));
    QCOMPARE(dialog.lastDir, one);

    // A name longer than any old path buffer is kept whole.
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".pdf");
    dialog.AddFile(one + QLatin1Char('/') + longName);
    QCOMPARE(dialog.Files().RowName(dialog.Files().RowCount() - 1), longName);
  }

  void addFilesAsksWithTitleFiltersAndLastFolder() {
    TestDialog dialog(SettingsFile());
    dialog.lastDir = work.path();
    dialog.OnAddFiles();
    QCOMPARE(dialog.openTitle, QStringLiteral("Select PDF Files"));
    QCOMPARE(dialog.openStartFolder, work.path());
    QCOMPARE(dialog.openFilters.size(), 2);
    QCOMPARE(ShownFilterName(dialog.openFilters[0]), QStringLiteral("PDF Files (*.pdf)"));
    QCOMPARE(ShownFilterName(dialog.openFilters[1]), QStringLiteral("All Files (*.*)"));
    QCOMPARE(dialog.Files().RowCount(), 0);

    QDir(work.path()).mkpath(QStringLiteral("docs"));
    const QString docs = work.filePath(QStringLiteral("docs"));
    dialog.filesToChoose = {docs + "/x.pdf", docs + "/y.pdf"};
    const QString currentBefore = QDir::currentPath();
    dialog.OnAddFiles();
    QCOMPARE(dialog.Files().RowCount(), 2);
    QCOMPARE(dialog.lastDir, docs);
    // Workers of a running conversion resolve paths against it, so it never moves.
    QCOMPARE(QDir::currentPath(), currentBefore);
    dialog.OnAddFiles();
    QCOMPARE(dialog.openStartFolder, docs);
  }

  void deleteSelected_data() {
    QTest::addColumn<int>("rowCount");
    QTest::addColumn<QList<int>>("selected");
    QTest::addColumn<QStringList>("remaining");
    QTest::addColumn<QList<int>>("selectedAfter");
    QTest::newRow("rows 1 and 3 of 5")
        << 5 << QList<int>{1, 3} << QStringList{"0.pdf", "2.pdf", "4.pdf"} << QList<int>{1};
    QTest::newRow("last two of 4")
        << 4 << QList<int>{2, 3} << QStringList{"0.pdf", "1.pdf"} << QList<int>{1};
    QTest::newRow("first of 3") << 3 << QList<int>{0} << QStringList{"1.pdf", "2.pdf"}
                                << QList<int>{0};
    QTest::newRow("all") << 3 << QList<int>{0, 1, 2} << QStringList{} << QList<int>{};
    QTest::newRow("none") << 2 << QList<int>{} << QStringList{"0.pdf", "1.pdf"} << QList<int>{};
  }
  void deleteSelected() {
    QFETCH(int, rowCount);
    QFETCH(QList<int>, selected);
    QFETCH(QStringList, remaining);
    QFETCH(QList<int>, selectedAfter);
    TestDialog dialog(SettingsFile());
    for (int row = 0; row < rowCount; ++row)
      dialog.AddFile(work.filePath(QStringLiteral("%1.pdf").arg(row)));
    SelectRows(dialog, selected);
    dialog.OnDeleteSelected();
    QStringList names;
    for (int row = 0; row < dialog.Files().RowCount(); ++row)
      names << dialog.Files().RowName(row);
    QCOMPARE(names, remaining);
    QCOMPARE(SelectedRows(dialog), selectedAfter);
  }

  void closeStepsSaveTheScreen_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("result");
    QTest::newRow("Quit") << "quit" << true << int(QDialog::Accepted);
    QTest::newRow("close box") << "close" << true << int(QDialog::Rejected);
    QTest::newRow("Escape") << "escape" << true << int(QDialog::Accepted);
  }
  void closeStepsSaveTheScreen() {
    QFETCH(QString, how);
    QFETCH(bool, saved);
    QFETCH(int, result);
    const QString chosen = work.filePath(QStringLiteral("chosen"));
    QDir().mkpath(chosen);
    WriteSettings(QStringLiteral("/earlier"), work.path(), IndexOf(ImageFormat::Jpeg),
                  IndexOf(Quality::Normal));
    {
      TestDialog dialog(SettingsFile());
      dialog.show();
      QCOMPARE(dialog.outputDir, work.path());
      dialog.AddFile(chosen + QStringLiteral("/in.pdf"));
      dialog.folderToChoose = chosen;
      dialog.OnChooseFolder();
      Radio(dialog, kIdcGif)->click(); // on the screen only, until the close steps copy it
      Radio(dialog, kIdcSuper)->click();
      QSignalSpy finished(&dialog, &QDialog::finished);
      if (how == "quit")
        static_cast<QPushButton*>(dialog.GetDlgItem(kIdcOk))->click();
      else if (how == "close")
        QVERIFY(dialog.close());
      else
        QTest::keyClick(&dialog, Qt::Key_Escape);
      QCOMPARE(finished.size(), 1);
      QCOMPARE(dialog.result(), result);
      QVERIFY(!dialog.isVisible());
      if (saved)
        QVERIFY(dialog.Files().RowRecord(0) == nullptr); // the close steps freed the records
    }
    const SettingsValues values = ReadSettings();
    if (saved) {
      QCOMPARE(QString::fromStdU16String(values.lastDir), chosen);
      QCOMPARE(QString::fromStdU16String(values.outputDir), chosen);
      QCOMPARE(values.imageFormat, IndexOf(ImageFormat::Gif));
      QCOMPARE(values.imageQuality, IndexOf(Quality::Super));
    } else {
      QCOMPARE(QString::fromStdU16String(values.lastDir), QStringLiteral("/earlier"));
      QCOMPARE(values.imageFormat, IndexOf(ImageFormat::Jpeg));
    }

    // The next start shows what the file holds, with an empty list.
    TestDialog again(SettingsFile());
    QCOMPARE(again.Files().RowCount(), 0);
    QCOMPARE(again.OutputDirEdit()->toPlainText(), QString::fromStdU16String(values.outputDir));
    QCOMPARE(CheckedRadios(again),
             saved ? (QList<int>{kIdcGif, kIdcSuper}) : (QList<int>{kIdcJpeg, kIdcNormal}));
  }

  // The labels the window shows, spelled as the user reads them, each shown whole.
  void labelsReadAsWritten() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QStringList shown;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
      shown << label->text();
      QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
    }
    for (const QString& text :
         {QStringLiteral("Convert to Image Format:"), QStringLiteral("Image Quality:"),
          QStringLiteral("Where to Save the Image Files:")})
      QVERIFY2(shown.contains(text), qPrintable(shown.join(QStringLiteral(" | "))));
  }

  // Enter clicks the focused button and nothing else: from the list or an option it does nothing,
  // so that picking a row or a format with the keyboard and confirming it never quits.
  void enterActivatesOnlyTheFocusedButton_data() {
    QTest::addColumn<int>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("ends");
    QTest::addColumn<int>("pickers"); // file pickers opened
    QTest::newRow("list, Return") << int(kIdcFileList) << int(Qt::Key_Return) << false << 0;
    QTest::newRow("list, keypad Enter") << int(kIdcFileList) << int(Qt::Key_Enter) << false << 0;
    QTest::newRow("format option") << int(kIdcPng) << int(Qt::Key_Return) << false << 0;
    QTest::newRow("quality option") << int(kIdcSuper) << int(Qt::Key_Return) << false << 0;
    QTest::newRow("output folder") << int(kIdcOutputDir) << int(Qt::Key_Return) << false << 0;
    QTest::newRow("Add Files") << int(kIdcAddFiles) << int(Qt::Key_Return) << false << 1;
    QTest::newRow("Quit") << int(kIdcOk) << int(Qt::Key_Return) << true << 0;
  }
  void enterActivatesOnlyTheFocusedButton() {
    QFETCH(int, focused);
    QFETCH(int, key);
    QFETCH(bool, ends);
    QFETCH(int, pickers);
    TestDialog dialog(SettingsFile());
    dialog.AddFile(work.filePath(QStringLiteral("a.pdf")));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    SelectRows(dialog, {0});
    QWidget* target = dialog.GetDlgItem(focused);
    if (auto* radio = qobject_cast<QRadioButton*>(target))
      radio->click(); // picked as the arrow keys pick it
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);
    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(finished.size(), ends ? 1 : 0);
    QCOMPARE(dialog.isVisible(), !ends);
    QCOMPARE(dialog.openDialogRuns, pickers);
    QCOMPARE(dialog.Files().RowCount(), 1);
    if (!ends)
      QCOMPARE(QFileInfo::exists(work.filePath(QStringLiteral("settings.xml"))), false);
  }

  // The place beside the executable cannot take the file (its "folder" is a plain file): the
  // choices go to the per-user file and the next start reads them; where neither place can take
  // them, the user is told instead of losing them without a word.
  void settingsThatCannotBeSavedBesideTheExecutableGoToThePerUserFile_data() {
    QTest::addColumn<bool>("perUserWritable");
    QTest::newRow("per-user file writable") << true;
    QTest::newRow("nowhere writable") << false;
  }
  void settingsThatCannotBeSavedBesideTheExecutableGoToThePerUserFile() {
    QFETCH(bool, perUserWritable);
    const QString plain = work.filePath(QStringLiteral("plain"));
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const std::filesystem::path blocked = plain.toStdString() + "/settings.xml";
    const std::filesystem::path perUser =
        perUserWritable
            ? work.filePath(QStringLiteral("config/QuorvanePDFImage/settings.xml")).toStdString()
            : plain.toStdString() + "/QuorvanePDFImage/settings.xml";
    const SettingsPlaces places{blocked, perUser};
    {
      TestDialog dialog(places);
      Radio(dialog, kIdcPng)->click();
      Radio(dialog, kIdcGood)->click();
      static_cast<QPushButton*>(dialog.GetDlgItem(kIdcOk))->click();
      if (perUserWritable) {
        QVERIFY(dialog.boxes.empty());
      } else {
        QCOMPARE(dialog.boxes.size(), size_t{1});
        QVERIFY(dialog.boxes.front().text.contains(QString::fromStdString(perUser.string())));
      }
    }
    TestDialog again(places);
    QCOMPARE(CheckedRadios(again), perUserWritable ? (QList<int>{kIdcPng, kIdcGood})
                                                   : (QList<int>{kIdcJpeg, kIdcNormal}));
    QFile::remove(plain);
    QDir(work.filePath(QStringLiteral("config"))).removeRecursively();
  }

  void settingsWithAMissingNumberLoadAsZero() {
    QFile file(work.filePath(QStringLiteral("settings.xml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString text = QStringLiteral("<Settings imageFormat=\"2\"/>");
    file.write("\xFF\xFE", 2);
    file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    file.close();
    TestDialog dialog(SettingsFile());
    QCOMPARE(dialog.imageFormat, IndexOf(ImageFormat::Gif));
    QCOMPARE(dialog.imageQuality, IndexOf(Quality::Low));
    QCOMPARE(dialog.outputDir, QString());
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcGif, kIdcLow}));
  }

  void firstRunDefaults() {
    QDir::setCurrent(work.path());
    const QString pictures = home.filePath(QStringLiteral("Pictures"));
    QDir(pictures).removeRecursively();
    TestDialog dialog(SettingsFile());
    QCOMPARE(dialog.lastDir, work.path());
    QCOMPARE(dialog.outputDir, pictures);
    QVERIFY(QFileInfo(pictures).isDir());
    QCOMPARE(dialog.OutputDirEdit()->toPlainText(), pictures);
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcJpeg, kIdcNormal}));
  }

  void firstRunFallsBackToTheCurrentDirectory() {
    // The pictures folder would be two levels below an existing folder: only one is created.
    QDir::setCurrent(work.path());
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.filePath(QStringLiteral("missing/deeper")).toUtf8());
    TestDialog dialog(SettingsFile());
    qputenv("HOME", savedHome);
    QCOMPARE(dialog.outputDir, work.path());
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("missing"))));
  }

  void contextMenuOpensTheAboutBox() {
    TestDialog dialog(SettingsFile());
    const std::unique_ptr<QMenu> menu = dialog.CreateContextMenu();
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->actions().size(), 6);
    QVERIFY(menu->actions().at(1)->isSeparator());
    QVERIFY(menu->actions().at(4)->isSeparator());
    QCOMPARE(menu->actions().last()->text(), QStringLiteral("&About QuorvanePDFImage..."));
    menu->actions().last()->trigger();
    QCOMPARE(dialog.aboutRuns, 1);
    dialog.OnSysCommand(kIdmAboutBox | 0x3); // low bits are the system's own
    QCOMPARE(dialog.aboutRuns, 2);
    dialog.OnSysCommand(0x20);
    QCOMPARE(dialog.aboutRuns, 2);
  }

  void shiftF10OpensTheContextMenu() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    QStringList shown;
    QTimer::singleShot(0, [&shown] {
      if (QWidget* popup = QApplication::activePopupWidget()) {
        for (const QAction* action : popup->actions())
          shown << action->text();
        popup->close();
      }
    });
    QTest::keyClick(dialog.GetDlgItem(kIdcOk), Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(shown,
             (QStringList{QStringLiteral("Open Output Folder"), QString(),
                          QStringLiteral("Convert Again"), QStringLiteral("Go On After Errors"),
                          QString(), QStringLiteral("&About QuorvanePDFImage...")}));
    QCOMPARE(dialog.aboutRuns, 0);
  }

  // The entry hands the folder to the link's opener as one encoded file URL; a folder that is
  // gone, or an opener that fails, is said in a box.
  void openOutputFolderGoesThroughTheLinksOpener() {
    TestDialog dialog(SettingsFile());
    const QString folder = work.filePath(QStringLiteral("out #1 ?x"));
    QVERIFY(QDir().mkpath(folder));
    dialog.outputDir = folder;
    dialog.UpdateData(false);
    QStringList opened;
    int result = CHyperLink::OpenSucceeded;
    dialog.WebLink()->SetOpener([&](const QString& address) {
      opened << address;
      return result;
    });
    const auto openFromMenu = [&dialog] {
      const std::unique_ptr<QMenu> menu = dialog.CreateContextMenu();
      QCOMPARE(menu->actions().first()->text(), QStringLiteral("Open Output Folder"));
      menu->actions().first()->trigger();
    };
    openFromMenu();
    QCOMPARE(opened.size(), 1);
    QCOMPARE(QUrl(opened.first(), QUrl::StrictMode).toLocalFile(), folder);
    QVERIFY(dialog.boxes.empty());
    QVERIFY(!dialog.WebLink()->WasOpened()); // the link itself was not opened

    result = CHyperLink::NoAssociation;
    openFromMenu();
    QCOMPARE(dialog.boxes.size(), size_t{1});
    QCOMPARE(dialog.boxes.back().text, CHyperLink::OpenErrorText(CHyperLink::NoAssociation));

    QVERIFY(QDir(folder).removeRecursively());
    openFromMenu();
    QCOMPARE(opened.size(), 2);
    QCOMPARE(dialog.boxes.size(), size_t{2});
    QVERIFY(dialog.boxes.back().text.contains(folder));
  }

  void rowTooltipShowsTheFullPath() {
    TestDialog dialog(SettingsFile());
    const QString one = work.filePath(QStringLiteral("one/a.pdf"));
    const QString two = work.filePath(QStringLiteral("two/a.pdf"));
    dialog.AddFile(one);
    dialog.AddFile(two);
    QStringList tips;
    for (int row = 0; row < 2; ++row) {
      QCOMPARE(dialog.Files().Row(row)->toolTip(0), dialog.Files().RowRecord(row)->filePath);
      QCOMPARE(dialog.Files().Row(row)->toolTip(1), dialog.Files().RowRecord(row)->filePath);
      tips << dialog.Files().Row(row)->toolTip(0);
    }
    tips.sort();
    QCOMPARE(tips, (QStringList{one, two}));
  }

  // What "Open with" and the desktop entry pass: every named file whatever its kind, as the file
  // picker's "All Files" would; the PDFs directly inside a named folder; missing paths counted.
  void commandLinePathsAreListedAtStart() {
    const QString given = work.filePath(QStringLiteral("given"));
    QVERIFY(QDir().mkpath(given + QStringLiteral("/folder/deeper")));
    QVERIFY(fixtures::WriteSimplePdf((given + "/a.pdf").toStdString(), 1));
    QVERIFY(fixtures::WriteTextFile((given + "/notes.txt").toStdString(), "text"));
    QVERIFY(fixtures::WriteSimplePdf((given + "/folder/b.PDF").toStdString(), 1));
    QVERIFY(fixtures::WriteTextFile((given + "/folder/c.txt").toStdString(), "text"));
    QVERIFY(fixtures::WriteSimplePdf((given + "/folder/deeper/d.pdf").toStdString(), 1));
    QDir::setCurrent(given);
    TestDialog dialog(SettingsFile());
    Radio(dialog, kIdcPng)->click();
    dialog.AddCommandLinePaths(
        {QStringLiteral("a.pdf"), given + "/notes.txt", given + "/folder", given + "/missing.pdf"});
    QCOMPARE(Rows(dialog), (QStringList{"a.pdf:Waiting", "b.PDF:Waiting", "notes.txt:Waiting"}));
    QCOMPARE(dialog.Files().RowRecord(0)->filePath, given + "/a.pdf"); // made absolute
    QVERIFY(dialog.StatusEdit()->isVisibleTo(&dialog));
    QCOMPARE(dialog.StatusEdit()->toPlainText(),
             QStringLiteral("1 file was left out: there is no such file or folder."));
    QCOMPARE(CheckedRadios(dialog), (QList<int>{kIdcPng, kIdcNormal}));

    TestDialog clean(SettingsFile());
    clean.AddCommandLinePaths({given + "/a.pdf"});
    QCOMPARE(Rows(clean), QStringList{"a.pdf:Waiting"});
    QVERIFY(clean.StatusEdit()->isHidden());
    QCOMPARE(clean.lastDir, given);
  }

  // A drop goes to the nearest widget under the pointer that takes drops: from any control of
  // the window, that is the window itself.
  void dropsAnywhereOnTheWindowReachTheWindow() {
    TestDialog dialog(SettingsFile());
    dialog.show();
    dialog.StatusEdit()->show();
    QVERIFY(dialog.acceptDrops());
    for (QWidget* child : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->isVisible() || child->geometry().isEmpty())
        continue;
      QWidget* target = dialog.childAt(child->geometry().center());
      while (target != nullptr && !target->acceptDrops())
        target = target->parentWidget();
      QVERIFY2(target == &dialog, qPrintable(child->objectName()));
    }
  }

  // Drops as a file manager makes them: file URLs, accepted as a copy whatever was proposed, so
  // that the file manager never deletes what it was told was moved.
  void droppedPdfFilesAndFoldersAreAdded() {
    const QString drop = work.filePath(QStringLiteral("drop"));
    QVERIFY(QDir().mkpath(drop + QStringLiteral("/folder/deeper")));
    QVERIFY(fixtures::WriteSimplePdf((drop + "/a.pdf").toStdString(), 1));
    QVERIFY(fixtures::WriteSimplePdf((drop + "/scan").toStdString(), 1)); // no extension
    QVERIFY(fixtures::WriteTextFile((drop + "/photo.jpg").toStdString(), "not a pdf"));
    QVERIFY(fixtures::WriteSimplePdf((drop + "/folder/B.PDF").toStdString(), 1));
    QVERIFY(fixtures::WriteTextFile((drop + "/folder/c.txt").toStdString(), "text"));
    QVERIFY(fixtures::WriteSimplePdf((drop + "/folder/deeper/d.pdf").toStdString(), 1));
    // A pipe is no PDF file and is never read: reading one with no writer would wait forever.
    QVERIFY(::mkfifo((drop + "/pipe").toLocal8Bit().constData(), 0600) == 0);
    QVERIFY(::mkfifo((drop + "/folder/pipe").toLocal8Bit().constData(), 0600) == 0);
    TestDialog dialog(SettingsFile());
    dialog.show();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(drop + "/a.pdf"), QUrl::fromLocalFile(drop + "/scan"),
                  QUrl::fromLocalFile(drop + "/photo.jpg"), QUrl::fromLocalFile(drop + "/folder"),
                  QUrl::fromLocalFile(drop + "/pipe"),
                  QUrl(QStringLiteral("https://example.org/e.pdf"))});
    const QPoint onList = dialog.Files().Control().geometry().center();
    QDragEnterEvent enter(onList, Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&dialog, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDropEvent dropped(QPointF(onList), Qt::MoveAction | Qt::CopyAction, &data, Qt::LeftButton,
                       Qt::NoModifier);
    QApplication::sendEvent(&dialog, &dropped);
    QVERIFY(dropped.isAccepted());
    QCOMPARE(dropped.dropAction(), Qt::CopyAction);

    QCOMPARE(Rows(dialog), (QStringList{"a.pdf:Waiting", "B.PDF:Waiting", "scan:Waiting"}));
    QVERIFY(dialog.StatusEdit()->isVisible());
    QCOMPARE(dialog.StatusEdit()->toPlainText(),
             QStringLiteral("4 dropped files were left out: they are not PDF files."));
    QCOMPARE(dialog.lastDir.isEmpty(), false);

    // Text without file URLs is not taken at all.
    QMimeData text;
    text.setText(QStringLiteral("a.pdf"));
    QDragEnterEvent refused(onList, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dialog, &refused);
    QVERIFY(!refused.isAccepted());
  }
};

QTEST_MAIN(PdfImageDialogTest)
#include "tst_pdfimagedlg.moc"
