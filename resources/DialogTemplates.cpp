// SPDX-License-Identifier: AGPL-3.0-or-later
#include "resources/DialogTemplates.h"

#include "resources/StringTable.h"

#include <QApplication>
#include <QWidget>

namespace {

constexpr unsigned operator|(ControlStyle a, ControlStyle b) {
  return static_cast<unsigned>(a) | static_cast<unsigned>(b);
}
constexpr unsigned operator|(unsigned a, ControlStyle b) {
  return a | static_cast<unsigned>(b);
}

ControlTemplate Control(int id, ControlKind kind, const QString& text, int x, int y, int w, int h,
                        unsigned style) {
  return ControlTemplate{id, kind, text, QRect(x, y, w, h), style};
}

DialogTemplate BuildAboutTemplate() {
  DialogTemplate t;
  t.id = 100;
  t.caption = QStringLiteral("About Quorvane PDF to Image Converter 1.0");
  t.size = QSize(285, 55);
  t.fontFace = QStringLiteral("MS Shell Dlg");
  t.fontPointSize = 8;
  t.minimizeBox = false;
  using K = ControlKind;
  const QString address = QString::fromUtf16(kPublisherAddress);
  const QString copyright = QString::fromUtf16(kCopyrightLine);
  t.controls = {
      Control(kIdcStatic, K::Icon, {}, 11, 17, 20, 20, kStyleNone),
      Control(kIdcStatic, K::StaticText, QStringLiteral("Quorvane PDFImage Converter Version 1.0"),
              40, 10, 160, 8, kGroupStart | kNoPrefix),
      Control(kIdcOk, K::DefaultPushButton, QStringLiteral("OK"), 228, 7, 50, 16,
              kGroupStart | kTabStop),
      // The address takes about 110 units in the desktop's usual sans-serif faces.
      Control(kIdcWebLink, K::StaticText, address, 160, 40, 118, 8, kGroupStart | kNotify),
      Control(kIdcCopyright, K::StaticText, copyright, 40, 40, 116, 8, kGroupStart),
  };
  return t;
}

DialogTemplate BuildMainTemplate() {
  DialogTemplate t;
  t.id = 102;
  t.caption = QStringLiteral("Quorvane PDF to Image Converter 1.0");
  // The image colours' section took 50 units: what stands below the quality section, and the
  // bottom of the list, are that much lower than before it, and the window that much taller.
  t.size = QSize(468, 294);
  t.fontFace = QStringLiteral("MS Shell Dlg");
  t.fontPointSize = 8;
  t.minimizeBox = true;
  using K = ControlKind;
  const QString address = QString::fromUtf16(kPublisherAddress);
  const QString copyright = QString::fromUtf16(kCopyrightLine);
  const unsigned readOnlyMultiLine = kMultiLine | kAutoVScroll | kReadOnly;
  t.controls = {
      Control(kIdcOk, K::DefaultPushButton, QStringLiteral("Quit the Program"), 387, 7, 74, 16,
              kTabStop),
      Control(kIdcAddFiles, K::PushButton, QStringLiteral("Click Here to Add PDF Files"), 7, 7, 208,
              14, kTabStop),
      Control(kIdcConvert, K::PushButton, QStringLiteral("Click Here to Convert to Image Files"), 7,
              247, 208, 19, kTabStop),
      Control(kIdcStatic, K::GroupBox, QStringLiteral("Settings"), 223, 7, 151, 244, kStyleNone),
      Control(kIdcProgress, K::ProgressBar, {}, 7, 273, 153, 14, kBorder),
      Control(kIdcStop, K::PushButton, QStringLiteral("Stop"), 165, 273, 50, 14, kTabStop),
      Control(kIdcStatic, K::StaticText, QStringLiteral("Convert to Image Format:"), 235, 21, 85, 8,
              kGroupStart),
      // The formats' numbers are their order here. Jpeg, Png and Gif keep their places; the
      // later formats stand in a second column to their right, so Jpeg is only as wide as its
      // text needs.
      Control(kIdcJpeg, K::RadioButton, QStringLiteral("Jpeg"), 271, 35, 31, 10, kGroupStart),
      Control(kIdcPng, K::RadioButton, QStringLiteral("Png"), 271, 50, 28, 10, kStyleNone),
      Control(kIdcGif, K::RadioButton, QStringLiteral("Gif"), 271, 65, 25, 10, kStyleNone),
      Control(kIdcTiff, K::RadioButton, QStringLiteral("Tiff"), 317, 35, 28, 10, kStyleNone),
      Control(kIdcWebp, K::RadioButton, QStringLiteral("WebP"), 317, 50, 34, 10, kStyleNone),
      Control(kIdcStatic, K::StaticText, QStringLiteral("Where to Save the Image Files:"), 235, 185,
              102, 8, kGroupStart),
      Control(kIdcOutputDir, K::Edit, {}, 235, 197, 127, 31,
              kBorder | kTabStop | readOnlyMultiLine),
      Control(kIdcChooseFolder, K::PushButton, QStringLiteral("Click Here to Choose a Folder"), 235,
              231, 128, 14, kTabStop),
      Control(kIdcFileList, K::ListView, {}, 7, 29, 208, 192,
              kBorder | kTabStop | kReportView | kShowSelectionAlways | kSortAscending |
                  kNoColumnHeader | kClientEdge),
      Control(kIdcDeleteSelected, K::PushButton, QStringLiteral("Delete Selected Files from List"),
              7, 227, 208, 14, kTabStop),
      Control(kIdcCopyright, K::StaticText, copyright, 223, 279, 134, 8, kGroupStart),
      Control(kIdcWebLink, K::StaticText, address, 354, 279, 99, 8, kGroupStart | kNotify),
      Control(kIdcStatic, K::StaticText, QStringLiteral("Image Quality:"), 235, 84, 44, 8,
              kGroupStart),
      Control(kIdcLow, K::RadioButton, QStringLiteral("Low"), 238, 100, 29, 10, kGroupStart),
      Control(kIdcNormal, K::RadioButton, QStringLiteral("Normal"), 293, 100, 38, 10, kStyleNone),
      Control(kIdcGood, K::RadioButton, QStringLiteral("Good"), 238, 115, 33, 10, kStyleNone),
      Control(kIdcSuper, K::RadioButton, QStringLiteral("Super"), 293, 115, 35, 10, kStyleNone),
      // The colour modes' numbers are their order here, in the quality section's two columns. Only
      // these buttons have mnemonics (Alt+C, Alt+G, Alt+B), so that none can clash.
      Control(kIdcStatic, K::StaticText, QStringLiteral("Image Colours:"), 235, 135, 48, 8,
              kGroupStart),
      Control(kIdcColour, K::RadioButton, QStringLiteral("&Colour"), 238, 151, 35, 10, kGroupStart),
      Control(kIdcGrey, K::RadioButton, QStringLiteral("&Grey"), 293, 151, 29, 10, kStyleNone),
      Control(kIdcBlackAndWhite, K::RadioButton, QStringLiteral("&Black and White"), 238, 166, 66,
              10, kStyleNone),
      Control(kIdcStatus, K::Edit, {}, 223, 253, 238, 23,
              kTabStop | readOnlyMultiLine | kClientEdge),
  };
  return t;
}

// Rounds value * numerator / denominator to the nearest integer, halves away from zero.
int ScaleRounded(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  const long long half = denominator / 2;
  const long long rounded =
      product >= 0 ? (product + half) / denominator : -((-product + half) / denominator);
  return static_cast<int>(rounded);
}

} // namespace

const ControlTemplate* DialogTemplate::Find(int controlId) const {
  for (const ControlTemplate& control : controls) {
    if (control.id == controlId)
      return &control;
  }
  return nullptr;
}

const DialogTemplate& AboutTemplate() {
  static const DialogTemplate about = BuildAboutTemplate();
  return about;
}

const DialogTemplate& MainTemplate() {
  static const DialogTemplate main = BuildMainTemplate();
  return main;
}

QFont DialogFont(const DialogTemplate&) {
  // The template's 8-point face was the desktop's dialog font where it was drawn; here the
  // desktop's own family and size stand in for it, and the layout in dialog units follows.
  return QApplication::font();
}

DialogUnitBase DialogUnitBaseOf(const QFontMetrics& metrics) {
  static const QString alphabet =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const int width = metrics.horizontalAdvance(alphabet);
  return DialogUnitBase{(width / 26 + 1) / 2, metrics.height()};
}

QRect DialogUnitsToPixels(const QRect& dialogUnits, const QFontMetrics& metrics) {
  const DialogUnitBase base = DialogUnitBaseOf(metrics);
  const int left = ScaleRounded(dialogUnits.x(), base.x, 4);
  const int top = ScaleRounded(dialogUnits.y(), base.y, 8);
  const int right = ScaleRounded(dialogUnits.x() + dialogUnits.width(), base.x, 4);
  const int bottom = ScaleRounded(dialogUnits.y() + dialogUnits.height(), base.y, 8);
  return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnitsToPixels(const QSize& dialogUnits, const QFontMetrics& metrics) {
  const DialogUnitBase base = DialogUnitBaseOf(metrics);
  return QSize(ScaleRounded(dialogUnits.width(), base.x, 4),
               ScaleRounded(dialogUnits.height(), base.y, 8));
}

void PlaceControl(QWidget& widget, const ControlTemplate& control, const QFontMetrics& metrics) {
  widget.setGeometry(DialogUnitsToPixels(control.rect, metrics));
}
