// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/PDFImageDlg.h"

#include "controls/HyperLink.h"
#include "resources/DialogBuilder.h"
#include "resources/DialogTemplates.h"
#include "resources/StringTable.h"
#include "shell/CloseSequence.h"
#include "shell/ConversionBatch.h"
#include "shell/FileIntake.h"
#include "shell/FolderSelectDlg.h"
#include "shell/GrowingLayout.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTreeWidget>

#include <utility>

using namespace quorvane;

namespace {

// Looks the control up by id and casts it to the class the caller names. The cast gives null for a
// control of another class as well as for a missing id, so the assertion checks both; a release
// build compiles it out and passes the null on.
template <typename Widget> Widget* ControlOf(const DialogControls& built, int id) {
  auto* widget = qobject_cast<Widget*>(built.Find(id));
  Q_ASSERT(widget != nullptr); // the template holds every control the dialog addresses
  return widget;
}

} // namespace

// The order matters: OnInitDialog works on the widgets, the file list and the options that
// CreateControls sets up.
CPDFImageDlg::CPDFImageDlg(QWidget* parent, SettingsPlaces places)
    : QDialog(parent), settingsPlaces(std::move(places)) {
  CreateControls();
  OnInitDialog();
}

CPDFImageDlg::CPDFImageDlg(QWidget* parent, const std::filesystem::path& settingsFile)
    : CPDFImageDlg(parent, SettingsPlaces{settingsFile, {}}) {}

// Defaulted here and not in the header, because the header only forward-declares ConversionBatch
// and CloseSequence, and a unique_ptr needs the complete type to delete what it holds.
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
  colourGroup = built.radioGroups.at(kIdcColour);
  files = std::make_unique<CPDFFileList>(*ControlOf<QTreeWidget>(built, kIdcFileList));
  // Moved only after the last lookup through built. From here on GetDlgItem is the way to a
  // control by id, and ConnectHandlers and SetUpAccessibility below depend on it.
  controls = std::move(built.byId);

  // Made after the list, the progress bar and the status edit, which it is given by reference. The
  // callbacks go through the virtual members when they are called, not now, so a subclass's
  // overrides take effect although this runs in the constructor.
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
  // The callbacks reach batch and files through this at the time of the call. The last one ends
  // the dialog with done() and not with reject(), which is overridden to call back into the close
  // sequence.
  closing = std::make_unique<CloseSequence>(CloseSequence::Window{
      [this] { return batch->IsRunning(); },
      [this] { batch->RequestAbort(); },
      [this] { files->FreeDocumentItems(); },
      [this] { UpdateData(true); },
      [this] { SaveSettings(); },
      [this](int result) { done(result); },
  });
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
    // The cast is unchecked, so an id added to the table must belong to a push button in the
    // template.
    auto* button = static_cast<QPushButton*>(GetDlgItem(id));
    connect(button, &QPushButton::clicked, this, handler);
  }
  // Only format and colour restrict each other, so the quality group is not watched.
  for (const QButtonGroup* group : {formatGroup, colourGroup})
    connect(group, &QButtonGroup::buttonToggled, this,
            &CPDFImageDlg::OfferOnlyChoicesThatGoTogether);
  // No toggle has been signalled yet, so the buttons' first enabled state is set by hand.
  OfferOnlyChoicesThatGoTogether();
}

void CPDFImageDlg::ConnectKeyboard() {
  // Delete in the list does what the Delete button does.
  auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), &files->Control());
  // The key works only while the focus is in the list or a child of it; in the output folder's
  // edit Delete still deletes text.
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
  // Loading fills the members, so a second copy is needed to show the loaded or first-run values.
  UpdateData(false);
  quitButton->setFocus(Qt::OtherFocusReason);
}

QWidget* CPDFImageDlg::GetDlgItem(int id) const {
  const auto found = controls.find(id);
  return found == controls.end() ? nullptr : found->second;
}

// ---- dialogs and message boxes

int CPDFImageDlg::ShowMessageBox(const QString& text, QMessageBox::Icon icon,
                                 QMessageBox::StandardButtons buttons) {
  // exec() runs its own event loop until the box is answered, so other handlers of the program can
  // run before this returns.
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
  // Cancelling gives no value, which is distinct from an empty path and leaves the folder
  // unchanged.
  const std::optional<QString> chosen = RunFolderChooser(LoadString(kIdsChooseFolder), outputDir);
  if (!chosen)
    return;
  outputDir = *chosen;
  // UpdateData(false) writes every option back into the controls. Without reading the radio
  // buttons first, a choice made since the last copy would jump back to the old member value.
  KeepOptionChoices();
  UpdateData(false);
}

// ---- the file list

void CPDFImageDlg::OnAddFiles() {
  // The pattern is listed in its own and in upper case, so that *.pdf would also bring *.PDF, for
  // pickers that match case.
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

void CPDFImageDlg::AddFoundFiles(const QStringList& found, int leftOut) {
  for (const QString& path : found)
    AddFile(path);
  if (!found.isEmpty()) {
    KeepOptionChoices();
    UpdateData(false);
  }
  // With nothing left out, the status edit stays as it is.
  if (leftOut == 0)
    return;
  statusEdit->setPlainText(statusText);
  statusEdit->show();
}

void CPDFImageDlg::AddCommandLinePaths(const QStringList& paths) {
  const FileIntake intake = TakeCommandLinePaths(paths);
  // Set before the call, since AddFoundFiles shows statusText and takes only the count as an
  // argument.
  statusText = intake.leftOutText;
  AddFoundFiles(intake.found, intake.leftOut);
}

void CPDFImageDlg::AddDroppedUrls(const QList<QUrl>& urls) {
  const FileIntake intake = TakeDroppedUrls(urls);
  statusText = intake.leftOutText;
  AddFoundFiles(intake.found, intake.leftOut);
}

void CPDFImageDlg::dragEnterEvent(QDragEnterEvent* event) {
  // An enter event left unaccepted refuses the drag, so Qt sends no moves or drop for it.
  if (!CarriesLocalFiles(event->mimeData()))
    return;
  // Always a copy: a file manager removes what it was told was moved.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CPDFImageDlg::dragMoveEvent(QDragMoveEvent* event) {
  if (!CarriesLocalFiles(event->mimeData()))
    return;
  // Each move event brings its own proposed action, so the copy has to be set again here and in
  // dropEvent.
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

// The folder is cut at the last slash: /home/docs/a.pdf gives /home/docs, /a.pdf gives / (cutting
// at position 0 would leave nothing), and a bare a.pdf gives an empty folder. When several files
// are added, the last one decides.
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
  // A function and not a value, so that a stop requested after the queue was made is still seen.
  options.stopUrgency = [this] { return batch->CurrentStopUrgency(); };
  options.pageCount = [this](int pagesDone, int pagesToDo) {
    batch->NotePageCount(pagesDone, pagesToDo);
  };
  return MakeEngineQueue(settings, std::move(options));
}

bool CPDFImageDlg::OutputFolderIsValid() const {
  // False for an empty path too; a relative one is resolved against the process's current
  // directory.
  return QFileInfo(outputDir).isDir();
}

void CPDFImageDlg::OnConvert() {
  statusEdit->clear();
  statusEdit->hide();
  // No new conversion starts once the dialog is waiting to close, or with an empty list.
  if (closing->EndPending() || files->RowCount() == 0)
    return;
  // Must come before the folder check, which reads outputDir and not the edit.
  UpdateData(true);
  if (!OutputFolderIsValid()) {
    // The answer is not used: either button ends the attempt.
    ShowMessageBox(LoadString(kIdsInvalidOutputDir), QMessageBox::Critical,
                   QMessageBox::Ok | QMessageBox::Cancel);
    return;
  }
  batch->Run(BatchOptions{outputDir, imageFormat, imageQuality, colourMode, goOnAfterErrors});
  // Comes after Run, which returns only when the batch has ended; a close put off meanwhile can
  // now be carried out.
  closing->ConversionReturned();
}

// ---- closing

void CPDFImageDlg::OnQuit() {
  closing->Quit();
}

void CPDFImageDlg::closeEvent(QCloseEvent* event) {
  // True means that the close has to wait for a running conversion.
  if (closing->CloseBox())
    event->ignore(); // the window goes when the conversion has returned
  else
    event->accept();
}

// Replaces QDialog's own reject, which would hide the window at once, without saving and even
// during a conversion.
void CPDFImageDlg::reject() {
  closing->Cancel();
}
