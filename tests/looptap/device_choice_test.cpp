// How Looptap picks its devices from config.ini and the device names, as one
// table: each row writes (or removes) config.ini, gives the names as the
// wave layer reports them, and asks for the playback or the capture choice.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "looptap/config.h"
#include "platform/userfiles/data_files.h"
#include "platform/wave/wave.h"

namespace lt = parlune::looptap;
namespace fs = std::filesystem;

namespace {

// Selects the function a row exercises: ChoosePlaybackDevice with the name read from config.ini,
// or ChooseCaptureDevice on the names alone.
enum class Side { Playback, Capture };
// Stands for a device whose capabilities cannot be read. It is stored as an empty optional in the
// name list.
constexpr auto kNoCaps = std::nullopt;

// One table case. expected is an index into devices, or -1 when no device should be chosen. The
// firstStart pair is read only for playback rows, and its defaults say that a first start is
// pending and that a successful choice clears it.
struct Row {
    const char* what;
    Side side;
    std::optional<std::string> config;  // nullopt: no config.ini
    std::vector<std::optional<std::string>> devices;
    int expected;
    bool firstStart = true;        // before the choice
    bool firstStartAfter = false;  // after it (playback rows)
};

// Each of the four names below is longer than 31 bytes. The two card names share exactly their
// first 31 bytes, "Family 17h (Models 00h-0fh) HD ", so a comparison cut at 31 could not tell them
// apart.
const std::string kLongSecond = "USB Headset Pro Y Analog Stereo Right channel";
const std::string kSalon = "Enceinte numérique du salon — stéréo";  // cut inside "—"
const std::string kCardSpeaker = "Family 17h (Models 00h-0fh) HD Audio Controller Speaker";
const std::string kCardHeadphones = "Family 17h (Models 00h-0fh) HD Audio Controller Headphones";

// Each row is judged alone, because the test removes and rewrites config.ini before every row.
const std::vector<Row> kRows = {
    {"no config.ini: first device past the screen",
     Side::Playback,
     std::nullopt,
     {"Speaker", "Headphones"},
     0},
    {"empty first line: first device past the screen",
     Side::Playback,
     "",
     {"Speaker", "Headphones"},
     0},
    {"exact name", Side::Playback, "Headphones", {"Speaker", "Headphones"}, 1},
    {"part of a name, case kept", Side::Playback, "phones", {"Speaker", "Headphones"}, 1},
    {"names compare with their case", Side::Playback, "headphones", {"Speaker", "Headphones"}, 0},
    {"one trailing line feed removed",
     Side::Playback,
     "Headphones\n",
     {"Speaker", "Headphones"},
     1},
    {"a line end written as CR LF", Side::Playback, "Headphones\r\n", {"Speaker", "Headphones"}, 1},
    // A kept CR would look for "Headphones\r" and fall back to Speaker.
    {"a lone CR at the end", Side::Playback, "Headphones\r", {"Speaker", "Headphones"}, 1},
    {"only the first line counts",
     Side::Playback,
     "Headphones\nSpeaker",
     {"Speaker", "Headphones"},
     1},
    {"a first line longer than 99 bytes matches on its first 99",
     Side::Playback,
     "Headphones" + std::string(200, 'x'),
     {"Speaker", "Headphones" + std::string(200, 'x')},
     1},
    {"names longer than 31 are matched whole",
     Side::Playback,
     kLongSecond,
     {"USB Headset Pro X Analog Stereo Left channel", kLongSecond},
     1},
    {"outputs of one card that share their first 31 bytes",
     Side::Playback,
     kCardHeadphones,
     {kCardSpeaker, kCardHeadphones},
     1},
    {"the whole name before a longer one that contains it",
     Side::Playback,
     "Speaker",
     {"Speaker 2", "Speaker"},
     1},
    {"the screen looks at the first 31 bytes, as before",
     Side::Playback,
     "",
     {"Built-in Audio Analog Stereo (virtual)", "Fake"},
     0},
    {"UTF-8 names cut inside a character still match",
     Side::Playback,
     kSalon,
     {"Enceinte numérique du séjour — stéréo", kSalon},
     1},
    {"virtual, fake and the product name in any case are never chosen",
     Side::Playback,
     "",
     {"VIRTUAL Cable", "Line ViRtUaL out", "Fake Speaker", "FAKE",
      "PARLUNE-01 (Parlune Virtual Audio)", "parlune monitor", "pArLuNe", "Speaker"},
     7},
    {"the configured name is screened too",
     Side::Playback,
     "PARLUNE-01",
     {"Speaker", "PARLUNE-01 (Parlune Virtual Audio)"},
     0},
    {"devices whose caps cannot be read are skipped", Side::Playback, "", {kNoCaps, "Speaker"}, 1},
    {"nothing past the screen: no device, first start still pending",
     Side::Playback,
     "Speaker",
     {"Virtual Speaker", "Fake Speaker"},
     -1,
     true,
     true},
    {"later start, name not found: still the first real speaker, never device 0",
     Side::Playback,
     "Gone",
     {"PARLUNE-01 (Parlune Virtual Audio)", "Speaker", "Headphones"},
     1,
     false,
     false},

    {"capture: the remapped virtual microphone",
     Side::Capture,
     std::nullopt,
     {"Microphone", "PARLUNE-01 Microphone (Parlune Virtual Audio)"},
     1},
    {"capture: MIDI in any case is skipped, product name needs its case",
     Side::Capture,
     std::nullopt,
     {"Parlune MIDI In", "Parlune midi port", "parlune mic", "PARLUNE MIC", "Parlune Mic"},
     4},
    {"capture: the product name only in capitals does not qualify",
     Side::Capture,
     std::nullopt,
     {"PARLUNE-01 MICROPHONE"},
     -1},
    {"capture: unreadable caps skipped, first one that qualifies",
     Side::Capture,
     std::nullopt,
     {kNoCaps, "Parlune A", "Parlune B"},
     1},
};

// Points XDG_DATA_HOME at a fresh temporary folder, so config.ini and the data folder live there,
// and restores the previous value afterwards.
class DeviceChoice : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX in place, which is why the pattern is a writable array and
        // not a literal pointer.
        char pattern[] = "/tmp/looptap-choice.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataHome_ = pattern;
        const char* old = std::getenv("XDG_DATA_HOME");
        // oldDataHome_ stays empty when the variable was unset, so TearDown unsets it instead of
        // setting it to an empty string.
        if (old) oldDataHome_ = old;
        setenv("XDG_DATA_HOME", dataHome_.c_str(), 1);
    }
    void TearDown() override {
        if (oldDataHome_)
            setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
        fs::remove_all(dataHome_);
    }
    std::string dataHome_;
    std::optional<std::string> oldDataHome_;
};

}  // namespace

TEST_F(DeviceChoice, FollowsTheTable) {
    // Lies under the data folder, dataHome_/Parlune, which the second test shows dataFolder
    // returns.
    const fs::path config = fs::path(dataHome_) / "Parlune" / "config.ini";
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // Clears the previous row's file, so a row without a config sees none. Removing a path
        // that does not exist is not an error.
        fs::remove(config);
        if (row.config) {
            fs::create_directories(config.parent_path());
            // Binary mode writes the bytes exactly as given, including the CR and LF endings that
            // some rows test.
            std::ofstream(config, std::ios::binary) << *row.config;
        }
        // Capture names as the capability records cut them, playback names
        // whole.
        lt::DeviceNames names;
        // Capture names pass through capsName to be cut as the capability records cut them.
        // Playback names stay whole, and unreadable entries stay empty.
        for (const auto& device : row.devices)
            names.push_back(!device ? std::nullopt
                            : row.side == Side::Capture
                                ? std::optional(parlune::wave::capsName(*device))
                                : device);
        // Capture rows read no config and have no first-start flag, so the playback checks below
        // do not apply to them.
        if (row.side == Side::Capture) {
            EXPECT_EQ(lt::ChooseCaptureDevice(names), row.expected);
            continue;
        }
        // Reads only the first line of config.ini. The size check holds for the 210-byte row too,
        // whose line is cut to its first 99 bytes.
        const std::string wanted = lt::ReadPlaybackDeviceName();
        EXPECT_LE(wanted.size(), lt::kMaxLineChars);
        // The flag goes in and comes back out. A successful choice clears it, a row with no usable
        // device leaves it set, and a later start stays false.
        bool firstStart = row.firstStart;
        EXPECT_EQ(lt::ChoosePlaybackDevice(names, wanted, &firstStart), row.expected);
        EXPECT_EQ(firstStart, row.firstStartAfter);
    }
}

// Asking for the name creates a missing data folder. With HOME pointing at a plain file, the path
// is still built but cannot be created, so the name is empty. With neither variable set, the
// folder is empty.
TEST_F(DeviceChoice, TheDataFolderIsMadeWhenMissingAndFoundUnderHomeWithoutXdg) {
    EXPECT_EQ(parlune::data::dataFolder(), dataHome_ + "/Parlune");
    EXPECT_EQ(lt::ReadPlaybackDeviceName(), "");
    EXPECT_TRUE(fs::is_directory(dataHome_ + "/Parlune"));

    const char* home = std::getenv("HOME");
    const std::string oldHome = home ? home : "";
    unsetenv("XDG_DATA_HOME");
    const std::string plainFile = dataHome_ + "/plain-file";
    std::ofstream(plainFile) << "x";
    setenv("HOME", plainFile.c_str(), 1);
    EXPECT_EQ(parlune::data::dataFolder(), plainFile + "/.local/share/Parlune");
    EXPECT_EQ(lt::ReadPlaybackDeviceName(), "");  // cannot be made: empty name
    unsetenv("HOME");
    EXPECT_EQ(parlune::data::dataFolder(), "");
    // HOME is put back only if it was set before. XDG_DATA_HOME is restored by TearDown.
    if (home) setenv("HOME", oldHome.c_str(), 1);
}

// What stands at config.ini's place and is no file gives no name, at once: a
// FIFO used to block StartPlaying until someone wrote into it.
TEST_F(DeviceChoice, AConfigIniThatIsNoRegularFileGivesNoName) {
    // Three kinds of path that are not regular files. Each must give an empty name without waiting
    // on the read.
    const fs::path config = fs::path(dataHome_) / "Parlune" / "config.ini";
    const struct {
        const char* what;
        std::function<void()> make;
    } kinds[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(config.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(config); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", config); }},
    };
    // For each kind, the parent folder is made and any earlier kind at the same path is removed
    // before the new one is made. remove_all also handles the folder kind.
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        fs::create_directories(config.parent_path());
        fs::remove_all(config);
        kind.make();
        EXPECT_EQ(lt::ReadPlaybackDeviceName(), "");
    }
}
