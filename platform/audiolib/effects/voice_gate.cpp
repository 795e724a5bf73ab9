/*
 * Builds the gate's raised-cosine ramp table once, then runs each block through it. process
 * compares the switches with the last target, starts a new ramp from the gain reached on any
 * change, and applies the table sample by sample while a ramp runs. The rest of the block is then
 * zeros or a copy of the input.
 */
#include "platform/audiolib/effects/voice_gate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace parlune::audiolib::fx {

VoiceGate::VoiceGate(int sampleRate) {
    // At 48000 Hz, 5 ms is 240 samples, so the table holds 241 entries; at least one sample.
    const int frames = std::max(1, static_cast<int>(std::lround(sampleRate * kRampMs / 1000.0)));
    shape_.resize(static_cast<size_t>(frames) + 1);
    for (int k = 0; k <= frames; ++k)
        shape_[k] = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * k / frames));
    shape_[frames] = 1.0f;  // the ramp ends exactly on its target
    // rampAt_ equal to the length means no ramp runs.
    rampAt_ = frames;
}

void VoiceGate::process(const float* in, float* out, int frames) {
    const int rampLength = rampFrames();
    const bool target = passing();
    if (target != target_) {
        target_ = target;
        rampFrom_ = gain_;
        rampAt_ = 0;
    }
    int done = 0;
    if (rampAt_ < rampLength) {
        const float to = target_ ? 1.0f : 0.0f;
        const float span = to - rampFrom_;
        for (; done < frames && rampAt_ < rampLength; ++done) {
            ++rampAt_;
            gain_ = rampAt_ == rampLength ? to : rampFrom_ + span * shape_[rampAt_];
            out[done] = in[done] * gain_;
        }
    }
    const int rest = frames - done;
    if (rest > 0) {
        if (!target_)
            std::memset(out + done, 0, sizeof(float) * rest);
        else if (in != out)
            std::memmove(out + done, in + done, sizeof(float) * rest);
    }
    publishedGain_.store(gain_, std::memory_order_relaxed);
}

}  // namespace parlune::audiolib::fx
