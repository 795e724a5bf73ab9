#include "voice/stream_cartoon.h"

#include <algorithm>
#include <cmath>

#include "voice/cartoon_morph.h"
#include "voice/kernels.h"

namespace parlune::voice::stream {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kLongestWindowSeconds = 0.032;
constexpr double kFrameHopSeconds = 0.011;
// The block morph's band: its warp map spans 0 .. 8 kHz.
constexpr double kMapTopHz = 8000.0;
constexpr int kMapLength = 1024;
// The block morph's orders at 16 kHz (20 and 40) grow with the band, up to
// these (48 kHz), where more buys little and costs every sample.
constexpr int kHighestAnalysisOrder = 40;
constexpr int kHighestSynthesisOrder = 56;
constexpr int kEnvelopeBins = 256;
// The block morph's analysis floor (white noise 40 dB down, see
// cartoon_morph.cpp); the synthesis fit gets a far lower one, for the float
// recursion's sake only.
constexpr float kAnalysisNoiseFloor = 1e-4f;
constexpr float kSynthesisNoiseFloor = 1e-6f;
// The block morph's taper of its lowest bins (7.8125 Hz each), by frequency.
constexpr float kLowBinTaper[7] = {0.1f, 0.1f, 0.1f, 0.2f, 0.5f, 0.8f, 0.9f};
constexpr double kTaperBinHz = 8000.0 / 1024.0;
// The excitation delay line.
constexpr double kCrossfadeSeconds = 0.0025;
constexpr double kShortestJumpSeconds = 0.0025;
// A whole period of voices down to about 75 Hz.
constexpr double kLongestJumpSeconds = 0.0135;
constexpr double kMatchSeconds = 0.005;  // the stretch compared to find a jump
constexpr int kShortestDelay = 2;        // interpolation reads one sample back
// A synthesis output beyond this means the filter has run away: it restarts.
constexpr double kRunawayLevel = 16.0;

int powerOfTwoAtMost(double value) {
    int n = 1;
    while (2 * n <= value) n *= 2;
    return n;
}

// The lowest bins of the block morph's envelope are tapered; the same
// frequencies here.
float lowTaper(double hz) {
    const int bin = static_cast<int>(std::lround(hz / kTaperBinHz));
    return bin < 7 ? kLowBinTaper[std::max(bin, 0)] : 1.0f;
}

// The sum of c[j] * past[-j] over j = 1 .. order, in four running sums so the
// additions do not wait on one another (the filters' inner loop, every
// sample).
double pastDot(const double* c, const double* past, int order) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int j = 1;
    for (; j + 3 <= order; j += 4) {
        s0 += c[j] * past[-j];
        s1 += c[j + 1] * past[-j - 1];
        s2 += c[j + 2] * past[-j - 2];
        s3 += c[j + 3] * past[-j - 3];
    }
    for (; j <= order; ++j) s0 += c[j] * past[-j];
    return (s0 + s1) + (s2 + s3);
}

// Lags 0 .. order of the autocorrelation of x (n values, zero beyond): the
// block morph's frame autocorrelation is circular over 64 ms; over a short
// Hann-windowed frame the two differ little, and this needs no transform.
void lagProducts(const float* x, int n, int order, float* r) {
    for (int lag = 0; lag <= order; ++lag) {
        float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
        const float* y = x + lag;
        const int count = n - lag;
        int i = 0;
        for (; i + 3 < count; i += 4) {
            s0 += x[i] * y[i];
            s1 += x[i + 1] * y[i + 1];
            s2 += x[i + 2] * y[i + 2];
            s3 += x[i + 3] * y[i + 3];
        }
        for (; i < count; ++i) s0 += x[i] * y[i];
        r[lag] = (s0 + s1) + (s2 + s3);
    }
}

// Linear interpolation of v (n values) at a fractional index, held at the ends.
float readAt(const float* v, int n, double index) {
    if (!(index > 0.0)) return v[0];
    if (index >= n - 1) return v[n - 1];
    const int i = static_cast<int>(index);
    const float f = static_cast<float>(index - i);
    return v[i] + (v[i + 1] - v[i]) * f;
}

}  // namespace

void StreamCartoon::prepare(double sampleRate) {
    sampleRate_ = sampleRate;
    windowLength_ =
        std::min(powerOfTwoAtMost(kLongestWindowSeconds * sampleRate), kMaxKernelLength);
    frameHop_ = std::min(powerOfTwoAtMost(kFrameHopSeconds * sampleRate), windowLength_ / 2);
    subHop_ = std::max(1, frameHop_ / 2);
    analysisOrder_ = std::clamp(static_cast<int>(std::lround(20.0 * sampleRate / 16000.0)), 8,
                                kHighestAnalysisOrder);
    synthesisOrder_ = std::min(kHighestSynthesisOrder, 2 * analysisOrder_);
    envelopeBins_ = kEnvelopeBins;
    window_.resize(static_cast<size_t>(windowLength_));
    for (int n = 0; n < windowLength_; ++n)
        window_[static_cast<size_t>(n)] =
            static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * n / (windowLength_ - 1))));
    frame_.assign(static_cast<size_t>(windowLength_), 0.0f);
    autocorrelation_.assign(static_cast<size_t>(std::max(windowLength_, 2 * envelopeBins_)), 0.0f);
    spectrumRe_.assign(static_cast<size_t>(2 * envelopeBins_), 0.0f);
    spectrumIm_.assign(static_cast<size_t>(2 * envelopeBins_), 0.0f);
    logEnvelope_.assign(static_cast<size_t>(envelopeBins_), 0.0f);
    trend_.assign(static_cast<size_t>(envelopeBins_), 0.0f);
    remainder_.assign(static_cast<size_t>(envelopeBins_), 0.0f);
    warpTable_.assign(kMapLength, 0.0f);
    tableValid_ = false;
    analysisLags_.assign(kFrames * kLags, 0.0f);
    synthesisLags_.assign(kFrames * kLags, 0.0f);
    lagsScratch_.assign(64, 0.0f);
    coefficientsScratch_.assign(64, 0.0f);
    inverse_.assign(64, 0.0);
    synthesis_.assign(64, 0.0);
    runLength_ = 64;
    inputRun_.assign(static_cast<size_t>(2 * runLength_), 0.0);
    outputRun_.assign(static_cast<size_t>(2 * runLength_), 0.0);
    crossfade_ = std::max(2, static_cast<int>(std::lround(kCrossfadeSeconds * sampleRate)));
    shortestJump_ = std::max(2, static_cast<int>(std::lround(kShortestJumpSeconds * sampleRate)));
    longestJump_ = std::max(shortestJump_ + 1,
                            static_cast<int>(std::lround(kLongestJumpSeconds * sampleRate)));
    shortestDelay_ = kShortestDelay;
    longestDelay_ = shortestDelay_ + longestJump_ + crossfade_;
    residual_.allocate(longestDelay_ + 4);
    reset();
}

void StreamCartoon::reset() {
    std::fill(analysisLags_.begin(), analysisLags_.end(), 0.0f);
    std::fill(synthesisLags_.begin(), synthesisLags_.end(), 0.0f);
    newestFrame_ = -1;
    oldestFrame_ = 0;
    std::fill(frameGain_, frameGain_ + kFrames, 1.0);
    gain_ = 1.0;
    std::fill(inverse_.begin(), inverse_.end(), 0.0);
    std::fill(synthesis_.begin(), synthesis_.end(), 0.0);
    inverse_[0] = synthesis_[0] = 1.0;
    std::fill(inputRun_.begin(), inputRun_.end(), 0.0);
    std::fill(outputRun_.begin(), outputRun_.end(), 0.0);
    inputAt_ = outputAt_ = 0;
    residual_.clear();
    delay_ = excitationDelay_ = 0.5 * (shortestDelay_ + longestDelay_);
    fadePosition_ = -1;
}

void StreamCartoon::restart(const StreamAnalysis& analysis, double pitchRatio,
                            double warpStrength) {
    reset();
    // A frame of the input so far stands for every earlier frame.
    const History<float>& input = analysis.input();
    const int64_t now = std::max<int64_t>(0, input.time() - 1);
    oldestFrame_ = newestFrame_ = now / frameHop_;
    analyseFrame(analysis, pitchRatio, warpStrength);
    updateFilters(now, now);
    // The delay line is filled with the residual of the input before now, so
    // the excitation does not start with a step (next() adds the newest).
    const int64_t from = std::max<int64_t>(0, now - (residual_.capacity() - 1));
    residual_.clear(from);
    for (int64_t t = from; t < now; ++t)
        residual_.push(static_cast<float>(inverseFiltered(input.at(t))));
}

// One frame: the analysis autocorrelation of the last window of input, and
// the synthesis autocorrelation of the warped envelope (the inverse transform
// of its square, which is what the block morph's zero-phase impulse and its
// autocorrelation come to).
void StreamCartoon::analyseFrame(const StreamAnalysis& analysis, double pitchRatio,
                                 double warpStrength) {
    const History<float>& input = analysis.input();
    const int64_t start = input.time() - windowLength_;
    for (int n = 0; n < windowLength_; ++n)
        frame_[static_cast<size_t>(n)] =
            (start + n >= 0 ? input.at(start + n) : 0.0f) * window_[static_cast<size_t>(n)];
    lagProducts(frame_.data(), windowLength_, analysisOrder_, autocorrelation_.data());
    float* analysisCurrent = analysisLags(newestFrame_);
    float* synthesisCurrent = synthesisLags(newestFrame_);
    for (int j = 0; j <= analysisOrder_; ++j)
        analysisCurrent[j] = autocorrelation_[static_cast<size_t>(j)];
    analysisCurrent[0] *= 1.0f + kAnalysisNoiseFloor;

    // The analysis envelope 1/|A| on envelopeBins_ bins from 0 to Nyquist.
    float* a = coefficientsScratch_.data();
    std::fill(coefficientsScratch_.begin(), coefficientsScratch_.end(), 0.0f);
    int kept = 0;
    levinsonDurbinStable(analysisCurrent, a, analysisOrder_, &kept);
    a[0] = 1.0f;
    for (int j = 1; j <= analysisOrder_; ++j)
        if (!std::isfinite(a[j])) std::fill(a + 1, a + analysisOrder_ + 1, 0.0f);
    const int size = 2 * envelopeBins_;
    std::fill(spectrumRe_.begin(), spectrumRe_.end(), 0.0f);
    std::fill(spectrumIm_.begin(), spectrumIm_.end(), 0.0f);
    std::copy(a, a + analysisOrder_ + 1, spectrumRe_.begin());
    fftRadix2(spectrumRe_.data(), spectrumIm_.data(), size);
    for (int k = 0; k < envelopeBins_; ++k) {
        const double re = spectrumRe_[static_cast<size_t>(k)];
        const double im = spectrumIm_[static_cast<size_t>(k)];
        logEnvelope_[static_cast<size_t>(k)] =
            static_cast<float>(-0.5 * std::log(std::max(re * re + im * im, 1e-20)));
    }
    // The tilt: a straight line fitted over the block morph's band only, so
    // the speech band is shaped as there whatever the rate.
    const double binHz = sampleRate_ / size;
    const int fitted = std::clamp(static_cast<int>(kMapTopHz / binHz) + 1, 2, envelopeBins_);
    linearDetrend(logEnvelope_.data(), fitted, trend_.data(), remainder_.data());
    const double intercept = trend_[0];
    const double slope = trend_[1] - trend_[0];

    const float strength = static_cast<float>(warpStrength);
    if (!tableValid_ || strength != tableStrength_) {
        WarpMap(strength, kMapLength, warpTable_.data());
        tableStrength_ = strength;
        tableValid_ = true;
    }
    const double endSlope = warpTable_[kMapLength - 1] - warpTable_[kMapLength - 2];
    const double nyquist = sampleRate_ / 2.0;
    const double ratio = pitchRatio > 0.0 ? pitchRatio : 1.0;
    float* power = spectrumRe_.data();
    std::fill(spectrumIm_.begin(), spectrumIm_.end(), 0.0f);
    auto warpedLog = [&](double hz) {
        const double x = hz / kMapTopHz;
        // The map over 0 .. 8 kHz, continued straight at its end slope above.
        const double mapped =
            x <= 1.0
                ? readAt(warpTable_.data(), kMapLength, x * (kMapLength - 1)) / (kMapLength - 1)
                : 1.0 + (x - 1.0) * endSlope;
        const double readBin = std::min(mapped * kMapTopHz, nyquist) / binHz;
        const double remainder =
            readAt(logEnvelope_.data(), envelopeBins_, readBin) - (intercept + slope * readBin);
        return intercept + slope * (hz / binHz) + remainder;
    };
    // The synthesis envelope: output frequency f shows the envelope the block
    // morph's resampling brings there, the warped envelope at f / pitch. Its
    // square's inverse transform is its autocorrelation (what the block
    // morph's zero-phase impulse and its autocorrelation come to).
    const int speechBins = std::clamp(static_cast<int>(kMapTopHz / binHz) + 1, 1, envelopeBins_);
    // The shifted excitation fills the band up to pitch x Nyquist.
    const int occupied =
        std::clamp(static_cast<int>(std::lround(speechBins * ratio)), 1, speechBins);
    double occupiedPower = 0.0;
    std::fill(spectrumIm_.begin(), spectrumIm_.end(), 0.0f);
    for (int k = 0; k < envelopeBins_; ++k) {
        const double source = std::min(k * binHz / ratio, nyquist);
        const double magnitude = std::exp(std::min(warpedLog(source), 60.0)) * lowTaper(source);
        power[k] = static_cast<float>(magnitude * magnitude);
        if (k < occupied) occupiedPower += power[k];
    }
    power[envelopeBins_] = 0.0f;
    for (int k = 1; k < envelopeBins_; ++k) power[size - k] = power[k];
    ifftScaled(power, spectrumIm_.data(), size);
    for (int j = 0; j <= synthesisOrder_; ++j) synthesisCurrent[j] = power[j];
    synthesisCurrent[0] *= 1.0f + kSynthesisNoiseFloor;
    std::fill(coefficientsScratch_.begin(), coefficientsScratch_.end(), 0.0f);
    int order = 0;
    levinsonDurbinStable(synthesisCurrent, coefficientsScratch_.data(), synthesisOrder_, &order);
    // a[0] is the square root of the fit's prediction error: the monic
    // filter is the envelope divided by it.
    const double error = double(coefficientsScratch_[0]) * coefficientsScratch_[0];

    // The level. The block morph's warped block passes its residual through
    // the warped envelope divided by its own prediction error over 0 .. 8 kHz
    // (about its geometric mean there), and its resampling keeps that power.
    // Here the envelope read at f / pitch is divided by its fit's error over
    // the whole band, and the shifted excitation may fill only part of the
    // speech band: the gain makes the change of power in the speech band
    // against the unwarped voice the block morph's.
    double warpedPower = 0.0, warpedLogMean = 0.0, plainLogMean = 0.0;
    for (int k = 0; k < speechBins; ++k) {
        const double taper = lowTaper(k * binHz);
        const double logMagnitude = std::min(warpedLog(k * binHz), 60.0) + std::log(taper);
        warpedPower += std::exp(2.0 * logMagnitude);
        warpedLogMean += 2.0 * logMagnitude / speechBins;
        plainLogMean += 2.0 * (logEnvelope_[static_cast<size_t>(k)] + std::log(taper)) / speechBins;
    }
    const double shifted = occupiedPower / std::min(ratio, 1.0) / error;
    const double wanted =
        warpedPower * std::exp(std::clamp(plainLogMean - warpedLogMean, -60.0, 60.0));
    const double gain = std::sqrt(wanted / shifted);
    frameGain_[newestFrame_ % kFrames] = std::isfinite(gain) ? std::clamp(gain, 0.05, 20.0) : 1.0;
}

double StreamCartoon::interpolateLags(const std::vector<float>& lags, int64_t time, int order) {
    const int64_t frame = std::clamp(time / frameHop_, oldestFrame_, newestFrame_);
    const int64_t before = std::max(frame - 1, oldestFrame_);
    const float fraction =
        static_cast<float>(std::clamp(double(time - frame * frameHop_) / frameHop_, 0.0, 1.0));
    const float* a = lags.data() + (before % kFrames) * kLags;
    const float* b = lags.data() + (frame % kFrames) * kLags;
    for (int j = 0; j <= order; ++j)
        lagsScratch_[static_cast<size_t>(j)] = a[j] + (b[j] - a[j]) * fraction;
    const double gainBefore = frameGain_[before % kFrames];
    return gainBefore + (frameGain_[frame % kFrames] - gainBefore) * fraction;
}

void StreamCartoon::fit(int order, std::vector<double>& polynomial) {
    float* a = coefficientsScratch_.data();
    std::fill(coefficientsScratch_.begin(), coefficientsScratch_.end(), 0.0f);
    int kept = 0;
    levinsonDurbinStable(lagsScratch_.data(), a, order, &kept);
    bool finite = true;
    for (int j = 1; j <= order; ++j) finite = finite && std::isfinite(a[j]);
    polynomial[0] = 1.0;
    for (int j = 1; j <= order; ++j) polynomial[static_cast<size_t>(j)] = finite ? a[j] : 0.0;
}

void StreamCartoon::updateFilters(int64_t analysisTime, int64_t synthesisTime) {
    interpolateLags(analysisLags_, analysisTime, analysisOrder_);
    fit(analysisOrder_, inverse_);
    gain_ = interpolateLags(synthesisLags_, synthesisTime, synthesisOrder_);
    fit(synthesisOrder_, synthesis_);
}

double StreamCartoon::tap(double delay) const {
    const double position = static_cast<double>(residual_.time() - 1) - delay;
    const int64_t base = static_cast<int64_t>(std::floor(position));
    const double fraction = position - static_cast<double>(base);
    const double a = residual_.at(base);
    const double b = residual_.at(base + 1);
    return a + (b - a) * fraction;
}

// The jump (samples) whose stretch before the new read point best matches the
// stretch before the current one, on the low-passed signal: a whole number of
// periods on voiced sound. First on the decimated signal, then refined.
int StreamCartoon::findJump(const StreamAnalysis& analysis, int64_t readTime, bool backwards,
                            int limit) const {
    const int d = analysis.decimation();
    const History<float>& coarse = analysis.decimated();
    const History<float>& fine = analysis.smooth();
    const int match = std::max(4, static_cast<int>(kMatchSeconds * sampleRate_) / d);
    const int sign = backwards ? -1 : 1;
    const int64_t here = readTime / d;
    auto score = [&](const History<float>& h, int64_t a, int64_t b, int length, int step) {
        double ab = 0, aa = 0, bb = 0;
        for (int i = 0; i < length; ++i) {
            const double x = h.at(a - i * step), y = h.at(b - i * step);
            ab += x * y;
            aa += x * x;
            bb += y * y;
        }
        return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
    };
    int best = std::min(limit, longestJump_);
    double bestScore = -2.0;
    for (int jump = shortestJump_ / d; jump * d <= limit; ++jump) {
        const double s = score(coarse, here, here + sign * jump, match, 1);
        if (s > bestScore) {
            bestScore = s;
            best = jump * d;
        }
    }
    if (d > 1) {
        const int centre = best;
        for (int jump = std::max(shortestJump_, centre - d); jump <= std::min(limit, centre + d);
             ++jump) {
            const double s = score(fine, readTime, readTime + sign * jump, match, d);
            if (s > bestScore) {
                bestScore = s;
                best = jump;
            }
        }
    }
    return std::clamp(best, 1, limit);
}

float StreamCartoon::shiftedExcitation(const StreamAnalysis& analysis, double pitchRatio) {
    const double drift = 1.0 - pitchRatio;
    delay_ += drift;
    if (fadePosition_ >= 0) {
        fadingDelay_ += drift;
        const double gain = 0.5 * (1.0 - std::cos(kPi * fadePosition_ / crossfade_));
        const double fading = tap(std::clamp(fadingDelay_, 0.0, double(longestDelay_)));
        const double value = fading + (tap(delay_) - fading) * gain;
        excitationDelay_ = fadingDelay_ + (delay_ - fadingDelay_) * gain;
        if (++fadePosition_ >= crossfade_) fadePosition_ = -1;
        return static_cast<float>(value);
    }
    const int64_t now = residual_.time() - 1;
    const double headroom = crossfade_ * std::fabs(drift) + 1.0;
    if (drift < 0.0 && delay_ <= shortestDelay_ + headroom) {
        // Catching up with the input: jump back.
        const int limit = static_cast<int>(longestDelay_ - crossfade_ * std::fabs(drift) - delay_);
        if (limit >= 1) {
            const int64_t read = now - static_cast<int64_t>(std::llround(delay_));
            fadingDelay_ = delay_;
            delay_ += findJump(analysis, read, true, limit);
            fadePosition_ = 0;
        }
    } else if (drift > 0.0 && delay_ >= longestDelay_ - headroom) {
        // Falling behind: jump ahead.
        const int limit = static_cast<int>(delay_ - shortestDelay_);
        const int64_t read = now - static_cast<int64_t>(std::llround(delay_));
        fadingDelay_ = delay_;
        delay_ -= findJump(analysis, read, false, std::min(limit, longestJump_));
        fadePosition_ = 0;
    }
    delay_ = std::clamp(delay_, double(shortestDelay_), double(longestDelay_));
    if (fadePosition_ >= 0) {
        fadePosition_ = 1;
        excitationDelay_ = fadingDelay_;
        return static_cast<float>(tap(fadingDelay_));
    }
    excitationDelay_ = delay_;
    return static_cast<float>(tap(delay_));
}

double StreamCartoon::inverseFiltered(double x) {
    inputRun_[static_cast<size_t>(inputAt_)] =
        inputRun_[static_cast<size_t>(inputAt_ + runLength_)] = x;
    const double* past = inputRun_.data() + inputAt_ + runLength_;
    const double residual = x + pastDot(inverse_.data(), past, analysisOrder_);
    inputAt_ = (inputAt_ + 1) & (runLength_ - 1);
    return residual;
}

float StreamCartoon::next(const StreamAnalysis& analysis, double pitchRatio, double warpStrength) {
    const int64_t now = analysis.input().time() - 1;
    // Both hops are powers of two: masks, not divisions, every sample.
    if ((now & (frameHop_ - 1)) == 0 && now / frameHop_ > newestFrame_) {
        newestFrame_ = now / frameHop_;
        oldestFrame_ = std::max(oldestFrame_, newestFrame_ - kFrames + 1);
        analyseFrame(analysis, pitchRatio, warpStrength);
    }
    // The synthesis filter follows the delay the excitation comes from (the
    // crossfade's blend of the two during a splice).
    if ((now & (subHop_ - 1)) == 0)
        updateFilters(now, now - static_cast<int64_t>(std::llround(excitationDelay_)));

    residual_.push(static_cast<float>(inverseFiltered(analysis.input().at(now))));

    const double excitation = shiftedExcitation(analysis, pitchRatio) * gain_;
    const double* previous = outputRun_.data() + outputAt_ + runLength_;
    double y = excitation - pastDot(synthesis_.data(), previous, synthesisOrder_);
    if (!(std::fabs(y) < kRunawayLevel)) {
        std::fill(outputRun_.begin(), outputRun_.end(), 0.0);
        y = 0.0;
    }
    if (std::fabs(y) < 1e-30) y = 0.0;
    outputRun_[static_cast<size_t>(outputAt_)] =
        outputRun_[static_cast<size_t>(outputAt_ + runLength_)] = y;
    outputAt_ = (outputAt_ + 1) & (runLength_ - 1);
    return static_cast<float>(y);
}

}  // namespace parlune::voice::stream
