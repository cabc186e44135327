#include "PDFImageDlg.h"

#include "AboutDlg.h"
#include "ConversionBatch.h"
#include "DialogBuilder.h"
#include "DialogTemplates.h"
#include "FolderSelectDlg.h"
#include "HyperLink.h"
#include "Settings.h"
#include "StringTable.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>

#include <utility>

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
      [this](const std::string& filePath, const std::string& outputFolder, int format, int quality,
             const ProgressCallback& progressCallback, const StopCallback& stopCallback,
             const WaitCallback& waitCallback) {
        return RunConvertDocument(filePath, outputFolder, format, quality, progressCallback,
                                  stopCallback, waitCallback);
      },
      [this](const QString& message) {
        ShowMessageBox(message, QMessageBox::NoIcon, QMessageBox::Ok);
      });
  ConnectHandlers();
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

void CPDFImageDlg::OnInitDialog() {
  UpdateData(false);
  setWindowIcon(AppIcon());
  statusEdit->hide();
  webLink->SetLinkAddress(QString::fromUtf16(kPublisherAddress));
  files->SetUpColumns();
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
  if (!LoadSettingsValues(settingsPlaces, values))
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

// ---- the conversion batch

bool CPDFImageDlg::IsConverting() const {
  return batch->IsRunning();
}

void CPDFImageDlg::OnStop() {
  batch->RequestStop();
}

ConversionOutcome CPDFImageDlg::RunConvertDocument(const std::string& filePath,
                                                   const std::string& outputFolder, int format,
                                                   int quality,
                                                   const ProgressCallback& progressCallback,
                                                   const StopCallback& stopCallback,
                                                   const WaitCallback& waitCallback) {
  return ConvertDocumentOutcome(filePath, outputFolder, format, quality, ConvertOptions{},
                                progressCallback, stopCallback, waitCallback);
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
  batch->Run(BatchOptions{outputDir, imageFormat, imageQuality});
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
  if (pendingResult)
    return;
  EndDialog(QDialog::Rejected);
}

void CPDFImageDlg::EndDialog(int result) {
  if (batch->IsRunning()) {
    pendingResult = result;
    batch->RequestStop();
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
