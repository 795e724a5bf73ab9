// Keeps live-chain runs one at a time. Callers start a run and stop it only
// through the `isRunning` property; a restart whose pause is shorter than a
// slow pass would otherwise leave the old run going beside the new one. Each
// run takes a generation when it starts: a newer run retires the older one at
// the end of its pass, and does not open its audio until the older one has
// released its system. A run may instead set up beside the current one and
// take over only once it plays (enterBeside, takeOver), so a switch between
// live modes leaves no gap as long as the new run's start.
//
// Thread contract: all members may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace parlune::engine {

class RunGate {
public:
    // Takes the next generation and waits until no older run holds the
    // audio. Returns 0 when a still newer run arrived meanwhile: the caller
    // then does nothing.
    uint64_t enter();
    // Takes the next generation without retiring the current run, which
    // keeps its audio until takeOver. Never waits.
    uint64_t enterBeside();
    // The run that entered beside becomes the current one; the older one
    // retires at the end of its pass. False when a newer run entered meanwhile.
    bool takeOver(uint64_t generation);
    // False once a newer run has entered or taken over.
    bool isCurrent(uint64_t generation) const { return generation_.load() == generation; }
    // True while no run has entered after `generation`, whether or not it has
    // taken over.
    bool isLatest(uint64_t generation) const { return latest_.load() == generation; }
    // The run has released its audio.
    void leave();
    // Waits up to timeoutMs for every run to have left; true if none is active.
    bool waitIdle(int timeoutMs);
    int activeRuns() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<uint64_t> generation_{0};  // the run that holds the audio now
    std::atomic<uint64_t> latest_{0};      // the last run to enter
    int active_ = 0;
};

}  // namespace parlune::engine
