#include "engine/live_voice_chain.h"

#include <algorithm>

namespace parlune::engine {

LiveVoiceChain::LiveVoiceChain(int sampleRate, int maxHop)
    : noise_(sampleRate),
      echo_(sampleRate),
      chorus_(sampleRate),
      distortion_(sampleRate),
      tremolo_(sampleRate),
      reverb_(sampleRate) {
    morph_.prepare(sampleRate, std::clamp(maxHop, voice::StreamMorph::kShortestHop,
                                          voice::StreamMorph::kLongestHop));
    reverb_.setProperties(reverbPreset(false));
}

void LiveVoiceChain::setEffectFlags(const EffectFlags& flags) {
    echoOn_.store(!flags.echo);
    chorusOn_.store(!flags.chorus);
    distortionOn_.store(!flags.distortion);
    tremoloOn_.store(!flags.tremolo);
    noiseOn_.store(!flags.noise);
}

void LiveVoiceChain::setReverb(bool on) {
    // The preset's wet level says whether the reverb is heard; the flag
    // spares its cost while it is not.
    reverb_.setProperties(reverbPreset(on));
    reverbOn_.store(on);
}

void LiveVoiceChain::process(float* samples, int frames) {
    const bool noiseOn = noiseOn_.load(std::memory_order_relaxed);
    // Switched on, the suppressor starts from silence, not from the samples
    // it held when it was switched off.
    if (noiseOn && !noiseWasOn_) noise_.reset();
    noiseWasOn_ = noiseOn;
    if (noiseOn) noise_.process(samples, samples, frames);
    if (!morphBypassed_.load(std::memory_order_relaxed)) morph_.process(samples, samples, frames);
    // A unit switched on starts from silence, not from what it held before.
    const auto run = [&](auto& unit, const std::atomic<bool>& on, bool* wasOn) {
        const bool now = on.load(std::memory_order_relaxed);
        if (now && wasOn && !*wasOn) unit.reset();
        if (wasOn) *wasOn = now;
        if (now) unit.process(samples, samples, frames);
    };
    run(echo_, echoOn_, &echoWasOn_);
    run(chorus_, chorusOn_, &chorusWasOn_);
    run(distortion_, distortionOn_, nullptr);
    run(tremolo_, tremoloOn_, &tremoloWasOn_);
    run(reverb_, reverbOn_, &reverbWasOn_);
}

}  // namespace parlune::engine
