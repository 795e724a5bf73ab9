// The low-latency run's distance from capture to playback, held at the
// smallest value that does not run dry. The distance is what the record
// stream holds unread plus what the output holds unplayed, read once per hop.
// Over a window of hops its minimum is the reserve that was never used: above
// target + slack the excess is skipped from the input (the run splices it out
// with a short crossfade), once the output has played three windows without
// running dry. Each time the output ran dry the target grows a
// step, up to a ceiling, and the output is padded up to it. A reading below
// the target alone pads nothing: the output's latency is read with some
// jitter, and padding on its low readings would only add delay.
// Plain arithmetic, kept apart from the streams so it can be checked alone.
//
// Thread contract: owned and used by the one audio thread of a run; the
// getters may be read by that thread only (the run publishes copies).
#pragma once

#include <cstdint>

namespace parlune::engine {

class LatencySteering {
public:
    struct Settings {
        uint32_t startTarget = 0;  // frames of reserve aimed at first
        uint32_t step = 0;         // frames the target grows by after the output ran dry
        uint32_t ceiling = 0;      // the target's largest value
        uint32_t slack = 0;        // frames of reserve above the target left alone
        uint32_t windowHops = 0;   // hops whose smallest distance is acted on
    };
    struct Action {
        uint32_t skip = 0;  // input frames to drop before the next hop
        uint32_t pad = 0;   // frames of silence to queue before the next hop
    };

    explicit LatencySteering(const Settings& settings);

    // One hop's reading: frames still unread on the record side, frames not
    // yet played on the output, and how often the output has run dry so far
    // (a running count). The first reading skips what the record side holds
    // (gathered while the run set up) and pads the output up to the target.
    Action steer(uint32_t recordBacklog, uint32_t outputQueued, uint64_t outputUnderflows);

    uint32_t target() const { return target_; }
    uint32_t lastWindowMinimum() const { return lastMinimum_; }
    uint64_t skips() const { return skips_; }
    uint64_t pads() const { return pads_; }
    uint64_t targetSteps() const { return targetSteps_; }

private:
    Settings settings_;
    uint32_t target_;
    uint32_t windowMinimum_ = UINT32_MAX;
    uint32_t windowCount_ = 0;
    uint32_t lastMinimum_ = 0;
    uint64_t underflowsSeen_ = 0;
    bool started_ = false;
    // Windows played since the output last ran dry (or since the start).
    static constexpr uint32_t kCalmWindowsBeforeSkip = 3;
    uint32_t calmWindows_ = kCalmWindowsBeforeSkip;
    uint64_t skips_ = 0, pads_ = 0, targetSteps_ = 0;
};

}  // namespace parlune::engine
