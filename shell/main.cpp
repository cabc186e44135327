#include "PDFImageDlg.h"
#include "StringTable.h"

#include <QApplication>

// The application object: brings up the desktop services, runs the main dialog as the whole user
// interface and ends the process when it closes.
class CPDFImageApp {
public:
  CPDFImageApp(int& argc, char** argv) : application(argc, argv) {
    QApplication::setWindowIcon(AppIcon());
  }

  // Runs the main dialog to its end, whichever way it ends. Files named on the command line (as
  // "Open with" and the desktop entry pass them) are in the list when the window appears.
  int InitInstance() {
    CPDFImageDlg dialog;
    const QStringList given = QCoreApplication::arguments().mid(1);
    if (!given.isEmpty())
      dialog.AddCommandLinePaths(given);
    dialog.exec();
    return 0;
  }

private:
  QApplication application;
};

int main(int argc, char** argv) {
  // Message box captions carry the application's title.
  QApplication::setApplicationName(QStringLiteral("QuorvanePDFImage"));
  CPDFImageApp app(argc, argv);
  return app.InitInstance();
}
