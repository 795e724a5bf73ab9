// settings.ini: what each kind of file reads as, and what a save does to it.
#include "platform/userfiles/program_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "tests/support/test_support.h"

namespace parlune::data {
namespace {

namespace fs = std::filesystem;
using Loaded = ProgramSettings::Loaded;

// Test-only settings. Their defaults, 7 and "none", are what every case expects whenever the key
// is missing or its value does not parse.
constexpr Setting<int64_t> kCount{"count", 7};
constexpr Setting<const char*> kName{"name", "none"};

TEST(ProgramSettings, EachKindOfFileReadsAndSavesAsItShould) {
    struct Case {
        const char* what;
        std::optional<std::string> bytes;  // nullopt: no file
        bool folderInTheWay;
        Loaded loaded;
        bool lowLatency;
        int64_t count;
        std::string name;
        bool saves;  // a save after setting lowLatency=true writes the file
    };
    // A Damaged or Unreadable file is never saved over. Only a missing or readable file (FromFile)
    // takes a save, and only those two leave why() empty.
    const Case cases[] = {
        {"missing", std::nullopt, false, Loaded::Missing, false, 7, "none", true},
        {"empty", std::string(), false, Loaded::FromFile, false, 7, "none", true},
        {"written", "lowLatency=true\ncount=12\nname=Deep One\n", false, Loaded::FromFile, true, 12,
         "Deep One", true},
        {"blanks, comments, CR LF and no last line end",
         "# mine\r\n\r\n  lowLatency = yes \r\ncount=-3", false, Loaded::FromFile, true, -3, "none",
         true},
        {"values of the wrong type read as defaults", "lowLatency=maybe\ncount=12x\n", false,
         Loaded::FromFile, false, 7, "none", true},
        {"the last line of a key wins", "lowLatency=true\nlowLatency=false\n", false,
         Loaded::FromFile, false, 7, "none", true},
        {"a line that is not key=value", "lowLatency=true\nthis is not a setting\n", false,
         Loaded::Damaged, false, 7, "none", false},
        {"an empty key", "=true\n", false, Loaded::Damaged, false, 7, "none", false},
        {"binary", std::string("lowLatency=true\n\0\x01", 18), false, Loaded::Damaged, false, 7,
         "none", false},
        {"too large", "# " + std::string(ProgramSettings::kMaxBytes, 'x') + "\n", false,
         Loaded::Unreadable, false, 7, "none", false},
        {"a folder in the way", std::nullopt, true, Loaded::Unreadable, false, 7, "none", false},
    };
    // In the "binary" case, "lowLatency=true\n" is 16 bytes, and the NUL and 0x01 bring it to the
    // 18 given. In the "too large" case, "# " plus kMaxBytes 'x's plus a newline is kMaxBytes + 3
    // bytes, just past the limit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string path = dir.file("settings.ini");
        if (c.bytes) {
            ASSERT_TRUE(test::writeFileBytes(path, *c.bytes));
        }
        if (c.folderInTheWay) {
            ASSERT_TRUE(fs::create_directory(path));
        }
        // Whatever was read, get() never fails. On a Damaged or Unreadable file every setting
        // gives its default; the valid line before the bad one is not used either.
        ProgramSettings settings = ProgramSettings::load(path);
        EXPECT_EQ(settings.loaded(), c.loaded) << settings.why();
        EXPECT_EQ(settings.get(setting::lowLatency), c.lowLatency);
        EXPECT_EQ(settings.get(kCount), c.count);
        EXPECT_EQ(settings.get(kName), c.name);
        EXPECT_EQ(settings.why().empty(),
                  c.loaded == Loaded::FromFile || c.loaded == Loaded::Missing);

        // Every case asks for a save after changing one setting, so the saves column records
        // whether load left the settings writable.
        settings.set(setting::lowLatency, true);
        EXPECT_EQ(settings.save(), c.saves) << settings.why();
        if (c.saves) {
            // Reloading shows that the save took and that count, read from the file or defaulted,
            // was written back unchanged.
            const ProgramSettings again = ProgramSettings::load(path);
            EXPECT_EQ(again.loaded(), Loaded::FromFile);
            EXPECT_TRUE(again.get(setting::lowLatency));
            EXPECT_EQ(again.get(kCount), c.count);
        } else if (c.bytes) {
            // Never written over: the user's file is there to be looked at.
            EXPECT_EQ(test::readFileBytes(path), *c.bytes);
            // why() is also not empty after the refused save.
            EXPECT_FALSE(settings.why().empty());
        } else {
            EXPECT_TRUE(fs::is_directory(path));
        }
        // Nothing is left beside it.
        int entries = 0;
        // Counts what is in the temporary folder: exactly the settings file or folder when one was
        // there or a save happened, otherwise nothing, so no temporary file is left after a save
        // or a refusal.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            (void)entry;
            ++entries;
        }
        EXPECT_EQ(entries, c.bytes || c.folderInTheWay || c.saves ? 1 : 0);
    }
}

TEST(ProgramSettings, ASaveKeepsUnknownKeysAndCommentsInTheirPlaces) {
    test::TempDir dir;
    const std::string path = dir.file("settings.ini");
    // Unknown keys, a comment and a blank line surround the one known key.
    ASSERT_TRUE(test::writeFileBytes(
        path, "# Parlune\nlastVoice=Robot\nlowLatency=false\n\ntray=hidden\n"));
    ProgramSettings settings = ProgramSettings::load(path);
    settings.set(setting::lowLatency, true);
    settings.set(setting::lowLatencyExplained, true);
    // The known key changes in its own line. The key that was absent is appended at the end.
    // Everything else comes back byte for byte.
    ASSERT_TRUE(settings.save()) << settings.why();
    EXPECT_EQ(test::readFileBytes(path),
              "# Parlune\nlastVoice=Robot\nlowLatency=true\n\ntray=hidden\n"
              "lowLatencyExplained=true\n");
}

TEST(ProgramSettings, TextStaysOnOneLineAndNumbersRoundTrip) {
    test::TempDir dir;
    const std::string path = dir.file("settings.ini");
    ProgramSettings settings = ProgramSettings::load(path);
    // The newline in the text would start a new line "lines=true" if written raw. It is written as
    // '?', so the name stays on one line and lowLatency is still its default false on reload.
    settings.set(kName, "two\nlines=true");
    // INT64_MIN, the value with no positive counterpart, still comes back exactly.
    settings.set(kCount, INT64_MIN);
    ASSERT_TRUE(settings.save()) << settings.why();
    const ProgramSettings again = ProgramSettings::load(path);
    ASSERT_EQ(again.loaded(), Loaded::FromFile);
    EXPECT_EQ(again.get(kName), "two?lines=true");
    EXPECT_EQ(again.get(kCount), INT64_MIN);
    EXPECT_FALSE(again.get(setting::lowLatency));
}

TEST(ProgramSettings, DecimalsRoundTripAndOddTextGivesTheDefault) {
    constexpr Setting<double> kPoint{"point", 0.5};
    test::TempDir dir;
    const std::string path = dir.file("settings.ini");
    ProgramSettings settings = ProgramSettings::load(path);
    settings.set(kPoint, -0.1234567890123);
    ASSERT_TRUE(settings.save()) << settings.why();
    // Thirteen significant digits come back as the same double, so the save keeps full precision.
    EXPECT_DOUBLE_EQ(ProgramSettings::load(path).get(kPoint), -0.1234567890123);
    // A comma (a German locale's decimal mark), trailing text, and numbers
    // that are not finite all read as the default.
    for (const char* text : {"0,25", "1.5x", "nan", "inf", "1e999", ""}) {
        ASSERT_TRUE(test::writeFileBytes(path, std::string("point=") + text + "\n"));
        EXPECT_DOUBLE_EQ(ProgramSettings::load(path).get(kPoint), 0.5) << text;
    }
}

TEST(ProgramSettings, AFailedWriteLeavesWhatIsThereAndSaysWhy) {
    test::TempDir dir;
    const std::string path = dir.file("settings.ini");
    ASSERT_TRUE(test::writeFileBytes(path, "lowLatency=false\n"));
    ProgramSettings settings = ProgramSettings::load(path);
    ASSERT_EQ(settings.loaded(), ProgramSettings::Loaded::FromFile);
    settings.set(setting::lowLatency, true);

    // A folder that took the file's place after the load (the rename over it
    // fails, also for root): it stays, with nothing left beside it.
    fs::remove(path);
    // The folder is made after load, so the save has to find it when it writes.
    fs::create_directories(path + "/inside");
    EXPECT_FALSE(settings.save());
    // The reason names the path, and the single directory entry left shows that the temporary file
    // beside it was removed.
    EXPECT_NE(settings.why().find(path), std::string::npos) << settings.why();
    EXPECT_TRUE(fs::is_directory(path + "/inside"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    fs::remove_all(path);

    // A folder that cannot be written: the old file stays.
    if (::geteuid() != 0) {
        // Skipped for root, who can write into a folder of mode 0500 anyway. The mode is put back
        // before reading, so the check and the folder's cleanup can reach the file.
        ASSERT_TRUE(test::writeFileBytes(path, "lowLatency=false\n"));
        ::chmod(dir.path().c_str(), 0500);
        EXPECT_FALSE(settings.save());
        ::chmod(dir.path().c_str(), 0700);
        EXPECT_EQ(test::readFileBytes(path), "lowLatency=false\n");
    }

    // Without a path (no data folder) nothing is written either.
    ProgramSettings nowhere;
    // A default-constructed ProgramSettings has no path, so save refuses and gives a reason
    // instead of writing somewhere.
    nowhere.set(setting::lowLatency, true);
    EXPECT_FALSE(nowhere.save());
    EXPECT_FALSE(nowhere.why().empty());
}

TEST(ProgramSettings, ThePathIsInTheDataFolder) {
    // The old value is copied before setenv changes the environment, so it can be put back
    // afterwards, or the variable unset if it had none.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string before = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/somewhere", 1);
    EXPECT_EQ(programSettingsPath(), "/somewhere/Parlune/settings.ini");
    if (saved)
        ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace parlune::data
