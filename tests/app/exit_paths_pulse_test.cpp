// The built program on the private audio server: whichever way it ends, the
// desktop gets a playback device back and the microphones the program muted
// are unmuted, while one the user muted stays muted; a run that is killed is
// repaired by the next run's end.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/pulse_client.h"
#include "platform/vdev/virtual_device.h"
#include "tests/support/private_bus.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace parlune::test {
namespace {

// Fixture for runs of the built program against the audio server. SetUp records the default
// speaker and adds two extra microphones, TearDown undoes that, and the helpers start the program
// and poll the server's state. SetUp and TearDown just return without a connection, so each test
// calls PARLUNE_NEED_PULSE first.
class ExitPaths : public ::testing::Test {
protected:
    void SetUp() override {
        if (!client.connected()) return;
        speaker = client.defaultSinkName();
        // A second microphone the program mutes, and a third the user muted.
        for (const auto& [sink, source, description] :
             {std::tuple{"camfeed", "webcam", "Webcam"},
              std::tuple{"usbfeed", "usbmic", "USB_Mic"}}) {
            // Each pair is a null sink whose monitor a remap source turns into a microphone.
            // Module indices are kept even when negative, and TearDown skips those.
            modules.push_back(
                client.loadModule("module-null-sink", std::string("sink_name=") + sink));
            modules.push_back(client.loadModule(
                "module-remap-source",
                std::string("source_name=") + source + " master=" + sink +
                    ".monitor source_properties=device.description=" + description));
        }
        // Only usbmic is muted beforehand, as a microphone the user muted: expectGivenBack checks
        // that it stays muted while webcam, which the program mutes, comes back unmuted.
        client.setSourceMute("usbmic", true);
        ASSERT_TRUE(fs::create_directories(home.file("share")));
        ASSERT_TRUE(fs::create_directories(home.file("run")));
        fs::permissions(home.file("run"), fs::perms::owner_all);
    }
    void TearDown() override {
        if (!client.connected()) return;
        // Unloads in reverse order of loading, so each remap source goes before the null sink it
        // reads from.
        for (auto it = modules.rbegin(); it != modules.rend(); ++it)
            if (*it >= 0) client.unloadModule(static_cast<uint32_t>(*it));
        // Restores the speaker and the "mic" source even when a test failed midway, and removes
        // PARLUNE-01 if a run left it behind.
        client.setDefaultSink(speaker);
        client.setSourceMute("mic", false);
        vdev::removeVirtualDevice(client);
    }

    std::unique_ptr<BackgroundProgram> start() {
        // Each program gets the temporary data and runtime directories, the offscreen Qt platform
        // and the private session bus, so the files it writes land under home.
        return std::make_unique<BackgroundProgram>(
            std::vector<std::string>{binPath("parlune")},
            ProgramEnvironment{{"XDG_DATA_HOME=" + home.file("share"),
                                "XDG_RUNTIME_DIR=" + home.file("run"), "QT_QPA_PLATFORM=offscreen",
                                bus.environmentEntry()}});
    }
    // An absent source fails the test and counts as unmuted.
    bool muted(const std::string& name) {
        for (const auto& s : client.sources())
            if (s.name == name) return s.muted;
        ADD_FAILURE() << "no source " << name;
        return false;
    }
    // Whether the pass-through (the wave layer's capture stream) records
    // PARLUNE-01's microphone: it starts after the signals are taken.
    bool passThroughRuns() {
        // Stays UINT32_MAX while PARLUNE-01's source is not listed.
        uint32_t virtualMic = UINT32_MAX;
        for (const auto& s : client.sources())
            if (s.name == vdev::kSourceName) virtualMic = s.index;
        for (const auto& o : client.sourceOutputs())
            if (o.mediaName == "Wave capture" && o.deviceIndex == virtualMic) return true;
        return false;
    }
    // Up to 30 s for the program to have routed, muted and started the
    // pass-through (`routed`), or for its streams to be gone.
    bool waitUntil(const std::function<bool()>& done, const BackgroundProgram* program = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // With a program given, polling stops as soon as it exits, so a crash fails at once
        // instead of after 30 s. It also returns false then, even if done() would now hold.
        while ((!program || program->running()) && std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    // A snapshot of the default sink, the sources with their indices and mute marks, and every
    // recording stream, to attach to failures.
    std::string describe() {
        std::string out = "default " + client.defaultSinkName() + "; sources:";
        for (const auto& s : client.sources())
            out += " " + s.name + "#" + std::to_string(s.index) + (s.muted ? "(muted)" : "");
        out += "; recording:";
        for (const auto& o : client.sourceOutputs())
            out += " " + o.applicationName + "/" + o.mediaName + "@" +
                   std::to_string(o.deviceIndex) + " owner " + std::to_string(o.ownerModule);
        return out + "\n";
    }
    bool waitUntilRouted(const BackgroundProgram& program) {
        return waitUntil(
            [this] {
                // Routed means all three at once: PARLUNE-01 is the default, the program muted
                // webcam, and the pass-through records.
                return client.defaultSinkName() == vdev::kSinkName && muted("webcam") &&
                       passThroughRuns();
            },
            &program);
    }
    void expectGivenBack(const std::string& output, const std::string& defaultSink) {
        EXPECT_EQ(client.defaultSinkName(), defaultSink) << output;
        EXPECT_FALSE(muted("webcam")) << output;
        EXPECT_FALSE(muted("mic")) << output;
        EXPECT_TRUE(muted("usbmic")) << "a microphone the user muted was unmuted\n" << output;
        // This file exists after a killed run with webcam still muted, and must be gone after a
        // clean end.
        EXPECT_FALSE(fs::exists(home.file("run/MutedMics.ini")));
    }

    pulse::PulseClient client{"Parlune exit paths test"};
    std::string speaker;
    std::vector<int64_t> modules;
    TempDir home;
    PrivateBus bus;
};

TEST_F(ExitPaths, EachSignalGivesBackTheSpeakerAndTheMutedMicrophones) {
    PARLUNE_NEED_PULSE();
    ASSERT_TRUE(bus.ok()) << bus.log();
    // Both signals run against the same fixture, so the second run also shows that the first gave
    // everything back.
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
        auto program = start();
        ASSERT_TRUE(waitUntilRouted(*program)) << describe() << program->outputSoFar();
        ASSERT_TRUE(program->signal(signalNumber));
        const ProgramResult ended = program->wait(20000);
        EXPECT_EQ(ended.exitCode, 0) << ended.output;
        expectGivenBack(ended.output, speaker);
    }
}

TEST_F(ExitPaths, AKilledRunIsRepairedByTheNextRunsEnd) {
    PARLUNE_NEED_PULSE();
    ASSERT_TRUE(bus.ok()) << bus.log();
    auto killed = start();
    ASSERT_TRUE(waitUntilRouted(*killed)) << describe() << killed->outputSoFar();
    killed->kill();
    // Once the killed run's capture stream is gone, webcam is still muted and MutedMics.ini
    // remains, which is the state the next run has to repair.
    ASSERT_TRUE(waitUntil([this] { return !passThroughRuns(); }));
    ASSERT_TRUE(muted("webcam"));
    ASSERT_TRUE(fs::exists(home.file("run/MutedMics.ini")));

    // This run starts with webcam already muted, yet at its end webcam must be unmuted and the
    // original speaker restored.
    auto next = start();
    ASSERT_TRUE(waitUntilRouted(*next)) << describe() << next->outputSoFar();
    ASSERT_TRUE(next->signal(SIGTERM));
    const ProgramResult ended = next->wait(20000);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    expectGivenBack(ended.output, speaker);
}

TEST_F(ExitPaths, ASpeakerUnpluggedDuringTheRunLeavesTheFirstRealOutputTheDefault) {
    PARLUNE_NEED_PULSE();
    ASSERT_TRUE(bus.ok()) << bus.log();
    const int64_t headset = client.loadModule(
        "module-null-sink", "sink_name=usbheadset sink_properties=device.description=USB_Headset");
    ASSERT_GE(headset, 0);
    // The headset becomes the speaker the program remembers, and it is then unplugged while the
    // program is routed, so it cannot be given back.
    ASSERT_TRUE(client.setDefaultSink("usbheadset"));
    auto program = start();
    ASSERT_TRUE(waitUntilRouted(*program)) << describe() << program->outputSoFar();
    ASSERT_TRUE(client.unloadModule(static_cast<uint32_t>(headset)));
    ASSERT_TRUE(program->signal(SIGTERM));
    const ProgramResult ended = program->wait(20000);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    // The first listed playback device that is not PARLUNE-01.
    std::string first;
    // rfind with position 0 tests a prefix, so this picks the first listed sink whose name does
    // not start with "parlune".
    for (const auto& sink : client.sinks())
        if (first.empty() && sink.name.rfind("parlune", 0) != 0) first = sink.name;
    expectGivenBack(ended.output, first);
    EXPECT_NE(ended.output.find("The remembered playback device is gone"), std::string::npos)
        << ended.output;
}

}  // namespace
}  // namespace parlune::test
