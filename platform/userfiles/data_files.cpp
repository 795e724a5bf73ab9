/*
 * Works out the per-user paths from XDG_DATA_HOME, XDG_RUNTIME_DIR and HOME, and sets up the data
 * folder. prepareDataFolder makes the folder and its media subfolder. It then calls
 * switcherCopyCurrent, and copySwitcher only when that says no, so a matching switcher is not
 * rewritten on each start. Writes go through base::ReplacedFile or base::writeFileReplacing.
 * printable is the shared filter other files use to keep text on one line.
 */
#include "platform/userfiles/data_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/base/files.h"

namespace parlune::data {
namespace {

// A variable set to the empty string counts as unset, so an empty XDG_DATA_HOME falls back to HOME
// just like a missing one.
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : "";
}

// The switcher is a small program; anything larger is not it.
constexpr uint64_t kMaxSwitcherBytes = 64ull * 1024 * 1024;

// Empty when HOME is missing, so callers test for empty to know neither source exists;
// HOME=/home/u with "/.cache" gives /home/u/.cache.
std::string homeBased(const char* relative) {
    const std::string home = environment("HOME");
    return home.empty() ? "" : home + relative;
}

}  // namespace

std::string dataFolder() {
    std::string base = environment("XDG_DATA_HOME");
    if (base.empty()) base = homeBased("/.local/share");
    return base.empty() ? "" : base + "/Parlune";
}

std::string perUserTempFolder() {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    return runtime.empty() ? homeBased("/.cache") : runtime;
}

std::string configIniPath() { return dataFolder() + "/config.ini"; }
std::string playDevIniPath() { return perUserTempFolder() + "/PlayDev.ini"; }
std::string mutedMicrophonesPath() { return perUserTempFolder() + "/MutedMics.ini"; }
std::string switcherPath() { return dataFolder() + "/swaplane"; }
std::string favoritesPath() { return dataFolder() + "/favorites.dat"; }

bool switcherCopyCurrent(const std::string& programFolder) {
    struct stat copy {};
    // lstat, not stat: a symbolic link at the switcher's path is not followed, fails S_ISREG and
    // so makes the copy be redone, which replaces the link.
    if (::lstat(switcherPath().c_str(), &copy) != 0 || !S_ISREG(copy.st_mode) ||
        !(copy.st_mode & S_IXUSR))
        return false;
    return base::sameRegularFileContents(programFolder + "/swaplane", switcherPath(),
                                         kMaxSwitcherBytes);
}

bool copySwitcher(const std::string& programFolder, std::string* why) {
    const auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    const std::string from = programFolder + "/swaplane";
    std::string bytes, error;
    if (!base::readRegularFile(from, kMaxSwitcherBytes, &bytes, &error))
        return fail(from + ": " + error);
    struct stat installed {};
    // The source's permission bits with the owner's read, write and execute added, so 0644 becomes
    // 0744; 0755 when the source cannot be stat'ed after it was read.
    const mode_t mode =
        ::stat(from.c_str(), &installed) == 0 ? (installed.st_mode & 0777) | S_IRWXU : 0755;
    base::ReplacedFile file(switcherPath());
    // Made executable before it takes the switcher's name.
    if (file.valid() && ::fchmod(file.fd(), mode) != 0) file.fail(std::strerror(errno));
    if (!file.valid() || !file.write(bytes.data(), bytes.size()) || !file.commit())
        return fail(switcherPath() + ": " + file.error());
    return true;
}

bool prepareDataFolder(const std::string& programFolder, std::string* why) {
    namespace fs = std::filesystem;
    const std::string folder = dataFolder();
    if (folder.empty()) {
        if (why) *why = "no data folder (XDG_DATA_HOME, HOME)";
        return false;
    }
    std::error_code ec;
    // The error is kept but not checked here, as an existing folder is fine too; is_directory
    // decides, and ec only supplies the reason when it says no.
    fs::create_directories(folder, ec);
    std::error_code isFolder;
    if (!fs::is_directory(folder, isFolder)) {
        if (why) *why = folder + ": " + (ec ? ec.message() : std::string("is not a folder"));
        return false;
    }
    std::string reasons;
    const auto note = [&](const std::string& reason) {
        reasons += (reasons.empty() ? "" : "; ") + reason;
    };
    const fs::path media = fs::path(folder) / "media";
    fs::create_directories(media, ec);
    // A media failure is only noted, so the switcher copy below still runs and both reasons end up
    // joined with "; ".
    if (ec || !fs::is_directory(media, ec))
        note(media.string() + ": " + (ec ? ec.message() : std::string("is not a folder")));
    std::string copyWhy;
    if (!switcherCopyCurrent(programFolder) && !copySwitcher(programFolder, &copyWhy))
        note(copyWhy);
    if (why) *why = reasons;
    return reasons.empty();
}

bool writeConfigIni(const std::string& path, const std::string& deviceName) {
    return base::writeFileReplacing(path, deviceName);
}

// Walks bytes, not characters: C1 controls are recognised only in their two-byte UTF-8 form and
// the mark only in its three-byte form, each collapsing to one '?'. "A\xC2\x85B" gives "A?B".
// byte() returns 0 past the end, so a lone 0xC2 at the end is kept as it is.
std::string printable(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    const auto byte = [&](size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned c = byte(i);
        if (c < 0x20 || c == 0x7F) {
            shown += '?';
        } else if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            shown += '?';  // U+0080..U+009F
            ++i;
        } else if (c == 0xEF && byte(i + 1) == 0xBB && byte(i + 2) == 0xBF) {
            shown += '?';  // U+FEFF
            i += 2;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace parlune::data
