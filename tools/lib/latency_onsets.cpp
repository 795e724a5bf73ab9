/*
 * Measures a path's latency from recordings of bursts. envelope turns samples into an RMS level
 * per hop. burstOnsetsMs finds each burst's onset in the reference. measureBursts then looks in
 * the output's envelope, within a window around each of those onsets, for the first rise, and the
 * difference is that burst's latency. Both onsets gain the same kWindowMs offset, so the window's
 * length cancels. The same file makes the voiced and marker bursts, splits a recording into their
 * two bands, and reduces the figures to a median.
 */
#include "tools/lib/latency_onsets.h"

#include <algorithm>
#include <cmath>

namespace parlune::tools {

namespace {

constexpr int kWindowMs = 4;

// Where env crosses `level` going up between points i - 1 and i, in points.
double crossing(const std::vector<double>& env, size_t i, double level) {
    const double rise = env[i] - env[i - 1];
    // Linear interpolation between the two points, e.g. env[i-1] = 0.1, env[i] = 0.5, level 0.3
    // gives i - 1 + 0.2 / 0.4 = i - 0.5; a flat step returns i itself.
    return rise > 0 ? double(i - 1) + (level - env[i - 1]) / rise : double(i);
}

// First upward crossing of `level` in points [from, to); -1 when none.
double firstRise(const std::vector<double>& env, size_t from, size_t to, double level) {
    // Starting at 1 or later keeps env[i - 1] valid, and the loop stops at whichever of `to` and
    // the envelope's end comes first.
    for (size_t i = std::max<size_t>(from, 1); i < to && i < env.size(); ++i)
        if (env[i] >= level && env[i - 1] < level) return crossing(env, i, level);
    return -1;
}

}  // namespace

std::vector<double> envelope(const std::vector<float>& x, int rate) {
    // Integer division: at 48000 Hz a hop is 48 samples, exactly 1 ms, but at 44100 Hz it is 44,
    // so points drift slightly from whole milliseconds; below 1000 Hz the hop is 0 and the
    // envelope stays empty.
    const size_t hop = static_cast<size_t>(rate / 1000);
    const size_t window = hop * kWindowMs;
    std::vector<double> env;
    if (hop == 0) return env;
    // Only whole windows are measured, so a recording shorter than 4 ms gives no points.
    for (size_t at = 0; at + window <= x.size(); at += hop) {
        double sum = 0;
        for (size_t n = 0; n < window; ++n) sum += double(x[at + n]) * x[at + n];
        env.push_back(std::sqrt(sum / window));
    }
    return env;
}

std::vector<double> burstOnsetsMs(const std::vector<double>& env, const OnsetRules& rules) {
    std::vector<double> onsets;
    if (env.empty()) return onsets;
    const double peak = *std::max_element(env.begin(), env.end());
    // A recording whose loudest point is below the floor holds no burst, so nothing is reported
    // rather than onsets in noise.
    if (peak < rules.floor) return onsets;
    const double level = rules.threshold * peak;
    for (size_t i = 1; i < env.size(); ++i) {
        // Only upward crossings count: the previous point below the level, this one at or above
        // it.
        if (env[i] < level || env[i - 1] >= level) continue;
        const double at = crossing(env, i, level);
        // Adding kWindowMs turns the point index into the millisecond where its window ends.
        const double atMs = at + kWindowMs;
        // The gap is measured from the last kept onset, so with minGapMs 500 a second rise at 300
        // ms after one at 10 ms is dropped as part of the same burst.
        if (onsets.empty() || atMs - onsets.back() >= rules.minGapMs) onsets.push_back(atMs);
    }
    return onsets;
}

std::vector<BurstFigure> measureBursts(const TimedRecording& reference,
                                       const TimedRecording& output, const OnsetRules& rules) {
    const std::vector<double> referenceEnv = envelope(reference.samples, reference.rate);
    const std::vector<double> outputEnv = envelope(output.samples, output.rate);
    std::vector<BurstFigure> figures;
    for (double onsetMs : burstOnsetsMs(referenceEnv, rules)) {
        BurstFigure figure;
        figure.sentSeconds = reference.startSeconds + onsetMs / 1000.0;
        // The search window in output points: point i ends i + kWindowMs ms
        // after the output's first frame.
        const double sentInOutputMs = (figure.sentSeconds - output.startSeconds) * 1000.0;
        // Example: a burst sent 1000 ms after the output's first frame, with earliestMs -50 and
        // latestMs 800, is searched from point 946 to point 1796; the +1 below makes that last
        // point part of the exclusive range.
        const double fromPoint = std::max(0.0, sentInOutputMs + rules.earliestMs - kWindowMs);
        const double toPoint = sentInOutputMs + rules.latestMs - kWindowMs;
        // A window lying wholly before or after the output's envelope leaves the figure unfound.
        if (toPoint > 0 && fromPoint < double(outputEnv.size())) {
            const size_t from = static_cast<size_t>(fromPoint);
            const size_t to =
                std::min(outputEnv.size(), static_cast<size_t>(std::ceil(toPoint)) + 1);
            // The threshold is taken from the peak inside the window only, so a loud burst
            // elsewhere cannot raise it.
            const double peak = *std::max_element(outputEnv.begin() + from, outputEnv.begin() + to);
            const double at =
                peak >= rules.floor ? firstRise(outputEnv, from, to, rules.threshold * peak) : -1;
            if (at >= 0) {
                figure.found = true;
                figure.latencyMs = at + kWindowMs - sentInOutputMs;
            }
        }
        figures.push_back(figure);
    }
    return figures;
}

namespace {

// A second-order Butterworth section (Q = 1/sqrt(2)) run over x in place.
void butterworth(std::vector<float>& x, int rate, double hz, bool highPass) {
    // Biquad coefficients for Q = 1/sqrt(2) (alpha = sin(w)/(2Q)), normalised by a0 so the
    // recursion below needs no division.
    const double w = 2 * M_PI * hz / rate;
    const double alpha = std::sin(w) / std::sqrt(2.0);
    const double c = std::cos(w);
    const double a0 = 1 + alpha;
    const double b0 = (highPass ? (1 + c) : (1 - c)) / 2 / a0;
    const double b1 = (highPass ? -(1 + c) : (1 - c)) / a0;
    const double b2 = b0;
    const double a1 = -2 * c / a0;
    const double a2 = (1 - alpha) / a0;
    // The state starts at zero on every call, so each section begins from silence.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (float& sample : x) {
        const double y = b0 * sample + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = sample;
        y2 = y1;
        y1 = y;
        sample = static_cast<float>(y);
    }
}

TimedRecording filtered(const TimedRecording& heard, double hz, bool highPass) {
    TimedRecording band = heard;
    for (int section = 0; section < 4; ++section)
        butterworth(band.samples, band.rate, hz, highPass);
    return band;
}

}  // namespace

std::vector<float> voicedBurst(int rate) {
    const int length = rate * 3 / 10;
    const int edge = rate / 200;
    std::vector<float> burst(length);
    for (int n = 0; n < length; ++n) {
        double v = 0;
        // Twenty harmonics of 140 Hz at 1/h amplitude, the highest at 2800 Hz.
        for (int h = 1; h <= 20; ++h) v += std::sin(2 * M_PI * 140.0 * h * n / rate) / h;
        // Linear fade over the first and last `edge` samples; at 48000 Hz that is 240 of 14400
        // samples.
        const double ramp = std::min({1.0, double(n) / edge, double(length - 1 - n) / edge});
        burst[n] = static_cast<float>(0.25 * v * ramp);
    }
    return burst;
}

std::vector<float> markerBurst(int rate) {
    std::vector<float> burst = voicedBurst(rate);
    for (size_t n = 0; n < burst.size(); ++n)
        burst[n] *= static_cast<float>(std::sin(2 * M_PI * kMarkerHz * double(n) / rate));
    return burst;
}

MarkerSplit splitMarker(const TimedRecording& heard) {
    return {filtered(heard, 10000, true), filtered(heard, 4000, false)};
}

double medianLatencyMs(const std::vector<BurstFigure>& figures) {
    std::vector<double> found;
    for (const BurstFigure& figure : figures)
        if (figure.found) found.push_back(figure.latencyMs);
    if (found.empty()) return NAN;
    std::sort(found.begin(), found.end());
    const size_t mid = found.size() / 2;
    // Example: {3, 5, 8, 10} gives mid 2 and (5 + 8) / 2 = 6.5.
    return found.size() % 2 ? found[mid] : (found[mid - 1] + found[mid]) / 2;
}

}  // namespace parlune::tools
