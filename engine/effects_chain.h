// The chain every engine run builds on its system's master group: the noise
// unit first (the microphone's steady noise taken out, when switched on),
// the morph unit, then echo, chorus, distortion and tremolo, and the system
// reverb's two presets. The morph unit is the block morph's (16 kHz, 1024-
// sample blocks) or, in a chain for the low-latency mode's takes, the
// streaming morph's at the system's own rate; the four effects follow the
// system's rate either way.
//
// Thread contract: used by the one run that owns the system.
#pragma once

#include "engine/live_units.h"
#include "engine/morph_dsp/morph_dsp.h"
#include "engine/morph_dsp/stream_morph_dsp.h"
#include "platform/audiolib/audiolib.h"
#include "voice/morph_unit.h"

#include <memory>

namespace parlune::settings {
class PropertyStore;
}

namespace parlune::engine {

// Which morph state a run's morph unit works on.
enum class MorphStateSource {
    Shared,       // the process-wide state: live chain and playback
    FreshPrivate  // a private state from the initial one: exports, and playback
                  // while a live run still holds the shared one
};

struct EffectsChain {
    audiolib::DSP noise, morph, echo, chorus, distortion, tremolo;
    audiolib::ChannelGroup master;
    // What the morph unit works on; kept here so it outlives the unit.
    std::unique_ptr<MorphDspContext> morphContext;
    std::unique_ptr<voice::MorphState> privateMorphState;
    // The streaming morph unit's context, in a chain built around it.
    std::unique_ptr<StreamMorphDspContext> streamMorphContext;
    // The noise unit's suppressor; null (and the unit a null handle) at a
    // rate it does not take.
    std::unique_ptr<NoiseDspContext> noiseContext;
};

// The four effect flags and the noise suppression's (true = bypassed), as
// the properties hold them now.
struct EffectFlags {
    bool echo = true, chorus = true, distortion = true, tremolo = true;
    bool noise = true;
};
EffectFlags readEffectFlags();

// Creates the six units, fetches the master group and inserts each unit at
// its head in signal order, so the signal meets the noise unit first, then
// the morph, and the tremolo last. All six start bypassed. The system must be initialised. The
// morph unit reads its voice controls from `properties`, which must outlive
// the chain.
EffectsChain buildEffectsChain(audiolib::System& system, MorphStateSource source,
                               const settings::PropertyStore& properties);

// The same chain with the streaming morph in the morph unit's place, running
// at the system's mixer rate from a fresh voice (the same take and settings
// always give the same output). The morph unit is a null handle when the
// morph does not take that rate (outside 8 to 192 kHz).
EffectsChain buildStreamEffectsChain(audiolib::System& system,
                                     const settings::PropertyStore& properties);

void applyEffectFlags(EffectsChain& chain, const EffectFlags& flags);

// The noise unit's delay while it runs, in frames at the system's rate; 0
// while it is bypassed or absent.
int noiseDelayFrames(const EffectsChain& chain);

const audiolib::ReverbProperties& reverbPreset(bool reverbOn);

}  // namespace parlune::engine
