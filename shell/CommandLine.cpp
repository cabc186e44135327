// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/CommandLine.h"

// Turns the arguments into a GuiCommandLine in one left-to-right pass, and builds the texts for
// its help and version actions. Parsing has no error result and prints nothing: each argument
// either sets a field, ends the options or is kept as a path.
GuiCommandLine ParseGuiCommandLine(const std::vector<std::string>& args) {
  GuiCommandLine parsed;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      // Only the first "--" is dropped; a second one fails this test and is listed as a path.
      optionsEnded = true;
    } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
      // The first of --help and --version wins, as a reader of the line would expect.
      if (parsed.action == GuiCommandLine::Action::OpenWindow)
        parsed.action = GuiCommandLine::Action::ShowHelp;
    } else if (!optionsEnded && arg == "--convert") {
      // Independent of action, so "--convert --help" sets both fields.
      parsed.convertAtOnce = true;
    } else if (!optionsEnded && arg == "--version") {
      if (parsed.action == GuiCommandLine::Action::OpenWindow)
        parsed.action = GuiCommandLine::Action::ShowVersion;
    } else {
      // An unrecognised option such as "--foo" also lands here, as does "--help" once "--" has
      // been seen.
      parsed.paths.push_back(arg);
    }
  }
  return parsed;
}

std::string GuiHelpText() {
  return "Usage: QuorvanePDFImage [OPTION] [--] [FILE|FOLDER...]\n"
         "Opens the Quorvane PDF to Image Converter window with the named files listed; a folder\n"
         "adds the PDF files directly inside it.\n"
         "\n"
         "      --convert  convert the listed files as soon as the window is open\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and the licence and exit\n"
         "      --         end the options: every argument after it is a file or folder\n"
         "\n"
         "The command-line converter is quorvane-convert; see quorvane-convert --help.\n";
}

std::string GuiVersionText() {
  // QUORVANE_VERSION must expand to a string literal, since it is joined to its neighbours at
  // compile time.
  return "QuorvanePDFImage " QUORVANE_VERSION "\n"
         "License: AGPL-3.0-or-later <https://www.gnu.org/licenses/agpl-3.0.html>\n"
         "This is free software: you are free to change and redistribute it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}
