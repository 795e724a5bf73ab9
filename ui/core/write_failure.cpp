#include "ui/core/write_failure.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace parlune::ui {
namespace {

// Less free space than this at the place counts as a full disk: a take of
// 30 s at 16 kHz is about 1 MB.
constexpr unsigned long long kFullDiskBytes = 2ull << 20;

}  // namespace

std::string whyNotWritten(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) folder = ".";
    const std::string shown = folder.string();
    const fs::file_status status = fs::status(folder, ec);
    if (status.type() == fs::file_type::not_found) return "the folder " + shown + " does not exist";
    if (ec) return "the folder " + shown + " cannot be reached (" + ec.message() + ")";
    if (!fs::is_directory(status)) return shown + " is not a folder";
    // The file is written beside its name and renamed over it: the folder
    // must take a new file.
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + shown + " cannot be written to (" + std::strerror(errno) + ")";
    if (fs::is_directory(fs::symlink_status(path, ec))) return path + " is a folder";
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0 &&
        static_cast<unsigned long long>(space.f_bavail) * space.f_frsize < kFullDiskBytes)
        return "the disk is full";
    return "the file could not be written completely";
}

}  // namespace parlune::ui
