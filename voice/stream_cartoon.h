// The streaming morph's cartoon voice: an LPC vocoder as the block morph's,
// on short overlapping frames. Each frame fits an all-pole envelope to the
// input, reads it along the block morph's curved frequency map with the same
// warp strength (and, as the block morph's resampling does, at 1/pitch of
// every frequency), and fits a synthesis all-pole filter to the result. The
// input's residual, shifted in pitch by the pitch ratio in a delay line that
// jumps back or ahead by whole periods with a crossfade, drives that filter.
// Both filters change every sub-frame from autocorrelations interpolated
// between frames, which keeps every filter stable and the joins free of clicks.
//
// Thread contract: prepare() allocates and runs before the audio starts;
// every other method runs on the audio thread, allocates nothing and takes no
// lock. One thread at a time per object.
#pragma once

#include <cstdint>
#include <vector>

#include "voice/stream_analysis.h"

namespace parlune::voice::stream {

class StreamCartoon {
public:
    void prepare(double sampleRate);
    void reset();
    // Filters from rest, the delay line at its centre and a frame fitted to
    // the input there is (the mode was switched on).
    void restart(const StreamAnalysis& analysis, double pitchRatio, double warpStrength);
    // The output for the newest input sample. pitchRatio: 0.65 to 1.7;
    // warpStrength: the block morph's formant control of the cartoon mode.
    float next(const StreamAnalysis& analysis, double pitchRatio, double warpStrength);
    // The delay line's centre, where it rests at pitch 1; it wanders between
    // about zero and longestDelay() at other pitches.
    int latencyFrames() const { return (shortestDelay_ + longestDelay_) / 2; }
    int longestDelay() const { return longestDelay_; }

private:
    void analyseFrame(const StreamAnalysis& analysis, double pitchRatio, double warpStrength);
    void updateFilters(int64_t analysisTime, int64_t synthesisTime);
    void fit(int order, std::vector<double>& polynomial);
    int findJump(const StreamAnalysis& analysis, int64_t readTime, bool backwards, int limit) const;
    float shiftedExcitation(const StreamAnalysis& analysis, double pitchRatio);
    double tap(double delay) const;
    // The residual of the next input sample through the analysis filter.
    double inverseFiltered(double x);

    double sampleRate_ = 0;
    int windowLength_ = 0, frameHop_ = 0, subHop_ = 0;
    int analysisOrder_ = 0, synthesisOrder_ = 0;
    int envelopeBins_ = 0;  // 0 .. Nyquist
    std::vector<float> window_, frame_, autocorrelation_;
    std::vector<float> spectrumRe_, spectrumIm_, logEnvelope_, trend_, remainder_;
    std::vector<float> warpTable_;
    float tableStrength_ = 0.0f;
    bool tableValid_ = false;
    // Autocorrelations of the last kFrames frames, analysis (order p1) and
    // synthesis (order p2), by frame number (frame k at time k * frameHop_).
    // The filter for time t interpolates frames k - 1 and k over the hop
    // after frame k: the analysis filter at the input's time, the synthesis
    // filter at the time its excitation comes from, so both shape the same
    // stretch of voice.
    static constexpr int kFrames = 16;
    static constexpr int kLags = 64;
    float* analysisLags(int64_t frame) { return analysisLags_.data() + (frame % kFrames) * kLags; }
    float* synthesisLags(int64_t frame) {
        return synthesisLags_.data() + (frame % kFrames) * kLags;
    }
    // Leaves the lags for `time` in lagsScratch_ and returns the frame gain there.
    double interpolateLags(const std::vector<float>& lags, int64_t time, int order);
    std::vector<float> analysisLags_, synthesisLags_;
    // Each frame's output gain: what the block morph's resampling keeps and
    // the monic synthesis filter alone would lose (see analyseFrame).
    double frameGain_[kFrames] = {};
    double gain_ = 1.0;
    int64_t newestFrame_ = -1, oldestFrame_ = 0;
    std::vector<float> lagsScratch_, coefficientsScratch_;
    std::vector<double> inverse_, synthesis_;  // monic polynomials in use
    // Filter histories stored twice over, so each filter reads one run.
    std::vector<double> inputRun_, outputRun_;
    int inputAt_ = 0, outputAt_ = 0, runLength_ = 0;
    // The excitation delay line.
    History<float> residual_;
    int shortestDelay_ = 0, longestDelay_ = 0, crossfade_ = 0, shortestJump_ = 0, longestJump_ = 0;
    double delay_ = 0, fadingDelay_ = 0, excitationDelay_ = 0;
    int fadePosition_ = -1;  // -1: no crossfade running
};

}  // namespace parlune::voice::stream
