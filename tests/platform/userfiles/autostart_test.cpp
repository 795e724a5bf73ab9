// The autostart entry: where it goes, that the desktop's validator takes it,
// and that turning it off removes it.
#include "platform/userfiles/autostart.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/test_support.h"

namespace parlune::data {
namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvValue {
public:
    EnvValue(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvValue() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(Autostart, ThePathFollowsTheConfigurationFolder) {
    const std::string file = std::string("/autostart/") + kDesktopId + ".desktop";
    {
        EnvValue config("XDG_CONFIG_HOME", "/cfg");
        EnvValue home("HOME", "/home/u");
        EXPECT_EQ(autostartPath(), "/cfg" + file);
    }
    {
        // A relative XDG_CONFIG_HOME is not a base directory.
        EnvValue config("XDG_CONFIG_HOME", "relative");
        EnvValue home("HOME", "/home/u");
        EXPECT_EQ(autostartPath(), "/home/u/.config" + file);
    }
    {
        EnvValue config("XDG_CONFIG_HOME", nullptr);
        EnvValue home("HOME", nullptr);
        EXPECT_EQ(autostartPath(), "");
        std::string why;
        EXPECT_FALSE(setStartWithDesktop(true, autostartPath(), &why));
        EXPECT_NE(why.find("HOME"), std::string::npos) << why;
    }
}

TEST(Autostart, TheEntryIsWrittenValidAndRemoved) {
    test::TempDir dir;
    // The autostart folder does not exist yet.
    const std::string path = dir.file("config/autostart/") + kDesktopId + ".desktop";
    EXPECT_FALSE(startsWithDesktop(path));
    std::string why;
    ASSERT_TRUE(setStartWithDesktop(true, path, &why)) << why;
    EXPECT_TRUE(startsWithDesktop(path));
    const std::string text = test::readFileBytes(path);
    EXPECT_NE(text.find("\nExec=parlune --minimized\n"), std::string::npos) << text;
    // Written twice: replaced, not appended to.
    ASSERT_TRUE(setStartWithDesktop(true, path, &why)) << why;
    EXPECT_EQ(test::readFileBytes(path), text);

    if (std::system("command -v desktop-file-validate >/dev/null 2>&1") == 0) {
        const std::string command = "desktop-file-validate '" + path + "' 2>&1";
        FILE* validator = ::popen(command.c_str(), "r");
        ASSERT_NE(validator, nullptr);
        std::string said;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, validator)) said += buffer;
        EXPECT_EQ(::pclose(validator), 0) << said;
        EXPECT_EQ(said, "");
    }

    ASSERT_TRUE(setStartWithDesktop(false, path, &why)) << why;
    struct stat st {};
    EXPECT_NE(::stat(path.c_str(), &st), 0);
    EXPECT_FALSE(startsWithDesktop(path));
    // Removing what is not there is no failure.
    EXPECT_TRUE(setStartWithDesktop(false, path, &why)) << why;
}

TEST(Autostart, AnEntryTheUserHidOrAFolderInTheWayCountsAsOff) {
    test::TempDir dir;
    const std::string path = dir.file("entry.desktop");
    ASSERT_TRUE(test::writeFileBytes(path, autostartEntry() + "Hidden=true\n"));
    EXPECT_FALSE(startsWithDesktop(path));

    // A file where the entry's folder should be: the write fails and says why.
    ASSERT_TRUE(test::writeFileBytes(dir.file("blocked"), "a file"));
    std::string why;
    EXPECT_FALSE(setStartWithDesktop(true, dir.file("blocked/entry.desktop"), &why));
    EXPECT_NE(why.find("blocked"), std::string::npos) << why;
}

}  // namespace
}  // namespace parlune::data
