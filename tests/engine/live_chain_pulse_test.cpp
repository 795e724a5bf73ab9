// The live chain against the private audio server: speech played into the
// microphone comes out of the default sink morphed, the latency settles in
// its band, and a new default sink takes the output over.
#include "engine/engine.h"
#include "platform/audiolib/inprocess.h"
#include "platform/pulse/pulse_client.h"
#include "settings/properties.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "tools/lib/server_streams.h"

#include <gtest/gtest.h>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace parlune::engine {
namespace {

namespace pulse = parlune::pulse;
using namespace std::chrono_literals;

constexpr uint32_t kRate = 16000;

using Recorder = tools::SourceRecording;

class LiveChainPulseTest : public ::testing::Test {
protected:
    void SetUp() override {
        PARLUNE_NEED_PULSE();
        audiolib::inprocess::setDefaultBackend(audiolib::inprocess::Backend::Pulse);
        speech_ = test::readWav(test::speechExcerptPath());
        ASSERT_FALSE(speech_.samples.empty());
        ASSERT_EQ(speech_.rate, 16000);
        settings::writeInitialProperties(store());
        store().set(settings::prop::micDevice, 0);  // the default source: the microphone
        store().set(settings::prop::isDspBipassed, false);
        client_ = std::make_unique<pulse::PulseClient>("engine test");
        ASSERT_TRUE(client_->connected());
        defaultSink_ = client_->defaultSinkName();
    }
    void TearDown() override {
        store().set(settings::prop::isRunning, false);
        EXPECT_TRUE(waitForLiveChainIdle(10000));
        if (client_ && !defaultSink_.empty()) client_->setDefaultSink(defaultSink_);
    }
    settings::PropertyStore& store() { return settings::properties(); }

    void startLive() {
        store().set(settings::prop::isRunning, true);
        (void)QtConcurrent::run(RunFmodFunction);
    }
    bool waitPlaying() {
        for (int i = 0; i < 200; ++i) {
            if (liveChainStatus().phase == LiveChainStatus::Phase::Playing) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The speech excerpt into the microphone, in real time (the server
    // converts it to the microphone's 48 kHz).
    void speak() {
        pulse::StreamLatency latency;
        latency.targetMs = 40;
        auto feed = pulse::Stream::open(pulse::StreamDirection::Playback, "micsink", kRate, 1,
                                        latency, "engine test speech");
        ASSERT_TRUE(feed);
        ASSERT_TRUE(feed->write(speech_.samples.data(), speech_.samples.size()));
        feed->drain();
        std::this_thread::sleep_for(400ms);  // the chain's own delay
    }

    test::Wav speech_;
    std::unique_ptr<pulse::PulseClient> client_;
    std::string defaultSink_;
};

struct ModeCase {
    bool cartoon;
    double pitch;
    double f0Ratio;  // cartoon: the pitch; human: 1 / (1 - (pitch - 1) / 2)
};

TEST_F(LiveChainPulseTest, MicrophoneSpeechComesOutMorphedOnTheDefaultSink) {
    const double speechF0 = test::medianF0(speech_.samples, kRate);
    ASSERT_GT(speechF0, 0.0);
    const ModeCase cases[] = {{true, 1.5, 1.5}, {false, 1.4, 1.25}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.cartoon ? "cartoon" : "human");
        store().set(settings::prop::isCartoonMorph, c.cartoon);
        store().set(settings::prop::pitch, c.pitch);
        store().set(settings::prop::formant, c.cartoon ? 1.5 : 1.0);
        startLive();
        ASSERT_TRUE(waitPlaying());
        Recorder out(defaultSink_ + ".monitor", kRate);
        ASSERT_TRUE(out.ok());
        speak();
        const std::vector<float> played = out.stop();
        store().set(settings::prop::isRunning, false);
        ASSERT_TRUE(waitForLiveChainIdle(10000));
        ASSERT_TRUE(test::allFinite(played));
        EXPECT_GT(test::rms(played), 0.01);
        const double ratio = test::medianF0(played, kRate) / speechF0;
        RecordProperty(c.cartoon ? "cartoonF0Ratio" : "humanF0Ratio", std::to_string(ratio));
        // 8 % for the estimate, plus the 5 % by which the drift correction
        // may speed up or slow down the playback while the ring settles.
        EXPECT_NEAR(ratio, c.f0Ratio, (0.08 + 0.05) * c.f0Ratio)
            << "fast passes " << liveChainStatus().fastPasses << ", slow passes "
            << liveChainStatus().slowPasses;
    }
}

// The rate correction only acts once the smoothed distance has left the band,
// so the distance may pass the band's edge by a little before it turns back.
float bandOvershoot(const LiveChainStatus& s) { return 0.2f * float(s.driftThreshold); }

TEST_F(LiveChainPulseTest, SmoothedLatencySettlesInsideItsBand) {
    startLive();
    ASSERT_TRUE(waitPlaying());
    // The smoothed measure lags the true distance by about 33 passes, so the
    // first correction overshoots; by 7 s it has settled.
    std::this_thread::sleep_for(5s);
    uint64_t dryBefore = liveChainStatus().deviceUnderruns;
    std::this_thread::sleep_for(2s);
    // A 2 s window is read at a time. When the output device ran dry in it or
    // in the 2 s before (the machine did not run the mixer in time; the
    // smoothed measure lags about 1.6 s) the distance grew for reasons outside
    // the control, so up to four windows are read for one the device kept fed.
    float low = 1e9f, high = 0;
    uint64_t dryWindows = 0;
    for (int window = 0; window < 4; ++window) {
        const uint64_t dryAtStart = liveChainStatus().deviceUnderruns;
        low = 1e9f;
        high = 0;
        for (int i = 0; i < 40; ++i) {
            const LiveChainStatus s = liveChainStatus();
            low = std::min(low, s.actualLatency);
            high = std::max(high, s.actualLatency);
            std::this_thread::sleep_for(50ms);
        }
        if (liveChainStatus().deviceUnderruns == dryBefore) break;
        dryBefore = dryAtStart;
        ++dryWindows;
    }
    const LiveChainStatus s = liveChainStatus();
    EXPECT_EQ(s.nativeRate, 48000);
    EXPECT_GT(low, float(s.adjustedLatency - s.driftThreshold) - bandOvershoot(s))
        << dryWindows << " windows had the device run dry";
    EXPECT_LT(high, float(s.adjustedLatency + s.driftThreshold) + bandOvershoot(s))
        << dryWindows << " windows had the device run dry";
}

bool onPipeWire() {
    return test::runProgram({"pactl", "info"}).output.find("PipeWire") != std::string::npos;
}

// The links from the microphone's ports into the streams recording it, as
// `pw-link -l -I` lists them: a port line "  52 mic:capture_MONO", then one
// "  63   |->   61 parecord:input_MONO" per link (link id, the other port).
struct PortLink {
    std::string link, from, to;
};
std::vector<PortLink> linksFromMicrophone() {
    std::vector<PortLink> links;
    std::istringstream lines(test::runProgram({"pw-link", "-l", "-I"}).output);
    std::string line, port;
    bool fromMic = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, arrow, other;
        words >> first >> arrow;
        if (arrow == "|->") {
            if (fromMic && words >> other) links.push_back({first, port, other});
        } else if (arrow != "|<-") {
            port = first;
            fromMic = arrow.rfind("mic:capture", 0) == 0;
        }
    }
    return links;
}

// Capture stops delivering for `pause` while the stream stays connected and
// playback runs on. PulseAudio suspends the microphone; pipewire-pulse does
// not suspend a busy source, but a stream whose links are taken away waits
// for data until they are made again (WirePlumber does not link it anew).
void stallCapture(std::chrono::milliseconds pause) {
    if (!onPipeWire()) {
        ASSERT_EQ(test::runProgram({"pactl", "suspend-source", "mic", "1"}).exitCode, 0);
        std::this_thread::sleep_for(pause);
        ASSERT_EQ(test::runProgram({"pactl", "suspend-source", "mic", "0"}).exitCode, 0);
        return;
    }
    const std::vector<PortLink> links = linksFromMicrophone();
    ASSERT_FALSE(links.empty()) << "the live chain does not record the microphone";
    for (const PortLink& l : links)
        ASSERT_EQ(test::runProgram({"pw-link", "-d", l.link}).exitCode, 0) << l.link;
    std::this_thread::sleep_for(pause);
    // Lingering: the links stay once pw-link has ended.
    for (const PortLink& l : links)
        ASSERT_EQ(test::runProgram({"pw-link", "-L", l.from, l.to}).exitCode, 0)
            << l.from << " -> " << l.to;
    EXPECT_EQ(linksFromMicrophone().size(), links.size()) << "the capture was not linked again";
}

TEST_F(LiveChainPulseTest, CaptureStallDoesNotCostTheLatency) {
    startLive();
    ASSERT_TRUE(waitPlaying());
    std::this_thread::sleep_for(7s);
    // Half a second without capture: playback runs on over the ring and
    // overtakes the recording.
    const uint64_t underrunsBefore = liveChainStatus().underruns;
    stallCapture(500ms);
    // The smoothing restarts after the overtake and needs about 33 passes to
    // follow the distance again (2 to 3 s); before the fix it stayed out for
    // over 10 s. So: back under the band's top within 6 s, then a second of
    // readings there.
    const auto top = [](const LiveChainStatus& s) {
        return float(s.adjustedLatency + s.driftThreshold) + bandOvershoot(s);
    };
    const auto stalled = std::chrono::steady_clock::now();
    while (liveChainStatus().actualLatency >= top(liveChainStatus()) &&
           std::chrono::steady_clock::now() - stalled < 6s)
        std::this_thread::sleep_for(50ms);
    RecordProperty("backInBandAfterStallMs",
                   std::to_string(std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - stalled)
                                      .count()));
    float high = 0;
    for (int i = 0; i < 20; ++i) {
        high = std::max(high, liveChainStatus().actualLatency);
        std::this_thread::sleep_for(50ms);
    }
    const LiveChainStatus s = liveChainStatus();
    EXPECT_GT(s.underruns, underrunsBefore);
    EXPECT_LT(high, top(s));
}

TEST_F(LiveChainPulseTest, NewDefaultSinkTakesTheOutputOver) {
    store().set(settings::prop::isCartoonMorph, true);
    startLive();
    ASSERT_TRUE(waitPlaying());
    ASSERT_TRUE(client_->setDefaultSink("headphones"));
    std::this_thread::sleep_for(500ms);
    Recorder moved("headphones.monitor", kRate);
    Recorder left(defaultSink_ + ".monitor", kRate);
    ASSERT_TRUE(moved.ok() && left.ok());
    speak();
    const std::vector<float> heard = moved.stop();
    const std::vector<float> leftBehind = left.stop();
    EXPECT_GT(test::rms(heard), 0.01);
    EXPECT_LT(test::rms(leftBehind), 0.001);
}

// A 440 Hz tone into the microphone until it is destroyed or the server goes.
struct ToneFeed : tools::ToneFeed {
    ToneFeed() : tools::ToneFeed("micsink", 440.0, kRate) {}
};

// The debug log's lines that contain `part`, with the time each was written.
class LogLines {
public:
    LogLines() {
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        previous_ = qInstallMessageHandler(&LogLines::handle);
    }
    ~LogLines() { qInstallMessageHandler(previous_); }
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> matching(
        const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex());
        std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> out;
        for (const auto& line : lines())
            if (line.second.find(part) != std::string::npos) out.push_back(line);
        return out;
    }

    std::string text(const std::string& part) {
        std::string out;
        for (const auto& line : matching(part)) out += line.second + "\n";
        return out;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>>& lines() {
        static std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> l;
        return l;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        std::lock_guard<std::mutex> lock(mutex());
        lines().emplace_back(std::chrono::steady_clock::now(), message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

// RMS of each 50 ms window.
std::vector<double> windowRms(const std::vector<float>& samples) {
    return tools::windowRms(samples, kRate / 20);
}

// The server going away while the microphone is heard: the output is silence
// from then on (the ring's last second is never played again), the capture
// is back within 2 s of the server's return, and each change is one log line.
TEST_F(LiveChainPulseTest, AServerRestartIsSilenceNotReplayAndCaptureComesBack) {
    if (!test::canRestartPrivateServer()) GTEST_SKIP() << "needs the test script's server";
    LogLines log;
    store().set(settings::prop::isDspBipassed, true);
    startLive();
    ASSERT_TRUE(waitPlaying());
    {
        ToneFeed tone;
        ASSERT_TRUE(tone.ok());
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(test::restartPrivateServer());  // the tone ends with the old server
    }
    const auto back = std::chrono::steady_clock::now();
    {
        // Long enough for PulseAudio's new null sinks, whose monitors pass
        // nothing for their first two seconds.
        Recorder quiet("speaker.monitor", kRate);
        ASSERT_TRUE(quiet.ok());
        std::this_thread::sleep_for(3000ms);
        const std::vector<double> windows = windowRms(quiet.stop());
        ASSERT_FALSE(windows.empty()) << log.text("audio:");
        std::string levels;
        for (double w : windows) levels += std::to_string(w).substr(0, 5) + " ";
        EXPECT_LT(*std::max_element(windows.begin(), windows.end()), 0.01)
            << "the tone recorded before the restart was played again; 50 ms levels: " << levels
            << "\n"
            << log.text("audio:");
    }
    const auto gone = log.matching("capture device went away");
    const auto regained = log.matching("capture device is back");
    ASSERT_EQ(gone.size(), 1u);
    ASSERT_EQ(regained.size(), 1u);
    const double recoveryMs =
        std::chrono::duration<double, std::milli>(regained[0].first - back).count();
    // Negative when the capture was back before the restart command had
    // loaded the last of its devices.
    RecordProperty("captureBackAfterServerMs", std::to_string(recoveryMs));
    RecordProperty(
        "captureGoneMs",
        std::to_string(
            std::chrono::duration<double, std::milli>(regained[0].first - gone[0].first).count()));
    EXPECT_LT(recoveryMs, 2000.0);
    // And the microphone is heard again.
    ToneFeed tone;
    ASSERT_TRUE(tone.ok());
    Recorder out("speaker.monitor", kRate);
    ASSERT_TRUE(out.ok());
    std::this_thread::sleep_for(1000ms);
    const std::vector<double> windows = windowRms(out.stop());
    ASSERT_FALSE(windows.empty());
    EXPECT_GT(*std::max_element(windows.begin(), windows.end()), 0.05);
    EXPECT_EQ(log.matching("capture device went away").size(), 1u);
}

}  // namespace
}  // namespace parlune::engine
