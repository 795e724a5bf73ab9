// The low-latency run's signal path on one mono hop: the noise suppression
// (when switched on), the streaming morph, then echo, chorus, distortion and tremolo, then the
// system reverb, in the order and with the switches of the classic chain's mixer, at the stream's
// own rate.
//
// Thread contract: construct (it allocates every buffer) and destroy while no
// audio thread calls process(). The setters and latencyFrames() may run on
// any thread at any time (atomics); process() on the one audio thread only,
// where it allocates nothing, takes no lock and does no I/O.
#pragma once

#include "engine/effects_chain.h"
#include "platform/audiolib/effects/effects.h"
#include "platform/audiolib/effects/noise_suppressor.h"
#include "voice/stream_morph.h"

#include <atomic>
#include <vector>

namespace parlune::engine {

class LiveVoiceChain {
public:
    LiveVoiceChain(int sampleRate, int maxHop);
    LiveVoiceChain(const LiveVoiceChain&) = delete;
    LiveVoiceChain& operator=(const LiveVoiceChain&) = delete;

    // Any thread; the next process() call follows.
    void setControls(const voice::MorphParams& params) { morph_.setControls(params); }
    void setMorphBypassed(bool bypassed) { morphBypassed_.store(bypassed); }
    void setEffectFlags(const EffectFlags& flags);
    void setReverb(bool on);

    // Morphs and colours `frames` (at most maxHop) samples in place. Audio thread.
    void process(float* samples, int frames);

    // The morph's look-ahead in the mode the controls select, in frames.
    int latencyFrames() const { return morph_.latencyFrames(); }
    // The noise suppression's delay while it is on, in frames; else 0.
    int noiseDelayFrames() const { return noiseOn_.load() ? noise_.latencyFrames() : 0; }

private:
    audiolib::fx::NoiseSuppressor noise_;
    voice::StreamMorph morph_;
    audiolib::fx::EchoUnit echo_;
    audiolib::fx::ChorusUnit chorus_;
    audiolib::fx::DistortionUnit distortion_;
    audiolib::fx::TremoloUnit tremolo_;
    audiolib::fx::SystemReverb reverb_;
    std::atomic<bool> morphBypassed_{false};
    std::atomic<bool> echoOn_{false}, chorusOn_{false}, distortionOn_{false}, tremoloOn_{false};
    std::atomic<bool> reverbOn_{false};
    std::atomic<bool> noiseOn_{false};
    // Audio thread: what the last hop ran, so a unit switched on starts from
    // silence as the mixer's does, not from what it held when switched off.
    bool echoWasOn_ = false, chorusWasOn_ = false, tremoloWasOn_ = false, reverbWasOn_ = false,
         noiseWasOn_ = false;
};

}  // namespace parlune::engine
