// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

// What the desktop program's command line asks for. It is read before the application object
// exists, so that --help and --version answer without a display and open no window.
struct GuiCommandLine {
  enum class Action { OpenWindow, ShowHelp, ShowVersion };
  Action action = Action::OpenWindow;
  // The files and folders to list, in the order given; "--" ends the options, so that a file
  // whose name starts with a dash can be named after it.
  std::vector<std::string> paths;
  // --convert: the listed files are converted as soon as the window is open, as the file
  // managers' "Convert to Images" entry asks.
  bool convertAtOnce = false;
};

// args: the arguments after the program's name, as the system passed them.
GuiCommandLine ParseGuiCommandLine(const std::vector<std::string>& args);

// The text of --help and of --version, each ending in a newline.
std::string GuiHelpText();
std::string GuiVersionText();
