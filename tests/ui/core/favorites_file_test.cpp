#include "ui/core/favorites_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

#include "tests/support/test_support.h"

namespace parlune::favorites {
namespace {

TEST(FavoritesFile, FirstStartCreatesTheDefaultTable) {
    test::TempDir dir;
    const std::string path = dir.file("favorites.dat");
    Table table{};
    EXPECT_FALSE(readFile(path, table));
    const std::string bytes = test::readFileBytes(path);
    ASSERT_EQ(bytes.size(), 640u);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(nameOf(table[slot]), "-");
        EXPECT_EQ(table[slot].padX, 1.0);
        EXPECT_EQ(table[slot].padY, 0.0);
        EXPECT_EQ(table[slot].cartoon, 0);
        // The on-disk record: "-" and its NUL, then the two doubles and the flag.
        const char* record = bytes.data() + 80 * slot;
        EXPECT_EQ(std::string(record, 2), std::string("-\0", 2));
        double x, y;
        std::memcpy(&x, record + 56, 8);
        std::memcpy(&y, record + 64, 8);
        EXPECT_EQ(x, 1.0);
        EXPECT_EQ(y, 0.0);
        EXPECT_EQ(record[72], 0);
    }
    Table again{};
    EXPECT_TRUE(readFile(path, again));
    EXPECT_EQ(std::memcmp(&again, &table, sizeof table), 0);
}

TEST(FavoritesFile, SavedSlotsComeBackAndShortFilesKeepDefaults) {
    test::TempDir dir;
    const std::string path = dir.file("favorites.dat");
    Table table = defaultTable();
    setName(table[3],
            "Deep \xC3\xA9"
            "cho");
    table[3].padX = 0.72;
    table[3].padY = 2.0;
    table[3].cartoon = 1;
    ASSERT_TRUE(writeFile(path, table));
    Table back{};
    ASSERT_TRUE(readFile(path, back));
    EXPECT_EQ(nameOf(back[3]),
              "Deep \xC3\xA9"
              "cho");
    EXPECT_EQ(back[3].padX, 0.72);
    EXPECT_EQ(back[3].padY, 2.0);
    EXPECT_EQ(back[3].cartoon, 1);

    // 200 bytes: two whole records and part of a third, which keeps its defaults.
    std::filesystem::resize_file(path, 200);
    setName(table[2], "third");
    ASSERT_TRUE(readFile(path, back));
    EXPECT_EQ(nameOf(back[1]), "-");
    EXPECT_EQ(nameOf(back[2]), "-");
    EXPECT_EQ(nameOf(back[3]), "-");
    EXPECT_EQ(back[3].cartoon, 0);

    EXPECT_FALSE(writeFile(dir.file("no/such/folder/favorites.dat"), table));
}

// What stands at favorites.dat's place and is no regular file gives the
// defaults at once (a FIFO used to block the window's start-up); a folder
// there is left as it is.
TEST(FavoritesFile, WhatIsNoRegularFileGivesTheDefaultsAtOnce) {
    test::TempDir dir;
    const std::string path = dir.file("favorites.dat");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    Table table{};
    EXPECT_FALSE(readFile(path, table));
    EXPECT_EQ(nameOf(table[0]), "-");

    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    ASSERT_TRUE(test::writeFileBytes(path + "/inside", "kept"));
    EXPECT_FALSE(readFile(path, table));
    EXPECT_EQ(nameOf(table[7]), "-");
    EXPECT_EQ(test::readFileBytes(path + "/inside"), "kept");
    EXPECT_FALSE(writeFile(path, table));
}

// Whatever stands at favorites.dat's place and cannot be read is left as it
// is (the defaults are used), and the first save moves it aside as
// favorites.dat.bad (then .bad-2, ...), so nothing the user had is lost.
TEST(FavoritesFile, WhatCannotBeReadIsNeverOverwrittenAndIsKeptAside) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
        std::function<bool(const std::string& path)> unchanged;
    };
    namespace fs = std::filesystem;
    std::vector<Case> cases = {
        {"a folder",
         [](const std::string& path) {
             fs::create_directory(path);
             test::writeFileBytes(path + "/inside", "kept");
         },
         [](const std::string& path) {
             return fs::is_directory(path) && test::readFileBytes(path + "/inside") == "kept";
         }},
        {"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
         [](const std::string& path) { return fs::is_fifo(path); }},
    };
    // Whoever may read anything (root) reads a file without permissions.
    if (geteuid() != 0)
        cases.push_back({"a file without permissions",
                         [](const std::string& path) {
                             test::writeFileBytes(path, std::string(640, 'x'));
                             chmod(path.c_str(), 0);
                         },
                         [](const std::string& path) {
                             return fs::status(path).permissions() == fs::perms::none &&
                                    fs::file_size(path) == 640;
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const std::string path = dir.file("favorites.dat");
        c.make(path);
        Table table{};
        const LoadResult loaded = loadFile(path, table);
        EXPECT_EQ(loaded.how, Loaded::Unreadable);
        EXPECT_FALSE(loaded.why.empty());
        EXPECT_EQ(nameOf(table[0]), "-");
        EXPECT_TRUE(c.unchanged(path));

        std::string kept, why;
        ASSERT_TRUE(keepAsBad(path, &kept, &why)) << why;
        EXPECT_EQ(kept, path + ".bad");
        EXPECT_TRUE(c.unchanged(kept));
        setName(table[1], "new");
        ASSERT_TRUE(writeFile(path, table));
        Table back{};
        EXPECT_EQ(loadFile(path, back).how, Loaded::FromFile);
        EXPECT_EQ(nameOf(back[1]), "new");
        // A second one finds the first kept.
        fs::remove(path);
        c.make(path);
        ASSERT_TRUE(keepAsBad(path, &kept, &why)) << why;
        EXPECT_EQ(kept, path + ".bad-2");
        EXPECT_TRUE(c.unchanged(path + ".bad"));
        chmod(kept.c_str(), 0600);
        chmod((path + ".bad").c_str(), 0600);
    }
    // Only a missing file is made anew.
    test::TempDir dir;
    Table table{};
    EXPECT_EQ(loadFile(dir.file("favorites.dat"), table).how, Loaded::Created);
    EXPECT_EQ(test::readFileBytes(dir.file("favorites.dat")).size(), 640u);
}

TEST(FavoritesFile, APointThatIsNotFiniteLoadsAsTheDefaultPoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double points[][2] = {{nan, 1.0}, {1.2, nan}, {inf, 1.0}, {1.2, -inf}, {1.2, 1.1}};
    Table table = defaultTable();
    for (size_t i = 0; i < std::size(points); ++i) {
        table[i].padX = points[i][0];
        table[i].padY = points[i][1];
        table[i].cartoon = 1;
        setName(table[i], "kept");
    }
    test::TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("favorites.dat"), table));
    Table back{};
    ASSERT_TRUE(readFile(dir.file("favorites.dat"), back));
    for (size_t i = 0; i < std::size(points); ++i) {
        SCOPED_TRACE(i);
        const bool finite = i == std::size(points) - 1;
        EXPECT_EQ(back[i].padX, finite ? 1.2 : 1.0);
        EXPECT_EQ(back[i].padY, finite ? 1.1 : 0.0);
        // The rest of the record is as stored.
        EXPECT_EQ(back[i].cartoon, 1);
        EXPECT_EQ(nameOf(back[i]), "kept");
    }
}

TEST(FavoritesFile, NamesStayWithinTheFieldOnCharacterBoundaries) {
    struct Case {
        const char* what;
        std::string given;
        std::string kept;
    };
    const std::string a55(55, 'a');
    const Case cases[] = {
        {"short", "Robot", "Robot"},
        {"exactly 55 bytes", a55, a55},
        {"longer ASCII is cut", a55 + "bc", a55},
        {"a two-byte character across the limit", std::string(54, 'a') + "\xC3\xA9",
         std::string(54, 'a')},
        {"a four-byte character across the limit", std::string(53, 'a') + "\xF0\x9F\x8E\xA7",
         std::string(53, 'a')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record record{};
        setName(record, c.given);
        EXPECT_EQ(nameOf(record), c.kept);
    }
    // A field from a file with no NUL in its 56 bytes reads as a whole-character prefix.
    Record raw{};
    std::memset(raw.name, 'x', kNameBytes);
    std::memcpy(raw.name + 54, "\xC3\xA9", 2);
    EXPECT_EQ(nameOf(raw), std::string(54, 'x'));
}

// A favorites.dat that is a link (a synced copy kept elsewhere): the save
// lands in the copy, replaced whole beside it, and the link stays a link.
TEST(FavoritesFile, ALinkedFileIsSavedAtItsTargetAndStaysALink) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        const char* linkTo;  // relative to the link's folder unless absolute
    } cases[] = {{"an absolute link", nullptr},
                 {"a relative link", "sync/favorites.dat"},
                 {"a link to a link", "hop.dat"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        fs::create_directories(dir.file("sync"));
        const std::string synced = dir.file("sync/favorites.dat");
        ASSERT_TRUE(test::writeFileBytes(synced, "older table"));
        const std::string path = dir.file("favorites.dat");
        if (!c.linkTo) {
            fs::create_symlink(synced, path);
        } else if (std::string(c.linkTo) == "hop.dat") {
            fs::create_symlink("sync/favorites.dat", dir.file("hop.dat"));
            fs::create_symlink("hop.dat", path);
        } else {
            fs::create_symlink(c.linkTo, path);
        }
        Table table = defaultTable();
        setName(table[2], "Robot");
        ASSERT_TRUE(writeFile(path, table));
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(test::readFileBytes(synced).size(), kFileBytes);
        Table back{};
        ASSERT_TRUE(readFile(path, back));
        EXPECT_EQ(nameOf(back[2]), "Robot");
        // Nothing left beside the target.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.file("sync")), {}), 1);
    }
}

}  // namespace
}  // namespace parlune::favorites
