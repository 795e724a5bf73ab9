/*
 * Tests the swaplane switcher's setplay and restoreplay commands against a live sound server. Most
 * tests run the binary with XDG_RUNTIME_DIR set to a fresh temporary folder, so its PlayDev.ini
 * record lands there, and then check both the server's default sink and that record. Before each
 * test the fixture remembers the default sink and creates the virtual device. Teardown sets that
 * default back, removes the device, unloads any modules listed in `loaded`, and deletes the
 * folder. The tests expect exit code 0 for success, 1 for a refusal with a reason, and 2 for a bad
 * command line.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/pulse/pulse_client.h"
#include "platform/userfiles/data_files.h"
#include "platform/userfiles/playdev_file.h"
#include "platform/vdev/virtual_device.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using parlune::test::binPath;
using parlune::test::ProgramResult;
using parlune::test::runProgram;

namespace {

class Swaplane : public ::testing::Test {
protected:
    void SetUp() override {
        // The pattern holds a space, so every path the switcher builds from XDG_RUNTIME_DIR holds
        // one too.
        char pattern[] = "/tmp/parlune swaplane XXXXXX";
        runtimeDir = mkdtemp(pattern);
        // Without a connection originalDefault stays empty and no device is made, so TearDown then
        // only removes the folder.
        if (!client.connected()) return;
        // Read before the virtual device exists, so TearDown can put back the sink the server had.
        originalDefault = client.defaultSinkName();
        parlune::vdev::ensureVirtualDevice(client);
    }
    void TearDown() override {
        if (client.connected()) {
            client.setDefaultSink(originalDefault);
            parlune::vdev::removeVirtualDevice(client);
            for (int64_t m : loaded) client.unloadModule(static_cast<uint32_t>(m));
        }
        fs::remove_all(runtimeDir);
    }
    ProgramResult swaplane(const std::string& command) {
        // The switcher finds its record under XDG_RUNTIME_DIR, the same folder iniPath names.
        return runProgram({binPath("swaplane"), command}, {"XDG_RUNTIME_DIR=" + runtimeDir});
    }
    std::string iniPath() const { return runtimeDir + "/PlayDev.ini"; }

    parlune::pulse::PulseClient client{"Parlune swaplane test"};
    std::string runtimeDir;
    std::string originalDefault;
    std::vector<int64_t> loaded;
};

}  // namespace

TEST_F(Swaplane, SetplayThenRestoreplayReturnsToTheOriginalSink) {
    PARLUNE_NEED_PULSE();
    // The server is expected to start with a sink named speaker as its default, whose friendly
    // name is Speaker.
    ASSERT_EQ(originalDefault, "speaker");
    auto set = swaplane("setplay");
    ASSERT_EQ(set.exitCode, 0) << set.output;
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
    const auto remembered = parlune::playdev::readFile(iniPath());
    ASSERT_TRUE(remembered.has_value());
    EXPECT_EQ(remembered->sinkName, "speaker");
    EXPECT_EQ(remembered->friendlyName, "Speaker");
    // Switching away from a real sink records that sink, not the virtual device.
    EXPECT_FALSE(parlune::playdev::isParluneinPlayDeviceINI(iniPath()));

    // A second setplay must not remember the virtual device as the previous one.
    auto again = swaplane("setplay");
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(parlune::playdev::readFile(iniPath())->sinkName, "speaker");

    auto restore = swaplane("restoreplay");
    EXPECT_EQ(restore.exitCode, 0) << restore.output;
    EXPECT_EQ(client.defaultSinkName(), "speaker");
}

TEST_F(Swaplane, VirtualDeviceAlreadyDefaultWithoutRecordIsRememberedAsSuch) {
    PARLUNE_NEED_PULSE();
    // With PARLUNE-01 already the default and no record yet, setplay can only remember the virtual
    // device itself.
    ASSERT_TRUE(client.setDefaultSink("parlune_01"));
    auto set = swaplane("setplay");
    EXPECT_EQ(set.exitCode, 0) << set.output;
    EXPECT_TRUE(parlune::playdev::isParluneinPlayDeviceINI(iniPath()));
    auto restore = swaplane("restoreplay");
    // A record that names PARLUNE-01 gives restoreplay nothing else to return to, so it refuses
    // and the default stays.
    EXPECT_EQ(restore.exitCode, 1) << restore.output;
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
}

TEST_F(Swaplane, RestoringADeviceThatIsGoneLeavesTheDefaultAlone) {
    PARLUNE_NEED_PULSE();
    // A throwaway null sink stands in for a device that disappears after setplay remembered it.
    const int64_t module = client.loadModule("module-null-sink", "sink_name=swaplane_gone");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(client.setDefaultSink("swaplane_gone"));
    ASSERT_EQ(swaplane("setplay").exitCode, 0);
    ASSERT_TRUE(client.unloadModule(static_cast<uint32_t>(module)));

    auto restore = swaplane("restoreplay");
    EXPECT_EQ(restore.exitCode, 1);
    EXPECT_NE(restore.output.find("no longer exists"), std::string::npos) << restore.output;
    // The default stays on PARLUNE-01, where setplay put it, because the remembered sink no longer
    // exists.
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
}

TEST_F(Swaplane, RefusesWithoutVirtualDeviceOrRecord) {
    PARLUNE_NEED_PULSE();
    auto restore = swaplane("restoreplay");  // nothing remembered yet
    EXPECT_EQ(restore.exitCode, 1) << restore.output;
    EXPECT_EQ(client.defaultSinkName(), "speaker");

    parlune::vdev::removeVirtualDevice(client);
    auto set = swaplane("setplay");
    EXPECT_EQ(set.exitCode, 1) << set.output;
    EXPECT_EQ(client.defaultSinkName(), "speaker");
    EXPECT_FALSE(fs::exists(iniPath()));

    // No command at all, or a command in the wrong case, gives exit 2: command names are case
    // sensitive.
    EXPECT_EQ(runProgram({binPath("swaplane")}).exitCode, 2);
    EXPECT_EQ(runProgram({binPath("swaplane"), "SETPLAY"}).exitCode, 2);
}

// An unreadable PlayDev.ini ends the switcher with exit code 1 and a reason,
// at once: a folder used to abort it (exit 134), a FIFO to hang it forever.
TEST_F(Swaplane, AnUnreadableRecordIsRefusedWithAReason) {
    PARLUNE_NEED_PULSE();
    // Each kind turns iniPath into something other than a regular file.
    const struct {
        const char* what;
        void (*make)(const std::string& path);
    } kinds[] = {
        {"a folder", [](const std::string& path) { fs::create_directory(path); }},
        {"a FIFO", [](const std::string& path) { mkfifo(path.c_str(), 0600); }},
        {"a link to /dev/zero",
         [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        fs::remove_all(iniPath());
        kind.make(iniPath());
        const auto restore = swaplane("restoreplay");
        EXPECT_EQ(restore.exitCode, 1) << restore.output;
        // A FIFO with no writer would block a plain read, so the run must end within runProgram's
        // limit.
        EXPECT_FALSE(restore.timedOut);
        EXPECT_NE(restore.output.find("PlayDev.ini"), std::string::npos) << restore.output;
        EXPECT_EQ(client.defaultSinkName(), "speaker");
        // setplay with PARLUNE-01 already the default reads the record too.
        ASSERT_TRUE(client.setDefaultSink("parlune_01"));
        const auto set = swaplane("setplay");
        // With this record setplay may either switch or refuse, but it must return 0 or 1 and
        // finish.
        EXPECT_GE(set.exitCode, 0) << set.output;
        EXPECT_LE(set.exitCode, 1) << set.output;
        EXPECT_FALSE(set.timedOut);
        ASSERT_TRUE(client.setDefaultSink("speaker"));
    }
}

// Within one run of the program (here: the test process starts every
// switcher) a second setplay keeps the device it remembered first, whatever
// the default became meanwhile, as after a server restart; a device that is
// gone, or a record of another run, is replaced by the current default.
TEST_F(Swaplane, ASecondSetplayOfTheSameRunKeepsTheDeviceRememberedFirst) {
    PARLUNE_NEED_PULSE();
    ASSERT_EQ(swaplane("setplay").exitCode, 0);
    const auto first = parlune::playdev::readFile(iniPath());
    ASSERT_TRUE(first.has_value());
    ASSERT_EQ(first->sinkName, "speaker");
    EXPECT_FALSE(first->run.empty());

    // Between the two setplays the default moves to another real sink, as a restarted server might
    // choose.
    ASSERT_TRUE(client.setDefaultSink("headphones"));  // a restarted server's choice
    const auto again = swaplane("setplay");
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
    EXPECT_EQ(parlune::playdev::readFile(iniPath())->sinkName, "speaker");
    ASSERT_EQ(swaplane("restoreplay").exitCode, 0);
    EXPECT_EQ(client.defaultSinkName(), "speaker");

    // The cases are: this run's id with a sink that is gone, a different run id "1:1", and an
    // empty run id.
    struct Case {
        const char* what;
        parlune::playdev::Remembered earlier;
    } cases[] = {{"a device that is gone", {"Gone", "swaplane_gone_device", first->run}},
                 {"a record of another run", {"Headphones", "headphones", "1:1"}},
                 {"a record of an older switcher", {"Headphones", "headphones", ""}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(parlune::playdev::writeFile(iniPath(), c.earlier));
        ASSERT_TRUE(client.setDefaultSink("speaker"));
        const auto set = swaplane("setplay");
        EXPECT_EQ(set.exitCode, 0) << set.output;
        const auto now = parlune::playdev::readFile(iniPath());
        ASSERT_TRUE(now.has_value());
        EXPECT_EQ(now->sinkName, "speaker");
        // Whatever the old record held, setplay rewrites it with the current default and the run
        // id of the first setplay, since this test process is a single run.
        EXPECT_EQ(now->run, first->run);
    }
}

// Text from a PlayDev.ini made by hand (the program's own writer refuses such
// names) reaches the terminal without its control characters.
TEST_F(Swaplane, RecordedNamesArePrintedWithoutControlCharacters) {
    PARLUNE_NEED_PULSE();
    // The explicit length 16 keeps the embedded NUL and the trailing x, which a C string would cut
    // off after "swaplane_\x07gone". The BOM and the UTF-16LE encoding match what readFile
    // accepts.
    ASSERT_TRUE(parlune::test::writeFileBytes(
        iniPath(),
        parlune::playdev::utf8ToUtf16le(
            "\xEF\xBB\xBFGone\x1B[2J\nsink=" + std::string("swaplane_\x07gone\0x", 16) + "\n")));
    const auto restore = swaplane("restoreplay");
    EXPECT_EQ(restore.exitCode, 1) << restore.output;
    // Each control character (ESC, BEL, NUL) prints as '?', while printable text such as "[2J"
    // passes through unchanged.
    EXPECT_NE(restore.output.find("?Gone?[2J (swaplane_?gone?x) no longer exists"),
              std::string::npos)
        << restore.output;
    EXPECT_EQ(restore.output.find('\x1B'), std::string::npos);
    EXPECT_EQ(restore.output.find('\x07'), std::string::npos);
}
