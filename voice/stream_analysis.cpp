#include "voice/stream_analysis.h"

#include <cmath>

namespace parlune::voice::stream {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The tracker and the pitch marks look at the voice below about 1 kHz: its
// fundamental and first harmonics, without the formants' fine structure.
constexpr double kLowPassHz = 1000.0;
constexpr double kTrackerRate = 8000.0;
constexpr double kHighestF0 = 500.0;
constexpr double kLowestF0 = 50.0;
constexpr double kTrackInterval = 0.010;  // seconds between estimates
// A lag whose normalised difference falls below this is a period; above it
// the frame is unvoiced.
constexpr double kVoicingThreshold = 0.25;
// Quieter frames (RMS of the low-passed signal, about -60 dBFS) are unvoiced.
constexpr double kQuietestVoice = 1e-3;

}  // namespace

void StreamAnalysis::prepare(double sampleRate, double historySeconds) {
    sampleRate_ = sampleRate;
    decimation_ = std::max(1, static_cast<int>(std::lround(sampleRate / kTrackerRate)));
    const double decimatedRate = sampleRate / decimation_;
    shortestLag_ = std::max(2, static_cast<int>(std::floor(decimatedRate / kHighestF0)));
    longestLag_ = static_cast<int>(std::ceil(decimatedRate / kLowestF0));
    trackEvery_ = std::max(1, static_cast<int>(std::lround(decimatedRate * kTrackInterval)));
    // A 4th-order Butterworth low-pass: two sections, Q 0.5412 and 1.3066.
    const double w = 2.0 * kPi * kLowPassHz / sampleRate;
    const double qs[2] = {0.54119610, 1.30656296};
    for (int i = 0; i < 2; ++i) {
        const double alpha = std::sin(w) / (2.0 * qs[i]);
        const double cosw = std::cos(w);
        const double a0 = 1.0 + alpha;
        lowPass_[i].b0 = (1.0 - cosw) / 2.0 / a0;
        lowPass_[i].b1 = (1.0 - cosw) / a0;
        lowPass_[i].b2 = lowPass_[i].b0;
        lowPass_[i].a1 = -2.0 * cosw / a0;
        lowPass_[i].a2 = (1.0 - alpha) / a0;
    }
    const int historyFrames = static_cast<int>(std::ceil(historySeconds * sampleRate));
    input_.allocate(historyFrames);
    smooth_.allocate(historyFrames);
    decimated_.allocate(2 * longestLag_ + historyFrames / decimation_ + 1);
    difference_.assign(static_cast<size_t>(longestLag_ + 1), 0.0);
    trackWindow_.assign(static_cast<size_t>(2 * longestLag_), 0.0f);
    reset();
}

void StreamAnalysis::reset() {
    for (Biquad& section : lowPass_) section.z1 = section.z2 = 0.0;
    input_.clear();
    smooth_.clear();
    decimated_.clear();
    pitch_ = PitchEstimate{};
    // The first input sample is decimated, and every trackEvery_-th
    // decimated one is tracked, counting from time 0.
    untilDecimated_ = 1;
    untilTracked_ = trackEvery_;
}

void StreamAnalysis::push(float sample) {
    input_.push(sample);
    double low = lowPass_[1].run(lowPass_[0].run(sample));
    if (!(std::fabs(low) < 1e6)) {  // never happens for bounded input; kept from spreading
        for (Biquad& section : lowPass_) section.z1 = section.z2 = 0.0;
        low = 0.0;
    }
    if (std::fabs(low) < 1e-20) low = 0.0;  // no denormals in the sections' state
    smooth_.push(static_cast<float>(low));
    // Countdowns rather than remainders of the 64-bit time: a division per
    // sample costs more than the filters.
    if (--untilDecimated_ > 0) return;
    untilDecimated_ = decimation_;
    decimated_.push(static_cast<float>(low));
    if (--untilTracked_ > 0) return;
    untilTracked_ = trackEvery_;
    if (tracking_ && decimated_.time() >= 2 * longestLag_) track();
}

void StreamAnalysis::setTracking(bool on) {
    if (on && !tracking_ && decimated_.time() >= 2 * longestLag_) track();
    tracking_ = on;
}

// The normalised difference function (cumulative-mean normalised, as in the
// YIN estimator) over the last two longest periods: the first dip below the
// threshold, refined to its bottom and interpolated, is the period.
void StreamAnalysis::track() {
    const int window = longestLag_;
    const int64_t start = decimated_.time() - 2 * longestLag_;
    float* x = trackWindow_.data();
    for (int j = 0; j < 2 * longestLag_; ++j) x[j] = decimated_.at(start + j);
    double energy = 0.0;
    for (int j = 0; j < window; ++j) energy += double(x[j]) * x[j];
    if (std::sqrt(energy / window) < kQuietestVoice) {
        pitch_.voiced = false;
        return;
    }
    double running = 0.0;
    difference_[0] = 1.0;
    for (int lag = 1; lag <= longestLag_; ++lag) {
        float sum = 0.0f;  // 160 terms of at most 4 each: float is ample
        const float* shifted = x + lag;
        for (int j = 0; j < window; ++j) {
            const float d = x[j] - shifted[j];
            sum += d * d;
        }
        running += sum;
        difference_[static_cast<size_t>(lag)] = running > 0.0 ? sum * lag / running : 1.0;
    }
    int best = -1;
    for (int lag = shortestLag_; lag < longestLag_; ++lag) {
        if (difference_[static_cast<size_t>(lag)] < kVoicingThreshold) {
            best = lag;
            while (best + 1 < longestLag_ && difference_[static_cast<size_t>(best + 1)] <
                                                 difference_[static_cast<size_t>(best)])
                ++best;
            break;
        }
    }
    if (best < 0) {
        pitch_.voiced = false;
        return;
    }
    const double left = difference_[static_cast<size_t>(best - 1)];
    const double centre = difference_[static_cast<size_t>(best)];
    const double right = difference_[static_cast<size_t>(best + 1)];
    const double curvature = left - 2.0 * centre + right;
    double offset = curvature > 0.0 ? 0.5 * (left - right) / curvature : 0.0;
    offset = std::clamp(offset, -0.5, 0.5);
    pitch_.voiced = true;
    pitch_.period = (best + offset) * decimation_;
}

}  // namespace parlune::voice::stream
