// The input side the streaming morph's two modes share: the recent input by
// absolute sample time, the same signal low-passed near 1 kHz (where pitch
// marks are placed) and decimated to about 8 kHz, and a running pitch tracker
// on the decimated signal.
//
// Thread contract: prepare() allocates and runs before the audio starts (or
// while it is stopped); every other method runs on the audio thread, allocates
// nothing and takes no lock. One thread at a time per object.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace parlune::voice::stream {

// The last `capacity` (a power of two) values pushed, addressed by the
// absolute count of values pushed before them.
template <typename T>
class History {
public:
    void allocate(int atLeast) {
        int capacity = 1;
        while (capacity < atLeast) capacity *= 2;
        data_.assign(static_cast<size_t>(capacity), T{});
        mask_ = capacity - 1;
        time_ = 0;
    }
    // Silence, with `time` values counted as pushed.
    void clear(int64_t time = 0) {
        std::fill(data_.begin(), data_.end(), T{});
        time_ = time;
    }
    void push(T value) {
        data_[static_cast<size_t>(time_ & mask_)] = value;
        ++time_;
    }
    // The value pushed at time t; valid for time() - capacity() <= t < time().
    T at(int64_t t) const { return data_[static_cast<size_t>(t & mask_)]; }
    int64_t time() const { return time_; }
    int capacity() const { return static_cast<int>(mask_ + 1); }

private:
    std::vector<T> data_;
    int64_t mask_ = 0;
    int64_t time_ = 0;
};

struct PitchEstimate {
    bool voiced = false;
    double period = 0.0;  // full-rate samples; meaningful when voiced
};

class StreamAnalysis {
public:
    // Sizes every buffer for `sampleRate` (8 to 192 kHz); `historySeconds` of
    // input are kept for the modes to read back.
    void prepare(double sampleRate, double historySeconds);
    // Back to silence at time 0.
    void reset();
    // One input sample (finite, within full scale).
    void push(float sample);

    double sampleRate() const { return sampleRate_; }
    int decimation() const { return decimation_; }
    const History<float>& input() const { return input_; }
    const History<float>& smooth() const { return smooth_; }
    const History<float>& decimated() const { return decimated_; }
    // The latest estimate, over the last two longest periods of input.
    const PitchEstimate& pitch() const { return pitch_; }
    // Only the human voice needs the tracker: off, it estimates nothing (the
    // signals are kept all the same); switched on, it estimates at once.
    void setTracking(bool on);
    // Search range of the tracker, full-rate samples (500 Hz to 50 Hz).
    int shortestPeriod() const { return shortestLag_ * decimation_; }
    int longestPeriod() const { return longestLag_ * decimation_; }

private:
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double run(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    void track();

    double sampleRate_ = 0;
    int decimation_ = 1;
    int shortestLag_ = 1, longestLag_ = 2;  // decimated samples
    int trackEvery_ = 1;                    // decimated samples between estimates
    int untilDecimated_ = 1, untilTracked_ = 1;
    bool tracking_ = true;
    Biquad lowPass_[2];
    History<float> input_, smooth_, decimated_;
    std::vector<double> difference_;  // the tracker's difference function by lag
    std::vector<float> trackWindow_;  // its input, two longest periods
    PitchEstimate pitch_;
};

}  // namespace parlune::voice::stream
