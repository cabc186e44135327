// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/FolderSelectDlg.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

bool CFolderSelectDlg::ChooseFolder(QWidget* owner, const QString& prompt,
                                    const QString& initialFolder) {
  folderPath = initialFolder;

  QFileDialog picker(owner, prompt);
  picker.setFileMode(QFileDialog::Directory);
  picker.setOption(QFileDialog::ShowDirsOnly, true);
  picker.setAcceptMode(QFileDialog::AcceptOpen);
  // Open in the folder above the current one with the current one selected, so that confirming
  // at once keeps it. A folder that is gone is passed over, as the picker cannot show it.
  const QFileInfo current(initialFolder);
  if (!initialFolder.isEmpty() && current.isDir()) {
    picker.setDirectory(current.absolutePath());
    picker.selectFile(current.absoluteFilePath());
  }
  if (picker.exec() != QDialog::Accepted)
    return false;
  const QStringList chosen = picker.selectedFiles();
  if (chosen.isEmpty())
    return false;
  folderPath = QDir::toNativeSeparators(chosen.first());
  return true;
}
