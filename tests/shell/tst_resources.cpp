// SPDX-License-Identifier: AGPL-3.0-or-later
// Dialog units to pixels, the templates' structure and the icon.

#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QSet>
#include <QTest>

class ResourcesTest : public QObject {
  Q_OBJECT

private slots:
  void dialogUnitBaseFollowsTheFont() {
    QFont small = DialogFont(MainTemplate());
    QFont large = small;
    large.setPointSize(small.pointSize() * 2);
    const DialogUnitBase smallBase = DialogUnitBaseOf(QFontMetrics(small));
    const DialogUnitBase largeBase = DialogUnitBaseOf(QFontMetrics(large));
    QVERIFY(smallBase.x > 0 && smallBase.y > 0);
    QVERIFY(largeBase.x > smallBase.x);
    QVERIFY(largeBase.y > smallBase.y);
    QCOMPARE(smallBase.y, QFontMetrics(small).height());
  }

  void dialogUnitsToPixels() {
    const QFontMetrics metrics(DialogFont(MainTemplate()));
    const DialogUnitBase base = DialogUnitBaseOf(metrics);
    // Four horizontal and eight vertical units are one base each.
    QCOMPARE(DialogUnitsToPixels(QRect(4, 8, 4, 8), metrics),
             QRect(base.x, base.y, base.x, base.y));
    QCOMPARE(DialogUnitsToPixels(QSize(400, 800), metrics), QSize(100 * base.x, 100 * base.y));
    // Edges are rounded each on its own, so neighbours never overlap or leave a gap.
    const QRect left = DialogUnitsToPixels(QRect(7, 7, 3, 5), metrics);
    const QRect right = DialogUnitsToPixels(QRect(10, 12, 3, 5), metrics);
    QCOMPARE(left.x() + left.width(), right.x());
    QCOMPARE(left.y() + left.height(), right.y());
    const int rounded = (3 * base.x + 2) / 4;
    QCOMPARE(DialogUnitsToPixels(QRect(0, 0, 3, 0), metrics).width(), rounded);
  }

  void templatesHoldTheirControls() {
    const DialogTemplate& main = MainTemplate();
    QCOMPARE(main.size, QSize(468, 294));
    QCOMPARE(main.controls.size(), size_t(29));
    QSet<int> ids;
    for (const ControlTemplate& control : main.controls) {
      if (control.id != kIdcStatic) {
        QVERIFY2(!ids.contains(control.id), qPrintable(QString::number(control.id)));
        ids.insert(control.id);
      }
      // Every control lies inside the dialog.
      QVERIFY(QRect(QPoint(0, 0), main.size).contains(control.rect));
    }
    QCOMPARE(main.Find(kIdcWebLink)->text, QString::fromUtf16(kPublisherAddress));
    QCOMPARE(main.Find(kIdcCopyright)->text, QString::fromUtf16(kCopyrightLine));
    QVERIFY(main.Find(kIdcJpeg)->Has(kGroupStart));
    QVERIFY(!main.Find(kIdcPng)->Has(kGroupStart));
    // The format and colour groups' buttons in the order of their numbers: Jpeg, Png, Gif, Tiff,
    // WebP; Colour, Grey, Black and White.
    const auto groupFrom = [&main](int first) {
      QList<int> group;
      bool inGroup = false;
      for (const ControlTemplate& control : main.controls) {
        if (control.Has(kGroupStart))
          inGroup = control.id == first;
        if (inGroup && control.kind == ControlKind::RadioButton)
          group << control.id;
      }
      return group;
    };
    QCOMPARE(groupFrom(kIdcJpeg), (QList<int>{kIdcJpeg, kIdcPng, kIdcGif, kIdcTiff, kIdcWebp}));
    QCOMPARE(groupFrom(kIdcColour), (QList<int>{kIdcColour, kIdcGrey, kIdcBlackAndWhite}));
    // The first three keep their places; the later two stand in a column to their right.
    QCOMPARE(main.Find(kIdcJpeg)->rect.topLeft(), QPoint(271, 35));
    QCOMPARE(main.Find(kIdcPng)->rect.topLeft(), QPoint(271, 50));
    QCOMPARE(main.Find(kIdcGif)->rect.topLeft(), QPoint(271, 65));
    QCOMPARE(main.Find(kIdcTiff)->rect.topLeft(), QPoint(317, 35));
    QCOMPARE(main.Find(kIdcWebp)->rect.topLeft(), QPoint(317, 50));
    QVERIFY(!main.Find(kIdcJpeg)->rect.intersects(main.Find(kIdcTiff)->rect));
    QVERIFY(!main.Find(kIdcPng)->rect.intersects(main.Find(kIdcWebp)->rect));
    QVERIFY(main.Find(kIdcLow)->Has(kGroupStart));
    QVERIFY(main.Find(9999) == nullptr);
    // The colours have a section of their own in the settings frame, below the quality and above
    // the output folder, clear of every other control.
    const ControlTemplate* frame = nullptr;
    for (const ControlTemplate& control : main.controls) {
      if (control.kind == ControlKind::GroupBox)
        frame = &control;
    }
    QVERIFY(frame != nullptr);
    for (int id : {kIdcColour, kIdcGrey, kIdcBlackAndWhite}) {
      const QRect place = main.Find(id)->rect;
      QVERIFY(frame->rect.contains(place));
      QVERIFY(place.top() > main.Find(kIdcSuper)->rect.bottom());
      QVERIFY(place.bottom() < main.Find(kIdcOutputDir)->rect.top());
      for (const ControlTemplate& other : main.controls) {
        if (&other != main.Find(id) && &other != frame)
          QVERIFY2(!other.rect.intersects(place), qPrintable(other.text));
      }
    }

    const DialogTemplate& about = AboutTemplate();
    QCOMPARE(about.size, QSize(285, 55));
    QCOMPARE(about.caption, QStringLiteral("About Quorvane PDF to Image Converter 1.0"));
    QCOMPARE(about.controls.size(), size_t(5));
    QVERIFY(about.Find(kIdcWebLink)->Has(kNotify));
  }

  void stringTable() {
    QCOMPARE(LoadString(kIdsAboutBox), QStringLiteral("&About QuorvanePDFImage..."));
    QCOMPARE(LoadString(kIdsInvalidOutputDir),
             QStringLiteral("The output folder is invalid. Please choose another output folder."));
    for (int id = 101; id <= 115; ++id)
      QVERIFY2(!LoadString(id).isEmpty(), qPrintable(QString::number(id)));
    QVERIFY(LoadString(100).isEmpty());
    QVERIFY(LoadString(116).isEmpty());
  }

  void iconIsDrawnForCommonSizes() {
    const QIcon icon = AppIcon();
    for (int size : {16, 32, 48, 256}) {
      const QImage image = icon.pixmap(size, size).toImage();
      QCOMPARE(image.size(), QSize(size, size));
      QVERIFY(image.pixelColor(size / 2, size / 2).alpha() > 0); // not an empty picture
    }
  }
};

QTEST_MAIN(ResourcesTest)
#include "tst_resources.moc"
