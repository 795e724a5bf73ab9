// The streaming voice morph: the block morph's two voices, driven by the same
// four controls with the same meaning, computed sample by sample on whatever
// hop the caller brings, at the caller's own rate (16 and 48 kHz alike; the
// whole band is morphed). Its look-ahead is small and published: 19 ms in the
// human mode (grains of up to 16 ms must have arrived whole before they are
// shaped) and 8 ms in the cartoon mode (the centre of its pitch delay line,
// which wanders between 0 and 16 ms at pitches other than 1), against the
// block morph's 64 ms blocks plus a block of look-ahead.
//
// Human: a running pitch tracker (normalised difference function over the
// last 40 ms, decimated to about 8 kHz), pitch marks one period apart on the
// peaks of the input low-passed at 1 kHz, grains of up to two periods cut
// around them and shaped by the block morph's grain shaper (its envelope
// frequency scale), laid down one new period apart; unvoiced grains keep their
// own 6 ms spacing. Cartoon: order-20 (16 kHz) to order-40 (48 kHz) LPC on
// 32 or 21 ms frames every 8 or 11 ms, the envelope warped along the block
// morph's map and read at 1/pitch of each frequency, an order-40 to 56
// synthesis filter fitted to it, driven by the residual shifted in pitch in a
// delay line that splices whole periods.
//
//   StreamMorph morph;
//   morph.prepare(48000, 256);            // before the stream starts
//   morph.setControls({false, 1.4f, 1.15f, 3});  // any thread, any time
//   morph.process(in, out, 256);          // the audio callback
//
// The output does not depend on how the input is cut into calls: for the
// same input and controls, hops of 64 and of 1024 frames give the same
// samples (a control change takes effect at the start of the call that
// follows it, ramped over 10 ms; a mode change crossfades over 20 ms).
//
// Thread contract, per method below. The audio thread owns process() and
// reset(); setControls() and the latency queries may run on any thread at
// the same time. Nothing the audio thread calls allocates, locks or logs.
#pragma once

#include <atomic>
#include <cstdint>

#include "voice/morph_params.h"
#include "voice/stream_analysis.h"
#include "voice/stream_cartoon.h"
#include "voice/stream_human.h"

namespace parlune::voice {

class StreamMorph {
public:
    static constexpr int kShortestHop = 64;
    static constexpr int kLongestHop = 1024;
    static constexpr double kLowestRate = 8000.0;
    static constexpr double kHighestRate = 192000.0;

    StreamMorph();
    StreamMorph(const StreamMorph&) = delete;
    StreamMorph& operator=(const StreamMorph&) = delete;

    // Sizes every buffer for the rate and starts from silence with the
    // controls last set (the start-up voice before any). False, leaving the
    // morph unprepared, for a rate outside 8 to 192 kHz or a hop outside 64
    // to 1024. Allocates: call it while no audio thread runs process().
    bool prepare(double sampleRate, int maxHop);
    bool prepared() const { return sampleRate_ > 0.0; }
    double sampleRate() const { return sampleRate_; }

    // Morphs `frames` mono samples (at most the prepared hop); in and out may
    // be the same buffer. Non-finite input reads as silence and input beyond
    // full scale is clipped to it; the output is always finite and within
    // full scale. Unprepared, it writes silence. Audio thread: no allocation,
    // no lock, no I/O.
    void process(const float* in, float* out, int frames);

    // The four controls as the block morph reads them (warp is read and not
    // used there either). Values outside the pad's ranges are held to the
    // block morph's bounds. Any thread; lock-free (atomics). The next
    // process() call ramps to them.
    void setControls(const MorphParams& params);
    MorphParams controls() const;

    // The look-ahead the morph adds in the mode the controls select (or in
    // the one named), in frames at the prepared rate: the delay of the output
    // behind the input on top of the caller's own hop. Any thread; constant
    // once prepared.
    int latencyFrames() const;
    int latencyFrames(bool cartoon) const;
    // The cartoon delay line's longest delay (its delay wanders between about
    // zero and this at pitches other than 1; latencyFrames is its centre).
    int longestCartoonDelayFrames() const;

    // Back to silence, the controls' ramps finished. Audio thread (or while
    // no process() call runs); no allocation.
    void reset();

private:
    // A control ramped linearly to its target over a fixed time.
    struct Smoothed {
        double value = 0, target = 0, step = 0;
        int remaining = 0;
        void aim(double to, int frames) {
            target = to;
            remaining = frames;
            step = (to - value) / frames;
        }
        void snap(double to) {
            value = target = to;
            remaining = 0;
        }
        double advance() {
            if (remaining > 0) value = --remaining == 0 ? target : value + step;
            return value;
        }
    };
    void startMode(bool cartoon);

    double sampleRate_ = 0.0;
    int maxHop_ = 0;
    int rampFrames_ = 0, modeFadeFrames_ = 0;
    std::atomic<bool> targetCartoon_;
    std::atomic<float> targetPitch_, targetFormant_;
    std::atomic<int> targetWarp_;
    // Audio-thread state.
    float aimedPitch_ = 1.0f, aimedFormant_ = 1.5f;
    Smoothed pitch_, formant_;
    bool cartoon_ = true;
    int modeFade_ = 0;  // frames left of the crossfade from the other mode
    stream::StreamAnalysis analysis_;
    stream::StreamHuman human_;
    stream::StreamCartoon cartoonVoice_;
};

}  // namespace parlune::voice
