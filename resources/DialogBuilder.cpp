// SPDX-License-Identifier: AGPL-3.0-or-later
#include "resources/DialogBuilder.h"

#include "controls/HyperLink.h"
#include "resources/StringTable.h"

#include <QButtonGroup>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

namespace {

// The icon control shows the icon at its own size, whatever room the template gives it.
constexpr int kIconSize = 32;

QPushButton* CreatePushButton(QDialog& dialog, const ControlTemplate& control) {
  auto* button = new QPushButton(control.text, &dialog);
  button->setAutoDefault(true);
  if (control.kind == ControlKind::DefaultPushButton)
    button->setDefault(true);
  return button;
}

QLabel* CreateStaticText(QDialog& dialog, const ControlTemplate& control) {
  QLabel* label = nullptr;
  if (control.id == kIdcWebLink) {
    label = new CHyperLink(&dialog);
    label->setText(control.text);
  } else {
    label = new QLabel(control.text, &dialog);
    label->setTextFormat(Qt::PlainText);
  }
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QLabel* CreateIcon(QDialog& dialog) {
  auto* icon = new QLabel(&dialog);
  icon->setPixmap(AppIcon().pixmap(kIconSize, kIconSize));
  return icon;
}

QPlainTextEdit* CreateEdit(QDialog& dialog, const ControlTemplate& control) {
  auto* edit = new QPlainTextEdit(&dialog);
  edit->setReadOnly(control.Has(kReadOnly));
  edit->setTabChangesFocus(true);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  edit->setFocusPolicy(Qt::StrongFocus);
  edit->document()->setDocumentMargin(2);
  // A read-only text takes no drops, so that what is dropped on it goes to its window.
  if (edit->isReadOnly()) {
    edit->setAcceptDrops(false);
    edit->viewport()->setAcceptDrops(false);
  }
  return edit;
}

QProgressBar* CreateProgressBar(QDialog& dialog) {
  auto* bar = new QProgressBar(&dialog);
  bar->setTextVisible(false);
  return bar;
}

QTreeWidget* CreateListView(QDialog& dialog, const ControlTemplate& control) {
  auto* list = new QTreeWidget(&dialog);
  list->setHeaderHidden(control.Has(kNoColumnHeader));
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSortingEnabled(false); // a sorted list places its rows as they are inserted
  if (control.Has(kClientEdge))
    list->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  return list;
}

// Tab reaches a radio group at its checked button (at its first one while none is checked); the
// arrow keys move from there to the other buttons of the group and check them.
void MakeCheckedButtonTheTabStop(const QButtonGroup& group) {
  const QList<QAbstractButton*> buttons = group.buttons();
  QAbstractButton* stop = group.checkedButton();
  if (stop == nullptr && !buttons.isEmpty())
    stop = buttons.first();
  for (QAbstractButton* button : buttons)
    button->setFocusPolicy(button == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

// Builds the radio groups as the buttons come: a new group at every radio button that starts
// one, and at the first radio button after any other control that starts a group.
class RadioGrouping {
public:
  explicit RadioGrouping(QDialog& owner) : dialog(owner) {}

  QRadioButton* CreateButton(const ControlTemplate& control, DialogControls& built) {
    auto* radio = new QRadioButton(control.text, &dialog);
    if (control.Has(kGroupStart) || current == nullptr) {
      current = new QButtonGroup(&dialog);
      built.radioGroups.emplace(control.id, current);
      QObject::connect(current, &QButtonGroup::buttonToggled, current,
                       [group = current] { MakeCheckedButtonTheTabStop(*group); });
    }
    current->addButton(radio, static_cast<int>(current->buttons().size()));
    MakeCheckedButtonTheTabStop(*current);
    return radio;
  }

  void NoteControl(const ControlTemplate& control) {
    if (control.kind != ControlKind::RadioButton && control.Has(kGroupStart))
      current = nullptr;
  }

private:
  QDialog& dialog;
  QButtonGroup* current = nullptr;
};

// Labels and radio buttons of one line: the template's widths were drawn for a narrower face than
// the desktop's, so one whose text would be cut grows to the right to show it whole.
bool GrowsToItsText(const ControlTemplate& control) {
  return (control.kind == ControlKind::StaticText && control.id != kIdcWebLink) ||
         control.kind == ControlKind::RadioButton;
}

void WidenToText(QWidget& widget) {
  const int wanted = widget.sizeHint().width();
  if (wanted > widget.width())
    widget.resize(wanted, widget.height());
}

void SetUpWindow(QDialog& dialog, const DialogTemplate& dialogTemplate) {
  dialog.setWindowTitle(dialogTemplate.caption);
  // Without a sizing border or a maximise box the window keeps the template's size.
  if (dialogTemplate.minimizeBox)
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
  dialog.setFont(DialogFont(dialogTemplate));
  dialog.setFixedSize(DialogUnitsToPixels(dialogTemplate.size, QFontMetrics(dialog.font())));
}

} // namespace

QWidget* DialogControls::Find(int id) const {
  const auto found = byId.find(id);
  return found == byId.end() ? nullptr : found->second;
}

DialogControls BuildDialog(QDialog& dialog, const DialogTemplate& dialogTemplate) {
  SetUpWindow(dialog, dialogTemplate);
  const QFontMetrics metrics(dialog.font());
  DialogControls built;
  RadioGrouping radios(dialog);
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& control : dialogTemplate.controls) {
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton:
      widget = CreatePushButton(dialog, control);
      break;
    case ControlKind::GroupBox:
      widget = new QGroupBox(control.text, &dialog);
      break;
    case ControlKind::StaticText:
      widget = CreateStaticText(dialog, control);
      break;
    case ControlKind::Icon:
      widget = CreateIcon(dialog);
      break;
    case ControlKind::RadioButton:
      widget = radios.CreateButton(control, built);
      break;
    case ControlKind::Edit:
      widget = CreateEdit(dialog, control);
      break;
    case ControlKind::ProgressBar:
      widget = CreateProgressBar(dialog);
      break;
    case ControlKind::ListView:
      widget = CreateListView(dialog, control);
      break;
    }
    radios.NoteControl(control);
    PlaceControl(*widget, control, metrics);
    if (control.kind == ControlKind::Icon)
      widget->resize(kIconSize, kIconSize);
    if (GrowsToItsText(control))
      WidenToText(*widget);
    if (control.id != kIdcStatic) {
      widget->setObjectName(QStringLiteral("control%1").arg(control.id));
      built.byId.emplace(control.id, widget);
    }
    // Radio buttons take their places in the tab order too; only a group's tab stop is reached.
    if (control.Has(kTabStop) || control.kind == ControlKind::RadioButton) {
      if (previousTabStop != nullptr)
        QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    }
  }
  return built;
}
