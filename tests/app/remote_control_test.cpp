// The remote control on a private bus: each method as the click it stands
// for (properties, looks and the voice it reports agree after every call),
// the VoiceChanged signal, the refusals, and the name that cannot be taken.
#include <QAction>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <vector>

#include "tests/app/remote_fixture.h"

namespace parlune::app {
using namespace ui;
using namespace settings;
namespace {

// Collects the service's VoiceChanged signals as a client receives them.
class VoiceSignals : public QObject {
    Q_OBJECT
public:
    // One received signal: the full voice map and the keys the sender listed as changed.
    struct Seen {
        QVariantMap voice;
        QStringList changed;
    };
    // Signals in arrival order; the tests clear the list between steps.
    QList<Seen> seen;

public slots:
    // The signature must match the SLOT string given to QDBusConnection::connect, or the
    // connection fails.
    void voiceChanged(const QVariantMap& voice, const QStringList& changed) {
        seen << Seen{voice, changed};
    }
};

// The first return value, or an invalid QVariant when the method returns nothing.
QVariant answerOf(const QDBusMessage& reply) {
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().first();
}

// The calls run in order on one window, each from where the one before left
// it; after each, the voice holds what it lists and the window agrees.
TEST_F(RemoteTest, EachCallActsAsItsClickAndTheWindowAgrees) {
    // The favorite cases below rely on these names and positions, such as "Deep One" at 3 and
    // "Chipmunk" at 5.
    writeNamedFavorites();
    WindowServices services = loggingServices();
    // With a one-second tick the 30-step countdown cannot finish during the test.
    services.recordTickMs = 1000;  // the recording must not end by itself here
    openWindow(services);
    // The human formant expected when a cartoon formant of 2.0 is carried over by switching to
    // human.
    const double kHumanFromCartoon2 = ui::cartoonToHumanY(2.0);
    struct Case {
        const char* what;
        const char* method;
        QVariantList arguments;
        QVariant answer;       // invalid: the method answers nothing
        QVariantMap expected;  // the keys of the voice that must hold these
    };
    using M = QVariantMap;
    // The cases depend on their order. The next preset after a favorite starts from presetPosition
    // 0 and gives DAVID at 1. The previous preset from 1 wraps to ALIEN at 8.
    std::vector<Case> cases = {
        {"a preset by name in any case",
         "ApplyPreset",
         {"robot"},
         {},
         M{{"mode", "cartoon"},
           {"pitch", 0.85},
           {"formant", 2.0},
           {"preset", "ROBOT"},
           {"presetPosition", 7},
           {"favoritePosition", 0}}},
        {"a preset by position",
         "ApplyPresetAt",
         {3},
         {},
         M{{"mode", "human"}, {"pitch", 1.4}, {"formant", 1.15}, {"preset", "ALICE"}}},
        {"a favorite by name in any case",
         "ApplyFavorite",
         {"deep ONE"},
         {},
         M{{"mode", "cartoon"},
           {"pitch", 0.85},
           {"formant", 2.2},
           {"favorite", "Deep One"},
           {"favoritePosition", 3},
           {"presetPosition", 0},
           {"preset", ""}}},
        {"a favorite by position",
         "ApplyFavoriteAt",
         {5},
         {},
         M{{"mode", "human"}, {"pitch", 1.5}, {"formant", 1.1}, {"favorite", "Chipmunk"}}},
        {"the next preset from none is the first",
         "NextPreset",
         {},
         "DAVID",
         M{{"presetPosition", 1}, {"favoritePosition", 0}}},
        {"the previous preset goes around the list",
         "PreviousPreset",
         {},
         "ALIEN",
         M{{"presetPosition", 8}, {"mode", "cartoon"}}},
        {"and the next one back", "NextPreset", {}, "DAVID", M{{"presetPosition", 1}}},
        {"the pad point inside the human range",
         "SetPad",
         {1.2, 1.1},
         {},
         M{{"padX", 1.2}, {"padY", 1.1}, {"pitch", 1.2}, {"formant", 1.1}, {"presetPosition", 1}}},
        {"cartoon keeps the point's relative height",
         "SetMode",
         {"cartoon"},
         {},
         M{{"mode", "cartoon"}, {"padY", ui::humanToCartoonY(1.1)}}},
        {"the pad point inside the cartoon range",
         "SetPad",
         {0.5, 2.0},
         {},
         M{{"padX", 0.5}, {"pitch", 0.75}, {"formant", 2.0}}},
        {"human in any case",
         "SetMode",
         {"HUMAN"},
         {},
         M{{"mode", "human"}, {"formant", kHumanFromCartoon2}}},
        {"the morph switch to NORMAL", "SetBypass", {true}, {}, M{{"bypass", true}}},
        {"bypass again changes nothing", "SetBypass", {true}, {}, M{{"bypass", true}}},
        {"toggled back to PARLUNE", "ToggleBypass", {}, false, M{{"bypass", false}}},
    };
    // Three cases per effect: turned on, toggled off by its upper-case name (answering false), and
    // toggled on again (answering true).
    for (const char* effect : remote::kEffects) {
        cases.push_back({"an effect on", "SetEffect", {effect, true}, {}, M{{effect, true}}});
        cases.push_back({"an effect toggled, its name in any case",
                         "ToggleEffect",
                         {QString::fromLatin1(effect).toUpper()},
                         false,
                         M{{effect, false}}});
        cases.push_back(
            {"and toggled on again", "ToggleEffect", {effect}, true, M{{effect, true}}});
    }
    // A second StartRecording while recording leaves recording true and is not refused.
    cases.push_back({"a recording starts", "StartRecording", {}, {}, M{{"recording", true}}});
    cases.push_back(
        {"a second start changes nothing", "StartRecording", {}, {}, M{{"recording", true}}});
    cases.push_back({"and it stops", "StopRecording", {}, {}, M{{"recording", false}}});

    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + c.method + ")");
        const QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The answer is compared only for methods that return one.
        if (c.answer.isValid()) {
            EXPECT_EQ(answerOf(reply), c.answer);
        }
        // A call returns once its click is made; the steps the click started
        // run on (a recording's end gives the morph back after converting),
        // and the record button takes no click before they are done.
        ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }));
        const QVariantMap v = voice();
        // Only the listed keys are checked. Doubles get a 1e-12 margin because values such as
        // humanToCartoonY are computed.
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
            if (it.value().userType() == QMetaType::Double)
                EXPECT_NEAR(v.value(it.key()).toDouble(), it.value().toDouble(), 1e-12)
                    << it.key().toStdString();
            else
                EXPECT_EQ(v.value(it.key()), it.value()) << it.key().toStdString();
        }
        expectInStep(v);
    }
    // The record button shows no text once the recording has stopped.
    EXPECT_EQ(widget<QPushButton>("recordButton")->text(), QString());
}

// A remote StartRecording gives the same state as clicking the button: the countdown text, the
// morph still on, and play disabled.
TEST_F(RemoteTest, TheRecordingsButtonsStateShowsWhileItRuns) {
    WindowServices services = loggingServices();
    services.recordTickMs = 1000;
    openWindow(services);
    ASSERT_EQ(call("StartRecording").type(), QDBusMessage::ReplyMessage);
    // As a click on it: the countdown, the live voice still morphed (the take
    // is the microphone's own), play waiting.
    EXPECT_EQ(widget<QPushButton>("recordButton")->text(), QStringLiteral("30"));
    // The property name is used as spelled; false means the live voice stays morphed while
    // recording.
    EXPECT_FALSE(properties().get(prop::isDspBipassed));
    EXPECT_FALSE(voice().value(remote::key::bypass).toBool());
    EXPECT_FALSE(widget<QPushButton>("playButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }));
    ASSERT_EQ(call("StopRecording").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }));
    EXPECT_FALSE(properties().get(prop::isDspBipassed));
    // The recorder is started once and stopped once, with no other start or stop hooks.
    const QStringList log = takeLog().filter(QRegularExpression("^hook: (stop|start)"));
    EXPECT_EQ(log, (QStringList{"hook: startRecordQuib", "hook: stopRecordQuib"}));
}

TEST_F(RemoteTest, VoiceChangedTellsOfEveryChangeOnceWhateverMadeIt) {
    openWindow();
    VoiceSignals heard;
    ASSERT_TRUE(client_.connect(QLatin1String(remote::kService), QLatin1String(remote::kPath),
                                QLatin1String(remote::kInterface), QStringLiteral("VoiceChanged"),
                                &heard, SLOT(voiceChanged(QVariantMap, QStringList))));
    // This round trip makes the bus apply the match rule before anything changes, so no signal is
    // missed.
    voice();  // the bus has the match rule before anything changes
    // The predicate is never true, so this just lets events run for 100 ms to catch late or
    // duplicate signals.
    const auto settle = [] { waitUntil([] { return false; }, 100); };
    // Waits for a signal and then settles, requiring exactly one. It compares the sorted changed
    // keys, and the signal's voice must equal what GetVoice returns now.
    const auto expectOne = [&](const QStringList& changed, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(waitUntil([&] { return !heard.seen.isEmpty(); }));
        settle();
        ASSERT_EQ(heard.seen.size(), 1);
        QStringList got = heard.seen.first().changed;
        got.sort();
        QStringList want = changed;
        want.sort();
        EXPECT_EQ(got, want);
        EXPECT_EQ(heard.seen.first().voice, voice());
        heard.seen.clear();
    };

    // A call: the cartoon start point to ROBOT, cartoon too.
    call("ApplyPreset", {"ROBOT"});
    // ROBOT is cartoon like the starting mode, so mode is not among the changed keys.
    expectOne({"pitch", "formant", "padX", "padY", "preset", "presetPosition"}, "a preset by call");
    // Clicks in the window.
    widget<QPushButton>("echoButton")->click();
    expectOne({"echo"}, "the echo button clicked");
    widget<QPushButton>("toggleHuman")->click();
    expectOne({"mode", "padY", "formant"}, "the HUMAN button clicked");
    widget<QPushButton>("dspButton")->click();
    expectOne({"bypass"}, "the morph switch clicked");
    // A double click on a favorite: the preset loses its applied look.
    child<QRadioButton>(*window_, "favoritesTab")->setChecked(true);
    // The second button of the favorites row.
    QAbstractButton* favorite = slotButtons("favoriteSlots")[1];
    favorite->setChecked(true);
    const QPoint at(20, 10);
    // A synthetic double click sent straight to the button, the way a user applies a favorite.
    QMouseEvent press(QEvent::MouseButtonDblClick, at, favorite->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(favorite, &press);
    expectOne({"pitch", "padY", "formant", "favorite", "favoritePosition", "preset",
               "presetPosition", "padX"},
              "a favorite double-clicked");

    // A call that changes nothing sends nothing.
    call("SetEffect", {"echo", true});
    call("SetMode", {"human"});
    settle();
    EXPECT_TRUE(heard.seen.isEmpty());
}

// SetLiveMode is the setup menu's Low latency entry: the entry's check, the
// property the routing reads, GetVoice and one VoiceChanged each way.
TEST_F(RemoteTest, SetLiveModeSwitchesAsTheMenuEntryDoes) {
    // Without saved settings the window starts in the classic mode.
    std::error_code ec;
    fs::remove(dataFolder() / "settings.ini", ec);
    WindowServices services = loggingServices();
    // The switch sets only the property, which is what the remote control and the menu entry read
    // back.
    services.switchLiveMode = [](bool lowLatency, bool) {
        properties().set(prop::isLowLatency, lowLatency);
    };
    openWindow(services);
    QAction* entry = child<QAction>(*window_, "lowLatencyAction");
    VoiceSignals heard;
    ASSERT_TRUE(client_.connect(QLatin1String(remote::kService), QLatin1String(remote::kPath),
                                QLatin1String(remote::kInterface), QStringLiteral("VoiceChanged"),
                                &heard, SLOT(voiceChanged(QVariantMap, QStringList))));
    EXPECT_EQ(voice().value(remote::key::liveMode), QStringLiteral("classic"));
    struct Case {
        const char* mode;
        bool lowLatency;
        int told;  // VoiceChanged signals: none for the mode in force
    };
    // Mode names ignore case. The second case asks for the mode already in force, so it must send
    // no signal.
    const Case cases[] = {
        {"low-latency", true, 1}, {"LOW-LATENCY", true, 0}, {"Classic", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        heard.seen.clear();
        const QDBusMessage reply = call("SetLiveMode", {c.mode});
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
        ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }));
        // Lets events run for 100 ms so an extra signal would arrive before the count is checked.
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(entry->isChecked(), c.lowLatency);
        EXPECT_EQ(properties().get(prop::isLowLatency), c.lowLatency);
        EXPECT_EQ(voice().value(remote::key::liveMode),
                  QString::fromLatin1(c.lowLatency ? "low-latency" : "classic"));
        ASSERT_EQ(heard.seen.size(), c.told);
        if (c.told) {
            EXPECT_EQ(heard.seen.first().changed, QStringList{"liveMode"});
        }
    }
    // The menu entry tells the remote control's listeners too.
    heard.seen.clear();
    // From classic, the menu entry switches to low latency and must send one VoiceChanged.
    entry->trigger();
    ASSERT_TRUE(waitUntil([&] { return heard.seen.size() == 1 && !window_->busy(); }));
    EXPECT_EQ(heard.seen.first().voice.value(remote::key::liveMode), QStringLiteral("low-latency"));
    // Removes the saved mode so later tests start in classic.
    fs::remove(dataFolder() / "settings.ini", ec);
}

TEST_F(RemoteTest, ARecordingThatEndsByItselfIsTold) {
    openWindow();  // the countdown ticks every millisecond
    VoiceSignals heard;
    ASSERT_TRUE(client_.connect(QLatin1String(remote::kService), QLatin1String(remote::kPath),
                                QLatin1String(remote::kInterface), QStringLiteral("VoiceChanged"),
                                &heard, SLOT(voiceChanged(QVariantMap, QStringList))));
    voice();
    widget<QPushButton>("recordButton")->click();
    // A click starts the recording, and the fast countdown ends it; each end is told in its own
    // signal.
    ASSERT_TRUE(waitUntil([&] { return heard.seen.size() >= 2 && !window_->busy(); }));
    EXPECT_EQ(heard.seen[0].changed, QStringList{"recording"});
    EXPECT_TRUE(heard.seen[0].voice.value(remote::key::recording).toBool());
    EXPECT_EQ(heard.seen[1].changed, QStringList{"recording"});
    EXPECT_FALSE(heard.seen[1].voice.value(remote::key::recording).toBool());
}

TEST_F(RemoteTest, WrongArgumentsAreRefusedWithTheReasonAndChangeNothing) {
    openWindow();
    // Non-finite coordinates must be refused like out-of-range ones.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* method;
        QVariantList arguments;
        const char* error;
        QStringList says;
    };
    const char* invalid = remote::kErrorInvalidArgs;
    // An unknown preset name is refused with all eight names quoted in the message.
    const QStringList allPresets = {"DAVID",  "JOHN",    "ALICE", "EMILY",
                                    "GOBLIN", "MEERKAT", "ROBOT", "ALIEN"};
    // Each listed text must appear somewhere in the error message; wrong argument types fail in
    // the bus layer as UnknownMethod.
    const Case cases[] = {
        {"ApplyPreset", {"ROBOTO"}, invalid, QStringList{"\"ROBOTO\""} + allPresets},
        {"ApplyPreset", {""}, invalid, {"No preset is named \"\""}},
        {"ApplyPresetAt", {0}, invalid, {"no preset 0", "1 to 8"}},
        {"ApplyPresetAt", {9}, invalid, {"no preset 9", "1 to 8"}},
        {"ApplyFavorite", {"-"}, invalid, {"8 favorites are named \"-\"", "1, 2, 3", "position"}},
        {"ApplyFavorite", {"nobody"}, invalid, {"\"nobody\"", "1 \"-\"", "8 \"-\""}},
        {"ApplyFavoriteAt", {-1}, invalid, {"no favorite -1", "1 to 8"}},
        {"ApplyFavoriteAt", {9}, invalid, {"no favorite 9"}},
        {"SetPad", {nan, 1.0}, invalid, {"off the cartoon pad", "x goes from 0.3 to 1.7"}},
        {"SetPad", {1.0, inf}, invalid, {"off the cartoon pad"}},
        {"SetPad", {1.71, 1.0}, invalid, {"(1.71, 1)", "y from -0.5 to 2.5"}},
        {"SetPad", {0.29, 1.0}, invalid, {"off the cartoon pad"}},
        {"SetPad", {1.0, 2.51}, invalid, {"off the cartoon pad"}},
        {"SetPad", {1.0, -0.51}, invalid, {"off the cartoon pad"}},
        {"SetMode", {"robot"}, invalid, {"\"robot\"", "human and cartoon"}},
        {"SetLiveMode", {"fast"}, invalid, {"\"fast\"", "classic and low-latency"}},
        {"SetLiveMode", {"low latency"}, invalid, {"no live mode \"low latency\""}},
        {"SetEffect",
         {"flanger", true},
         invalid,
         {"\"flanger\"", "echo, reverb, chorus, distortion, tremolo"}},
        {"ToggleEffect", {""}, invalid, {"no effect \"\""}},
        // Arguments of the wrong type never reach the window.
        {"ApplyPresetAt", {"3"}, "org.freedesktop.DBus.Error.UnknownMethod", {}},
        {"SetPad", {1.0}, "org.freedesktop.DBus.Error.UnknownMethod", {}},
        {"NoSuchMethod", {}, "org.freedesktop.DBus.Error.UnknownMethod", {}},
    };
    // After all the refusals the voice must equal this snapshot, and the window must still agree
    // with it.
    const QVariantMap before = voice();
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::string(c.method) + " " +
            (c.arguments.isEmpty() ? std::string() : c.arguments.first().toString().toStdString()));
        const QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QLatin1String(c.error));
        for (const QString& part : c.says)
            EXPECT_TRUE(reply.errorMessage().contains(part)) << reply.errorMessage().toStdString();
    }
    EXPECT_EQ(voice(), before);
    expectInStep(before);

    // The human pad's range is the one a point is held to there.
    call("SetMode", {"human"});
    // In human mode y is held to 0.8 to 1.2, so 1.5 is refused though it is inside the cartoon
    // range.
    const QDBusMessage reply = call("SetPad", {1.0, 1.5});
    EXPECT_EQ(reply.errorName(), QLatin1String(invalid));
    EXPECT_TRUE(
        reply.errorMessage().contains("off the human pad: x goes from 0.3 to 1.7, y from 0.8 "
                                      "to 1.2"))
        << reply.errorMessage().toStdString();
}

// A huge text argument is refused with only its first 200 characters in the
// log (and the reply), whatever the method.
TEST_F(RemoteTest, ARefusalQuotesAtMostTheFirst200CharactersOfItsArgument) {
    openWindow();
    // A character outside the basic plane across the cut: never half of it.
    const QString huge = QString(199, QLatin1Char('x')) + QStringLiteral("\U0001F3A7") +
                         QString(1 << 20, QLatin1Char('y'));
    // The quoted text, kept whole up to the split character.
    const QString kept = QString(199, QLatin1Char('x')) + QChar(0x2026);
    struct Case {
        const char* method;
        QVariantList arguments;
    };
    const Case cases[] = {{"ApplyPreset", {huge}},
                          {"ApplyFavorite", {huge}},
                          {"SetMode", {huge}},
                          {"SetEffect", {huge, true}},
                          {"ToggleEffect", {huge}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        takeLog();
        const QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        const QStringList log = takeLog().filter(QStringLiteral("Remote call refused: "));
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].contains(QLatin1Char('"') + kept + QLatin1Char('"')));
        // The 1 << 20 trailing characters never reach the log line.
        EXPECT_LT(log[0].size(), 400);
        EXPECT_TRUE(reply.errorMessage().contains(kept));
    }
}

// The recorder hook spins until release is set. StartRecording still returns while the window
// stays busy, which shows the window keeps answering bus calls during the hook.
TEST_F(RemoteTest, RecordingCallsWaitForTheRecordButtonAsAClickWould) {
    std::atomic<bool> release{false};
    WindowServices services = loggingServices();
    services.recordTickMs = 1000;
    services.startRecordQuib = [&release] {
        while (!release) QThread::msleep(2);
    };
    openWindow(services);
    // When nothing is recording, StopRecording succeeds and changes nothing.
    EXPECT_EQ(call("StopRecording").type(), QDBusMessage::ReplyMessage);  // idle: nothing to stop
    ASSERT_EQ(call("StartRecording").type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(window_->busy());
    // The start's steps run: the button takes no click, nor does the call.
    const QDBusMessage refused = call("StopRecording");
    // While busy, the call is refused with the busy error rather than queued.
    EXPECT_EQ(refused.errorName(), QLatin1String(remote::kErrorBusy));
    EXPECT_TRUE(refused.errorMessage().contains("try again"))
        << refused.errorMessage().toStdString();
    // Recording already reads true while its start steps are still running.
    EXPECT_TRUE(voice().value(remote::key::recording).toBool());
    release = true;
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }));
    EXPECT_EQ(call("StopRecording").type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(voice().value(remote::key::recording).toBool());
    // Lets the stop's steps finish before the window is destroyed.
    waitUntil([&] { return !window_->busy(); });
}

TEST_F(RemoteTest, TheNameIsNeverTakenOver) {
    openWindow();
    QDBusConnectionInterface* bus = client_.interface();
    const QString name = QLatin1String(remote::kService);
    // The fixture's service connection owns the name.
    ASSERT_EQ(bus->serviceOwner(name).value(), service_.baseService());

    // Another program asking to replace the owner is refused.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> replace =
        bus->registerService(name, QDBusConnectionInterface::ReplaceExistingService,
                             QDBusConnectionInterface::DontAllowReplacement);
    EXPECT_TRUE(replace.isValid());
    EXPECT_EQ(replace.value(), QDBusConnectionInterface::ServiceNotRegistered);

    // A second remote control (a second copy of the program that got this
    // far) stays off and says so, and the first keeps the name.
    MainWindow second(loggingServices());
    takeLog();
    // A name owned by another connection makes start return nullptr and log exactly one line
    // naming the owner.
    EXPECT_EQ(RemoteControl::start(second, client_), nullptr);
    const QStringList log = takeLog().filter(QStringLiteral("Remote control"));
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(
        log[0],
        QStringLiteral("Remote control off: %1 belongs to %2").arg(name, service_.baseService()));
    // The refused control registers no object on the client's connection either.
    EXPECT_EQ(client_.objectRegisteredAt(QLatin1String(remote::kPath)), nullptr);
    EXPECT_EQ(bus->serviceOwner(name).value(), service_.baseService());
    EXPECT_EQ(call("ApplyPreset", {"GOBLIN"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(voice().value(remote::key::preset), QStringLiteral("GOBLIN"));

    // The name goes with the window.
    window_.reset();
    // Destroying the window releases the bus name.
    EXPECT_FALSE(bus->isServiceRegistered(name).value());
}

TEST_F(RemoteTest, WithoutASessionBusTheProgramRunsAndSaysSoOnce) {
    // Nothing listens there: the process's session bus cannot be had.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/parlune-bus", 1);
    unsetenv("DISPLAY");
    MainWindow window(loggingServices());
    takeLog();
    startRemoteControl(window);
    QStringList log = takeLog();
    // Exactly one line mentions the remote control or hotkeys, so the failure is reported once.
    ASSERT_EQ(log.filter(QRegularExpression("[Rr]emote|[Hh]otkey")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.filter(QRegularExpression("[Rr]emote|[Hh]otkey"))
                    .first()
                    .startsWith(QStringLiteral("Remote control and hotkeys off: no session bus")));
    EXPECT_EQ(window.findChild<RemoteControl*>(), nullptr);
    // The window works as before.
    window.applyPreset(6);
    EXPECT_EQ(properties().get(prop::pitch), 0.85);

    // A named connection that was never opened; start refuses it with one log line.
    QDBusConnection none(QStringLiteral("never connected"));
    takeLog();
    EXPECT_EQ(RemoteControl::start(window, none), nullptr);
    log = takeLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Remote control off: no session bus")));
}

}  // namespace
}  // namespace parlune::app

#include "remote_control_test.moc"
