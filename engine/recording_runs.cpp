// runConvert, runPlay and runSave: the recording turned into 16 kHz mono,
// heard through the morph and the effects, and exported as a WAV file. The
// conversion and the export read their source as they render (a stream
// sound), so their memory does not grow with the recording's length.
//
// The noise suppression (`isNoiseSuppressed`) applies to playback and
// export as to the live chains, before the morph; the mute and the
// soundboard do not: they belong to the live voice.
//
// In the low-latency mode (read at the start of each run) the take is
// converted to 48 kHz mono instead, into the same file, and heard and
// exported at the converted file's own rate through the streaming morph and
// the same four effects; the export's WAV has that rate. Those runs render
// whole mixer blocks too, but as many as bring every sample of the take out
// of the morph's look-ahead, the last block padded with silence.
#include "engine/effects_chain.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "platform/vdev/device_names.h"
#include "settings/properties.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace parlune::engine {

namespace al = audiolib;

namespace {

constexpr int kMixerBlockMs = 64;  // 1024 frames at 16 kHz
constexpr int kPlayPassMs = 42;
constexpr int kPlayPassDivisorMs = 36;  // playback lasts about 7/6 of the recording
constexpr int kClassicRate = 16000;
constexpr int kLowLatencyTakeRate = 48000;

std::atomic<bool> playbackStopRequested{false};

void logWriteFailure(const char* routine, const QByteArray& outputPath, al::Result result) {
    qDebug().noquote() << QString("%1: cannot write \"%2\" (%3)")
                              .arg(routine, QString::fromUtf8(outputPath),
                                   al::resultString(result));
}

bool lowLatencyMode() { return settings::properties().get(settings::prop::isLowLatency); }

// A non-real-time system writing mono at `rate` into `outputPath`; false (and
// logged, the system released) when the file cannot be written.
bool initWavWriter(al::System& system, int rate, const QByteArray& outputPath,
                   const char* routine) {
    al::createSystem(&system);
    system.setOutput(al::OutputType::WavWriterNrt);
    system.setSoftwareFormat(rate, al::SpeakerMode::Mono, 1);
    const al::Result result =
        system.init(32, al::kInitNormal, const_cast<char*>(outputPath.constData()));
    if (result != al::Result::Ok) {
        logWriteFailure(routine, outputPath, result);
        system.release();
        return false;
    }
    return true;
}

unsigned lengthMs(const al::Sound& sound) {
    unsigned length = 0;
    sound.getLength(&length, al::TimeUnit::Ms);
    return length;
}

// The whole mixer blocks that hold `frames` frames (the last one padded).
unsigned blocksHolding(uint64_t frames) {
    return static_cast<unsigned>((frames + al::kMixerBlockFrames - 1) / al::kMixerBlockFrames);
}

// The take's length at the mixer's rate, rounded up; 0 for a sound that
// could not be read.
uint64_t framesAt(const al::Sound& sound, int mixerRate) {
    unsigned frames = 0;
    float rate = 0.0f;
    sound.getLength(&frames, al::TimeUnit::Pcm);
    sound.getDefaults(&rate);
    if (frames == 0 || rate <= 0.0f) return 0;
    return static_cast<uint64_t>(std::ceil(double(frames) * double(mixerRate) / double(rate)));
}

// The blocks a low-latency export renders: the take and the delays of the
// morph's look-ahead and of the noise suppression (when on) after it.
unsigned exportBlocks(const al::Sound& sound, int mixerRate, const EffectsChain& chain) {
    const uint64_t frames = framesAt(sound, mixerRate);
    if (frames == 0 || !chain.streamMorphContext) return 0;
    return blocksHolding(frames + uint64_t(chain.streamMorphContext->morph.latencyFrames()) +
                         uint64_t(noiseDelayFrames(chain)));
}

// The rate the low-latency mode hears and exports a take at: its file's own,
// held within the mixer's rates; 48 kHz when the file cannot be read (nothing
// is rendered then).
int takeRate(const QByteArray& path) {
    al::System probe;
    al::createSystem(&probe);
    probe.setOutput(al::OutputType::NoSoundNrt);
    probe.init(1, al::kInitNormal, nullptr);
    al::Sound sound;
    float rate = 0.0f;
    if (probe.createSound(path.constData(), al::kCreateStream, nullptr, &sound) == al::Result::Ok)
        sound.getDefaults(&rate);
    probe.release();
    if (rate <= 0.0f) return kLowLatencyTakeRate;
    return std::clamp(static_cast<int>(std::lround(rate)),
                      static_cast<int>(voice::StreamMorph::kLowestRate),
                      static_cast<int>(voice::StreamMorph::kHighestRate));
}

// The chain of the mode at hand: the block morph's, or the streaming morph's
// at the system's rate. Either starts from a fresh voice.
EffectsChain buildTakeChain(al::System& system, bool lowLatency) {
    return lowLatency
               ? buildStreamEffectsChain(system, settings::properties())
               : buildEffectsChain(system, MorphStateSource::FreshPrivate, settings::properties());
}

// Closes the system, which completes the output file; false when it was not.
bool releaseChainAndSystem(al::System& system, al::Sound& sound, EffectsChain& chain) {
    sound.release();
    chain.master.removeDSP(chain.morph);
    chain.morph.release();
    const al::Result closed = system.close();
    system.release();
    return closed == al::Result::Ok;
}

// Renders `blocks` mixer blocks into the WAV writer, stopping at the first
// block that cannot be written; false (logged) then.
bool renderBlocks(al::System& system, unsigned blocks, const QByteArray& target,
                  const char* routine) {
    for (unsigned i = 0; i < blocks; ++i) {
        const al::Result result = system.update();
        if (result != al::Result::Ok) {
            logWriteFailure(routine, target, result);
            return false;
        }
    }
    return true;
}

}  // namespace

bool runConvert() {
    const QByteArray source =
        settings::properties().get(settings::prop::applicationPathREC).toUtf8();
    const QByteArray target =
        settings::properties().get(settings::prop::applicationPathREC16khz).toUtf8();
    const bool lowLatency = lowLatencyMode();
    const int rate = lowLatency ? kLowLatencyTakeRate : kClassicRate;
    al::System system;
    if (!initWavWriter(system, rate, target, "runConvert")) return false;
    al::Sound sound;
    system.createSound(source.constData(), al::kCreateStream, nullptr, &sound);
    const unsigned blocks =
        lowLatency ? blocksHolding(framesAt(sound, rate)) : lengthMs(sound) / kMixerBlockMs;
    al::Channel channel;
    system.playSound(sound, al::ChannelGroup(), false, &channel);
    bool written = renderBlocks(system, blocks, target, "runConvert");
    sound.release();
    if (system.close() != al::Result::Ok && written) {
        logWriteFailure("runConvert", target, al::Result::FileWrite);
        written = false;
    }
    system.release();
    return written;
}

void runPlay() {
    qCDebug(stepsLog) << "runPlay starts.................";
    const QByteArray source =
        settings::properties().get(settings::prop::applicationPathREC16khz).toUtf8();
    const QString speaker = settings::properties().get(settings::prop::speakerPlayDevice);
    const bool lowLatency = lowLatencyMode();
    const int rate = lowLatency ? takeRate(source) : kClassicRate;

    logAudioLibrary();
    al::System system;
    al::createSystem(&system);
    system.setSoftwareFormat(rate, al::SpeakerMode::Mono, 1);
    // The driver is picked before init: init opens the output device. The
    // preview goes to a speaker, never to PARLUNE-01 (the default while
    // routed, so driver 0 then): the call hears the live voice only.
    int drivers = 0;
    system.getNumDrivers(&drivers);
    int speakerDriver = -1;
    int firstOtherDriver = -1;
    for (int i = 0; i < drivers; ++i) {
        char name[256] = {};
        system.getDriverInfo(i, name, sizeof name, nullptr, nullptr, nullptr, nullptr);
        if (vdev::isOurDeviceName(name)) continue;
        if (firstOtherDriver < 0) firstOtherDriver = i;
        if (QString::fromUtf8(name) == speaker) speakerDriver = i;  // the last match wins
    }
    if (speakerDriver < 0) speakerDriver = firstOtherDriver;
    if (speakerDriver < 0) {
        qDebug() << "runPlay: no speaker to play on";
        system.release();
        return;
    }
    system.setDriver(speakerDriver);
    system.init(32, al::kInitNormal, nullptr);

    al::Sound sound;
    system.createSound(source.constData(), al::kLoopNormal, nullptr, &sound);
    const unsigned passes = lengthMs(sound) / kPlayPassDivisorMs;

    // The live chain goes on beside the preview: each mixer runs a morph
    // state of its own, as two voices must not share one history.
    EffectsChain chain = buildTakeChain(system, lowLatency);
    chain.morph.setBypass(false);
    applyEffectFlags(chain, readEffectFlags());

    al::Channel channel;
    system.playSound(sound, al::ChannelGroup(), false, &channel);
    for (unsigned i = 0; i < passes && !playbackStopRequested.load(); ++i) {
        engineSleep(kPlayPassMs);
        system.update();
    }
    releaseChainAndSystem(system, sound, chain);  // no file: nothing to complete
}

void setPlaybackStop(bool stop) { playbackStopRequested = stop; }

bool runSave() {
    qCDebug(stepsLog) << "runSave starts.................";
    const QByteArray target = settings::properties().get(settings::prop::fname).toUtf8();
    const QByteArray source =
        settings::properties().get(settings::prop::applicationPathREC16khz).toUtf8();
    const bool lowLatency = lowLatencyMode();
    const int rate = lowLatency ? takeRate(source) : kClassicRate;
    al::System system;
    if (!initWavWriter(system, rate, target, "runSave")) return false;
    al::Sound sound;
    system.createSound(source.constData(), al::kCreateStream, nullptr, &sound);

    EffectsChain chain = buildTakeChain(system, lowLatency);
    chain.morph.setBypass(false);
    applyEffectFlags(chain, readEffectFlags());
    const unsigned blocks =
        lowLatency ? exportBlocks(sound, rate, chain) : lengthMs(sound) / kMixerBlockMs;

    al::Channel channel;
    system.playSound(sound, al::ChannelGroup(), false, &channel);
    bool written = renderBlocks(system, blocks, target, "runSave");
    if (!releaseChainAndSystem(system, sound, chain) && written) {
        logWriteFailure("runSave", target, al::Result::FileWrite);
        written = false;
    }
    return written;
}

}  // namespace parlune::engine
