// SPDX-License-Identifier: AGPL-3.0-or-later
#include "resources/StringTable.h"
#include "shell/AppIdentity.h"
#include "shell/CommandLine.h"
#include "shell/PDFImageDlg.h"

#include <QApplication>
#include <QTimer>

#include <iostream>
#include <string>
#include <vector>

using namespace quorvane;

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
    // Qt has taken its own options (-platform, -style, ...) out of the arguments by now.
    std::vector<std::string> args;
    for (const QString& arg : QCoreApplication::arguments().mid(1))
      args.push_back(arg.toStdString());
    const GuiCommandLine commandLine = ParseGuiCommandLine(args);
    QStringList given;
    for (const std::string& path : commandLine.paths)
      given << QString::fromStdString(path);
    if (!given.isEmpty())
      dialog.AddCommandLinePaths(given);
    if (commandLine.convertAtOnce)
      QTimer::singleShot(0, &dialog, &CPDFImageDlg::OnConvert);
    dialog.exec();
    return 0;
  }

private:
  QApplication application;
};

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  switch (ParseGuiCommandLine(args).action) {
  case GuiCommandLine::Action::ShowHelp:
    std::cout << GuiHelpText() << std::flush;
    return std::cout ? 0 : 1;
  case GuiCommandLine::Action::ShowVersion:
    std::cout << GuiVersionText() << std::flush;
    return std::cout ? 0 : 1;
  case GuiCommandLine::Action::OpenWindow:
    break;
  }
  SetUpAppIdentity();
  CPDFImageApp app(argc, argv);
  return app.InitInstance();
}
