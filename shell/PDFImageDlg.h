#pragma once

#include "ConvertDocument.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct CDocumentItem;
class CDocumentRow;
class CHyperLink;
class QButtonGroup;
class QContextMenuEvent;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

// The state of a row, read back from its Status text.
enum class RowStatus : int { Waiting = 0, InProcess = 1, Completed = 2, Error = 3, Stopped = 4 };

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
// A conversion runs inside OnConvert on this thread; the pages are made on worker threads while
// the event loop keeps running here, so every handler (Stop, Add, Delete, a second Convert, Quit)
// may run nested inside a conversion. A conversion keeps its row by identity, and a close request
// during a conversion stops it after its current page and ends the dialog once it has returned.
class CPDFImageDlg : public QDialog {
  Q_OBJECT

public:
  // settingsPath: the settings file to load at opening and save at closing.
  explicit CPDFImageDlg(QWidget* parent = nullptr,
                        std::filesystem::path settingsPath = GetDefaultSettingsPath());
  ~CPDFImageDlg() override;

  CPDFImageDlg(const CPDFImageDlg&) = delete;
  CPDFImageDlg& operator=(const CPDFImageDlg&) = delete;

  static std::filesystem::path GetDefaultSettingsPath();

  // Copies controls into members (true) or members into controls (false). Always true.
  bool UpdateData(bool saveAndValidate = true);

  bool LoadSettings();
  bool SaveSettings();

  void AddFile(const QString& path);
  void FreeDocumentItems();
  RowStatus GetRowStatus(int row) const;
  void OnSysCommand(int command);
  // The dialog's context menu with the About entry (string 101); none when that text is empty.
  std::unique_ptr<QMenu> CreateContextMenu();

  // The control with a template id (kIdc... of DialogTemplates.h), or nullptr.
  QWidget* GetDlgItem(int id) const;
  QTreeWidget* FileList() const { return fileList; }
  QProgressBar* ProgressBar() const { return progressBar; }
  QPlainTextEdit* StatusEdit() const { return statusEdit; }
  QPlainTextEdit* OutputDirEdit() const { return outputDirEdit; }
  CHyperLink* WebLink() const { return webLink; }

  int RowCount() const;
  QString RowName(int row) const;
  QString RowStatusText(int row) const;
  const CDocumentItem* RowRecord(int row) const;

  bool IsConverting() const { return batchDepth > 0; }
  bool StopRequested() const { return stopRequested; }

  QString outputDir;
  int imageQuality = kImageQualityNormal;
  int imageFormat = kImageFormatJpeg;
  QString lastDir;
  QString statusText;

public slots:
  void OnAddFiles();
  void OnDeleteSelected();
  void OnConvert();
  void OnStop();
  void OnChooseFolder();
  void OnQuit();
  // The cancel command (Escape): ends the dialog without the close steps, so nothing is saved.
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
  virtual bool RunConvertDocument(const std::string& filePath, const std::string& outputFolder,
                                  int format, int quality, std::string& errorText,
                                  const ProgressCallback& progressCallback,
                                  const StopCallback& stopCallback,
                                  const WaitCallback& waitCallback);

  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  // Where a running conversion stands in the list: the row it converts, or, once that row was
  // deleted, the row that then followed it (0: none).
  struct BatchCursor {
    std::uint64_t rowId = 0;
    bool rowGone = false;
    std::uint64_t successorId = 0;
  };
  class CursorRegistration;

  void CreateControls();
  void OnInitDialog();
  void SetUpColumns();
  void ApplyFirstRunDefaults();
  void DoDataExchange(bool saveAndValidate);
  void ShowContextMenu(const QPoint& globalPos);

  void CloseSteps();
  void OnClose();
  void EndDialog(int result);
  void FinishPendingEnd();

  CDocumentRow* Row(int index) const;
  CDocumentRow* FindRow(std::uint64_t rowId) const;
  int RowIndex(const CDocumentRow* row) const;
  CDocumentRow* NextRow(const BatchCursor& cursor) const;
  void SetRowStatus(CDocumentRow* row, int stringId);
  RowStatus StatusOf(const CDocumentRow* row) const;
  void NoteRowLeaving(int index);
  int InsertRowSorted(CDocumentRow* row);

  bool ConvertRow(CDocumentRow* row, BatchCursor& cursor);
  void ShowConversionError(const QString& message);
  void PumpMessages(int position);
  bool PumpAndCheckStop();

  std::filesystem::path settingsPath;
  std::map<int, QWidget*> controls; // template id -> widget, all owned by the dialog
  QTreeWidget* fileList = nullptr;
  CHyperLink* webLink = nullptr;
  QProgressBar* progressBar = nullptr;
  QPlainTextEdit* outputDirEdit = nullptr;
  QPlainTextEdit* statusEdit = nullptr;
  QPushButton* quitButton = nullptr;
  QButtonGroup* formatGroup = nullptr;
  QButtonGroup* qualityGroup = nullptr;
  bool controlsAttached = false;

  bool stopRequested = false;
  int batchDepth = 0;
  std::vector<BatchCursor*> activeCursors; // the running conversions, innermost last
  std::optional<int> pendingResult;        // a close requested while converting
  bool recordsToFree = false;
  std::uint64_t nextRowId = 1;
};
