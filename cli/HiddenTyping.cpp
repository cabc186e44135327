// SPDX-License-Identifier: AGPL-3.0-or-later
#include "cli/HiddenTyping.h"

#include <atomic>

namespace quorvane::cli {
namespace {

// What the handlers put back: the terminal and its settings before typing was hidden. The
// settings are written before the handlers are installed and only read after.
termios terminalToRestore{};
std::atomic<int> terminalFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe calls only: tcsetattr, sigaction and raise are.
extern "C" void ShowTypingAndEnd(int signalNumber) {
  if (const int fd = terminalFd.load(); fd >= 0) {
    tcsetattr(fd, TCSANOW, &terminalToRestore);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
  // Delivered once the handler returns, by the default action: the process ends by it.
  raise(signalNumber);
}

} // namespace

HiddenTyping::HiddenTyping(int fd) : fd_(fd) {
  if (tcgetattr(fd_, &saved_) != 0) {
    return;
  }
  terminalToRestore = saved_;
  terminalFd.store(fd_);
  // The handlers go in first, so that no signal can end the process between hiding and them.
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], nullptr, &previous_[i]);
    if (previous_[i].sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = ShowTypingAndEnd;
    sigemptyset(&action.sa_mask);
    // Each handler also holds off the others, so that none ends the process before the terminal
    // is put back.
    for (const int other : kEndingSignals) {
      sigaddset(&action.sa_mask, other);
    }
    action.sa_flags = SA_RESTART;
    sigaction(kEndingSignals[i], &action, nullptr);
  }
  termios hidden = saved_;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  active_ = tcsetattr(fd_, TCSAFLUSH, &hidden) == 0;
}

HiddenTyping::~HiddenTyping() {
  if (active_) {
    tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  if (terminalFd.load() < 0) {
    return; // tcgetattr failed: nothing was installed
  }
  for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
    sigaction(kEndingSignals[i], &previous_[i], nullptr);
  }
  terminalFd.store(-1);
}

} // namespace quorvane::cli
