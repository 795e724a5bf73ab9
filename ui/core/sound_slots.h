// sounds.ini: the soundboard's eight slots, each a sound file, the name the
// page shows and a volume. A text file the user may edit by hand:
//
//   # Parlune's soundboard ...
//   [slot 1]
//   path = /home/me/Sounds/air horn.mp3
//   name = Air horn
//   volume = 80
//
// - Slots are numbered 1 to 8; a slot without a section or without a path
//   is empty (a name or volume of its own is dropped). Keys are
//   path, name and volume, in any order, any case, spaces around '=' allowed.
//   Lines starting with '#' or ';' and blank lines are comments.
// - volume is a percentage 0 to 100 of the sound's own level (a linear gain:
//   50 is half the amplitude, -6 dB), in whole percent; missing, 100.
// - Values are escaped so any path survives: "\\" a backslash, "\n", "\r",
//   "\t", and "\xHH" any byte (the writer uses it for control characters,
//   bytes that are not UTF-8 and a leading or trailing space). An unknown
//   escape is kept as it is written, so a hand-typed backslash stays.
// - A path is kept byte for byte (a file system may name files in any
//   encoding) and must be absolute. A name is shown, so it is made safe:
//   bytes that are not UTF-8 and control characters become '?', and it is
//   cut to kNameMaxChars characters. A slot with a path and no name is named
//   after the file.
//
// What the reader takes and what it leaves: a line it cannot use (a key
// outside a slot, a slot number that is not 1 to 8 or comes twice (the
// first counts), an unknown key, a volume that is no number (100 then) or
// out of range (clamped), a relative path) is skipped and reported; the rest
// of the page loads. A file that cannot be read at all (no permission, a
// folder or FIFO in its place, larger than kMaxFileBytes, a read error) or
// is no slot file (a NUL byte, text without a single slot) gives an empty
// page, reported too.
//
// Either way, the file as it was is kept: the first save after such a load
// moves it aside to "sounds.ini.damaged" (".damaged-2", ... when taken) and
// then writes the page. Refusing to save would lose every slot the user
// sets until the file is repaired by hand; writing over it would lose what
// the user had written. A save that cannot move the old file aside writes
// nothing. A missing file is the normal first start, and is created at the
// first save.
//
// Thread contract: SoundSlotsFile is owned by one thread at a time (the
// window's); load and save do file I/O, never on an audio thread. The free
// functions are pure and safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace parlune::sounds {

constexpr int kSlotCount = 8;
constexpr int kNameMaxChars = 40;
constexpr int kFullVolume = 100;
// Eight slots of the longest paths, escaped, fit many times over.
constexpr uint64_t kMaxFileBytes = 256 * 1024;

struct Slot {
    std::string path;  // absolute, any bytes but NUL; empty: the slot is empty
    std::string name;  // made by cleanName
    int volumePercent = kFullVolume;

    bool empty() const { return path.empty(); }
    bool operator==(const Slot& other) const {
        return path == other.path && name == other.name && volumePercent == other.volumePercent;
    }
};
using Page = std::array<Slot, kSlotCount>;

// The data folder + "/sounds.ini"; empty when there is no data folder.
std::string soundSlotsPath();

// A name as the page may show it: bytes that are not UTF-8 and control
// characters become '?', spaces around it go, and it is cut to
// kNameMaxChars characters (never inside one).
std::string cleanName(const std::string& text);
// The name a slot gets from its file: the file's name without its extension.
std::string nameFromPath(const std::string& path);

// The page in the file's text, and back. parseSlots adds one sentence per
// problem to *problems ("line 7: ..."); *damaged is set when the text is no
// slot file at all (the page is then empty).
std::string formatSlots(const Page& page);
Page parseSlots(const std::string& text, std::vector<std::string>* problems, bool* damaged);

class SoundSlotsFile {
public:
    enum class Loaded { FromFile, Missing, Unreadable, Damaged };

    explicit SoundSlotsFile(std::string path) : path_(std::move(path)) {}

    // Reads the page: empty slots for Missing, Unreadable and Damaged.
    // problems() tells what was skipped or why nothing was taken.
    Page load();
    Loaded loaded() const { return loaded_; }
    const std::vector<std::string>& problems() const { return problems_; }

    // Replaces the file with the page (written beside it, renamed over it).
    // After a load that found problems, the old file is first moved aside
    // (keptAside() says where). False with the reason in *why when nothing
    // was written; the old file is then as it was.
    bool save(const Page& page, std::string* why = nullptr);
    const std::string& keptAside() const { return keptAside_; }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    Loaded loaded_ = Loaded::Missing;
    std::vector<std::string> problems_;
    bool keepOldAside_ = false;
    std::string keptAside_;
};

}  // namespace parlune::sounds
