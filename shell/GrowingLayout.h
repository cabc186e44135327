// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <vector>

class QDialog;
class QTreeWidget;
class QWidget;

// Makes a dialog built at its template's fixed size resizable, never below that size. The list
// grows with the window, and the other controls keep their template places relative to their
// corner: those right of the list follow the right edge, those below it follow the bottom edge,
// and the controls of the list's column stretch with it (a control standing at the column's
// right end moves with it instead). A control inside a group box goes where its box goes.
//
// The places are taken from the controls as they stand when this is made, after the dialog was
// built; controls added later are left where they are put. Owned by the dialog.
class GrowingLayout : public QObject {
public:
  GrowingLayout(QDialog& dialog, QTreeWidget& list);

  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  enum class Horizontal { Stays, Stretches, Moves };
  struct Placement {
    QPointer<QWidget> widget;
    QRect rect;
    Horizontal horizontal = Horizontal::Stays;
    bool movesDown = false;
    bool growsDown = false;
  };

  void PlaceFor(QSize size);

  QDialog& dialog;
  QSize templateSize;
  int nameColumnWidth = 0;
  QPointer<QTreeWidget> list;
  std::vector<Placement> placements;
};
