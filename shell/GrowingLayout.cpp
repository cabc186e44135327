// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/GrowingLayout.h"

#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QTreeWidget>

#include <algorithm>

namespace {

constexpr int kEdgeSlack = 2; // pixels by which edges drawn as one may differ after rounding

// The controls that the window places. A container that spans the whole window (a group that
// only names its buttons for screen readers) follows the window by itself and is not placed: its
// controls, whose places are the window's own, are.
std::vector<QWidget*> ControlsOf(QWidget& window) {
  std::vector<QWidget*> controls;
  for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow())
      continue;
    if (child->geometry() == window.rect()) {
      for (QWidget* inner : child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        controls.push_back(inner);
      continue;
    }
    controls.push_back(child);
  }
  return controls;
}

} // namespace

GrowingLayout::GrowingLayout(QDialog& window, QTreeWidget& fileList)
    : QObject(&window), dialog(window), templateSize(window.size()),
      nameColumnWidth(fileList.columnWidth(0)), list(&fileList) {
  const QRect listRect = fileList.geometry();
  for (QWidget* child : ControlsOf(window)) {
    Placement placement{child, child->geometry()};
    const QRect& rect = placement.rect;
    if (child == &fileList) {
      placement.horizontal = Horizontal::Stretches;
      placement.growsDown = true;
    } else if (rect.left() > listRect.right()) {
      placement.horizontal = Horizontal::Moves;
    } else if (rect.left() > listRect.left() + kEdgeSlack &&
               rect.right() >= listRect.right() - kEdgeSlack) {
      placement.horizontal = Horizontal::Moves; // at the column's right end, as Stop is
    } else {
      placement.horizontal = Horizontal::Stretches;
    }
    placement.movesDown = child != &fileList && rect.top() > listRect.bottom();
    placements.push_back(placement);
  }
  // A control drawn inside a group box goes where its box goes, whatever its own place says.
  for (Placement& inside : placements) {
    for (const Placement& box : placements) {
      if (qobject_cast<QGroupBox*>(box.widget) != nullptr && box.widget != inside.widget &&
          box.rect.contains(inside.rect)) {
        inside.horizontal =
            box.horizontal == Horizontal::Stays ? Horizontal::Stays : Horizontal::Moves;
        inside.movesDown = box.movesDown;
      }
    }
  }
  window.setMinimumSize(templateSize);
  window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  window.installEventFilter(this);
}

bool GrowingLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &dialog && event->type() == QEvent::Resize)
    PlaceFor(dialog.size());
  return QObject::eventFilter(watched, event);
}

void GrowingLayout::PlaceFor(QSize size) {
  const int dx = std::max(0, size.width() - templateSize.width());
  const int dy = std::max(0, size.height() - templateSize.height());
  for (const Placement& placement : placements) {
    if (placement.widget == nullptr)
      continue;
    QRect rect = placement.rect;
    if (placement.horizontal == Horizontal::Moves)
      rect.translate(dx, 0);
    else if (placement.horizontal == Horizontal::Stretches)
      rect.setWidth(rect.width() + dx);
    if (placement.movesDown)
      rect.translate(0, dy);
    if (placement.growsDown)
      rect.setHeight(rect.height() + dy);
    placement.widget->setGeometry(rect);
  }
  // The names get the room the list gained.
  if (list != nullptr)
    list->setColumnWidth(0, nameColumnWidth + dx);
}
