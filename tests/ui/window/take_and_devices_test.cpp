// The window while a take, a preview or a change of device runs: the take
// and the preview leave the live chain and the routing alone, the device
// menus wait for them, a second press of play stops the preview, the window's
// end stops it too, "Output to Skype/VoIP App" stops only the copy to the
// speaker, and the microphone is kept by its id and followed while it is gone.
#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/engine.h"
#include "tests/ui/window/window_fixture.h"

namespace parlune::ui {
namespace {

class TakeAndDevicesTest : public MainWindowTest {
protected:
    struct Shown {
        explicit Shown(WindowServices services = loggingServices()) {
            window = std::make_unique<MainWindow>(std::move(services));
            window->show();
            QCoreApplication::processEvents();
            takeLog();
        }
        std::unique_ptr<MainWindow> window;
    };

    // A take of the window's own, recorded and converted.
    void take(MainWindow& window) {
        QPushButton* record = child<QPushButton>(window, "recordButton");
        record->click();
        ASSERT_TRUE(waitUntil([&] { return !window.busy(); }));
        record->click();
        ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !window.busy(); }));
        ASSERT_TRUE(child<QPushButton>(window, "playButton")->isEnabled());
    }

    // A press on a device button rebuilds its menu from the lists.
    static void press(QPushButton* button) {
        const QPoint at(10, 10);
        QMouseEvent down(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(button, &up);
    }

    // What moves the live chain or the routing.
    static QStringList routingAndChain(const QStringList& log) {
        return log.filter(QRegularExpression("^hook: (stop|start)(Quib|LiveChain)|fmod flag"));
    }

    // A preview that plays until it is told to stop.
    struct HeldPlayback {
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        void into(WindowServices& services) const {
            services.setPlaybackStop = [stop = stop](bool value) {
                note(QStringLiteral("hook: setPlaybackStop(%1)").arg(value));
                *stop = value;
            };
            services.playRecording = [stop = stop] {
                note(QStringLiteral("hook: play"));
                while (!*stop) QThread::msleep(2);
                note(QStringLiteral("hook: play ends"));
            };
        }
    };
};

// With the morph on or off, and the switch turned during the take or not:
// the live chain keeps morphing (or not) as the switch says, the pass-through
// runs on, and the switch's state after the take is the last one chosen.
TEST_F(TakeAndDevicesTest, ATakeLeavesTheLiveVoiceAndThePassThroughAlone) {
    struct Case {
        const char* what;
        bool morphOn;
        bool turnDuringTake;
    };
    const Case cases[] = {
        {"PARLUNE", true, false},
        {"NORMAL", false, false},
        {"PARLUNE, NORMAL chosen during the take", true, true},
        {"NORMAL, PARLUNE chosen during the take", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        properties().set(prop::isDspBipassed, false);  // as the switch starts
        Shown s;
        MainWindow& w = *s.window;
        w.setSwitch(MainWindow::Switch::Morph, c.morphOn);
        QPushButton* record = child<QPushButton>(w, "recordButton");
        record->click();
        ASSERT_TRUE(waitUntil([&] { return !w.busy(); }));
        EXPECT_TRUE(w.recording());
        EXPECT_EQ(properties().get(prop::isDspBipassed), !c.morphOn);
        if (c.turnDuringTake) w.setSwitch(MainWindow::Switch::Morph, !c.morphOn);
        const bool morphAfter = c.turnDuringTake ? !c.morphOn : c.morphOn;
        EXPECT_EQ(properties().get(prop::isDspBipassed), !morphAfter);
        record->click();
        ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !w.busy(); }));
        EXPECT_EQ(properties().get(prop::isDspBipassed), !morphAfter);
        EXPECT_EQ(w.switchOn(MainWindow::Switch::Morph), morphAfter);
        EXPECT_TRUE(properties().get(prop::isRunning));
        const QStringList log = takeLog();
        EXPECT_EQ(log.filter(QRegularExpression("^hook: (start|stop)Record")),
                  (QStringList{"hook: startRecordQuib", "hook: stopRecordQuib"}));
        EXPECT_EQ(routingAndChain(log), QStringList());
    }
}

// The device menus wait while a take or a preview runs, as the record
// button waits for a preview; play stays usable during its preview.
TEST_F(TakeAndDevicesTest, MenusWaitForATakeAndAPreview) {
    WindowServices services = loggingServices();
    const HeldPlayback playback;
    playback.into(services);
    Shown s(services);
    MainWindow& w = *s.window;
    struct Enabled {
        bool input, output, record, play;
    };
    const auto enabled = [&] {
        return Enabled{child<QPushButton>(w, "InputList")->isEnabled(),
                       child<QPushButton>(w, "OutputList")->isEnabled(),
                       child<QPushButton>(w, "recordButton")->isEnabled(),
                       child<QPushButton>(w, "playButton")->isEnabled()};
    };
    const auto expect = [&](const char* state, Enabled e) {
        SCOPED_TRACE(state);
        const Enabled now = enabled();
        EXPECT_EQ(now.input, e.input);
        EXPECT_EQ(now.output, e.output);
        EXPECT_EQ(now.record, e.record);
        EXPECT_EQ(now.play, e.play);
    };
    expect("idle, no take", {true, true, true, false});
    QPushButton* record = child<QPushButton>(w, "recordButton");
    record->click();
    ASSERT_TRUE(waitUntil([&] { return !w.busy(); }));
    expect("taking", {false, false, true, false});
    record->click();
    ASSERT_TRUE(waitUntil([&] { return !record->isChecked() && !w.busy(); }));
    expect("idle with a take", {true, true, true, true});
    child<QPushButton>(w, "playButton")->click();
    ASSERT_TRUE(waitUntil([] { return takeLogPeek().contains(QStringLiteral("hook: play")); }));
    expect("previewing", {false, false, false, true});
    *playback.stop = true;
    ASSERT_TRUE(waitUntil([&] { return enabled().input; }));
    expect("after the preview", {true, true, true, true});
}

// The preview plays beside the live chain: nothing of the routing or the
// live chain moves; a second press of play stops it, and the next press
// plays again.
TEST_F(TakeAndDevicesTest, ASecondPressOfPlayStopsThePreview) {
    WindowServices services = loggingServices();
    const HeldPlayback playback;
    playback.into(services);
    Shown s(services);
    MainWindow& w = *s.window;
    take(w);
    QPushButton* play = child<QPushButton>(w, "playButton");
    QPushButton* record = child<QPushButton>(w, "recordButton");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        takeLog();
        play->click();
        ASSERT_TRUE(waitUntil([] { return takeLogPeek().contains(QStringLiteral("hook: play")); }));
        EXPECT_FALSE(record->isEnabled());
        EXPECT_TRUE(properties().get(prop::isRunning));
        play->click();
        ASSERT_TRUE(waitUntil([&] { return record->isEnabled(); }));
        const QStringList log = takeLog();
        EXPECT_EQ(log.filter(QRegularExpression("^hook: (play|setPlaybackStop)|PLAY")),
                  (QStringList{"***************PLAY BUTTON PRESSED!!********************* ",
                               "hook: setPlaybackStop(0)", "hook: play",
                               "***************PLAY BUTTON PRESSED!!********************* ",
                               "hook: setPlaybackStop(1)", "hook: play ends",
                               "***************PLAY ENDED!!********************* "}));
        EXPECT_EQ(routingAndChain(log), QStringList());
        EXPECT_TRUE(properties().get(prop::isRunning));
    }
}

// The window's end (the close button, a signal: the event loop ends and the
// window goes) stops a preview and waits for it, instead of leaving it to
// play on to its end in a process that has nothing else left.
TEST_F(TakeAndDevicesTest, TheWindowsEndStopsAPreview) {
    WindowServices services = loggingServices();
    const HeldPlayback playback;
    playback.into(services);
    Shown s(services);
    take(*s.window);
    child<QPushButton>(*s.window, "playButton")->click();
    ASSERT_TRUE(waitUntil([] { return takeLogPeek().contains(QStringLiteral("hook: play")); }));
    s.window.reset();
    const QStringList log = takeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("hook: setPlaybackStop(1)")));
    EXPECT_TRUE(log.contains(QStringLiteral("hook: play ends")));
}

// --- Device menus --------------------------------------------------------

// "Output to Skype/VoIP App" keeps the voice on PARLUNE-01: the default
// stays, the live chain runs on, only the pass-through stops.
TEST_F(TakeAndDevicesTest, OutputToTheVoiceApplicationStopsOnlyTheCopyToTheSpeaker) {
    Shown s;
    MainWindow& w = *s.window;
    QMenu* outputMenu = child<QMenu>(w, "outputMenu");
    ASSERT_EQ(outputMenu->actions().first()->text(), QStringLiteral("Output to Skype/VoIP App"));
    for (int time = 0; time < 2; ++time) {
        SCOPED_TRACE(time);
        outputMenu->actions().first()->trigger();
        ASSERT_TRUE(waitUntil([&] { return !w.busy(); }));
        EXPECT_TRUE(properties().get(prop::isRunning));
        EXPECT_EQ(takeLog().filter(QRegularExpression("^hook")), QStringList{"hook: stopQuib"});
    }
}

// The microphone as the window keeps it: chosen by its id, not moved by a
// list rebuilt default-first, followed to the default while it is gone (the
// button and the menu say so), and taken back when it returns.
TEST_F(TakeAndDevicesTest, TheMicrophoneIsKeptByItsIdAndFollowedWhileGone) {
    const CaptureDevice builtIn{"Built-in Microphone", "alsa_input.builtin"};
    const CaptureDevice usb{"USB Headset Microphone", "alsa_input.usb"};
    const CaptureDevice virtualMic{"PARLUNE-01 Microphone (Parlune Virtual Audio)",
                                   "parlune_01_mic"};
    auto list = std::make_shared<QList<CaptureDevice>>(QList<CaptureDevice>{builtIn, usb});
    auto chosen = std::make_shared<QStringList>();
    std::function<void()> devicesChanged;
    WindowServices services = loggingServices();
    services.microphones = [list] { return *list; };
    services.chooseMicrophone = [chosen](const QString& id) { *chosen << id; };
    services.microphoneFor = [list](const QString& id, bool* fallback) {
        QList<engine::Microphone> devices;
        for (const CaptureDevice& d : *list) devices.append({d.name, d.id});
        const engine::MicrophoneInUse use = engine::pickMicrophone(devices, id);
        if (fallback) *fallback = use.fallback;
        return CaptureDevice{use.device.name, use.device.id};
    };
    services.watchDevices = [&devicesChanged](QObject*, std::function<void()> changed) {
        devicesChanged = std::move(changed);
    };
    services.spareStandIn = [](const QString& id) { note("hook: spareStandIn(" + id + ")"); };
    Shown s(services);
    MainWindow& w = *s.window;
    ASSERT_TRUE(devicesChanged);
    QPushButton* input = child<QPushButton>(w, "InputList");
    QMenu* inputMenu = child<QMenu>(w, "inputMenu");
    // The default as the run started, by its id.
    EXPECT_EQ(*chosen, QStringList{builtIn.id});
    EXPECT_EQ(input->text(), builtIn.name);

    press(input);
    inputMenu->hide();
    inputMenu->actions()[1]->trigger();  // the headset
    ASSERT_TRUE(waitUntil([&] { return !w.busy(); }));
    EXPECT_EQ(chosen->last(), usb.id);
    takeLog();

    struct Step {
        const char* what;
        QList<CaptureDevice> devices;
        QString shown;
        bool restarts;
        QString afterRestart;  // the mute step that follows a restart
        bool goneEntry;        // the menu keeps the chosen one, greyed
    };
    const Step steps[] = {
        {"the headset became the default", {usb, builtIn}, usb.name, false, {}, false},
        {"PARLUNE-01 made the default", {virtualMic, usb, builtIn}, usb.name, false, {}, false},
        {"no other microphone: the run stays on the headset's capture",
         {virtualMic},
         usb.name + " (unplugged)",
         false,
         {},
         true},
        {"the headset unplugged",
         {virtualMic, builtIn},
         builtIn.name + " (for now)",
         true,
         "hook: spareStandIn(" + builtIn.id + ")",
         true},
        {"the headset back", {builtIn, usb}, usb.name, true, "hook: mute(" + usb.name + ")", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        *list = step.devices;
        devicesChanged();
        ASSERT_TRUE(waitUntil([&] { return !w.busy(); }));
        EXPECT_EQ(input->text(), step.shown);
        const QStringList log = takeLog().filter(QRegularExpression("^hook"));
        if (step.restarts) {
            ASSERT_EQ(log.size(), 3) << log.join('\n').toStdString();
            EXPECT_EQ(log[1], QStringLiteral("hook: startLiveChain isRunning=1"));
            EXPECT_TRUE(log[2].startsWith(step.afterRestart)) << log[2].toStdString();
        } else {
            EXPECT_EQ(log, QStringList());
        }
        press(input);
        inputMenu->hide();
        QStringList entries;
        for (const QAction* a : inputMenu->actions())
            entries << a->text() + (a->isEnabled() ? "" : " [off]");
        EXPECT_EQ(entries.contains(usb.name + " (unplugged) [off]"), step.goneEntry)
            << entries.join(", ").toStdString();
        for (const QString& entry : entries)
            EXPECT_FALSE(entry.contains("Parlune")) << entry.toStdString();
    }
    // The user's choice stayed the headset throughout.
    EXPECT_EQ(chosen->last(), usb.id);
}

// The speaker the pass-through plays to, followed the same way: the first
// output other than PARLUNE-01 while the chosen one is gone, the chosen one
// again when it is back, and nothing followed while only the voice
// application gets the voice.
TEST_F(TakeAndDevicesTest, TheSpeakerIsFollowedWhileGone) {
    auto outputs = std::make_shared<QStringList>(
        QStringList{"PARLUNE-01 (Parlune Virtual Audio)", "Speaker", "Headphones"});
    std::function<void()> devicesChanged;
    WindowServices services = loggingServices();
    services.playbackDevices = [outputs] { return *outputs; };
    services.watchDevices = [&devicesChanged](QObject*, std::function<void()> changed) {
        devicesChanged = std::move(changed);
    };
    properties().set(prop::speakerPlayDevice, QStringLiteral("Speaker"));
    Shown s(services);
    MainWindow& w = *s.window;
    ASSERT_TRUE(devicesChanged);
    QPushButton* output = child<QPushButton>(w, "OutputList");
    struct Step {
        const char* what;
        QStringList devices;
        bool voiceApplicationOnly;
        QString shown;
        QString playsOn;  // config.ini; empty: the pass-through is not moved
    };
    const Step steps[] = {
        {"the speaker unplugged",
         {"PARLUNE-01 (Parlune Virtual Audio)", "Headphones"},
         false,
         "Headphones (for now)",
         "Headphones"},
        {"the speaker back",
         {"PARLUNE-01 (Parlune Virtual Audio)", "Headphones", "Speaker"},
         false,
         "Speaker",
         "Speaker"},
        {"a change that leaves it",
         {"Speaker", "PARLUNE-01 (Parlune Virtual Audio)"},
         false,
         "Speaker",
         QString()},
        {"gone while only the voice application gets the voice",
         {"PARLUNE-01 (Parlune Virtual Audio)", "Headphones"},
         true,
         "Output to Skype/VoIP App",
         QString()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.voiceApplicationOnly) {
            child<QMenu>(w, "outputMenu")->actions().first()->trigger();
            ASSERT_TRUE(waitUntil([&] { return !w.busy(); }));
        }
        takeLog();
        *outputs = step.devices;
        devicesChanged();
        ASSERT_TRUE(waitUntil([&] { return !w.busy(); }));
        EXPECT_EQ(output->text(), step.shown);
        const QStringList log = takeLog().filter(QRegularExpression("^hook"));
        if (step.playsOn.isEmpty()) {
            EXPECT_EQ(log, QStringList());
        } else {
            EXPECT_EQ(log, (QStringList{"hook: stopQuib", "hook: startQuib"}));
            EXPECT_EQ(QString::fromStdString(readAll(dataFolder() / "config.ini")), step.playsOn);
            EXPECT_EQ(properties().get(prop::speakerPlayDevice), step.playsOn);
        }
    }
}

}  // namespace
}  // namespace parlune::ui
