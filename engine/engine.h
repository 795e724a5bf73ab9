// The engine runs: the live chain from microphone to output, the conversion,
// playback and export of a recording, and the two device lists. Every run
// owns a private audio-library system from creation to release and reads the
// application properties only.
//
// Thread contract: RunFmodFunction, RunLowLatencyFunction, runPlay and
// runSave run on the engine's own threads (startRun); setHearSelf() and
// hearSelf() from any thread; runConvert and the device lists on any thread,
// usually the GUI thread. liveChainStatus(), waitForLiveChainIdle(),
// chooseMicrophone(), setPlaybackStop() and startRun() from any thread.
#pragma once

#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace parlune::engine {

// Starts `run` on a thread of the engine's own, never on Qt's global pool,
// whose one thread on a one-CPU machine would make an export wait for the
// live chain to end. Every run gets a thread at once. The threads are not
// waited for when the program ends: each run has its stop (isRunning,
// setPlaybackStop) and the program waits for the ones it stops.
QFuture<void> startRun(std::function<void()> run);

// One run of the live chain; loops until `isRunning` reads false at the end
// of a pass, then releases its system. Runs are one at a time: a run started
// while an older one still holds its audio (a restart whose pause was shorter
// than a slow pass) retires the older one at the end of its pass and opens
// its own audio only once the older one has released its system.
void RunFmodFunction();

// One run of the low-latency live chain: the chosen microphone (as
// RunFmodFunction picks it) at 48 kHz in small pieces, through the streaming
// morph and the five effects, played straight into PARLUNE-01's sink (never
// the default output, which it leaves alone), and, while hearSelf() is on,
// the same voice to the speaker `speakerPlayDevice` names. Loops until
// `isRunning` reads false; shares the live runs' gate with RunFmodFunction,
// so a run of either kind retires the other within one pass.
void RunLowLatencyFunction();
// Whether the low-latency run also plays the voice to the speaker (the
// user hearing themselves); on until set. Any thread; takes effect within a
// pass of the run.
void setHearSelf(bool on);
bool hearSelf();

// The soundboard: kSoundSlots slots (0 to 7), each a sound file loaded for
// both live modes' rates and played into PARLUNE-01 after the voice and to
// the speaker the voice is heard on, by whichever live run holds the audio.
constexpr int kSoundSlots = 8;
// Loads `path` into `slot` at `volume` (0 to 1); false with a sentence in
// *why when the file is refused (not a sound, damaged, empty, too long, not
// a regular file), and the slot keeps the sound it had. Control threads
// only (it reads and converts the whole file).
bool setSound(int slot, const QString& path, double volume, QString* why);
void clearSound(int slot);
// From any thread: a play starts the slot's sound from its start; a toggle
// stops a playing one (true: it plays now).
void playSound(int slot);
bool toggleSound(int slot);
void stopSounds();
bool soundPlaying(int slot);

// The voice's mute and push-to-talk (the sounds play on either way). Each
// change ramps over 5 ms. Any thread.
void setVoiceMuted(bool muted);
bool voiceMuted();
void setPushToTalk(bool on);
bool pushToTalk();
// Push-to-talk's key: held (true) or let go.
void setTalking(bool talking);
bool talking();

// `applicationPathREC` converted to mono at `applicationPathREC16khz`: 16 kHz
// in the classic live mode, 48 kHz in the low-latency one (`isLowLatency`,
// read at the start of each run). False (and logged) when that file could
// not be written completely; it is written aside and replaces an older one
// only when it was.
bool runConvert();
// `applicationPathREC16khz` through the morph and the effects (the block
// morph in the classic mode, the streaming one at the file's own rate in the
// low-latency mode) to the output named by `speakerPlayDevice` (the first
// output that is not PARLUNE-01 when no name matches; nothing is played when
// there is none). The live chain may run beside it: the preview morphs on a
// voice state of its own. Ends within one 42 ms pass once
// setPlaybackStop(true) was called.
void runPlay();
// Asks a playback run to end (true), or lets the next one play (false, which
// the starter calls before it starts one).
void setPlaybackStop(bool stop);
// `applicationPathREC16khz` through the morph and the effects into `fname`,
// chosen by the mode as runPlay's, at the file's rate in the low-latency mode.
// The morph starts from its initial state at every export, so the same file
// and settings always give the same output. False (and logged) when `fname`
// could not be written completely (a full disk): an older file there stays.
bool runSave();

// Names of the record and playback drivers, index = driver index, read with a
// temporary system each time. Driver names are UTF-8.
QStringList recordDriverNames();
QStringList playbackDriverNames();

// A capture device: the name the user sees and the device's own name on the
// audio server, which stays the same while the list is rebuilt default-first.
struct Microphone {
    QString name;
    QString id;
};
// The record drivers, index = driver index, read as recordDriverNames is.
QList<Microphone> microphones();

// What a live-chain run records from, out of `list` (index = driver index):
// the chosen device (by id) while it is listed; else the default capture
// device (driver 0), or the first other one when the default is one of
// PARLUNE-01's sides: the virtual device is never recorded, or the call
// would hear itself. `fallback` says the chosen device is not listed;
// driver -1: nothing to record from.
struct MicrophoneInUse {
    Microphone device;
    int driver = -1;
    bool fallback = false;
};
MicrophoneInUse pickMicrophone(const QList<Microphone>& list, const QString& chosenId);

// The microphone the window chose, by id (empty: the default capture
// device); from then on every live-chain run records from what
// pickMicrophone gives for it, on that very device (a later change of the
// default does not move it). Until it is first called, the runs record from
// the record driver `micDevice` names (the tools' way).
void chooseMicrophone(const QString& id);

// What the current (or last) live-chain run is doing, for tools and tests.
struct LiveChainStatus {
    enum class Phase { Idle, SettingUp, Filling, Playing, Ended };
    Phase phase = Phase::Idle;
    bool lowLatency = false;  // the current (or last) run is the low-latency one
    uint64_t runs = 0;        // live-chain runs started so far
    int activeRuns = 0;       // runs currently holding their audio
    int32_t micDevice = 0;
    // The device the run records from (its id), and whether it stands in for
    // a chosen microphone that is not listed.
    QString microphoneId;
    bool microphoneFallback = false;
    int32_t nativeRate = 0;
    int32_t nativeChannels = 0;
    uint32_t desiredLatency = 0;  // samples at nativeRate
    uint32_t driftThreshold = 0;
    uint32_t adjustedLatency = 0;
    uint32_t soundLength = 0;  // ring length in samples
    uint32_t samplesRecorded = 0;
    float actualLatency = 0.0f;  // smoothed, samples
    int32_t rate = 0;            // playback rate last set, Hz
    uint64_t passes = 0;
    uint64_t slowPasses = 0;       // passes that set the slowed rate
    uint64_t fastPasses = 0;       // passes that set the hastened rate
    uint64_t underruns = 0;        // playback overtook the recording; each was put back on target
    uint64_t deviceUnderruns = 0;  // the output device ran out of mixed audio
    // The low-latency run's buffer sizes and its latency control, in frames
    // at nativeRate (there desiredLatency is the reserve aimed at first,
    // adjustedLatency the reserve aimed at now and actualLatency the smallest
    // reserve of the last window: capture unread plus output unplayed).
    uint32_t hopFrames = 0;             // frames morphed and written at a time
    uint32_t recordFragmentFrames = 0;  // the record stream's fragment
    uint32_t outputTargetFrames = 0;    // the outputs' requested buffer (tlength)
    uint64_t backlogSkips = 0;          // input spliced out to bring the reserve down
    uint64_t outputPads = 0;            // silence queued to bring the reserve up
    uint64_t targetSteps = 0;           // the reserve aimed at grew after the output ran dry
    uint64_t speakerDrops = 0;          // hops the speaker had no room for (dropped there only)
    // The noise suppression's delay, part of the chain's latency; 0 while
    // it is off (`isNoiseSuppressed`).
    float noiseSuppressorDelayMs = 0.0f;
};
LiveChainStatus liveChainStatus();

// Waits until no live-chain run holds its audio; true when none does.
bool waitForLiveChainIdle(int timeoutMs);

}  // namespace parlune::engine
