#include "PDFImageDlg.h"

#include "AboutDlg.h"
#include "DialogTemplates.h"
#include "DocumentItem.h"
#include "FolderSelectDlg.h"
#include "HyperLink.h"
#include "Settings.h"
#include "StringTable.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTreeWidget>

#include <algorithm>
#include <exception>
#include <utility>

namespace {

constexpr int kNameColumnWidth = 220;
constexpr int kStatusColumnWidth = 80;

// Draws the list's grid lines: a light line under every cell and at its right edge.
class GridLineDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    painter->save();
    painter->setPen(QColor(0xd4, 0xd4, 0xd4));
    const QRect cell = option.rect;
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->restore();
  }
};

// Checks the button at value within its group; a value outside the group leaves none checked.
void SetCheckedIndex(QButtonGroup& group, int value) {
  if (QAbstractButton* button = group.button(value)) {
    button->setChecked(true);
    return;
  }
  group.setExclusive(false);
  for (QAbstractButton* button : group.buttons())
    button->setChecked(false);
  group.setExclusive(true);
}

QPlainTextEdit* CreateReadOnlyEdit(QWidget* parent) {
  auto* edit = new QPlainTextEdit(parent);
  edit->setReadOnly(true);
  edit->setTabChangesFocus(true);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  edit->setFocusPolicy(Qt::StrongFocus);
  edit->document()->setDocumentMargin(2);
  return edit;
}

QTreeWidget* CreateFileList(QWidget* parent) {
  auto* list = new QTreeWidget(parent);
  list->setColumnCount(2);
  list->setHeaderHidden(true);
  list->header()->setStretchLastSection(false); // the columns keep their own widths
  list->setRootIsDecorated(false);
  list->setItemsExpandable(false);
  list->setUniformRowHeights(true);
  list->setAllColumnsShowFocus(true);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSortingEnabled(false); // rows are placed by name when they are inserted
  list->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  list->setItemDelegate(new GridLineDelegate(list));
  return list;
}

} // namespace

// Registers a running conversion's cursor with the dialog for as long as the conversion runs.
class CPDFImageDlg::CursorRegistration {
public:
  CursorRegistration(CPDFImageDlg& owner, BatchCursor& cursor) : dialog(owner), entry(&cursor) {
    dialog.activeCursors.push_back(entry);
    ++dialog.batchDepth;
  }
  ~CursorRegistration() {
    auto& cursors = dialog.activeCursors;
    cursors.erase(std::remove(cursors.begin(), cursors.end(), entry), cursors.end());
    --dialog.batchDepth;
  }
  CursorRegistration(const CursorRegistration&) = delete;
  CursorRegistration& operator=(const CursorRegistration&) = delete;

private:
  CPDFImageDlg& dialog;
  BatchCursor* entry;
};

CPDFImageDlg::CPDFImageDlg(QWidget* parent, std::filesystem::path settingsFile)
    : QDialog(parent), settingsPath(std::move(settingsFile)) {
  CreateControls();
  OnInitDialog();
}

CPDFImageDlg::~CPDFImageDlg() = default;

std::filesystem::path CPDFImageDlg::GetDefaultSettingsPath() {
  return GetSettingsPath();
}

void CPDFImageDlg::CreateControls() {
  const DialogTemplate& main = MainTemplate();
  setWindowTitle(main.caption);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setFont(DialogFont(main));
  const QFontMetrics metrics(font());
  setFixedSize(DialogUnitsToPixels(main.size, metrics));

  QButtonGroup* radioGroup = nullptr;
  QWidget* previousTabStop = nullptr;
  for (const ControlTemplate& control : main.controls) {
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
      auto* button = new QPushButton(control.text, this);
      button->setAutoDefault(true);
      if (control.kind == ControlKind::DefaultPushButton) {
        button->setDefault(true);
        quitButton = button;
      }
      widget = button;
      break;
    }
    case ControlKind::GroupBox:
      widget = new QGroupBox(control.text, this);
      break;
    case ControlKind::StaticText:
      if (control.id == kIdcWebLink) {
        webLink = new CHyperLink(this);
        webLink->setText(control.text);
        widget = webLink;
      } else {
        auto* label = new QLabel(control.text, this);
        label->setTextFormat(Qt::PlainText);
        widget = label;
      }
      static_cast<QLabel*>(widget)->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      break;
    case ControlKind::Icon: {
      auto* icon = new QLabel(this);
      icon->setPixmap(AppIcon().pixmap(32, 32));
      widget = icon;
      break;
    }
    case ControlKind::RadioButton: {
      auto* radio = new QRadioButton(control.text, this);
      radio->setFocusPolicy(Qt::ClickFocus);
      if (control.Has(kGroupStart) || radioGroup == nullptr) {
        radioGroup = new QButtonGroup(this);
        (formatGroup == nullptr ? formatGroup : qualityGroup) = radioGroup;
      }
      radioGroup->addButton(radio, static_cast<int>(radioGroup->buttons().size()));
      widget = radio;
      break;
    }
    case ControlKind::Edit: {
      QPlainTextEdit* edit = CreateReadOnlyEdit(this);
      if (control.id == kIdcOutputDir)
        outputDirEdit = edit;
      else if (control.id == kIdcStatus)
        statusEdit = edit;
      widget = edit;
      break;
    }
    case ControlKind::ProgressBar:
      progressBar = new QProgressBar(this);
      progressBar->setTextVisible(false);
      widget = progressBar;
      break;
    case ControlKind::ListView:
      fileList = CreateFileList(this);
      widget = fileList;
      break;
    }
    if (control.kind != ControlKind::RadioButton && control.Has(kGroupStart))
      radioGroup = nullptr;
    PlaceControl(*widget, control, metrics);
    if (control.id != kIdcStatic) {
      widget->setObjectName(QStringLiteral("control%1").arg(control.id));
      controls.emplace(control.id, widget);
    }
    if (control.Has(kTabStop)) {
      if (previousTabStop != nullptr)
        setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    }
  }

  const std::pair<int, void (CPDFImageDlg::*)()> handlers[] = {
      {kIdcOk, &CPDFImageDlg::OnQuit},
      {kIdcAddFiles, &CPDFImageDlg::OnAddFiles},
      {kIdcDeleteSelected, &CPDFImageDlg::OnDeleteSelected},
      {kIdcConvert, &CPDFImageDlg::OnConvert},
      {kIdcStop, &CPDFImageDlg::OnStop},
      {kIdcChooseFolder, &CPDFImageDlg::OnChooseFolder},
  };
  for (const auto& [id, handler] : handlers) {
    auto* button = static_cast<QPushButton*>(GetDlgItem(id));
    connect(button, &QPushButton::clicked, this, handler);
  }
}

void CPDFImageDlg::OnInitDialog() {
  UpdateData(false);
  setWindowIcon(AppIcon());
  statusEdit->hide();
  webLink->SetLinkAddress(QString::fromUtf16(kPublisherAddress));
  SetUpColumns();
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  if (!LoadSettings())
    ApplyFirstRunDefaults();
  UpdateData(false);
  quitButton->setFocus(Qt::OtherFocusReason);
}

void CPDFImageDlg::SetUpColumns() {
  fileList->setHeaderLabels({LoadString(kIdsColumnName), LoadString(kIdsColumnStatus)});
  fileList->headerItem()->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
  fileList->headerItem()->setTextAlignment(1, Qt::AlignCenter);
  fileList->setColumnWidth(0, kNameColumnWidth);
  fileList->setColumnWidth(1, kStatusColumnWidth);
}

void CPDFImageDlg::ApplyFirstRunDefaults() {
  lastDir = QDir::toNativeSeparators(QDir::currentPath());
  // The pictures folder stands in for a fixed drive folder; it is made if missing, but only its
  // last level, and the current directory serves when that fails.
  QString candidate = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (candidate.isEmpty() || (!QFileInfo::exists(candidate) && !QDir().mkdir(candidate)))
    candidate = lastDir;
  outputDir = QDir::toNativeSeparators(candidate);
  imageFormat = kImageFormatJpeg;
  imageQuality = kImageQualityNormal;
}

QWidget* CPDFImageDlg::GetDlgItem(int id) const {
  const auto found = controls.find(id);
  return found == controls.end() ? nullptr : found->second;
}

bool CPDFImageDlg::UpdateData(bool saveAndValidate) {
  DoDataExchange(saveAndValidate);
  return true;
}

void CPDFImageDlg::DoDataExchange(bool saveAndValidate) {
  if (saveAndValidate)
    outputDir = outputDirEdit->toPlainText();
  else
    outputDirEdit->setPlainText(outputDir);

  if (saveAndValidate)
    imageFormat = formatGroup->checkedId();
  else
    SetCheckedIndex(*formatGroup, imageFormat);

  // The link is set up once, at the first exchange, after it has its text, font and place.
  if (!controlsAttached) {
    controlsAttached = true;
    webLink->PreSubclassWindow();
  }

  if (saveAndValidate)
    imageQuality = qualityGroup->checkedId();
  else
    SetCheckedIndex(*qualityGroup, imageQuality);

  if (saveAndValidate)
    statusText = statusEdit->toPlainText();
  else
    statusEdit->setPlainText(statusText);
}

bool CPDFImageDlg::LoadSettings() {
  SettingsValues values;
  if (!LoadSettingsFile(settingsPath, values))
    return false;
  lastDir = QString::fromStdU16String(values.lastDir);
  outputDir = QString::fromStdU16String(values.outputDir);
  imageFormat = values.imageFormat;
  imageQuality = values.imageQuality;
  UpdateData(false);
  return true;
}

bool CPDFImageDlg::SaveSettings() {
  UpdateData(true);
  SettingsValues values;
  values.lastDir = lastDir.toStdU16String();
  values.outputDir = outputDir.toStdU16String();
  values.imageFormat = imageFormat;
  values.imageQuality = imageQuality;
  SaveSettingsFile(settingsPath, values);
  return true;
}

// ---- context menu and About box

std::unique_ptr<QMenu> CPDFImageDlg::CreateContextMenu() {
  const QString entry = LoadString(kIdsAboutBox);
  if (entry.isEmpty())
    return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  QAction* about = menu->addAction(entry);
  connect(about, &QAction::triggered, this, [this] { OnSysCommand(kIdmAboutBox); });
  return menu;
}

void CPDFImageDlg::ShowContextMenu(const QPoint& globalPos) {
  if (std::unique_ptr<QMenu> menu = CreateContextMenu())
    menu->exec(globalPos);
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
  QDialog::keyPressEvent(event);
}

void CPDFImageDlg::OnSysCommand(int command) {
  if ((command & 0xFFF0) == kIdmAboutBox)
    RunAboutBox();
}

void CPDFImageDlg::RunAboutBox() {
  CAboutDlg about(this);
  about.exec();
}

// ---- dialogs and message boxes

int CPDFImageDlg::ShowMessageBox(const QString& text, QMessageBox::Icon icon,
                                 QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, QApplication::applicationName(), text, buttons, this);
  return box.exec();
}

QStringList CPDFImageDlg::RunOpenFileDialog(const QString& title, const QString& startFolder,
                                            const QStringList& filters) {
  QFileDialog picker(this, title, startFolder);
  picker.setFileMode(QFileDialog::ExistingFiles);
  picker.setAcceptMode(QFileDialog::AcceptOpen);
  // The names show the filter texts as they stand; the patterns behind them are the last
  // parenthesised part, which the picker hides.
  picker.setOption(QFileDialog::HideNameFilterDetails, true);
  picker.setNameFilters(filters);
  if (!filters.isEmpty())
    picker.selectNameFilter(filters.first());
  if (picker.exec() != QDialog::Accepted)
    return {};
  return picker.selectedFiles();
}

std::optional<QString> CPDFImageDlg::RunFolderChooser(const QString& prompt,
                                                      const QString& initialFolder) {
  CFolderSelectDlg chooser;
  if (!chooser.ChooseFolder(this, prompt, initialFolder))
    return std::nullopt;
  return chooser.GetFolderPath();
}

void CPDFImageDlg::OnChooseFolder() {
  const std::optional<QString> chosen = RunFolderChooser(LoadString(kIdsChooseFolder), outputDir);
  if (!chosen)
    return;
  outputDir = *chosen;
  UpdateData(false);
}

// ---- the file list

int CPDFImageDlg::RowCount() const {
  return fileList->topLevelItemCount();
}

CDocumentRow* CPDFImageDlg::Row(int index) const {
  if (index < 0 || index >= RowCount())
    return nullptr;
  return static_cast<CDocumentRow*>(fileList->topLevelItem(index));
}

CDocumentRow* CPDFImageDlg::FindRow(std::uint64_t rowId) const {
  for (int index = 0; index < RowCount(); ++index) {
    if (Row(index)->RowId() == rowId)
      return Row(index);
  }
  return nullptr;
}

int CPDFImageDlg::RowIndex(const CDocumentRow* row) const {
  return row == nullptr ? -1 : fileList->indexOfTopLevelItem(const_cast<CDocumentRow*>(row));
}

QString CPDFImageDlg::RowName(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? QString() : found->text(0);
}

QString CPDFImageDlg::RowStatusText(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? QString() : found->text(1);
}

const CDocumentItem* CPDFImageDlg::RowRecord(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? nullptr : found->Record();
}

void CPDFImageDlg::SetRowStatus(CDocumentRow* row, int stringId) {
  row->setText(1, LoadString(stringId));
}

RowStatus CPDFImageDlg::StatusOf(const CDocumentRow* row) const {
  const QString text = row->text(1);
  const std::pair<int, RowStatus> statuses[] = {
      {kIdsWaiting, RowStatus::Waiting},     {kIdsInProcess, RowStatus::InProcess},
      {kIdsCompleted, RowStatus::Completed}, {kIdsError, RowStatus::Error},
      {kIdsStopped, RowStatus::Stopped},
  };
  for (const auto& [stringId, status] : statuses) {
    if (QString::compare(text, LoadString(stringId), Qt::CaseInsensitive) == 0)
      return status;
  }
  return RowStatus::Waiting;
}

RowStatus CPDFImageDlg::GetRowStatus(int row) const {
  const CDocumentRow* found = Row(row);
  return found == nullptr ? RowStatus::Waiting : StatusOf(found);
}

int CPDFImageDlg::InsertRowSorted(CDocumentRow* row) {
  int index = 0;
  while (index < RowCount() && !CDocumentRow::NameLess(row->text(0), Row(index)->text(0)))
    ++index;
  fileList->insertTopLevelItem(index, row); // the list owns the row from here on
  return index;
}

void CPDFImageDlg::OnAddFiles() {
  const QString pattern = LoadString(kIdsFilterPdfPattern);
  const QStringList filters = {
      QStringLiteral("%1 (%2 %3)").arg(LoadString(kIdsFilterPdf), pattern, pattern.toUpper()),
      QStringLiteral("%1 (*)").arg(LoadString(kIdsFilterAll)),
  };
  const QStringList chosen = RunOpenFileDialog(LoadString(kIdsSelectPdfFiles), lastDir, filters);
  if (chosen.isEmpty())
    return;
  const QString folder = QFileInfo(chosen.first()).absolutePath();
  for (const QString& path : chosen)
    AddFile(QDir::toNativeSeparators(path));
  UpdateData(false);
  QDir::setCurrent(folder);
}

void CPDFImageDlg::AddFile(const QString& path) {
  const qsizetype separator = path.lastIndexOf(QLatin1Char('/'));
  const QString name = path.mid(separator + 1);
  auto record = std::make_unique<CDocumentItem>(CDocumentItem{name, path});
  if (separator > 0)
    lastDir = path.left(separator);
  else
    lastDir = separator == 0 ? QStringLiteral("/") : QString();

  auto row = std::make_unique<CDocumentRow>(std::move(record), nextRowId++);
  row->setToolTip(0, name);
  row->setTextAlignment(1, Qt::AlignCenter);
  CDocumentRow* inserted = row.release();
  InsertRowSorted(inserted);
  SetRowStatus(inserted, kIdsWaiting);
}

void CPDFImageDlg::NoteRowLeaving(int index) {
  const CDocumentRow* leaving = Row(index);
  // The row that a conversion goes on with: the first one below that stays in the list.
  const auto survivorBelow = [this, index]() -> std::uint64_t {
    for (int next = index + 1; next < RowCount(); ++next) {
      if (!Row(next)->isSelected())
        return Row(next)->RowId();
    }
    return 0;
  };
  for (BatchCursor* cursor : activeCursors) {
    if (!cursor->rowGone && cursor->rowId == leaving->RowId()) {
      cursor->rowGone = true;
      cursor->successorId = survivorBelow();
    } else if (cursor->rowGone && cursor->successorId == leaving->RowId()) {
      cursor->successorId = survivorBelow();
    }
  }
}

void CPDFImageDlg::OnDeleteSelected() {
  const auto firstSelected = [this]() {
    for (int index = 0; index < RowCount(); ++index) {
      if (Row(index)->isSelected())
        return index;
    }
    return -1;
  };
  const int first = firstSelected();
  if (first < 0)
    return;
  for (int index = first; index >= 0; index = firstSelected()) {
    NoteRowLeaving(index);
    // Taking the row out hands it back to us; dropping it frees the row and its record.
    std::unique_ptr<QTreeWidgetItem> removed(fileList->takeTopLevelItem(index));
  }
  const int remaining = RowCount();
  if (remaining > 0)
    Row(std::min(first, remaining - 1))->setSelected(true);
}

void CPDFImageDlg::FreeDocumentItems() {
  for (int index = 0; index < RowCount(); ++index)
    Row(index)->FreeRecord();
}

// ---- the conversion batch

void CPDFImageDlg::OnStop() {
  stopRequested = true;
}

void CPDFImageDlg::PumpMessages(int position) {
  QCoreApplication::processEvents();
  progressBar->setValue(position);
}

bool CPDFImageDlg::PumpAndCheckStop() {
  QCoreApplication::processEvents();
  return stopRequested;
}

bool CPDFImageDlg::RunConvertDocument(const std::string& filePath, const std::string& outputFolder,
                                      int format, int quality, std::string& errorText,
                                      const ProgressCallback& progressCallback,
                                      const StopCallback& stopCallback,
                                      const WaitCallback& waitCallback) {
  return ConvertDocument(filePath, outputFolder, format, quality, errorText, progressCallback,
                         stopCallback, waitCallback);
}

void CPDFImageDlg::OnConvert() {
  statusEdit->clear();
  statusEdit->hide();
  if (pendingResult || RowCount() == 0)
    return;
  UpdateData(true);
  if (!QFileInfo::exists(outputDir)) {
    ShowMessageBox(LoadString(kIdsInvalidOutputDir), QMessageBox::Critical,
                   QMessageBox::Ok | QMessageBox::Cancel);
    return;
  }
  stopRequested = false;
  {
    BatchCursor cursor;
    const CursorRegistration registration(*this, cursor);
    for (CDocumentRow* row = Row(0); row != nullptr; row = NextRow(cursor)) {
      cursor = BatchCursor{row->RowId(), false, 0};
      if (!ConvertRow(row, cursor))
        break;
    }
    PumpMessages(0);
  }
  if (batchDepth == 0 && pendingResult)
    FinishPendingEnd();
}

CDocumentRow* CPDFImageDlg::NextRow(const BatchCursor& cursor) const {
  if (cursor.rowGone)
    return cursor.successorId == 0 ? nullptr : FindRow(cursor.successorId);
  return Row(RowIndex(FindRow(cursor.rowId)) + 1);
}

bool CPDFImageDlg::ConvertRow(CDocumentRow* row, BatchCursor& cursor) {
  const RowStatus status = StatusOf(row);
  if (status != RowStatus::Waiting && status != RowStatus::Stopped)
    return true;
  const CDocumentItem* record = row->Record();
  if (record == nullptr)
    return true;

  // Copies: the row and its record may go away while the document is converted.
  const std::string filePath = QDir::toNativeSeparators(record->filePath).toStdString();
  const std::string outputFolder = outputDir.toStdString();
  progressBar->setValue(0);
  SetRowStatus(row, kIdsInProcess);

  std::string errorText;
  bool succeeded = false;
  try {
    succeeded = RunConvertDocument(
        filePath, outputFolder, imageFormat, imageQuality, errorText,
        [this](int percent) { PumpMessages(percent); }, [this] { return PumpAndCheckStop(); },
        [] { QCoreApplication::processEvents(); });
  } catch (const std::exception& failure) {
    errorText = failure.what();
  } catch (...) {
    errorText = "The conversion failed for an unknown reason.";
  }

  CDocumentRow* current = cursor.rowGone ? nullptr : FindRow(cursor.rowId);
  if (!succeeded) {
    if (current != nullptr)
      SetRowStatus(current, kIdsError);
    ShowConversionError(QString::fromStdString(errorText));
    return false;
  }
  statusEdit->clear();
  if (stopRequested) {
    if (current != nullptr)
      SetRowStatus(current, kIdsStopped);
    return false;
  }
  if (current != nullptr)
    SetRowStatus(current, kIdsCompleted);
  PumpMessages(100);
  return true;
}

void CPDFImageDlg::ShowConversionError(const QString& message) {
  statusEdit->setPlainText(message);
  statusEdit->show();
  if (message == QLatin1String(kEngineLaunchFailure))
    ShowMessageBox(message, QMessageBox::NoIcon, QMessageBox::Ok);
}

// ---- closing

void CPDFImageDlg::CloseSteps() {
  // A running conversion may still look at its next row's record: free them once it returned.
  if (batchDepth > 0)
    recordsToFree = true;
  else
    FreeDocumentItems();
  UpdateData(true);
  SaveSettings();
}

void CPDFImageDlg::OnQuit() {
  if (pendingResult)
    return;
  CloseSteps();
  UpdateData(true);
  EndDialog(QDialog::Accepted);
}

void CPDFImageDlg::OnClose() {
  CloseSteps();
  EndDialog(QDialog::Rejected);
}

void CPDFImageDlg::closeEvent(QCloseEvent* event) {
  if (!pendingResult)
    OnClose();
  if (pendingResult)
    event->ignore(); // the window goes when the conversion has returned
  else
    event->accept();
}

void CPDFImageDlg::reject() {
  if (pendingResult)
    return;
  EndDialog(QDialog::Rejected);
}

void CPDFImageDlg::EndDialog(int result) {
  if (batchDepth > 0) {
    pendingResult = result;
    stopRequested = true;
    return;
  }
  done(result);
}

void CPDFImageDlg::FinishPendingEnd() {
  if (recordsToFree) {
    FreeDocumentItems();
    recordsToFree = false;
  }
  const int result = *pendingResult;
  pendingResult.reset();
  done(result);
}
