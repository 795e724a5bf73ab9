/*
 * Picks the switcher's folder by checking the program folder, then the installed libexec layout
 * beside it.
 */
#include "platform/userfiles/program_files.h"

#include <filesystem>
#include <system_error>

namespace parlune::data {

std::string switcherFolder(const std::string& programFolder) {
    namespace fs = std::filesystem;
    const auto holdsSwitcher = [](const fs::path& folder) {
        std::error_code error;
        // The error_code form turns a missing or unreadable path into false rather than an
        // exception.
        return fs::is_regular_file(folder / "swaplane", error);
    };
    if (holdsSwitcher(programFolder)) return programFolder;
    const fs::path installed =
        (fs::path(programFolder) / ".." / "libexec" / "parlune").lexically_normal();
    return holdsSwitcher(installed) ? installed.string() : programFolder;
}

}  // namespace parlune::data
