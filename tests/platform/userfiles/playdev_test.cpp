// The files that cross between the program, the switcher and the
// pass-through library: PlayDev.ini, config.ini and the folders they live in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/userfiles/data_files.h"
#include "platform/userfiles/playdev_file.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
namespace data = parlune::data;
namespace playdev = parlune::playdev;

namespace {

using parlune::test::TempDir;
const auto writeBytes = parlune::test::writeFileBytes;
const auto readBytes = parlune::test::readFileBytes;

// Sets an environment variable for one scope; nullptr unsets it.
class ScopedEnv {
public:
    // Keeps the old value, if any, so the destructor can tell a variable that was unset from one
    // that was empty and put back exactly what was there; a nullptr value unsets the variable for
    // the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~ScopedEnv() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace

// Most cases are raw bytes from utf8ToUtf16le, so the reader is exercised on UTF-16LE text. The
// match is on the mixed-case word: the all-capitals line reads false, while the first case, which
// holds the word in parentheses, reads true. Plain 8-bit text reads false even though its bytes
// spell the word.
TEST(PlayDevIni, ReaderFindsTheWordInUtf16Lines) {
    const auto u16 = playdev::utf8ToUtf16le;
    struct Case {
        const char* what;
        std::string bytes;
        bool expected;
    } cases[] = {
        {"virtual device name", u16("PARLUNE-01 (Parlune Virtual Audio)"), true},
        {"word in capitals only", u16("PARLUNE-01 VIRTUAL AUDIO\n"), false},
        {"a real speaker", u16("Speaker\nsink=speaker\n"), false},
        {"empty file", "", false},
        {"word on the second line", u16("Speaker\nParlune spare\n"), true},
        {"8-bit text is not UTF-16", "Parlune\n", false},
        {"Windows line ends", u16("Speaker\r\nParlune\r\n"), true},
        {"switcher record of the virtual device",
         playdev::encode({"PARLUNE-01 (Parlune Virtual Audio)", "parlune_01", ""}), true},
        {"switcher record of a real device", playdev::encode({"Speaker", "speaker", "812:4410"}),
         false},
    };
    // One folder for every case: each case writes over the same PlayDev.ini before reading it.
    TempDir dir;
    for (const auto& c : cases) {
        writeBytes(dir.file("PlayDev.ini"), c.bytes);
        // Seeded with a marker. A file that can be read must leave the error alone whether or not
        // it holds the word; only a failure to read writes one.
        std::string error = "untouched";
        EXPECT_EQ(playdev::isParluneinPlayDeviceINI(dir.file("PlayDev.ini"), &error), c.expected)
            << c.what;
        EXPECT_EQ(error, "untouched") << c.what;
    }
}

TEST(PlayDevIni, MissingFileIsFalseWithTheSystemsReason) {
    TempDir dir;
    std::string error;
    // No file is not an exception: the answer is false, and the error carries the system's message
    // for the failed open.
    EXPECT_FALSE(playdev::isParluneinPlayDeviceINI(dir.file("absent.ini"), &error));
    EXPECT_FALSE(error.empty());
}

// What stands at PlayDev.ini's place and is no small regular file is refused
// at once with a reason: a folder used to end the switcher with an uncaught
// exception, a FIFO to hang it, /dev/zero to exhaust memory.
TEST(PlayDevIni, WhatIsNoSmallRegularFileIsRefusedWithAReason) {
    TempDir dir;
    const std::string path = dir.file("PlayDev.ini");
    // The megabyte file is 1 << 19 'P's followed by "arlune", so its one line does hold the word,
    // but only at the very end: (524288 + 6) characters at two bytes each come to 1048588 bytes. A
    // reader that took it whole would answer true, so the expected false with a reason shows that
    // the size is refused before any search.
    const struct {
        const char* what;
        std::function<void()> make;
    } kinds[] = {
        {"a folder", [&] { fs::create_directory(path); }},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
        {"a file of a megabyte",
         [&] { writeBytes(path, playdev::utf8ToUtf16le(std::string(1 << 19, 'P') + "arlune")); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        // Clears whatever the previous kind left at the path (a folder, a FIFO or a link), so each
        // kind is made on an empty place.
        fs::remove_all(path);
        kind.make();
        std::string error;
        // All three entry points are checked, because each must refuse on its own: readBytes
        // returns no value and gives a reason, readFile returns no value, and the word check
        // answers false and gives a reason.
        EXPECT_FALSE(playdev::readBytes(path, &error).has_value());
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(playdev::readFile(path).has_value());
        error.clear();
        EXPECT_FALSE(playdev::isParluneinPlayDeviceINI(path, &error));
        EXPECT_FALSE(error.empty());
    }
}

// The cases show the rule. Every control byte, including NUL, ESC, CR, LF and DEL, becomes one
// '?'. The printable rest of an escape sequence stays, so "\x1B[2J" shows as "?[2J". The
// three-byte byte-order mark and the two-byte C1 control each shrink to a single '?'.
TEST(PrintableText, ControlCharactersAndByteOrderMarksAreShownAsQuestionMarks) {
    const struct {
        std::string in, shown;
    } cases[] = {
        {"Speaker", "Speaker"},
        {"Haut-parleur \xC3\xA9", "Haut-parleur \xC3\xA9"},  // UTF-8 stays
        {"\xEF\xBB\xBFSpeaker", "?Speaker"},                 // a byte-order mark
        {std::string("a\0b", 3), "a?b"},
        {"\x1B[2Jcleared\r\n\x7F", "?[2Jcleared???"},  // escape sequences never reach the terminal
        {"x\xC2\x9By", "x?y"},                         // a C1 control (CSI)
    };
    for (const auto& c : cases) EXPECT_EQ(data::printable(c.in), c.shown) << c.in;
}

TEST(PlayDevIni, SwitcherRecordRoundTripsWithoutByteOrderMark) {
    // The friendly name mixes multi-byte UTF-8 sequences, so the round trip goes through UTF-16
    // conversion and not only ASCII.
    const playdev::Remembered device{"Haut-parleur \xC3\xA9 \xF0\x9F\x8E\xA7",
                                     "alsa_output.pci-0000_00_1f.3", "4021:88231"};
    const std::string bytes = playdev::encode(device);
    ASSERT_GE(bytes.size(), 2u);
    // 'H' followed by a zero byte: the record opens with the name's first UTF-16LE unit, with no
    // byte-order mark in front of it.
    EXPECT_EQ(bytes.substr(0, 2), std::string("H\0", 2));  // no byte-order mark
    // Whole UTF-16 units only, so the length is always even.
    EXPECT_EQ(bytes.size() % 2, 0u);
    const auto back = playdev::decode(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->friendlyName, device.friendlyName);
    EXPECT_EQ(back->sinkName, device.sinkName);
    EXPECT_EQ(back->run, device.run);
    // A record of an older switcher has no run.
    const auto older = playdev::decode(playdev::utf8ToUtf16le("Speaker\nsink=speaker\n"));
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->run, "");

    // Empty input and a record without a sink line both decode to no value: a name line alone is
    // not a record.
    EXPECT_FALSE(playdev::decode("").has_value());
    EXPECT_FALSE(playdev::decode(playdev::utf8ToUtf16le("Speaker\n")).has_value());
    // The lone lead byte cannot be converted and comes back as the replacement character, EF BF BD
    // in UTF-8, while the text around it survives.
    EXPECT_EQ(playdev::utf16leToUtf8(playdev::utf8ToUtf16le("bad \xC3 end")),
              "bad \xEF\xBF\xBD end");

    TempDir dir;
    // writeFile puts down exactly the bytes encode produces. Into a folder that does not exist it
    // fails rather than creating the folder.
    ASSERT_TRUE(playdev::writeFile(dir.file("PlayDev.ini"), device));
    EXPECT_EQ(readBytes(dir.file("PlayDev.ini")), bytes);
    EXPECT_FALSE(playdev::writeFile(dir.file("no/such/folder/PlayDev.ini"), device));
}

// Names come from the audio server, where anyone may name a device: none
// may put a line of its own into the record.
TEST(PlayDevIni, NoDeviceNameForgesALine) {
    const auto u16 = playdev::utf8ToUtf16le;
    struct Case {
        const char* what;
        playdev::Remembered device;
        bool written;
        std::string friendlyRead;  // what decode gives back
    } cases[] = {
        {"a line feed and a sink line in the description",
         {"Speaker\nsink=evil", "speaker", "1:2"},
         true,
         "Speaker?sink=evil"},
        {"a carriage return and a run line",
         {"A\r\nrun=9:9", "speaker", "1:2"},
         true,
         "A??run=9:9"},
        {"a description that starts like the sink line",
         {"sink=evil", "speaker", "1:2"},
         true,
         "sink=evil"},
        {"a C1 line end (U+0085) and a line separator kept as text",
         {"A\xC2\x85"
          "B",
          "speaker", ""},
         true,
         "A?B"},
        {"a server name with a line feed", {"Speaker", "speaker\nsink=evil", ""}, false, ""},
        {"a run with a control character", {"Speaker", "speaker", "1\n2"}, false, ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("PlayDev.ini");
        // Removes the previous case's file, so the absence check for a refused write proves that
        // this case wrote nothing.
        std::remove(path.c_str());
        EXPECT_EQ(playdev::writeFile(path, c.device), c.written);
        if (!c.written) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_TRUE(playdev::encode(c.device).empty());
            continue;
        }
        // Whatever the description held, the real sink name and run come back unchanged, so no
        // forged sink= or run= line was read.
        const auto back = playdev::readFile(path);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->sinkName, "speaker");
        EXPECT_EQ(back->friendlyName, c.friendlyRead);
        EXPECT_EQ(back->run, c.device.run);
        // The start-up check still reads the first line as before.
        EXPECT_FALSE(playdev::isParluneinPlayDeviceINI(path));
    }
    // A record written by hand or an older switcher: the first "sink=" line.
    const auto older = playdev::decode(u16("Speaker\nsomething\nsink=speaker\n"));
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->sinkName, "speaker");
    EXPECT_EQ(older->friendlyName, "something");
}

TEST(PlayDevIni, ARunIsTheProcessAndItsStartTime) {
    // rfind with a start position of 0 is a starts-with test: the run of this process begins with
    // its pid and a colon.
    const std::string mine = playdev::runOf(static_cast<long>(getpid()));
    EXPECT_EQ(mine.rfind(std::to_string(getpid()) + ":", 0), 0u) << mine;
    // The same process gives the same run twice, while another process (pid 1) gives a different
    // one.
    EXPECT_EQ(playdev::runOf(static_cast<long>(getpid())), mine);
    EXPECT_NE(playdev::runOf(1), mine);
    // With no process to read a start time from, the run is only the number, with no colon.
    EXPECT_EQ(playdev::runOf(999999999), "999999999");  // no such process
}

TEST(ConfigIni, HoldsExactlyTheNamesBytes) {
    TempDir dir;
    const std::string path = dir.file("config.ini");
    // The file holds the name's bytes with no line end. The second write replaces the first, so
    // "Hi" does not leave "akers" behind.
    ASSERT_TRUE(data::writeConfigIni(path, "Speakers"));
    EXPECT_EQ(readBytes(path), "Speakers");
    ASSERT_TRUE(data::writeConfigIni(path, "Hi"));  // replaces, never appends
    EXPECT_EQ(readBytes(path), "Hi");
    const std::string utf8Name = "Casque \xC3\xA9lectrique";
    ASSERT_TRUE(data::writeConfigIni(path, utf8Name));
    EXPECT_EQ(readBytes(path), utf8Name);

    // A missing parent folder is not created, so a failed write leaves nothing new on disk.
    EXPECT_FALSE(data::writeConfigIni(dir.file("missing/config.ini"), "Speakers"));
    EXPECT_FALSE(fs::exists(dir.file("missing")));
    // A write that cannot be completed leaves the old name.
    fs::create_directory(dir.file("folder.ini"));
    EXPECT_FALSE(data::writeConfigIni(dir.file("folder.ini"), "Speakers"));
    EXPECT_TRUE(fs::is_directory(dir.file("folder.ini")));
    EXPECT_EQ(readBytes(path), utf8Name);
}

TEST(DataFolders, FollowTheXdgVariablesWithHomeFallbacks) {
    {
        // With both variables set, the data folder is XDG_DATA_HOME/Parlune, config.ini lives
        // inside it, and PlayDev.ini lives directly in the runtime folder.
        ScopedEnv data("XDG_DATA_HOME", "/x/data"), run("XDG_RUNTIME_DIR", "/run/user/7");
        EXPECT_EQ(data::dataFolder(), "/x/data/Parlune");
        EXPECT_EQ(data::configIniPath(), "/x/data/Parlune/config.ini");
        EXPECT_EQ(data::playDevIniPath(), "/run/user/7/PlayDev.ini");
    }
    {
        // With XDG_DATA_HOME unset and XDG_RUNTIME_DIR empty, both paths fall back under HOME:
        // .local/share/Parlune for data and .cache for the per-user temporary folder.
        ScopedEnv home("HOME", "/home/ann"), data("XDG_DATA_HOME", nullptr),
            run("XDG_RUNTIME_DIR", "");
        EXPECT_EQ(data::dataFolder(), "/home/ann/.local/share/Parlune");
        EXPECT_EQ(data::perUserTempFolder(), "/home/ann/.cache");
    }
    {
        // With neither HOME nor XDG_DATA_HOME there is no data folder: the path is empty and
        // preparing fails whatever source folder is given.
        ScopedEnv home("HOME", nullptr), data("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(data::dataFolder(), "");
        EXPECT_FALSE(data::prepareDataFolder("/nowhere"));
    }
}

// An old "switcher v1" sits in the data folder beforehand, so the test can see it replaced by the
// newer copy from bin.
TEST(DataFolders, PrepareCreatesMediaAndCopiesTheSwitcher) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.file("share").c_str());
    fs::create_directories(dir.file("bin"));
    writeBytes(dir.file("bin/swaplane"), "switcher v2");
    fs::create_directories(data::dataFolder());
    writeBytes(data::switcherPath(), "switcher v1");

    ASSERT_TRUE(data::prepareDataFolder(dir.file("bin")));
    EXPECT_TRUE(fs::is_directory(data::dataFolder() + "/media"));
    EXPECT_EQ(readBytes(data::switcherPath()), "switcher v2");
    // A second prepare over an already prepared folder still succeeds. A source folder without
    // swaplane makes it fail.
    EXPECT_TRUE(data::prepareDataFolder(dir.file("bin")));  // again: harmless
    EXPECT_FALSE(data::prepareDataFolder(dir.file("empty")));
}

TEST(DataFolders, TheSwitcherIsCopiedWhateverStandsInTheDataFolder) {
    struct Case {
        const char* what;
        std::function<void(TempDir&)> arrange;
        bool copied;
    } cases[] = {
        {"a media file in the way of the folder",
         [](TempDir&) { writeBytes(data::dataFolder() + "/media", "a file"); }, true},
        {"a link at the switcher's place, to a file of the user's",
         [](TempDir& dir) {
             writeBytes(dir.file("mine.txt"), "the user's own file");
             fs::create_symlink(dir.file("mine.txt"), data::switcherPath());
         },
         true},
        {"a dangling link",
         [](TempDir& dir) { fs::create_symlink(dir.file("absent"), data::switcherPath()); }, true},
        {"a copy that is not executable",
         [](TempDir&) {
             writeBytes(data::switcherPath(), "switcher v2");
             fs::permissions(data::switcherPath(), fs::perms::owner_read | fs::perms::owner_write);
         },
         true},
        {"a folder in the way of the switcher",
         [](TempDir&) { fs::create_directories(data::switcherPath() + "/inside"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ScopedEnv data("XDG_DATA_HOME", dir.file("share").c_str());
        fs::create_directories(dir.file("bin"));
        writeBytes(dir.file("bin/swaplane"), "switcher v2");
        fs::create_directories(data::dataFolder());
        c.arrange(dir);

        std::string why;
        // Only one direction is strict: when the switcher cannot be copied, prepare must fail.
        // When it can, prepare may still fail for another reason, such as the media file in the
        // way, so its result is not checked then.
        EXPECT_FALSE(data::prepareDataFolder(dir.file("bin"), &why) && !c.copied) << why;
        // switcherCopyCurrent compares the data folder's copy with the one in bin, so it tells
        // whether prepare left a current switcher.
        EXPECT_EQ(data::switcherCopyCurrent(dir.file("bin")), c.copied) << why;
        // A link at the switcher's place is replaced, not written through: the user's file it
        // pointed at keeps its own bytes.
        if (fs::exists(dir.file("mine.txt"))) {
            EXPECT_EQ(readBytes(dir.file("mine.txt")), "the user's own file");
        }
        if (c.copied) {
            // A copied switcher is a regular file with the new bytes and is executable, even where
            // a non-executable copy stood before.
            EXPECT_FALSE(fs::is_symlink(data::switcherPath()));
            EXPECT_EQ(readBytes(data::switcherPath()), "switcher v2");
            EXPECT_EQ(access(data::switcherPath().c_str(), X_OK), 0);
        } else {
            // When the copy fails because a folder is in the way, the reason names the switcher.
            EXPECT_NE(why.find("swaplane"), std::string::npos) << why;
        }
    }
}

TEST(DataFolders, ADataFolderPathThatIsAFileIsRefusedWithAReason) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.file("share").c_str());
    fs::create_directories(dir.file("share"));
    // A plain file stands at XDG_DATA_HOME/Parlune, where the data folder should be.
    writeBytes(data::dataFolder(), "a file");
    fs::create_directories(dir.file("bin"));
    writeBytes(dir.file("bin/swaplane"), "switcher");
    std::string why;
    // Preparing is refused with a reason naming the folder, and the file in the way keeps its
    // bytes.
    EXPECT_FALSE(data::prepareDataFolder(dir.file("bin"), &why));
    EXPECT_NE(why.find("Parlune"), std::string::npos) << why;
    EXPECT_EQ(readBytes(data::dataFolder()), "a file");
}
