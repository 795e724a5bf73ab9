/*
 * Orders live runs with a mutex-guarded active count and two generation counters. latest_ counts
 * entries and generation_ names the run holding the audio. Every change notifies all waiters, so
 * each one checks its predicate again.
 */
#include "engine/run_gate.h"

#include <chrono>

namespace parlune::engine {

uint64_t RunGate::enter() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t mine = ++latest_;
    generation_ = mine;
    changed_.notify_all();  // older waiters learn that they are retired
    // The wait ends when the audio is free or when a newer enter or enterBeside bumps latest_. In
    // that second case the run gives up with 0 and is never counted as active.
    changed_.wait(lock, [&] { return active_ == 0 || latest_.load() != mine; });
    if (latest_.load() != mine) return 0;
    ++active_;
    return mine;
}

uint64_t RunGate::enterBeside() {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t mine = ++latest_;
    ++active_;
    changed_.notify_all();  // a run still waiting to enter gives way
    return mine;
}

bool RunGate::takeOver(uint64_t generation) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (latest_.load() != generation) return false;
    generation_ = generation;
    changed_.notify_all();
    return true;
}

void RunGate::leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ > 0) --active_;
    changed_.notify_all();
}

bool RunGate::waitIdle(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return active_ == 0; });
}

int RunGate::activeRuns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

}  // namespace parlune::engine
