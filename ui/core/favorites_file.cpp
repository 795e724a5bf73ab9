#include "ui/core/favorites_file.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/files.h"

namespace parlune::favorites {
namespace {

// The longest prefix of at most maxBytes that does not end inside a UTF-8
// character.
size_t utf8Prefix(const char* text, size_t length, size_t maxBytes) {
    if (length <= maxBytes) return length;
    size_t cut = maxBytes;
    // Back up over continuation bytes to the lead byte of the cut character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

Table defaultTable() {
    Table table{};
    for (Record& record : table) {
        std::memset(&record, 0, sizeof record);
        setName(record, "-");
        record.padX = 1.0;
        record.padY = 0.0;
        record.cartoon = 0;
    }
    return table;
}

std::string nameOf(const Record& record) {
    const void* end = std::memchr(record.name, '\0', kNameBytes);
    if (end) return std::string(record.name, static_cast<const char*>(end) - record.name);
    return std::string(record.name, utf8Prefix(record.name, kNameBytes, kNameBytes - 1));
}

void setName(Record& record, const std::string& utf8) {
    const size_t length = utf8Prefix(utf8.data(), utf8.size(), kNameBytes - 1);
    std::memset(record.name, 0, kNameBytes);
    std::memcpy(record.name, utf8.data(), length);
}

LoadResult loadFile(const std::string& path, Table& table) {
    // Regular files only (a FIFO or a folder in its place is not the table),
    // of which the first 640 bytes count.
    table = defaultTable();
    std::string why;
    const int fd = base::openRegularFile(path, UINT64_MAX, &why);
    if (fd < 0) {
        // Only a file that is not there is made anew: anything else in its
        // place may be the user's, and stays.
        if (errno != ENOENT) return {Loaded::Unreadable, why};
        writeFile(path, table);
        return {Loaded::Created, {}};
    }
    std::string bytes(kFileBytes, '\0');
    size_t got = 0;
    while (got < kFileBytes) {
        const ssize_t n = ::read(fd, &bytes[got], kFileBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::strerror(errno);
            ::close(fd);
            return {Loaded::Unreadable, why};
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // A short file covers only its first records; a record cut in the middle
    // keeps its defaults rather than half of them.
    const size_t whole = got / sizeof(Record);
    std::memcpy(table.data(), bytes.data(), whole * sizeof(Record));
    const Record defaults = defaultTable()[0];
    for (Record& record : table)
        if (!std::isfinite(record.padX) || !std::isfinite(record.padY)) {
            record.padX = defaults.padX;
            record.padY = defaults.padY;
        }
    return {Loaded::FromFile, {}};
}

bool readFile(const std::string& path, Table& table) {
    return loadFile(path, table).how == Loaded::FromFile;
}

bool keepAsBad(const std::string& path, std::string* kept, std::string* why) {
    namespace fs = std::filesystem;
    for (int n = 1; n < 100; ++n) {
        const std::string aside = path + (n == 1 ? ".bad" : ".bad-" + std::to_string(n));
        std::error_code error;
        if (fs::symlink_status(aside, error).type() != fs::file_type::not_found) continue;
        // The name itself moves, a link as a link: what it names is not touched.
        if (std::rename(path.c_str(), aside.c_str()) != 0) {
            if (why) *why = std::strerror(errno);
            return false;
        }
        if (kept) *kept = aside;
        return true;
    }
    if (why) *why = "no free name beside it";
    return false;
}

// Where a favorites file that is a link (to a synced copy, say) really is:
// the link followed to its end, a relative target taken from the link's
// folder. The path itself when it is no link or the links go round.
std::string linkTarget(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path at = path;
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(at, error)) return at.string();
        const fs::path target = fs::read_symlink(at, error);
        if (error) return path;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    return path;
}

bool writeFile(const std::string& path, const Table& table) {
    // Written beside the old file and renamed over it, so a failed write
    // never leaves half a table behind; beside a link's target and over it,
    // so the link stays and what it names gets the whole table.
    return base::writeFileReplacing(
        linkTarget(path), std::string(reinterpret_cast<const char*>(table.data()), kFileBytes));
}

}  // namespace parlune::favorites
