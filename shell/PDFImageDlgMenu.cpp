// SPDX-License-Identifier: AGPL-3.0-or-later
// The dialog's context menu and its keys: Open Output Folder, Convert Again, Go On After Errors
// and the About box; Shift+F10 and Enter.
#include "shell/PDFImageDlg.h"

#include "controls/HyperLink.h"
#include "resources/StringTable.h"
#include "shell/AboutDlg.h"
#include "shell/CloseSequence.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>

namespace {

// Builds the context menu from the dialog's present state and answers the keys that stand in for
// the mouse. A context menu event and Shift+F10 both end in ShowContextMenu, which makes a new
// menu each time. Enter clicks the focused push button, and other keys go on to QDialog. The About
// entry passes through OnSysCommand by command number before its box opens.
bool IsEnterKey(const QKeyEvent& event) {
  // Keypad Enter arrives with KeypadModifier set, so that bit is dropped first; Ctrl+Enter still
  // fails the test.
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
         modifiers == Qt::NoModifier;
}

} // namespace

std::unique_ptr<QMenu> CPDFImageDlg::CreateContextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  QAction* openFolder = menu->addAction(QStringLiteral("Open Output Folder"));
  connect(openFolder, &QAction::triggered, this, &CPDFImageDlg::OnOpenOutputFolder);
  menu->addSeparator();
  QAction* again = menu->addAction(QStringLiteral("Convert Again"));
  again->setEnabled(!files->Control().selectedItems().isEmpty());
  connect(again, &QAction::triggered, this, &CPDFImageDlg::OnConvertAgain);
  QAction* goOn = menu->addAction(QStringLiteral("Go On After Errors"));
  goOn->setCheckable(true);
  goOn->setChecked(goOnAfterErrors);
  // Connected after setChecked, so showing the present value does not itself run the lambda.
  connect(goOn, &QAction::toggled, this, [this](bool checked) { goOnAfterErrors = checked; });
  const QString entry = LoadString(kIdsAboutBox);
  if (!entry.isEmpty()) {
    menu->addSeparator();
    QAction* about = menu->addAction(entry);
    connect(about, &QAction::triggered, this, [this] { OnSysCommand(kIdmAboutBox); });
  }
  return menu;
}

void CPDFImageDlg::OnOpenOutputFolder() {
  // Read from the control, since outputDir lags behind typed text until UpdateData(true) copies
  // it.
  const QFileInfo folder(outputDirEdit->toPlainText());
  if (!folder.isDir()) {
    ShowMessageBox(QStringLiteral("The output folder \u201c%1\u201d does not exist.")
                       .arg(outputDirEdit->toPlainText()),
                   QMessageBox::Warning, QMessageBox::Ok);
    return;
  }
  // As one encoded file URL, so that no character of the folder's name is read as anything else.
  const QString address =
      QUrl::fromLocalFile(folder.absoluteFilePath()).toString(QUrl::FullyEncoded);
  // A result of 32 or less is reported as a failure; 33 and up counts as opened.
  const int result = webLink->OpenThroughOpener(address);
  if (result <= 32)
    ShowMessageBox(CHyperLink::OpenErrorText(result), QMessageBox::Warning, QMessageBox::Ok);
}

void CPDFImageDlg::ShowContextMenu(const QPoint& globalPos) {
  // The temporary menu lives until exec returns and is then destroyed, its connections with it.
  CreateContextMenu()->exec(globalPos);
}

void CPDFImageDlg::contextMenuEvent(QContextMenuEvent* event) {
  ShowContextMenu(event->globalPos());
  event->accept();
}

void CPDFImageDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
    QWidget* anchor = focusWidget() != nullptr ? focusWidget() : this;
    ShowContextMenu(anchor->mapToGlobal(anchor->rect().center()));
    event->accept();
    return;
  }
  // Enter is accepted even when nothing gets clicked, so QDialog does not see it and cannot press
  // its default button.
  if (IsEnterKey(*event)) {
    ActivateFocusedButton();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CPDFImageDlg::ActivateFocusedButton() {
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  // A focused widget that is no push button casts to null, as does having no focus at all.
  if (button == nullptr || !button->isEnabled())
    return;
  // A key held down or pressed by mistake must not end a conversion: Quit takes a click then.
  if (button == quitButton && (IsConverting() || closing->EndPending()))
    return;
  button->click();
}

void CPDFImageDlg::OnSysCommand(int command) {
  // The mask drops the low four bits of command before the comparison.
  if ((command & 0xFFF0) == kIdmAboutBox)
    RunAboutBox();
}

void CPDFImageDlg::RunAboutBox() {
  CAboutDlg about(this);
  about.exec();
}
