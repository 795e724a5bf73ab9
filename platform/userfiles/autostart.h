// Starting with the desktop: the program's XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<desktop id>.desktop (else ~/.config/...),
// which starts it in the tray (--minimized) when the user logs in.
//
// Thread contract: free functions without shared state; file I/O, never on an
// audio thread.
#pragma once

#include <string>

namespace parlune::data {

// The program's desktop id, the name of its installed .desktop file.
inline constexpr const char* kDesktopId = "io.github.parlune.Parlune";

// The entry's path; empty when neither XDG_CONFIG_HOME nor HOME is set.
std::string autostartPath();
// The entry's text: a valid desktop entry starting `parlune --minimized`.
std::string autostartEntry();

// Whether an entry is there (and not one the user turned off with
// Hidden=true).
bool startsWithDesktop(const std::string& path = autostartPath());
// Writes the entry (its folder made first; the file written beside it and
// renamed over it) or removes it. False with the reason in *why; a missing
// entry removed is no failure.
bool setStartWithDesktop(bool on, const std::string& path = autostartPath(),
                         std::string* why = nullptr);

}  // namespace parlune::data
