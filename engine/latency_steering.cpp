#include "engine/latency_steering.h"

#include <algorithm>

namespace parlune::engine {

LatencySteering::LatencySteering(const Settings& settings)
    : settings_(settings), target_(std::min(settings.startTarget, settings.ceiling)) {
    settings_.windowHops = std::max<uint32_t>(settings_.windowHops, 1);
}

LatencySteering::Action LatencySteering::steer(uint32_t recordBacklog, uint32_t outputQueued,
                                               uint64_t outputUnderflows) {
    Action action;
    const uint32_t distance = recordBacklog + outputQueued;
    if (outputUnderflows > underflowsSeen_) {
        underflowsSeen_ = outputUnderflows;
        calmWindows_ = 0;
        if (started_ && target_ < settings_.ceiling) {
            target_ = std::min(target_ + settings_.step, settings_.ceiling);
            ++targetSteps_;
        }
        // The output started again from empty: fill it now rather than
        // after a window, and measure the window afresh.
        windowMinimum_ = UINT32_MAX;
        windowCount_ = 0;
        if (distance < target_) {
            action.pad = target_ - distance;
            ++pads_;
        }
        return action;
    }
    if (!started_) {
        // What the capture gathered before the first hop is stale: it goes
        // before anything is heard, and the output starts with the target.
        started_ = true;
        action.skip = recordBacklog;
        if (outputQueued < target_) action.pad = target_ - outputQueued;
        return action;
    }
    windowMinimum_ = std::min(windowMinimum_, distance);
    if (++windowCount_ < settings_.windowHops) return action;
    lastMinimum_ = windowMinimum_;
    windowMinimum_ = UINT32_MAX;
    windowCount_ = 0;
    // While the output keeps running dry the readings are not to be
    // trusted (a starved server reports late): nothing is skipped until it
    // has played a few windows without.
    if (calmWindows_ < kCalmWindowsBeforeSkip) {
        ++calmWindows_;
        return action;
    }
    if (lastMinimum_ > target_ + settings_.slack) {
        // Read from the record side: what it holds goes at once, the rest
        // is waited for while the output plays its excess out.
        action.skip = lastMinimum_ - target_;
        ++skips_;
    }
    return action;
}

}  // namespace parlune::engine
