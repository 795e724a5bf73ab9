// The low-latency run's reserve control: the first reading drops the stale
// capture and fills the output up to the target, an excess seen for a whole window is skipped, a
// dry output raises the target a step (up to the ceiling) and is filled again, and low readings
// alone never pad.
#include "engine/latency_steering.h"

#include <gtest/gtest.h>

#include <vector>

using parlune::engine::LatencySteering;

namespace {

constexpr LatencySteering::Settings kSettings{/*startTarget*/ 400, /*step*/ 100,
                                              /*ceiling*/ 700, /*slack*/ 50, /*windowHops*/ 4};

// Feeds one reading per hop; the action of the last one.
LatencySteering::Action feed(LatencySteering& steering, const std::vector<uint32_t>& outputQueued,
                             uint64_t underflows = 0, uint32_t backlog = 0) {
    LatencySteering::Action last;
    for (uint32_t queued : outputQueued) last = steering.steer(backlog, queued, underflows);
    return last;
}

TEST(LatencySteering, FirstReadingDropsTheStaleCaptureAndFillsTheOutput) {
    LatencySteering steering(kSettings);
    const LatencySteering::Action first = steering.steer(3000, 70, 0);
    EXPECT_EQ(first.skip, 3000u);
    EXPECT_EQ(first.pad, 330u);
}

TEST(LatencySteering, SkipsTheWindowsSmallestExcessOnlyBeyondTheSlack) {
    struct Case {
        const char* what;
        std::vector<uint32_t> window;
        uint32_t skip;
    };
    const Case cases[] = {
        {"inside the slack", {440, 900, 445, 600}, 0},
        {"excess all through the window", {700, 520, 650, 900}, 120},
        {"one low reading keeps it", {700, 380, 650, 900}, 0},
    };
    for (const Case& c : cases) {
        LatencySteering steering(kSettings);
        steering.steer(0, 400, 0);  // the start
        const LatencySteering::Action a = feed(steering, c.window);
        EXPECT_EQ(a.skip, c.skip) << c.what;
        EXPECT_EQ(a.pad, 0u) << c.what;
    }
}

TEST(LatencySteering, ExcessOnTheRecordSideCountsToo) {
    LatencySteering steering(kSettings);
    steering.steer(0, 400, 0);
    EXPECT_EQ(feed(steering, {300, 300, 300, 300}, 0, 250).skip, 150u);
}

TEST(LatencySteering, LowReadingsAlonePadNothing) {
    LatencySteering steering(kSettings);
    steering.steer(0, 400, 0);
    for (int window = 0; window < 3; ++window) {
        const LatencySteering::Action a = feed(steering, {100, 50, 120, 90});
        EXPECT_EQ(a.pad, 0u);
        EXPECT_EQ(a.skip, 0u);
    }
    EXPECT_EQ(steering.target(), 400u);
}

TEST(LatencySteering, ADryOutputRaisesTheTargetUpToTheCeilingAndRefills) {
    LatencySteering steering(kSettings);
    steering.steer(0, 400, 0);
    const uint32_t expected[] = {500, 600, 700, 700};
    for (uint64_t dry = 1; dry <= 4; ++dry) {
        const LatencySteering::Action a = steering.steer(0, 20, dry);
        EXPECT_EQ(steering.target(), expected[dry - 1]) << dry;
        EXPECT_EQ(a.pad, expected[dry - 1] - 20) << dry;
    }
    EXPECT_EQ(steering.targetSteps(), 3u);
    // The count is a running total: the same count again is no new dry run.
    EXPECT_EQ(steering.steer(0, 20, 4).pad, 0u);
    EXPECT_EQ(steering.target(), 700u);
}

TEST(LatencySteering, AfterADryRunNothingIsSkippedForThreeWindows) {
    LatencySteering steering(kSettings);
    steering.steer(0, 400, 0);
    feed(steering, {900, 900, 900});  // three hops of a window with an excess
    steering.steer(0, 0, 1);          // dry: the window restarts, the target is 500
    // Three full windows with an excess pass untouched (a starved server's
    // readings), the fourth is acted on.
    for (int window = 0; window < 3; ++window)
        EXPECT_EQ(feed(steering, {900, 900, 900, 900}, 1).skip, 0u) << window;
    EXPECT_EQ(feed(steering, {900, 900, 900}, 1).skip, 0u);
    EXPECT_EQ(feed(steering, {900}, 1).skip, 400u);
}

}  // namespace
