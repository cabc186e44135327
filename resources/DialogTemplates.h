// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

class QWidget;

// The program's two dialog templates, 100 (the About box) and 102 (the main dialog), as data:
// every control with its id, kind, text, place and size in dialog units and its style. A window
// builds its widgets from a template and places them with DialogUnitsToPixels, so that the layout
// follows the dialog font the way the templates were drawn for.

// Control ids shared by the templates and the windows built on them.
enum ControlId : int {
  kIdcStatic = -1, // a control nobody addresses
  kIdcOk = 1,      // the default push button: "Quit the Program" or the About box's "OK"
  kIdcAddFiles = 1000,
  kIdcConvert = 1002,
  kIdcProgress = 1004,
  kIdcStop = 1005,
  kIdcJpeg = 1006,
  kIdcPng = 1007,
  kIdcGif = 1008,
  kIdcOutputDir = 1009,
  kIdcChooseFolder = 1010,
  kIdcFileList = 1013,
  kIdcDeleteSelected = 1014,
  kIdcCopyright = 1016,
  kIdcWebLink = 1017,
  kIdcLow = 1018,
  kIdcNormal = 1019,
  kIdcGood = 1020,
  kIdcSuper = 1021,
  kIdcStatus = 1028,
  kIdcTiff = 1029,
  kIdcWebp = 1030,
  kIdcColour = 1031,
  kIdcGrey = 1032,
  kIdcBlackAndWhite = 1033
};

enum class ControlKind {
  PushButton,
  DefaultPushButton,
  GroupBox,
  StaticText,
  Icon, // shows the application icon
  RadioButton,
  Edit,
  ProgressBar,
  ListView
};

// Style bits of a control beyond "child" and "visible". A radio group runs from a radio button
// with kGroupStart to the next control that starts a group.
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kGroupStart = 1u << 0,
  kTabStop = 1u << 1,
  kBorder = 1u << 2,
  kMultiLine = 1u << 3,
  kAutoVScroll = 1u << 4,
  kReadOnly = 1u << 5,
  kNotify = 1u << 6,     // a static that reports clicks (the link)
  kNoPrefix = 1u << 7,   // a static whose '&' is shown, not a mnemonic
  kClientEdge = 1u << 8, // sunken edge
  kReportView = 1u << 9,
  kShowSelectionAlways = 1u << 10,
  kSortAscending = 1u << 11,
  kNoColumnHeader = 1u << 12
};

struct ControlTemplate {
  int id = kIdcStatic;
  ControlKind kind = ControlKind::StaticText;
  QString text;
  QRect rect;         // dialog units
  unsigned style = 0; // ControlStyle bits

  bool Has(ControlStyle bit) const { return (style & bit) != 0; }
};

struct DialogTemplate {
  int id = 0;
  QString caption;
  QSize size; // dialog units
  QString fontFace;
  int fontPointSize = 8;
  bool minimizeBox = false;
  std::vector<ControlTemplate> controls; // template order: tab order and radio groups

  // The first control with this id, or nullptr.
  const ControlTemplate* Find(int controlId) const;
};

// Template 100, "About Quorvane PDF to Image Converter 1.0", 285 x 55.
const DialogTemplate& AboutTemplate();
// Template 102, "Quorvane PDF to Image Converter 1.0", 468 x 294.
const DialogTemplate& MainTemplate();

// The font a dialog on this template uses: the desktop's own family and size (the template's
// 8-point face is a Windows alias that Linux does not have). Laid out in dialog units, the
// dialog grows with the desktop's font.
QFont DialogFont(const DialogTemplate& dialogTemplate);

// Pixels per 4 horizontal and 8 vertical dialog units: the font's average character width (over
// the Latin alphabet, rounded) and its height.
struct DialogUnitBase {
  int x = 0;
  int y = 0;
};
DialogUnitBase DialogUnitBaseOf(const QFontMetrics& metrics);

// Converts a rectangle or a size from dialog units to pixels, edges rounded to the nearest pixel:
// x px = x du * base.x / 4, y px = y du * base.y / 8.
QRect DialogUnitsToPixels(const QRect& dialogUnits, const QFontMetrics& metrics);
QSize DialogUnitsToPixels(const QSize& dialogUnits, const QFontMetrics& metrics);

// Places widget where control puts it, for a dialog whose font has these metrics.
void PlaceControl(QWidget& widget, const ControlTemplate& control, const QFontMetrics& metrics);
