/*
 * Builds the per-user autostart desktop entry path under the XDG config folder, writes that entry
 * to turn start-with-desktop on, and removes it to turn it off. It reports the setting on when the
 * file reads back without a Hidden=true line. autostartPath returns empty when neither a usable
 * XDG_CONFIG_HOME nor HOME exists, and setStartWithDesktop turns that empty path into an error.
 */
#include "platform/userfiles/autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/files.h"

namespace parlune::data {

// Example: with XDG_CONFIG_HOME unset and HOME=/home/a, the result is /home/a/.config/autostart/
// followed by kDesktopId and .desktop.
std::string autostartPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // The base directory rules: a relative value is invalid and ignored.
    if (config && config[0] == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return {};
        folder = std::string(home) + "/.config";
    }
    return folder + "/autostart/" + kDesktopId + ".desktop";
}

std::string autostartEntry() {
    return std::string(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Parlune\n"
               "Comment=Change your voice in real time for chat and game programs\n"
               "Exec=parlune --minimized\n"
               "Icon=") +
           kDesktopId +
           "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool startsWithDesktop(const std::string& path) {
    if (path.empty()) return false;
    std::string text, error;
    if (!base::readRegularFile(path, 64 * 1024, &text, &error)) return false;
    // Only a Hidden=true that starts a line after the first counts; such an entry exists but is
    // disabled.
    return text.find("\nHidden=true") == std::string::npos;
}

bool setStartWithDesktop(bool on, const std::string& path, std::string* why) {
    const auto fail = [&](const std::string& reason) {
        if (why) *why = path.empty() ? reason : path + ": " + reason;
        return false;
    };
    if (path.empty()) return fail("no configuration folder (HOME is not set)");
    if (!on) {
        // A missing file already means off, so ENOENT counts as success.
        if (std::remove(path.c_str()) != 0 && errno != ENOENT) return fail(std::strerror(errno));
        return true;
    }
    std::error_code error;
    // Creates the autostart folder first, because writing the entry fails without it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return fail(error.message());
    std::string reason;
    if (!base::writeFileReplacing(path, autostartEntry(), &reason)) return fail(reason);
    return true;
}

}  // namespace parlune::data
