// The process-wide soundboard and voice gate behind engine.h's entry points:
// one sound player and one mute gate per live mode's rate (16 kHz for the
// classic chain's mixer, 48 kHz for the low-latency run), both kept loaded,
// so switching modes needs no reload and the switches hold across runs.
//
// The player of the run that holds the audio is the one heard; the run says
// which on starting (useRate). A play or toggle acts on that player, and the
// same slot stops on the other one, so a sound started in one mode never
// sounds late in the other.
//
// Thread contract: player() and gate() from any thread (the objects live as
// long as the process; their own contracts apply: only the run holding the
// audio calls their audio-thread methods). useRate() and collectRetired()
// from a run's control thread; load() and clear() from control threads (a
// mutex orders them with collectRetired, never taken on an audio thread);
// play, toggle, stopAll, playing and the gate's switches from any thread.
#pragma once

#include "platform/audiolib/effects/sound_player.h"
#include "platform/audiolib/effects/voice_gate.h"

#include <QString>

#include <atomic>
#include <mutex>

namespace parlune::engine {

class Soundboard {
public:
    // The two rates the live chains run at.
    static constexpr int kClassicRate = 16000;
    static constexpr int kLowLatencyRate = 48000;
    // The longest sound a slot takes: ten minutes, 38 MB at 16 kHz plus
    // 115 MB at 48 kHz of float samples.
    static constexpr double kLongestSoundSeconds = 600.0;

    static Soundboard& instance();

    // The player and the gate for `rate` (kClassicRate or kLowLatencyRate;
    // any other rate gets the low-latency ones).
    audiolib::fx::SoundPlayer& player(int rate);
    audiolib::fx::VoiceGate& gate(int rate);

    // A live run at `rate` takes the audio: its player is heard from now on;
    // what the other one was playing stops.
    void useRate(int rate);

    // Loads `path` at both rates into `slot`; false with the loader's
    // sentence (or one of its own for a bad slot or volume) in *why, and the
    // slot keeps what it had.
    bool load(int slot, const QString& path, double volume, QString* why);
    void clear(int slot);
    // Frees the sounds the audio threads gave back.
    void collectRetired();

    bool play(int slot);
    bool toggle(int slot);
    void stopAll();
    bool playing(int slot) const;

    // Both gates at once.
    void setMuted(bool muted);
    void setPushToTalk(bool on);
    void setTalking(bool held);

private:
    Soundboard();
    audiolib::fx::SoundPlayer& heard() { return player(rateInUse_.load()); }
    audiolib::fx::SoundPlayer& unheard() {
        return player(rateInUse_.load() == kClassicRate ? kLowLatencyRate : kClassicRate);
    }

    audiolib::fx::SoundPlayer classicPlayer_, lowLatencyPlayer_;
    audiolib::fx::VoiceGate classicGate_, lowLatencyGate_;
    std::atomic<int> rateInUse_{kClassicRate};
    std::mutex controlMutex_;  // setSound, clearSound and collectRetired
};

}  // namespace parlune::engine
