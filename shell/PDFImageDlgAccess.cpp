// SPDX-License-Identifier: AGPL-3.0-or-later
// The dialog for screen readers: names and descriptions, the radio groups as named groups, the
// tab order, and each row's new status told as it changes.
#include "shell/PDFImageDlg.h"

#include "controls/HyperLink.h"
#include "resources/DialogTemplates.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QButtonGroup>
#include <QEvent>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QTreeWidget>

#include <vector>

namespace {

// A named group around a radio group's buttons, which a screen reader names as the focus enters
// it ("Image Quality, Low radio button"). It draws nothing, covers the whole window so that the
// buttons keep their places in the window's coordinates however the window lays them out, and
// takes the pointer only over its buttons: everywhere else the controls below it get it.
class OptionGroupBox : public QGroupBox {
public:
  OptionGroupBox(QWidget& window, const QButtonGroup& group, const QString& name)
      : QGroupBox(&window), buttons(group.buttons()) {
    setFlat(true);
    setAccessibleName(name);
    setGeometry(window.rect());
    window.installEventFilter(this);
    for (QAbstractButton* button : buttons) {
      const QRect place = button->geometry();
      button->setParent(this);
      button->setGeometry(place);
      button->show();
      button->installEventFilter(this);
    }
    FitMaskToButtons();
  }

protected:
  void paintEvent(QPaintEvent*) override {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (watched == parentWidget() && type == QEvent::Resize)
      setGeometry(parentWidget()->rect());
    else if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show ||
             type == QEvent::Hide)
      FitMaskToButtons();
    return QGroupBox::eventFilter(watched, event);
  }

private:
  void FitMaskToButtons() {
    QRegion area;
    for (const QAbstractButton* button : buttons) {
      if (!button->isHidden())
        area += button->geometry();
    }
    setMask(area);
  }

  QList<QAbstractButton*> buttons;
};

// The status column of the list: the one whose changes are told.
constexpr int kListStatusColumn = 1;

} // namespace

void CPDFImageDlg::SetUpAccessibility() {
  files->Control().setAccessibleName(QStringLiteral("PDF Files"));
  files->Control().setAccessibleDescription(
      QStringLiteral("The files to convert, each with its status"));
  outputDirEdit->setAccessibleName(QStringLiteral("Output Folder"));
  outputDirEdit->setAccessibleDescription(QStringLiteral("Where the image files are saved"));
  statusEdit->setAccessibleName(QStringLiteral("Status"));
  progressBar->setAccessibleName(QStringLiteral("Conversion Progress"));
  formatBox = new OptionGroupBox(*this, *formatGroup, QStringLiteral("Image Format"));
  qualityBox = new OptionGroupBox(*this, *qualityGroup, QStringLiteral("Image Quality"));
  colourBox = new OptionGroupBox(*this, *colourGroup, QStringLiteral("Image Colours"));
  SetTabOrder();
  // A finished or failed document is told to a screen reader as its row's status changes, so
  // that nobody has to read the list to follow a batch.
  connect(
      files->Control().model(), &QAbstractItemModel::dataChanged, this,
      [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
        if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole))
          return;
        if (topLeft.column() > kListStatusColumn || bottomRight.column() < kListStatusColumn)
          return;
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
          AnnounceRowStatus(row);
      });
}

// Tab follows the layout: the file column from top to bottom, the settings, Quit, and the
// bottom line. Each radio group is one stop, at its checked button.
void CPDFImageDlg::SetTabOrder() {
  std::vector<QWidget*> order = {GetDlgItem(kIdcAddFiles), GetDlgItem(kIdcFileList),
                                 GetDlgItem(kIdcDeleteSelected), GetDlgItem(kIdcConvert),
                                 GetDlgItem(kIdcStop)};
  for (const QButtonGroup* group : {formatGroup, qualityGroup, colourGroup}) {
    for (QAbstractButton* button : group->buttons())
      order.push_back(button);
  }
  for (QWidget* widget :
       {GetDlgItem(kIdcOutputDir), GetDlgItem(kIdcChooseFolder), static_cast<QWidget*>(quitButton),
        static_cast<QWidget*>(statusEdit), static_cast<QWidget*>(webLink)})
    order.push_back(widget);
  for (std::size_t i = 0; i + 1 < order.size(); ++i)
    QWidget::setTabOrder(order[i], order[i + 1]);
}

void CPDFImageDlg::AnnounceRowStatus(int row) {
  QTreeWidget& control = files->Control();
  if (!control.isVisible())
    return; // nobody hears a window that is not on the screen
  // The reader's cells are the rows as laid out, and rows just added are laid out only when the
  // list next draws itself: asking for a row's place lays them out now.
  // Runs the view's pending layout, so that a row added since has its accessible cell.
  control.visualRect(control.model()->index(row, kListStatusColumn));
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&control);
  if (list == nullptr || list->tableInterface() == nullptr)
    return;
  QAccessibleInterface* cell = list->tableInterface()->cellAt(row, kListStatusColumn);
  if (cell == nullptr)
    return;
  QAccessibleEvent changed(cell, QAccessible::NameChanged);
  TellScreenReaders(changed);
}

void CPDFImageDlg::TellScreenReaders(QAccessibleEvent& event) {
  QAccessible::updateAccessibility(&event);
}
