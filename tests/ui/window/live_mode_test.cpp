// The live mode in the window: the setup menu's "Low latency" entry, the
// explanation shown on the first switch only, the choice kept in
// settings.ini and read before the routing starts, and the switch run on the
// step runner with what the window knows of the speaker.
#include <QAction>
#include <QMenu>
#include <QRegularExpression>

#include <memory>

#include "platform/userfiles/program_settings.h"
#include "tests/ui/window/window_fixture.h"

namespace parlune::ui {
namespace {

class LiveModeTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        properties().clear(prop::isLowLatency);
        std::error_code ec;
        fs::remove_all(settingsFile(), ec);
        fs::create_directories(dataFolder());
    }

    static fs::path settingsFile() { return dataFolder() / "settings.ini"; }

    // The logging services with a switch that logs and sets the property,
    // and the start-up's routing and live-chain calls logging the mode they
    // see.
    static WindowServices services() {
        WindowServices s = loggingServices();
        s.switchLiveMode = [](bool lowLatency, bool toSpeaker) {
            note(QStringLiteral("hook: switchLiveMode(%1, toSpeaker=%2)")
                     .arg(lowLatency)
                     .arg(toSpeaker));
            properties().set(prop::isLowLatency, lowLatency);
        };
        s.startQuibDefault = [] {
            note(QStringLiteral("hook: startQuibDefault isLowLatency=%1")
                     .arg(properties().get(prop::isLowLatency)));
        };
        s.startLiveChain = [] {
            note(QStringLiteral("hook: startLiveChain isLowLatency=%1")
                     .arg(properties().get(prop::isLowLatency)));
        };
        return s;
    }

    static QAction* entry(MainWindow& window) { return child<QAction>(window, "lowLatencyAction"); }

    // The hooks called, sorted: the box shows on the GUI thread while the
    // switch runs on the step runner.
    static QStringList hooks() {
        QStringList called = takeLog().filter(QRegularExpression("^hook"));
        called.sort();
        return called;
    }

    // The entry clicked and the switch's step ended.
    static void click(MainWindow& window) {
        entry(window)->trigger();
        ASSERT_TRUE(waitUntil([&] { return !window.busy(); }));
        QCoreApplication::processEvents();  // the box comes after the switch
    }
};

const QString kExplanation = QStringLiteral(
    "hook: box Low latency / Low latency: your voice goes to PARLUNE-01 in about 20 ms at 48 kHz, "
    "and the rest of your desktop's sound stays on your speaker.");

TEST_F(LiveModeTest, TheEntrySwitchesTheModeAndExplainsItOnTheFirstSwitchOnly) {
    MainWindow window(services());
    ASSERT_NE(entry(window), nullptr);
    EXPECT_TRUE(entry(window)->isCheckable());
    EXPECT_FALSE(entry(window)->isChecked());
    EXPECT_FALSE(window.lowLatency());
    // The entry sits in the setup menu, after the chat programs, which a
    // separator closes; the program's own switches follow it.
    auto* setupMenu = qobject_cast<QMenu*>(entry(window)->parent());
    ASSERT_NE(setupMenu, nullptr);
    const int at = setupMenu->actions().indexOf(entry(window));
    ASSERT_GT(at, 0);
    EXPECT_TRUE(setupMenu->actions().at(at - 1)->isSeparator());
    takeLog();

    struct Step {
        const char* what;
        bool on;
        QStringList hooks;
    };
    const QString toLow = QStringLiteral("hook: switchLiveMode(1, toSpeaker=1)");
    const QString toClassic = QStringLiteral("hook: switchLiveMode(0, toSpeaker=1)");
    const Step steps[] = {
        {"first switch to low latency: the box", true, {kExplanation, toLow}},
        {"back to classic: no box", false, {toClassic}},
        {"low latency again: no second box", true, {toLow}},
    };
    int changes = 0;
    QObject::connect(&window, &MainWindow::voiceChanged, [&changes] { ++changes; });
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        click(window);
        EXPECT_EQ(entry(window)->isChecked(), step.on);
        EXPECT_EQ(window.lowLatency(), step.on);
        EXPECT_EQ(properties().get(prop::isLowLatency), step.on);
        EXPECT_EQ(hooks(), step.hooks);
        const auto saved = data::ProgramSettings::load(settingsFile().string());
        EXPECT_EQ(saved.get(data::setting::lowLatency), step.on);
        EXPECT_TRUE(saved.get(data::setting::lowLatencyExplained));
    }
    EXPECT_EQ(changes, 3);

    // Asked for the mode it is in: nothing runs, nothing changes.
    window.setLowLatency(true);
    ASSERT_TRUE(waitUntil([&] { return !window.busy(); }));
    EXPECT_EQ(hooks(), QStringList());
    EXPECT_TRUE(entry(window)->isChecked());
    EXPECT_EQ(changes, 3);
}

// With the voice for the call only, low latency sends it to PARLUNE-01 and
// nothing to the speaker.
TEST_F(LiveModeTest, WithoutASpeakerTheSwitchSendsTheVoiceToPARLUNE01Only) {
    MainWindow window(services());
    QMenu* outputMenu = child<QMenu>(window, "outputMenu");
    outputMenu->actions().first()->trigger();
    ASSERT_TRUE(waitUntil([&] { return !window.busy(); }));
    takeLog();
    click(window);
    EXPECT_EQ(hooks(),
              (QStringList{kExplanation, QStringLiteral("hook: switchLiveMode(1, toSpeaker=0)")}));
}

// The saved choice is in force before the routing and the first run start:
// a low-latency start never makes PARLUNE-01 the default.
TEST_F(LiveModeTest, TheSavedChoiceIsReadBeforeTheRoutingStarts) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: none
        bool lowLatency;
    };
    const Case cases[] = {
        {"no file: classic", nullptr, false},
        {"low latency kept", "lowLatency=true\nlowLatencyExplained=true\n", true},
        {"classic kept", "lowLatency=false\n", false},
        {"a damaged file: classic", "lowLatency=true\n\x01garbage\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.file) writeAll(settingsFile(), c.file);
        MainWindow window(services());
        EXPECT_EQ(window.lowLatency(), c.lowLatency);
        EXPECT_EQ(entry(window)->isChecked(), c.lowLatency);
        const QStringList log = hooks();
        const QString mode = QString::number(c.lowLatency);
        EXPECT_TRUE(log.contains("hook: startQuibDefault isLowLatency=" + mode))
            << log.join("\n").toStdString();
        EXPECT_TRUE(log.contains("hook: startLiveChain isLowLatency=" + mode))
            << log.join("\n").toStdString();
        // No box at the start, whatever the file.
        EXPECT_TRUE(log.filter(QStringLiteral("hook: box")).isEmpty())
            << log.join("\n").toStdString();
    }
}

// A file that could not be read is never written over: the switch works for
// this run, and the user's file stays as it was.
TEST_F(LiveModeTest, AnUnreadableSettingsFileIsLeftAsItIs) {
    const std::string damaged = "lowLatency=false\nnot a setting\n";
    writeAll(settingsFile(), damaged);
    MainWindow window(services());
    takeLog();
    click(window);
    EXPECT_TRUE(window.lowLatency());
    EXPECT_EQ(hooks(),
              (QStringList{kExplanation, QStringLiteral("hook: switchLiveMode(1, toSpeaker=1)")}));
    EXPECT_EQ(readAll(settingsFile()), damaged);
}

// Unknown keys written by a later version stay through a switch.
TEST_F(LiveModeTest, ASwitchKeepsTheFilesOtherKeys) {
    writeAll(settingsFile(), "# mine\nlastVoice=ROBOT\nlowLatencyExplained=true\n");
    MainWindow window(services());
    click(window);
    EXPECT_EQ(readAll(settingsFile()),
              "# mine\nlastVoice=ROBOT\nlowLatencyExplained=true\nlowLatency=true\n");
}

}  // namespace
}  // namespace parlune::ui
