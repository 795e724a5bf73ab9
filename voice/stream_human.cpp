#include "voice/stream_human.h"

#include <algorithm>
#include <cmath>

#include "voice/kernels.h"

namespace parlune::voice::stream {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Grains span two periods up to this half-length; longer periods get grains
// of this half-length with shorter overlaps. It sets the mode's delay.
constexpr double kLongestHalfSeconds = 0.008;
// Marks and grains on unvoiced sound: a Hann window every 6 ms sums to one.
constexpr double kUnvoicedSpacingSeconds = 0.006;
// Room beyond two half-lengths for choosing the mark nearest the grain's time.
constexpr double kChoiceMarginSeconds = 0.003;
constexpr double kLowCutHz = 250.0;
constexpr double kInaudiblePeak = 1e-5;

// 0.5 (1 + cos(pi u)) for u from 0 to 1, tabled: a cosine per grain sample
// costs more than the grain's own copy.
struct FallingCosine {
    static constexpr int kSteps = 1024;
    double values[kSteps + 2];
    FallingCosine() {
        for (int i = 0; i <= kSteps; ++i) values[i] = 0.5 * (1.0 + std::cos(kPi * i / kSteps));
        values[kSteps + 1] = 0.0;
    }
    double operator()(double u) const {
        const double position = std::clamp(u, 0.0, 1.0) * kSteps;
        const int i = static_cast<int>(position);
        return values[i] + (values[i + 1] - values[i]) * (position - i);
    }
};
const FallingCosine kFallingCosine;

// Raised-cosine ends of `taper` samples on a flat middle, zero at +-half.
double grainWindow(int offset, int half, int taper) {
    const int flat = half - taper;
    const int distance = std::abs(offset);
    if (distance <= flat) return 1.0;
    return kFallingCosine(double(distance - flat) / taper);
}

}  // namespace

void StreamHuman::prepare(double sampleRate) {
    // The grain, centred, must fit the shaper's 1024-sample row.
    longestHalf_ = std::min(static_cast<int>(std::lround(kLongestHalfSeconds * sampleRate)),
                            human::kMaxHalfLength);
    unvoicedSpacing_ =
        std::max(2, static_cast<int>(std::lround(kUnvoicedSpacingSeconds * sampleRate)));
    delay_ = 2 * longestHalf_ + static_cast<int>(std::lround(kChoiceMarginSeconds * sampleRate));
    marks_.assign(kMarkCapacity, Mark{});
    int capacity = 1;
    while (capacity < 4 * longestHalf_ + 4) capacity *= 2;
    pending_.assign(static_cast<size_t>(capacity), 0.0);
    pendingMask_ = capacity - 1;
    row_.assign(human::kGrainRowLength, 0.0);
    scratch_ = std::make_unique<human::SpectralScratch>();
    axisScale_ = -1.0;
    // Third-order Butterworth high-pass: a pole pair at Q 1 and a real pole,
    // by the bilinear transform.
    const double k = std::tan(kPi * kLowCutHz / sampleRate);
    const double norm = 1.0 / (1.0 + k + k * k);
    lowCut_.b0 = norm;
    lowCut_.b1 = -2.0 * norm;
    lowCut_.b2 = norm;
    lowCut_.a1 = 2.0 * (k * k - 1.0) * norm;
    lowCut_.a2 = (1.0 - k + k * k) * norm;
    lowCut_.c0 = 1.0 / (1.0 + k);
    lowCut_.c1 = -lowCut_.c0;
    lowCut_.d1 = (k - 1.0) / (k + 1.0);
    reset();
}

double StreamHuman::LowCut::run(double x) {
    const double y = b0 * x + z1;
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    const double v = c0 * y + w1;
    w1 = c1 * y - d1 * v;
    if (std::fabs(z1) < 1e-25) z1 = 0.0;  // no denormals on silence
    if (std::fabs(z2) < 1e-25) z2 = 0.0;
    if (std::fabs(w1) < 1e-25) w1 = 0.0;
    return v;
}

void StreamHuman::reset() {
    markCount_ = 0;
    lastChosen_ = -1;
    synthesising_ = false;
    std::fill(pending_.begin(), pending_.end(), 0.0);
    lowCut_.z1 = lowCut_.z2 = lowCut_.w1 = 0.0;
}

void StreamHuman::restart(const StreamAnalysis& analysis) {
    std::fill(pending_.begin(), pending_.end(), 0.0);
    const int64_t now = analysis.input().time() - 1;
    // Marks are not placed while the mode rests: they start again a grain
    // delay and a longest period back, over input still held, so the first
    // grains have their marks.
    const int64_t restartFrom = now - delay_ - analysis.longestPeriod();
    if (now >= 0 && (markCount_ == 0 || mark(markCount_ - 1).time < restartFrom) &&
        restartFrom > analysis.input().time() - analysis.input().capacity() + 2 * longestHalf_)
        placeMark(restartFrom, PitchEstimate{});
    followInput(analysis);
    nextCentre_ = static_cast<double>(now + longestHalf_);
    lastChosen_ = markCount_ - 1;
    synthesising_ = true;
}

void StreamHuman::placeMark(int64_t time, const PitchEstimate& pitch) {
    Mark& m = marks_[static_cast<size_t>(markCount_ % kMarkCapacity)];
    m.time = time;
    m.voiced = pitch.voiced;
    if (pitch.voiced) {
        const int period = std::max(2, static_cast<int>(std::lround(pitch.period)));
        m.period = pitch.period;
        m.half = std::min(period, longestHalf_);
        // Ends that overlap the neighbours' exactly at this period (the
        // windows then sum to one); at least a quarter of the half-length
        // where the grain is shorter than two periods.
        m.taper = std::clamp(2 * m.half - period, std::max(1, m.half / 4), m.half);
    } else {
        m.period = unvoicedSpacing_;
        m.half = unvoicedSpacing_;
        m.taper = unvoicedSpacing_;
    }
    ++markCount_;
}

void StreamHuman::followInput(const StreamAnalysis& analysis) {
    const int64_t now = analysis.input().time() - 1;
    if (now < 0) return;
    const PitchEstimate& pitch = analysis.pitch();
    if (markCount_ == 0) {
        placeMark(now, PitchEstimate{});
        return;
    }
    const History<float>& smooth = analysis.smooth();
    const int64_t oldest = smooth.time() - smooth.capacity();
    for (;;) {
        const int64_t last = mark(markCount_ - 1).time;
        if (!pitch.voiced) {
            if (now < last + unvoicedSpacing_) return;
            placeMark(last + unvoicedSpacing_, pitch);
            continue;
        }
        // One period on, on the strongest low-passed peak within a quarter
        // period of where the period puts it.
        const int period = std::max(2, static_cast<int>(std::lround(pitch.period)));
        const int radius = std::max(1, period / 4);
        const int64_t predicted = last + period;
        if (now < predicted + radius) return;
        int64_t from = std::max({predicted - radius, last + period / 2, oldest});
        int64_t best = from;
        for (int64_t t = from + 1; t <= predicted + radius; ++t)
            if (smooth.at(t) > smooth.at(best)) best = t;
        placeMark(best, pitch);
    }
}

void StreamHuman::placeGrain(const StreamAnalysis& analysis, int64_t now, double periodFactor,
                             double formantScale) {
    double centre = nextCentre_;
    const History<float>& input = analysis.input();
    const int64_t oldest = input.time() - input.capacity();
    // The mark nearest `delay` before the grain's centre among those whose
    // whole grain has arrived; never one before the last grain's mark.
    const double wanted = centre - delay_;
    int64_t chosen = -1;
    double distance = 0.0;
    const int64_t first = std::max<int64_t>({lastChosen_, markCount_ - kMarkCapacity, 0});
    for (int64_t i = markCount_ - 1; i >= first; --i) {
        const Mark& m = mark(i);
        if (m.time + m.half > now || m.time - m.half < oldest) continue;
        const double d = std::fabs(static_cast<double>(m.time) - wanted);
        if (chosen < 0 || d < distance) {
            chosen = i;
            distance = d;
        } else if (static_cast<double>(m.time) < wanted) {
            break;  // marks only get further away from here on
        }
    }
    if (chosen < 0) {
        nextCentre_ = centre + unvoicedSpacing_;
        return;
    }
    const Mark& m = mark(chosen);
    // Unvoiced grains go back to their own place behind the input (as long as
    // that is still ahead of the output), so their spacing stays that of the
    // analysis and the windows sum to one.
    if (!m.voiced) {
        const double aligned = static_cast<double>(m.time + delay_);
        if (aligned - m.half >= static_cast<double>(now) &&
            (chosen > lastChosen_ || lastChosen_ < 0))
            centre = aligned;
    }
    const int64_t at = static_cast<int64_t>(std::llround(centre));
    const int half = m.half;
    std::fill(row_.begin(), row_.end(), 0.0);
    double peak = 0.0;
    for (int k = 0; k <= 2 * half; ++k) {
        const double v = input.at(m.time - half + k) * grainWindow(k - half, half, m.taper);
        row_[static_cast<size_t>(k)] = v;
        peak = std::max(peak, std::fabs(v));
    }
    if (formantScale != axisScale_) {
        linspace(0.0, formantScale, kAxisLength, formantAxis_);
        axisScale_ = formantScale;
    }
    // Below -100 dBFS a grain is laid down as it is: its shape cannot be
    // heard, and pauses cost nothing.
    if (peak >= kInaudiblePeak) human::shapeGrains(row_.data(), 1, half, formantAxis_, *scratch_);
    for (int k = 0; k <= 2 * half; ++k) {
        const int64_t t = at - half + k;
        if (t >= now)
            pending_[static_cast<size_t>(t & pendingMask_)] += row_[static_cast<size_t>(k)];
    }
    const double step = m.voiced ? m.period * periodFactor : m.period;
    nextCentre_ = centre + std::max(1.0, step);
    lastChosen_ = chosen;
}

float StreamHuman::next(const StreamAnalysis& analysis, double periodFactor, double formantScale) {
    const int64_t now = analysis.input().time() - 1;
    if (synthesising_)
        while (static_cast<double>(now) >= nextCentre_ - longestHalf_)
            placeGrain(analysis, now, periodFactor, formantScale);
    double& slot = pending_[static_cast<size_t>(now & pendingMask_)];
    const double out = lowCut_.run(slot);
    slot = 0.0;
    return static_cast<float>(out);
}

}  // namespace parlune::voice::stream
