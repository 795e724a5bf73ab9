// Feeds a stream cut into blocks of any length to a processor that only takes
// frames of one fixed length, and hands its output back as a stream of the
// same blocks (internal to this folder, and to the benchmarks that compare
// frame processors).
//
// The output is the processed input delayed by exactly frameLength - 1
// samples whatever the block lengths: the last sample of a frame is
// processed the moment it arrives, and every other sample waits for it.
// That is the least delay that holds for blocks of one sample, so blocks of
// any length give the same output sample for sample.
//
// Thread contract: construction and destruction on any thread (the buffers
// are allocated here); process() and reset() on the audio thread only,
// allocation-free.
#pragma once

#include <algorithm>
#include <vector>

namespace parlune::audiolib::fx::detail {

class FrameFifo {
public:
    explicit FrameFifo(int frameLength)
        : input_(static_cast<size_t>(std::max(frameLength, 1)), 0.0f),
          output_(input_.size(), 0.0f) {}

    int frameLength() const { return static_cast<int>(input_.size()); }
    int delayFrames() const { return frameLength() - 1; }

    // `processFrame(const float* frameIn, float* frameOut)` is called once per
    // complete frame, with frameLength() samples each side (distinct buffers).
    // `in` and `out` may be the same buffer.
    template <class ProcessFrame>
    void process(const float* in, float* out, int frames, ProcessFrame&& processFrame) {
        const int length = frameLength();
        while (frames > 0) {
            const int n = std::min(frames, length - filled_);
            std::copy(in, in + n, input_.begin() + filled_);
            // The first n - 1 outputs are the last frame's, still waiting.
            std::copy(output_.begin() + filled_ + 1, output_.begin() + filled_ + n, out);
            filled_ += n;
            if (filled_ == length) {
                processFrame(input_.data(), output_.data());
                filled_ = 0;
            }
            out[n - 1] = output_[static_cast<size_t>(filled_)];
            in += n;
            out += n;
            frames -= n;
        }
    }

    // Back to silence, as just constructed.
    void reset() {
        std::fill(input_.begin(), input_.end(), 0.0f);
        std::fill(output_.begin(), output_.end(), 0.0f);
        filled_ = 0;
    }

private:
    std::vector<float> input_;   // the frame being gathered
    std::vector<float> output_;  // the last processed frame, being handed out
    int filled_ = 0;             // samples of input_ gathered so far
};

}  // namespace parlune::audiolib::fx::detail
