// Engine pieces shared by its source files and reachable by its tests: the
// pause used between passes, and what the two live runs share (the gate, the
// status board, the microphone pick).
//
// Thread contract: setSleepForTests before any run starts; engineSleep from
// the runs' threads; the rest as noted at each.
#pragma once

#include <QLoggingCategory>

#include "engine/engine.h"
#include "engine/run_gate.h"

#include <atomic>
#include <cstdint>

namespace parlune::engine {

// The runs' step lines ("RunFmodFunction starts...", "runPlay starts...",
// the driver counts), in the window's category "parlune.steps": quiet unless
// enabled, e.g. QT_LOGGING_RULES="parlune.steps.debug=true". What goes wrong
// stays on the default category.
Q_DECLARE_LOGGING_CATEGORY(stepsLog)

using SleepFunction = void (*)(int milliseconds);
// Replaces the engine's pauses (50 ms per live pass, 42 ms per playback pass);
// tests use it to step a simulated clock. nullptr restores real sleeping.
void setSleepForTests(SleepFunction sleep);
void engineSleep(int milliseconds);

RunGate& liveRunGate();

// What the live run that holds the audio publishes; liveChainStatus() reads
// it. Written by that run's threads (its control loop, and the low-latency
// run's audio thread for its counters), read from any thread: atomics only.
struct LiveStatusBoard {
    std::atomic<int> phase{static_cast<int>(LiveChainStatus::Phase::Idle)};
    std::atomic<bool> lowLatency{false};
    std::atomic<uint64_t> runs{0};
    std::atomic<int32_t> micDevice{0}, nativeRate{0}, nativeChannels{0}, rate{0};
    std::atomic<uint32_t> desiredLatency{0}, driftThreshold{0}, adjustedLatency{0}, soundLength{0},
        samplesRecorded{0};
    std::atomic<float> actualLatency{0.0f};
    std::atomic<uint64_t> passes{0}, slowPasses{0}, fastPasses{0}, underruns{0}, deviceUnderruns{0};
    std::atomic<uint32_t> hopFrames{0}, recordFragmentFrames{0}, outputTargetFrames{0};
    std::atomic<uint64_t> backlogSkips{0}, outputPads{0}, targetSteps{0}, speakerDrops{0};
    std::atomic<float> noiseSuppressorDelayMs{0.0f};
};
LiveStatusBoard& liveStatusBoard();

// Starts a live run's status: its counters back to zero, its kind, the phase
// SettingUp, and the run count up by one (last, so that whoever sees the new
// count sees this run's status). Control threads.
void beginLiveRunStatus(bool lowLatency, int32_t micDevice);

// The microphone a live run records from, as pickMicrophone gives it for the
// window's choice, or the record driver `micDevice` names until the window
// chose (the tools' way); published as the run's microphoneId. `list` is the
// record drivers (index = driver index); `runName` heads the log line when
// the chosen device is not listed. Control threads.
struct RunMicrophone {
    int driver = 0;         // -1: nothing to record from
    bool onDevice = false;  // the window chose: stay on that very device
    QString id;             // the source's server name
};
RunMicrophone pickRunMicrophone(const QList<Microphone>& list, const char* runName);

// Sends the audio library's reports (a device lost, a device back) to the
// debug log; each run calls it before it creates its system.
void logAudioLibrary();

}  // namespace parlune::engine
