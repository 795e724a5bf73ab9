// The soundboard's player: up to kSlots prepared sounds, each played once
// from its start to its end at its slot's volume, mixed into a chain's
// blocks after the voice.
//
// Sounds are mono float samples at the rate fixed at construction (load them
// at that rate: audiolib::loadSound(path, player.sampleRate(), ...)). They
// are shared and immutable: the same buffer may sit in several players (one
// per live chain) at once. A control thread hands a slot its sound; the
// audio thread picks it up at its next block and gives the one it replaced
// back, and only the control thread ever frees one, so the audio thread
// neither allocates nor frees and never reads a sound that is gone.
//
// One output: mixInto(out) adds the playing sounds to the block.
// Two outputs of one chain (PARLUNE-01 and the speaker) hearing the same
// sounds: renderInto(scratch) once per block, then addSounds(scratch, out)
// into each output; playback moves on once per block, not once per output.
// Adding soft-limits the sum above kLimiterKnee so it never exceeds full
// scale; below the knee the sum is exact, and a block where no sound plays
// leaves the output as it was.
//
// Thread contract: the constructor and the destructor while no audio thread
// runs the player; setSound, clearSound and collectRetired from one control
// thread at a time (they allocate and free); play, stop, stopAll, toggle,
// setVolume, playing and hasSound from any thread (atomics, no lock);
// renderInto and mixInto from the one audio thread, where they allocate
// nothing, free nothing and take no lock. addSounds is a pure function.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/spsc_ring.h"

namespace parlune::audiolib::fx {

class SoundPlayer {
public:
    static constexpr int kSlots = 8;
    // Sums up to this level pass unchanged; above it they bend smoothly
    // towards full scale and never reach beyond it.
    static constexpr float kLimiterKnee = 0.8f;

    using Samples = std::shared_ptr<const std::vector<float>>;

    explicit SoundPlayer(int sampleRate);
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;

    int sampleRate() const { return sampleRate_; }

    // Control thread: slot (0 .. kSlots - 1) gets `samples` (at sampleRate())
    // at `volume` (a linear gain, 0 to 1). The slot stops if it was playing;
    // the audio thread takes the sound at its next block. Empty or null
    // samples empty the slot. False, changing nothing, for a slot out of range
    // or a volume that is not a number from 0 to 1.
    bool setSound(int slot, Samples samples, float volume);
    // Control thread: empties the slot (stopping it).
    void clearSound(int slot) { setSound(slot, nullptr, 1.0f); }
    // Control thread: frees the sounds the audio thread has given back.
    // setSound does this too; call it now and then (a timer, or after the
    // last setSound) so a replaced long sound does not stay in memory.
    void collectRetired();

    // Any thread. play starts the slot from its start (again, if it plays);
    // false for a slot out of range or without a sound. stop and stopAll
    // stop at the next block. toggle is stop for a playing slot and play for
    // any other, as one atomic step; it returns whether the slot now plays.
    bool play(int slot);
    void stop(int slot);
    void stopAll();
    bool toggle(int slot);
    // Any thread: whether the slot plays (set at once by play, stop and
    // toggle; cleared by the audio thread when the sound has ended).
    bool playing(int slot) const;
    // Any thread: whether the slot was given a sound that is not empty.
    bool hasSound(int slot) const;
    // Any thread: the slot's volume (a linear gain, 0 to 1), from the next
    // block on. False for a slot out of range or a volume out of range.
    bool setVolume(int slot, float volume);

    // Audio thread: writes the block of the playing sounds alone (zeros where
    // none plays; their plain sum, which may exceed full scale) and moves
    // playback on by `frames`. Returns whether any sound played in the block:
    // when none did, skip addSounds and the outputs stay as they were.
    bool renderInto(float* sounds, int frames);
    // Audio thread: renderInto a scratch block of its own and addSounds into
    // `out`, in pieces of kScratchFrames.
    void mixInto(float* out, int frames);

    // out[i] = limit(out[i] + sounds[i]): the sum exactly while its magnitude
    // is at most kLimiterKnee, bent smoothly towards full scale above, never
    // beyond it; a sum that is not finite becomes silence.
    static void addSounds(const float* sounds, float* out, int frames);

    static constexpr int kScratchFrames = 1024;

private:
    struct Sound {
        Samples samples;  // null for an empty slot
    };
    // state word: bit 0 playing, the bits above count play() calls, so the
    // audio thread restarts a sound on every new play and its "ended" can
    // never undo a play made after it.
    static constexpr uint32_t kPlayingBit = 1;
    static constexpr uint32_t kStartStep = 2;

    struct Slot {
        std::atomic<uint32_t> state{0};
        std::atomic<float> volume{1.0f};
        std::atomic<bool> loaded{false};
        std::atomic<Sound*> offered{nullptr};  // control to audio
        // Audio thread only.
        Sound* current = nullptr;
        uint32_t startsSeen = 0;
        size_t position = 0;
    };

    bool validSlot(int slot) const { return slot >= 0 && slot < kSlots; }
    void takeOffer(Slot& slot);

    int sampleRate_;
    std::array<Slot, kSlots> slots_;
    base::SpscRing<Sound*> retired_;  // audio to control: sounds replaced
    std::vector<float> scratch_;
};

}  // namespace parlune::audiolib::fx
