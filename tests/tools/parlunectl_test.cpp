// parlunectl against the window's remote control on a private bus: each
// command and what it leaves in the window, what it prints, and its exit
// codes when the program is not there, refuses, or the command is wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/remote_fixture.h"
#include "tests/ui/window/sound_services.h"
#include "tests/support/run_program.h"

namespace parlune::app {
using namespace ui;
namespace {

// Adds to RemoteTest one helper that runs the built parlunectl against the fixture's private bus.
class ParlunectlTest : public RemoteTest {
protected:
    // parlunectl on the private bus, the window answering while it runs.
    test::ProgramResult parlunectl(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {test::binPath("parlunectl")};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The client gets the private bus's environment entry; while waiting, the callback pumps
        // this thread's Qt events in slices of up to 5 ms, so the window on this same thread can
        // answer the client before the 20000 limit.
        test::BackgroundProgram program(argv, {{bus_.environmentEntry()}, true});
        return program.wait(20000,
                            [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    }
};

// The cases run in order on one window and each builds on the state left before it: after favorite
// 3 the preset position is 0, next-preset moves to 1 and prints DAVID, and previous-preset wraps
// from 1 to 8 and prints ALIEN. Commands given on or off print nothing, while toggle prints the
// new state.
TEST_F(ParlunectlTest, EachCommandDrivesTheWindow) {
    writeNamedFavorites();
    WindowServices services = loggingServices();
    services.recordTickMs = 1000;
    openWindow(services);
    struct Case {
        std::vector<std::string> command;
        std::string prints;
        QVariantMap expected;
    };
    using M = QVariantMap;
    // Names are matched regardless of case (alien, Reverb) and preset positions count from 1, so
    // preset 3 is ALICE.
    const Case cases[] = {
        {{"preset", "ROBOT"}, "", M{{"preset", "ROBOT"}, {"mode", "cartoon"}}},
        {{"preset", "alien"}, "", M{{"preset", "ALIEN"}}},
        {{"preset", "3"}, "", M{{"preset", "ALICE"}, {"mode", "human"}}},
        {{"favorite", "3"}, "", M{{"favorite", "Deep One"}, {"presetPosition", 0}}},
        {{"favorite", "chipmunk"}, "", M{{"favoritePosition", 5}, {"pitch", 1.5}}},
        {{"next-preset"}, "DAVID\n", M{{"presetPosition", 1}}},
        {{"previous-preset"}, "ALIEN\n", M{{"presetPosition", 8}}},
        {{"bypass", "on"}, "", M{{"bypass", true}}},
        {{"bypass", "off"}, "", M{{"bypass", false}}},
        {{"bypass", "toggle"}, "bypass on\n", M{{"bypass", true}}},
        {{"effect", "echo", "on"}, "", M{{"echo", true}}},
        {{"effect", "echo", "off"}, "", M{{"echo", false}}},
        {{"effect", "Reverb", "toggle"}, "reverb on\n", M{{"reverb", true}}},
        {{"effect", "tremolo", "toggle"}, "tremolo on\n", M{{"tremolo", true}}},
        {{"mode", "human"}, "", M{{"mode", "human"}}},
        {{"mode", "cartoon"}, "", M{{"mode", "cartoon"}}},
        {{"pad", "1.2", "-0.25"}, "", M{{"padX", 1.2}, {"padY", -0.25}, {"pitch", 1.2}}},
        {{"live-mode", "low-latency"}, "", M{{"liveMode", "low-latency"}}},
        {{"record", "start"}, "", M{{"recording", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + (c.command.size() > 1 ? " " + c.command[1] : std::string()));
        // Each command is sent only once the window is no longer busy with the previous one, so
        // every case starts from a settled state.
        ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }));
        const test::ProgramResult r = parlunectl(c.command);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, c.prints);
        // The voice is read after parlunectl has exited; only the keys a case lists are compared,
        // and expectInStep is given the whole map each time.
        const QVariantMap v = voice();
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(v.value(it.key()), it.value()) << it.key().toStdString();
        expectInStep(v);
    }

    // The voice as status prints it, the recording still running.
    ASSERT_TRUE(waitUntil([&] { return !window_->busy(); }));
    // The expected status is what the cases leave behind: the pad's 1.2 as pitch, bypass on from
    // its toggle, reverb and tremolo on, preset 8 from previous-preset, and the recording started
    // by the last case.
    const test::ProgramResult status = parlunectl({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.output;
    EXPECT_EQ(status.output,
              "mode: cartoon\n"
              "pitch: 1.2\n"
              "formant: -0.25\n"
              "pad: 1.2 -0.25\n"
              "preset: 8 ALIEN\n"
              "favorite: none\n"
              "bypass: on\n"
              "echo: off\n"
              "reverb: on\n"
              "chorus: off\n"
              "distortion: off\n"
              "tremolo: on\n"
              "recording: yes\n"
              "live mode: low-latency\n"
              "noise: off\n"
              "muted: no\n"
              "push-to-talk: off\n"
              "talking: no\n");
    // Stops the recording the last case started, then lets the window settle before the test ends.
    const test::ProgramResult stop = parlunectl({"record", "stop"});
    EXPECT_EQ(stop.exitCode, 0) << stop.output;
    EXPECT_FALSE(voice().value(remote::key::recording).toBool());
    waitUntil([&] { return !window_->busy(); });
}

TEST_F(ParlunectlTest, TheSoundAndGateCommandsDriveTheWindow) {
    // Removing sounds.ini makes every slot start empty, and noise suppression is switched off
    // first so the closing noise on case shows a change.
    fs::create_directories(dataFolder());
    fs::remove(dataFolder() / "sounds.ini");
    properties().set(prop::isNoiseSuppressed, false);
    auto engine = std::make_shared<StandInEngine>();
    MainWindow& window = openWindow(soundServices(engine));
    // A relative file is the caller's: parlunectl makes it absolute.
    const std::string absolute = (fs::current_path() / "horn.wav").string();
    struct Case {
        std::vector<std::string> command;
        std::string prints;
        QVariantMap expected;
    };
    using M = QVariantMap;
    // Slots are named from 1 but soundPage and the engine count from 0, so playing slot 1 and the
    // slot named LAUGH leaves slots 0 and 1 playing.
    const Case cases[] = {
        {{"sound", "set", "1", "horn.wav", "Air horn"}, "", {}},
        {{"sound", "set", "2", "/sounds/laugh.ogg"}, "", {}},
        {{"sound", "1"}, "", {}},
        {{"sound", "LAUGH"}, "", {}},
        {{"mute", "on"}, "", M{{"muted", true}}},
        {{"mute", "toggle"}, "muted off\n", M{{"muted", false}}},
        {{"push-to-talk", "on"}, "", M{{"pushToTalk", true}}},
        {{"talk", "press"}, "", M{{"talking", true}}},
        {{"talk", "release"}, "", M{{"talking", false}}},
        {{"talk", "toggle"}, "talking on\n", M{{"talking", true}}},
        {{"noise", "on"}, "", M{{"noise", true}}},
    };
    for (const Case& c : cases) {
        // Every case here has at least two words, so command[1] is always present.
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        const test::ProgramResult r = parlunectl(c.command);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output, c.prints);
        const QVariantMap v = voice();
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(v.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_EQ(window.soundPage()[0].name, "Air horn");
    EXPECT_EQ(engine->loaded[0].first, QString::fromStdString(absolute));
    EXPECT_EQ(engine->playing, (std::set<int>{0, 1}));
    EXPECT_TRUE(properties().get(prop::isNoiseSuppressed));

    // sound stop empties the playing set, and sound clear 2 empties the second slot, index 1.
    EXPECT_EQ(parlunectl({"sound", "stop"}).exitCode, 0);
    EXPECT_TRUE(engine->playing.empty());
    EXPECT_EQ(parlunectl({"sound", "clear", "2"}).exitCode, 0);
    EXPECT_TRUE(window.soundPage()[1].empty());

    // Refusals by the window exit with 1: a file it will not take, an empty slot, and slot 9.
    const test::ProgramResult refused = parlunectl({"sound", "set", "3", "/x/refused.mp3"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("not a sound Parlune can play"), std::string::npos)
        << refused.output;
    const test::ProgramResult empty = parlunectl({"sound", "5"});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.output.find("Sound slot 5 is empty"), std::string::npos) << empty.output;
    EXPECT_EQ(parlunectl({"sound", "9"}).exitCode, 1);
}

// The first case matches the whole line, newline included; preset 9 lies outside the 1 to 8 range.
TEST_F(ParlunectlTest, ARefusalExitsWith1AndPrintsTheProgramsReason) {
    openWindow();
    struct Case {
        std::vector<std::string> command;
        std::string says;
    };
    const Case cases[] = {
        {{"preset", "ROBOTO"},
         "parlunectl: No preset is named \"ROBOTO\"; the presets are DAVID, JOHN, ALICE, EMILY, "
         "GOBLIN, MEERKAT, ROBOT, ALIEN\n"},
        {{"preset", "9"}, "parlunectl: There is no preset 9: the presets are 1 to 8"},
        {{"favorite", "-"}, "give the position instead"},
        {{"effect", "flanger", "on"}, "There is no effect \"flanger\""},
        {{"pad", "2", "1"}, "off the cartoon pad"},
    };
    // Taken once before the cases, so the final comparison shows that no refused command changed
    // the voice.
    const QVariantMap before = voice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        const test::ProgramResult r = parlunectl(c.command);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }
    EXPECT_EQ(voice(), before);
}

// Exit 3 when the bus answers without the program or there is no bus at all; exit 2 for usage
// errors, which are judged before any bus is asked, so all of them can be given the unusable bus.
TEST_F(ParlunectlTest, WithoutTheProgramItExitsWith3AndAWrongCommandWith2) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string bus;  // the session bus the client is given
        int exitCode;
        std::string says;
    };
    // No window is opened in this test, so a client on the private bus finds no program.
    const std::string privateBus = bus_.environmentEntry();
    // An address whose socket path cannot exist, so connecting fails.
    const std::string noBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/parlune-bus";
    const Case cases[] = {
        {"a bus without the program", {"status"}, privateBus, 3, "Parlune is not running"},
        {"a bus without the program", {"preset", "ROBOT"}, privateBus, 3, "Parlune is not running"},
        {"no session bus at all", {"bypass", "toggle"}, noBus, 3, "no session bus"},
        // Usage is judged before any bus is asked.
        {"no command", {}, noBus, 2, "give a command"},
        {"an unknown command", {"louder"}, noBus, 2, "unknown command"},
        {"a preset without a name", {"preset"}, noBus, 2, "give one name or position"},
        {"a switch state that is not one", {"bypass", "maybe"}, noBus, 2, "give on, off or toggle"},
        {"an effect without a state", {"effect", "echo"}, noBus, 2, "give an effect and on"},
        {"a mode that is not one", {"mode", "robot"}, noBus, 2, "give human or cartoon"},
        {"a live mode that is not one",
         {"live-mode", "fast"},
         noBus,
         2,
         "give classic or low-latency"},
        {"a pad point that is no number", {"pad", "1", "high"}, noBus, 2, "two numbers"},
        {"a record word that is not one", {"record", "pause"}, noBus, 2, "give start or stop"},
        {"status with arguments", {"status", "now"}, noBus, 2, "takes no arguments"},
        {"a sound without a slot", {"sound"}, noBus, 2, "give a slot's position or name"},
        {"sound set without a file", {"sound", "set", "1"}, noBus, 2, "sound set N FILE"},
        {"sound set with a name for N",
         {"sound", "set", "one", "/a.wav"},
         noBus,
         2,
         "sound set N FILE"},
        {"sound clear without a slot", {"sound", "clear"}, noBus, 2, "give sound clear N"},
        {"a mute word that is not one", {"mute", "maybe"}, noBus, 2, "give on, off or toggle"},
        {"a talk word that is not one", {"talk", "hold"}, noBus, 2, "press, release or toggle"},
        {"push-to-talk toggled", {"push-to-talk", "toggle"}, noBus, 2, "give on or off"},
        {"noise without a state", {"noise"}, noBus, 2, "give on or off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {test::binPath("parlunectl")};
        argv.insert(argv.end(), c.command.begin(), c.command.end());
        // No display either: the bus library would try to start a bus for it.
        const test::ProgramResult r = test::runProgram(argv, {c.bus, "DISPLAY="}, 20000);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    }

    // Help must exit 0 and mention each listed string: an example command and the shortcut setups
    // it describes.
    const test::ProgramResult help = test::runProgram({test::binPath("parlunectl"), "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part :
         {"parlunectl bypass toggle", "gsettings", "Custom Shortcuts", "bindsym"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace parlune::app
