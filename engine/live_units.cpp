/*
 * Builds two audio-library DSP units, each with one input and one output buffer, whose read
 * callbacks run on the mixer thread against a context passed as instance data. The noise unit is
 * created bypassed. setNoiseSuppressed switches that bypass and, when the unit leaves it, raises a
 * flag that the next read honours by resetting the suppressor before it processes. The live tail
 * copies the input, applies reverb while it is on, then the gate, then mixes in the sounds.
 */
#include "engine/live_units.h"

#include "engine/effects_chain.h"

#include <algorithm>
#include <cstring>

namespace parlune::engine {

namespace al = audiolib;

namespace {

al::Result createUnit(al::System& system, al::DSP* dsp, const char* name, al::DspReadCallback read,
                      void* context) {
    al::DspDescription description;
    std::strncpy(description.name, name, al::kDspNameLength - 1);
    description.version = 0x00010000;
    description.numInputBuffers = 1;
    description.numOutputBuffers = 1;
    description.read = read;
    const al::Result result = system.createDSP(&description, dsp);
    if (result != al::Result::Ok) return result;
    return dsp->setInstanceData(context);
}

// The mixer is mono; a block of more channels (never handed over) passes.
bool passOtherChannels(const float* in, float* out, unsigned length, int inChannels) {
    if (inChannels == 1) return false;
    // For example, a length of 256 and 2 channels copies 512 samples; a zero or negative channel
    // count copies nothing.
    std::copy(in, in + size_t(length) * size_t(std::max(inChannels, 0)), out);
    return true;
}

al::Result noiseRead(al::DspState* state, float* in, float* out, unsigned length, int inChannels,
                     int*) {
    if (passOtherChannels(in, out, length, inChannels)) return al::Result::Ok;
    auto& context = *static_cast<NoiseDspContext*>(state->instanceData);
    // Reading and clearing the flag in one exchange means each request is honoured by exactly one
    // block.
    if (context.resetPending.exchange(false, std::memory_order_acq_rel)) context.suppressor.reset();
    context.suppressor.process(in, out, static_cast<int>(length));
    return al::Result::Ok;
}

al::Result liveTailRead(al::DspState* state, float* in, float* out, unsigned length, int inChannels,
                        int*) {
    if (passOtherChannels(in, out, length, inChannels)) return al::Result::Ok;
    auto& context = *static_cast<LiveTailContext*>(state->instanceData);
    const int frames = static_cast<int>(length);
    // Copying first lets the reverb, gate and player all work in place on out.
    std::copy(in, in + length, out);
    // As the system's reverb: it starts from an empty room when switched on.
    const bool reverbOn = context.reverbOn.load(std::memory_order_relaxed);
    if (reverbOn && !context.reverbWasOn) context.reverb.reset();
    context.reverbWasOn = reverbOn;
    if (reverbOn) context.reverb.process(out, out, frames);
    context.gate.process(out, out, frames);
    context.player.mixInto(out, frames);
    return al::Result::Ok;
}

}  // namespace

al::Result createNoiseDsp(al::System& system, al::DSP* dsp, NoiseDspContext& context) {
    const al::Result result = createUnit(system, dsp, kNoiseDspName, noiseRead, &context);
    // The suppressor therefore runs only after setNoiseSuppressed(true).
    if (result == al::Result::Ok) dsp->setBypass(true);
    return result;
}

void setNoiseSuppressed(al::DSP& dsp, NoiseDspContext& context, bool on) {
    bool bypassed = true;
    // bypassed starts true, so switching on requests a reset unless getBypass reports the unit
    // already active.
    dsp.getBypass(&bypassed);
    if (on && bypassed) context.resetPending.store(true, std::memory_order_release);
    dsp.setBypass(!on);
}

void LiveTailContext::setReverb(bool on) {
    reverb.setProperties(reverbPreset(on));
    reverbOn.store(on);
}

al::Result createLiveTailDsp(al::System& system, al::DSP* dsp, LiveTailContext& context) {
    return createUnit(system, dsp, kLiveTailDspName, liveTailRead, &context);
}

}  // namespace parlune::engine
