// The routing of each live mode as the program wires it (followLiveMode),
// on stand-ins that log: what the window's calls become in each mode, and
// the order of a switch either way.
#include <QMenu>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include "app/window_services.h"
#include "tests/ui/window/window_fixture.h"

namespace parlune::app {
using namespace ui;
using namespace settings;
namespace {

LowLatencyRun loggingLowLatencyRun() {
    return {[] { note(QStringLiteral("hook: startLowLatencyRun")); },
            [](bool on) { note(QStringLiteral("hook: hearSelf(%1)").arg(on)); }};
}

QStringList hooks() { return takeLog().filter(QRegularExpression("^hook")); }

class LiveModeRoutingTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        std::error_code ec;
        fs::remove(dataFolder() / "settings.ini", ec);
        fs::create_directories(dataFolder());
    }
};

// Each call the window makes, in each mode: the low-latency mode never
// makes PARLUNE-01 the default or starts the pass-through, the classic one
// is as it was.
TEST_F(LiveModeRoutingTest, EachRoutingCallFollowsTheMode) {
    const WindowServices s = followLiveMode(loggingServices(), loggingLowLatencyRun());
    struct Case {
        const char* what;
        std::function<void()> call;
        QStringList classic;
        QStringList lowLatency;
    };
    const Case cases[] = {
        {"live chain",
         s.startLiveChain,
         {"hook: startLiveChain isRunning=0"},
         {"hook: startLowLatencyRun"}},
        {"routed start", s.startQuibDefault, {"hook: startQuibDefault"}, {"hook: hearSelf(1)"}},
        {"copy to the speaker on", s.startQuib, {"hook: startQuib"}, {"hook: hearSelf(1)"}},
        {"copy to the speaker off", s.stopQuib, {"hook: stopQuib"}, {"hook: hearSelf(0)"}},
        {"routing given back",
         s.stopQuibRestore,
         {"hook: stopQuibRestore"},
         {"hook: stopQuibRestore"}},
        {"take's recorder",
         s.startRecordQuib,
         {"hook: startRecordQuib"},
         {"hook: startRecordQuib"}},
    };
    properties().set(prop::isRunning, false);
    for (const bool lowLatency : {false, true}) {
        properties().set(prop::isLowLatency, lowLatency);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (lowLatency ? " (low latency)" : " (classic)"));
            takeLog();
            c.call();
            EXPECT_EQ(hooks(), lowLatency ? c.lowLatency : c.classic);
        }
    }
}

// A switch while running: to low latency the new run starts before the
// default is given back; to classic PARLUNE-01 is the default with the
// pass-through before the classic run starts, so the voice stays on
// PARLUNE-01 throughout.
TEST_F(LiveModeRoutingTest, ASwitchStartsTheNewRunAndMovesTheRouting) {
    WindowServices base = loggingServices();
    base.startLiveChain = [] {
        note(QStringLiteral("hook: startClassicRun isLowLatency=%1")
                 .arg(properties().get(prop::isLowLatency)));
    };
    const WindowServices s = followLiveMode(base, loggingLowLatencyRun());
    struct Case {
        const char* what;
        bool from;
        bool to;
        bool toSpeaker;
        QStringList hooks;
    };
    const Case cases[] = {
        {"to low latency with a speaker",
         false,
         true,
         true,
         {"hook: hearSelf(1)", "hook: startLowLatencyRun", "hook: stopQuibRestore"}},
        {"to low latency for the call only",
         false,
         true,
         false,
         {"hook: hearSelf(0)", "hook: startLowLatencyRun", "hook: stopQuibRestore"}},
        {"to classic with a speaker",
         true,
         false,
         true,
         {"hook: startQuibDefault", "hook: hearSelf(0)", "hook: startClassicRun isLowLatency=0"}},
        {"to classic for the call only",
         true,
         false,
         false,
         {"hook: startQuibDefault", "hook: stopQuib", "hook: hearSelf(0)",
          "hook: startClassicRun isLowLatency=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        properties().set(prop::isLowLatency, c.from);
        takeLog();
        s.switchLiveMode(c.to, c.toSpeaker);
        EXPECT_EQ(properties().get(prop::isLowLatency), c.to);
        EXPECT_EQ(hooks(), c.hooks);
    }
}

// The whole window in each mode: its start, the voice sent to the call only,
// and a speaker chosen again.
TEST_F(LiveModeRoutingTest, TheWindowsStartAndDeviceMenuFollowTheSavedMode) {
    for (const bool lowLatency : {false, true}) {
        SCOPED_TRACE(lowLatency ? "low latency" : "classic");
        SetUp();
        if (lowLatency) writeAll(dataFolder() / "settings.ini", "lowLatency=true\n");
        WindowServices services = followLiveMode(loggingServices(), loggingLowLatencyRun());
        services.pause = [](int) {};
        MainWindow window(services);
        const QStringList start = hooks();
        EXPECT_EQ(start.contains("hook: startQuibDefault"), !lowLatency)
            << start.join('\n').toStdString();
        EXPECT_EQ(start.contains("hook: hearSelf(1)"), lowLatency);
        EXPECT_EQ(start.contains("hook: startLowLatencyRun"), lowLatency);
        EXPECT_EQ(start.filter("hook: startLiveChain").size(), lowLatency ? 0 : 1);

        QMenu* outputMenu = child<QMenu>(window, "outputMenu");
        outputMenu->actions().first()->trigger();  // Output to Skype/VoIP App
        ASSERT_TRUE(waitUntil([&] { return !window.busy(); }));
        EXPECT_EQ(hooks(), QStringList{lowLatency ? "hook: hearSelf(0)" : "hook: stopQuib"});

        ASSERT_GE(outputMenu->actions().size(), 2);
        outputMenu->actions().at(1)->trigger();  // a speaker
        ASSERT_TRUE(waitUntil([&] { return !window.busy(); }));
        const QStringList chosen = hooks();
        EXPECT_EQ(chosen.contains("hook: startQuibDefault"), !lowLatency)
            << chosen.join('\n').toStdString();
        EXPECT_EQ(chosen.contains("hook: hearSelf(1)"), lowLatency);
    }
}

}  // namespace
}  // namespace parlune::app
