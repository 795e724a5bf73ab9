/*
 * Builds and runs the streaming morph as a DSP unit. createStreamMorphDsp reads the system's mixer
 * rate, prepares the context's morph for that rate and whole mixer blocks, then creates the unit
 * with the context as its instance data. The read callback refreshes the controls once per call
 * and feeds the morph at most one mixer block per process call.
 */
#include "engine/morph_dsp/stream_morph_dsp.h"

#include <algorithm>
#include <cstring>

#include "settings/properties.h"

namespace parlune::engine {

namespace al = audiolib;

// The read callback hands the morph at most kMixerBlockFrames frames per call, so this bounds
// every call by the morph's longest hop.
static_assert(al::kMixerBlockFrames <= voice::StreamMorph::kLongestHop,
              "a mixer block is longer than the streaming morph's longest hop");

al::Result createStreamMorphDsp(al::System& system, al::DSP* dsp, StreamMorphDspContext& context) {
    int rate = 0;
    al::Result result = system.getSoftwareFormat(&rate, nullptr, nullptr);
    if (result != al::Result::Ok) return result;
    context.morph.setControls(context.properties.morphSnapshot());
    // The morph is prepared before the unit exists, so a rate it refuses leaves no unit behind to
    // release.
    if (!context.morph.prepare(rate, al::kMixerBlockFrames)) return al::Result::InvalidParam;

    al::DspDescription description;
    std::strncpy(description.name, kStreamMorphDspName, al::kDspNameLength - 1);
    description.version = 0x00010000;
    description.numInputBuffers = 1;
    description.numOutputBuffers = 1;
    description.read = streamMorphDspRead;
    result = system.createDSP(&description, dsp);
    if (result != al::Result::Ok) return result;
    return dsp->setInstanceData(&context);
}

al::Result streamMorphDspRead(al::DspState* state, float* inBuffer, float* outBuffer,
                              unsigned length, int inChannels, int*) {
    // Only mono blocks are morphed. A negative channel count copies nothing rather than giving a
    // negative length.
    if (inChannels != 1) {
        std::copy(inBuffer, inBuffer + size_t(length) * size_t(std::max(inChannels, 0)), outBuffer);
        return al::Result::Ok;
    }
    auto& context = *static_cast<StreamMorphDspContext*>(state->instanceData);
    context.morph.setControls(context.properties.morphSnapshot());
    // With blocks of B frames, a length of 2.5·B is processed as B, B, then B/2 frames.
    for (unsigned at = 0; at < length; at += al::kMixerBlockFrames) {
        const int frames = static_cast<int>(std::min<unsigned>(al::kMixerBlockFrames, length - at));
        context.morph.process(inBuffer + at, outBuffer + at, frames);
    }
    return al::Result::Ok;
}

}  // namespace parlune::engine
