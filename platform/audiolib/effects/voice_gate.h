// The voice's mute switch and push-to-talk, for a mono block on its way to
// PARLUNE-01. The voice passes when it is not muted and, with push-to-talk
// on, only while the talk key is held. Every change of that state is a
// raised-cosine gain ramp of kRampMs at the rate fixed at construction, so
// muting and unmuting never click; a change while a ramp runs starts a new
// ramp of the same length from the gain reached. Once a ramp to silence ends
// the output is exact zeros; once one to the voice ends, the voice exactly.
// In a chain it comes after the voice's effects and before the soundboard's
// sounds are added (SoundPlayer), so sounds still play while the voice is
// muted.
//
// Thread contract: the constructor and the destructor while process() does
// not run; setMuted, setPushToTalk and setTalking, and muted, pushToTalk,
// talking, passing and gain, from any thread (atomics, no lock); process()
// on the one audio thread, where it allocates nothing and takes no lock.
#pragma once

#include <atomic>
#include <vector>

namespace parlune::audiolib::fx {

class VoiceGate {
public:
    static constexpr double kRampMs = 5.0;

    // sampleRate in Hz (8000 to 192000). The gate starts passing, at full gain.
    explicit VoiceGate(int sampleRate);

    // Any thread: the switches. Each takes effect at the next process() call.
    void setMuted(bool muted) { muted_.store(muted, std::memory_order_relaxed); }
    void setPushToTalk(bool on) { pushToTalk_.store(on, std::memory_order_relaxed); }
    void setTalking(bool held) { talking_.store(held, std::memory_order_relaxed); }
    bool muted() const { return muted_.load(std::memory_order_relaxed); }
    bool pushToTalk() const { return pushToTalk_.load(std::memory_order_relaxed); }
    bool talking() const { return talking_.load(std::memory_order_relaxed); }

    // Any thread: whether the switches let the voice through (the state the
    // gain is at or ramping towards).
    bool passing() const { return !muted() && (!pushToTalk() || talking()); }
    // Any thread: the gain the last process() call ended on, 0 to 1.
    float gain() const { return publishedGain_.load(std::memory_order_relaxed); }

    // Samples one ramp takes: kRampMs at the rate.
    int rampFrames() const { return static_cast<int>(shape_.size()) - 1; }

    // Audio thread: out = in times the gate's gain; in == out allowed.
    void process(const float* in, float* out, int frames);

private:
    std::atomic<bool> muted_{false};
    std::atomic<bool> pushToTalk_{false};
    std::atomic<bool> talking_{false};
    std::atomic<float> publishedGain_{1.0f};

    std::vector<float> shape_;  // (1 - cos(pi k / N)) / 2 for k = 0 .. N
    // Audio thread only.
    bool target_ = true;
    float gain_ = 1.0f;
    float rampFrom_ = 1.0f;
    int rampAt_ = 0;  // samples of the running ramp done; rampFrames() when none runs
};

}  // namespace parlune::audiolib::fx
