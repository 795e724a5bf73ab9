// The effect units at 16 kHz (the classic chain's mixer) and at 48 kHz (the
// low-latency run): each parameter must mean the same milliseconds and hertz
// at both rates, so a voice sounds alike in either live mode. Each case
// measures one figure from the unit's output at both rates.
#include "platform/audiolib/effects/effects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace fx = parlune::audiolib::fx;

namespace {

std::vector<float> impulse(int rate, double seconds) {
    std::vector<float> x(static_cast<size_t>(rate * seconds), 0.0f);
    x[0] = 1.0f;
    return x;
}

// Runs `unit` over `in` in 256-frame blocks.
template <class Unit>
std::vector<float> run(Unit& unit, std::vector<float> in) {
    for (size_t at = 0; at < in.size(); at += 256) {
        const int frames = static_cast<int>(std::min<size_t>(256, in.size() - at));
        unit.process(in.data() + at, in.data() + at, frames);
    }
    return in;
}

// Milliseconds to the first sample after `fromMs` whose magnitude exceeds `level`.
double firstAboveMs(const std::vector<float>& y, int rate, double fromMs, float level) {
    for (size_t i = static_cast<size_t>(fromMs * rate / 1000); i < y.size(); ++i)
        if (std::fabs(y[i]) > level) return i * 1000.0 / rate;
    return -1;
}

double echoDelayMs(int rate) {
    fx::EchoUnit echo(rate);
    return firstAboveMs(run(echo, impulse(rate, 0.8)), rate, 1.0, 0.1f);
}

// Where the chorus voices' echo of an impulse lies: the centre of its energy
// past the dry sample.
double chorusDelayMs(int rate) {
    fx::ChorusUnit chorus(rate);
    const std::vector<float> y = run(chorus, impulse(rate, 0.1));
    double weighted = 0, energy = 0;
    for (size_t i = 1; i < y.size(); ++i) {
        weighted += i * double(y[i]) * y[i];
        energy += double(y[i]) * y[i];
    }
    return energy > 0 ? weighted / energy * 1000.0 / rate : -1;
}

// The tremolo's rate: the gain's rising crossings of one half on a constant
// input, from the first to the last over four seconds.
double tremoloHz(int rate) {
    fx::TremoloUnit tremolo(rate);
    const std::vector<float> y = run(tremolo, std::vector<float>(rate * 4, 1.0f));
    std::vector<size_t> risings;
    for (size_t i = 1; i < y.size(); ++i)
        if (y[i - 1] < 0.5f && y[i] >= 0.5f) risings.push_back(i);
    if (risings.size() < 2) return -1;
    return (risings.size() - 1) * double(rate) / double(risings.back() - risings.front());
}

// The soft clipper's output for a 0.5 input (it has no memory, so no time).
double distortionAtHalf(int rate) {
    fx::DistortionUnit distortion(rate);
    distortion.setParameterFloat(fx::DistortionUnit::kLevel, 0.5f);
    const std::vector<float> y = run(distortion, std::vector<float>(64, 0.5f));
    return y.back();
}

double reverbFirstReflectionMs(int rate) {
    fx::SystemReverb reverb(rate);
    reverb.setProperties(fx::kReverbConcertHall);
    return firstAboveMs(run(reverb, impulse(rate, 0.2)), rate, 1.0, 1e-3f);
}

// Time for the tail's 50 ms energy to fall 30 dB below its loudest window.
double reverbDecayMs(int rate) {
    fx::SystemReverb reverb(rate);
    reverb.setProperties(fx::kReverbConcertHall);
    const std::vector<float> y = run(reverb, impulse(rate, 3.0));
    const size_t window = rate / 20;
    std::vector<double> energy;
    for (size_t at = window; at + window <= y.size(); at += window) {
        double e = 0;
        for (size_t i = at; i < at + window; ++i) e += double(y[i]) * y[i];
        energy.push_back(e);
    }
    size_t loudest = 0;
    for (size_t k = 0; k < energy.size(); ++k)
        if (energy[k] > energy[loudest]) loudest = k;
    for (size_t k = loudest; k < energy.size(); ++k)
        if (energy[k] < energy[loudest] * 1e-3) return (k - loudest) * 50.0;
    return -1;
}

struct RateCase {
    const char* figure;
    std::function<double(int)> measure;
    double expected;   // at either rate
    double tolerance;  // absolute
};

TEST(EffectsAtBothRates, EachParameterMeansTheSameTimeAndFrequency) {
    const RateCase cases[] = {
        {"echo delay, ms (default 500)", echoDelayMs, 500.0, 0.1},
        {"chorus delay, ms (about 20)", chorusDelayMs, 20.0, 8.0},
        {"tremolo rate, Hz (default 5)", tremoloHz, 5.0, 0.05},
        {"distortion of 0.5 at level 0.5", distortionAtHalf, 0.75, 0.01},
        {"reverb first reflection, ms (early delay 20)", reverbFirstReflectionMs, 20.0, 3.0},
        {"reverb 30 dB decay, ms", reverbDecayMs, 0.0, 0.0},
    };
    for (const RateCase& c : cases) {
        const double at16k = c.measure(16000);
        const double at48k = c.measure(48000);
        RecordProperty(c.figure, std::to_string(at16k) + " / " + std::to_string(at48k));
        EXPECT_GT(at16k, 0.0) << c.figure;
        // The two rates agree to a sample at 16 kHz, or 5 % for the figures
        // that are statistical (energy centres, decays).
        EXPECT_NEAR(at48k, at16k, std::max(1000.0 / 16000, 0.05 * at16k)) << c.figure;
        if (c.tolerance > 0) {
            EXPECT_NEAR(at48k, c.expected, c.tolerance) << c.figure;
        }
    }
}

}  // namespace
