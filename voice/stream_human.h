// The streaming morph's human voice: pitch-synchronous grains as the block
// morph's, on a running signal. Pitch marks are placed one period apart on the
// low-passed signal's peaks as the input arrives (every few milliseconds on
// unvoiced sound); each output grain is cut around a mark, up to two periods
// long, has its envelope scaled along frequency by the block morph's own grain
// shaper, and is laid down one new period (the period times the pitch factor)
// after the previous one. Unvoiced grains keep their own spacing, so noise
// stays noise and never turns into a buzz.
//
// Thread contract: prepare() allocates and runs before the audio starts;
// every other method runs on the audio thread, allocates nothing and takes no
// lock. One thread at a time per object.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "voice/block.h"
#include "voice/human_stages.h"
#include "voice/stream_analysis.h"

namespace parlune::voice::stream {

class StreamHuman {
public:
    void prepare(double sampleRate);
    // Forgets marks and pending output.
    void reset();
    // Starts synthesis afresh (the mode was switched on): marks are placed
    // again over the input held, pending output is dropped.
    void restart(const StreamAnalysis& analysis);
    // Places the pitch marks the input allows so far (while the mode runs).
    void followInput(const StreamAnalysis& analysis);
    // The output for the newest input sample's time: grains due by now are
    // shaped and laid down first. periodFactor multiplies the periods
    // (below 1 raises the pitch); formantScale reads each grain's envelope at
    // that multiple of every frequency (above 1 moves the formants down).
    float next(const StreamAnalysis& analysis, double periodFactor, double formantScale);
    // How far grains are drawn from behind the output: the look-ahead the
    // mode adds.
    int latencyFrames() const { return delay_; }

private:
    struct Mark {
        int64_t time = 0;
        int half = 0;   // grain half-length
        int taper = 0;  // raised-cosine ends of the grain window
        bool voiced = false;
        double period = 0.0;
    };
    static constexpr int kMarkCapacity = 256;  // far more than the history holds

    void placeMark(int64_t time, const PitchEstimate& pitch);
    void placeGrain(const StreamAnalysis& analysis, int64_t now, double periodFactor,
                    double formantScale);
    const Mark& mark(int64_t index) const {
        return marks_[static_cast<size_t>(index % kMarkCapacity)];
    }

    int longestHalf_ = 0;  // grain half-length at most (two periods of 8 ms)
    int unvoicedSpacing_ = 0;
    int delay_ = 0;
    std::vector<Mark> marks_;
    int64_t markCount_ = 0;
    // Synthesis: the next grain's centre on the output's time axis and the
    // index of the mark the last grain came from.
    double nextCentre_ = 0.0;
    int64_t lastChosen_ = -1;
    bool synthesising_ = false;
    std::vector<double> pending_;  // output accumulated ahead, by time & mask
    int64_t pendingMask_ = 0;
    // The grain being shaped, in the block morph's row layout, and its shaper.
    std::vector<double> row_;
    double formantAxis_[kAxisLength] = {};
    double axisScale_ = -1.0;
    std::unique_ptr<human::SpectralScratch> scratch_;
    // The low edge of the block morph's grain band (its band-pass, about
    // 250 Hz, third order): the voice keeps the block morph's body. Its top
    // edge (5.8 kHz) is not taken over, so the full band comes through.
    struct LowCut {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;  // second order
        double c0 = 1, c1 = 0, d1 = 0, w1 = 0;                          // first order
        double run(double x);
    } lowCut_;
};

}  // namespace parlune::voice::stream
