// The per-user files of Parlune: the data folder and its config.ini, and where
// the switcher's PlayDev.ini lives (playdev_file.h reads and writes it). No Qt
// here, so Looptap, the companions and the tools share the same rules.
//
// Thread contract: free functions without shared state; any thread.
#pragma once

#include <string>

namespace parlune::data {

// $XDG_DATA_HOME/Parlune, else $HOME/.local/share/Parlune; empty when neither
// variable is set.
std::string dataFolder();
// $XDG_RUNTIME_DIR, else $HOME/.cache; empty when neither is set.
std::string perUserTempFolder();
std::string configIniPath();   // data folder + "/config.ini"
std::string playDevIniPath();  // temporary folder + "/PlayDev.ini"
// Beside PlayDev.ini: the microphones the program muted (routing/mic_mute.h).
std::string mutedMicrophonesPath();  // temporary folder + "/MutedMics.ini"
std::string switcherPath();          // data folder + "/swaplane"
std::string favoritesPath();         // data folder + "/favorites.dat"

// Creates the data folder and its media folder and copies the switcher
// program from programFolder into the data folder (replacing an older copy).
// False when a step failed, with what failed and why in *why; the steps that
// can be done are done (a media folder that cannot be made does not keep the
// switcher from being copied).
bool prepareDataFolder(const std::string& programFolder, std::string* why = nullptr);

// Whether the data folder's switcher is a copy of programFolder's: a regular
// file (not a link), executable by its owner, with the same bytes.
bool switcherCopyCurrent(const std::string& programFolder);
// Copies programFolder's switcher into the data folder, written beside
// switcherPath() and renamed over it: whatever stands there (an older copy, a
// link, which is replaced itself and never written through) is replaced; a
// folder in the way is not. False with the reason in *why.
bool copySwitcher(const std::string& programFolder, std::string* why = nullptr);

// Replaces config.ini with the name's bytes, no line end (written beside it
// and renamed over it). When it cannot be written the old file stays; the
// result is for callers that care.
bool writeConfigIni(const std::string& path, const std::string& deviceName);

// Text read from a file or given by the user, made safe to print on a
// terminal: control characters (C0, DEL, C1) and byte-order marks each become
// '?'; other UTF-8 bytes stay as they are.
std::string printable(const std::string& text);

}  // namespace parlune::data
