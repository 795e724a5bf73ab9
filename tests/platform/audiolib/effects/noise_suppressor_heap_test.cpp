// The noise suppressor touches no heap once built: process() in blocks of
// every kind, parameter changes and reset() between them, on noisy input
// with non-finite samples in it, at the classic and low-latency rates. Its
// own executable: the watch replaces malloc here (tests/support/heap_watch.h).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/audiolib/effects/noise_suppressor.h"
#include "tests/support/heap_watch.h"
#include "tests/support/test_support.h"

namespace fx = parlune::audiolib::fx;

TEST(NoiseSuppressorHeap, ProcessResetAndParametersAllocateNothing) {
    if (!parlune::test::heapWatchAvailable()) GTEST_SKIP() << "no heap watch under this sanitizer";
    for (int rate : {16000, 48000}) {
        SCOPED_TRACE(rate);
        std::vector<float> in = parlune::test::whiteNoise(static_cast<size_t>(rate), 7);
        for (float& v : in) v *= 0.1f;
        in[1000] = NAN;
        std::vector<float> out(in.size());
        fx::NoiseSuppressor unit(rate);
        const int hops[] = {1, 17, 240, 1024, 480, 3};
        long calls = 0;
        {
            parlune::test::HeapWatch watch;
            size_t at = 0;
            for (int round = 0; at < in.size(); ++round) {
                const int n = std::min<int>(hops[round % 6], static_cast<int>(in.size() - at));
                unit.process(in.data() + at, out.data() + at, n);
                at += n;
                if (round % 50 == 0)
                    unit.setParameterFloat(fx::NoiseSuppressor::kMaxAttenuation,
                                           -10.0f * (round % 4));
                if (round == 300) unit.reset();
            }
            calls = watch.calls();
        }
        EXPECT_EQ(calls, 0);
    }
}

// The watch itself sees a heap call on its thread.
TEST(NoiseSuppressorHeap, TheWatchSeesAllocations) {
    if (!parlune::test::heapWatchAvailable()) GTEST_SKIP() << "no heap watch under this sanitizer";
    parlune::test::HeapWatch watch;
    auto* p = new std::vector<float>(100);
    delete p;
    EXPECT_GE(watch.calls(), 2);
}
