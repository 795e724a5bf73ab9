#include "platform/audiolib/effects/noise_suppressor.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audiolib/effects/frame_fifo.h"
#include "platform/audiolib/effects/high_pass.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace parlune::audiolib::fx {

namespace {

// speexdsp's preprocessor with denoising only (no gain control, no
// dereverberation): the voice's level and pitch stay as they were. 5 ms
// frames: the gathering delay (a frame less a sample) plus the
// preprocessor's overlap-add (a frame) stays under 10 ms. 10 ms frames take
// the fan down by a few dB more at 16 kHz (bench/noise_bench.cpp) but double
// the delay.
constexpr int kFrameMs = 5;

constexpr ParameterInfo kParameters[] = {
    {"Max attenuation", "dB", -60.0f, 0.0f, -40.0f},
};

int frameLengthAt(int sampleRate) { return sampleRate * kFrameMs / 1000; }

// The preprocessor's running averages decay into the denormal range when
// the input goes silent, which made a silent second cost it three to five
// times a noisy one; flushing them to zero while it runs keeps the cost flat.
// The caller's flags are put back afterwards.
class DenormalsAsZero {
public:
#if defined(__SSE__)
    DenormalsAsZero() : saved_(_mm_getcsr()) {
        _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
    }
    ~DenormalsAsZero() { _mm_setcsr(saved_); }

private:
    static constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;
    unsigned saved_;
#endif
};

}  // namespace

struct NoiseSuppressor::State {
    explicit State(int sampleRate)
        : fifo(frameLengthAt(sampleRate)),
          pcm(static_cast<size_t>(fifo.frameLength())),
          highPass(sampleRate) {
        preprocess = speex_preprocess_state_init(fifo.frameLength(), sampleRate);
        int off = 0;
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    }
    ~State() { speex_preprocess_state_destroy(preprocess); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void processFrame(const float* in, float* out, int attenuationDb) {
        if (attenuationDb != appliedAttenuationDb) {
            speex_preprocess_ctl(preprocess, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &attenuationDb);
            appliedAttenuationDb = attenuationDb;
        }
        const int n = fifo.frameLength();
        for (int i = 0; i < n; ++i) {
            // Clipped to full scale before the filter so its state stays
            // finite; NaN fails both comparisons and becomes silence.
            const float v = in[i] >= -1.0f ? std::min(in[i], 1.0f) : (in[i] < -1.0f ? -1.0f : 0.0f);
            const float filtered = std::clamp(highPass.run(v) * 32768.0f, -32768.0f, 32767.0f);
            pcm[i] = static_cast<spx_int16_t>(std::lrint(filtered));
        }
        {
            DenormalsAsZero flushing;
            speex_preprocess_run(preprocess, pcm.data());
        }
        if (silenceNextFrame) {
            // This frame's output is the overlap of audio from before reset().
            std::fill(out, out + n, 0.0f);
            silenceNextFrame = false;
            return;
        }
        for (int i = 0; i < n; ++i) out[i] = pcm[i] * (1.0f / 32768.0f);
    }

    detail::FrameFifo fifo;
    std::vector<spx_int16_t> pcm;
    detail::HighPass highPass;
    SpeexPreprocessState* preprocess = nullptr;
    int appliedAttenuationDb = 1;  // none yet: the first frame sets it
    bool silenceNextFrame = false;
};

NoiseSuppressor::NoiseSuppressor(int sampleRate)
    : sampleRate_(sampleRate),
      // The gathering's delay, and a frame more: each frame the preprocessor
      // runs hands out the one before it, finished by overlap-add.
      latencyFrames_(2 * frameLengthAt(sampleRate) - 1),
      params_(kParameters) {
    if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate)
        throw std::invalid_argument("noise suppressor: unsupported sample rate " +
                                    std::to_string(sampleRate));
    state_ = std::make_unique<State>(sampleRate);
}

NoiseSuppressor::~NoiseSuppressor() = default;

const ParameterInfo* NoiseSuppressor::parameterInfo(int index) {
    return index >= 0 && index < kParameterCount ? &kParameters[index] : nullptr;
}

void NoiseSuppressor::process(const float* in, float* out, int frames) {
    if (frames <= 0) return;
    const int attenuationDb = static_cast<int>(std::lrint(params_[kMaxAttenuation]));
    State& s = *state_;
    s.fifo.process(in, out, frames, [&s, attenuationDb](const float* frameIn, float* frameOut) {
        s.processFrame(frameIn, frameOut, attenuationDb);
    });
}

void NoiseSuppressor::reset() {
    // The preprocessor cannot be built again without allocating, so it keeps
    // the noise it has learnt (a microphone's noise outlives a stream
    // restart, and the estimate keeps following it anyway); only its overlap
    // with the audio before is dropped.
    State& s = *state_;
    s.fifo.reset();
    s.highPass.clear();
    s.silenceNextFrame = true;
}

}  // namespace parlune::audiolib::fx
