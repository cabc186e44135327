// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "resources/DialogTemplates.h"

#include <map>

class QButtonGroup;
class QDialog;
class QWidget;

// The widgets that BuildDialog made. All of them are children of the dialog, which owns them.
struct DialogControls {
  std::map<int, QWidget*> byId;             // every control whose id is not kIdcStatic
  std::map<int, QButtonGroup*> radioGroups; // by the id of the group's first radio button

  // The control with this id, or nullptr.
  QWidget* Find(int id) const;
};

// Builds a window from its template: the caption, the dialog font, a fixed size in dialog units
// converted with that font, the window buttons, and every control as a child widget placed where
// the template puts it, in template order (which is the tab order among the tab stops):
//
// - push buttons; the default one is the dialog's default, and every button becomes the default
//   while it has the focus, so that Return presses the focused button;
// - static texts; kIdcWebLink is a CHyperLink holding the template's text, not yet set up (its
//   host runs PreSubclassWindow once the dialog has its font and place); any other static text,
//   and any radio button, whose text does not fit its template width grows to the right to fit;
// - the icon control: the application icon at its own size;
// - radio buttons in groups (a group runs from a radio button that starts a group to the next
//   control that starts one); Tab reaches each group at its checked button, in template order,
//   and the arrow keys move within the group, checking the button they move to;
// - edits: read-only multi-line texts that wrap and take no drops (their window may);
// - progress bars without a text;
// - list views: a plain list of rows without a root decoration, with multiple selection, its
//   column header hidden when the template says so; its host sets up the columns.
//
// Connecting the controls to handlers is the host's work.
DialogControls BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate);
