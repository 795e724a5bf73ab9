// The program's real services, the ones the window is handed at start-up.
#include "app/window_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "settings/properties.h"
#include "tests/ui/window/window_fixture.h"

namespace parlune::app {
using namespace ui;
using namespace settings;
namespace {

// The real live chain on the in-process backend, stopped the way the entry
// point stops it.
TEST_F(MainWindowTest, LiveChainStartsOnThePoolAndStopsOnTheFlag) {
    WindowServices services = loggingServices();
    services.startLiveChain = systemWindowServices().startLiveChain;
    const uint64_t runsBefore = engine::liveChainStatus().runs;
    {
        MainWindow window(services);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine::liveChainStatus().activeRuns == 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(engine::liveChainStatus().runs, runsBefore + 1);
        EXPECT_EQ(engine::liveChainStatus().activeRuns, 1);
        properties().set(prop::isRunning, false);
        EXPECT_TRUE(engine::waitForLiveChainIdle(1000));
    }
    EXPECT_TRUE(takeLog().contains(QStringLiteral("RunFmodFunction starts.................")));
}

}  // namespace
}  // namespace parlune::app
