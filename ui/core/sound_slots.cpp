/*
 * Reads and writes the soundboard page as a text file the user may edit. formatSlots turns a Page
 * into "[slot N]" sections with escaped values; parseSlots reads them back line by line, reporting
 * each line it skips and marking text that is no slot file as damaged. cleanName and nameFromPath
 * make names fit to show. SoundSlotsFile ties these to one path: load records how the file was
 * found and whether problems were seen, and save uses that record to move the old file aside
 * before replacing it.
 */
#include "ui/core/sound_slots.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/base/files.h"
#include "platform/userfiles/data_files.h"

namespace parlune::sounds {
namespace {

// The length of the well-formed UTF-8 character at text[i] (no overlong
// form, no surrogate, nothing above U+10FFFF), or 0 when there is none.
size_t utf8CharLength(const std::string& text, size_t i) {
    // Past the end this gives 0, so a sequence cut short by the end of the text fails the tail
    // test instead of reading beyond it.
    const auto at = [&](size_t k) {
        return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const unsigned c = at(i);
    const auto tail = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (c < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they only start overlong two-byte forms; "\xC3\xA9" gives
    // 2.
    if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned c1 = at(i + 1);
        // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
        // encode a surrogate.
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F)) return 0;
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned c1 = at(i + 1);
        // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one above 0x8F lies beyond
        // U+10FFFF.
        if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return 0;
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    }
    // A continuation byte, 0xC0, 0xC1 or 0xF5 to 0xFF cannot start a character.
    return 0;
}

std::string trimmed(const std::string& text) {
    // Only spaces and tabs are trimmed; a line of nothing but blanks gives the empty string.
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A piece of the file quoted in a problem: printable, and short.
std::string excerpt(const std::string& text) {
    std::string shown = cleanName(text);
    const std::string full = data::printable(text);
    // cleanName may have cut the text to kNameMaxChars, so when it came out shorter than the
    // printable text, "..." marks that something was dropped.
    if (shown.size() < full.size()) shown += "...";
    return "\"" + shown + "\"";
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string escaped(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        const size_t length = utf8CharLength(value, i);
        // A space at either end would be lost to trimmed() when the file is read back, so " a" is
        // written as "\x20a".
        const bool edge = i == 0 || i + 1 == value.size();
        // C2 80 to C2 9F are the C1 control characters: valid UTF-8, yet escaped. Only the lead
        // byte is taken here; its continuation byte then has length 0 and is escaped too, so
        // "\xC2\x85" is written as two escapes.
        const bool c1 = c == 0xC2 && length == 2 && static_cast<unsigned char>(value[i + 1]) < 0xA0;
        // An escape consumes one byte; a character copied as it is consumes all its bytes.
        size_t used = 1;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || length == 0 || c1 || (c == ' ' && edge)) {
            // Control characters, stray bytes and the spaces the reader would trim.
            char hex[8];
            // The longest escape, "\xFF", is four characters plus the NUL, which fits the buffer.
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.append(value, i, length);
            used = length;
        }
        i += used;
    }
    return out;
}

std::string unescaped(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // For a backslash as the last byte, next is NUL, so it falls to the last branch and is
        // kept as written.
        const char next = i + 1 < value.size() ? value[i + 1] : '\0';
        if (c != '\\') {
            out += c;
        } else if (next == '\\') {
            out += '\\', ++i;
        } else if (next == 'n') {
            out += '\n', ++i;
        } else if (next == 'r') {
            out += '\r', ++i;
        } else if (next == 't') {
            out += '\t', ++i;
        } else if (next == 'x' && i + 3 < value.size() && hexValue(value[i + 2]) >= 0 &&
                   hexValue(value[i + 3]) >= 0) {
            // "\x41" gives 'A'; together with the loop's ++i, the four characters of the escape
            // are consumed.
            out += static_cast<char>(hexValue(value[i + 2]) * 16 + hexValue(value[i + 3]));
            i += 3;
        } else {
            out += c;  // an unknown escape stays as written
        }
    }
    return out;
}

// "80", "80.4", "80 %" as whole percent; false when it is no number.
bool parsePercent(std::string text, double* percent) {
    // "80 %" drops the sign and the blank before it and becomes "80".
    if (!text.empty() && text.back() == '%') text = trimmed(text.substr(0, text.size() - 1));
    // from_chars takes no leading '+', so it is dropped here: "+80" reads as 80.
    if (!text.empty() && text[0] == '+') text.erase(0, 1);
    double value = 0.0;
    // from_chars, not strtod: the window's locale may write "80,5".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number ("80x" fails), and from_chars's "inf" or "nan" are refused
    // by the isfinite test.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return false;
    *percent = value;
    return true;
}

// Moves what stands at path to "<path>.damaged" (".damaged-2", ...), a link
// as a link, so whatever it held stays.
bool moveAside(const std::string& path, std::string* kept, std::string* why) {
    namespace fs = std::filesystem;
    // Up to 99 names are tried: ".damaged", then ".damaged-2" to ".damaged-99".
    for (int n = 1; n < 100; ++n) {
        const std::string aside = path + (n == 1 ? ".damaged" : ".damaged-" + std::to_string(n));
        std::error_code error;
        // symlink_status does not follow links, so a name held by a dangling link counts as taken
        // and is passed over.
        if (fs::symlink_status(aside, error).type() != fs::file_type::not_found) continue;
        // rename moves the name itself; a link moves as a link and its target is not touched.
        if (std::rename(path.c_str(), aside.c_str()) != 0) {
            *why = std::strerror(errno);
            return false;
        }
        *kept = aside;
        return true;
    }
    *why = "no free name beside it";
    return false;
}

// Indexes each slot's row in keySeen; kKeyCount is its length.
enum Key { kPath, kName, kVolume, kKeyCount };

// Whether the line is a "[slot N]" header (any case, spaces inside allowed),
// with N, whatever its range, in *slot.
bool isSlotHeader(const std::string& line, int* slot) {
    // The caller has already seen the '['; the first ']' closes the header and only blanks may
    // follow it.
    const size_t close = line.find(']');
    if (close == std::string::npos || !trimmed(line.substr(close + 1)).empty()) return false;
    // "[ Slot 3 ]" gives "slot 3"; "[slot3]" gives "slot3", whose digits are read the same way.
    const std::string inner = lowered(trimmed(line.substr(1, close - 1)));
    if (inner.compare(0, 4, "slot") != 0) return false;
    const std::string digits = trimmed(inner.substr(4));
    // A sign is accepted, so "slot -2" gives -2 for the caller to report; digits that overflow an
    // int make from_chars fail, and the line is no slot header.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *slot);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

std::string soundSlotsPath() {
    const std::string folder = data::dataFolder();
    // Callers get the empty string when there is no data folder and must check for it.
    return folder.empty() ? std::string() : folder + "/sounds.ini";
}

std::string cleanName(const std::string& text) {
    std::string valid;
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8CharLength(text, i);
        if (length == 0) {
            // Each byte that starts no well-formed character becomes one '?'.
            valid += '?';
            ++i;
        } else {
            valid.append(text, i, length);
            i += length;
        }
    }
    std::string shown = trimmed(data::printable(valid));
    size_t chars = 0;
    // Counts characters; when the 41st is reached, i is its byte offset, so 40 characters are kept
    // and a space left at the cut is trimmed.
    for (size_t i = 0; i < shown.size(); i += utf8CharLength(shown, i))
        if (++chars > static_cast<size_t>(kNameMaxChars)) return trimmed(shown.substr(0, i));
    return shown;
}

std::string nameFromPath(const std::string& path) {
    std::string file = path;
    while (!file.empty() && file.back() == '/') file.pop_back();
    file = file.substr(file.find_last_of('/') + 1);  // npos + 1 is 0
    const size_t dot = file.find_last_of('.');
    // A leading dot is no extension: ".wav" keeps its whole name, while "/x/air horn.mp3" gives
    // "air horn".
    const std::string stem = dot == std::string::npos || dot == 0 ? file : file.substr(0, dot);
    const std::string name = cleanName(stem);
    // A stem that cleans to nothing (" .mp3" gives " ") falls back to the whole file name.
    return name.empty() ? cleanName(file) : name;
}

std::string formatSlots(const Page& page) {
    std::string text =
        "# Parlune's soundboard: [slot 1] to [slot 8], each with\n"
        "#   path = the sound file (absolute)\n"
        "#   name = what the page shows\n"
        "#   volume = 0 to 100 (percent of the sound's own level)\n"
        "# In values, \\\\ is a backslash, \\n \\r \\t control characters and \\xHH any byte.\n";
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const Slot& s = page[slot];
        // Empty slots write no section, and a missing section reads back as an empty slot.
        if (s.empty()) continue;
        text += "\n[slot " + std::to_string(slot + 1) + "]\n";
        text += "path = " + escaped(s.path) + "\n";
        text += "name = " + escaped(s.name) + "\n";
        // Clamped so a volume outside 0 to 100 in memory still writes a value the reader accepts.
        text += "volume = " + std::to_string(std::clamp(s.volumePercent, 0, kFullVolume)) + "\n";
    }
    return text;
}

Page parseSlots(const std::string& text, std::vector<std::string>* problems, bool* damaged) {
    Page page{};
    *damaged = false;
    auto problem = [&](size_t line, const std::string& what) {
        // Line numbers count from 1 and include blank and comment lines, so they match what an
        // editor shows.
        problems->push_back("line " + std::to_string(line) + ": " + what + ".");
    };
    if (text.find('\0') != std::string::npos) {
        problems->push_back("it holds binary data (a NUL byte), not text.");
        *damaged = true;
        return page;
    }
    std::array<bool, kSlotCount> seen{};
    std::array<std::array<bool, kKeyCount>, kSlotCount> keySeen{};
    int current = -1;        // the slot whose lines these are
    bool skipping = false;   // in a section already reported as skipped
    bool anyHeader = false;  // a "[slot N]" line, whatever N
    bool anyContent = false;
    // A leading UTF-8 byte order mark is skipped rather than read as part of the first line.
    const size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    size_t number = 0;
    // start <= size lets a last line without '\n' be read; a text ending in '\n' yields one more
    // empty line, which is skipped.
    for (size_t start = bom; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // Lines ending in "\r\n" lose the '\r' as well.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        anyContent = true;
        if (line[0] == '[') {
            // Every header ends the current section; skipping stays set until the header is
            // accepted, so the lines of a refused section are not reported one by one.
            current = -1;
            skipping = true;
            int slot = 0;
            if (!isSlotHeader(line, &slot)) {
                problem(number, excerpt(line) +
                                    " is not a slot ([slot 1] to [slot 8]); its lines are skipped");
                continue;
            }
            // Set for out-of-range numbers too, so "[slot 9]" alone still makes the text a slot
            // file.
            anyHeader = true;
            if (slot < 1 || slot > kSlotCount) {
                problem(number, "there is no slot " + std::to_string(slot) +
                                    " (they are 1 to 8); its lines are skipped");
            } else if (seen[slot - 1]) {
                problem(number,
                        "slot " + std::to_string(slot) + " comes a second time; the first is kept");
            } else {
                seen[slot - 1] = true;
                current = slot - 1;
                skipping = false;
            }
            continue;
        }
        if (current < 0) {
            if (!skipping)
                problem(number, excerpt(line) + " stands before any slot and is skipped");
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            problem(number, excerpt(line) + " is not \"key = value\" and is skipped");
            continue;
        }
        const std::string key = lowered(trimmed(line.substr(0, equals)));
        const std::string raw = trimmed(line.substr(equals + 1));
        const int which = key == "path"     ? kPath
                          : key == "name"   ? kName
                          : key == "volume" ? kVolume
                                            : -1;
        const std::string slotName = "slot " + std::to_string(current + 1);
        if (which < 0) {
            problem(number,
                    excerpt(key) + " is no key of a slot (path, name, volume) and is skipped");
            continue;
        }
        // keySeen is set before the value is checked, so a refused first path still makes a later
        // valid path a duplicate.
        if (keySeen[current][which]) {
            problem(number, slotName + " has its " + key + " a second time; the first is kept");
            continue;
        }
        keySeen[current][which] = true;
        Slot& slot = page[current];
        if (which == kPath) {
            const std::string path = unescaped(raw);
            // A NUL can only come from the "\x00" escape, since raw NULs were refused above.
            if (path.find('\0') != std::string::npos)
                problem(number,
                        "the path of " + slotName + " holds a NUL byte; the slot is left empty");
            else if (!path.empty() && path[0] != '/')
                problem(number, "the path " + excerpt(path) +
                                    " is not absolute (starting with '/'); " + slotName +
                                    " is left empty");
            else
                slot.path = path;
        } else if (which == kName) {
            slot.name = cleanName(unescaped(raw));
        } else {
            double percent = 0.0;
            if (!parsePercent(raw, &percent)) {
                problem(number, "the volume " + excerpt(raw) + " of " + slotName +
                                    " is no number; it is 100");
                // The volume keeps the Slot default of 100.
                continue;
            }
            // "80.4" rounds to 80; "150" is kept as 100 and reported.
            const double whole = std::round(percent);
            const double kept = std::fmin(std::fmax(whole, 0.0), kFullVolume);
            if (kept != whole)
                problem(number, "the volume " + excerpt(raw) + " of " + slotName +
                                    " is not 0 to 100; it is " +
                                    std::to_string(static_cast<int>(kept)));
            slot.volumePercent = static_cast<int>(kept);
        }
    }
    // Text with lines but no header at all is no slot file: its page is dropped; text with only
    // comments and blanks is an empty page.
    if (anyContent && !anyHeader) {
        problems->push_back("it has no [slot N] line: it is not a soundboard file.");
        *damaged = true;
        return Page{};
    }
    for (Slot& slot : page) {
        // A slot without a path is reset, dropping any name or volume it was given.
        if (slot.empty())
            slot = Slot{};
        else if (slot.name.empty())
            slot.name = nameFromPath(slot.path);
    }
    return page;
}

Page SoundSlotsFile::load() {
    // Everything from an earlier load is reset, so each load's result stands alone.
    problems_.clear();
    keptAside_.clear();
    keepOldAside_ = false;
    std::string bytes, why;
    if (!base::readRegularFile(path_, kMaxFileBytes, &bytes, &why)) {
        // errno here is as readRegularFile left it; only a missing file is the normal first start,
        // with nothing to keep.
        if (errno == ENOENT) {
            loaded_ = Loaded::Missing;
            return Page{};
        }
        loaded_ = Loaded::Unreadable;
        problems_.push_back("it cannot be read: " + why + ".");
        keepOldAside_ = true;
        return Page{};
    }
    bool damaged = false;
    const Page page = parseSlots(bytes, &problems_, &damaged);
    loaded_ = damaged ? Loaded::Damaged : Loaded::FromFile;
    // Even a single skipped line makes the next save keep the old file aside, so nothing the user
    // wrote is lost.
    keepOldAside_ = !problems_.empty();
    return page;
}

bool SoundSlotsFile::save(const Page& page, std::string* why) {
    std::error_code gone;
    // The move is skipped when nothing stands at the path any more; a dangling link still counts
    // as standing there.
    if (keepOldAside_ && std::filesystem::symlink_status(path_, gone).type() !=
                             std::filesystem::file_type::not_found) {
        std::string kept, error;
        if (!moveAside(path_, &kept, &error)) {
            if (why)
                *why = "the old file could not be moved aside (" + error + "); nothing was written";
            return false;
        }
        keptAside_ = kept;
    }
    // Cleared here so that later saves replace the newly written file directly.
    keepOldAside_ = false;
    std::string error;
    if (!base::writeFileReplacing(path_, formatSlots(page), &error)) {
        if (why) *why = error;
        return false;
    }
    return true;
}

}  // namespace parlune::sounds
