// The program's own settings, kept between runs in the data folder's
// settings.ini: one "key=value" line each, in UTF-8. Lines starting with '#'
// and blank lines are comments. Each setting is declared once below (its
// key, its type and its value while unset or unreadable); a key this build
// does not know is kept, line and place, when the file is written again.
//
// A file that cannot be read (a folder in the way, no permission, larger
// than kMaxBytes) or that is damaged (a NUL byte, a line that is neither a
// comment nor "key=value") gives every setting its default, and the program
// never writes over it: save() refuses and says why, so the user's file is
// there to be looked at. A missing file is the normal first run.
//
// Thread contract: a ProgramSettings is owned by one thread at a time (the
// window's, the GUI thread); load and save do file I/O, never on an audio
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace parlune::data {

// The data folder + "/settings.ini"; empty when there is no data folder.
std::string programSettingsPath();

template <typename T>
struct Setting {
    const char* key;
    T fallback;
};

namespace setting {
// The live mode: false classic, true low latency.
inline constexpr Setting<bool> lowLatency{"lowLatency", false};
// The first switch to low latency has shown what it does.
inline constexpr Setting<bool> lowLatencyExplained{"lowLatencyExplained", false};
// The window's close button hides it to the tray rather than quitting.
inline constexpr Setting<bool> keepInTray{"keepInTray", false};

// The last voice, put back at the next start once voiceRemembered is set
// (before that the start voice is shown). The applied preset or favorite
// slot is -1 when none has the applied look.
inline constexpr Setting<bool> voiceRemembered{"voiceRemembered", false};
inline constexpr Setting<bool> voiceCartoon{"voiceCartoon", false};
inline constexpr Setting<double> voicePadX{"voicePadX", 0.0};
inline constexpr Setting<double> voicePadY{"voicePadY", 0.0};
inline constexpr Setting<int64_t> voicePreset{"voicePreset", -1};
inline constexpr Setting<int64_t> voiceFavorite{"voiceFavorite", -1};
inline constexpr Setting<bool> morphOn{"morphOn", true};
inline constexpr Setting<bool> echoOn{"echoOn", false};
inline constexpr Setting<bool> reverbOn{"reverbOn", false};
inline constexpr Setting<bool> chorusOn{"chorusOn", false};
inline constexpr Setting<bool> distortionOn{"distortionOn", false};
inline constexpr Setting<bool> tremoloOn{"tremoloOn", false};
// The chosen microphone and speaker, by the name the device menus show;
// empty: the start-up choice (the default microphone, the first speaker).
inline constexpr Setting<const char*> microphoneName{"microphoneName", ""};
inline constexpr Setting<const char*> speakerName{"speakerName", ""};
}  // namespace setting

class ProgramSettings {
public:
    enum class Loaded { FromFile, Missing, Unreadable, Damaged };
    static constexpr uint64_t kMaxBytes = 64 * 1024;

    // Empty settings, all defaults, saved nowhere (no path).
    ProgramSettings() = default;
    static ProgramSettings load(const std::string& path);

    Loaded loaded() const { return loaded_; }
    // Why the file was not taken (Unreadable, Damaged) or the last save failed.
    const std::string& why() const { return why_; }

    // A value that does not read as its type gives the default. Booleans are
    // "true" or "false" (also 1 and 0, yes and no), integers plain decimals.
    bool get(Setting<bool> s) const;
    int64_t get(Setting<int64_t> s) const;
    // A decimal number ("-0.25"); not finite reads as the default.
    double get(Setting<double> s) const;
    std::string get(Setting<const char*> s) const;

    // Text is kept on one line: control characters become '?'.
    void set(Setting<bool> s, bool value);
    void set(Setting<int64_t> s, int64_t value);
    void set(Setting<double> s, double value);
    void set(Setting<const char*> s, const std::string& value);

    // Writes every line (the known, the unknown, the comments) beside the
    // file and renames it over it. False with the reason in why() when there
    // is no path, the file read at load was unreadable or damaged (it is
    // left alone), or the write failed (the old file stays).
    bool save();

    // The file's text as save() writes it.
    std::string text() const;

private:
    const std::string* find(const char* key) const;
    void put(const char* key, const std::string& value);

    std::string path_;
    Loaded loaded_ = Loaded::Missing;
    std::string why_;
    // Every line in the file's order: (key, value), or ("", line) for a
    // comment or a blank line.
    std::vector<std::pair<std::string, std::string>> lines_;
};

}  // namespace parlune::data
