// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/PDFImageDlg.h"

#include "controls/HyperLink.h"
#include "resources/DialogBuilder.h"
#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"
#include "settings/Settings.h"
#include "shell/AboutDlg.h"
#include "shell/ConversionBatch.h"
#include "shell/FolderSelectDlg.h"
#include "shell/GrowingLayout.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QShortcut>
#include <QStandardPaths>
#include <QTreeWidget>

#include <algorithm>
#include <utility>
#include <vector>

using namespace quorvane;

namespace {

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

// What a PDF reader accepts: the header may follow up to a kilobyte of other bytes.
constexpr qint64 kPdfHeaderWindow = 1024;

// A file whose name ends in .pdf (any letter case), or whose first kilobyte holds a PDF header,
// as a file saved without its extension may.
bool IsPdfFile(const QFileInfo& file) {
  if (!file.isFile())
    return false;
  if (file.suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive) == 0)
    return true;
  QFile contents(file.filePath());
  if (!contents.open(QIODevice::ReadOnly))
    return false;
  return contents.read(kPdfHeaderWindow).contains("%PDF-");
}

// The regular files directly inside folder, by name; which of them count is the caller's.
QFileInfoList FilesInFolder(const QString& folder) {
  return QDir(folder).entryInfoList(QDir::Files | QDir::Readable, QDir::Name);
}

// "1 dropped file was left out: ..." or "3 dropped files were left out: ...".
QString LeftOutText(int count, const char* one, const char* many) {
  return count == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(count);
}

// A drag from a file manager: at least one local file or folder.
bool CarriesLocalFiles(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls())
    return false;
  const QList<QUrl> urls = data->urls();
  return std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

bool IsEnterKey(const QKeyEvent& event) {
  const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
  return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
         modifiers == Qt::NoModifier;
}

template <typename Widget> Widget* ControlOf(const DialogControls& built, int id) {
  auto* widget = qobject_cast<Widget*>(built.Find(id));
  Q_ASSERT(widget != nullptr); // the template holds every control the dialog addresses
  return widget;
}

} // namespace

CPDFImageDlg::CPDFImageDlg(QWidget* parent, SettingsPlaces places)
    : QDialog(parent), settingsPlaces(std::move(places)) {
  CreateControls();
  OnInitDialog();
}

CPDFImageDlg::CPDFImageDlg(QWidget* parent, const std::filesystem::path& settingsFile)
    : CPDFImageDlg(parent, SettingsPlaces{settingsFile, {}}) {}

CPDFImageDlg::~CPDFImageDlg() = default;

void CPDFImageDlg::CreateControls() {
  DialogControls built = BuildDialog(*this, MainTemplate());
  quitButton = ControlOf<QPushButton>(built, kIdcOk);
  webLink = ControlOf<CHyperLink>(built, kIdcWebLink);
  progressBar = ControlOf<QProgressBar>(built, kIdcProgress);
  outputDirEdit = ControlOf<QPlainTextEdit>(built, kIdcOutputDir);
  statusEdit = ControlOf<QPlainTextEdit>(built, kIdcStatus);
  formatGroup = built.radioGroups.at(kIdcJpeg);
  qualityGroup = built.radioGroups.at(kIdcLow);
  files = std::make_unique<CPDFFileList>(*ControlOf<QTreeWidget>(built, kIdcFileList));
  controls = std::move(built.byId);

  batch = std::make_unique<ConversionBatch>(
      *files, *progressBar, *statusEdit,
      [this](const QueueSettings& settings) { return MakeConversionQueue(settings); },
      [this](const QString& documentName, int attempt, bool previousWasWrong) {
        return RunPasswordDialog(documentName, attempt, previousWasWrong);
      },
      [this](const QString& message) {
        ShowMessageBox(message, QMessageBox::NoIcon, QMessageBox::Ok);
      });
  ConnectHandlers();
  ConnectKeyboard();
  SetUpAccessibility();
  setAcceptDrops(true);
  // Enter goes to the focused button alone (keyPressEvent): no button is the default one, and
  // none takes Enter itself, so that Enter in the list or on an option never reaches Quit.
  for (QPushButton* button : findChildren<QPushButton*>()) {
    button->setDefault(false);
    button->setAutoDefault(false);
  }
}

void CPDFImageDlg::ConnectHandlers() {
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

void CPDFImageDlg::ConnectKeyboard() {
  // Delete in the list does what the Delete button does.
  auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), &files->Control());
  deleteKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(deleteKey, &QShortcut::activated, this, &CPDFImageDlg::OnDeleteSelected);
}

void CPDFImageDlg::OnInitDialog() {
  UpdateData(false);
  setWindowIcon(AppIcon());
  statusEdit->hide();
  webLink->SetLinkAddress(QString::fromUtf16(kPublisherAddress));
  files->SetUpColumns();
  // The dialog owns it; it takes the controls' places from the columns set up just now.
  new GrowingLayout(*this, files->Control());
  progressBar->setRange(0, 100);
  progressBar->setValue(0);
  if (!LoadSettings())
    ApplyFirstRunDefaults();
  UpdateData(false);
  quitButton->setFocus(Qt::OtherFocusReason);
}

void CPDFImageDlg::ApplyFirstRunDefaults() {
  lastDir = QDir::toNativeSeparators(QDir::currentPath());
  // The pictures folder stands in for a fixed drive folder; it is made if missing, but only its
  // last level, and the current directory serves when that fails.
  QString candidate = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (candidate.isEmpty() || (!QFileInfo::exists(candidate) && !QDir().mkdir(candidate)))
    candidate = lastDir;
  outputDir = QDir::toNativeSeparators(candidate);
  imageFormat = IndexOf(ImageFormat::Jpeg);
  imageQuality = IndexOf(Quality::Normal);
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
  if (!LoadSettingsValues(settingsPlaces, values))
    return false;
  lastDir = QString::fromStdU16String(values.lastDir);
  outputDir = QString::fromStdU16String(values.outputDir);
  imageFormat = values.imageFormat;
  imageQuality = values.imageQuality;
  goOnAfterErrors = values.goOnAfterErrors;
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
  values.goOnAfterErrors = goOnAfterErrors;
  if (SaveSettingsValues(settingsPlaces, values))
    return true;
  // Say so rather than lose the choices without a word; closing goes on either way.
  const std::filesystem::path& tried =
      settingsPlaces.perUser.empty() ? settingsPlaces.besideExecutable : settingsPlaces.perUser;
  ShowMessageBox(QStringLiteral("Your choices could not be saved in %1.")
                     .arg(QString::fromStdString(tried.string())),
                 QMessageBox::Warning, QMessageBox::Ok);
  return false;
}

// ---- accessibility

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
  for (const QButtonGroup* group : {formatGroup, qualityGroup}) {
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

// ---- context menu and About box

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
  const int result = webLink->OpenThroughOpener(address);
  if (result <= 32)
    ShowMessageBox(CHyperLink::OpenErrorText(result), QMessageBox::Warning, QMessageBox::Ok);
}

void CPDFImageDlg::ShowContextMenu(const QPoint& globalPos) {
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
  if (IsEnterKey(*event)) {
    ActivateFocusedButton();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CPDFImageDlg::ActivateFocusedButton() {
  auto* button = qobject_cast<QPushButton*>(focusWidget());
  if (button == nullptr || !button->isEnabled())
    return;
  // A key held down or pressed by mistake must not end a conversion: Quit takes a click then.
  if (button == quitButton && (IsConverting() || pendingResult))
    return;
  button->click();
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

std::optional<QString> CPDFImageDlg::RunPasswordDialog(const QString& documentName, int attempt,
                                                       bool previousWasWrong) {
  return AskForPassword(this, documentName, attempt, previousWasWrong);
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
  KeepOptionChoices();
  UpdateData(false);
}

// ---- the file list

void CPDFImageDlg::OnAddFiles() {
  const QString pattern = LoadString(kIdsFilterPdfPattern);
  const QStringList filters = {
      QStringLiteral("%1 (%2 %3)").arg(LoadString(kIdsFilterPdf), pattern, pattern.toUpper()),
      QStringLiteral("%1 (*)").arg(LoadString(kIdsFilterAll)),
  };
  const QStringList chosen = RunOpenFileDialog(LoadString(kIdsSelectPdfFiles), lastDir, filters);
  if (chosen.isEmpty())
    return;
  // The folder is remembered in lastDir (AddFile), never as the process's current directory:
  // conversions running meanwhile resolve relative paths against that.
  for (const QString& path : chosen)
    AddFile(QDir::toNativeSeparators(path));
  KeepOptionChoices();
  UpdateData(false);
}

void CPDFImageDlg::KeepOptionChoices() {
  // A click on a radio button changes only the control; without this the copy into the controls
  // that follows an added file or a chosen folder would put the earlier choice back.
  imageFormat = formatGroup->checkedId();
  imageQuality = qualityGroup->checkedId();
}

void CPDFImageDlg::AddFoundFiles(const QStringList& found, int leftOut) {
  for (const QString& path : found)
    AddFile(path);
  if (!found.isEmpty()) {
    KeepOptionChoices();
    UpdateData(false);
  }
  if (leftOut == 0)
    return;
  statusEdit->setPlainText(statusText);
  statusEdit->show();
}

void CPDFImageDlg::AddCommandLinePaths(const QStringList& paths) {
  QStringList found;
  int leftOut = 0;
  for (const QString& path : paths) {
    const QFileInfo given(path);
    if (given.isDir()) {
      for (const QFileInfo& file : FilesInFolder(given.absoluteFilePath())) {
        if (IsPdfFile(file))
          found << file.absoluteFilePath();
      }
    } else if (given.isFile()) {
      found << given.absoluteFilePath(); // named by the user, as in the file picker: any kind
    } else {
      ++leftOut;
    }
  }
  statusText = LeftOutText(leftOut, "1 file was left out: there is no such file or folder.",
                           "%1 files were left out: there are no such files or folders.");
  AddFoundFiles(found, leftOut);
}

void CPDFImageDlg::AddDroppedUrls(const QList<QUrl>& urls) {
  QStringList found;
  int leftOut = 0;
  const auto take = [&](const QFileInfo& file) {
    if (IsPdfFile(file))
      found << file.absoluteFilePath();
    else
      ++leftOut;
  };
  for (const QUrl& url : urls) {
    const QFileInfo dropped(url.isLocalFile() ? url.toLocalFile() : QString());
    if (url.isLocalFile() && dropped.isDir()) {
      for (const QFileInfo& file : FilesInFolder(dropped.absoluteFilePath()))
        take(file);
    } else {
      take(dropped);
    }
  }
  statusText = LeftOutText(leftOut, "1 dropped file was left out: it is not a PDF file.",
                           "%1 dropped files were left out: they are not PDF files.");
  AddFoundFiles(found, leftOut);
}

void CPDFImageDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (!CarriesLocalFiles(event->mimeData()))
    return;
  // Always a copy: a file manager removes what it was told was moved.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CPDFImageDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (!CarriesLocalFiles(event->mimeData()))
    return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CPDFImageDlg::dropEvent(QDropEvent* event) {
  if (!CarriesLocalFiles(event->mimeData()))
    return;
  event->setDropAction(Qt::CopyAction);
  event->accept();
  AddDroppedUrls(event->mimeData()->urls());
}

void CPDFImageDlg::AddFile(const QString& path) {
  files->AddFile(path);
  const qsizetype separator = path.lastIndexOf(QLatin1Char('/'));
  if (separator > 0)
    lastDir = path.left(separator);
  else
    lastDir = separator == 0 ? QStringLiteral("/") : QString();
}

void CPDFImageDlg::OnDeleteSelected() {
  files->DeleteSelected();
}

void CPDFImageDlg::OnConvertAgain() {
  files->ConvertSelectedAgain();
}

// ---- the conversion batch

bool CPDFImageDlg::IsConverting() const {
  return batch->IsRunning();
}

void CPDFImageDlg::OnStop() {
  batch->RequestStop();
}

std::unique_ptr<ConversionQueue> CPDFImageDlg::MakeConversionQueue(const QueueSettings& settings) {
  ConvertOptions options;
  options.stopUrgency = [this] { return batch->CurrentStopUrgency(); };
  options.pageCount = [this](int pagesDone, int pagesToDo) {
    batch->NotePageCount(pagesDone, pagesToDo);
  };
  return MakeEngineQueue(settings, std::move(options));
}

bool CPDFImageDlg::OutputFolderIsValid() const {
  return QFileInfo(outputDir).isDir();
}

void CPDFImageDlg::OnConvert() {
  statusEdit->clear();
  statusEdit->hide();
  if (pendingResult || files->RowCount() == 0)
    return;
  UpdateData(true);
  if (!OutputFolderIsValid()) {
    ShowMessageBox(LoadString(kIdsInvalidOutputDir), QMessageBox::Critical,
                   QMessageBox::Ok | QMessageBox::Cancel);
    return;
  }
  batch->Run(BatchOptions{outputDir, imageFormat, imageQuality, goOnAfterErrors});
  if (!batch->IsRunning() && pendingResult)
    FinishPendingEnd();
}

// ---- closing

void CPDFImageDlg::CloseSteps() {
  // A running conversion may still look at its next row's record: free them once it returned.
  if (batch->IsRunning())
    recordsToFree = true;
  else
    files->FreeDocumentItems();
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
  // Escape while converting is too easily pressed to end a run; when idle it closes as Quit does.
  if (pendingResult || IsConverting())
    return;
  OnQuit();
}

void CPDFImageDlg::EndDialog(int result) {
  if (batch->IsRunning()) {
    pendingResult = result;
    batch->RequestAbort(); // the pages being drawn are given up: nobody waits for them now
    return;
  }
  done(result);
}

void CPDFImageDlg::FinishPendingEnd() {
  if (recordsToFree) {
    files->FreeDocumentItems();
    recordsToFree = false;
  }
  const int result = *pendingResult;
  pendingResult.reset();
  done(result);
}
