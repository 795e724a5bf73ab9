// The soundboard's player: sounds mixed sample-exactly at their volume from
// their start, once to their end; toggling; several sounds within full
// scale; the same sounds to two outputs; and sounds swapped while they play,
// from other threads (run under the address sanitizer too).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audiolib/effects/sound_player.h"
#include "tests/support/test_support.h"

namespace fx = parlune::audiolib::fx;

namespace {

using Samples = fx::SoundPlayer::Samples;

Samples makeSound(const std::vector<float>& samples) {
    return std::make_shared<const std::vector<float>>(samples);
}

std::vector<float> scaled(std::vector<float> x, float gain) {
    for (float& v : x) v *= gain;
    return x;
}

// Mixes into `out` in blocks of `block`.
void mixInBlocks(fx::SoundPlayer& player, std::vector<float>& out, int block, size_t from = 0,
                 size_t to = SIZE_MAX) {
    to = std::min(to, out.size());
    for (size_t at = from; at < to; at += block)
        player.mixInto(out.data() + at, static_cast<int>(std::min<size_t>(block, to - at)));
}

}  // namespace

// A sound starts at the first block after play(), sample for sample at its
// volume on top of the voice, plays once to its end and stops; blocks larger
// than the player's scratch are mixed in pieces.
TEST(SoundPlayer, MixesASoundExactlyAtItsVolumeFromItsStartToItsEnd) {
    const std::vector<float> voice = scaled(parlune::test::whiteNoise(16000, 1), 0.2f);
    const std::vector<float> sound = scaled(parlune::test::whiteNoise(5000, 2), 0.5f);
    for (int block : {1, 160, 1024, 4096}) {
        SCOPED_TRACE(testing::Message() << "blocks of " << block);
        fx::SoundPlayer player(16000);
        ASSERT_TRUE(player.setSound(3, makeSound(sound), 0.5f));
        EXPECT_TRUE(player.hasSound(3));
        EXPECT_FALSE(player.playing(3));

        std::vector<float> out = voice;
        const size_t start = static_cast<size_t>(block) * 2;  // two blocks of the voice alone
        mixInBlocks(player, out, block, 0, start);
        ASSERT_TRUE(player.play(3));
        EXPECT_TRUE(player.playing(3));
        mixInBlocks(player, out, block, start);

        for (size_t i = 0; i < out.size(); ++i) {
            const bool sounding = i >= start && i < start + sound.size();
            const float expected = sounding ? voice[i] + sound[i - start] * 0.5f : voice[i];
            ASSERT_EQ(out[i], expected) << i;
        }
        EXPECT_FALSE(player.playing(3));
    }
}

// The second toggle stops the sound at the next block; the third starts it
// again from its start. play() on a playing slot restarts it too.
TEST(SoundPlayer, ToggleStopsAndRestartsFromTheStart) {
    const std::vector<float> sound = scaled(parlune::test::whiteNoise(4000, 5), 0.5f);
    fx::SoundPlayer player(48000);
    player.setSound(0, makeSound(sound), 1.0f);
    const int block = 256;
    std::vector<float> out(block);
    auto nextBlock = [&] {
        std::fill(out.begin(), out.end(), 0.0f);
        player.mixInto(out.data(), block);
    };

    EXPECT_TRUE(player.toggle(0));
    nextBlock();
    nextBlock();
    EXPECT_EQ(out[0], sound[block]);
    EXPECT_FALSE(player.toggle(0));
    EXPECT_FALSE(player.playing(0));
    nextBlock();
    EXPECT_EQ(out, std::vector<float>(block, 0.0f));

    EXPECT_TRUE(player.toggle(0));
    nextBlock();
    EXPECT_EQ(out, std::vector<float>(sound.begin(), sound.begin() + block));
    EXPECT_TRUE(player.play(0));
    nextBlock();
    EXPECT_EQ(out, std::vector<float>(sound.begin(), sound.begin() + block));

    // Two toggles between two blocks: stopped, then started again from the start.
    EXPECT_FALSE(player.toggle(0));
    EXPECT_TRUE(player.toggle(0));
    nextBlock();
    EXPECT_EQ(out, std::vector<float>(sound.begin(), sound.begin() + block));
    player.stopAll();
    nextBlock();
    EXPECT_EQ(out, std::vector<float>(block, 0.0f));
    EXPECT_FALSE(player.playing(0));
}

TEST(SoundPlayer, RefusesBadSlotsAndVolumesAndEmptySlotsDoNotPlay) {
    fx::SoundPlayer player(16000);
    const Samples sound = makeSound({0.1f, 0.2f});
    EXPECT_FALSE(player.setSound(-1, sound, 1.0f));
    EXPECT_FALSE(player.setSound(fx::SoundPlayer::kSlots, sound, 1.0f));
    for (float volume : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_FALSE(player.setSound(0, sound, volume)) << volume;
        EXPECT_FALSE(player.setVolume(0, volume)) << volume;
    }
    EXPECT_FALSE(player.hasSound(0));
    EXPECT_FALSE(player.play(0));
    EXPECT_FALSE(player.toggle(0));
    EXPECT_FALSE(player.play(fx::SoundPlayer::kSlots));
    EXPECT_FALSE(player.playing(-1));

    ASSERT_TRUE(player.setSound(1, makeSound({}), 1.0f));  // an empty sound empties the slot
    EXPECT_FALSE(player.hasSound(1));
    EXPECT_FALSE(player.play(1));

    // Clearing a playing slot stops it at once.
    ASSERT_TRUE(player.setSound(2, sound, 1.0f));
    ASSERT_TRUE(player.play(2));
    player.clearSound(2);
    EXPECT_FALSE(player.playing(2));
    EXPECT_FALSE(player.hasSound(2));
    std::vector<float> out(64, 0.25f);
    player.mixInto(out.data(), 64);
    EXPECT_EQ(out, std::vector<float>(64, 0.25f));

    // A new volume applies from the next block.
    ASSERT_TRUE(player.setSound(4, makeSound(std::vector<float>(8, 0.5f)), 1.0f));
    player.play(4);
    std::vector<float> quiet(4, 0.0f);
    player.mixInto(quiet.data(), 4);
    ASSERT_TRUE(player.setVolume(4, 0.5f));
    player.mixInto(quiet.data(), 4);
    EXPECT_EQ(quiet, std::vector<float>(4, 0.75f));
}

// Eight full-scale sounds over a full-scale voice never leave full scale,
// and the limiter bends the sum smoothly: exact up to the knee, rising and
// continuous above it, silence for sums that are not finite.
TEST(SoundPlayer, SeveralSoundsStayWithinFullScale) {
    fx::SoundPlayer player(48000);
    for (int slot = 0; slot < fx::SoundPlayer::kSlots; ++slot) {
        const std::vector<float> tone = parlune::test::sine(9600, 200.0 * (slot + 1), 48000, 1.0);
        player.setSound(slot, makeSound(tone), 1.0f);
        player.play(slot);
    }
    std::vector<float> out = parlune::test::sine(12000, 440.0, 48000, 1.0);
    mixInBlocks(player, out, 480);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_LE(peak, 1.0f);
    EXPECT_GT(peak, 0.95f);

    const float knee = fx::SoundPlayer::kLimiterKnee;
    struct Case {
        float voice, sound;
    };
    const Case cases[] = {{0.3f, 0.4f}, {knee, 0.0f},   {-0.5f, -0.3f}, {0.7f, 0.2f},
                          {1.0f, 1.0f}, {-4.0f, -4.0f}, {1e30f, 1e30f}};
    for (const Case& c : cases) {
        float out1 = c.voice;
        fx::SoundPlayer::addSounds(&c.sound, &out1, 1);
        const float sum = c.voice + c.sound;
        SCOPED_TRACE(sum);
        if (std::fabs(sum) <= knee) {
            EXPECT_EQ(out1, sum);
        } else {
            EXPECT_GT(std::fabs(out1), knee);
            EXPECT_LE(std::fabs(out1), 1.0f);
        }
        EXPECT_EQ(std::signbit(out1), std::signbit(sum));
    }
    // Continuous at the knee and rising above it.
    const float zero = 0.0f;
    float atKnee = knee, justAbove = std::nextafter(knee, 2.0f), far = 3.0f;
    for (float* v : {&atKnee, &justAbove, &far}) fx::SoundPlayer::addSounds(&zero, v, 1);
    EXPECT_NEAR(justAbove, atKnee, 1e-6f);
    EXPECT_GT(far, justAbove);
    for (float bad :
         {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        float v = bad;
        fx::SoundPlayer::addSounds(&zero, &v, 1);
        EXPECT_EQ(v, 0.0f);
    }
}

// Two outputs of one chain take the same sound block, and playback moves on
// once per block, not once per output.
TEST(SoundPlayer, TwoOutputsHearTheSameSounds) {
    const std::vector<float> sound = scaled(parlune::test::whiteNoise(1000, 4), 0.3f);
    fx::SoundPlayer player(16000);
    player.setSound(7, makeSound(sound), 1.0f);
    player.play(7);
    const int block = 100;
    std::vector<float> scratch(block), voiceOut(1000, 0.0f), speakerOut(1000, 0.1f);
    for (int at = 0; at < 1000; at += block) {
        ASSERT_TRUE(player.renderInto(scratch.data(), block));
        fx::SoundPlayer::addSounds(scratch.data(), voiceOut.data() + at, block);
        fx::SoundPlayer::addSounds(scratch.data(), speakerOut.data() + at, block);
    }
    EXPECT_EQ(voiceOut, sound);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(speakerOut[i], 0.1f + sound[i]) << i;
    EXPECT_FALSE(player.renderInto(scratch.data(), block));  // ended: nothing to add
    EXPECT_EQ(scratch, std::vector<float>(block, 0.0f));
}

// A replaced sound stays alive while the audio thread may read it and is
// freed on the control thread once given back; the player keeps no sound
// it no longer needs.
TEST(SoundPlayer, ReplacedSoundsAreFreedOnTheControlThread) {
    fx::SoundPlayer player(16000);
    auto first = std::make_shared<const std::vector<float>>(2000, 0.5f);
    std::weak_ptr<const std::vector<float>> firstWatch = first;
    player.setSound(0, std::move(first), 1.0f);
    player.play(0);
    std::vector<float> out(256, 0.0f);
    player.mixInto(out.data(), 256);  // the audio thread reads the first sound

    player.setSound(0, makeSound(std::vector<float>(10, 0.25f)), 1.0f);
    EXPECT_FALSE(firstWatch.expired());  // the audio thread still holds it
    player.mixInto(out.data(), 256);     // takes the new one, gives the first back
    EXPECT_FALSE(firstWatch.expired());
    player.collectRetired();
    EXPECT_TRUE(firstWatch.expired());

    // An offer replaced before the audio thread took it is freed at once.
    auto never = std::make_shared<const std::vector<float>>(10, 0.5f);
    std::weak_ptr<const std::vector<float>> neverWatch = never;
    player.setSound(1, std::move(never), 1.0f);
    player.clearSound(1);
    EXPECT_TRUE(neverWatch.expired());
}

// One audio thread rendering while a control thread swaps the slots' sounds
// (dropping its own reference each time) and a third thread plays, toggles
// and stops them: nothing crashes, reads freed memory (address sanitizer
// build) or leaves full scale, and every sound is freed at the end.
TEST(SoundPlayer, SwappingSoundsWhileTheyPlayIsSafe) {
    auto player = std::make_unique<fx::SoundPlayer>(48000);
    std::atomic<bool> done{false};
    std::atomic<long> blocks{0}, soundingBlocks{0};
    std::atomic<bool> outOfRange{false};
    std::vector<std::weak_ptr<const std::vector<float>>> handed;

    std::thread audio([&] {
        std::vector<float> out(240), sounds(240);
        while (!done.load()) {
            std::fill(out.begin(), out.end(), 0.5f);
            if (player->renderInto(sounds.data(), 240)) {
                fx::SoundPlayer::addSounds(sounds.data(), out.data(), 240);
                soundingBlocks.fetch_add(1);
            }
            for (float v : out)
                if (!(std::fabs(v) <= 1.0f)) outOfRange = true;
            blocks.fetch_add(1);
        }
    });
    std::thread clicks([&] {
        for (int i = 0; !done.load(); ++i) {
            const int slot = i % fx::SoundPlayer::kSlots;
            if (i % 3 == 0)
                player->toggle(slot);
            else if (i % 7 == 0)
                player->stopAll();
            else
                player->play(slot);
            std::this_thread::yield();
        }
    });
    // At least 3000 swaps, and on until the audio thread has sounded a while.
    for (int i = 0; i < 3000 || (soundingBlocks.load() < 200 && i < 1000000); ++i) {
        const int slot = i % fx::SoundPlayer::kSlots;
        if (i % 11 == 0) {
            player->clearSound(slot);
        } else {
            auto sound = std::make_shared<const std::vector<float>>(
                static_cast<size_t>(100 + (i * 37) % 2000), 0.9f);
            handed.push_back(sound);
            player->setSound(slot, std::move(sound), 0.8f);
        }
        if (i % 50 == 0) player->collectRetired();
        std::this_thread::yield();
    }
    done = true;
    audio.join();
    clicks.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_GE(soundingBlocks.load(), 200);
    EXPECT_FALSE(outOfRange.load());
    player.reset();
    EXPECT_EQ(
        std::count_if(handed.begin(), handed.end(), [](const auto& s) { return !s.expired(); }), 0);
}
