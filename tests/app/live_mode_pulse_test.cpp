// The built program in each live mode, on the private audio server with a
// private session bus (parlunectl switches it as a person's shortcut would):
// in the low-latency mode the default playback device is never changed and
// the desktop's sound stays out of "PARLUNE-01 Microphone"; a switch either
// way while a voice plays keeps it on the virtual microphone and moves the
// routing; the choice survives a restart, and so does a restart of the
// server in the low-latency mode; a low-latency start after a killed classic
// run gives the speaker back.
//
// PipeWire acknowledges a change before it applies it and lists a loaded
// device a moment later: every state of the server is polled for, never
// read once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/pulse_client.h"
#include "platform/vdev/virtual_device.h"
#include "tests/support/private_bus.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "tools/lib/server_streams.h"

namespace parlune::test {
namespace {

using namespace std::chrono_literals;

// The voice the microphone hears: a steady vowel-like tone, so a gap in
// what PARLUNE-01 carries is a gap of the chain, not a pause of the speech.
constexpr double kVoiceHz = 220;
// A window of PARLUNE-01's microphone quieter than this carries no voice.
constexpr double kSilentRms = 0.003;
// The longest gap a switch may leave in the voice.
constexpr auto kLongestGap = 200ms;
// The desktop's sound must stay below -70 dBFS on the virtual microphone.
const double kDesktopLeakRms = std::pow(10.0, -70.0 / 20.0);

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The longest run of silent 10 ms windows between the first and the last
// loud one.
std::chrono::milliseconds longestGap(const std::vector<float>& samples, uint32_t rate) {
    const std::vector<double> windows = tools::windowRms(samples, rate / 100);
    const auto loud = [](double level) { return level >= kSilentRms; };
    const auto first = std::find_if(windows.begin(), windows.end(), loud);
    const auto last = std::find_if(windows.rbegin(), windows.rend(), loud).base();
    int longest = 0, run = 0;
    for (auto it = first; it < last; ++it) {
        run = loud(*it) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return std::chrono::milliseconds(longest * 10);
}

class LiveModeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        PARLUNE_NEED_PULSE();
        ASSERT_TRUE(bus_.ok()) << bus_.log();
        client_ = std::make_unique<pulse::PulseClient>("live mode test");
        ASSERT_TRUE(client_->connected());
        speaker_ = client_->defaultSinkName();
        ASSERT_NE(speaker_, vdev::kSinkName);
        deviceBefore_ = vdev::virtualDeviceStatus(*client_).sinkPresent;
        sourcesBefore_ = client_->sources();
        ASSERT_EQ(mkdir(home_.file("share").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(home_.file("share/Parlune").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(home_.file("run").c_str(), 0700), 0);
    }

    void TearDown() override {
        program_.reset();
        reconnect();
        if (!client_ || !client_->connected()) return;
        if (client_->defaultSinkName() != speaker_) client_->setDefaultSink(speaker_);
        for (const auto& source : sourcesBefore_) client_->setSourceMute(source.name, source.muted);
        if (!deviceBefore_) vdev::removeVirtualDevice(*client_);
    }

    // A connection of its own after the server was restarted.
    void reconnect() {
        if (client_ && client_->connected() && client_->defaultSinkName() != "") return;
        client_ = std::make_unique<pulse::PulseClient>("live mode test");
    }

    std::string settingsPath() const { return home_.file("share/Parlune/settings.ini"); }

    void start() {
        program_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{binPath("parlune")},
            ProgramEnvironment{
                {"QT_LOGGING_RULES=parlune.steps.debug=true",
                 "XDG_DATA_HOME=" + home_.file("share"), "XDG_RUNTIME_DIR=" + home_.file("run"),
                 "PARLUNE_PING_TID=", "PARLUNE_UPDATE_FEED=", "QT_QPA_PLATFORM=offscreen",
                 bus_.environmentEntry()},
                true});
        ASSERT_TRUE(program_->started());
    }

    ProgramResult ctl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), binPath("parlunectl"));
        return runProgram(arguments, {bus_.environmentEntry()}, 20000);
    }

    // The window is up and its remote control answers; while waiting, the
    // default playback device is watched: true when it was ever PARLUNE-01.
    ::testing::AssertionResult up(bool* defaultWasVirtual) {
        ProgramResult status;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            if (client_->defaultSinkName() == vdev::kSinkName) *defaultWasVirtual = true;
            std::this_thread::sleep_for(50ms);
            status = ctl({"status"});
        } while (status.exitCode == 3 && program_->running() &&
                 std::chrono::steady_clock::now() < deadline);
        if (status.exitCode != 0)
            return ::testing::AssertionFailure()
                   << "no answer from the program: " << status.output << "\n"
                   << program_->outputSoFar();
        return ::testing::AssertionSuccess();
    }

    std::string liveModeShown() {
        const ProgramResult status = ctl({"status"});
        const size_t at = status.output.find("live mode: ");
        if (at == std::string::npos) return status.output;
        return status.output.substr(at + 11, status.output.find('\n', at) - at - 11);
    }

    // While the tone plays into the microphone: the virtual microphone
    // carries a voice within the timeout (a loaded device and a new run
    // take a moment).
    bool voiceOnTheVirtualMicrophone(std::chrono::milliseconds timeout) {
        return eventually(
            [&] {
                tools::SourceRecording recording(vdev::kSourceName);
                if (!recording.ok()) return false;
                std::this_thread::sleep_for(300ms);
                const std::vector<float> heard = recording.stop();
                return tools::rms(heard, heard.size() / 3) > kSilentRms * 3;
            },
            timeout);
    }

    // The default playback device is not PARLUNE-01, for `during`.
    bool defaultStaysOff(std::chrono::milliseconds during) {
        const auto end = std::chrono::steady_clock::now() + during;
        while (std::chrono::steady_clock::now() < end) {
            if (client_->defaultSinkName() == vdev::kSinkName) return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // A tone played to the default playback device (the desktop's sound)
    // while PARLUNE-01's microphone is recorded, the microphone silent: its
    // RMS there. A virtual device nothing plays into passes nothing at all
    // for a moment: the recording is taken again until it carries a second
    // of sound after the streams settled; -1 when it never does.
    double desktopSoundOnTheVirtualMicrophone() {
        double level = -1;
        eventually(
            [&] {
                tools::SourceRecording recording(vdev::kSourceName);
                if (!recording.ok()) return false;
                {
                    tools::ToneFeed desktop(client_->defaultSinkName(), 1000, 48000, 0.5f);
                    if (!desktop.ok()) return false;
                    std::this_thread::sleep_for(1500ms);
                }
                const std::vector<float> heard = recording.stop();
                const size_t settled = recording.rate() / 2;
                if (heard.size() < settled + recording.rate()) return false;
                level = tools::rms(heard, settled);
                return true;
            },
            10s);
        return level;
    }

    PrivateBus bus_;
    std::unique_ptr<pulse::PulseClient> client_;
    std::string speaker_;
    bool deviceBefore_ = false;
    std::vector<pulse::DeviceInfo> sourcesBefore_;
    TempDir home_;
    std::unique_ptr<BackgroundProgram> program_;
};

// A low-latency start leaves the default alone, the voice reaches
// PARLUNE-01 and the desktop's sound does not; the choice was read from
// settings.ini; the mode survives a restart of the server.
TEST_F(LiveModeProgram, LowLatencyLeavesTheDefaultAloneAndSurvivesAServerRestart) {
    ASSERT_TRUE(writeFileBytes(settingsPath(), "lowLatency=true\nlowLatencyExplained=true\n"));
    start();
    bool defaultWasVirtual = false;
    ASSERT_TRUE(up(&defaultWasVirtual));
    EXPECT_EQ(liveModeShown(), "low-latency");
    EXPECT_TRUE(defaultStaysOff(2s));
    EXPECT_FALSE(defaultWasVirtual) << program_->outputSoFar();
    EXPECT_EQ(client_->defaultSinkName(), speaker_);

    {
        tools::ToneFeed voice("micsink", kVoiceHz);
        ASSERT_TRUE(voice.ok());
        EXPECT_TRUE(voiceOnTheVirtualMicrophone(10s)) << program_->outputSoFar();
    }
    const double leak = desktopSoundOnTheVirtualMicrophone();
    RecordProperty("desktopOnVirtualMicrophoneDbfs",
                   std::to_string(20 * std::log10(std::max(leak, 1e-9))));
    EXPECT_GE(leak, 0.0) << "PARLUNE-01 Microphone passed no sound to measure";
    EXPECT_LT(leak, kDesktopLeakRms) << "the desktop's sound reaches PARLUNE-01 Microphone";

    if (!canRestartPrivateServer()) return;
    ASSERT_TRUE(restartPrivateServer());
    client_.reset();
    ASSERT_TRUE(eventually(
        [&] {
            reconnect();
            return client_->connected() && vdev::virtualDeviceStatus(*client_).sourcePresent;
        },
        20s))
        << program_->outputSoFar();
    tools::ToneFeed voice("micsink", kVoiceHz);
    ASSERT_TRUE(voice.ok());
    EXPECT_TRUE(voiceOnTheVirtualMicrophone(20s)) << program_->outputSoFar();
    EXPECT_TRUE(defaultStaysOff(2s));
    EXPECT_TRUE(program_->running());
    EXPECT_EQ(liveModeShown(), "low-latency");

    ASSERT_TRUE(program_->signal(SIGTERM));
    const ProgramResult ended = program_->wait(20000);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
}

// Classic, then low latency, classic and low latency again while the voice
// plays: it stays on PARLUNE-01 throughout (no gap over 200 ms), the default
// moves to PARLUNE-01 and back each time; the last choice is there after a
// restart, which never makes PARLUNE-01 the default.
TEST_F(LiveModeProgram, SwitchingWhileTheVoicePlaysKeepsItAndMovesTheRouting) {
    start();
    bool defaultWasVirtual = false;
    ASSERT_TRUE(up(&defaultWasVirtual));
    EXPECT_EQ(liveModeShown(), "classic");
    ASSERT_TRUE(eventually([&] { return client_->defaultSinkName() == vdev::kSinkName; }, 10s));
    // The measure the low-latency test relies on: in the classic mode the
    // desktop's sound is what PARLUNE-01 carries.
    const double classicLeak = desktopSoundOnTheVirtualMicrophone();
    RecordProperty("classicDesktopOnVirtualMicrophoneDbfs",
                   std::to_string(20 * std::log10(std::max(classicLeak, 1e-9))));
    EXPECT_GT(classicLeak, 0.05);

    tools::ToneFeed voice("micsink", kVoiceHz);
    ASSERT_TRUE(voice.ok());
    ASSERT_TRUE(voiceOnTheVirtualMicrophone(10s)) << program_->outputSoFar();

    struct Step {
        const char* mode;
        std::string defaultSink;
    };
    const Step steps[] = {
        {"low-latency", speaker_}, {"classic", vdev::kSinkName}, {"low-latency", speaker_}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        tools::SourceRecording heard(vdev::kSourceName);
        ASSERT_TRUE(heard.ok());
        std::this_thread::sleep_for(500ms);
        const ProgramResult switched = ctl({"live-mode", step.mode});
        EXPECT_EQ(switched.exitCode, 0) << switched.output;
        EXPECT_TRUE(eventually([&] { return client_->defaultSinkName() == step.defaultSink; }, 10s))
            << "default " << client_->defaultSinkName() << "\n"
            << program_->outputSoFar();
        std::this_thread::sleep_for(1500ms);
        const std::vector<float> samples = heard.stop();
        const auto gap = longestGap(samples, heard.rate());
        RecordProperty(
            std::string("longestGapMsTo-") + step.mode + "-" + std::to_string(&step - steps + 1),
            static_cast<int>(gap.count()));
        EXPECT_GT(tools::rms(samples), kSilentRms) << "no voice on PARLUNE-01";
        EXPECT_LE(gap, kLongestGap) << "the voice stopped for " << gap.count() << " ms";
        EXPECT_EQ(liveModeShown(), step.mode);
    }

    ASSERT_TRUE(program_->signal(SIGTERM));
    const ProgramResult ended = program_->wait(20000);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_NE(readFileBytes(settingsPath()).find("lowLatency=true"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return client_->defaultSinkName() == speaker_; }, 5s));

    start();
    defaultWasVirtual = false;
    ASSERT_TRUE(up(&defaultWasVirtual));
    EXPECT_EQ(liveModeShown(), "low-latency");
    EXPECT_TRUE(defaultStaysOff(2s));
    EXPECT_FALSE(defaultWasVirtual);
    EXPECT_TRUE(voiceOnTheVirtualMicrophone(10s)) << program_->outputSoFar();
}

// A classic run killed while routed leaves PARLUNE-01 the default; a
// low-latency start after it gives the speaker back and keeps it.
TEST_F(LiveModeProgram, ALowLatencyStartAfterAKilledClassicRunGivesTheSpeakerBack) {
    start();
    bool defaultWasVirtual = false;
    ASSERT_TRUE(up(&defaultWasVirtual));
    ASSERT_TRUE(eventually([&] { return client_->defaultSinkName() == vdev::kSinkName; }, 10s));
    program_->kill();
    ASSERT_EQ(client_->defaultSinkName(), vdev::kSinkName) << "the kill left nothing to repair";

    ASSERT_TRUE(writeFileBytes(settingsPath(), "lowLatency=true\nlowLatencyExplained=true\n"));
    start();
    ASSERT_TRUE(up(&defaultWasVirtual));
    EXPECT_TRUE(eventually([&] { return client_->defaultSinkName() == speaker_; }, 10s))
        << "default " << client_->defaultSinkName() << "\n"
        << program_->outputSoFar();
    EXPECT_TRUE(defaultStaysOff(2s));
    tools::ToneFeed voice("micsink", kVoiceHz);
    ASSERT_TRUE(voice.ok());
    EXPECT_TRUE(voiceOnTheVirtualMicrophone(10s)) << program_->outputSoFar();
}

// The voice and the switches chosen in one run are there at the next start:
// kept in settings.ini, the last changes written as the program ends.
TEST_F(LiveModeProgram, TheLastVoiceAndSwitchesComeBackAtTheNextStart) {
    start();
    bool defaultWasVirtual = false;
    ASSERT_TRUE(up(&defaultWasVirtual));
    const std::string first = ctl({"status"}).output;
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"preset", "3"},
                                               {"effect", "reverb", "on"},
                                               {"effect", "echo", "on"},
                                               {"bypass", "on"}}) {
        const ProgramResult done = ctl(command);
        ASSERT_EQ(done.exitCode, 0) << command[0] << ": " << done.output;
    }
    const std::string chosen = ctl({"status"}).output;
    ASSERT_NE(chosen, first);
    ASSERT_TRUE(program_->signal(SIGTERM));
    ASSERT_EQ(program_->wait(20000).exitCode, 0);

    start();
    ASSERT_TRUE(up(&defaultWasVirtual));
    EXPECT_EQ(ctl({"status"}).output, chosen) << readFileBytes(settingsPath());
    ASSERT_TRUE(program_->signal(SIGTERM));
    EXPECT_EQ(program_->wait(20000).exitCode, 0);
}

}  // namespace
}  // namespace parlune::test
