// The window with the program's own services on the private audio server
// (the routing, the live chain, Looptap and Capwell), used as a person uses
// it while in a call: a take and a preview do not take the voice off
// PARLUNE-01 or the desktop off the speaker, "Output to Skype/VoIP App" keeps
// the voice on PARLUNE-01, the chosen microphone is kept through a change of
// the default source and followed while it is gone, and the program's end
// during a preview does not wait for the preview.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "app/window_services.h"
#include "assets/assets.h"
#include "engine/engine.h"
#include "platform/pulse/pulse_client.h"
#include "platform/vdev/device_names.h"
#include "routing/routing.h"
#include "settings/properties.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "tools/lib/server_streams.h"
#include "ui/window/main_window.h"

namespace parlune::app {
using namespace ui;
using namespace settings;
namespace {

using namespace std::chrono_literals;

// The private server's microphone and the sink that feeds it.
constexpr char kMicrophone[] = "mic";
constexpr char kMicrophoneFeed[] = "micsink";
// ROBOT among the presets.
constexpr int kRobot = 6;
// The live voice may differ from the file render of the same controls by
// this share of its F0.
constexpr double kF0Tolerance = 0.05;
// The live chain and Looptap delay the voice by a fraction of a second.
constexpr int kPathDelayMs = 800;

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The server names of the devices the program's streams of that name are
// on, in stream order.
std::vector<std::string> devicesOf(pulse::PulseClient& client, bool record,
                                   const std::string& mediaName) {
    std::vector<std::string> out;
    const auto streams = record ? client.sourceOutputs() : client.sinkInputs();
    const auto devices = record ? client.sources() : client.sinks();
    for (const auto& s : streams) {
        if (s.applicationName != "Parlune" || s.mediaName != mediaName) continue;
        for (const auto& d : devices)
            if (d.index == s.deviceIndex) out.push_back(d.name);
    }
    return out;
}

// The device of the program's one stream of that name; empty when there is
// none or more than one.
std::string deviceOf(pulse::PulseClient& client, bool record, const std::string& mediaName) {
    const auto devices = devicesOf(client, record, mediaName);
    return devices.size() == 1 ? devices.front() : std::string();
}

void press(QPushButton* button) {
    const QPoint at(20, 10);
    QMouseEvent down(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &down);
}

class TakeAndDevicesPulse : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "app_take_and_devices_pulse_test";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        unsetenv("PARLUNE_AUDIO_BACKEND");
        app_ = new QApplication(argc, argv);
        assets::registerResources();
    }

    void SetUp() override {
        PARLUNE_NEED_PULSE();
        setenv("XDG_DATA_HOME", home_.file("share").c_str(), 1);
        client_ = std::make_unique<pulse::PulseClient>("take and devices test");
        ASSERT_TRUE(client_->connected());
        speaker_ = client_->defaultSinkName();
        ASSERT_NE(speaker_, vdev::kSinkName);
        sourcesBefore_ = client_->sources();
        defaultSourceBefore_ = client_->defaultSourceName();
        speech_ = test::readWav(test::speechExcerptPath());
        ASSERT_EQ(speech_.rate, 16000);
        voiceCheck_.assign(speech_.samples.begin(), speech_.samples.begin() + 2 * 16000);
    }

    void TearDown() override {
        window_.reset();
        if (!client_ || !client_->connected()) return;
        for (int64_t module : modules_) client_->unloadModule(static_cast<uint32_t>(module));
        if (client_->defaultSinkName() != speaker_) client_->setDefaultSink(speaker_);
        if (!defaultSourceBefore_.empty()) client_->setDefaultSource(defaultSourceBefore_);
        for (const auto& source : sourcesBefore_) client_->setSourceMute(source.name, source.muted);
    }

    static WindowServices services() {
        WindowServices s = systemWindowServices();
        s.messageBox = [](QMessageBox::Icon, const QString& title, const QString& text) {
            ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
        };
        s.openSoundControlPanel = [] {};
        return s;
    }

    // The window up, routed, the pass-through on the speaker, the live chain
    // on the microphone.
    void open() {
        window_ = std::make_unique<MainWindow>(services());
        window_->show();
        ASSERT_TRUE(waitUntil(
            [&] { return deviceOf(*client_, false, "Wave playback") == speaker_; }, 10000))
            << "the pass-through did not start towards " << speaker_;
        ASSERT_TRUE(waitUntil(
            [&] { return deviceOf(*client_, true, "Parlune capture") == kMicrophone; }, 5000));
        // The record button and the device choosers wait while the
        // start-up's steps run.
        ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }, 10000));
        // A virtual device loaded a moment ago passes nothing for a moment.
        std::this_thread::sleep_for(2s);
    }

    // While the live chain's rate correction acts (for some seconds after
    // its start) the voice plays up to 5 % fast or slow, and so does its
    // pitch: a voice whose F0 is measured is spoken once the correction has
    // rested for longer than its measure lags (about 2 s).
    void waitUntilTheRateSettles() {
        engine::LiveChainStatus last = engine::liveChainStatus();
        QElapsedTimer resting;
        resting.start();
        waitUntil(
            [&] {
                const engine::LiveChainStatus now = engine::liveChainStatus();
                if (now.fastPasses != last.fastPasses || now.slowPasses != last.slowPasses ||
                    now.runs != last.runs) {
                    last = now;
                    resting.restart();
                }
                return resting.elapsed() >= 2500;
            },
            15000);
    }

    static bool rateRested(const engine::LiveChainStatus& before,
                           const engine::LiveChainStatus& after) {
        return after.fastPasses == before.fastPasses && after.slowPasses == before.slowPasses &&
               after.runs == before.runs;
    }

    // The speech spoken (as speakAndRecord does) until the live chain's
    // rate correction rested all through it, three times at most: a busy
    // machine's late passes set it off now and then.
    std::vector<std::vector<float>> speakWhileTheRateRests(
        const std::vector<std::string>& sources) {
        std::vector<std::vector<float>> heard;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const engine::LiveChainStatus before = engine::liveChainStatus();
            heard = speakAndRecord(sources, speech_.samples);
            RecordProperty("speechesUntilTheRateRested", attempt);
            if (rateRested(before, engine::liveChainStatus())) break;
        }
        return heard;
    }

    // The tear-down the program does after its event loop: the steps'
    // endings first (one may start the live chain again), then the live
    // chain stops.
    void close() {
        window_->waitForBackgroundSteps();
        properties().set(prop::isRunning, false);
        EXPECT_TRUE(engine::waitForLiveChainIdle(2000));
        routing::stopQuibRestore();
        window_.reset();
    }

    template <typename T>
    T* child(const char* name) {
        T* widget = window_->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // The speech played once into the microphone while each source is
    // recorded (the event loop runs meanwhile), the recordings going on for
    // the path's delay after it; one recording per source.
    std::vector<std::vector<float>> speakAndRecord(const std::vector<std::string>& sources,
                                                   const std::vector<float>& speech) {
        std::vector<std::unique_ptr<tools::SourceRecording>> recorders;
        for (const auto& source : sources) {
            recorders.push_back(std::make_unique<tools::SourceRecording>(source, 16000));
            EXPECT_TRUE(recorders.back()->ok()) << source;
        }
        bool played = false;
        std::atomic<bool> done{false};
        std::thread speaker([&] {
            played = tools::playInto(kMicrophoneFeed, speech);
            done = true;
        });
        // A stream that never drains fails here instead of hanging the test.
        waitUntil([&] { return done.load(); }, static_cast<int>(speech.size() / 8) + 5000);
        speaker.join();
        EXPECT_TRUE(played);
        waitUntil([] { return false; }, kPathDelayMs);
        std::vector<std::vector<float>> recorded;
        for (auto& recorder : recorders) recorded.push_back(recorder->stop());
        return recorded;
    }

    double f0Of(const std::vector<float>& samples, const std::string& name) {
        const std::string path = home_.file(name + ".wav");
        EXPECT_TRUE(test::writeWav(path, samples, 16000));
        return test::voiceF0(path);
    }

    double renderedF0(const std::vector<std::string>& options, const std::string& name) {
        const std::string out = home_.file(name + "-file.wav");
        std::vector<std::string> argv = {test::binPath("parlune-render")};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(test::speechExcerptPath());
        argv.push_back(out);
        const test::ProgramResult r = test::runProgram(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return test::voiceF0(out);
    }

    void expectVoice(double liveF0, double fileF0, const std::string& what) {
        const double inputF0 = test::voiceF0(test::speechExcerptPath());
        RecordProperty(what + "LiveF0Ratio", std::to_string(liveF0 / inputF0));
        RecordProperty(what + "FileF0Ratio", std::to_string(fileF0 / inputF0));
        ASSERT_GT(fileF0, 0.0);
        const engine::LiveChainStatus chain = engine::liveChainStatus();
        EXPECT_NEAR(liveF0, fileF0, kF0Tolerance * fileF0)
            << what << ": live F0 " << liveF0 << " Hz (ratio " << liveF0 / inputF0
            << "), file render " << fileF0 << " Hz (ratio " << fileF0 / inputF0
            << "); the live chain's passes so far: " << chain.passes << ", hastened "
            << chain.fastPasses << ", slowed " << chain.slowPasses;
    }

    // A microphone of the test's own: a sink and a source remapped from its
    // monitor, as the private server's "Microphone" is made.
    std::string addMicrophone(const std::string& name, const std::string& description) {
        const int64_t sink = client_->loadModule(
            "module-null-sink", "sink_name=" + name + "_feed rate=48000 channels=1");
        const int64_t source = client_->loadModule("module-remap-source",
                                                   "source_name=" + name + " master=" + name +
                                                       "_feed.monitor channels=1 channel_map=mono "
                                                       "source_properties=device.description=" +
                                                       description);
        EXPECT_GE(sink, 0);
        EXPECT_GE(source, 0);
        modules_.push_back(source);
        modules_.push_back(sink);
        return name;
    }
    void removeMicrophone() {
        for (int64_t module : modules_) client_->unloadModule(static_cast<uint32_t>(module));
        modules_.clear();
    }

    static inline QApplication* app_ = nullptr;
    test::TempDir home_;
    std::unique_ptr<pulse::PulseClient> client_;
    std::unique_ptr<MainWindow> window_;
    std::string speaker_;
    std::string defaultSourceBefore_;
    std::vector<pulse::DeviceInfo> sourcesBefore_;
    std::vector<int64_t> modules_;
    test::Wav speech_;
    // Two seconds of the speech: enough to tell whether the voice is heard.
    std::vector<float> voiceCheck_;
};

// During a take the call hears the morphed voice (ROBOT, far from the plain
// F0) and the speaker the pass-through; the take itself is the plain voice of
// the microphone.
TEST_F(TakeAndDevicesPulse, DuringATakeTheCallHearsTheMorphedVoiceAndTheSpeakerThePassThrough) {
    open();
    window_->applyPreset(kRobot);
    ASSERT_TRUE(window_->clickRecord());
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }, 10000));
    ASSERT_TRUE(window_->recording());
    waitUntilTheRateSettles();
    const auto heard = speakWhileTheRateRests({vdev::kSourceName, speaker_ + ".monitor"});
    ASSERT_TRUE(window_->clickRecord());
    ASSERT_TRUE(waitUntil([&] { return !window_->recording() && !window_->busy(); }, 10000));

    expectVoice(f0Of(heard[0], "take-call"), renderedF0({"--preset", "robot"}, "robot"),
                "duringATake");
    EXPECT_GT(tools::rms(heard[1]), 0.01) << "the pass-through stopped for the take";
    EXPECT_EQ(deviceOf(*client_, false, "Wave playback"), speaker_);

    // The take: the microphone's plain voice, converted to 16 kHz.
    const std::string take = properties().get(prop::applicationPathREC16khz).toStdString();
    const test::Wav converted = test::readWav(take);
    EXPECT_EQ(converted.rate, 16000);
    const double inputF0 = test::voiceF0(test::speechExcerptPath());
    EXPECT_NEAR(test::voiceF0(take), inputF0, kF0Tolerance * inputF0);
    EXPECT_TRUE(child<QPushButton>("playButton")->isEnabled());
    close();
}

// The preview plays on the speaker while the call goes on hearing the live
// voice; PARLUNE-01 stays the default throughout.
TEST_F(TakeAndDevicesPulse, APreviewPlaysOnTheSpeakerWhileTheCallKeepsTheLiveVoice) {
    open();
    window_->applyPreset(kRobot);
    ASSERT_TRUE(window_->clickRecord());
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }, 10000));
    speakAndRecord({}, speech_.samples);
    // The take goes on past the speech, so its preview outlasts the call's
    // recording below.
    waitUntil([] { return false; }, 5000);
    ASSERT_TRUE(window_->clickRecord());
    ASSERT_TRUE(waitUntil([&] { return !window_->recording() && !window_->busy(); }, 10000));

    // The live chain's mixer on PARLUNE-01, the preview's on the speaker.
    const auto previewPlays = [&] {
        auto mixers = devicesOf(*client_, false, "Parlune mixer");
        std::sort(mixers.begin(), mixers.end());
        std::vector<std::string> expected = {vdev::kSinkName, speaker_};
        std::sort(expected.begin(), expected.end());
        return mixers == expected;
    };
    // Play pressed, the speech, and a second press that stops the preview
    // (a press after its end would start it again). The take's length gave
    // the live chain's rate the time to settle; should the correction act
    // during the speech all the same, the preview is played again.
    std::vector<float> heard;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        child<QPushButton>("playButton")->click();
        ASSERT_TRUE(waitUntil(previewPlays, 5000));
        const engine::LiveChainStatus before = engine::liveChainStatus();
        heard = speakAndRecord({vdev::kSourceName}, speech_.samples)[0];
        EXPECT_EQ(client_->defaultSinkName(), vdev::kSinkName);
        ASSERT_TRUE(previewPlays()) << "the preview ended before the call's recording did";
        child<QPushButton>("playButton")->click();
        ASSERT_TRUE(
            waitUntil([&] { return child<QPushButton>("recordButton")->isEnabled(); }, 2000));
        RecordProperty("previewsUntilTheRateRested", attempt);
        if (rateRested(before, engine::liveChainStatus())) break;
    }
    expectVoice(f0Of(heard, "preview-call"), renderedF0({"--preset", "robot"}, "robot"),
                "duringAPreview");
    close();
}

// "Output to Skype/VoIP App": the voice on PARLUNE-01, nothing on the speaker.
TEST_F(TakeAndDevicesPulse, OutputToTheVoiceApplicationKeepsTheVoiceOnTheVirtualDevice) {
    open();
    window_->applyPreset(kRobot);
    auto* outputMenu = child<QMenu>("outputMenu");
    ASSERT_EQ(outputMenu->actions().first()->text(), QStringLiteral("Output to Skype/VoIP App"));
    outputMenu->actions().first()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }, 10000));
    EXPECT_EQ(client_->defaultSinkName(), vdev::kSinkName);
    waitUntilTheRateSettles();
    const auto heard = speakWhileTheRateRests({vdev::kSourceName, speaker_ + ".monitor"});
    expectVoice(f0Of(heard[0], "voip-call"), renderedF0({"--preset", "robot"}, "robot"), "voip");
    EXPECT_LT(tools::rms(heard[1]), 0.001) << "the voice reached the speaker";
    EXPECT_EQ(deviceOf(*client_, false, "Wave playback"), std::string());
    close();
    EXPECT_EQ(client_->defaultSinkName(), speaker_);
}

// The live chain records from the chosen microphone whatever becomes the
// default source (PARLUNE-01's own microphone too); while it is gone the
// default stands in, the button says so, and it is taken back on return.
TEST_F(TakeAndDevicesPulse, TheChosenMicrophoneIsKeptThroughDefaultChangesAndFollowedWhileGone) {
    const std::string other = addMicrophone("parlune_test_mic", "Headset");
    open();
    // A change of the default source does not move the live chain.
    for (const std::string& source : {other, std::string(vdev::kSourceName)}) {
        SCOPED_TRACE(source);
        ASSERT_TRUE(client_->setDefaultSource(source));
        // PipeWire acknowledges the change before it applies it.
        ASSERT_TRUE(waitUntil([&] { return client_->defaultSourceName() == source; }, 5000));
        const auto heard = speakAndRecord({vdev::kSourceName}, voiceCheck_);
        EXPECT_GT(tools::rms(heard[0]), 0.01) << "the voice left the call";
        // The program has had the speech's seconds to react to the change.
        EXPECT_EQ(deviceOf(*client_, true, "Parlune capture"), kMicrophone);
    }
    ASSERT_TRUE(client_->setDefaultSource(kMicrophone));

    // The headset chosen, then unplugged and plugged in again.
    auto* input = child<QPushButton>("InputList");
    auto* inputMenu = child<QMenu>("inputMenu");
    press(input);
    inputMenu->hide();
    QAction* headset = nullptr;
    for (QAction* a : inputMenu->actions())
        if (a->text() == QStringLiteral("Headset")) headset = a;
    ASSERT_NE(headset, nullptr);
    headset->trigger();
    ASSERT_TRUE(
        waitUntil([&] { return deviceOf(*client_, true, "Parlune capture") == other; }, 5000));
    removeMicrophone();
    EXPECT_TRUE(
        waitUntil([&] { return deviceOf(*client_, true, "Parlune capture") == kMicrophone; }, 5000))
        << "the live chain did not follow the default while the headset is gone";
    EXPECT_TRUE(input->text().contains(QStringLiteral("(for now)"))) << input->text().toStdString();
    const auto heard = speakAndRecord({vdev::kSourceName}, voiceCheck_);
    EXPECT_GT(tools::rms(heard[0]), 0.01) << "no voice while the headset is gone";
    addMicrophone("parlune_test_mic", "Headset");
    EXPECT_TRUE(
        waitUntil([&] { return deviceOf(*client_, true, "Parlune capture") == other; }, 5000))
        << "the live chain did not go back to the headset";
    EXPECT_EQ(input->text(), QStringLiteral("Headset"));
    close();
}

// The speaker chosen for the pass-through, unplugged and plugged in again:
// the pass-through plays on the server's first other output meanwhile.
TEST_F(TakeAndDevicesPulse, TheChosenSpeakerIsFollowedWhileGone) {
    const auto addEarbuds = [&] {
        const int64_t module = client_->loadModule(
            "module-null-sink",
            "sink_name=parlune_test_earbuds sink_properties=device.description=Earbuds");
        EXPECT_GE(module, 0);
        modules_.push_back(module);
    };
    addEarbuds();
    open();
    auto* output = child<QPushButton>("OutputList");
    auto* outputMenu = child<QMenu>("outputMenu");
    press(output);
    outputMenu->hide();
    QAction* earbuds = nullptr;
    for (QAction* a : outputMenu->actions())
        if (a->text() == QStringLiteral("Earbuds")) earbuds = a;
    ASSERT_NE(earbuds, nullptr);
    earbuds->trigger();
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }, 10000));
    ASSERT_TRUE(waitUntil(
        [&] { return deviceOf(*client_, false, "Wave playback") == "parlune_test_earbuds"; },
        5000));
    removeMicrophone();  // unloads the test's modules: the earbuds
    EXPECT_TRUE(
        waitUntil([&] { return deviceOf(*client_, false, "Wave playback") == speaker_; }, 8000))
        << "the pass-through plays on " << deviceOf(*client_, false, "Wave playback");
    std::string speakerName;
    for (const auto& sink : client_->sinks())
        if (sink.name == speaker_) speakerName = sink.description;
    EXPECT_EQ(output->text().toStdString(), speakerName + " (for now)");
    EXPECT_EQ(client_->defaultSinkName(), vdev::kSinkName);
    addEarbuds();
    EXPECT_TRUE(waitUntil(
        [&] { return deviceOf(*client_, false, "Wave playback") == "parlune_test_earbuds"; },
        8000));
    EXPECT_EQ(output->text(), QStringLiteral("Earbuds"));
    close();
}

// The program's run with a take, ended half a second after play was
// pressed; how long its end took from the quit, in ms.
qint64 endDuringAPreview(const std::string& lockPath) {
    QElapsedTimer sinceQuit;
    ProgramParts parts;
    parts.lockPath = lockPath;
    parts.makeWindow = [&]() -> std::unique_ptr<QWidget> {
        WindowServices s = systemWindowServices();
        s.openSoundControlPanel = [] {};
        auto window = std::make_unique<MainWindow>(s);
        MainWindow* w = window.get();
        QTimer::singleShot(3000, w, [w, &sinceQuit] {
            w->clickRecord();
            QTimer::singleShot(3000, w, [w, &sinceQuit] {
                w->clickRecord();
                QTimer::singleShot(1500, w, [w, &sinceQuit] {
                    w->findChild<QPushButton*>(QStringLiteral("playButton"))->click();
                    QTimer::singleShot(500, w, [&sinceQuit] {
                        sinceQuit.start();
                        QCoreApplication::quit();
                    });
                });
            });
        });
        return window;
    };
    int argc = 1;
    char name[] = "app_take_and_devices_pulse_test";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(runProgram(argc, argv, parts), 0);
    return sinceQuit.elapsed();
}

// Ended while a preview plays (three seconds of it left), the program stops
// the preview instead of waiting for it: what its end takes is the routing
// stop's (its fixed pauses and the switcher), well under the preview's rest.
TEST_F(TakeAndDevicesPulse, EndingDuringAPreviewDoesNotWaitForIt) {
    const qint64 ended = endDuringAPreview(home_.file("parlune.lock"));
    RecordProperty("endedAfterMsDuringPreview", std::to_string(ended));
    EXPECT_LT(ended, 2000);
}

}  // namespace
}  // namespace parlune::app
