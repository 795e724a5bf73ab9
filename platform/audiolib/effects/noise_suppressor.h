// Removal of a microphone's steady noise (fans, mains hum, hiss) from a mono
// voice, before the morph. It learns the noise's spectrum in the pauses of
// speech and lowers each frequency band by how much of it is noise, at most
// by the maximum attenuation (a parameter); below 80 Hz, where rumble and
// the hum's fundamental lie and no voice does, a high-pass takes everything
// down.
//
// The suppressor works on short frames of fixed length; blocks of any length
// are gathered into them, so the output comes latencyFrames() after its
// input and is the same for any block lengths. The delay is under 10 ms at
// any supported rate.
//
// Same rules as the other effect classes (effects.h): the rate is fixed at
// construction, where everything is allocated; process() allocates nothing,
// takes no lock, does no I/O and may run in place (in == out). Input is
// taken as full scale at +-1; beyond that it is clipped (infinities too),
// and NaN is taken as silence.
#pragma once

#include <memory>

#include "platform/audiolib/effects/effects.h"

namespace parlune::audiolib::fx {

class NoiseSuppressor {
public:
    enum Parameter { kMaxAttenuation, kParameterCount };
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 96000;

    // Throws std::invalid_argument for a rate outside the range above.
    // Thread: any (allocates).
    explicit NoiseSuppressor(int sampleRate);
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    // Thread: the audio thread only; allocation-free.
    void process(const float* in, float* out, int frames);
    // Drops the samples in flight: the output is silence for the next
    // latencyFrames() frames, then the input from the call on. The noise
    // profile learnt so far is kept (it keeps adapting). Thread: the audio
    // thread, or any while it is stopped; allocation-free.
    void reset();

    // Delay added to the signal, in frames at the construction rate.
    // Thread: any; constant for the object's life.
    int latencyFrames() const { return latencyFrames_; }
    int sampleRate() const { return sampleRate_; }

    // Thread: any (the value is an atomic, applied at the next frame).
    bool setParameterFloat(int index, float value) { return params_.set(index, value); }
    bool getParameterFloat(int index, float* value) const { return params_.get(index, value); }
    static const ParameterInfo* parameterInfo(int index);

private:
    struct State;
    int sampleRate_;
    int latencyFrames_;
    ParameterSet<kParameterCount> params_;
    std::unique_ptr<State> state_;  // touched only by the audio thread once built
};

}  // namespace parlune::audiolib::fx
