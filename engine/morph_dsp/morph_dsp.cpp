#include "engine/morph_dsp/morph_dsp.h"

#include <cstring>

#include "settings/properties.h"
#include "voice/morph_unit.h"

namespace parlune::engine {

namespace al = audiolib;

// One mixer block is morphed as exactly one morph block: with another length
// the morph would pad parts of blocks with silence, or do several blocks'
// work in one callback.
static_assert(voice::kBlockLength == al::kMixerBlockFrames,
              "the morph block and the audio library's mixer block differ in length");

al::DspDescription morphDspDescription() {
    al::DspDescription description;
    std::strncpy(description.name, kMorphDspName, al::kDspNameLength - 1);
    description.version = kMorphDspVersion;
    description.numInputBuffers = 1;
    description.numOutputBuffers = 1;
    description.read = morphDspRead;
    description.userData = kMorphDspUserData;
    return description;
}

al::Result createMorphDsp(al::System& system, al::DSP* dsp, MorphDspContext& context) {
    al::DspDescription description = morphDspDescription();
    al::Result result = system.createDSP(&description, dsp);
    if (result != al::Result::Ok) return result;
    return dsp->setInstanceData(&context);
}

al::Result morphDspRead(al::DspState* state, float* inBuffer, float* outBuffer, unsigned length,
                        int inChannels, int*) {
    // Asked for as the unit always has; neither value steers anything.
    char name[al::kDspNameLength];
    unsigned version = 0;
    void* userData = nullptr;
    state->instance.getInfo(name, &version, nullptr, nullptr, nullptr);
    state->instance.getUserData(&userData);

    const auto& context = *static_cast<const MorphDspContext*>(state->instanceData);
    voice::processMorphBlock(inBuffer, outBuffer, length, inChannels,
                             context.properties.morphSnapshot(), context.state);
    return al::Result::Ok;
}

}  // namespace parlune::engine
