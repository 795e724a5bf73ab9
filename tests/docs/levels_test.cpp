// The developer map's level table (docs/DEVELOPING.md, "## Levels") against
// the code: every folder it names exists, every source folder is in it, and
// no file includes a folder above its own level. Within a level a folder
// may include only the folders listed before it in that row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Room {
    std::string folder;  // "platform/vdev", no trailing slash
    int level = 0;
    int order = 0;  // place in its row
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The rows of the table after "## Levels": `| N | `a/`, `b/` | job |`.
std::vector<Room> readLevels(const std::string& map) {
    std::vector<Room> rooms;
    const size_t start = map.find("\n## Levels");
    if (start == std::string::npos) return rooms;
    std::istringstream lines(map.substr(start + 1));
    std::string line;
    std::getline(lines, line);  // the heading
    bool inTable = false;
    const std::regex row(R"(^\|\s*(\d+)\s*\|([^|]*)\|)");
    const std::regex folder("`([a-z_/]+)/`");
    while (std::getline(lines, line)) {
        if (line.rfind("#", 0) == 0) break;
        std::smatch m;
        if (!std::regex_search(line, m, row)) {
            if (inTable && line.rfind("|", 0) != 0) break;
            continue;
        }
        inTable = true;
        const int level = std::stoi(m[1]);
        const std::string cell = m[2];
        int order = 0;
        for (auto it = std::sregex_iterator(cell.begin(), cell.end(), folder);
             it != std::sregex_iterator(); ++it)
            rooms.push_back({(*it)[1], level, order++});
    }
    return rooms;
}

// The room a path belongs to: the longest folder of the table it lies in.
const Room* roomOf(const std::vector<Room>& rooms, const std::string& path) {
    const Room* best = nullptr;
    for (const Room& room : rooms)
        if (path.rfind(room.folder + "/", 0) == 0 &&
            (!best || room.folder.size() > best->folder.size()))
            best = &room;
    return best;
}

bool isSource(const fs::path& path) {
    const std::string name = path.filename().string();
    for (const char* end : {".cpp", ".h", ".h.in", ".c"})
        if (name.size() > std::strlen(end) &&
            name.compare(name.size() - std::strlen(end), std::string::npos, end) == 0)
            return true;
    return false;
}

class Levels : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = PARLUNE_SOURCE_DIR;
        rooms_ = readLevels(readText(root_ / "docs" / "DEVELOPING.md"));
        ASSERT_FALSE(rooms_.empty()) << "docs/DEVELOPING.md has no level table under \"## Levels\"";
    }
    fs::path root_;
    std::vector<Room> rooms_;
};

TEST_F(Levels, TheMapNamesEverySourceFolderAndOnlyFoldersThatExist) {
    for (const Room& room : rooms_)
        EXPECT_TRUE(fs::is_directory(root_ / room.folder)) << room.folder << " is in the map only";
    // Every folder with a CMake target of the program's lies in a room.
    const std::vector<std::string> notCode = {"tests", "packaging", "scripts", "docs"};
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string relative = fs::relative(it->path(), root_).generic_string();
        if (it->is_directory()) {
            const std::string top = relative.substr(0, relative.find('/'));
            if (top.rfind(".", 0) == 0 || top.rfind("build", 0) == 0 ||
                std::count(notCode.begin(), notCode.end(), top))
                it.disable_recursion_pending();
            continue;
        }
        if (it->path().filename() != "CMakeLists.txt" || relative == "CMakeLists.txt") continue;
        EXPECT_NE(roomOf(rooms_, relative), nullptr)
            << relative << ": a folder with a target that the map does not place";
    }
}

TEST_F(Levels, NoFileIncludesAFolderAboveItsOwnLevel) {
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]+)")re");
    int files = 0;
    for (const Room& room : rooms_) {
        for (const auto& entry : fs::recursive_directory_iterator(root_ / room.folder)) {
            if (!entry.is_regular_file() || !isSource(entry.path())) continue;
            const std::string path = fs::relative(entry.path(), root_).generic_string();
            const Room* from = roomOf(rooms_, path);
            if (from != &room) continue;  // a deeper room's file; checked with that room
            ++files;
            std::istringstream lines(readText(entry.path()));
            std::string line;
            int number = 0;
            while (std::getline(lines, line)) {
                ++number;
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                const std::string target = m[1];
                if (target.find('/') == std::string::npos) continue;  // beside the file
                const std::string where = path + ":" + std::to_string(number) + " includes " + target;
                EXPECT_NE(target.rfind("tests/", 0), 0u) << where << ": code never includes a test";
                const Room* to = roomOf(rooms_, target);
                if (!to || to == from) continue;
                const bool below = to->level < from->level;
                const bool earlierInRow = to->level == from->level && to->order < from->order;
                EXPECT_TRUE(below || earlierInRow)
                    << where << ": level " << to->level << " (" << to->folder << "/) from level "
                    << from->level << " (" << from->folder << "/)";
            }
        }
    }
    EXPECT_GT(files, 100) << "the walk found too few files to mean anything";
}

}  // namespace
