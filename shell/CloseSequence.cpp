// SPDX-License-Identifier: AGPL-3.0-or-later
#include "shell/CloseSequence.h"

#include <QDialog>

#include <utility>

CloseSequence::CloseSequence(Window closing) : window(std::move(closing)) {}

void CloseSequence::CloseSteps() {
  // A running conversion may still look at its next row's record: free them once it returned.
  if (window.isConverting())
    recordsToFree = true;
  else
    window.freeRecords();
  window.readControls();
  window.saveSettings();
}

void CloseSequence::Quit() {
  if (pendingResult)
    return;
  CloseSteps();
  window.readControls();
  End(QDialog::Accepted);
}

bool CloseSequence::CloseBox() {
  if (!pendingResult) {
    CloseSteps();
    End(QDialog::Rejected);
  }
  return pendingResult.has_value(); // the window goes when the conversion has returned
}

void CloseSequence::Cancel() {
  // Escape while converting is too easily pressed to end a run; when idle it closes as Quit does.
  if (pendingResult || window.isConverting())
    return;
  Quit();
}

void CloseSequence::End(int result) {
  if (window.isConverting()) {
    pendingResult = result;
    window.abortConversion(); // the pages being drawn are given up: nobody waits for them now
    return;
  }
  window.done(result);
}

void CloseSequence::ConversionReturned() {
  if (window.isConverting() || !pendingResult)
    return;
  if (recordsToFree) {
    window.freeRecords();
    recordsToFree = false;
  }
  const int result = *pendingResult;
  pendingResult.reset();
  window.done(result);
}
