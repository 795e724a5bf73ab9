/*
 * Implements the soundboard singleton and engine.h's soundboard and gate entry points on top of
 * it. Loads, clears, stopAll and the gate switches go to both rates' objects, so either mode finds
 * the same slots and settings. Only play, toggle and playing pick one side, through rateInUse_.
 * Load and clear work under controlMutex_, which also orders collectRetired; playback calls take
 * no lock.
 */
#include "engine/soundboard.h"

#include "engine/engine.h"
#include "platform/audiolib/sound_file.h"

#include <QFile>

#include <cmath>
#include <string>
#include <vector>

namespace parlune::engine {

namespace fx = audiolib::fx;

// Slots checked in load against kSoundSlots are passed straight to the players, so the two counts
// must agree.
static_assert(kSoundSlots == fx::SoundPlayer::kSlots, "the engine's slots are the player's");

Soundboard& Soundboard::instance() {
    static Soundboard board;
    return board;
}

Soundboard::Soundboard()
    : classicPlayer_(kClassicRate),
      lowLatencyPlayer_(kLowLatencyRate),
      classicGate_(kClassicRate),
      lowLatencyGate_(kLowLatencyRate) {}

// Any rate other than 16000 maps to the low-latency objects, so 8000 or 44100 does as well as
// 48000.
fx::SoundPlayer& Soundboard::player(int rate) {
    return rate == kClassicRate ? classicPlayer_ : lowLatencyPlayer_;
}

fx::VoiceGate& Soundboard::gate(int rate) {
    return rate == kClassicRate ? classicGate_ : lowLatencyGate_;
}

void Soundboard::useRate(int rate) {
    // Normalising the stored rate keeps heard() and unheard() on distinct players. Stopping the
    // now-unheard one ends what the previous mode was playing.
    rateInUse_.store(rate == kClassicRate ? kClassicRate : kLowLatencyRate);
    unheard().stopAll();
}

bool Soundboard::load(int slot, const QString& path, double volume, QString* why) {
    const auto refuse = [why](const QString& sentence) {
        if (why) *why = sentence;
        return false;
    };
    // The message counts slots from 1, so slot 3 is reported as slot 4.
    if (slot < 0 || slot >= kSoundSlots)
        return refuse(QString("There is no sound slot %1.").arg(slot + 1));
    // isfinite comes first because a NaN fails both comparisons and would otherwise pass.
    if (!std::isfinite(volume) || volume < 0.0 || volume > 1.0)
        return refuse(QString("A sound's volume goes from 0 to 1."));
    // Both rates are loaded before either player changes, so a refusal at
    // one leaves the slot as it was in both.
    const std::string file = QFile::encodeName(path).toStdString();
    std::string reason;
    std::vector<float> classic =
        audiolib::loadSound(file, kClassicRate, kLongestSoundSeconds, &reason);
    // An empty vector counts as failure, so a file that decodes to no samples is refused too.
    if (classic.empty()) return refuse(QString::fromUtf8(reason.c_str()));
    std::vector<float> lowLatency =
        audiolib::loadSound(file, kLowLatencyRate, kLongestSoundSeconds, &reason);
    if (lowLatency.empty()) return refuse(QString::fromUtf8(reason.c_str()));

    // The buffers are wrapped before the lock is taken, so only the hand-over to both players
    // happens under controlMutex_.
    auto classicSamples = std::make_shared<const std::vector<float>>(std::move(classic));
    auto lowLatencySamples = std::make_shared<const std::vector<float>>(std::move(lowLatency));
    std::lock_guard<std::mutex> lock(controlMutex_);
    classicPlayer_.setSound(slot, std::move(classicSamples), static_cast<float>(volume));
    lowLatencyPlayer_.setSound(slot, std::move(lowLatencySamples), static_cast<float>(volume));
    return true;
}

void Soundboard::clear(int slot) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    classicPlayer_.clearSound(slot);
    lowLatencyPlayer_.clearSound(slot);
}

void Soundboard::collectRetired() {
    std::lock_guard<std::mutex> lock(controlMutex_);
    classicPlayer_.collectRetired();
    lowLatencyPlayer_.collectRetired();
}

bool Soundboard::play(int slot) {
    unheard().stop(slot);
    return heard().play(slot);
}

bool Soundboard::toggle(int slot) {
    unheard().stop(slot);
    return heard().toggle(slot);
}

void Soundboard::stopAll() {
    classicPlayer_.stopAll();
    lowLatencyPlayer_.stopAll();
}

bool Soundboard::playing(int slot) const {
    // This reads rateInUse_ directly because heard() is not const.
    const fx::SoundPlayer& p =
        rateInUse_.load() == kClassicRate ? classicPlayer_ : lowLatencyPlayer_;
    return p.playing(slot);
}

void Soundboard::setMuted(bool muted) {
    classicGate_.setMuted(muted);
    lowLatencyGate_.setMuted(muted);
}

void Soundboard::setPushToTalk(bool on) {
    classicGate_.setPushToTalk(on);
    lowLatencyGate_.setPushToTalk(on);
}

void Soundboard::setTalking(bool held) {
    classicGate_.setTalking(held);
    lowLatencyGate_.setTalking(held);
}

// engine.h's entry points.

bool setSound(int slot, const QString& path, double volume, QString* why) {
    return Soundboard::instance().load(slot, path, volume, why);
}
void clearSound(int slot) { Soundboard::instance().clear(slot); }
void playSound(int slot) { Soundboard::instance().play(slot); }
bool toggleSound(int slot) { return Soundboard::instance().toggle(slot); }
void stopSounds() { Soundboard::instance().stopAll(); }
bool soundPlaying(int slot) { return Soundboard::instance().playing(slot); }

void setVoiceMuted(bool muted) { Soundboard::instance().setMuted(muted); }
// The getters read only the classic gate and rely on the setters above keeping both gates alike.
bool voiceMuted() { return Soundboard::instance().gate(Soundboard::kClassicRate).muted(); }
void setPushToTalk(bool on) { Soundboard::instance().setPushToTalk(on); }
bool pushToTalk() { return Soundboard::instance().gate(Soundboard::kClassicRate).pushToTalk(); }
void setTalking(bool talking) { Soundboard::instance().setTalking(talking); }
bool talking() { return Soundboard::instance().gate(Soundboard::kClassicRate).talking(); }

}  // namespace parlune::engine
