// The live chains' audio paths touch no heap once running, with the noise
// suppression, the mute gate and the soundboard in them: the low-latency
// run's hop (LiveVoiceChain, the gate, the sounds) and the classic chain's
// mixer block (the noise unit, the morph, the effects, the live tail) while
// the switches change and sounds start and stop between blocks. Its own
// executable: the watch replaces malloc here (tests/support/heap_watch.h).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/effects_chain.h"
#include "engine/engine.h"
#include "engine/live_units.h"
#include "engine/live_voice_chain.h"
#include "engine/soundboard.h"
#include "platform/audiolib/inprocess.h"
#include "settings/properties.h"
#include "tests/support/heap_watch.h"
#include "tests/support/test_support.h"

namespace parlune::engine {
namespace {

namespace al = audiolib;

// Loads a short tone into slots 0 and 1 (both rates), outside any watch.
void loadSounds(const test::TempDir& dir) {
    std::vector<float> tone(8000);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.3 * std::sin(0.2 * double(i)));
    const std::string path = dir.path() + "/tone.wav";
    ASSERT_TRUE(test::writeWav(path, tone, 22050));
    for (int slot : {0, 1}) ASSERT_TRUE(setSound(slot, QString::fromStdString(path), 0.8, nullptr));
}

// Between blocks, from "another thread" (here the same one, outside the watch
// or inside it: these calls are the any-thread ones).
void changeSwitches(int block) {
    if (block % 7 == 0) playSound(block % 2);
    if (block % 11 == 0) toggleSound(1);
    if (block % 29 == 0) stopSounds();
    setVoiceMuted(block % 5 == 0);
    setPushToTalk(block % 13 < 3);
    setTalking(block % 2 == 0);
}

TEST(LiveHeap, LowLatencyHopAllocatesNothing) {
    if (!test::heapWatchAvailable()) GTEST_SKIP() << "no heap watch under this sanitizer";
    test::TempDir dir;
    loadSounds(dir);
    Soundboard& board = Soundboard::instance();
    board.useRate(Soundboard::kLowLatencyRate);
    LiveVoiceChain chain(Soundboard::kLowLatencyRate, 256);
    al::fx::VoiceGate& gate = board.gate(Soundboard::kLowLatencyRate);
    al::fx::SoundPlayer& sounds = board.player(Soundboard::kLowLatencyRate);
    chain.setReverb(true);
    const std::vector<float> voice = test::whiteNoise(256 * 400, 5);
    std::vector<float> hop(256);
    long calls = 0;
    for (int block = 0; block < 400; ++block) {
        EffectFlags flags;  // the switches as the run's control loop sets them
        flags.echo = block % 3 == 0;
        flags.noise = block % 50 < 10;
        chain.setEffectFlags(flags);
        test::HeapWatch watch;
        changeSwitches(block);
        std::copy(voice.begin() + block * 256, voice.begin() + (block + 1) * 256, hop.begin());
        chain.process(hop.data(), 256);
        gate.process(hop.data(), hop.data(), 256);
        sounds.mixInto(hop.data(), 256);
        calls += watch.calls();
    }
    EXPECT_EQ(calls, 0);
    board.collectRetired();
}

TEST(LiveHeap, ClassicMixerBlockAllocatesNothing) {
    if (!test::heapWatchAvailable()) GTEST_SKIP() << "no heap watch under this sanitizer";
    test::TempDir dir;
    loadSounds(dir);
    Soundboard& board = Soundboard::instance();
    board.useRate(Soundboard::kClassicRate);
    // A non-real-time output mixes each block on the caller's thread, so the
    // watch sees the whole chain as the mixer thread runs it.
    al::System system;
    al::createSystem(&system);
    system.setOutput(al::OutputType::NoSoundNrt);
    system.setSoftwareFormat(Soundboard::kClassicRate, al::SpeakerMode::Mono, 1);
    ASSERT_EQ(system.init(8, al::kInitNormal, nullptr), al::Result::Ok);
    EffectsChain chain =
        buildEffectsChain(system, MorphStateSource::FreshPrivate, settings::properties());
    LiveTailContext tail(Soundboard::kClassicRate, board.gate(Soundboard::kClassicRate),
                         board.player(Soundboard::kClassicRate));
    al::DSP tailUnit;
    ASSERT_EQ(createLiveTailDsp(system, &tailUnit, tail), al::Result::Ok);
    chain.master.addDSP(0, tailUnit);
    chain.morph.setBypass(false);
    // A voice to work on: a tone channel.
    al::Sound tone;
    al::CreateSoundInfo info;
    info.cbsize = sizeof info;
    info.length = 16000 * 2;
    info.numChannels = 1;
    info.defaultFrequency = 16000;
    info.format = al::SoundFormat::Pcm16;
    ASSERT_EQ(system.createSound(nullptr, al::kLoopNormal | al::kOpenUser, &info, &tone),
              al::Result::Ok);
    al::Channel channel;
    system.playSound(tone, al::ChannelGroup(), false, &channel);
    for (int block = 0; block < 8; ++block) system.update();  // warm-up
    long calls = 0;
    for (int block = 0; block < 200; ++block) {
        EffectFlags flags;
        flags.noise = block % 40 < 10;
        flags.chorus = block % 3 != 0;
        applyEffectFlags(chain, flags);  // control thread: outside the watch
        tail.setReverb(block % 60 > 20);
        test::HeapWatch watch;
        changeSwitches(block);
        system.update();
        calls += watch.calls();
    }
    EXPECT_EQ(calls, 0);
    tone.release();
    system.release();
    board.collectRetired();
}

}  // namespace
}  // namespace parlune::engine
