// Fourth-order Butterworth high-pass at 80 Hz, put in front of the noise
// suppressor (internal to this folder, and to the benchmark that compares
// suppressors): a fan's rumble and the mains hum's fundamental lie below the
// lowest voices, and below what a suppressor's short window can tell apart
// from the voice. Double precision: at 48 kHz the poles sit too close to 1
// for float coefficients.
//
// Thread contract: construction on any thread; run() and clear() on the
// audio thread, allocation-free.
#pragma once

#include <cmath>

namespace parlune::audiolib::fx::detail {

class HighPass {
public:
    static constexpr double kCornerHz = 80.0;

    explicit HighPass(int sampleRate) {
        constexpr double kPi = 3.141592653589793;
        const double qs[2] = {0.54119610, 1.30656296};  // the Butterworth pole pairs
        const double w = 2 * kPi * kCornerHz / sampleRate, c = std::cos(w);
        for (int k = 0; k < 2; ++k) {
            const double alpha = std::sin(w) / (2 * qs[k]), a0 = 1 + alpha;
            Section& s = sections_[k];
            s.b0 = (1 + c) / 2 / a0;
            s.b1 = -(1 + c) / a0;
            s.b2 = s.b0;
            s.a1 = -2 * c / a0;
            s.a2 = (1 - alpha) / a0;
        }
    }
    float run(float x) {
        double y = x;
        for (Section& s : sections_) {
            const double in = y;
            y = s.b0 * in + s.z1;
            s.z1 = flush(s.b1 * in - s.a1 * y + s.z2);
            s.z2 = flush(s.b2 * in - s.a2 * y);
        }
        return static_cast<float>(y);
    }
    void clear() {
        for (Section& s : sections_) s.z1 = s.z2 = 0;
    }

private:
    struct Section {
        double b0, b1, b2, a1, a2, z1 = 0, z2 = 0;
    };
    static double flush(double v) { return std::fabs(v) < 1e-30 ? 0.0 : v; }
    Section sections_[2];
};

}  // namespace parlune::audiolib::fx::detail
