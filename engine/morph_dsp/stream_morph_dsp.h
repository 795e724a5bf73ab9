// The streaming morph as an audio-library DSP unit, beside the block morph's
// unit: it works at whatever rate the system's mixer runs (8 to 192 kHz),
// takes one snapshot of the voice controls per mixer block and morphs the
// block in one call. Its output lags its input by the morph's look-ahead
// (StreamMorph::latencyFrames) in the mode the controls select.
//
// Thread contract: createStreamMorphDsp on the run's control thread, before
// the unit joins a chain (it prepares the morph, which allocates); the read
// callback on the mixer thread (lock-free, allocation-free).
#pragma once

#include "platform/audiolib/audiolib.h"
#include "voice/stream_morph.h"

namespace parlune::settings {
class PropertyStore;
}

namespace parlune::engine {

constexpr const char* kStreamMorphDspName = "Parlune streaming morph";

// What one streaming morph unit works on: its own morph (a fresh voice at
// every build, so two runs never share a history) and the property store it
// takes the voice controls from. Must outlive the unit.
struct StreamMorphDspContext {
    explicit StreamMorphDspContext(const settings::PropertyStore& store) : properties(store) {}
    voice::StreamMorph morph;
    const settings::PropertyStore& properties;
};

// Prepares the context's morph for the system's mixer rate and a whole mixer
// block per call, with the controls the store holds now, and creates the unit
// on an initialised system. InvalidParam when the morph does not take the
// mixer's rate.
audiolib::Result createStreamMorphDsp(audiolib::System& system, audiolib::DSP* dsp,
                                      StreamMorphDspContext& context);

// The read callback: always returns Ok and fills the output. The mixer is
// mono; a block of more channels (never handed over) passes unchanged.
audiolib::Result streamMorphDspRead(audiolib::DspState* state, float* inBuffer, float* outBuffer,
                                    unsigned length, int inChannels, int* outChannels);

}  // namespace parlune::engine
