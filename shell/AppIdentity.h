// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// The desktop entry's id (its file name without ".desktop"): the application reports it as its
// desktop file name, which Wayland compositors use as the app id to find the entry and its icon.
inline constexpr char kDesktopEntryId[] = "example.quorvane.PDFImage";

// Names the application before its object is made: the name is the message boxes' caption and,
// on X11, the class of every window's WM_CLASS, which the desktop entry's StartupWMClass
// repeats so that docks can match the window to its launcher.
void SetUpAppIdentity();
