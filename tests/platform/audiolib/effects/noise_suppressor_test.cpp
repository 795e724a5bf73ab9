// The noise suppressor on the speech sample with a fan running at 10 dB SNR
// (tools/lib/noisy_speech.h), at the classic chain's rate and blocks and
// at the low-latency chain's: the pauses get quieter by 15 dB or more, the
// voice keeps its pitch, the delay is the one published, and the output does
// not depend on how the stream is cut into blocks.
#include <gtest/gtest.h>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "platform/audiolib/effects/noise_suppressor.h"
#include "tests/support/test_support.h"
#include "tools/lib/noisy_speech.h"

namespace fx = parlune::audiolib::fx;
namespace test = parlune::test;
namespace tools = parlune::tools;

namespace {

struct ChainCase {
    int rate;
    int hop;  // the chain's block
};
const ChainCase kChains[] = {{16000, 1024}, {48000, 240}};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.rate << " Hz in " << c.hop; }

const tools::NoisySpeech& noisySpeech(int rate) {
    static const std::vector<float> speech = test::readWav(test::speechSamplePath()).samples;
    static const tools::NoisySpeech at16 = tools::makeNoisySpeech(speech, 16000, 16000, 10.0);
    static const tools::NoisySpeech at48 = tools::makeNoisySpeech(speech, 16000, 48000, 10.0);
    return rate == 16000 ? at16 : at48;
}

// `in` through `unit` in blocks whose lengths cycle through `hops`.
std::vector<float> run(fx::NoiseSuppressor& unit, const std::vector<float>& in,
                       const std::vector<int>& hops) {
    std::vector<float> out(in.size());
    size_t k = 0;
    for (size_t at = 0; at < in.size(); k = (k + 1) % hops.size()) {
        const int n = static_cast<int>(std::min<size_t>(hops[k], in.size() - at));
        unit.process(in.data() + at, out.data() + at, n);
        at += n;
    }
    return out;
}

class NoiseSuppressorChain : public ::testing::TestWithParam<ChainCase> {};

TEST_P(NoiseSuppressorChain, QuietensThePausesAndKeepsTheVoicesPitch) {
    const ChainCase c = GetParam();
    const tools::NoisySpeech& s = noisySpeech(c.rate);
    ASSERT_FALSE(s.clean.empty()) << "no speech sample";
    fx::NoiseSuppressor unit(c.rate);
    const std::vector<float> out = run(unit, s.noisy, {c.hop});
    const size_t delay = static_cast<size_t>(unit.latencyFrames());

    const double before = tools::pauseLevelDb(s.noisy, s);
    const double after = tools::pauseLevelDb(out, s, delay);
    EXPECT_GE(before - after, 15.0) << "pauses at " << before << " dBFS, then " << after;

    // The voice itself is not taken down with the noise.
    const double voiceBefore = test::rms(tools::voicePart(s.clean, s));
    const double voiceAfter = test::rms(tools::voicePart(out, s, delay));
    EXPECT_NEAR(20 * std::log10(voiceAfter / voiceBefore), 0.0, 3.0);

    const double f0Before = test::medianF0(s.clean, c.rate);
    const double f0After = test::medianF0(tools::voicePart(out, s, delay), c.rate);
    ASSERT_GT(f0Before, 0.0);
    EXPECT_NEAR(f0After / f0Before, 1.0, 0.01) << f0Before << " Hz, then " << f0After << " Hz";
}

// Cross-correlation against the voice alone finds it where latencyFrames()
// says (within a sample: the high-pass turns the phase a little).
TEST_P(NoiseSuppressorChain, DelaysTheVoiceByItsPublishedLatency) {
    const ChainCase c = GetParam();
    const tools::NoisySpeech& s = noisySpeech(c.rate);
    ASSERT_FALSE(s.clean.empty()) << "no speech sample";
    fx::NoiseSuppressor unit(c.rate);
    EXPECT_LE(unit.latencyFrames(), c.rate / 100);  // at most 10 ms
    const std::vector<float> out = run(unit, s.noisy, {c.hop});

    const size_t start = 2 * static_cast<size_t>(c.rate), length = static_cast<size_t>(c.rate);
    const size_t search = static_cast<size_t>(c.rate) / 20;
    const std::vector<float> probe(s.clean.begin() + start, s.clean.begin() + start + length);
    const std::vector<float> window(out.begin() + start, out.begin() + start + length + search);
    EXPECT_NEAR(test::findOffset(window, probe), unit.latencyFrames(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, NoiseSuppressorChain, ::testing::ValuesIn(kChains),
                         [](const ::testing::TestParamInfo<ChainCase>& info) {
                             return std::to_string(info.param.rate) + "Hz";
                         });

// Blocks of one frame, odd lengths, lengths that straddle the suppressor's
// frames and ones longer than them, changing from call to call, in place
// or not: all give exactly what one call over the whole signal gives.
TEST(NoiseSuppressor, OutputDoesNotDependOnTheBlocks) {
    for (const ChainCase& c : kChains) {
        SCOPED_TRACE(c.rate);
        const tools::NoisySpeech& s = noisySpeech(c.rate);
        ASSERT_FALSE(s.noisy.empty()) << "no speech sample";
        const std::vector<float> in(s.noisy.begin(), s.noisy.begin() + 2 * c.rate);
        fx::NoiseSuppressor whole(c.rate);
        const std::vector<float> reference = run(whole, in, {static_cast<int>(in.size())});

        const std::vector<std::vector<int>> cuts = {
            {1}, {7}, {240}, {1024}, {1, 1023, 80, 81, 479, 2, 1024}, {333, 17, 1000, 5}};
        for (const std::vector<int>& hops : cuts) {
            SCOPED_TRACE(::testing::PrintToString(hops));
            fx::NoiseSuppressor unit(c.rate);
            EXPECT_EQ(run(unit, in, hops), reference);
        }
        fx::NoiseSuppressor inPlace(c.rate);
        std::vector<float> buffer = in;
        for (size_t at = 0; at < buffer.size(); at += 100) {
            const int n = static_cast<int>(std::min<size_t>(100, buffer.size() - at));
            inPlace.process(buffer.data() + at, buffer.data() + at, n);
        }
        EXPECT_EQ(buffer, reference);
    }
}

// NaN and infinities in the input (a broken capture) come out as finite
// samples, and the voice comes through again once they stop.
TEST(NoiseSuppressor, NonFiniteInputGivesFiniteOutput) {
    const int rate = 16000;
    const tools::NoisySpeech& s = noisySpeech(rate);
    ASSERT_FALSE(s.noisy.empty()) << "no speech sample";
    std::vector<float> in(s.noisy.begin(), s.noisy.begin() + 4 * rate);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e30f};
    for (size_t n = 2 * rate; n < 2 * rate + 500; ++n) in[n] = bad[n % 4];
    fx::NoiseSuppressor unit(rate);
    const std::vector<float> out = run(unit, in, {1024});
    EXPECT_TRUE(test::allFinite(out));
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 1.0f);
    const size_t later = 3 * rate;
    EXPECT_GT(test::rms(out, later, in.size()), 0.3 * test::rms(s.clean, later, in.size()));
}

// After reset() nothing of the earlier signal comes out: the first
// latencyFrames() samples are silence and a silent input stays silent.
TEST(NoiseSuppressor, ResetDropsTheSamplesInFlight) {
    const int rate = 48000;
    const tools::NoisySpeech& s = noisySpeech(rate);
    ASSERT_FALSE(s.clean.empty()) << "no speech sample";
    const std::vector<float> voice(s.clean.begin() + rate, s.clean.begin() + 3 * rate);
    const double voiceRms = test::rms(voice);
    fx::NoiseSuppressor unit(rate);
    std::vector<float> out = run(unit, voice, {240});
    ASSERT_GT(test::rms(out), 0.5 * voiceRms);

    unit.reset();
    const std::vector<float> silence(static_cast<size_t>(rate / 10), 0.0f);
    out = run(unit, silence, {240});
    const std::vector<float> inFlight(out.begin(), out.begin() + unit.latencyFrames());
    EXPECT_EQ(test::rms(inFlight), 0.0);
    EXPECT_LT(test::rms(out), 1e-4);

    // A signal after it comes out whole, with the published delay.
    unit.reset();
    const std::vector<float> again = run(unit, voice, {240});
    EXPECT_EQ(test::rms(again, 0, unit.latencyFrames()), 0.0);
    EXPECT_GT(test::rms(again), 0.5 * voiceRms);
}

// The maximum attenuation bounds how far the noise goes down: at 0 dB the
// pauses keep their noise.
TEST(NoiseSuppressor, MaxAttenuationBoundsTheReduction) {
    const int rate = 16000;
    const tools::NoisySpeech& s = noisySpeech(rate);
    ASSERT_FALSE(s.noisy.empty()) << "no speech sample";
    const double before = tools::pauseLevelDb(s.noisy, s);
    struct Case {
        float attenuationDb;
        double minReductionDb, maxReductionDb;
    };
    // The high-pass takes the rumble and hum below 80 Hz whatever the setting.
    for (const Case& c :
         {Case{0.0f, 0.0, 8.0}, Case{-15.0f, 8.0, 15.0}, Case{-40.0f, 15.0, 40.0}}) {
        SCOPED_TRACE(c.attenuationDb);
        fx::NoiseSuppressor unit(rate);
        ASSERT_TRUE(unit.setParameterFloat(fx::NoiseSuppressor::kMaxAttenuation, c.attenuationDb));
        const std::vector<float> out = run(unit, s.noisy, {1024});
        const double reduction = before - tools::pauseLevelDb(out, s, unit.latencyFrames());
        EXPECT_GE(reduction, c.minReductionDb);
        EXPECT_LE(reduction, c.maxReductionDb);
    }
    fx::NoiseSuppressor unit(rate);
    EXPECT_FALSE(unit.setParameterFloat(fx::NoiseSuppressor::kMaxAttenuation, 6.0f));
    EXPECT_FALSE(unit.setParameterFloat(fx::NoiseSuppressor::kMaxAttenuation, NAN));
    float value = 0;
    ASSERT_TRUE(unit.getParameterFloat(fx::NoiseSuppressor::kMaxAttenuation, &value));
    EXPECT_EQ(value, fx::NoiseSuppressor::parameterInfo(0)->defaultValue);
}

#if defined(__SSE__)
// The suppressor flushes denormals while its library runs, and leaves the
// audio thread's floating-point flags as it found them for the units after it.
TEST(NoiseSuppressor, LeavesTheCallersFloatingPointFlags) {
    const unsigned kControls = ~0x3fu;  // not the sticky exception flags, which any arithmetic sets
    const unsigned before = _mm_getcsr() & kControls;
    fx::NoiseSuppressor unit(16000);
    const std::vector<float> in = test::sine(4096, 300.0, 16000);
    std::vector<float> out(in.size());
    unit.process(in.data(), out.data(), static_cast<int>(in.size()));
    EXPECT_EQ(_mm_getcsr() & kControls, before);
}
#endif

TEST(NoiseSuppressor, RatesAndTheirDelays) {
    struct Case {
        int rate;
        int latency;  // two 5 ms frames less a sample
    };
    for (const Case& c :
         {Case{8000, 79}, Case{16000, 159}, Case{44100, 439}, Case{48000, 479}, Case{96000, 959}}) {
        fx::NoiseSuppressor unit(c.rate);
        EXPECT_EQ(unit.latencyFrames(), c.latency) << c.rate;
    }
    for (int rate : {0, -16000, 4000, 192000})
        EXPECT_THROW(fx::NoiseSuppressor{rate}, std::invalid_argument) << rate;
}

}  // namespace
