// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "conversion/ConversionTypes.h"
#include "settings/Settings.h"
#include "shell/ConversionQueue.h"
#include "shell/FileList.h"
#include "shell/PasswordPrompt.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CHyperLink;
class CloseSequence;
class ConversionBatch;
class QAccessibleEvent;
class QButtonGroup;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGroupBox;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The command of the About entry in the dialog's context menu.
inline constexpr int kIdmAboutBox = 0x10;

// The program's main window (template 102): the list of PDF files, the conversion options, the
// output folder and the buttons that convert, stop and quit.
//
// The options live in the public members below while the program runs; controls and members are
// copied into each other only by UpdateData, at fixed moments: members -> controls when the dialog
// opens, after loading the settings, after confirmed file and folder choices; controls -> members
// when a conversion starts and when the dialog closes by Quit or the close box.
//
// The file list (CPDFFileList) holds the rows; the conversion batch (ConversionBatch) converts
// them inside OnConvert on this thread, while the pages are made on worker threads and the event
// loop keeps running here, so every handler (Stop, Add, Delete, a second Convert, Quit) may run
// nested inside a conversion. A close request during a conversion stops it after its current page
// and ends the dialog once it has returned.
//
// Files also come in from the command line and by drag and drop. A document that needs a password
// is asked for one while its row is converted; the password goes to the engine for that document
// only and is kept nowhere.
//
// Where its parts are: what files come in as (FileIntake.h), the password question
// (PasswordPrompt.h) and the close sequence (CloseSequence.h) are their own; of the dialog's own
// members, PDFImageDlgData.cpp holds the data exchange and the settings, PDFImageDlgAccess.cpp what
// screen readers are told, PDFImageDlgMenu.cpp the context menu and the keys, and PDFImageDlg.cpp
// the controls, the file choices and the conversion.
class CPDFImageDlg : public QDialog {
  Q_OBJECT

public:
  // settingsPlaces: where the settings are loaded at opening and saved at closing (see Settings.h).
  explicit CPDFImageDlg(QWidget* parent = nullptr,
                        SettingsPlaces settingsPlaces = DefaultSettingsPlaces());
  // One explicit settings file and no other place.
  CPDFImageDlg(QWidget* parent, const std::filesystem::path& settingsFile);
  ~CPDFImageDlg() override;

  CPDFImageDlg(const CPDFImageDlg&) = delete;
  CPDFImageDlg& operator=(const CPDFImageDlg&) = delete;

  // Copies controls into members (true) or members into controls (false). Always true.
  bool UpdateData(bool saveAndValidate = true);

  bool LoadSettings();
  bool SaveSettings();

  // Adds a row for the file at path and makes its folder the one the next file choice starts in.
  void AddFile(const QString& path);
  // The files named on the command line, as Add Files adds them whatever their kind; a folder
  // adds the PDF files directly inside it. A path that names neither is left out, and the status
  // edit says how many were.
  void AddCommandLinePaths(const QStringList& paths);
  // What was dropped on the window: PDF files, and the PDF files directly inside dropped folders.
  // Everything else is left out, and the status edit says how many files were.
  void AddDroppedUrls(const QList<QUrl>& urls);
  void OnSysCommand(int command);
  // The dialog's context menu: Open Output Folder, Convert Again (for the selected rows), the
  // checkable Go On After Errors, then the About entry (string 101) unless that text is empty.
  std::unique_ptr<QMenu> CreateContextMenu();
  // Puts the selected rows back to Waiting, so that the next Convert converts them again.
  void OnConvertAgain();
  // Opens the output folder in the file manager through the link's opener; a folder that does not
  // exist or cannot be opened is said in a message box.
  void OnOpenOutputFolder();

  // The control with a template id (kIdc... of DialogTemplates.h), or nullptr.
  QWidget* GetDlgItem(int id) const;
  CPDFFileList& Files() const { return *files; }
  QProgressBar* ProgressBar() const { return progressBar; }
  QPlainTextEdit* StatusEdit() const { return statusEdit; }
  QPlainTextEdit* OutputDirEdit() const { return outputDirEdit; }
  CHyperLink* WebLink() const { return webLink; }
  // The boxes that name the radio groups for screen readers (each holds its group's buttons).
  QGroupBox* FormatBox() const { return formatBox; }
  QGroupBox* QualityBox() const { return qualityBox; }
  QGroupBox* ColourBox() const { return colourBox; }

  bool IsConverting() const;

  QString outputDir;
  int imageQuality = quorvane::IndexOf(quorvane::Quality::Normal);
  int imageFormat = quorvane::IndexOf(quorvane::ImageFormat::Jpeg);
  // Colour, grey or black and white (quorvane::ColourMode's numbers). Jpeg has no black and white:
  // while one of the two is chosen the other's button is disabled, and the pair copied into the
  // controls (from a settings file made by hand) shows grey instead.
  int colourMode = quorvane::IndexOf(quorvane::ColourMode::Rgb);
  QString lastDir;
  QString statusText;
  // A batch goes on past a failed document (the context menu's Go On After Errors); saved.
  bool goOnAfterErrors = false;

public slots:
  void OnAddFiles();
  void OnDeleteSelected();
  void OnConvert();
  void OnStop();
  void OnChooseFolder();
  void OnQuit();
  // The cancel command (Escape): when no conversion runs, closes as Quit does, saving the
  // choices; during a conversion it does nothing.
  void reject() override;

protected:
  // Seams for the desktop's modal dialogs and for the conversion engine; tests override them.
  virtual int ShowMessageBox(const QString& text, QMessageBox::Icon icon,
                             QMessageBox::StandardButtons buttons);
  // The chosen files as full paths; empty when the user cancelled.
  virtual QStringList RunOpenFileDialog(const QString& title, const QString& startFolder,
                                        const QStringList& filters);
  virtual std::optional<QString> RunFolderChooser(const QString& prompt,
                                                  const QString& initialFolder);
  virtual void RunAboutBox();
  // Asks for the password of the document named documentName; none when the user cancelled.
  // attempt counts from 1; previousWasWrong: the password given before did not open it.
  virtual std::optional<QString> RunPasswordDialog(const QString& documentName, int attempt,
                                                   bool previousWasWrong);
  // A queue on the engine with its default options (its memory budget included), told the
  // batch's stop requests and told to show its page counts; each walk of the batch converts on
  // one, and a document with a password on one of its own.
  virtual std::unique_ptr<ConversionQueue> MakeConversionQueue(const QueueSettings& settings);

  // Hands an accessibility event to the screen readers; tests record what is told.
  virtual void TellScreenReaders(QAccessibleEvent& event);

  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

private:
  void CreateControls();
  void ConnectHandlers();
  void OnInitDialog();
  void ApplyFirstRunDefaults();
  void DoDataExchange(bool saveAndValidate);
  void ShowContextMenu(const QPoint& globalPos);
  void ConnectKeyboard();
  // Names for screen readers, the radio groups as named groups, the tab order, and the telling
  // of each row's new status.
  void SetUpAccessibility();
  void SetTabOrder();
  void AnnounceRowStatus(int row);
  // Enter: clicks the focused push button, if any; Quit is left alone while converting.
  void ActivateFocusedButton();

  // Reads the radio choices into the members, so that a copy into the controls keeps them.
  void KeepOptionChoices();
  // Disables Black and White while Jpeg is checked and Jpeg while Black and White is, each with a
  // tooltip that says why.
  void OfferOnlyChoicesThatGoTogether();
  // Adds the files found for paths as AddFile does, then shows the options again; says in the
  // status edit how many were left out.
  void AddFoundFiles(const QStringList& files, int leftOut);

  // The output folder names a folder that exists (a plain file does not do).
  bool OutputFolderIsValid() const;

  SettingsPlaces settingsPlaces;
  std::map<int, QWidget*> controls; // template id -> widget, all owned by the dialog
  CHyperLink* webLink = nullptr;
  QProgressBar* progressBar = nullptr;
  QPlainTextEdit* outputDirEdit = nullptr;
  QPlainTextEdit* statusEdit = nullptr;
  QPushButton* quitButton = nullptr;
  QButtonGroup* formatGroup = nullptr;
  QButtonGroup* qualityGroup = nullptr;
  QButtonGroup* colourGroup = nullptr;
  QGroupBox* formatBox = nullptr;  // holds the format group's buttons
  QGroupBox* qualityBox = nullptr; // holds the quality group's buttons
  QGroupBox* colourBox = nullptr;  // holds the colour group's buttons
  bool controlsAttached = false;

  std::unique_ptr<CPDFFileList> files;
  std::unique_ptr<ConversionBatch> batch;
  std::unique_ptr<CloseSequence> closing;
};
