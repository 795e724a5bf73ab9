// runConvert, runPlay and runSave: the recording turned into 16 kHz mono,
// heard through the morph and the effects, and exported as a WAV file. The
// conversion and the export read their source as they render (a stream
// sound), so their memory does not grow with the recording's length.
#include "engine/effects_chain.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "platform/vdev/device_names.h"
#include "settings/properties.h"

#include <QDebug>

#include <atomic>

namespace parlune::engine {

namespace al = audiolib;

namespace {

constexpr int kMixerBlockMs = 64;  // 1024 frames at 16 kHz
constexpr int kPlayPassMs = 42;
constexpr int kPlayPassDivisorMs = 36;  // playback lasts about 7/6 of the recording

std::atomic<bool> playbackStopRequested{false};

void logWriteFailure(const char* routine, const QByteArray& outputPath, al::Result result) {
    qDebug().noquote() << QString("%1: cannot write \"%2\" (%3)")
                              .arg(routine, QString::fromUtf8(outputPath),
                                   al::resultString(result));
}

// A non-real-time system writing 16 kHz mono into `outputPath`; false (and
// logged, the system released) when the file cannot be written.
bool initWavWriter(al::System& system, const QByteArray& outputPath, const char* routine) {
    al::createSystem(&system);
    system.setOutput(al::OutputType::WavWriterNrt);
    system.setSoftwareFormat(16000, al::SpeakerMode::Mono, 1);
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
    al::System system;
    if (!initWavWriter(system, target, "runConvert")) return false;
    al::Sound sound;
    system.createSound(source.constData(), al::kCreateStream, nullptr, &sound);
    const unsigned blocks = lengthMs(sound) / kMixerBlockMs;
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

    logAudioLibrary();
    al::System system;
    al::createSystem(&system);
    system.setSoftwareFormat(16000, al::SpeakerMode::Mono, 1);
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
    EffectsChain chain =
        buildEffectsChain(system, MorphStateSource::FreshPrivate, settings::properties());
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
    al::System system;
    if (!initWavWriter(system, target, "runSave")) return false;
    al::Sound sound;
    system.createSound(source.constData(), al::kCreateStream, nullptr, &sound);
    const unsigned blocks = lengthMs(sound) / kMixerBlockMs;

    EffectsChain chain =
        buildEffectsChain(system, MorphStateSource::FreshPrivate, settings::properties());
    chain.morph.setBypass(false);
    applyEffectFlags(chain, readEffectFlags());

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
