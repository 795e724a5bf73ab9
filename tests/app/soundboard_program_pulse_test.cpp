// The built program's soundboard and voice gate on the private audio server,
// driven with parlunectl on a private bus: a slot's sound reaches "PARLUNE-01
// Microphone", a muted voice is absent there while the sound plays,
// push-to-talk passes the voice only between the key's press and release,
// and the slot is there again after a restart. A steady tone stands for the
// voice (the morph switched to NORMAL, so it keeps its frequency), another
// for the sound, so each is measured on its own frequency.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/pulse_client.h"
#include "platform/vdev/virtual_device.h"
#include "tests/engine/tone_level.h"
#include "tests/support/private_bus.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "tools/lib/server_streams.h"

namespace parlune::test {
namespace {

using namespace std::chrono_literals;
using engine::testing::toneLevel;

constexpr uint32_t kRecordRate = 16000;
constexpr double kVoiceHz = 300.0;
constexpr double kSoundHz = 2000.0;
// The voice's tone is 0.3 on the microphone and comes out of the live chain
// at 0.06 to 0.3 in the loudest 100 ms; a gate that is shut leaves less than
// 0.003 of it.
constexpr double kVoiceLoud = 0.03;
constexpr double kVoiceGone = 0.003;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The level of `hz` in the loudest 100 ms of x.
double loudest(const std::vector<float>& x, double hz) {
    double most = 0;
    for (double t = 0; t + 0.1 <= double(x.size()) / kRecordRate; t += 0.05)
        most = std::max(most, toneLevel(x, kRecordRate, hz, t, t + 0.1));
    return most;
}

class SoundboardProgram : public ::testing::Test {
protected:
    void SetUp() override {
        PARLUNE_NEED_PULSE();
        ASSERT_TRUE(bus_.ok()) << bus_.log();
        client_ = std::make_unique<pulse::PulseClient>("soundboard program test");
        ASSERT_TRUE(client_->connected());
        speaker_ = client_->defaultSinkName();
        deviceBefore_ = vdev::virtualDeviceStatus(*client_).sinkPresent;
        sourcesBefore_ = client_->sources();
        ASSERT_EQ(mkdir(home_.file("share").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(home_.file("run").c_str(), 0700), 0);
    }

    void TearDown() override {
        program_.reset();
        if (!client_ || !client_->connected()) return;
        if (client_->defaultSinkName() != speaker_) client_->setDefaultSink(speaker_);
        for (const auto& source : sourcesBefore_) client_->setSourceMute(source.name, source.muted);
        if (!deviceBefore_) vdev::removeVirtualDevice(*client_);
    }

    void start() {
        program_ = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{binPath("parlune")},
            ProgramEnvironment{
                {"XDG_DATA_HOME=" + home_.file("share"), "XDG_RUNTIME_DIR=" + home_.file("run"),
                 "PARLUNE_PING_TID=", "PARLUNE_UPDATE_FEED=", "QT_QPA_PLATFORM=offscreen",
                 bus_.environmentEntry()},
                true});
        ASSERT_TRUE(program_->started());
    }

    ProgramResult ctl(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), binPath("parlunectl"));
        return runProgram(arguments, {bus_.environmentEntry()}, 20000);
    }

    // The window is up and its remote control answers.
    ::testing::AssertionResult up() {
        ProgramResult status;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            std::this_thread::sleep_for(100ms);
            status = ctl({"status"});
        } while (status.exitCode == 3 && program_->running() &&
                 std::chrono::steady_clock::now() < deadline);
        if (status.exitCode != 0)
            return ::testing::AssertionFailure()
                   << "no answer from the program: " << status.output << "\n"
                   << program_->outputSoFar();
        return ::testing::AssertionSuccess();
    }

    // What "PARLUNE-01 Microphone" carries over `during`.
    static std::vector<float> heard(std::chrono::milliseconds during) {
        tools::SourceRecording recording(vdev::kSourceName, kRecordRate);
        if (!recording.ok()) return {};
        std::this_thread::sleep_for(during);
        return recording.stop();
    }

    // Polls the virtual microphone until the voice's tone is there (loud)
    // or gone: a switch takes a pass of the live run and the server's
    // buffers to be heard.
    static bool voiceBecomes(bool loud) {
        return eventually(
            [loud] {
                const std::vector<float> x = heard(400ms);
                const double level = loudest(x, kVoiceHz);
                return loud ? level > kVoiceLoud : (!x.empty() && level < kVoiceGone);
            },
            10s);
    }

    // The slot's sound played while the virtual microphone is recorded: the
    // loudest 100 ms of its tone and of the voice's.
    std::pair<double, double> playAndHear(const std::string& slot) {
        tools::SourceRecording recording(vdev::kSourceName, kRecordRate);
        EXPECT_TRUE(recording.ok());
        std::this_thread::sleep_for(200ms);
        const ProgramResult played = ctl({"sound", slot});
        EXPECT_EQ(played.exitCode, 0) << played.output;
        std::this_thread::sleep_for(1200ms);
        const std::vector<float> x = recording.stop();
        return {loudest(x, kSoundHz), loudest(x, kVoiceHz)};
    }

    PrivateBus bus_;
    std::unique_ptr<pulse::PulseClient> client_;
    std::string speaker_;
    bool deviceBefore_ = false;
    std::vector<pulse::DeviceInfo> sourcesBefore_;
    TempDir home_;
    std::unique_ptr<BackgroundProgram> program_;
};

TEST_F(SoundboardProgram, SoundsReachTheVirtualMicrophoneOverAGatedVoiceAndSurviveARestart) {
    // Four seconds of the sound's tone, long enough for every measure.
    std::vector<float> tone(size_t(4 * 44100));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.4 * std::sin(2 * M_PI * kSoundHz * double(i) / 44100.0));
    const std::string sound = home_.file("beep.wav");
    ASSERT_TRUE(writeWav(sound, tone, 44100));

    start();
    ASSERT_TRUE(up());
    ASSERT_EQ(ctl({"bypass", "on"}).exitCode, 0);
    const ProgramResult set = ctl({"sound", "set", "1", sound, "Beep"});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    tools::ToneFeed voice("micsink", kVoiceHz);
    ASSERT_TRUE(voice.ok());
    ASSERT_TRUE(voiceBecomes(true)) << program_->outputSoFar();

    // A sound over the live voice, then over the muted voice.
    auto [sound1, voice1] = playAndHear("1");
    EXPECT_GT(sound1, 0.2) << "the sound is not on PARLUNE-01 Microphone";
    EXPECT_GT(voice1, kVoiceLoud);
    ASSERT_EQ(ctl({"sound", "stop"}).exitCode, 0);
    ASSERT_EQ(ctl({"mute", "on"}).exitCode, 0);
    EXPECT_TRUE(voiceBecomes(false));
    auto [sound2, voice2] = playAndHear("beep");
    EXPECT_GT(sound2, 0.2) << "a muted voice silenced the sound too";
    EXPECT_LT(voice2, kVoiceGone) << "the muted voice is heard while the sound plays";
    ASSERT_EQ(ctl({"sound", "stop"}).exitCode, 0);
    ASSERT_EQ(ctl({"mute", "off"}).exitCode, 0);
    EXPECT_TRUE(voiceBecomes(true));

    // Push-to-talk: the voice only between the key's press and release.
    ASSERT_EQ(ctl({"push-to-talk", "on"}).exitCode, 0);
    EXPECT_TRUE(voiceBecomes(false));
    ASSERT_EQ(ctl({"talk", "press"}).exitCode, 0);
    EXPECT_TRUE(voiceBecomes(true));
    ASSERT_EQ(ctl({"talk", "release"}).exitCode, 0);
    EXPECT_TRUE(voiceBecomes(false));
    ASSERT_EQ(ctl({"push-to-talk", "off"}).exitCode, 0);
    EXPECT_TRUE(voiceBecomes(true));

    // The slot after a restart: loaded from sounds.ini, by its name.
    ASSERT_TRUE(program_->signal(SIGTERM));
    const ProgramResult ended = program_->wait(20000);
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    start();
    ASSERT_TRUE(up());
    ASSERT_TRUE(eventually(
        [&] {
            const std::vector<float> x = heard(300ms);
            return !x.empty();
        },
        10s));
    const ProgramResult status = ctl({"status"});
    EXPECT_NE(status.output.find("muted: no\n"), std::string::npos) << status.output;
    // The slot's load runs beside the start: a play is taken once it is there.
    double again = 0;
    EXPECT_TRUE(eventually(
        [&] {
            again = playAndHear("Beep").first;
            ctl({"sound", "stop"});
            return again > 0.2;
        },
        15s))
        << "the slot's sound after a restart peaked at " << again << "\n"
        << program_->outputSoFar();
}

}  // namespace
}  // namespace parlune::test
