/*
 * Builds a run's effects chain on the system's master group and switches its units. Both builders
 * first make the morph unit, either the block morph over a shared or private voice state or the
 * streaming morph, and then share one helper that adds the noise unit and the four effects in
 * signal order. Each context is stored in the returned chain, so it outlives the unit that reads
 * it. readEffectFlags turns the stored settings into bypass flags, which applyEffectFlags then
 * sets on the units.
 */
#include "engine/effects_chain.h"

#include "settings/properties.h"

namespace parlune::engine {

namespace al = audiolib;

EffectFlags readEffectFlags() {
    EffectFlags flags;
    flags.echo = settings::properties().get(settings::prop::isDspEchoBipassed);
    flags.chorus = settings::properties().get(settings::prop::isDspChorusBipassed);
    flags.distortion = settings::properties().get(settings::prop::isDspDistortionBipassed);
    flags.tremolo = settings::properties().get(settings::prop::isDspTremoloBipassed);
    // Inverted because the setting says suppression is on, while the flag says bypassed:
    // suppression on gives noise = false.
    flags.noise = !settings::properties().get(settings::prop::isNoiseSuppressed);
    return flags;
}

namespace {
// Creates the noise unit before the chain's morph unit and the four effects
// after it, fetches the master group and inserts each unit at its head in
// signal order, all bypassed.
void addUnitsAroundMorph(al::System& system, EffectsChain& chain) {
    int rate = 0;
    system.getSoftwareFormat(&rate, nullptr, nullptr);
    // At a mixer rate outside the suppressor's range, noise stays a null handle and noiseContext
    // stays null, which applyEffectFlags and noiseDelayFrames both check.
    if (rate >= al::fx::NoiseSuppressor::kMinSampleRate &&
        rate <= al::fx::NoiseSuppressor::kMaxSampleRate) {
        chain.noiseContext = std::make_unique<NoiseDspContext>(rate);
        createNoiseDsp(system, &chain.noise, *chain.noiseContext);
    }
    system.createDSPByType(al::DspType::Echo, &chain.echo);
    system.createDSPByType(al::DspType::Chorus, &chain.chorus);
    system.createDSPByType(al::DspType::Distortion, &chain.distortion);
    system.createDSPByType(al::DspType::Tremolo, &chain.tremolo);
    system.getMasterChannelGroup(&chain.master);
    // Each unit goes in at the head, so the last added processes last.
    if (chain.noise) chain.master.addDSP(0, chain.noise);
    for (al::DSP* unit :
         {&chain.morph, &chain.echo, &chain.chorus, &chain.distortion, &chain.tremolo})
        chain.master.addDSP(0, *unit);
    for (al::DSP* unit :
         {&chain.morph, &chain.echo, &chain.chorus, &chain.distortion, &chain.tremolo})
        unit->setBypass(true);
}
}  // namespace

EffectsChain buildEffectsChain(al::System& system, MorphStateSource source,
                               const settings::PropertyStore& properties) {
    EffectsChain chain;
    // Only a FreshPrivate chain owns a state; the pointer test below then picks it, and otherwise
    // the process-wide state.
    if (source == MorphStateSource::FreshPrivate) chain.privateMorphState = voice::makeMorphState();
    voice::MorphState& state =
        chain.privateMorphState ? *chain.privateMorphState : voice::processMorphState();
    // The context holds references to state and properties, so both must outlive the chain.
    chain.morphContext.reset(new MorphDspContext{state, properties});
    createMorphDsp(system, &chain.morph, *chain.morphContext);
    addUnitsAroundMorph(system, chain);
    return chain;
}

EffectsChain buildStreamEffectsChain(al::System& system,
                                     const settings::PropertyStore& properties) {
    EffectsChain chain;
    chain.streamMorphContext = std::make_unique<StreamMorphDspContext>(properties);
    createStreamMorphDsp(system, &chain.morph, *chain.streamMorphContext);
    addUnitsAroundMorph(system, chain);
    return chain;
}

void applyEffectFlags(EffectsChain& chain, const EffectFlags& flags) {
    chain.echo.setBypass(flags.echo);
    chain.chorus.setBypass(flags.chorus);
    chain.distortion.setBypass(flags.distortion);
    chain.tremolo.setBypass(flags.tremolo);
    // The flag means bypassed, so suppression is its negation.
    if (chain.noise) setNoiseSuppressed(chain.noise, *chain.noiseContext, !flags.noise);
}

int noiseDelayFrames(const EffectsChain& chain) {
    bool bypassed = true;
    // An absent unit leaves bypassed true, so noiseContext is read only when it exists.
    if (chain.noise) chain.noise.getBypass(&bypassed);
    return bypassed ? 0 : chain.noiseContext->suppressor.latencyFrames();
}

const al::ReverbProperties& reverbPreset(bool reverbOn) {
    return reverbOn ? al::fx::kReverbConcertHall : al::fx::kReverbOff;
}

}  // namespace parlune::engine
