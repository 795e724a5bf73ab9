// Measures of a voice recording that the tests, the benchmarks and the
// tools share: its median F0 by autocorrelation and where a known stretch
// of signal lies in it. Header-only; pure functions, for any thread (they
// allocate: never on an audio thread).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace parlune::tools {

// Median F0 (Hz) over voiced frames (normalised autocorrelation > 0.5) of a
// mono signal, searched between minHz and maxHz. 0 when nothing is voiced.
inline double medianF0(const std::vector<float>& x, int rate, double minHz = 60,
                       double maxHz = 500) {
    const int frame = rate / 25;  // 40 ms
    const int hop = frame / 2;
    const int minLag = static_cast<int>(rate / maxHz);
    const int maxLag = static_cast<int>(rate / minHz);
    std::vector<double> f0s;
    for (size_t start = 0; start + frame + maxLag < x.size(); start += hop) {
        const float* s = x.data() + start;
        double energy0 = 0;
        for (int n = 0; n < frame; ++n) energy0 += double(s[n]) * s[n];
        if (energy0 < 1e-6 * frame) continue;
        double best = 0;
        int bestLag = 0;
        std::vector<double> nacf(maxLag + 2, 0.0);
        for (int lag = minLag; lag <= maxLag + 1; ++lag) {
            double c = 0, e1 = 0;
            for (int n = 0; n < frame; ++n) {
                c += double(s[n]) * s[n + lag];
                e1 += double(s[n + lag]) * s[n + lag];
            }
            nacf[lag] = c / std::sqrt(energy0 * e1 + 1e-20);
        }
        // First lag whose peak is within 10 % of the best one (avoids octave
        // errors towards longer lags).
        for (int lag = minLag; lag <= maxLag; ++lag) best = std::max(best, nacf[lag]);
        if (best < 0.5) continue;
        for (int lag = minLag + 1; lag <= maxLag; ++lag) {
            if (nacf[lag] >= 0.9 * best && nacf[lag] >= nacf[lag - 1] &&
                nacf[lag] >= nacf[lag + 1]) {
                bestLag = lag;
                break;
            }
        }
        if (bestLag == 0) continue;
        // Parabolic refinement of the peak.
        double a = nacf[bestLag - 1], b = nacf[bestLag], c = nacf[bestLag + 1];
        double denom = a - 2 * b + c;
        double shift = denom != 0 ? 0.5 * (a - c) / denom : 0.0;
        f0s.push_back(rate / (bestLag + shift));
    }
    if (f0s.empty()) return 0.0;
    std::nth_element(f0s.begin(), f0s.begin() + f0s.size() / 2, f0s.end());
    return f0s[f0s.size() / 2];
}

// Offset (samples) of `probe` inside `signal` by cross-correlation, or -1.
inline long findOffset(const std::vector<float>& signal, const std::vector<float>& probe) {
    if (probe.empty() || signal.size() < probe.size()) return -1;
    double best = 0;
    long bestAt = -1;
    for (size_t at = 0; at + probe.size() <= signal.size(); ++at) {
        double c = 0;
        for (size_t n = 0; n < probe.size(); ++n) c += double(signal[at + n]) * probe[n];
        if (c > best) {
            best = c;
            bestAt = static_cast<long>(at);
        }
    }
    return bestAt;
}

}  // namespace parlune::tools
