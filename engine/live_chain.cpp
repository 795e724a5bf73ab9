// RunFmodFunction: the live chain from the selected microphone through the
// noise suppression (when on), the morph and the effects, the mute gate and
// the soundboard's sounds to the default output, holding playback about
// 50 ms behind the recording.
#include "engine/effects_chain.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/latency_control.h"
#include "engine/live_units.h"
#include "engine/soundboard.h"
#include "settings/properties.h"

#include <QDebug>
#include <QThread>

#include <atomic>
#include <mutex>
#include <optional>

namespace parlune::engine {

namespace al = audiolib;

namespace {

// Swapped atomically because setSleepForTests and engineSleep run on different threads; nullptr
// means engineSleep really sleeps.
std::atomic<SleepFunction> sleepOverride{nullptr};

// Bound once to the single board that liveStatusBoard() creates on its first call, so every write
// in this file reaches what liveChainStatus() and the low-latency run's counters use.
LiveStatusBoard& status = liveStatusBoard();

// The window's choice of microphone and the device the current run records
// from; set and read on control threads only (never the mixer's).
std::mutex microphoneMutex;
// An empty optional means the window never chose, so the micDevice property decides; an empty
// string is a choice, the default capture device.
std::optional<QString> chosenMicrophoneId;
// What the current run records from, as pickRunMicrophone last published it; liveChainStatus()
// reads these two under the mutex.
QString microphoneInUseId;
bool microphoneInUseFallback = false;

// Sets the id and its fallback flag under one lock, so a reader never sees one run's id with
// another run's flag.
void publishMicrophone(const QString& id, bool fallback) {
    std::lock_guard<std::mutex> lock(microphoneMutex);
    microphoneInUseId = id;
    microphoneInUseFallback = fallback;
}

// The record drivers of `system`, index = driver index.
QList<Microphone> recordDrivers(al::System& system) {
    // Stays 0 when the call fails, which gives an empty list.
    int count = 0;
    system.getRecordNumDrivers(&count, nullptr);
    QList<Microphone> list;
    for (int i = 0; i < count; ++i) {
        // Zeroed so that a failing info call leaves an empty name rather than stray bytes.
        char name[256] = {};
        char device[256] = {};
        system.getRecordDriverInfo(i, name, sizeof name, nullptr, nullptr, nullptr, nullptr,
                                   nullptr);
        system.getRecordDriverDevice(i, device, sizeof device);
        // Appended in driver order, so a list index is a driver index as pickMicrophone expects.
        list.append({QString::fromUtf8(name), QString::fromUtf8(device)});
    }
    return list;
}

// The board keeps the phase as an int because the enum lives in a std::atomic<int>.
void setPhase(LiveChainStatus::Phase phase) { status.phase = static_cast<int>(phase); }

// Copies the latency control's figures to the board; called once at setup and once per pass.
void publish(const LatencyControl& control) {
    status.desiredLatency = control.desiredLatency();
    status.driftThreshold = control.driftThreshold();
    status.adjustedLatency = control.adjustedLatency();
    status.soundLength = control.soundLength();
    status.samplesRecorded = control.samplesRecorded();
    status.actualLatency = control.actualLatency();
}

}  // namespace

void setSleepForTests(SleepFunction sleep) { sleepOverride = sleep; }

LiveStatusBoard& liveStatusBoard() {
    static LiveStatusBoard board;
    return board;
}

// Called after the run's microphone is picked and before its audio is set up, so a reader between
// runs sees zeroed counters, not the last run's.
void beginLiveRunStatus(bool lowLatency, int32_t micDevice) {
    status.lowLatency = lowLatency;
    status.micDevice = micDevice;
    status.nativeRate = 0;
    status.nativeChannels = 0;
    status.rate = 0;
    status.passes = 0;
    status.slowPasses = 0;
    status.fastPasses = 0;
    status.underruns = 0;
    status.deviceUnderruns = 0;
    status.desiredLatency = 0;
    status.driftThreshold = 0;
    status.adjustedLatency = 0;
    status.soundLength = 0;
    status.samplesRecorded = 0;
    status.actualLatency = 0.0f;
    status.hopFrames = 0;
    status.recordFragmentFrames = 0;
    status.outputTargetFrames = 0;
    status.backlogSkips = 0;
    status.outputPads = 0;
    status.targetSteps = 0;
    status.speakerDrops = 0;
    status.noiseSuppressorDelayMs = 0.0f;
    setPhase(LiveChainStatus::Phase::SettingUp);
    // Last, so a reader that sees the new count also sees the reset fields above, since the
    // default atomic operations are sequentially consistent.
    ++status.runs;
}

// The choice is copied under the lock and the rest works on the copy, so chooseMicrophone is never
// held up by the pick.
RunMicrophone pickRunMicrophone(const QList<Microphone>& list, const char* runName) {
    std::optional<QString> chosen;
    {
        std::lock_guard<std::mutex> lock(microphoneMutex);
        chosen = chosenMicrophoneId;
    }
    if (!chosen) {
        // With micDevice 2 and three drivers the id is list[2].id; with 5 the id is empty but
        // driver 5 is still returned, and the record calls on it fail.
        const int driver = settings::properties().get(settings::prop::micDevice);
        const QString id = driver >= 0 && driver < list.size() ? list[driver].id : QString();
        publishMicrophone(id, false);
        return {driver, false, id};
    }
    // A chosen id that is no longer listed falls back as pickMicrophone describes and is logged
    // just below.
    const MicrophoneInUse use = pickMicrophone(list, *chosen);
    publishMicrophone(use.device.id, use.fallback);
    if (use.fallback)
        qDebug().noquote() << QString("%1: %2 is not listed; recording from %3")
                                  .arg(QString::fromUtf8(runName), *chosen,
                                       use.driver < 0 ? QString("nothing") : use.device.id);
    // -1 makes every record call fail: nothing is captured, as with a
    // driver that is not there.
    return {use.driver, true, use.device.id};
}

void logAudioLibrary() {
    // Replaces any earlier callback; reports that succeeded are logged bare, the others with the
    // result's text.
    al::setLogCallback(
        [](al::Result result, const char* message, void*) {
            if (result == al::Result::Ok)
                qDebug().noquote() << "audio:" << message;
            else
                qDebug().noquote() << "audio:" << message << "(" << al::resultString(result) << ")";
        },
        nullptr);
}

void engineSleep(int milliseconds) {
    // Loaded once, so a test swapping the function mid-call still gets one consistent pause.
    if (SleepFunction sleep = sleepOverride.load())
        sleep(milliseconds);
    else
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}

RunGate& liveRunGate() {
    static RunGate gate;
    return gate;
}

LiveChainStatus liveChainStatus() {
    LiveChainStatus s;
    // The int written by setPhase, cast back to the enum.
    s.phase = static_cast<LiveChainStatus::Phase>(status.phase.load());
    s.lowLatency = status.lowLatency;
    s.runs = status.runs;
    // Taken from the gate rather than the board, so it counts every run holding audio, including
    // one set up beside another.
    s.activeRuns = liveRunGate().activeRuns();
    s.micDevice = status.micDevice;
    {
        std::lock_guard<std::mutex> lock(microphoneMutex);
        s.microphoneId = microphoneInUseId;
        s.microphoneFallback = microphoneInUseFallback;
    }
    s.nativeRate = status.nativeRate;
    s.nativeChannels = status.nativeChannels;
    s.desiredLatency = status.desiredLatency;
    s.driftThreshold = status.driftThreshold;
    s.adjustedLatency = status.adjustedLatency;
    s.soundLength = status.soundLength;
    s.samplesRecorded = status.samplesRecorded;
    s.actualLatency = status.actualLatency;
    s.rate = status.rate;
    s.passes = status.passes;
    s.slowPasses = status.slowPasses;
    s.fastPasses = status.fastPasses;
    s.underruns = status.underruns;
    s.deviceUnderruns = status.deviceUnderruns;
    s.hopFrames = status.hopFrames;
    s.recordFragmentFrames = status.recordFragmentFrames;
    s.outputTargetFrames = status.outputTargetFrames;
    s.backlogSkips = status.backlogSkips;
    s.outputPads = status.outputPads;
    s.targetSteps = status.targetSteps;
    s.speakerDrops = status.speakerDrops;
    s.noiseSuppressorDelayMs = status.noiseSuppressorDelayMs;
    return s;
}

bool waitForLiveChainIdle(int timeoutMs) { return liveRunGate().waitIdle(timeoutMs); }

// Takes effect at the next run's pickRunMicrophone; a run already playing keeps its device.
void chooseMicrophone(const QString& id) {
    std::lock_guard<std::mutex> lock(microphoneMutex);
    chosenMicrophoneId = id;
}

void RunFmodFunction() {
    qCDebug(stepsLog) << "RunFmodFunction starts.................";
    RunGate& gate = liveRunGate();
    // After the low-latency run, this one sets up beside it and takes over
    // once it plays: the call hears the old run meanwhile instead of a gap
    // as long as this run's start (about 200 ms).
    const bool beside = gate.activeRuns() > 0 && liveChainStatus().lowLatency;
    // Generation 0: a newer run was started while this one waited.
    const uint64_t generation = beside ? gate.enterBeside() : gate.enter();
    if (generation == 0) {  // a newer run was started while this one waited
        qCDebug(stepsLog) << "RunFmodFunction stops.................";
        return;
    }
    // A beside run is not current until takeOver succeeds once its channel plays.
    bool current = !beside;
    logAudioLibrary();
    // Created after logAudioLibrary so the library's setup reports reach the log.
    al::System system;
    al::createSystem(&system);
    // The list comes from this run's own system, so its driver indices match the record calls
    // below.
    const RunMicrophone microphone = pickRunMicrophone(recordDrivers(system), "RunFmodFunction");
    const int micDevice = microphone.driver;
    beginLiveRunStatus(false, micDevice);

    // Mono at the classic rate on output driver 0, the default output.
    system.setSoftwareFormat(Soundboard::kClassicRate, al::SpeakerMode::Mono, 1);
    system.setDriver(0);
    // A failed init is only logged: the run still loops, so the gate and the isRunning stop keep
    // working.
    const al::Result initResult = system.init(100, al::kInitNormal, nullptr);
    if (initResult != al::Result::Ok) {
        qDebug().noquote() << QString("RunFmodFunction: the output cannot be opened (%1)")
                                  .arg(al::resultString(initResult));
    }

    int nativeRate = 0;
    int nativeChannels = 0;
    const al::Result driverResult = system.getRecordDriverInfo(
        micDevice, nullptr, 0, nullptr, &nativeRate, nullptr, &nativeChannels, nullptr);
    if (driverResult != al::Result::Ok) {
        // Nothing will be captured; the run still loops until it is stopped.
        qDebug().noquote() << QString(
                                  "RunFmodFunction: record driver %1 is not available (%2); "
                                  "no capture until the live chain is restarted")
                                  .arg(micDevice)
                                  .arg(al::resultString(driverResult));
    }
    status.nativeRate = nativeRate;
    status.nativeChannels = nativeChannels;

    al::CreateSoundInfo info;
    info.cbsize = sizeof(al::CreateSoundInfo);
    // For example 48000 Hz stereo gives 48000*2*2 = 192000 bytes; with the driver missing it is 0.
    info.length = static_cast<unsigned>(nativeRate * nativeChannels * 2);  // one second of PCM16
    info.numChannels = nativeChannels;
    info.defaultFrequency = nativeRate;
    info.format = al::SoundFormat::Pcm16;
    al::Sound recordSound;
    // A looping user sound: recording wraps around it as a ring, and playback chases the record
    // position.
    system.createSound(nullptr, al::kLoopNormal | al::kOpenUser, &info, &recordSound);
    // On the device itself when the window chose, so a later change of the default does not move
    // the capture.
    if (microphone.onDevice)
        system.recordStartOnDevice(micDevice, recordSound, true);
    else
        system.recordStart(micDevice, recordSound, true);

    LatencyControl control(nativeRate);
    unsigned soundLength = 0;
    recordSound.getLength(&soundLength, al::TimeUnit::Pcm);
    // The ring length in PCM samples, as the control measures recordPos and playPos.
    control.setSoundLength(soundLength);
    publish(control);

    EffectsChain chain =
        buildEffectsChain(system, MorphStateSource::Shared, settings::properties());
    // The reverb runs in the tail, before the gate and the sounds: the
    // system's would add its room to the sounds too.
    Soundboard& soundboard = Soundboard::instance();
    // The tail gets the soundboard's gate and player for the classic rate, so mute and sounds are
    // mixed after the morph and reverb.
    LiveTailContext tail(Soundboard::kClassicRate, soundboard.gate(Soundboard::kClassicRate),
                         soundboard.player(Soundboard::kClassicRate));
    al::DSP tailUnit;
    createLiveTailDsp(system, &tailUnit, tail);
    chain.master.addDSP(0, tailUnit);
    system.setReverbProperties(0, &reverbPreset(false));
    bool soundsHere = false;  // the soundboard's plays come to this run's player
    setPhase(LiveChainStatus::Phase::Filling);

    al::Channel channel;
    bool running = true;
    while (running) {
        // Settings are reread every pass, so a change takes effect within about 50 ms.
        chain.morph.setBypass(settings::properties().get(settings::prop::isDspBipassed));
        applyEffectFlags(chain, readEffectFlags());
        tail.setReverb(settings::properties().get(settings::prop::isReverb));
        status.noiseSuppressorDelayMs =
            1000.0f * float(noiseDelayFrames(chain)) / float(Soundboard::kClassicRate);
        soundboard.collectRetired();
        system.update();

        bool recording = false;
        // When not recording, recordPos keeps the control's last value, so advanceRecording gives
        // 0 and no correction happens.
        system.isRecording(micDevice, &recording);
        unsigned recordPos = control.recordPos();
        if (recording) system.getRecordPosition(micDevice, &recordPos);
        const uint32_t recordDelta = control.advanceRecording(recordPos);

        // Playback starts once, when the control says enough is recorded; the phase turns Playing
        // only if the channel was created.
        if (control.readyToPlay() && !channel) {
            system.playSound(recordSound, al::ChannelGroup(), false, &channel);
            if (channel) setPhase(LiveChainStatus::Phase::Playing);
        }
        if (channel && !current) current = gate.takeOver(generation);
        // A run set up beside the low-latency one takes the sounds over
        // with the audio, so what plays there plays on until then.
        if (current && !soundsHere) {
            // Only once current, so the sounds move over together with the audio.
            soundboard.useRate(Soundboard::kClassicRate);
            soundsHere = true;
        }

        // Drift is corrected only on passes where the recording moved, since the rate correction
        // needs a delta.
        if (channel && recordDelta != 0) {
            unsigned playPos = 0;
            channel.getPosition(&playPos, al::TimeUnit::Pcm);
            const int32_t rate = control.correct(recordDelta, playPos);
            // Playback overtook the recording: it is put back on the control's target and counted
            // as an underrun.
            if (control.needsResync()) {
                channel.setPosition(control.resyncPosition(), al::TimeUnit::Pcm);
                ++status.underruns;
            }
            channel.setFrequency(static_cast<float>(rate));
            status.rate = rate;
            // Passes at nativeRate count as neither slowed nor hastened.
            if (rate < nativeRate) ++status.slowPasses;
            if (rate > nativeRate) ++status.fastPasses;
        }
        publish(control);
        uint64_t deviceUnderruns = 0;
        // A running count from the system, copied as is.
        system.getUnderrunCount(&deviceUnderruns);
        status.deviceUnderruns = deviceUnderruns;
        ++status.passes;

        engineSleep(50);
        // A beside run stays while it is the latest started; once current it stays only while it
        // still owns the gate.
        running = settings::properties().get(settings::prop::isRunning) &&
                  (current ? gate.isCurrent(generation) : gate.isLatest(generation));
    }

    // The sound is released before the system that created it.
    recordSound.release();
    system.release();
    // A newer run's status stays as that run wrote it.
    if (gate.isLatest(generation)) setPhase(LiveChainStatus::Phase::Ended);
    // The run's counters for whoever reads the program's output (the soak):
    // they are gone with the process otherwise.
    qDebug().noquote() << QString(
                              "Live chain run: %1 passes, %2 slowed, %3 hastened, %4 underruns, "
                              "%5 device underruns")
                              .arg(status.passes.load())
                              .arg(status.slowPasses.load())
                              .arg(status.fastPasses.load())
                              .arg(status.underruns.load())
                              .arg(status.deviceUnderruns.load());
    qCDebug(stepsLog) << "RunFmodFunction stops.................";
    // Last, after the system is released, so waitForLiveChainIdle and a waiting run see this run's
    // audio fully freed.
    gate.leave();
}

}  // namespace parlune::engine
