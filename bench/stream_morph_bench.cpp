// Cost of the streaming morph per second of audio at 48 kHz, both voices, at
// hops of 128, 256 and 512 frames, beside the block morph (at its 16 kHz, per
// 1024-frame block) and, when the build found it, Rubber Band's real-time
// shifter with formant preservation at the same rate and hops. Each voice's
// counters:
//   core_pct        CPU time (of the benchmark's thread) per second of
//                   audio, in % of one core
//   added_delay_ms  look-ahead plus the hop (the block morph: its block plus
//                   its block of look-ahead; Rubber Band: its start delay plus
//                   the hop)
// All on the speech sample, resampled to 48 kHz here (libsamplerate). Run
// with --benchmark_repetitions=N for the "least" line of each: the quietest
// run on a shared machine. The
// pitch and formant are ALICE's (human) and GOBLIN's (cartoon); Rubber Band
// shifts by ALICE's pitch ratio, 1.25.
#include <benchmark/benchmark.h>
#include <samplerate.h>
#include <sndfile.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "voice/morph_unit.h"
#include "voice/stream_morph.h"

#ifdef PARLUNE_BENCH_RUBBERBAND
#include <rubberband/RubberBandStretcher.h>
#endif

namespace {

constexpr int kRate = 48000;
const parlune::voice::MorphParams kHuman{false, 1.4f, 1.15f, 3};
const parlune::voice::MorphParams kCartoon{true, 1.4f, 0.75f, 3};

std::vector<float> readSpeech() {
    std::vector<float> out;
    SF_INFO info{};
    SNDFILE* file = sf_open(PARLUNE_SPEECH_WAV, SFM_READ, &info);
    if (!file || info.channels != 1) {
        std::fprintf(stderr, "cannot read the speech sample %s\n", PARLUNE_SPEECH_WAV);
        if (file) sf_close(file);
        return out;
    }
    out.resize(static_cast<size_t>(info.frames));
    out.resize(static_cast<size_t>(sf_readf_float(file, out.data(), info.frames)));
    sf_close(file);
    return out;
}

const std::vector<float>& speech16k() {
    static const std::vector<float> samples = readSpeech();
    return samples;
}

const std::vector<float>& speech48k() {
    static const std::vector<float> samples = [] {
        const std::vector<float>& in = speech16k();
        std::vector<float> out(in.size() * 3 + 16);
        SRC_DATA data{};
        data.data_in = in.data();
        data.input_frames = static_cast<long>(in.size());
        data.data_out = out.data();
        data.output_frames = static_cast<long>(out.size());
        data.src_ratio = 3.0;
        if (in.empty() || src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1) != 0)
            return std::vector<float>();
        out.resize(static_cast<size_t>(data.output_frames_gen));
        return out;
    }();
    return samples;
}

// CPU time of the calling thread, seconds.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

// The figures of one run: `cpuSeconds` spent on `audioSeconds` of audio.
void report(benchmark::State& bench, double cpuSeconds, double audioSeconds, double delayMs) {
    bench.counters["core_pct"] = 100.0 * cpuSeconds / audioSeconds;
    bench.counters["added_delay_ms"] = delayMs;
}

// With --benchmark_repetitions, the least of the runs too: on a shared
// machine the quietest run is the truest.
double least(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void BM_Stream(benchmark::State& bench, const parlune::voice::MorphParams& params) {
    const int hop = static_cast<int>(bench.range(0));
    const std::vector<float>& in = speech48k();
    if (in.size() < size_t(hop)) {
        bench.SkipWithError("no speech sample");
        return;
    }
    parlune::voice::StreamMorph morph;
    morph.setControls(params);
    morph.prepare(kRate, hop);
    std::vector<float> out(static_cast<size_t>(hop));
    const size_t usable = in.size() / hop * hop;
    size_t at = 0;
    const double start = threadSeconds();
    for (auto _ : bench) {
        morph.process(in.data() + at, out.data(), hop);
        benchmark::DoNotOptimize(out.data());
        at = (at + hop) % usable;
    }
    report(bench, threadSeconds() - start, double(bench.iterations()) * hop / kRate,
           1000.0 * (morph.latencyFrames() + hop) / kRate);
    bench.counters["longest_delay_ms"] =
        params.isCartoonMorph ? 1000.0 * (morph.longestCartoonDelayFrames() + hop) / kRate
                              : 1000.0 * (morph.latencyFrames() + hop) / kRate;
}

void BM_StreamHuman(benchmark::State& bench) { BM_Stream(bench, kHuman); }
void BM_StreamCartoon(benchmark::State& bench) { BM_Stream(bench, kCartoon); }
BENCHMARK(BM_StreamHuman)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("least", least);
BENCHMARK(BM_StreamCartoon)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("least", least);

// The block morph at its own rate and block: 64 ms of audio per call.
void BM_Block(benchmark::State& bench, const parlune::voice::MorphParams& params) {
    using parlune::voice::kBlockLength;
    const std::vector<float>& in = speech16k();
    if (in.size() < size_t(kBlockLength)) {
        bench.SkipWithError("no speech sample");
        return;
    }
    auto state = parlune::voice::makeMorphState();
    std::vector<float> out(kBlockLength);
    const size_t usable = in.size() / kBlockLength * kBlockLength;
    size_t at = 0;
    const double start = threadSeconds();
    for (auto _ : bench) {
        parlune::voice::processMorphBlock(in.data() + at, out.data(), kBlockLength, 1, params,
                                          *state);
        benchmark::DoNotOptimize(out.data());
        at = (at + kBlockLength) % usable;
    }
    // A block in, and the human voice's grains from the block before it.
    const double blockMs = 1000.0 * kBlockLength / parlune::voice::kMorphSampleRate;
    report(bench, threadSeconds() - start,
           double(bench.iterations()) * kBlockLength / parlune::voice::kMorphSampleRate,
           params.isCartoonMorph ? blockMs : 2.0 * blockMs);
}

void BM_BlockHuman16k(benchmark::State& bench) { BM_Block(bench, kHuman); }
void BM_BlockCartoon16k(benchmark::State& bench) { BM_Block(bench, kCartoon); }
BENCHMARK(BM_BlockHuman16k)->Unit(benchmark::kMicrosecond)->ComputeStatistics("least", least);
BENCHMARK(BM_BlockCartoon16k)->Unit(benchmark::kMicrosecond)->ComputeStatistics("least", least);

#ifdef PARLUNE_BENCH_RUBBERBAND
// Rubber Band's real-time shifter, formants preserved, fed and drained hop by
// hop as an audio callback would.
void BM_RubberBand(benchmark::State& bench, RubberBand::RubberBandStretcher::Options engine) {
    using RubberBand::RubberBandStretcher;
    const int hop = static_cast<int>(bench.range(0));
    const std::vector<float>& in = speech48k();
    if (in.size() < size_t(hop)) {
        bench.SkipWithError("no speech sample");
        return;
    }
    RubberBandStretcher shifter(kRate, 1,
                                RubberBandStretcher::OptionProcessRealTime |
                                    RubberBandStretcher::OptionFormantPreserved |
                                    RubberBandStretcher::OptionPitchHighConsistency | engine,
                                1.0, 1.25);
    shifter.setMaxProcessSize(static_cast<size_t>(hop));
    std::vector<float> out(static_cast<size_t>(hop) * 4);
    const size_t usable = in.size() / hop * hop;
    size_t at = 0;
    const double start = threadSeconds();
    for (auto _ : bench) {
        const float* input = in.data() + at;
        shifter.process(&input, static_cast<size_t>(hop), false);
        float* output = out.data();
        while (shifter.available() > 0) {
            const size_t got =
                shifter.retrieve(&output, std::min<size_t>(out.size(), shifter.available()));
            if (got == 0) break;
        }
        benchmark::DoNotOptimize(out.data());
        at = (at + hop) % usable;
    }
    report(bench, threadSeconds() - start, double(bench.iterations()) * hop / kRate,
           1000.0 * (double(shifter.getStartDelay()) + hop) / kRate);
}

void BM_RubberBandFaster(benchmark::State& bench) {
    BM_RubberBand(bench, RubberBand::RubberBandStretcher::OptionEngineFaster);
}
void BM_RubberBandFiner(benchmark::State& bench) {
    BM_RubberBand(bench, RubberBand::RubberBandStretcher::OptionEngineFiner);
}
BENCHMARK(BM_RubberBandFaster)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("least", least);
BENCHMARK(BM_RubberBandFiner)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("least", least);
#endif

}  // namespace

BENCHMARK_MAIN();
