/*
 * Reads and writes the switcher's PlayDev.ini record. encode turns a Remembered into lines,
 * refuses control characters in the server name and run, and converts the text to UTF-16LE. decode
 * converts the bytes back to UTF-8 and finds the "sink=" line. readFile and writeFile join these
 * to readBytes and base::writeFileReplacing. isParluneinPlayDeviceINI reads the same bytes its own
 * way, as 8-bit text, and runOf builds the value kept in Remembered::run.
 */
#include "platform/userfiles/playdev_file.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "platform/vdev/device_names.h"

#include "platform/base/files.h"
#include "platform/userfiles/data_files.h"

namespace parlune::playdev {
namespace {

constexpr char kSinkPrefix[] = "sink=";
constexpr char kRunPrefix[] = "run=";
constexpr uint32_t kReplacement = 0xFFFD;
// Two device names; anything larger is not a PlayDev.ini.
constexpr uint64_t kMaxFileBytes = 64 * 1024;

// Little-endian, low byte first, so U+0041 becomes 0x41 0x00.
void appendUnit(std::string& out, uint16_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// Picks the encoding length from the code point's range; U+00E9 gives 0xC3 0xA9. Its one caller
// here passes at most U+10FFFF.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string utf8ToUtf16le(const std::string& utf8) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        size_t extra = 0;
        uint32_t cp = lead;
        // The lead byte fixes how many continuation bytes follow and gives its own payload bits;
        // ASCII keeps extra at 0 and cp as the byte.
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
        } else if (lead >= 0x80) {
            appendUnit(out, kReplacement);
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= extra; ++k) {
            // Stops at the end of input or at the first byte that is not of the form 10xxxxxx.
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80) break;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Only the bytes read so far are consumed, so the byte that broke the sequence is decoded
        // anew: "\xE2\x82A" gives U+FFFD then 'A'.
        if (k <= extra) {  // truncated sequence
            appendUnit(out, kReplacement);
            i += k;
            continue;
        }
        i += extra + 1;
        // Above the BMP the code point is split into a surrogate pair: U+1F600 minus 0x10000 is
        // 0xF600, giving 0xD83D then 0xDE00.
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            appendUnit(out, static_cast<uint16_t>(0xD800 | (cp >> 10)));
            appendUnit(out, static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            appendUnit(out, static_cast<uint16_t>(cp > 0x10FFFF ? kReplacement : cp));
        }
    }
    return out;
}

std::string utf16leToUtf8(const std::string& bytes) {
    std::string out;
    // An odd last byte is dropped, as it cannot form a whole unit.
    const size_t units = bytes.size() / 2;
    auto unitAt = [&](size_t k) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
    };
    for (size_t k = 0; k < units; ++k) {
        uint32_t cp = unitAt(k);
        // A high surrogate joins only with a low one right after it; any other surrogate, alone or
        // out of order, becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && k + 1 < units && unitAt(k + 1) >= 0xDC00 &&
            unitAt(k + 1) <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unitAt(k + 1) - 0xDC00);
            ++k;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

namespace {
// printable changes exactly those bytes, so any difference means the text holds one.
bool holdsControlCharacter(const std::string& text) { return data::printable(text) != text; }
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }
}  // namespace

std::string encode(const Remembered& device) {
    // The empty result is the failure signal that writeFile checks.
    if (holdsControlCharacter(device.sinkName) || holdsControlCharacter(device.run)) return {};
    std::string text =
        data::printable(device.friendlyName) + "\n" + kSinkPrefix + device.sinkName + "\n";
    if (!device.run.empty()) text += kRunPrefix + device.run + "\n";
    return utf8ToUtf16le(text);
}

std::optional<Remembered> decode(const std::string& bytes) {
    const std::string text = utf16leToUtf8(bytes);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Lines ended by CR LF are accepted too.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    size_t sinkLine = lines.size();
    // "sink=a\nsink=b\n" has its second line starting so, which gives the friendly name "sink=a"
    // and the server name "b".
    if (lines.size() >= 2 && startsWith(lines[1], kSinkPrefix)) {
        sinkLine = 1;
    } else {
        for (size_t i = 0; i < lines.size() && sinkLine == lines.size(); ++i)
            if (startsWith(lines[i], kSinkPrefix)) sinkLine = i;
    }
    if (sinkLine == lines.size()) return std::nullopt;
    Remembered r;
    // sizeof counts the prefix's terminating NUL, hence the minus one: 5 bytes for "sink=".
    r.sinkName = lines[sinkLine].substr(sizeof(kSinkPrefix) - 1);
    // With the sink line first there is no line before it, and the friendly name stays empty.
    if (sinkLine > 0) r.friendlyName = lines[sinkLine - 1];
    if (r.sinkName.empty()) return std::nullopt;
    if (sinkLine + 1 < lines.size() && startsWith(lines[sinkLine + 1], kRunPrefix))
        r.run = lines[sinkLine + 1].substr(sizeof(kRunPrefix) - 1);
    return r;
}

std::string runOf(long processId) {
    std::string run = std::to_string(processId);
    std::string stat;
    if (base::readRegularFile("/proc/" + run + "/stat", 4096, &stat, nullptr)) {
        // Fields after the command name, which is in parentheses and may hold
        // spaces; the start time is field 22, the 20th after it.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string field;
        // rfind takes the last ')', as the command name may hold one itself. The loop stops on the
        // 20th field and leaves it in field; with fewer fields the stream has failed and only the
        // id is returned. Process 1234 started at tick 5678 gives "1234:5678".
        for (int i = 0; i < 20 && fields >> field; ++i) {
        }
        if (fields) run += ":" + field;
    }
    return run;
}

std::optional<std::string> readBytes(const std::string& path, std::string* errorText) {
    // A regular file of a few lines only: a folder, a FIFO (which would block
    // the switcher) or a device (/dev/zero never ends) is refused.
    std::string bytes;
    if (!base::readRegularFile(path, kMaxFileBytes, &bytes, errorText)) return std::nullopt;
    return bytes;
}

std::optional<Remembered> readFile(const std::string& path) {
    const auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    // A file that reads but holds no non-empty "sink=" line also gives nullopt.
    return decode(*bytes);
}

bool writeFile(const std::string& path, const Remembered& device) {
    const auto bytes = encode(device);
    // Written aside and renamed, so a reader never sees half a file.
    return !bytes.empty() && base::writeFileReplacing(path, bytes);
}

bool isParluneinPlayDeviceINI(const std::string& path, std::string* errorText) {
    const auto read = readBytes(path, errorText);
    if (!read) return false;
    const std::string& bytes = *read;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        // An 8-bit line split leaves the high byte of the UTF-16 line feed at
        // the start of the next line; skipping it keeps every line aligned
        // (without this only the first line could be read).
        size_t from = start;
        if (start > 0 && from < end && bytes[from] == '\0') ++from;
        std::string text;
        // Keeps every other byte starting at from, the low byte of each UTF-16 unit: ASCII
        // survives whole, and other characters leave only their low byte.
        for (size_t i = from; i < end; i += 2) text += bytes[i];
        // One matching line is enough; the lines after it are not read.
        if (vdev::isOurDeviceName(text)) return true;
        start = end + 1;
    }
    return false;
}

bool isParluneinPlayDeviceINI() { return isParluneinPlayDeviceINI(data::playDevIniPath()); }

}  // namespace parlune::playdev
