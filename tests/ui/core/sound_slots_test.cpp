// The soundboard's slot file: any page survives its text; hand edits are
// taken as far as they make sense and every line left out is reported;
// names are made safe and cut on character boundaries; a file that cannot
// be taken is never written over but moved aside at the first save.
#include "ui/core/sound_slots.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace parlune::sounds {
namespace {

// A problem is shown to the user: one line, no control characters.
bool printableLine(const std::string& text) {
    // The cast matters where char is signed: without it every byte from 0x80 up would compare
    // below 0x20 and be refused, when only ASCII controls and DEL are meant to fail.
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

// Each line gets its own trailing newline, so failure messages show one problem per row. An empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Each case is built into a page, formatted, then parsed back. The text must parse with no
// problems and without being flagged damaged. Every one of the kSlotCount slots must come back
// field by field, the empty ones included.
TEST(SoundSlots, AnyPageComesBackFromItsText) {
    struct Case {
        const char* label;
        std::map<int, Slot> slots;
    };
    const std::vector<Case> cases = {
        {"no slots", {}},
        {"plain", {{0, {"/home/me/horn.wav", "Horn", 100}}, {7, {"/b.flac", "B", 0}}}},
        {"every slot",
         {{0, {"/1.wav", "1", 1}},
          {1, {"/2.wav", "2", 2}},
          {2, {"/3.wav", "3", 3}},
          {3, {"/4.wav", "4", 4}},
          {4, {"/5.wav", "5", 5}},
          {5, {"/6.wav", "6", 6}},
          {6, {"/7.wav", "7", 7}},
          {7, {"/8.wav", "8", 8}}}},
        {"spaces at the edges", {{2, {"/music/ trailing and leading .mp3 ", "a b", 50}}}},
        {"the file's own characters",
         {{3, {"/a=b/#not a comment/[slot 2]/;x\\y\\\\z\\x41.ogg", "=#;[slot 1]\\n", 75}}}},
        {"control characters in a path", {{4, {"/odd\nname\r\twith\x01\x7F.wav", "Odd", 100}}}},
        {"bytes that are not UTF-8 in a path",
         {{5,
           {"/latin1/caf\xE9/\xC2\x85/\xFF\xFE.wav", "Caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x8E\xB5",
            33}}}},
    };
    // Slots missing from a case's map stay as the value-initialised Page leaves them, so the "no
    // slots" case round-trips a wholly empty page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Page page{};
        for (const auto& [index, slot] : c.slots) page[index] = slot;
        const std::string text = formatSlots(page);
        // One line per value, and text any editor shows as it is.
        for (size_t i = 0; i < text.size(); ++i) {
            // Any byte from 0x20 up passes, and so does newline. The path holding \n, \r, \t and
            // \x01 can therefore only pass if formatSlots writes those bytes in some other form.
            const auto byte = static_cast<unsigned char>(text[i]);
            ASSERT_TRUE(byte >= 0x20 || byte == '\n') << "byte " << i << " of\n" << text;
        }
        std::vector<std::string> problems;
        // Starting at true means the EXPECT_FALSE below only passes if parseSlots really clears
        // the flag.
        bool damaged = true;
        const Page back = parseSlots(text, &problems, &damaged);
        EXPECT_FALSE(damaged);
        EXPECT_TRUE(problems.empty()) << joined(problems) << text;
        // Paths, names and volumes are compared separately, so a failure names the field and,
        // through the trace, the slot.
        for (int slot = 0; slot < kSlotCount; ++slot) {
            SCOPED_TRACE(slot);
            EXPECT_EQ(back[slot].path, page[slot].path);
            EXPECT_EQ(back[slot].name, page[slot].name);
            EXPECT_EQ(back[slot].volumePercent, page[slot].volumePercent);
        }
    }
}

// A hand-edited file: what each slot becomes and which problems are told
// (by a part of their sentence, and by their count).
TEST(SoundSlots, HandEditsAreTakenAsFarAsTheyMakeSense) {
    struct Case {
        const char* label;
        std::string text;
        std::map<int, Slot> slots;  // the rest are empty
        std::vector<std::string> problems;
    };
    // The volume case shows the rules at work. "33.6" rounds to 34, "150" clamps to 100 and "-5"
    // to 0. Text that is no number falls back to 100, and so do "1e2", an empty value and "nan". A
    // slot with a path but no name takes its name from the path, as "My Horn" does. A slot with no
    // path stays empty, whatever name or volume it has, and gives no problem. Problem line numbers
    // count the text's lines from 1.
    const std::vector<Case> cases = {
        {"loose spelling",
         "\xEF\xBB\xBF; a comment\r\n\r\n  [ SLOT 2 ]  \r\n  PATH=/a.wav \r\nName =  Horn\r\n"
         "VOLUME= 80 %\r\n# the end",
         {{1, {"/a.wav", "Horn", 80}}},
         {}},
        {"missing fields",
         "[slot 1]\npath = /x/My Horn.mp3\n[slot 2]\nname = no file\nvolume = 20\n[slot 3]\n",
         {{0, {"/x/My Horn.mp3", "My Horn", 100}}},
         {}},
        {"volumes",
         "[slot 1]\npath=/1\nvolume=33.6\n[slot 2]\npath=/2\nvolume=150\n"
         "[slot 3]\npath=/3\nvolume=-5\n[slot 4]\npath=/4\nvolume=loud\n"
         "[slot 5]\npath=/5\nvolume=1e2\n[slot 6]\npath=/6\nvolume=\n[slot "
         "7]\npath=/7\nvolume=nan\n",
         {{0, {"/1", "1", 34}},
          {1, {"/2", "2", 100}},
          {2, {"/3", "3", 0}},
          {3, {"/4", "4", 100}},
          {4, {"/5", "5", 100}},
          {5, {"/6", "6", 100}},
          {6, {"/7", "7", 100}}},
         {"line 6: the volume \"150\" of slot 2 is not 0 to 100; it is 100",
          "line 9: the volume \"-5\" of slot 3 is not 0 to 100; it is 0",
          "line 12: the volume \"loud\" of slot 4 is no number; it is 100",
          "line 18: the volume \"\"", "line 21: the volume \"nan\""}},
        {"slot numbers",
         "[slot 9]\npath=/nine\n[slot 0]\npath=/zero\n[slot x]\npath=/x\n[sound 1]\npath=/s\n"
         "[slot 3\npath=/open\n[slot 3]\npath=/three\n[slot 3]\npath=/again\n[slot -1]\npath=/m\n",
         {{2, {"/three", "three", 100}}},
         {"line 1: there is no slot 9", "line 3: there is no slot 0",
          "line 5: \"[slot x]\" is not a slot", "line 7: \"[sound 1]\" is not a slot",
          "line 9: \"[slot 3\" is not a slot",
          "line 13: slot 3 comes a second time; the first is kept",
          "line 15: there is no slot -1"}},
        {"lines that are no settings",
         "path=/before\n[slot 4]\npath=/a.wav\npath=/b.wav\nname=A\nNAME=B\ncolour=red\njust "
         "words\n"
         "volume=10\nvolume=20\n",
         {{3, {"/a.wav", "A", 10}}},
         {"line 1: \"path=/before\" stands before any slot",
          "line 4: slot 4 has its path a second time; the first is kept",
          "line 6: slot 4 has its name a second time", "line 7: \"colour\" is no key of a slot",
          "line 8: \"just words\" is not \"key = value\"",
          "line 10: slot 4 has its volume a second"}},
        {"paths",
         "[slot 1]\npath=music/a.wav\nname=Relative\n[slot 2]\npath=~/a.wav\n"
         "[slot 3]\npath=/a\\x00b.wav\n[slot 4]\npath=/C:\\music\\x4\\x4g.wav\n",
         {{3, {"/C:\\music\\x4\\x4g.wav", "C:\\music\\x4\\x4g", 100}}},
         {"line 2: the path \"music/a.wav\" is not absolute", "line 5: the path \"~/a.wav\"",
          "line 7: the path of slot 3 holds a NUL byte; the slot is left empty"}},
        {"names",
         "[slot 1]\npath=/1\nname=Caf\xE9 \\x07bell \x1B[31mred\n"
         "[slot 2]\npath=/2\nname=" +
             std::string(60, 'x') +
             "\n"
             "[slot 3]\npath=/3\nname=\\x20  \\x20 \n[slot "
             "4]\npath=/4\nname=\xC0\xAF\xED\xA0\x80\n",
         {{0, {"/1", "Caf? ?bell ?[31mred", 100}},
          {1, {"/2", std::string(40, 'x'), 100}},
          {2, {"/3", "3", 100}},
          {3, {"/4", "?????", 100}}},
         {}},
        {"only comments", "# nothing yet\n\n; still nothing\n", {}, {}},
        {"nothing", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> problems;
        // Set to true first, so the check shows parseSlots writes false even for text it takes.
        bool damaged = true;
        const Page page = parseSlots(c.text, &problems, &damaged);
        EXPECT_FALSE(damaged);
        for (int slot = 0; slot < kSlotCount; ++slot) {
            SCOPED_TRACE(slot);
            const auto expected = c.slots.find(slot);
            // A slot not listed in the case must equal a default Slot in every field.
            const Slot want = expected == c.slots.end() ? Slot{} : expected->second;
            EXPECT_EQ(page[slot].path, want.path);
            EXPECT_EQ(page[slot].name, want.name);
            EXPECT_EQ(page[slot].volumePercent, want.volumePercent);
        }
        // The count is checked on its own because the matching below only looks at leading parts.
        // Two wanted prefixes could both match one told problem.
        EXPECT_EQ(problems.size(), c.problems.size()) << joined(problems);
        for (const std::string& want : c.problems) {
            bool found = false;
            // A match is a problem that starts with the wanted text; a hit in the middle does not
            // count.
            for (const std::string& told : problems) found = found || told.find(want) == 0;
            EXPECT_TRUE(found) << "no \"" << want << "\" in\n" << joined(problems);
        }
        // Every problem must be a single printable line ending in a period, whatever bytes the
        // edited file held.
        for (const std::string& told : problems) {
            EXPECT_TRUE(printableLine(told)) << told;
            EXPECT_EQ(told.back(), '.') << told;
        }
    }
}

// Text with a NUL byte, or without any "[slot N]" header, is flagged damaged and gives an
// all-empty page. The reason is in the last problem told.
TEST(SoundSlots, TextThatIsNoSlotFileGivesAnEmptyPage) {
    const std::pair<std::string, const char*> cases[] = {
        {std::string("[slot 1]\npath=/a.wav\0\n", 22), "NUL byte"},
        {"Dear diary,\ntoday I = happy\n", "no [slot N] line"},
        {"\x89PNG\r\n\x1a\nIHDR", "no [slot N] line"},
        {"[sound 1]\npath=/a.wav\n", "no [slot N] line"},
    };
    for (const auto& [text, because] : cases) {
        SCOPED_TRACE(because);
        std::vector<std::string> problems;
        // Starts false so EXPECT_TRUE shows parseSlots sets the flag itself.
        bool damaged = false;
        const Page page = parseSlots(text, &problems, &damaged);
        EXPECT_TRUE(damaged);
        for (const Slot& slot : page) EXPECT_TRUE(slot.empty());
        ASSERT_FALSE(problems.empty());
        EXPECT_NE(problems.back().find(because), std::string::npos) << joined(problems);
    }
}

TEST(SoundSlots, NamesAreShownSafelyAndCutOnCharacterBoundaries) {
    // e is two bytes and note is four. Forty notes are 160 bytes but 40 characters, so the cut
    // counts characters, not bytes.
    const std::string e = "\xC3\xA9", note = "\xF0\x9F\x8E\xB5";
    std::string fortyNotes, fortyOneE;
    for (int i = 0; i < 40; ++i) fortyNotes += note;
    for (int i = 0; i < 41; ++i) fortyOneE += e;
    const std::pair<std::string, std::string> names[] = {
        {"  Air horn  ", "Air horn"},
        {fortyNotes, fortyNotes},
        {fortyNotes + "x", fortyNotes},
        {fortyOneE, fortyOneE.substr(0, 80)},
        {std::string(39, 'a') + " b", std::string(39, 'a')},  // no space left at the cut
        {"tab\there\nnew", "tab?here?new"},
        {"\xEF\xBB\xBF"
         "bom",
         "?bom"},
        {"c1 \xC2\x9B"
         "x",
         "c1 ?x"},
        {"cut \xE2\x9C", "cut ??"},
        {"lone \x80 tail", "lone ? tail"},
    };
    for (const auto& [raw, shown] : names) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(cleanName(raw), shown);
    }
    // A name from a path is its last component without the last extension only: "archive.tar.gz"
    // gives "archive.tar", and ".hidden" stays whole. It is then cleaned by the same rules as
    // cleanName, as the Latin-1 byte, the newline and the 40-character cut show.
    const std::pair<std::string, std::string> paths[] = {
        {"/x/My Horn.mp3", "My Horn"},
        {"/x/archive.tar.gz", "archive.tar"},
        {"/x/.hidden", ".hidden"},
        {"/x/noext", "noext"},
        {"/x/caf\xE9.wav", "caf?"},
        {"/x/line\nbreak.wav", "line?break"},
        {"/x/" + fortyOneE + ".ogg", fortyOneE.substr(0, 80)},
    };
    for (const auto& [path, name] : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(nameFromPath(path), name);
    }
}

// The environment is process-wide, so both variables are saved and put back for the tests that
// follow. With XDG_DATA_HOME set, the file is "Parlune/sounds.ini" inside it. With neither it nor
// HOME set, there is no path at all.
TEST(SoundSlots, TheFileLivesInTheDataFolder) {
    const char* home = std::getenv("HOME");
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // The values are copied into strings because the pointers getenv returns may not survive
    // setenv and unsetenv.
    const std::string savedHome = home ? home : "", savedXdg = xdg ? xdg : "";
    setenv("XDG_DATA_HOME", "/data home", 1);
    EXPECT_EQ(soundSlotsPath(), "/data home/Parlune/sounds.ini");
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_EQ(soundSlotsPath(), "");
    // Only variables that were set before are set again; ones that were absent stay unset.
    if (home) setenv("HOME", savedHome.c_str(), 1);
    if (xdg) setenv("XDG_DATA_HOME", savedXdg.c_str(), 1);
}

// A missing file loads as an empty page with no problems, and loading does not create it. The
// first save writes it, and a second object reads the same page back.
TEST(SoundSlotsFile, FirstStartIsEmptyAndTheFirstSaveCreatesTheFile) {
    test::TempDir dir;
    SoundSlotsFile file(dir.file("sounds.ini"));
    Page page = file.load();
    EXPECT_EQ(file.loaded(), SoundSlotsFile::Loaded::Missing);
    EXPECT_TRUE(file.problems().empty());
    for (const Slot& slot : page) EXPECT_TRUE(slot.empty());
    EXPECT_FALSE(std::filesystem::exists(file.path()));

    page[2] = {"/home/me/horn.wav", "Horn", 70};
    std::string why;
    ASSERT_TRUE(file.save(page, &why)) << why;
    // Nothing existed before the save, so nothing is moved aside.
    EXPECT_EQ(file.keptAside(), "");
    SoundSlotsFile again(file.path());
    EXPECT_EQ(again.load(), page);
    EXPECT_EQ(again.loaded(), SoundSlotsFile::Loaded::FromFile);

    // The save fails and fills why when the folder does not exist, so save does not create missing
    // folders.
    SoundSlotsFile nowhere(dir.file("no/such/folder/sounds.ini"));
    nowhere.load();
    EXPECT_FALSE(nowhere.save(page, &why));
    EXPECT_FALSE(why.empty());
}

// Whatever could not be taken as it was stays on disk: load never writes,
// and the first save moves it aside (to a free name) before it writes the
// page; later saves just replace the file.
TEST(SoundSlotsFile, WhatCouldNotBeTakenIsKeptAsideAtTheFirstSave) {
    struct Case {
        const char* label;
        std::function<void(const std::string&)> make;
        SoundSlotsFile::Loaded loaded;
        const char* because;
        Page page;  // what the load gives
    };
    // This is what the "volume=9000" file loads as: volume clamped to 100, name taken from the
    // path. It loads FromFile, yet still counts as not taken as it was, so it is moved aside like
    // the others.
    Page partial{};
    partial[0] = {"/a.wav", "a", 100};
    const std::vector<Case> cases = {
        {"damaged",
         [](const std::string& path) { test::writeFileBytes(path, "not a soundboard at all\n"); },
         SoundSlotsFile::Loaded::Damaged, "no [slot N] line", Page{}},
        {"a problem in a line",
         [](const std::string& path) {
             test::writeFileBytes(path, "[slot 1]\npath=/a.wav\nvolume=9000\n");
         },
         SoundSlotsFile::Loaded::FromFile, "line 3: the volume", partial},
        {"larger than a slot file",
         [](const std::string& path) {
             // 300000 '#' bytes put the file past the size a slot file may have, so it is
             // Unreadable and nothing in it is taken.
             test::writeFileBytes(path, "[slot 1]\npath=/a.wav\n" + std::string(300000, '#'));
         },
         SoundSlotsFile::Loaded::Unreadable, "is larger than", Page{}},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         SoundSlotsFile::Loaded::Unreadable, "is a folder", Page{}},
        {"a FIFO", [](const std::string& path) { ::mkfifo(path.c_str(), 0600); },
         SoundSlotsFile::Loaded::Unreadable, "not a regular file", Page{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh folder for each case, so every case's first save finds "sounds.ini.damaged"
        // free.
        test::TempDir dir;
        const std::string path = dir.file("sounds.ini");
        c.make(path);
        // symlink_status does not follow links. The recorded type is used to check that load
        // leaves the path as it found it and that the move keeps the same kind of object.
        const auto type = std::filesystem::symlink_status(path).type();
        // (A FIFO is never opened here: the read would wait for a writer.)
        const auto bytesOf = [&](const std::string& at) {
            return type == std::filesystem::file_type::regular ? test::readFileBytes(at) : "";
        };
        // For a folder or FIFO this is "", so the byte comparisons only mean something for regular
        // files.
        const std::string before = bytesOf(path);

        SoundSlotsFile file(path);
        EXPECT_EQ(file.load(), c.page);
        EXPECT_EQ(file.loaded(), c.loaded);
        ASSERT_FALSE(file.problems().empty());
        EXPECT_NE(joined(file.problems()).find(c.because), std::string::npos)
            << joined(file.problems());
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), type);
        EXPECT_EQ(bytesOf(path), before);

        Page page{};
        page[5] = {"/new.wav", "New", 40};
        std::string why;
        // The first save moves the old object, whatever its kind, to ".damaged" unchanged, and
        // only then writes the page at the path.
        ASSERT_TRUE(file.save(page, &why)) << why;
        EXPECT_EQ(file.keptAside(), path + ".damaged");
        EXPECT_EQ(std::filesystem::symlink_status(path + ".damaged").type(), type);
        EXPECT_EQ(bytesOf(path + ".damaged"), before);
        // A new object reads the written file with no problems, so the save wrote a clean file
        // where the folder or FIFO stood.
        SoundSlotsFile saved(path);
        EXPECT_EQ(saved.load(), page);
        EXPECT_TRUE(saved.problems().empty()) << joined(saved.problems());

        // Once the old file is kept aside, a second save through the same object replaces the file
        // in place. No ".damaged-2" appears.
        page[5].volumePercent = 41;
        ASSERT_TRUE(file.save(page, &why)) << why;
        EXPECT_FALSE(std::filesystem::exists(path + ".damaged-2"));
        EXPECT_EQ(saved.load(), page);
    }
}

TEST(SoundSlotsFile, ASaveThatCannotKeepTheOldFileWritesNothing) {
    test::TempDir dir;
    const std::string path = dir.file("sounds.ini");
    // Text with no slot header loads as damaged, so the first save must move it aside.
    ASSERT_TRUE(test::writeFileBytes(path, "garbage\n"));
    // An earlier aside copy is never replaced: the next free name is taken.
    ASSERT_TRUE(test::writeFileBytes(path + ".damaged", "older garbage\n"));
    SoundSlotsFile file(path);
    file.load();
    Page page{};
    page[0] = {"/a.wav", "A", 100};
    ASSERT_TRUE(file.save(page));
    // ".damaged" is already taken, so the first free name, "-2", is used. Both older and newer
    // copies keep their bytes.
    EXPECT_EQ(file.keptAside(), path + ".damaged-2");
    EXPECT_EQ(test::readFileBytes(path + ".damaged"), "older garbage\n");
    EXPECT_EQ(test::readFileBytes(path + ".damaged-2"), "garbage\n");

    // Every name beside it taken: the damaged file stays where it is.
    ASSERT_TRUE(test::writeFileBytes(path, "garbage again\n"));
    // With ".damaged" and "-2" already present, this fills "-3" to "-99". The save is expected to
    // fail, so no name past "-99" may be used.
    for (int n = 3; n < 100; ++n)
        ASSERT_TRUE(test::writeFileBytes(path + ".damaged-" + std::to_string(n), ""));
    SoundSlotsFile full(path);
    full.load();
    std::string why;
    // The save fails and why tells that the old file could not be moved aside. The damaged file
    // keeps its bytes: nothing is written when the old file cannot be kept.
    EXPECT_FALSE(full.save(page, &why));
    EXPECT_NE(why.find("could not be moved aside"), std::string::npos) << why;
    EXPECT_EQ(test::readFileBytes(path), "garbage again\n");
}

}  // namespace
}  // namespace parlune::sounds
