// The low-latency run against the private audio server: the morphed voice
// goes into PARLUNE-01's sink and nowhere else, the default sink stays as it
// was, the copy for the user follows hearSelf, a run of either kind retires
// the other, and the run plays again after the server restarted.
#include "engine/engine.h"
#include "platform/audiolib/inprocess.h"
#include "platform/pulse/pulse_client.h"
#include "platform/vdev/virtual_device.h"
#include "settings/properties.h"
#include "tests/support/test_support.h"
#include "tools/lib/server_streams.h"

#include <gtest/gtest.h>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <thread>

namespace parlune::engine {
namespace {

namespace pulse = parlune::pulse;
using namespace std::chrono_literals;
using Recorder = tools::SourceRecording;

constexpr char kVirtualMonitor[] = "parlune_01.monitor";

class LowLatencyChainPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        PARLUNE_NEED_PULSE();
        audiolib::inprocess::setDefaultBackend(audiolib::inprocess::Backend::Pulse);
        settings::writeInitialProperties(store());
        store().set(settings::prop::micDevice, 0);  // the default source: the microphone
        store().set(settings::prop::isDspBipassed, false);
        setHearSelf(true);
        client_ = std::make_unique<pulse::PulseClient>("engine test");
        ASSERT_TRUE(client_->connected());
        defaultSink_ = client_->defaultSinkName();
        ASSERT_TRUE(vdev::ensureVirtualDevice(*client_).ok);
    }
    void TearDown() override {
        store().set(settings::prop::isRunning, false);
        EXPECT_TRUE(waitForLiveChainIdle(10000));
        setHearSelf(true);
        if (client_ && client_->connected()) {
            if (!defaultSink_.empty()) client_->setDefaultSink(defaultSink_);
            vdev::removeVirtualDevice(*client_);
        }
    }
    settings::PropertyStore& store() { return settings::properties(); }

    void start(void (*run)()) {
        store().set(settings::prop::isRunning, true);
        (void)QtConcurrent::run(run);
    }
    // Polls the status until `done` holds; the server and the run settle at
    // their own pace.
    template <class Done>
    bool waitFor(Done done, std::chrono::milliseconds timeout = 10s) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!done(liveChainStatus())) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    bool waitPlaying(bool lowLatency) {
        return waitFor([&](const LiveChainStatus& s) {
            return s.lowLatency == lowLatency && s.phase == LiveChainStatus::Phase::Playing;
        });
    }

    std::unique_ptr<pulse::PulseClient> client_;
    std::string defaultSink_;
};

// The level heard on `source` over `window`.
double levelOn(const std::string& source, std::chrono::milliseconds window = 400ms) {
    Recorder recorder(source);
    if (!recorder.ok()) return -1;
    std::this_thread::sleep_for(window);
    return test::rms(recorder.stop());
}

// Polls `source` until its level is above (loud) or below (quiet) the
// threshold; a device the server changes shows the change a moment later.
bool becomes(const std::string& source, bool loud, int attempts = 20) {
    for (int i = 0; i < attempts; ++i) {
        const double level = levelOn(source);
        if (loud ? level > 0.02 : (level >= 0 && level < 0.002)) return true;
    }
    return false;
}

TEST_F(LowLatencyChainPulseTest, MorphedVoiceGoesIntoTheVirtualDeviceAndTheDefaultStays) {
    const test::Wav speech = test::readWav(test::speechExcerptPath());
    ASSERT_FALSE(speech.samples.empty());
    const double speechF0 = test::medianF0(speech.samples, speech.rate);
    ASSERT_GT(speechF0, 0.0);
    setHearSelf(false);
    store().set(settings::prop::isCartoonMorph, true);
    store().set(settings::prop::pitch, 1.5);
    start(RunLowLatencyFunction);
    ASSERT_TRUE(waitPlaying(true));
    const LiveChainStatus s = liveChainStatus();
    EXPECT_EQ(s.microphoneId, QString("mic"));
    EXPECT_EQ(s.nativeRate, 48000);
    EXPECT_GT(s.hopFrames, 0u);

    Recorder virtualDevice(kVirtualMonitor, 16000);
    Recorder defaultSink(defaultSink_ + ".monitor", 16000);
    ASSERT_TRUE(virtualDevice.ok() && defaultSink.ok());
    {
        pulse::StreamLatency latency;
        latency.targetMs = 40;
        auto feed = pulse::Stream::open(pulse::StreamDirection::Playback, "micsink",
                                        static_cast<uint32_t>(speech.rate), 1, latency,
                                        "engine test speech", tools::kTestApplicationName);
        ASSERT_TRUE(feed);
        ASSERT_TRUE(feed->write(speech.samples.data(), speech.samples.size()));
        feed->drain();
    }
    std::this_thread::sleep_for(200ms);
    const std::vector<float> played = virtualDevice.stop();
    const std::vector<float> elsewhere = defaultSink.stop();
    EXPECT_GT(test::rms(played), 0.01);
    EXPECT_LT(test::rms(elsewhere), 0.001) << "the voice reached the default sink";
    const double ratio = test::medianF0(played, 16000) / speechF0;
    EXPECT_NEAR(ratio, 1.5, 0.08 * 1.5);
    EXPECT_EQ(client_->defaultSinkName(), defaultSink_);
}

TEST_F(LowLatencyChainPulseTest, OutputStaysOnTheVirtualDeviceWhenTheDefaultChanges) {
    setHearSelf(false);
    tools::ToneFeed tone("micsink", 300.0);
    ASSERT_TRUE(tone.ok());
    store().set(settings::prop::isDspBipassed, true);
    start(RunLowLatencyFunction);
    ASSERT_TRUE(waitPlaying(true));
    ASSERT_TRUE(client_->setDefaultSink("headphones"));
    EXPECT_TRUE(becomes(kVirtualMonitor, true));
    EXPECT_TRUE(becomes("headphones.monitor", false));
    EXPECT_EQ(client_->defaultSinkName(), "headphones");
}

TEST_F(LowLatencyChainPulseTest, SpeakerCopyFollowsHearSelfAndTheChosenSpeaker) {
    tools::ToneFeed tone("micsink", 300.0);
    ASSERT_TRUE(tone.ok());
    store().set(settings::prop::isDspBipassed, true);
    store().set(settings::prop::speakerPlayDevice, QString("Headphones"));
    start(RunLowLatencyFunction);
    ASSERT_TRUE(waitPlaying(true));
    EXPECT_TRUE(becomes("headphones.monitor", true)) << "no copy on the chosen speaker";
    EXPECT_TRUE(becomes(kVirtualMonitor, true));

    setHearSelf(false);
    EXPECT_TRUE(becomes("headphones.monitor", false)) << "the copy went on with hearSelf off";
    EXPECT_TRUE(becomes(kVirtualMonitor, true)) << "the main output followed hearSelf";

    setHearSelf(true);
    EXPECT_TRUE(becomes("headphones.monitor", true)) << "the copy did not come back";

    // Another speaker chosen: the copy moves there.
    store().set(settings::prop::speakerPlayDevice, QString("Speaker"));
    EXPECT_TRUE(becomes("speaker.monitor", true));
    EXPECT_TRUE(becomes("headphones.monitor", false));
}

// Each switch retires the older run, and the tone comes out of PARLUNE-01
// again from the newer one. To the low-latency run the older lets go of its
// audio before the newer opens its own (never two at once); to the classic
// run the newer sets up beside the low-latency one and the older ends once
// the newer plays (no gap). The classic run plays to the default output,
// made PARLUNE-01 here as the program does.
TEST_F(LowLatencyChainPulseTest, ARunOfEitherKindRetiresTheOther) {
    ASSERT_TRUE(client_->setDefaultSink(vdev::kSinkName));
    tools::ToneFeed tone("micsink", 300.0);
    ASSERT_TRUE(tone.ok());
    store().set(settings::prop::isDspBipassed, true);
    setHearSelf(false);
    const bool order[] = {false, true, false, true};
    for (bool lowLatency : order) {
        SCOPED_TRACE(lowLatency ? "to low-latency" : "to classic");
        const uint64_t runsBefore = liveChainStatus().runs;
        start(lowLatency ? RunLowLatencyFunction : RunFmodFunction);
        int mostActive = 0;
        ASSERT_TRUE(waitFor([&](const LiveChainStatus& s) {
            mostActive = std::max(mostActive, s.activeRuns);
            return s.runs > runsBefore && s.lowLatency == lowLatency &&
                   s.phase == LiveChainStatus::Phase::Playing && s.activeRuns == 1;
        })) << "the older run was not retired";
        if (lowLatency) {
            EXPECT_LE(mostActive, 1) << "two runs held their audio at once";
        }
        EXPECT_TRUE(becomes(kVirtualMonitor, true));
    }
}

TEST_F(LowLatencyChainPulseTest, PlaysAgainAfterTheServerRestarted) {
    if (!test::canRestartPrivateServer()) GTEST_SKIP() << "needs the test script's server";
    setHearSelf(false);
    store().set(settings::prop::isDspBipassed, true);
    start(RunLowLatencyFunction);
    ASSERT_TRUE(waitPlaying(true));
    {
        tools::ToneFeed tone("micsink", 300.0);
        ASSERT_TRUE(tone.ok());
        EXPECT_TRUE(becomes(kVirtualMonitor, true));
        ASSERT_TRUE(test::restartPrivateServer());  // the tone ends with the old server
    }
    // The program's routing loads PARLUNE-01 again on a new server; here the
    // test does.
    client_ = std::make_unique<pulse::PulseClient>("engine test");
    ASSERT_TRUE(client_->connected());
    ASSERT_TRUE(vdev::ensureVirtualDevice(*client_).ok);
    tools::ToneFeed tone("micsink", 300.0);
    ASSERT_TRUE(tone.ok());
    EXPECT_TRUE(becomes(kVirtualMonitor, true, 40)) << "the run did not play again";
    EXPECT_EQ(liveChainStatus().phase, LiveChainStatus::Phase::Playing);
}

}  // namespace
}  // namespace parlune::engine
