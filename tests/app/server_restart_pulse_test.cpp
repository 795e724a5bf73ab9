// The real window on the private audio server, with the real routing, live
// chain and pass-through, through a restart of the server: by itself it
// loads PARLUNE-01 again, makes it the default again (the speaker stays the
// device to give back) and Looptap passes sound again; one log line when the
// server goes and one when it is back.
#include <QApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>

#include "app/window_services.h"
#include "assets/assets.h"
#include "engine/engine.h"
#include "platform/pulse/pulse_client.h"
#include "platform/userfiles/data_files.h"
#include "platform/userfiles/playdev_file.h"
#include "platform/vdev/virtual_device.h"
#include "routing/routing.h"
#include "settings/properties.h"
#include "tests/support/test_support.h"
#include "tools/lib/server_streams.h"
#include "ui/window/main_window.h"

namespace parlune::app {
using namespace ui;
using namespace settings;
namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

std::mutex logMutex;
QStringList routingLog;
void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (message.contains(QLatin1String("PARLUNE-01")) ||
        message.contains(QLatin1String("audio server")))
        routingLog << message;
}

// The window's streams as the server lists them now, on a connection of its own.
struct Routed {
    std::string defaultSink;
    bool looptapPlays = false, looptapCaptures = false;
};
Routed routedNow() {
    Routed r;
    pulse::PulseClient client("server restart test");
    if (!client.connected()) return r;
    r.defaultSink = client.defaultSinkName();
    for (const auto& s : client.sinkInputs()) r.looptapPlays |= s.mediaName == "Wave playback";
    for (const auto& s : client.sourceOutputs()) r.looptapCaptures |= s.mediaName == "Wave capture";
    return r;
}

TEST(ServerRestartPulse, TheWindowRoutesPARLUNE01AgainAndLooptapPassesAgain) {
    PARLUNE_NEED_PULSE();
    if (!test::canRestartPrivateServer()) GTEST_SKIP() << "needs the test script's server";
    test::TempDir home;
    setenv("XDG_DATA_HOME", home.file("share").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    unsetenv("PARLUNE_AUDIO_BACKEND");
    int argc = 1;
    char name[] = "app_server_restart_pulse_test";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    assets::registerResources();
    const std::string speakerBefore = routedNow().defaultSink;
    ASSERT_FALSE(speakerBefore.empty());

    WindowServices services = app::systemWindowServices();
    services.messageBox = [](QMessageBox::Icon, const QString& title, const QString& text) {
        ADD_FAILURE() << title.toStdString() << ": " << text.toStdString();
    };
    services.openSoundControlPanel = [] {};
    {
        MainWindow window(services);
        window.show();
        ASSERT_TRUE(waitUntil(
            [&] {
                const Routed r = routedNow();
                return r.defaultSink == "parlune_01" && r.looptapPlays && r.looptapCaptures;
            },
            10000))
            << "not routed at start";
        const QtMessageHandler previous = qInstallMessageHandler(collect);

        ASSERT_TRUE(test::restartPrivateServer());
        const auto back = tools::Clock::now();
        const bool rerouted = waitUntil(
            [&] {
                const Routed r = routedNow();
                return r.defaultSink == "parlune_01" && r.looptapPlays && r.looptapCaptures;
            },
            10000);
        const double reroutedMs =
            std::chrono::duration<double, std::milli>(tools::Clock::now() - back).count();
        // Looptap passes a tone played into PARLUNE-01 to the speaker again.
        std::optional<tools::Clock::time_point> heard;
        if (rerouted) {
            tools::SourceRecording speaker(speakerBefore + ".monitor");
            tools::ToneFeed tone("parlune_01", 440.0);
            const auto played = tools::Clock::now();
            waitUntil(
                [&] {
                    heard = speaker.firstLoud(played, 0.05);
                    return heard.has_value();
                },
                5000);
        }
        // The repair says it is done once it has checked its work; on PipeWire
        // that may take a second try, after the routing already shows.
        waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(logMutex);
                return !routingLog.filter(QStringLiteral("The audio server is back")).isEmpty();
            },
            5000);
        qInstallMessageHandler(previous);
        const auto remembered = playdev::readFile(data::playDevIniPath());

        // The program's tear-down order: a step's ending may start the live
        // chain again, so the steps end before it stops.
        window.waitForBackgroundSteps();
        properties().set(prop::isRunning, false);
        EXPECT_TRUE(engine::waitForLiveChainIdle(2000));
        routing::stopQuibRestore();

        ASSERT_TRUE(rerouted) << "PARLUNE-01 is not the default again with Looptap on it; default "
                              << routedNow().defaultSink;
        RecordProperty("reroutedAfterServerBackMs", std::to_string(reroutedMs));
        EXPECT_LT(reroutedMs, 2000.0);
        ASSERT_TRUE(heard) << "Looptap passes nothing after the restart";
        ASSERT_TRUE(remembered.has_value());
        EXPECT_EQ(remembered->sinkName, speakerBefore);
        std::lock_guard<std::mutex> lock(logMutex);
        ASSERT_EQ(routingLog.size(), 2) << routingLog.join(" | ").toStdString();
        EXPECT_TRUE(routingLog[0].contains(QLatin1String("went away")))
            << routingLog[0].toStdString();
        EXPECT_TRUE(routingLog[1].startsWith(QLatin1String("The audio server is back")))
            << routingLog[1].toStdString();
    }
    EXPECT_EQ(routedNow().defaultSink, speakerBefore);
    pulse::PulseClient client("server restart test");
    parlune::vdev::removeVirtualDevice(client);
}

}  // namespace
}  // namespace parlune::app
