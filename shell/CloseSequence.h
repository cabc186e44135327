// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// How the main window ends, by Quit, the close box or Escape. The close steps (free the rows'
// records, read the controls, save the settings) run at once; while a conversion runs, the end
// itself waits until it has returned, the pages being drawn given up, and the records are freed
// only then, since the conversion may still look at its next row's.

#include <functional>
#include <optional>

class CloseSequence {
public:
  // What the sequence does to its window.
  struct Window {
    std::function<bool()> isConverting;
    std::function<void()> abortConversion;
    std::function<void()> freeRecords;
    std::function<void()> readControls;
    std::function<void()> saveSettings;
    std::function<void(int result)> done; // ends the dialog with result
  };

  explicit CloseSequence(Window window);

  // Quit: the close steps, then the end with Accepted; nothing while an end is pending.
  void Quit();
  // The close box: the close steps, then the end with Rejected; nothing while an end is pending.
  // True when the window is to stay open for now.
  bool CloseBox();
  // Escape: closes as Quit does, but only when no conversion runs and no end is pending.
  void Cancel();
  // An end waits for the conversion to return; nothing new may start meanwhile.
  bool EndPending() const { return pendingResult.has_value(); }
  // Called when the outermost conversion has returned: ends the window if an end is pending.
  void ConversionReturned();

private:
  void CloseSteps();
  void End(int result);

  Window window;
  std::optional<int> pendingResult; // an end asked for while converting
  bool recordsToFree = false;
};
