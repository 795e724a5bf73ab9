// The amplitude of one frequency in a stretch of a signal (a single DFT bin
// at any frequency), for tests telling a voice's tone from a sound's.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace parlune::engine::testing {

// Amplitude of the `hz` sine in x between fromS and toS seconds at `rate`;
// -1 when the stretch is empty.
inline double toneLevel(const std::vector<float>& x, int rate, double hz, double fromS,
                        double toS) {
    const size_t from = std::min(x.size(), size_t(std::max(0.0, fromS) * rate));
    const size_t to = std::min(x.size(), size_t(std::max(0.0, toS) * rate));
    if (to <= from) return -1;
    double re = 0, im = 0;
    for (size_t n = from; n < to; ++n) {
        re += x[n] * std::cos(2 * M_PI * hz * double(n) / rate);
        im += x[n] * std::sin(2 * M_PI * hz * double(n) / rate);
    }
    return 2 * std::hypot(re, im) / double(to - from);
}

}  // namespace parlune::engine::testing
