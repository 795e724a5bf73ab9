/*
 * Runs each input sample through one shared analysis and then through the human grain voice, the
 * cartoon LPC voice, or both while a mode change crossfades. Controls reach the audio thread
 * through atomics and are read once per process() call, so a change made mid-call waits for the
 * next one. Pitch and formant then ramp linearly over rampFrames_. Per sample the order is fixed:
 * push the input, restart the newly taken mode if switching, place human marks, advance the ramps,
 * run the voices, blend and clamp.
 */
#include "voice/stream_morph.h"

#include <algorithm>
#include <cmath>

#include "voice/cartoon_morph.h"
#include "voice/human_morph.h"

namespace parlune::voice {
namespace {

constexpr double kControlRampSeconds = 0.010;
constexpr double kModeFadeSeconds = 0.020;
// Input kept for the modes to read back: the cartoon's analysis window and
// delay line, the human grains' look-back.
constexpr double kHistorySeconds = 0.1;
constexpr double kPi = 3.14159265358979323846;

// The block morph's human mapping from the pitch control to the period
// factor (morph_unit.cpp): 1 - (p - 1) / 2 above 1, 1 + 2 (1 - p) below,
// held to 0.65 .. 1.7. Continuous at 1, so a ramped control ramps the factor.
double periodFactor(double pitch) {
    // Worked values: pitch 1.4 gives 1 - 0.2 = 0.8 (shorter periods, higher voice); pitch 0.5
    // gives 1 + 1 = 2, which the clamp then holds to its upper bound.
    const double q = pitch >= 1.0 ? 1.0 - (pitch - 1.0) * 0.5 : (1.0 - pitch) * 2.0 + 1.0;
    return std::clamp(q, kLowestPitchFactor, kHighestPitchFactor);
}

// The cartoon voice takes the pitch control itself as its ratio, only held to the cartoon range.
double cartoonRatio(double pitch) {
    return std::clamp(pitch, double(kCartoonPitchMin), double(kCartoonPitchMax));
}

// The human envelope scale, held to the grain shaper's axis (0 .. 2).
double formantScale(double formant) { return std::clamp(formant, 0.0, 2.0); }

// Applied to input before analysis, so NaN or infinite samples never enter the voices' histories.
float sanitised(float x) {
    if (!std::isfinite(x)) return 0.0f;
    return std::clamp(x, -1.0f, 1.0f);
}

}  // namespace

StreamMorph::StreamMorph() {
    // A default MorphParams gives the start-up voice, which prepare() and reset() pick up through
    // controls().
    const MorphParams startup;
    targetCartoon_.store(startup.isCartoonMorph);
    targetPitch_.store(startup.pitch);
    targetFormant_.store(startup.formant);
    targetWarp_.store(startup.warp);
}

bool StreamMorph::prepare(double sampleRate, int maxHop) {
    // Written as a negated range so that a NaN rate also fails.
    if (!(sampleRate >= kLowestRate && sampleRate <= kHighestRate)) return false;
    if (maxHop < kShortestHop || maxHop > kLongestHop) return false;
    maxHop_ = maxHop;
    rampFrames_ = std::max(1, static_cast<int>(std::lround(kControlRampSeconds * sampleRate)));
    modeFadeFrames_ = std::max(1, static_cast<int>(std::lround(kModeFadeSeconds * sampleRate)));
    analysis_.prepare(sampleRate, kHistorySeconds);
    human_.prepare(sampleRate);
    cartoonVoice_.prepare(sampleRate);
    // Set only after every part is sized, because prepared() tests it and reset() below returns
    // early without it.
    sampleRate_ = sampleRate;
    reset();
    return true;
}

// The mode flag is stored last with release and loaded first with acquire in controls(), so a
// reader that sees a new mode also sees the values stored before it in the same call.
void StreamMorph::setControls(const MorphParams& params) {
    // NaN reads as the block morph reads it: pitch 1; a formant of 0 (cartoon:
    // no warp) is held by formantScale and WarpMap's own bounds.
    targetPitch_.store(std::isnan(params.pitch) ? 1.0f : params.pitch, std::memory_order_relaxed);
    targetFormant_.store(std::isfinite(params.formant) ? params.formant : 1.0f,
                         std::memory_order_relaxed);
    targetWarp_.store(params.warp, std::memory_order_relaxed);
    targetCartoon_.store(params.isCartoonMorph, std::memory_order_release);
}

MorphParams StreamMorph::controls() const {
    MorphParams params;
    params.isCartoonMorph = targetCartoon_.load(std::memory_order_acquire);
    params.pitch = targetPitch_.load(std::memory_order_relaxed);
    params.formant = targetFormant_.load(std::memory_order_relaxed);
    params.warp = targetWarp_.load(std::memory_order_relaxed);
    return params;
}

int StreamMorph::latencyFrames() const {
    return latencyFrames(targetCartoon_.load(std::memory_order_relaxed));
}

int StreamMorph::latencyFrames(bool cartoon) const {
    if (!prepared()) return 0;
    return cartoon ? cartoonVoice_.latencyFrames() : human_.latencyFrames();
}

int StreamMorph::longestCartoonDelayFrames() const {
    return prepared() ? cartoonVoice_.longestDelay() : 0;
}

// Snaps both ramps to the current controls instead of ramping, then restarts the selected mode
// with no crossfade.
void StreamMorph::reset() {
    if (!prepared()) return;
    const MorphParams params = controls();
    aimedPitch_ = params.pitch;
    aimedFormant_ = params.formant;
    pitch_.snap(params.pitch);
    formant_.snap(params.formant);
    analysis_.reset();
    human_.reset();
    cartoonVoice_.reset();
    cartoon_ = params.isCartoonMorph;
    modeFade_ = 0;
    startMode(cartoon_);
}

void StreamMorph::startMode(bool cartoon) {
    if (cartoon)
        cartoonVoice_.restart(analysis_, cartoonRatio(pitch_.value), formant_.value);
    else
        human_.restart(analysis_);
}

void StreamMorph::process(const float* in, float* out, int frames) {
    if (!out || frames <= 0) return;
    if (!prepared() || !in) {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    const MorphParams params = controls();
    // Comparing with the last aimed value keeps an unchanged target from restarting the ramp on
    // every call.
    if (params.pitch != aimedPitch_) {
        aimedPitch_ = params.pitch;
        pitch_.aim(params.pitch, rampFrames_);
    }
    if (params.formant != aimedFormant_) {
        aimedFormant_ = params.formant;
        formant_.aim(params.formant, rampFrames_);
    }
    bool switching = false;
    // A new switch waits until any running crossfade has ended; a toggle during one is taken up by
    // a later call.
    if (params.isCartoonMorph != cartoon_ && modeFade_ == 0) {
        cartoon_ = params.isCartoonMorph;
        modeFade_ = modeFadeFrames_;
        switching = true;
    }
    for (int i = 0; i < frames; ++i) {
        const bool humanRuns = !cartoon_ || modeFade_ > 0 || switching;
        const bool cartoonRuns = cartoon_ || modeFade_ > 0;
        // Tracking follows whether the human voice runs, so the cartoon mode alone leaves it off.
        analysis_.setTracking(humanRuns);
        analysis_.push(sanitised(in[i]));
        // Restarted after the push so the new mode's marks or frame can use this sample.
        if (switching) {
            startMode(cartoon_);
            switching = false;
        }
        if (humanRuns) human_.followInput(analysis_);
        const double pitch = pitch_.advance();
        const double formant = formant_.advance();
        const double human =
            humanRuns ? human_.next(analysis_, periodFactor(pitch), formantScale(formant)) : 0.0;
        const double cartoon =
            cartoonRuns ? cartoonVoice_.next(analysis_, cartoonRatio(pitch), formant) : 0.0;
        double y = cartoon_ ? cartoon : human;
        if (modeFade_ > 0) {
            // Raised-cosine crossfade from the mode left to the mode taken.
            const double gain =
                0.5 * (1.0 - std::cos(kPi * (modeFadeFrames_ - modeFade_) / modeFadeFrames_));
            const double left = cartoon_ ? human : cartoon;
            y = left + (y - left) * gain;
            --modeFade_;
        }
        // Final guard: whatever either voice returns, the output is finite and within full scale.
        out[i] = std::isfinite(y) ? static_cast<float>(std::clamp(y, -1.0, 1.0)) : 0.0f;
    }
}

}  // namespace parlune::voice
