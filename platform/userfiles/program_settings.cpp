/*
 * Loads settings.ini into an ordered list of lines, answers typed reads and writes against that
 * list, and writes the whole list back. load sets the Loaded state and why_ that save later
 * checks, so an unreadable or damaged file is never written over. find and put both search from
 * the end, so reads and writes agree on which duplicate line counts.
 */
#include "platform/userfiles/program_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <locale>
#include <sstream>

#include "platform/base/files.h"
#include "platform/userfiles/data_files.h"

namespace parlune::data {
namespace {

// Only spaces and tabs count as blanks: " a b " becomes "a b", and a line of blanks becomes empty.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isComment(const std::string& line) {
    const std::string t = trimmed(line);
    return t.empty() || t[0] == '#';
}

}  // namespace

std::string programSettingsPath() {
    const std::string folder = dataFolder();
    return folder.empty() ? "" : folder + "/settings.ini";
}

ProgramSettings ProgramSettings::load(const std::string& path) {
    ProgramSettings settings;
    settings.path_ = path;
    std::string bytes, error;
    if (!base::readRegularFile(path, kMaxBytes, &bytes, &error)) {
        struct stat st {};
        // The read failed; lstat tells a file that does not exist apart from one that exists but
        // could not be taken, and only the latter keeps a reason.
        const bool missing = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
        settings.loaded_ = missing ? Loaded::Missing : Loaded::Unreadable;
        if (settings.loaded_ == Loaded::Unreadable) settings.why_ = path + ": " + error;
        return settings;
    }
    const auto damaged = [&](const std::string& why) {
        settings.loaded_ = Loaded::Damaged;
        settings.why_ = path + ": " + why;
        // Clearing the lines makes every get give its default, and the Damaged state makes save
        // refuse.
        settings.lines_.clear();
        return settings;
    };
    if (bytes.find('\0') != std::string::npos) return damaged("holds a NUL byte, not text");
    size_t start = 0;
    int number = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        // Moving start past the line feed first means a final line feed adds no empty line at the
        // end.
        start = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (isComment(line)) {
            // Comments and blank lines keep their whole text, leading blanks included, so text()
            // writes them back unchanged.
            settings.lines_.emplace_back(std::string(), line);
            continue;
        }
        const size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? "" : trimmed(line.substr(0, equals));
        if (key.empty()) return damaged("line " + std::to_string(number) + " is not \"key=value\"");
        settings.lines_.emplace_back(key, trimmed(line.substr(equals + 1)));
    }
    settings.loaded_ = Loaded::FromFile;
    return settings;
}

const std::string* ProgramSettings::find(const char* key) const {
    // The last line of a key counts, as a later line is a later edit.
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

// Overwrites the line find would return, keeping its place in the file; earlier duplicates stay in
// the text but are shadowed. A new key goes at the end.
void ProgramSettings::put(const char* key, const std::string& value) {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
        if (it->first == key) {
            it->second = value;
            return;
        }
    lines_.emplace_back(key, value);
}

bool ProgramSettings::get(Setting<bool> s) const {
    const std::string* value = find(s.key);
    if (!value) return s.fallback;
    // Only these exact lowercase spellings count, so "True" reads as the fallback.
    if (*value == "true" || *value == "1" || *value == "yes") return true;
    if (*value == "false" || *value == "0" || *value == "no") return false;
    return s.fallback;
}

int64_t ProgramSettings::get(Setting<int64_t> s) const {
    const std::string* value = find(s.key);
    if (!value || value->empty()) return s.fallback;
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(value->c_str(), &end, 10);
    // errno catches overflow beyond long long, and a nonzero *end catches trailing text such as
    // "12px".
    if (errno != 0 || *end != '\0') return s.fallback;
    return number;
}

double ProgramSettings::get(Setting<double> s) const {
    const std::string* value = find(s.key);
    if (!value || value->empty()) return s.fallback;
    // The C locale's decimal point, whatever the user's locale is.
    std::istringstream in(*value);
    in.imbue(std::locale::classic());
    double number = 0.0;
    in >> number;
    // Not reaching the end rejects leftovers: "0,5" reads 0, stops at the comma and so gives the
    // fallback.
    if (!in || !in.eof() || !std::isfinite(number)) return s.fallback;
    return number;
}

std::string ProgramSettings::get(Setting<const char*> s) const {
    const std::string* value = find(s.key);
    return value ? *value : s.fallback;
}

void ProgramSettings::set(Setting<bool> s, bool value) { put(s.key, value ? "true" : "false"); }

void ProgramSettings::set(Setting<int64_t> s, int64_t value) { put(s.key, std::to_string(value)); }

void ProgramSettings::set(Setting<double> s, double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // 17 significant digits are enough for any double to read back as the same value.
    out << std::setprecision(17) << value;
    put(s.key, out.str());
}

void ProgramSettings::set(Setting<const char*> s, const std::string& value) {
    // Surrounding blanks would be trimmed away at the next load.
    put(s.key, trimmed(printable(value)));
}

std::string ProgramSettings::text() const {
    std::string text;
    for (const auto& [key, value] : lines_)
        text += key.empty() ? value + "\n" : key + "=" + value + "\n";
    return text;
}

bool ProgramSettings::save() {
    // Empty for a default-constructed object, or when programSettingsPath found no data folder.
    if (path_.empty()) {
        why_ = "no data folder to keep the settings in";
        return false;
    }
    if (loaded_ == Loaded::Unreadable || loaded_ == Loaded::Damaged) {
        // why_ still says what is wrong with the file.
        return false;
    }
    std::string error;
    if (!base::writeFileReplacing(path_, text(), &error)) {
        why_ = path_ + ": " + error;
        return false;
    }
    why_.clear();
    return true;
}

}  // namespace parlune::data
