// Cost of one mixer block with the whole chain the live voice runs through:
// a 48 kHz stereo source resampled to 16 kHz mono, the morph unit, echo,
// chorus, distortion, tremolo and the concert-hall reverb. The figure
// "x_realtime" is how many times faster than real time blocks are mixed.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/morph_dsp/morph_dsp.h"
#include "settings/properties.h"
#include "voice/morph_unit.h"

namespace al = parlune::audiolib;

namespace {

// The chain a run builds, given as the benchmark's argument; the two morph cases add the morph
// ahead of every effect and the reverb.
enum Chain { kNothing, kEffectsAndReverb, kCartoonMorphAndAll, kHumanMorphAndAll };

// A voiced 48 kHz stereo source, looped.
std::string writeSource() {
    // Written once per process: later calls return the same file, whose name carries the process
    // id so that separate runs never write to one file.
    static std::string path;
    if (!path.empty()) return path;
    path = "/tmp/parlune-mixer-bench-" + std::to_string(getpid()) + ".wav";
    // Two seconds of interleaved stereo: 96000 frames of two floats each, with the same value on
    // both channels.
    std::vector<float> frames(48000 * 2 * 2);
    for (size_t n = 0; n < frames.size() / 2; ++n) {
        // The pitch glides between 110 and 170 Hz once every two seconds, with a third harmonic at
        // a third of the fundamental's amplitude.
        double t = n / 48000.0, f0 = 140 + 30 * std::sin(2 * M_PI * 0.5 * t);
        float v = static_cast<float>(0.3 * std::sin(2 * M_PI * f0 * t) +
                                     0.1 * std::sin(2 * M_PI * 3 * f0 * t));
        frames[2 * n] = frames[2 * n + 1] = v;
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_float(file, frames.data(), 48000 * 2);
    sf_close(file);
    return path;
}

void BM_MixerBlock(benchmark::State& state) {
    const Chain chain = static_cast<Chain>(state.range(0));
    parlune::settings::PropertyStore store;
    // The cartoon flag is set only for the cartoon case, so the human case runs the morph with the
    // flag off.
    store.set(parlune::settings::prop::isCartoonMorph, chain == kCartoonMorphAndAll);
    store.set(parlune::settings::prop::pitch, 1.3);
    store.set(parlune::settings::prop::formant, chain == kCartoonMorphAndAll ? 1.5 : 1.1);
    auto morphState = parlune::voice::makeMorphState();
    parlune::engine::MorphDspContext context{*morphState, store};

    al::System system;
    al::createSystem(&system);
    system.setOutput(al::OutputType::NoSoundNrt);
    // The 16 kHz mono mix is the rate that x_realtime divides by below.
    system.setSoftwareFormat(16000, al::SpeakerMode::Mono, 1);
    system.init(100, al::kInitNormal, nullptr);
    al::Sound sound;
    system.createSound(writeSource().c_str(), al::kLoopNormal, nullptr, &sound);
    al::Channel channel;
    system.playSound(sound, al::ChannelGroup(), false, &channel);
    // A 5% speed-up over the file's 48 kHz (48000 × 1.05 = 50400).
    channel.setFrequency(50400.0f);  // nudged, as the live chain often is
    al::ChannelGroup master;
    system.getMasterChannelGroup(&master);
    if (chain == kCartoonMorphAndAll || chain == kHumanMorphAndAll) {
        al::DSP morph;
        parlune::engine::createMorphDsp(system, &morph, context);
        master.addDSP(0, morph);
    }
    if (chain != kNothing) {
        for (al::DspType type : {al::DspType::Echo, al::DspType::Chorus, al::DspType::Distortion,
                                 al::DspType::Tremolo}) {
            al::DSP unit;
            system.createDSPByType(type, &unit);
            master.addDSP(0, unit);
        }
        system.setReverbProperties(0, &al::fx::kReverbConcertHall);
    }
    // The counter below counts each update() as one block of kMixerBlockFrames frames.
    for (auto _ : state) system.update();
    // The counter is audio seconds over elapsed seconds: with 1024-frame blocks, 1000 updates in
    // one second give 64 s of audio, so 64.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * al::kMixerBlockFrames / 16000.0,
        benchmark::Counter::kIsRate);
    system.release();
}
// Four runs, one per chain, reported in microseconds per block.
BENCHMARK(BM_MixerBlock)
    ->ArgName("chain")
    ->Arg(kNothing)
    ->Arg(kEffectsAndReverb)
    ->Arg(kCartoonMorphAndAll)
    ->Arg(kHumanMorphAndAll)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
