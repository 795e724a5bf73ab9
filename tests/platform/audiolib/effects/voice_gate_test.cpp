// The voice gate: muting, unmuting and push-to-talk ramp over 5 ms without
// a click, end on exact silence or the exact voice, and pass the voice only
// when the switches say so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/audiolib/effects/voice_gate.h"
#include "tests/support/test_support.h"

namespace fx = parlune::audiolib::fx;

namespace {

// Runs `in` through the gate in blocks of `block`, calling
// `beforeBlock(startFrame)` before each.
template <typename Switch>
std::vector<float> gateInBlocks(fx::VoiceGate& gate, const std::vector<float>& in, int block,
                                Switch beforeBlock) {
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += block) {
        beforeBlock(static_cast<int>(at));
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - at));
        gate.process(in.data() + at, out.data() + at, n);
    }
    return out;
}

float largestStep(const std::vector<float>& x) {
    float largest = 0.0f;
    for (size_t i = 1; i < x.size(); ++i) largest = std::max(largest, std::fabs(x[i] - x[i - 1]));
    return largest;
}

}  // namespace

// A click is a sample step the tone itself never makes: the gated tone's
// largest step from one sample to the next may not exceed the steady tone's
// own largest step by more than -60 dBFS. The gain's own change per sample
// cannot be held that low by any 5 ms ramp (1/80 of full scale a sample at
// 16 kHz), but it only ever scales the tone's smooth course; a hard switch
// at the same moments steps by up to full scale.
TEST(VoiceGate, MutingAndUnmutingNeverClickOnASteadyFullScaleTone) {
    const float kMinus60dB = 0.001f;
    for (int rate : {16000, 48000}) {
        const std::vector<float> tone = parlune::test::sine(rate, 1000.0, rate, 1.0);  // 1 s
        const float toneStep = largestStep(tone);
        for (int block : {1, 7, 64, 240, 256, 1000, 1024}) {
            // Slow switching lets every ramp finish; fast switching turns
            // ramps back half way.
            for (double switchMs : {7.3, 1.1}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block << ", every "
                                                << switchMs << " ms");
                const int every = std::max(1, static_cast<int>(rate * switchMs / 1000.0));
                fx::VoiceGate gate(rate);
                std::vector<float> hard(tone.size());  // the same switching without ramps
                bool muted = false;
                int switches = 0;
                const std::vector<float> out = gateInBlocks(gate, tone, block, [&](int at) {
                    if (at >= (switches + 1) * every) {
                        muted = !muted;
                        // Every other change goes by push-to-talk instead.
                        const bool byKey = ++switches % 4 >= 2;
                        gate.setMuted(byKey ? false : muted);
                        gate.setPushToTalk(byKey);
                        gate.setTalking(!muted);
                    }
                    const int end = std::min<int>(at + block, static_cast<int>(tone.size()));
                    for (int i = at; i < end; ++i) hard[i] = muted ? 0.0f : tone[i];
                });
                ASSERT_GT(switches, 10);
                EXPECT_LE(largestStep(out), toneStep + kMinus60dB);
                EXPECT_TRUE(parlune::test::allFinite(out));
                // The measure sees the clicks of switching at any phase of the tone.
                if (block == 1) {
                    EXPECT_GT(largestStep(hard), toneStep + 0.5f);
                }
            }
        }
    }
}

// A change ramps over exactly 5 ms of samples, whatever the blocks, and ends
// on exact silence or the exact voice.
TEST(VoiceGate, RampLastsFiveMillisecondsAndEndsExactly) {
    for (int rate : {16000, 48000}) {
        const int rampFrames = rate / 200;
        for (int block : {1, 13, 80, 1024}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, blocks of " << block);
            fx::VoiceGate gate(rate);
            ASSERT_EQ(gate.rampFrames(), rampFrames);
            const std::vector<float> noise = parlune::test::whiteNoise(4 * rampFrames, 3);
            const std::vector<float> ones(4 * rampFrames, 1.0f);

            gate.setMuted(true);
            EXPECT_FALSE(gate.passing());
            EXPECT_EQ(gate.gain(), 1.0f);  // nothing processed yet
            std::vector<float> down = gateInBlocks(gate, ones, block, [](int) {});
            for (int i = 0; i < rampFrames - 1; ++i) {
                EXPECT_GT(down[i], 0.0f) << i;
                EXPECT_LT(down[i], 1.0f) << i;
                if (i > 0) {
                    EXPECT_LE(down[i], down[i - 1]) << i;
                }
            }
            for (size_t i = rampFrames - 1; i < down.size(); ++i) ASSERT_EQ(down[i], 0.0f) << i;
            EXPECT_EQ(gate.gain(), 0.0f);
            // Muted and settled: noise comes out as exact zeros.
            for (float v : gateInBlocks(gate, noise, block, [](int) {})) ASSERT_EQ(v, 0.0f);

            gate.setMuted(false);
            std::vector<float> up = gateInBlocks(gate, ones, block, [](int) {});
            for (int i = 0; i < rampFrames - 1; ++i) {
                EXPECT_GT(up[i], 0.0f) << i;
                EXPECT_LT(up[i], 1.0f) << i;
            }
            for (size_t i = rampFrames - 1; i < up.size(); ++i) ASSERT_EQ(up[i], 1.0f) << i;
            EXPECT_EQ(gate.gain(), 1.0f);
            EXPECT_EQ(gateInBlocks(gate, noise, block, [](int) {}), noise);
        }
    }
}

TEST(VoiceGate, PassesWhenNotMutedAndNotPushToTalkOrTalking) {
    struct Case {
        bool muted, pushToTalk, talking, passes;
    };
    const Case cases[] = {
        {false, false, false, true}, {false, false, true, true},  {false, true, false, false},
        {false, true, true, true},   {true, false, false, false}, {true, false, true, false},
        {true, true, false, false},  {true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "muted " << c.muted << ", push-to-talk " << c.pushToTalk
                                        << ", talking " << c.talking);
        fx::VoiceGate gate(16000);
        gate.setMuted(c.muted);
        gate.setPushToTalk(c.pushToTalk);
        gate.setTalking(c.talking);
        EXPECT_EQ(gate.passing(), c.passes);
        std::vector<float> ones(1000, 1.0f), out(1000);
        gate.process(ones.data(), out.data(), 1000);
        EXPECT_EQ(out.back(), c.passes ? 1.0f : 0.0f);
    }
}

// With push-to-talk on, the voice comes through from the key's press to its
// release (each with its ramp) and is silent around them, in place too.
TEST(VoiceGate, PushToTalkPassesOnlyBetweenPressAndRelease) {
    const int rate = 48000, block = 240, press = 4800, release = 14400;
    fx::VoiceGate gate(rate);
    gate.setPushToTalk(true);
    std::vector<float> signal = parlune::test::whiteNoise(24000, 9);
    const std::vector<float> voice = signal;
    for (int at = 0; at < static_cast<int>(signal.size()); at += block) {
        if (at == press) gate.setTalking(true);
        if (at == release) gate.setTalking(false);
        gate.process(signal.data() + at, signal.data() + at, block);
    }
    const int ramp = gate.rampFrames();
    for (int i = ramp; i < press; ++i) ASSERT_EQ(signal[i], 0.0f) << i;
    for (int i = press + ramp; i < release; ++i) ASSERT_EQ(signal[i], voice[i]) << i;
    for (int i = release + ramp; i < static_cast<int>(signal.size()); ++i)
        ASSERT_EQ(signal[i], 0.0f) << i;
    // The ramps in between scale the voice, never beyond it.
    for (int i = 0; i < static_cast<int>(signal.size()); ++i)
        ASSERT_LE(std::fabs(signal[i]), std::fabs(voice[i])) << i;
}
