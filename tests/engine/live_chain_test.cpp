// The live chain on the in-process backend, one simulated 50 ms step per pass:
// latency targets per driver, coarse drivers, ring wrap, flags taking effect
// within a pass, stop and restart, and drivers that fail.
#include "engine_test_fixture.h"

#include "tests/support/test_support.h"

#include <cmath>

namespace parlune::engine::testing {
namespace {

using Phase = LiveChainStatus::Phase;

// slice and firstLoud turn seconds into indices of the played output at this rate, so 2.4 s is
// index 38400.
constexpr int kMixRate = 16000;

// Returns the index of the first pause whose status is already Playing, or pauses.size() when none
// is, which is why callers assert the result is below the size before indexing.
size_t firstPlayingPause(const std::vector<Pause>& pauses) {
    for (size_t i = 0; i < pauses.size(); ++i)
        if (pauses[i].status.phase == Phase::Playing) return i;
    return pauses.size();
}

// In the table, desired is 50 ms at the driver rate (48000 / 20 = 2400), threshold is half of it
// with integer rounding (2205 / 2 = 1102), the ring holds one second, and slow and fast lie 5 %
// below and above the rate (48000 × 0.95 = 45600).
struct DriverCase {
    int micDevice;
    int rate, channels;
    uint32_t desired, threshold, ringSamples;
    int32_t slow, fast;
};

TEST_F(EngineTest, DriverRateSetsTargetBandRingAndCorrectedRates) {
    const DriverCase cases[] = {
        {0, 48000, 1, 2400, 1200, 48000, 45600, 50400},  // "Microphone"
        {1, 44100, 2, 2205, 1102, 44100, 41895, 46305},  // "Line In"
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.rate);
        // Each case restarts simulated time at zero, so its pauses' clockMs do not carry on from
        // the previous case.
        ip::resetClock();
        store().set(settings::prop::micDevice, c.micDevice);
        // The fixture's pause trace keeps growing across cases, so only the pauses from this index
        // on belong to this case's run.
        const size_t before = pauses().size();
        startLive();
        // 80 passes are 4 s of simulated time, enough for the smoothed measure to climb from zero
        // into the band.
        ASSERT_TRUE(waitFor([](const LiveChainStatus& s) { return s.passes >= 80; }));
        stopLive();
        const LiveChainStatus s = liveChainStatus();
        EXPECT_EQ(s.nativeRate, c.rate);
        EXPECT_EQ(s.nativeChannels, c.channels);
        EXPECT_EQ(s.desiredLatency, c.desired);
        EXPECT_EQ(s.driftThreshold, c.threshold);
        EXPECT_EQ(s.soundLength, c.ringSamples);
        EXPECT_EQ(s.phase, Phase::Ended);

        const std::vector<Pause> all = pauses();
        const std::vector<Pause> run(all.begin() + before, all.end());
        const size_t first = firstPlayingPause(run);
        ASSERT_LT(first, run.size());
        // The smoothed measure starts at zero, below the band: playback slows.
        EXPECT_EQ(run[first].status.rate, c.slow);
        // Then it settles inside the band at the native rate.
        const LiveChainStatus& last = run.back().status;
        EXPECT_GT(last.actualLatency, float(c.desired - c.threshold));
        EXPECT_LT(last.actualLatency, float(c.desired + c.threshold));
        EXPECT_EQ(last.rate, c.rate);
        EXPECT_EQ(last.underruns, 0u);
        (void)c.fast;  // the hastened rate is checked in the latency arithmetic tests
    }
}

// With the property cleared, the run falls back to driver 0, the 48 kHz microphone of the default
// configuration.
TEST_F(EngineTest, UnsetMicrophoneRecordsFromDriverZero) {
    store().clear(settings::prop::micDevice);
    startLive();
    ASSERT_TRUE(waitFor([](const LiveChainStatus& s) { return s.phase == Phase::Playing; }));
    EXPECT_EQ(liveChainStatus().micDevice, 0);
    EXPECT_EQ(liveChainStatus().nativeRate, 48000);
}

TEST_F(EngineTest, CoarseDriverStartsPlaybackWithItsFirstChunkAndMovesTheTarget) {
    ip::CaptureDevice mic = captureDevice("Microphone", 48000, 1);
    // 80 ms at 48 kHz is 3840 samples, more than the 2400-sample default target, so the target has
    // to move up to one chunk.
    mic.chunkMs = 80;
    ip::configure({{"Speaker", 48000, 2}}, {mic});
    startLive();
    ASSERT_TRUE(waitPasses(60));
    stopLive();
    const std::vector<Pause> run = pauses();
    const size_t first = firstPlayingPause(run);
    ASSERT_LT(first, run.size());
    EXPECT_EQ(run[first].status.samplesRecorded, 3840u);  // one 80 ms chunk
    EXPECT_EQ(run[first].status.adjustedLatency, 3840u);
    EXPECT_EQ(run.back().status.adjustedLatency, 3840u);
    // The band is centred on 80 ms: 60 .. 100 ms once settled.
    EXPECT_GT(run.back().status.actualLatency, 3840.0f - 1200.0f);
    EXPECT_LT(run.back().status.actualLatency, 3840.0f + 1200.0f);
}

TEST_F(EngineTest, RecordingPositionWrapsWithoutBreakingTheCounts) {
    startLive();
    // 90 passes of 50 ms each give 4.5 s.
    ASSERT_TRUE(waitPasses(90));  // 4.5 s: the one-second ring wraps four times
    stopLive();
    const std::vector<Pause> run = pauses();
    for (size_t i = 1; i < run.size(); ++i) {
        const LiveChainStatus& s = run[i].status;
        ASSERT_GE(s.samplesRecorded, run[i - 1].status.samplesRecorded) << i;
        // Recorded samples follow the clock (10 ms capture steps).
        EXPECT_NEAR(double(s.samplesRecorded), run[i].clockMs * 48.0, 480.0 + 1) << i;
    }
    const LiveChainStatus& last = run.back().status;
    // More than four seconds of capture: 4 × 48000 = 192000 samples.
    EXPECT_GT(last.samplesRecorded, 4u * 48000u);
    EXPECT_EQ(last.underruns, 0u);
    EXPECT_NEAR(last.actualLatency, 2400.0f, 1200.0f);
}

// Harmonic voice at 150 Hz.
float voice(uint64_t frame, int) {
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 150.0 * h * double(frame) / 48000.0) / h;
    return float(0.3 * v);
}

std::vector<float> slice(const std::vector<float>& x, double fromS, double toS) {
    // Both ends are clamped to the output's size, so a short output yields a shorter or empty
    // slice instead of reading past the end.
    const size_t from = std::min(x.size(), size_t(fromS * kMixRate));
    const size_t to = std::min(x.size(), size_t(toS * kMixRate));
    return std::vector<float>(x.begin() + from, x.begin() + to);
}

TEST_F(EngineTest, SwitchingTheMorphOnTakesEffectWithinOnePass) {
    ip::CaptureDevice mic = captureDevice("Microphone", 48000, 1);
    mic.generator = voice;
    ip::configure({{"Speaker", 48000, 2}}, {mic});
    store().set(settings::prop::isDspBipassed, true);
    store().set(settings::prop::isCartoonMorph, true);
    store().set(settings::prop::pitch, 1.5);
    onPause = [this](const Pause&, size_t index) {
        // Pause 59 begins at 59 × 50 = 2950 ms, and the hook runs before the clock moves, so the
        // next pass, at 3.0 s, is the first to see the flag.
        if (index == 59)
            store().set(settings::prop::isDspBipassed, false);  // applied by the pass at 3.0 s
    };
    startLive();
    ASSERT_TRUE(waitPasses(80));
    stopLive();
    const std::vector<float> out = ip::played("Speaker");
    ASSERT_GE(out.size(), size_t(3.9 * kMixRate));
    const double dry = test::medianF0(slice(out, 2.4, 2.95), kMixRate);
    // From one pass plus one mixer block after the switch on, the voice is moved.
    const double wet = test::medianF0(slice(out, 3.0 + 0.05 + 0.064, 3.6), kMixRate);
    EXPECT_NEAR(dry, 150.0, 4.0);
    EXPECT_NEAR(wet / dry, 1.5, 0.1);
}

// A 20 ms tone burst at the start of every second.
float bursts(uint64_t frame, int) {
    // 960 frames are 20 ms at 48 kHz, and the modulo repeats the burst every 48000 frames.
    const uint64_t inSecond = frame % 48000;
    return inSecond < 960 ? float(0.5 * std::sin(2 * M_PI * 1000.0 * double(inSecond) / 48000.0))
                          : 0.0f;
}

// Returns the time in seconds of the first sample above 0.1 at or after fromS, or -1 when none is.
// The 0.1 level sits well below the bursts' 0.5 amplitude.
double firstLoud(const std::vector<float>& x, double fromS) {
    for (size_t n = size_t(fromS * kMixRate); n < x.size(); ++n)
        if (std::fabs(x[n]) > 0.1f) return double(n) / kMixRate;
    return -1;
}

TEST_F(EngineTest, EchoSwitchesOnAndOffWithinOnePass) {
    ip::CaptureDevice mic = captureDevice("Microphone", 48000, 1);
    mic.generator = bursts;
    ip::configure({{"Speaker", 48000, 2}}, {mic});
    store().set(settings::prop::isDspBipassed, true);
    onPause = [this](const Pause&, size_t index) {
        // Pause 17 begins at 850 ms and pause 45 at 2250 ms, so the passes at 0.90 s and 2.30 s
        // apply the changes.
        if (index == 17) store().set(settings::prop::isDspEchoBipassed, false);  // on from 0.90 s
        if (index == 45) store().set(settings::prop::isDspEchoBipassed, true);   // off from 2.30 s
    };
    startLive();
    ASSERT_TRUE(waitPasses(70));
    stopLive();
    const std::vector<float> out = ip::played("Speaker");
    const double burst1 = firstLoud(out, 1.0);
    const double burst2 = firstLoud(out, 2.0);
    ASSERT_GT(burst1, 1.0);
    ASSERT_GT(burst2, 2.0);
    // The upper bound makes sure burst2 is the burst near 2 s, which starts after the echo is
    // switched off at 2.30 s only in its echo.
    ASSERT_LT(burst2, 2.2);
    // The burst at 1 s came after the switch on: its echo follows 500 ms later.
    EXPECT_GT(test::rms(slice(out, burst1 + 0.49, burst1 + 0.53)), 0.05);
    // The echo of the burst at 2 s falls after the switch off: silence.
    EXPECT_LT(test::rms(slice(out, burst2 + 0.45, burst2 + 0.6)), 1e-4);
}

TEST_F(EngineTest, StopsAtTheEndOfThePassThatSeesTheFlag) {
    onPause = [this](const Pause&, size_t index) {
        // Pause 10 is the eleventh pause, so the run ends after its eleventh pass and records no
        // further pause.
        if (index == 10) store().set(settings::prop::isRunning, false);
    };
    startLive();
    ASSERT_TRUE(waitForLiveChainIdle(10000));
    ASSERT_TRUE(waitFor([](const LiveChainStatus& s) { return s.phase == Phase::Ended; }));
    EXPECT_EQ(liveChainStatus().passes, 11u);
    EXPECT_EQ(pauses().size(), 11u);
    EXPECT_EQ(countLog("RunFmodFunction starts................."), 1);
    EXPECT_EQ(countLog("RunFmodFunction stops................."), 1);
}

TEST_F(EngineTest, RestartDuringASlowPassNeverRunsTwoChains) {
    std::atomic<bool> inSlowPass{false};
    onPause = [&](const Pause&, size_t index) {
        // Holding the first run's thread in its pause for 400 ms of real time lets the restart
        // below clear, set and start a second run while the first is still inside a pass.
        if (index == 10) {
            inSlowPass = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    };
    startLive();
    ASSERT_TRUE(waitFor([&](const LiveChainStatus&) { return inSlowPass.load(); }));
    // The callers' restart: clear, pause 100 ms, set, start.
    store().set(settings::prop::isRunning, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    store().set(settings::prop::isRunning, true);
    (void)QtConcurrent::run(RunFmodFunction);
    ASSERT_TRUE(waitFor([](const LiveChainStatus& s) { return s.runs >= 2 && s.passes >= 20; }));
    stopLive();

    const std::vector<Pause> run = pauses();
    const std::thread::id first = run.front().thread;
    size_t switchAt = 0;
    while (switchAt < run.size() && run[switchAt].thread == first) ++switchAt;
    ASSERT_LT(switchAt, run.size());
    for (size_t i = switchAt; i < run.size(); ++i) EXPECT_NE(run[i].thread, first) << i;
    for (const Pause& p : run) EXPECT_LE(p.status.activeRuns, 1);
    EXPECT_EQ(countLog("RunFmodFunction stops................."), 2);
}

TEST_F(EngineTest, MissingRecordDriverLoopsUntilStoppedAndSaysWhyOnce) {
    // Driver 7 is not in the default configuration, so the run never learns a native rate and
    // stays in Filling.
    store().set(settings::prop::micDevice, 7);
    startLive();
    ASSERT_TRUE(waitPasses(20));
    const LiveChainStatus s = liveChainStatus();
    EXPECT_EQ(s.nativeRate, 0);
    EXPECT_EQ(s.phase, Phase::Filling);
    stopLive();
    EXPECT_EQ(countLog("record driver 7 is not available"), 1);
    // Every pause lasting 50 ms shows that the failing run waits a full pass each time instead of
    // looping without pause.
    for (const Pause& p : pauses()) EXPECT_EQ(p.ms, 50);
}

TEST_F(EngineTest, LostCaptureKeepsPollingAndARestartRecordsAgain) {
    onPause = [](const Pause&, size_t index) {
        // Pause 20 is at 1.0 s of simulated time, so the capture vanishes well before the samples
        // are read at passes 40 and 50.
        if (index == 20) ip::unplugCapture("Microphone");
    };
    startLive();
    ASSERT_TRUE(waitPasses(40));
    const uint32_t frozen = liveChainStatus().samplesRecorded;
    ASSERT_TRUE(waitPasses(50));
    EXPECT_EQ(liveChainStatus().samplesRecorded, frozen);  // nothing new arrives
    EXPECT_EQ(liveChainStatus().phase, Phase::Playing);    // and the run goes on
    stopLive();
    for (const Pause& p : pauses()) EXPECT_EQ(p.ms, 50);  // paced, not spinning

    // The hook is dropped, and the default devices and clock are restored, so the second run has a
    // microphone again. More than 48000 samples means it recorded over a second.
    onPause = nullptr;
    ip::configureDefaults();
    ip::resetClock();
    startLive();
    ASSERT_TRUE(
        waitFor([](const LiveChainStatus& s) { return s.runs >= 2 && s.samplesRecorded > 48000; }));
}

}  // namespace
}  // namespace parlune::engine::testing
