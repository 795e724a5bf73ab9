#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/pulse/pulse_client.h"
#include "platform/userfiles/data_files.h"
#include "platform/vdev/virtual_device.h"
#include "routing/mic_mute.h"
#include "tests/support/test_support.h"

namespace pp = parlune::pulse;

namespace {

// Set in the copy of this test program that plays a run killed after its
// mute pass (see ARunKilledAfterItsPass...).
constexpr char kKilledRunVariable[] = "PARLUNE_TEST_KILLED_RUN";

class MicMuteOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The record of what the program muted goes to a folder of the test's own.
        if (!std::getenv(kKilledRunVariable)) {
            runFolder = std::make_unique<parlune::test::TempDir>();
            setenv("XDG_RUNTIME_DIR", runFolder->path().c_str(), 1);
        }
        if (!client.connected()) return;
        // The killed run's copy works on the devices of the test that starts
        // it and loads none of its own: it ends without its tear-down, and
        // PipeWire would keep a second "Webcam" for the tests after it.
        if (std::getenv(kKilledRunVariable)) return;
        parlune::vdev::ensureVirtualDevice(client);
        camSink = client.loadModule("module-null-sink", "sink_name=camfeed");
        cam = client.loadModule("module-remap-source",
                                "source_name=webcam master=camfeed.monitor "
                                "source_properties=device.description=Webcam");
    }
    void TearDown() override {
        if (!client.connected()) return;
        client.setSourceMute("mic", false);
        for (int64_t module : {extra, extraSink})
            if (module >= 0) client.unloadModule(static_cast<uint32_t>(module));
        if (cam >= 0) client.unloadModule(static_cast<uint32_t>(cam));
        if (camSink >= 0) client.unloadModule(static_cast<uint32_t>(camSink));
        parlune::vdev::removeVirtualDevice(client);
    }
    bool muted(const std::string& name) {
        for (const auto& s : client.sources())
            if (s.name == name) return s.muted;
        ADD_FAILURE() << "no source " << name;
        return false;
    }
    // A third microphone, "usbmic", which the user has muted.
    void addUserMutedMicrophone() {
        extraSink = client.loadModule("module-null-sink", "sink_name=usbfeed");
        extra = client.loadModule("module-remap-source",
                                  "source_name=usbmic master=usbfeed.monitor "
                                  "source_properties=device.description=USB_Mic");
        ASSERT_GE(extra, 0);
        bool set = false;
        for (int attempt = 0; attempt < 100 && !set; ++attempt) {
            set = client.setSourceMute("usbmic", true);
            if (!set) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(set);
        ASSERT_TRUE(waitMuted("usbmic", true));
    }
    // PipeWire lists a loaded source, and shows a mute, a moment after it
    // acknowledged them: the state is read until it agrees (up to 2 s).
    bool waitMuted(const std::string& name, bool expected) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            for (const auto& s : client.sources())
                if (s.name == name && s.muted == expected) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    pp::PulseClient client{"Parlune mute test"};
    int64_t camSink = -1, cam = -1, extraSink = -1, extra = -1;
    std::unique_ptr<parlune::test::TempDir> runFolder;
};

}  // namespace

TEST_F(MicMuteOnServer, MutesAndUnmutesTheRightSources) {
    PARLUNE_NEED_PULSE();
    ASSERT_GE(cam, 0);
    client.setSourceMute(parlune::vdev::kSourceName, true);

    parlune::routing::muteOtherMicrophones("");  // start-up
    EXPECT_FALSE(muted("mic"));                  // the default
    EXPECT_TRUE(muted("webcam"));
    EXPECT_FALSE(muted(parlune::vdev::kSourceName));
    EXPECT_FALSE(muted("speaker.monitor"));  // monitors are not capture endpoints

    parlune::routing::muteOtherMicrophones("Webcam");
    EXPECT_TRUE(muted("mic"));
    EXPECT_FALSE(muted("webcam"));
    EXPECT_FALSE(muted(parlune::vdev::kSourceName));
}

TEST_F(MicMuteOnServer, TheStopUnmutesWhatThePassMutedAndNothingElse) {
    PARLUNE_NEED_PULSE();
    if (std::getenv(kKilledRunVariable)) GTEST_SKIP() << "the killed run's copy";
    ASSERT_GE(cam, 0);
    addUserMutedMicrophone();

    parlune::routing::muteOtherMicrophones("");
    EXPECT_TRUE(muted("webcam"));
    EXPECT_TRUE(std::filesystem::exists(parlune::data::mutedMicrophonesPath()));
    parlune::routing::muteOtherMicrophones("Webcam");  // the user picks the webcam
    EXPECT_TRUE(muted("mic"));

    EXPECT_TRUE(parlune::routing::unmuteWhatWasMuted());
    EXPECT_FALSE(muted("mic"));
    EXPECT_FALSE(muted("webcam"));
    EXPECT_TRUE(muted("usbmic")) << "a microphone the user muted was unmuted";
    EXPECT_FALSE(std::filesystem::exists(parlune::data::mutedMicrophonesPath()));
}

// The run that is killed: its pass mutes, and it ends without its stop.
TEST_F(MicMuteOnServer, KilledRunMutesAndEnds) {
    if (!std::getenv(kKilledRunVariable)) GTEST_SKIP() << "run by the test below";
    parlune::routing::muteOtherMicrophones("");
    std::_Exit(0);
}

TEST_F(MicMuteOnServer, ARunKilledAfterItsPassIsRepairedByTheNextRunsStop) {
    PARLUNE_NEED_PULSE();
    if (std::getenv(kKilledRunVariable)) GTEST_SKIP() << "the killed run's copy";
    ASSERT_GE(cam, 0);
    addUserMutedMicrophone();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string command = std::string(kKilledRunVariable) + "=1 '" + self +
                                "' --gtest_filter=MicMuteOnServer.KilledRunMutesAndEnds"
                                " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(waitMuted("webcam", true)) << "the killed run did not mute";

    // The next run: its pass finds the webcam muted, and its stop unmutes it.
    parlune::routing::muteOtherMicrophones("");
    EXPECT_TRUE(parlune::routing::unmuteWhatWasMuted());
    EXPECT_FALSE(muted("webcam"));
    EXPECT_TRUE(muted("usbmic"));
}
