/*
 * Implements the soundboard player's handoff of sounds between threads and its mixing. setSound
 * builds a Sound on the control thread and publishes it through the slot's offered pointer. At
 * each block, takeOffer on the audio thread swaps that sound in and pushes the one it replaced
 * into retired_, which collectRetired drains and frees on the control thread. Each slot's state
 * word holds a playing bit and a count of starts: renderInto restarts a sound when the count
 * changes and clears the bit when the sound ends. mixInto renders into scratch_ in pieces and
 * passes each through addSounds' soft limiter.
 */
#include "platform/audiolib/effects/sound_player.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlune::audiolib::fx {

namespace {

// Sounds given back between two collections: far more than eight slots
// replaced in one go; when full, the audio thread waits a block to take an
// offer.
constexpr size_t kRetiredCapacity = 64;

// Written as two comparisons so that NaN fails both and is refused.
bool validVolume(float volume) { return volume >= 0.0f && volume <= 1.0f; }

}  // namespace

SoundPlayer::SoundPlayer(int sampleRate)
    : sampleRate_(sampleRate), retired_(kRetiredCapacity, nullptr), scratch_(kScratchFrames) {}

// No audio thread runs here, so both current and offered belong to this thread; collecting last
// frees the sounds the audio thread retired.
SoundPlayer::~SoundPlayer() {
    for (Slot& slot : slots_) {
        delete slot.current;
        delete slot.offered.load();
    }
    collectRetired();
}

void SoundPlayer::collectRetired() {
    Sound* sound = nullptr;
    while (retired_.pop(&sound, 1) == 1) delete sound;
}

bool SoundPlayer::setSound(int slot, Samples samples, float volume) {
    if (!validSlot(slot) || !validVolume(volume)) return false;
    // Emptying the ring first leaves the audio thread room to retire the slot's current sound and
    // take this offer.
    collectRetired();
    Slot& s = slots_[slot];
    const bool loaded = samples && !samples->empty();
    auto* sound = new Sound{loaded ? std::move(samples) : nullptr};
    s.loaded.store(loaded);
    s.volume.store(volume);
    // Only the playing bit is cleared; the start count is kept, so a later play still shows up as
    // a new start.
    s.state.fetch_and(~kPlayingBit);
    // An offer the audio thread has not taken yet never reached it: ours to free.
    delete s.offered.exchange(sound, std::memory_order_acq_rel);
    return true;
}

bool SoundPlayer::setVolume(int slot, float volume) {
    if (!validSlot(slot) || !validVolume(volume)) return false;
    slots_[slot].volume.store(volume, std::memory_order_relaxed);
    return true;
}

bool SoundPlayer::play(int slot) {
    if (!validSlot(slot) || !slots_[slot].loaded.load()) return false;
    uint32_t state = slots_[slot].state.load();
    // Adding kStartStep bumps the count above bit 0 even when the slot already plays, so
    // renderInto sees a changed count and restarts from sample 0.
    while (!slots_[slot].state.compare_exchange_weak(state, (state + kStartStep) | kPlayingBit)) {
    }
    return true;
}

void SoundPlayer::stop(int slot) {
    if (validSlot(slot)) slots_[slot].state.fetch_and(~kPlayingBit);
}

void SoundPlayer::stopAll() {
    for (int slot = 0; slot < kSlots; ++slot) stop(slot);
}

bool SoundPlayer::toggle(int slot) {
    if (!validSlot(slot)) return false;
    std::atomic<uint32_t>& word = slots_[slot].state;
    uint32_t state = word.load();
    // A failed exchange reloads state and the decision is made again, so the choice to start or
    // stop always rests on the word actually replaced.
    for (;;) {
        const bool start = !(state & kPlayingBit) && slots_[slot].loaded.load();
        const uint32_t next = start ? (state + kStartStep) | kPlayingBit : state & ~kPlayingBit;
        if (word.compare_exchange_weak(state, next)) return start;
    }
}

bool SoundPlayer::playing(int slot) const {
    return validSlot(slot) && (slots_[slot].state.load() & kPlayingBit);
}

bool SoundPlayer::hasSound(int slot) const { return validSlot(slot) && slots_[slot].loaded.load(); }

void SoundPlayer::takeOffer(Slot& slot) {
    // The acquire pairs with setSound's exchange, so the Sound and its samples are complete before
    // they are read.
    if (!slot.offered.load(std::memory_order_acquire)) return;
    // The sound replaced goes back to the control thread; without room for
    // it the offer waits for the next block.
    if (slot.current && retired_.size() == retired_.capacity()) return;
    // An exchange rather than a plain store: if setSound replaced the offer after the check, the
    // newer one is taken here and setSound has freed the older, so each offer is freed by exactly
    // one side.
    Sound* taken = slot.offered.exchange(nullptr, std::memory_order_acq_rel);
    if (slot.current) retired_.push(slot.current);
    slot.current = taken;
    slot.position = 0;
}

bool SoundPlayer::renderInto(float* sounds, int frames) {
    std::fill(sounds, sounds + std::max(frames, 0), 0.0f);
    bool any = false;
    for (Slot& slot : slots_) {
        takeOffer(slot);
        uint32_t state = slot.state.load(std::memory_order_acquire);
        // The start count alone: a play on a fresh slot turns 0 into 3, giving starts 2 against
        // startsSeen 0, so the position goes back to 0.
        const uint32_t starts = state & ~kPlayingBit;
        if (starts != slot.startsSeen) {
            slot.startsSeen = starts;
            slot.position = 0;
        }
        if (!(state & kPlayingBit)) continue;
        const std::vector<float>* samples =
            slot.current && slot.current->samples ? slot.current->samples.get() : nullptr;
        const size_t length = samples ? samples->size() : 0;
        if (slot.position < length && frames > 0) {
            const size_t n = std::min(static_cast<size_t>(frames), length - slot.position);
            const float volume = slot.volume.load(std::memory_order_relaxed);
            const float* from = samples->data() + slot.position;
            for (size_t i = 0; i < n; ++i) sounds[i] += from[i] * volume;
            slot.position += n;
            any = true;
        }
        // Ended: fails, leaving it to the next block, when a play came meanwhile.
        if (slot.position >= length)
            slot.state.compare_exchange_strong(state, state & ~kPlayingBit);
    }
    return any;
}

void SoundPlayer::mixInto(float* out, int frames) {
    // Pieces of at most kScratchFrames, the size scratch_ got at construction; zero or negative
    // frames do nothing.
    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kScratchFrames);
        if (renderInto(scratch_.data(), n)) addSounds(scratch_.data(), out + done, n);
        done += n;
    }
}

void SoundPlayer::addSounds(const float* sounds, float* out, int frames) {
    constexpr float kHeadroom = 1.0f - kLimiterKnee;
    for (int i = 0; i < frames; ++i) {
        const float sum = out[i] + sounds[i];
        const float magnitude = std::fabs(sum);
        // Worked example: kHeadroom is 0.2, so a sum of 1.0 gives over = 1 and bent = 0.8 + 0.2 ×
        // 1/2 = 0.9.
        if (magnitude <= kLimiterKnee) {
            out[i] = sum;
        } else if (!(magnitude <= std::numeric_limits<float>::max())) {
            out[i] = 0.0f;  // infinite or not a number
        } else {
            // Slope 1 at the knee, as the straight part; full scale only at infinity.
            const float over = (magnitude - kLimiterKnee) / kHeadroom;
            const float bent = std::min(1.0f, kLimiterKnee + kHeadroom * over / (1.0f + over));
            out[i] = std::copysign(bent, sum);
        }
    }
}

}  // namespace parlune::audiolib::fx
