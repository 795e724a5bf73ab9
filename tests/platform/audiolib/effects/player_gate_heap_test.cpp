// The soundboard's player and the voice gate touch no heap on the audio
// thread: mixing, rendering, taking a new sound and giving the old one back,
// gating with its ramps, at the classic and low-latency rates and blocks of
// every size. Its own executable: the watch replaces malloc here
// (tests/support/heap_watch.h).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/audiolib/effects/sound_player.h"
#include "platform/audiolib/effects/voice_gate.h"
#include "tests/support/heap_watch.h"
#include "tests/support/test_support.h"

namespace fx = parlune::audiolib::fx;

TEST(PlayerGateHeap, MixingAndGatingAllocateNothing) {
    if (!parlune::test::heapWatchAvailable()) GTEST_SKIP() << "no heap watch under this sanitizer";
    for (int rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        fx::SoundPlayer player(rate);
        fx::VoiceGate gate(rate);
        const std::vector<float> voice = parlune::test::whiteNoise(4096, 3);
        std::vector<float> out(4096), scratch(4096);
        const int blocks[] = {1, 17, 256, 1024, 4096, 480};
        long calls = 0;
        for (int round = 0; round < 60; ++round) {
            // Control thread's part, outside the watch: a new sound every few blocks.
            if (round % 4 == 0)
                player.setSound(round % fx::SoundPlayer::kSlots,
                                std::make_shared<const std::vector<float>>(
                                    static_cast<size_t>(500 + 97 * round), 0.3f),
                                0.7f);
            parlune::test::HeapWatch watch;
            const int n = blocks[round % 6];
            player.play(round % fx::SoundPlayer::kSlots);
            if (round % 5 == 0) player.toggle((round + 3) % fx::SoundPlayer::kSlots);
            if (round % 13 == 0) player.stopAll();
            gate.setMuted(round % 3 == 0);
            gate.setPushToTalk(round % 7 == 0);
            gate.setTalking(round % 2 == 0);
            gate.process(voice.data(), out.data(), n);
            player.mixInto(out.data(), n);
            if (player.renderInto(scratch.data(), n))
                fx::SoundPlayer::addSounds(scratch.data(), out.data(), n);
            calls += watch.calls();
        }
        EXPECT_EQ(calls, 0);
    }
}
