/*
 * Reads the live chain's command-line options, writes them into the shared application properties
 * and starts a run of the chosen kind on a pool thread. stopLiveChain ends that run by clearing
 * isRunning and waiting for the engine to go idle.
 */
#include "tools/lib/live_chain_run.h"

#include "engine/engine.h"
#include "settings/properties.h"

#include <QtConcurrent>

#include <cstdlib>

namespace parlune::tools {

const char kLiveChainOptionsHelp[] =
    "  --mode M             cartoon, human or off (morph bypassed); default cartoon\n"
    "  --pitch P --formant F  voice controls (default 1 and 1.5)\n"
    "  --mic N              record driver index (default 0)\n"
    "  --live-mode L        classic (16 kHz blocks to the default output) or\n"
    "                       low-latency (48 kHz hops into PARLUNE-01); default classic\n"
    "  --echo --chorus --distortion --tremolo --reverb   switch effects on\n"
    "  --noise              switch the microphone's noise suppression on\n";

OptionTaken takeLiveChainOption(int argc, char** argv, int& i, LiveChainOptions& o) {
    const std::string a = argv[i];
    // Effect and noise options take no value; each one only switches its flag on.
    bool* flag = a == "--echo"         ? &o.echo
                 : a == "--chorus"     ? &o.chorus
                 : a == "--distortion" ? &o.distortion
                 : a == "--tremolo"    ? &o.tremolo
                 : a == "--reverb"     ? &o.reverb
                 : a == "--noise"      ? &o.noise
                                       : nullptr;
    if (flag) {
        *flag = true;
        return OptionTaken::Yes;
    }
    // Any other argument returns No with i unchanged, so the caller can try its own options.
    if (a != "--mode" && a != "--pitch" && a != "--formant" && a != "--mic" && a != "--live-mode")
        return OptionTaken::No;
    // A valued option at the end of argv is Bad, and i is not moved.
    if (i + 1 >= argc) return OptionTaken::Bad;
    const char* v = argv[++i];
    if (a == "--mode")
        o.mode = v;
    else if (a == "--pitch")
        o.pitch = std::atof(v);
    else if (a == "--formant")
        o.formant = std::atof(v);
    else if (a == "--live-mode")
        o.liveMode = v;
    else
        o.mic = std::atoi(v);
    // Both names are checked after every valued option; the defaults pass, so a Bad here comes
    // from the value just read.
    const bool modeKnown = o.mode == "cartoon" || o.mode == "human" || o.mode == "off";
    const bool liveModeKnown = o.liveMode == "classic" || o.liveMode == "low-latency";
    return modeKnown && liveModeKnown ? OptionTaken::Yes : OptionTaken::Bad;
}

void startLiveChain(const LiveChainOptions& o) {
    auto& store = settings::properties();
    // The initial properties are written first so that the sets below override them and every
    // other property starts from its initial value.
    settings::writeInitialProperties(store);
    // "off" keeps the cartoon flag set but bypasses the DSP; only "human" clears it.
    store.set(settings::prop::isCartoonMorph, o.mode != "human");
    store.set(settings::prop::isDspBipassed, o.mode == "off");
    store.set(settings::prop::pitch, o.pitch);
    store.set(settings::prop::formant, o.formant);
    store.set(settings::prop::micDevice, o.mic);
    // The effects are stored as bypass flags, hence the negation, while reverb and noise
    // suppression are stored as they are.
    store.set(settings::prop::isDspEchoBipassed, !o.echo);
    store.set(settings::prop::isDspChorusBipassed, !o.chorus);
    store.set(settings::prop::isDspDistortionBipassed, !o.distortion);
    store.set(settings::prop::isDspTremoloBipassed, !o.tremolo);
    store.set(settings::prop::isReverb, o.reverb);
    store.set(settings::prop::isNoiseSuppressed, o.noise);
    // isRunning is set before the run is started; the returned future is discarded, so this call
    // returns at once.
    store.set(settings::prop::isRunning, true);
    (void)QtConcurrent::run(o.liveMode == "low-latency" ? engine::RunLowLatencyFunction
                                                        : engine::RunFmodFunction);
}

bool stopLiveChain(int timeoutMs) {
    // Clearing isRunning asks the run to end, and the wait then reports whether it released its
    // audio in time.
    settings::properties().set(settings::prop::isRunning, false);
    return engine::waitForLiveChainIdle(timeoutMs);
}

}  // namespace parlune::tools
