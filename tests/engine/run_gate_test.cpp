// The live runs' gate: one run holds the audio; a run entering beside keeps
// the current one going until it takes over, so a switch of live modes has no
// gap as long as the new run's start.
#include "engine/run_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace parlune::engine {
namespace {

TEST(RunGate, ARunEnteringBesideLeavesTheCurrentOneUntilItTakesOver) {
    RunGate gate;
    const uint64_t old = gate.enter();
    ASSERT_NE(old, 0u);
    const uint64_t beside = gate.enterBeside();
    EXPECT_TRUE(gate.isCurrent(old)) << "the old run plays on while the new one sets up";
    EXPECT_FALSE(gate.isCurrent(beside));
    EXPECT_TRUE(gate.isLatest(beside));
    EXPECT_EQ(gate.activeRuns(), 2);

    EXPECT_TRUE(gate.takeOver(beside));
    EXPECT_FALSE(gate.isCurrent(old)) << "the old run retires at the end of its pass";
    EXPECT_TRUE(gate.isCurrent(beside));
    gate.leave();
    gate.leave();
    EXPECT_TRUE(gate.waitIdle(0));
}

TEST(RunGate, ANewerRunWinsOverOneStillSettingUpBeside) {
    RunGate gate;
    const uint64_t old = gate.enter();
    const uint64_t beside = gate.enterBeside();
    // A restart arrives while the beside run sets up: it waits for both to
    // leave, and the beside run may no longer take over.
    std::atomic<uint64_t> newest{0};
    std::thread restart([&] { newest = gate.enter(); });
    while (gate.isLatest(beside)) std::this_thread::yield();
    EXPECT_FALSE(gate.takeOver(beside));
    EXPECT_FALSE(gate.isCurrent(old));
    gate.leave();
    gate.leave();
    restart.join();
    EXPECT_NE(newest.load(), 0u);
    EXPECT_TRUE(gate.isCurrent(newest));
    EXPECT_EQ(gate.activeRuns(), 1);
    gate.leave();
}

TEST(RunGate, ARunWaitingToEnterGivesWayToOneEnteringBeside) {
    RunGate gate;
    gate.enter();
    std::atomic<int> entered{-1};
    std::thread waiting([&] { entered = static_cast<int>(gate.enter()); });
    // The waiting run takes the generation after the first.
    while (gate.isLatest(1)) std::this_thread::yield();
    const uint64_t beside = gate.enterBeside();
    waiting.join();
    EXPECT_EQ(entered.load(), 0) << "the run that waited stands down";
    EXPECT_TRUE(gate.takeOver(beside));
    gate.leave();
    gate.leave();
    EXPECT_TRUE(gate.waitIdle(0));
}

}  // namespace
}  // namespace parlune::engine
