// The four voice controls the morph unit reads once per block, their limits
// and the voice every start begins with. The pad, the presets, the renderer,
// the tools and the remote control read them from here.
#pragma once

namespace parlune::voice {

struct MorphParams {
    bool isCartoonMorph = true;
    float pitch = 1.0f;    // cartoon: pitch ratio; human: mapped to the period factor
    float formant = 1.5f;  // human: envelope frequency scale; cartoon: warp strength
    int warp = 1;          // read and not used
};

// The pitch control's range; the morph holds any other value inside it.
constexpr double kLowestPitch = 0.65;
constexpr double kHighestPitch = 1.7;
// The formant control's widest range (the cartoon mode's; the human mode's
// pad offers 0.8 to 1.2 of it).
constexpr double kLowestFormant = -0.5;
constexpr double kHighestFormant = 2.5;

// The voice of a fresh start: cartoon, pitch 1, formant 1.5, warp 1.
constexpr MorphParams kStartVoice{};

}  // namespace parlune::voice
