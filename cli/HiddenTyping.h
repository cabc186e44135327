// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <termios.h>

#include <array>
#include <csignal>

namespace quorvane::cli {

// Keeps what is typed at the terminal fd from being shown, for as long as it lives, and shows it
// again on every way out: at its end, and when SIGINT (Ctrl-C), SIGQUIT, SIGTERM or SIGHUP
// arrives meanwhile, which then end the process by that signal as they would have without it.
// Signals that were ignored stay ignored. One at a time in a process; nothing when fd is not a
// terminal.
class HiddenTyping {
public:
  explicit HiddenTyping(int fd);
  ~HiddenTyping();
  HiddenTyping(const HiddenTyping&) = delete;
  HiddenTyping& operator=(const HiddenTyping&) = delete;

  // Whether typing is hidden.
  bool Active() const { return active_; }

private:
  static constexpr std::array kEndingSignals{SIGINT, SIGQUIT, SIGTERM, SIGHUP};

  int fd_;
  termios saved_{};
  bool active_ = false;
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

} // namespace quorvane::cli
