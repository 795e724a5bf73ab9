// The soundboard, the mute, push-to-talk and the noise suppression in both
// live runs against the private audio server: a slot's sound on PARLUNE-01
// (and on the speaker copy in the low-latency mode) over a muted voice, the
// voice passing only while the talk key is held, and the noise switch
// lowering a fan's steady noise on the virtual microphone.
#include "engine/engine.h"
#include "platform/audiolib/inprocess.h"
#include "platform/pulse/pulse_client.h"
#include "platform/vdev/virtual_device.h"
#include "settings/properties.h"
#include "tests/support/test_support.h"
#include "tone_level.h"
#include "tools/lib/noisy_speech.h"
#include "tools/lib/server_streams.h"

#include <gtest/gtest.h>
#include <QtConcurrent>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace parlune::engine {
namespace {

using namespace std::chrono_literals;
using Recorder = tools::SourceRecording;

constexpr char kVirtualMonitor[] = "parlune_01.monitor";
constexpr uint32_t kRecordRate = 16000;
constexpr double kVoiceHz = 300.0;
constexpr double kSoundHz = 2000.0;

struct Mode {
    const char* name;
    void (*run)();
    bool lowLatency;
};
const Mode kModes[] = {{"classic", RunFmodFunction, false},
                       {"low-latency", RunLowLatencyFunction, true}};

class SoundboardPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        PARLUNE_NEED_PULSE();
        audiolib::inprocess::setDefaultBackend(audiolib::inprocess::Backend::Pulse);
        settings::writeInitialProperties(store());
        store().set(settings::prop::micDevice, 0);  // the default source: the microphone
        store().set(settings::prop::isDspBipassed, true);
        store().set(settings::prop::speakerPlayDevice, QString("Headphones"));
        store().clear(settings::prop::isNoiseSuppressed);
        setHearSelf(true);
        resetSwitches();
        client_ = std::make_unique<pulse::PulseClient>("engine test");
        ASSERT_TRUE(client_->connected());
        defaultSink_ = client_->defaultSinkName();
        ASSERT_TRUE(vdev::ensureVirtualDevice(*client_).ok);
        // The classic run plays to the default output: PARLUNE-01, as the
        // program makes it.
        ASSERT_TRUE(client_->setDefaultSink(vdev::kSinkName));
    }
    void TearDown() override {
        stop();
        resetSwitches();
        store().clear(settings::prop::isNoiseSuppressed);
        if (client_ && client_->connected()) {
            if (!defaultSink_.empty()) client_->setDefaultSink(defaultSink_);
            vdev::removeVirtualDevice(*client_);
        }
    }
    static void resetSwitches() {
        setVoiceMuted(false);
        setPushToTalk(false);
        setTalking(false);
        stopSounds();
    }
    settings::PropertyStore& store() { return settings::properties(); }

    bool start(const Mode& mode) {
        store().set(settings::prop::isRunning, true);
        (void)QtConcurrent::run(mode.run);
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            const LiveChainStatus s = liveChainStatus();
            if (s.lowLatency == mode.lowLatency && s.phase == LiveChainStatus::Phase::Playing)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void stop() {
        store().set(settings::prop::isRunning, false);
        EXPECT_TRUE(waitForLiveChainIdle(10000));
    }

    std::unique_ptr<pulse::PulseClient> client_;
    std::string defaultSink_;
};

// The level of `hz` on `source` over 400 ms.
double levelOn(const std::string& source, double hz) {
    Recorder recorder(source, kRecordRate);
    if (!recorder.ok()) return -1;
    std::this_thread::sleep_for(400ms);
    return testing::toneLevel(recorder.stop(), kRecordRate, hz, 0.05, 10.0);
}

// Polls until the voice's tone on PARLUNE-01 (or another monitor) is there
// (loud) or gone; a switch takes a hop or a mixer block and the server's
// buffers to be heard.
bool voiceBecomes(bool loud, const std::string& monitor = kVirtualMonitor) {
    for (int i = 0; i < 15; ++i) {
        const double level = levelOn(monitor, kVoiceHz);
        if (loud ? level > 0.1 : (level >= 0 && level < 0.003)) return true;
    }
    return false;
}

// The level of `hz` in the loudest 100 ms of x.
double loudest(const std::vector<float>& x, double hz) {
    double most = 0;
    for (double t = 0; t + 0.1 <= double(x.size()) / kRecordRate; t += 0.05)
        most = std::max(most, testing::toneLevel(x, kRecordRate, hz, t, t + 0.1));
    return most;
}

TEST_F(SoundboardPulseTest, SoundsPlayOverAMutedVoiceInBothModes) {
    test::TempDir dir;
    std::vector<float> tone(size_t(1.5 * 44100));
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = float(0.4 * std::sin(2 * M_PI * kSoundHz * double(i) / 44100.0));
    const std::string path = dir.path() + "/tone.wav";
    ASSERT_TRUE(test::writeWav(path, tone, 44100));
    QString why;
    ASSERT_TRUE(setSound(0, QString::fromStdString(path), 1.0, &why)) << why.toStdString();
    tools::ToneFeed voice("micsink", kVoiceHz);
    ASSERT_TRUE(voice.ok());
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ASSERT_TRUE(start(mode));
        EXPECT_TRUE(voiceBecomes(true));
        // The speaker copy drops what it is handed for about a second after
        // its stream opens: the sound is played once the voice is heard there.
        if (mode.lowLatency) {
            EXPECT_TRUE(voiceBecomes(true, "headphones.monitor"));
        }
        setVoiceMuted(true);
        EXPECT_TRUE(voiceBecomes(false));

        Recorder virtualDevice(kVirtualMonitor, kRecordRate);
        Recorder speaker("headphones.monitor", kRecordRate);
        ASSERT_TRUE(virtualDevice.ok() && speaker.ok());
        std::this_thread::sleep_for(200ms);
        playSound(0);
        EXPECT_TRUE(soundPlaying(0));
        std::this_thread::sleep_for(1000ms);
        const std::vector<float> onDevice = virtualDevice.stop();
        const std::vector<float> onSpeaker = speaker.stop();
        // The sound at its full level in some 100 ms (the recording's start
        // lags by what the server holds); no voice anywhere.
        EXPECT_GT(loudest(onDevice, kSoundHz), 0.35);
        EXPECT_LT(testing::toneLevel(onDevice, kRecordRate, kVoiceHz, 0.0, 1.2), 0.003);
        if (mode.lowLatency) {
            EXPECT_GT(loudest(onSpeaker, kSoundHz), 0.35) << "the speaker copy had no sound";
        }

        setVoiceMuted(false);
        EXPECT_TRUE(voiceBecomes(true));
        stopSounds();
        stop();
    }
}

TEST_F(SoundboardPulseTest, PushToTalkPassesTheVoiceOnlyWhileTheKeyIsHeld) {
    tools::ToneFeed voice("micsink", kVoiceHz);
    ASSERT_TRUE(voice.ok());
    setPushToTalk(true);
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ASSERT_TRUE(start(mode));
        EXPECT_TRUE(voiceBecomes(false));
        setTalking(true);
        EXPECT_TRUE(voiceBecomes(true));
        setTalking(false);
        EXPECT_TRUE(voiceBecomes(false));
        stop();
    }
}

// `samples` played into `sink` over and over until destroyed. A deep buffer
// and long writes: a feed that ran dry would put clicks into the noise, which
// the suppression does not take out.
class LoopFeed {
public:
    LoopFeed(const std::string& sink, const std::vector<float>& samples, uint32_t rate) {
        pulse::StreamLatency latency;
        latency.targetMs = 250;
        stream_ = pulse::Stream::open(pulse::StreamDirection::Playback, sink, rate, 1, latency,
                                      "engine test loop", tools::kTestApplicationName);
        if (!stream_) return;
        thread_ = std::thread([this, &samples, rate] {
            const size_t chunk = rate / 10;
            for (size_t at = 0; !stop_; at = (at + chunk) % (samples.size() - chunk))
                if (!stream_->write(samples.data() + at, chunk)) break;
        });
    }
    ~LoopFeed() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return stream_ != nullptr; }

private:
    std::unique_ptr<pulse::Stream> stream_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(SoundboardPulseTest, NoiseSwitchLowersAFansNoiseInBothModes) {
    // The fan at RMS 0.05 on the microphone for the whole of each run.
    std::vector<float> noise = tools::fanNoise(8 * 48000, 48000, 11);
    for (float& x : noise) x *= 0.05f;
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        store().set(settings::prop::isNoiseSuppressed, false);
        auto feed = std::make_unique<LoopFeed>("micsink", noise, 48000);
        ASSERT_TRUE(feed->ok());
        ASSERT_TRUE(start(mode));
        std::this_thread::sleep_for(500ms);
        const double off = test::rms([] {
            Recorder r(kVirtualMonitor, kRecordRate);
            std::this_thread::sleep_for(1000ms);
            return r.stop();
        }());
        EXPECT_EQ(liveChainStatus().noiseSuppressorDelayMs, 0.0f);
        store().set(settings::prop::isNoiseSuppressed, true);
        std::this_thread::sleep_for(1500ms);  // it learns the noise
        const double on = test::rms([] {
            Recorder r(kVirtualMonitor, kRecordRate);
            std::this_thread::sleep_for(1000ms);
            return r.stop();
        }());
        const float delayMs = liveChainStatus().noiseSuppressorDelayMs;
        feed.reset();
        stop();
        ASSERT_GT(off, 0.01);
        EXPECT_LT(20 * std::log10(on / off), -10.0) << "off " << off << ", on " << on;
        EXPECT_GT(delayMs, 9.0f);
        EXPECT_LE(delayMs, 10.0f);
    }
}

}  // namespace
}  // namespace parlune::engine
