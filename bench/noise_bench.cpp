// The noise suppressor's figures, and the same for the two libraries it was
// chosen from: speexdsp's preprocessor at other frame lengths and
// attenuations (behind the same high-pass, without the product's denormal
// flushing) and, when the build found it, WebRTC's audio processing (noise
// suppression only, with and without its high-pass), each fed through the
// same frame buffering so any hop can reach it. On the speech sample with a
// fan running at 10 dB SNR (tools/lib/noisy_speech.h), at 16 kHz in the
// classic chain's 1024-frame blocks and at 48 kHz in 240-frame hops:
//   pause_before_db / pause_after_db  noise level in the speech pauses, dBFS
//   reduction_db                      how far the suppressor brought it down
//   f0_ratio                          median F0 of the voice after / before
//                                     (before: the voice alone, without the
//                                     noise; the first line, the noisy input)
//   delay_ms / measured_ms            the delay the unit declares, and the one
//                                     found by cross-correlation (the pauses
//                                     and the F0 are read on that timeline)
// Then CPU per second of audio (core_pct, in % of one core) from Google
// Benchmark, on the noisy speech and on silence after it; run with
// --benchmark_repetitions=N for the "least" line of each.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <speex/speex_preprocess.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audiolib/effects/frame_fifo.h"
#include "platform/audiolib/effects/high_pass.h"
#include "platform/audiolib/effects/noise_suppressor.h"
#include "tools/lib/noisy_speech.h"
#include "tools/lib/signal_measures.h"

#ifdef PARLUNE_BENCH_WEBRTC
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#endif

namespace {

namespace tools = parlune::tools;
using parlune::audiolib::fx::NoiseSuppressor;
using parlune::audiolib::fx::detail::FrameFifo;
using parlune::audiolib::fx::detail::HighPass;

constexpr double kSnrDb = 10.0;

// One suppressor under test: process() as an audio callback calls it, and
// the delay it declares.
class Candidate {
public:
    virtual ~Candidate() = default;
    virtual void process(const float* in, float* out, int frames) = 0;
    virtual int latencyFrames() const = 0;
};

class Product : public Candidate {
public:
    Product(int rate, float attenuationDb) : unit_(rate) {
        unit_.setParameterFloat(NoiseSuppressor::kMaxAttenuation, attenuationDb);
    }
    void process(const float* in, float* out, int frames) override {
        unit_.process(in, out, frames);
    }
    int latencyFrames() const override { return unit_.latencyFrames(); }

private:
    NoiseSuppressor unit_;
};

// speexdsp's preprocessor at a frame length of `frameMs`, denoising only,
// at most `suppressDb` of attenuation, behind the product's high-pass.
class Speex : public Candidate {
public:
    Speex(int rate, int frameMs, int suppressDb)
        : fifo_(rate * frameMs / 1000),
          pcm_(static_cast<size_t>(fifo_.frameLength())),
          highPass_(rate) {
        state_ = speex_preprocess_state_init(fifo_.frameLength(), rate);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppressDb);
    }
    ~Speex() override { speex_preprocess_state_destroy(state_); }
    void process(const float* in, float* out, int frames) override {
        fifo_.process(in, out, frames, [this](const float* frameIn, float* frameOut) {
            const int n = fifo_.frameLength();
            for (int i = 0; i < n; ++i)
                pcm_[i] = static_cast<spx_int16_t>(std::lrint(
                    std::clamp(highPass_.run(frameIn[i]), -1.0f, 32767.0f / 32768.0f) * 32768.0f));
            speex_preprocess_run(state_, pcm_.data());
            for (int i = 0; i < n; ++i) frameOut[i] = pcm_[i] / 32768.0f;
        });
    }
    // The preprocessor's overlap-add hands a frame out one frame late.
    int latencyFrames() const override { return fifo_.delayFrames() + fifo_.frameLength(); }

private:
    FrameFifo fifo_;
    std::vector<spx_int16_t> pcm_;
    HighPass highPass_;
    SpeexPreprocessState* state_ = nullptr;
};

#ifdef PARLUNE_BENCH_WEBRTC
// WebRTC's audio processing with noise suppression only (and its own
// high-pass, when asked), in its 10 ms frames. It declares only the
// gathering's delay; the table's measured column shows what the library
// adds (its suppressor's window overlap, and at 48 kHz its band split).
class WebRtc : public Candidate {
public:
    WebRtc(int rate, webrtc::NoiseSuppression::Level level, bool highPass) : fifo_(rate / 100) {
        apm_.reset(webrtc::AudioProcessing::Create());
        const webrtc::StreamConfig stream(rate, 1);
        apm_->Initialize({{stream, stream, stream, stream}});
        apm_->noise_suppression()->set_level(level);
        apm_->noise_suppression()->Enable(true);
        apm_->high_pass_filter()->Enable(highPass);
        stream_ = stream;
    }
    void process(const float* in, float* out, int frames) override {
        fifo_.process(in, out, frames, [this](const float* frameIn, float* frameOut) {
            apm_->ProcessStream(&frameIn, stream_, stream_, &frameOut);
        });
    }
    int latencyFrames() const override { return fifo_.delayFrames(); }

private:
    FrameFifo fifo_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::StreamConfig stream_;
};
#endif

struct Variant {
    std::string name;
    std::function<std::unique_ptr<Candidate>(int rate)> make;
};

const std::vector<Variant>& variants() {
    static const std::vector<Variant> all = {
        {"product_-30dB", [](int rate) { return std::make_unique<Product>(rate, -30); }},
        {"product_-40dB", [](int rate) { return std::make_unique<Product>(rate, -40); }},
        {"product_-50dB", [](int rate) { return std::make_unique<Product>(rate, -50); }},
        {"speex_4ms_-30dB", [](int rate) { return std::make_unique<Speex>(rate, 4, -30); }},
        {"speex_5ms_-30dB", [](int rate) { return std::make_unique<Speex>(rate, 5, -30); }},
        {"speex_10ms_-30dB", [](int rate) { return std::make_unique<Speex>(rate, 10, -30); }},
        {"speex_10ms_-40dB", [](int rate) { return std::make_unique<Speex>(rate, 10, -40); }},
#ifdef PARLUNE_BENCH_WEBRTC
        {"webrtc_high",
         [](int rate) {
             return std::make_unique<WebRtc>(rate, webrtc::NoiseSuppression::kHigh, false);
         }},
        {"webrtc_high_hpf",
         [](int rate) {
             return std::make_unique<WebRtc>(rate, webrtc::NoiseSuppression::kHigh, true);
         }},
        {"webrtc_veryhigh_hpf",
         [](int rate) {
             return std::make_unique<WebRtc>(rate, webrtc::NoiseSuppression::kVeryHigh, true);
         }},
#endif
    };
    return all;
}

int hopAt(int rate) { return rate == 16000 ? 1024 : 240; }

std::vector<float> readSpeech() {
    std::vector<float> out;
    SF_INFO info{};
    SNDFILE* file = sf_open(PARLUNE_SPEECH_WAV, SFM_READ, &info);
    if (!file || info.channels != 1 || info.samplerate != 16000) {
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

const tools::NoisySpeech& fixture(int rate) {
    static const tools::NoisySpeech at16 =
        tools::makeNoisySpeech(speech16k(), 16000, 16000, kSnrDb);
    static const tools::NoisySpeech at48 =
        tools::makeNoisySpeech(speech16k(), 16000, 48000, kSnrDb);
    return rate == 16000 ? at16 : at48;
}

std::vector<float> run(Candidate& unit, const std::vector<float>& in, int hop) {
    std::vector<float> out(in.size());
    for (size_t at = 0; at < in.size(); at += hop) {
        const int n = static_cast<int>(std::min<size_t>(hop, in.size() - at));
        unit.process(in.data() + at, out.data() + at, n);
    }
    return out;
}

// The output's delay against the voice alone, by cross-correlation over two
// seconds of speech.
long measuredDelay(const std::vector<float>& out, const tools::NoisySpeech& s) {
    const size_t start = static_cast<size_t>(s.rate) * 2, length = static_cast<size_t>(s.rate) * 2;
    const size_t search = static_cast<size_t>(s.rate) / 20;  // 50 ms
    if (out.size() < start + length + search) return -1;
    const std::vector<float> probe(s.clean.begin() + start, s.clean.begin() + start + length);
    const std::vector<float> window(out.begin() + start, out.begin() + start + length + search);
    return tools::findOffset(window, probe);
}

void printQuality() {
    std::printf("%-20s %5s %15s %14s %12s %8s %9s %13s\n", "unit", "rate", "pause_before_db",
                "pause_after_db", "reduction_db", "f0_ratio", "delay_ms", "measured_ms");
    for (int rate : {16000, 48000}) {
        const tools::NoisySpeech& s = fixture(rate);
        const double f0Before = tools::medianF0(s.clean, rate);
        std::printf("%-20s %5d %15s %14s %12s %8.4f\n", "(no suppressor)", rate, "", "", "",
                    tools::medianF0(tools::voicePart(s.noisy, s), rate) / f0Before);
        const double before = tools::pauseLevelDb(s.noisy, s);
        for (const Variant& v : variants()) {
            auto unit = v.make(rate);
            const std::vector<float> out = run(*unit, s.noisy, hopAt(rate));
            // Measured on the output, so a unit that declares too little is
            // still judged on its own timeline.
            const long declared = unit->latencyFrames(), measured = measuredDelay(out, s);
            const size_t delay = static_cast<size_t>(measured >= 0 ? measured : declared);
            const double after = tools::pauseLevelDb(out, s, delay);
            const double f0After = tools::medianF0(tools::voicePart(out, s, delay), rate);
            std::printf("%-20s %5d %15.1f %14.1f %12.1f %8.4f %9.2f %13.2f\n", v.name.c_str(), rate,
                        before, after, before - after, f0After / f0Before, 1000.0 * declared / rate,
                        1000.0 * measured / rate);
        }
    }
    std::fflush(stdout);
}

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

double least(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// CPU per second of audio, one hop per iteration over the noisy speech, or
// over silence after it (a muted or gated microphone: the case where
// running averages decay towards denormals).
void BM_Suppress(benchmark::State& bench, size_t variant, int rate, bool silent) {
    const int hop = hopAt(rate);
    const std::vector<float>& noisy = fixture(rate).noisy;
    const std::vector<float> zeros(noisy.size(), 0.0f);
    const std::vector<float>& in = silent ? zeros : noisy;
    auto unit = variants()[variant].make(rate);
    std::vector<float> out(static_cast<size_t>(hop));
    for (size_t at = 0; silent && at + hop <= noisy.size(); at += hop)
        unit->process(noisy.data() + at, out.data(), hop);
    const size_t usable = in.size() / hop * hop;
    size_t at = 0;
    const double start = threadSeconds();
    for (auto _ : bench) {
        unit->process(in.data() + at, out.data(), hop);
        benchmark::DoNotOptimize(out.data());
        at = (at + hop) % usable;
    }
    const double audioSeconds = double(bench.iterations()) * hop / rate;
    bench.counters["core_pct"] = 100.0 * (threadSeconds() - start) / audioSeconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (speech16k().empty()) {
        std::fprintf(stderr, "cannot read the speech sample\n");
        return 1;
    }
    printQuality();
    for (size_t v = 0; v < variants().size(); ++v)
        for (int rate : {16000, 48000})
            for (bool silent : {false, true})
                benchmark::RegisterBenchmark(("BM_Suppress/" + variants()[v].name + "/" +
                                              std::to_string(rate) + (silent ? "/silence" : ""))
                                                 .c_str(),
                                             [v, rate, silent](benchmark::State& bench) {
                                                 BM_Suppress(bench, v, rate, silent);
                                             })
                    ->Unit(benchmark::kMicrosecond)
                    ->ComputeStatistics("least", least);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
