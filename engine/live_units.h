// The two audio-library DSP units the engine adds around the morph and the
// effects:
// - the noise unit, at the head of every chain (before the morph): the
//   microphone's steady noise taken out (NoiseSuppressor), switched by
//   `isNoiseSuppressed` through the unit's bypass;
// - the live tail, at the end of the classic live chain: the reverb (run here
//   rather than by the system, so that nothing comes after the sounds), the
//   voice's mute gate, then the soundboard's sounds.
//
// Thread contract: the contexts are built, and the units created, on the
// run's control thread before the units join a chain; the setters from any
// thread (atomics); the read callbacks on the mixer thread, where they
// allocate nothing, take no lock and do no I/O. A context must outlive its
// unit.
#pragma once

#include "platform/audiolib/audiolib.h"
#include "platform/audiolib/effects/effects.h"
#include "platform/audiolib/effects/noise_suppressor.h"
#include "platform/audiolib/effects/sound_player.h"
#include "platform/audiolib/effects/voice_gate.h"

#include <atomic>

namespace parlune::engine {

constexpr const char* kNoiseDspName = "Parlune noise suppression";
constexpr const char* kLiveTailDspName = "Parlune gate and sounds";

struct NoiseDspContext {
    explicit NoiseDspContext(int rate) : suppressor(rate) {}
    audiolib::fx::NoiseSuppressor suppressor;
    // Set when the unit leaves bypass: it starts from silence, not from the
    // samples it held when it was switched off.
    std::atomic<bool> resetPending{false};
};

// Creates the unit for the system's mixer rate (8 to 96 kHz), bypassed.
audiolib::Result createNoiseDsp(audiolib::System& system, audiolib::DSP* dsp,
                                NoiseDspContext& context);
// Bypasses the unit, or takes it out of bypass with its buffers cleared.
void setNoiseSuppressed(audiolib::DSP& dsp, NoiseDspContext& context, bool on);

struct LiveTailContext {
    LiveTailContext(int rate, audiolib::fx::VoiceGate& voiceGate,
                    audiolib::fx::SoundPlayer& soundPlayer)
        : reverb(rate), gate(voiceGate), player(soundPlayer) {}
    void setReverb(bool on);

    audiolib::fx::SystemReverb reverb;
    std::atomic<bool> reverbOn{false};
    bool reverbWasOn = false;  // mixer thread
    audiolib::fx::VoiceGate& gate;
    audiolib::fx::SoundPlayer& player;
};

audiolib::Result createLiveTailDsp(audiolib::System& system, audiolib::DSP* dsp,
                                   LiveTailContext& context);

}  // namespace parlune::engine
