// The speech sample in a room with a running fan: what the noise suppressor's
// tests and benchmark measure it on. Header-only; callers link libsamplerate.
//
// The noise stands in for a recording of a desk fan near a mains-powered
// microphone: brown and pink noise (air and motor rumble), 50 Hz mains hum
// with its second and third harmonics, the blades' tone at 230 Hz with its
// octave, and a motor whine at 1375 Hz, the tones wavering slowly in pitch
// and level. It is made from a fixed seed, so it is the same on every
// machine.
#pragma once

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace parlune::tools {

// Fan and mains noise of `length` samples at `rate`, RMS 1.
inline std::vector<float> fanNoise(size_t length, int rate, uint32_t seed) {
    constexpr double kPi = 3.141592653589793;
    uint32_t state = seed;
    auto white = [&state] {  // uniform in [-1, 1), a fixed linear congruential generator
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 23) - 1.0;
    };
    struct Tone {
        double hz, level, wobbleHz;
    };
    const Tone tones[] = {{50, 0.5, 0},     {100, 0.25, 0},    {150, 0.12, 0},
                          {230, 0.3, 0.31}, {460, 0.15, 0.31}, {1375, 0.08, 0.17}};
    std::vector<double> phases(std::size(tones), 0.0);
    const double brownPole = std::exp(-2 * kPi * 10.0 / rate);
    double brown = 0, p0 = 0, p1 = 0, p2 = 0;
    std::vector<double> rumble(length), tonal(length);
    for (size_t n = 0; n < length; ++n) {
        const double w = white();
        brown = brownPole * brown + w;
        // Pink noise: three first-order sections whose sum falls by 3 dB an
        // octave over the voice's band.
        p0 = 0.99765 * p0 + w * 0.0990460;
        p1 = 0.96300 * p1 + w * 0.2965164;
        p2 = 0.57000 * p2 + w * 1.0526913;
        rumble[n] = 0.05 * brown + 0.5 * (p0 + p1 + p2 + w * 0.1848);
        const double t = double(n) / rate;
        double sum = 0;
        for (size_t k = 0; k < std::size(tones); ++k) {
            const Tone& tone = tones[k];
            const double wobble = std::sin(2 * kPi * tone.wobbleHz * t);
            phases[k] += 2 * kPi * tone.hz * (1.0 + 0.004 * wobble) / rate;
            sum += tone.level * (1.0 + 0.2 * wobble) * std::sin(phases[k]);
        }
        tonal[n] = sum;
    }
    auto rmsOf = [](const std::vector<double>& x) {
        double e = 0;
        for (double v : x) e += v * v;
        return std::sqrt(e / std::max<size_t>(x.size(), 1));
    };
    // The broadband part carries most of the power, the tones the rest.
    const double rumbleGain = 0.85 / std::max(rmsOf(rumble), 1e-12);
    const double tonalGain = 0.5 / std::max(rmsOf(tonal), 1e-12);
    std::vector<float> out(length);
    for (size_t n = 0; n < length; ++n)
        out[n] = static_cast<float>(rumbleGain * rumble[n] + tonalGain * tonal[n]);
    const double total = [&] {
        double e = 0;
        for (float v : out) e += double(v) * v;
        return std::sqrt(e / std::max<size_t>(length, 1));
    }();
    for (float& v : out) v = static_cast<float>(v / std::max(total, 1e-12));
    return out;
}

// `x` at `toRate` (libsamplerate's best converter); empty on failure.
inline std::vector<float> resampled(const std::vector<float>& x, int fromRate, int toRate) {
    if (fromRate == toRate) return x;
    const double ratio = double(toRate) / fromRate;
    std::vector<float> out(static_cast<size_t>(std::ceil(x.size() * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = x.data();
    data.input_frames = static_cast<long>(x.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (x.empty() || src_simple(&data, SRC_SINC_BEST_QUALITY, 1) != 0) return {};
    out.resize(static_cast<size_t>(data.output_frames_gen));
    return out;
}

// The speech with the fan running from a second before the voice starts to
// half a second after it ends, mixed at `snrDb` (voice level over the frames
// where the voice sounds, against the noise's level).
struct NoisySpeech {
    int rate = 0;
    std::vector<float> clean;  // the voice alone, on the same timeline
    std::vector<float> noisy;
    // 10 ms frames where the voice is silent, at least 30 ms from where it
    // sounds, and after the first half second (the time a suppressor is
    // given to learn the noise).
    std::vector<bool> pauseFrames;
    std::vector<bool> voiceFrames;  // 10 ms frames where the voice sounds
    int frameLength = 0;
};

inline NoisySpeech makeNoisySpeech(const std::vector<float>& speech, int speechRate, int rate,
                                   double snrDb, uint32_t seed = 1) {
    NoisySpeech s;
    s.rate = rate;
    s.frameLength = rate / 100;
    const std::vector<float> voice = resampled(speech, speechRate, rate);
    const size_t leadIn = static_cast<size_t>(rate), tail = static_cast<size_t>(rate / 2);
    s.clean.assign(leadIn, 0.0f);
    s.clean.insert(s.clean.end(), voice.begin(), voice.end());
    s.clean.resize(s.clean.size() + tail, 0.0f);

    const size_t frames = s.clean.size() / s.frameLength;
    std::vector<double> frameRms(frames);
    for (size_t f = 0; f < frames; ++f) {
        double e = 0;
        for (int i = 0; i < s.frameLength; ++i) {
            const double v = s.clean[f * s.frameLength + i];
            e += v * v;
        }
        frameRms[f] = std::sqrt(e / s.frameLength);
    }
    const double peak = frames ? *std::max_element(frameRms.begin(), frameRms.end()) : 0.0;
    std::vector<bool> quiet(frames);
    s.voiceFrames.assign(frames, false);
    double voiceEnergy = 0;
    size_t voiceFrames = 0;
    for (size_t f = 0; f < frames; ++f) {
        quiet[f] = frameRms[f] < peak * 0.003;  // 50 dB below the loudest frame
        if (!quiet[f]) {
            s.voiceFrames[f] = true;
            voiceEnergy += frameRms[f] * frameRms[f];
            ++voiceFrames;
        }
    }
    const size_t guard = 3;     // 30 ms each side
    const size_t learned = 50;  // half a second
    s.pauseFrames.assign(frames, false);
    for (size_t f = learned; f + guard < frames; ++f) {
        bool all = true;
        for (size_t g = f - guard; g <= f + guard; ++g) all = all && quiet[g];
        s.pauseFrames[f] = all;
    }

    const double voiceRms = voiceFrames ? std::sqrt(voiceEnergy / voiceFrames) : 0.0;
    const double noiseRms = voiceRms / std::pow(10.0, snrDb / 20.0);
    const std::vector<float> noise = fanNoise(s.clean.size(), rate, seed);
    s.noisy.resize(s.clean.size());
    for (size_t n = 0; n < s.clean.size(); ++n)
        s.noisy[n] = s.clean[n] + static_cast<float>(noiseRms * noise[n]);
    return s;
}

// Level (dB full scale, RMS) of `x` over the pauses of `s`, `x` being the
// signal delayed by `delay` samples.
inline double pauseLevelDb(const std::vector<float>& x, const NoisySpeech& s, size_t delay = 0) {
    double e = 0;
    size_t count = 0;
    for (size_t f = 0; f < s.pauseFrames.size(); ++f) {
        if (!s.pauseFrames[f]) continue;
        for (int i = 0; i < s.frameLength; ++i) {
            const size_t n = f * s.frameLength + i + delay;
            if (n >= x.size()) break;
            e += double(x[n]) * x[n];
            ++count;
        }
    }
    return count ? 10.0 * std::log10(e / count + 1e-30) : -300.0;
}

// `x` (delayed by `delay` samples) where the voice sounds, silence elsewhere:
// what a pitch tracker should follow, without the noise left in the pauses.
inline std::vector<float> voicePart(const std::vector<float>& x, const NoisySpeech& s,
                                    size_t delay = 0) {
    std::vector<float> out(s.clean.size(), 0.0f);
    for (size_t f = 0; f < s.voiceFrames.size(); ++f) {
        if (!s.voiceFrames[f]) continue;
        for (int i = 0; i < s.frameLength; ++i) {
            const size_t n = f * s.frameLength + i;
            if (n + delay < x.size()) out[n] = x[n + delay];
        }
    }
    return out;
}

}  // namespace parlune::tools
