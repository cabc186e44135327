// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

class QWidget;

// Wraps the desktop's modal folder picker: opens it over an owner with a prompt and the current
// folder preselected, and hands back the folder the user confirmed. Lives for one choice.
class CFolderSelectDlg {
public:
  CFolderSelectDlg() = default;

  // Runs the picker. True when the user confirmed a folder (GetFolderPath then names it); false
  // on cancel, leaving the initial folder in GetFolderPath.
  bool ChooseFolder(QWidget* owner, const QString& prompt, const QString& initialFolder);
  QString GetFolderPath() const { return folderPath; }

private:
  QString folderPath;
};
