// Virtual device routing: while Parlune runs, PARLUNE-01 is the default
// playback device (the switcher program does the switching), the pass-through
// (Looptap) copies its capture side to the user's speaker, and the recorder
// (Capwell) records samples from it.
// The steps keep their fixed pauses: the pass-through and the switcher get
// 200 ms to settle after each action.
//
// Thread contract: one thread at a time (the GUI thread, or the window's step
// runner, which runs the steps in order); every step blocks its caller for its
// pauses.
#pragma once

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

namespace parlune::routing {

// Routed state: the virtual device is the default and the pass-through runs.
void startQuibDefault();
void setQuibDefault();
// A failure of the switch (the switcher did not run or said it did not
// switch, or the server does not show PARLUNE-01 as the default afterwards)
// is logged and shown once a run through the fatal handler.
// Unrouted state: previous default restored, pass-through stopped. The
// restore runs when this run made PARLUNE-01 the default or it is the
// default now, so a second stop does not switch again.
void stopQuibRestore();
void restoreDefault();
void stopSwitcher();
// Stop and restart the pass-through around a recording; isPlaying untouched.
void startQuib();
void stopQuib();
void startRecordQuib();
void stopRecordQuib();

// Whether the default playback device's friendly name contains "Parlune".
bool isQuibDefault();
// The pass-through was started by startQuibDefault and not yet stopped by
// stopQuibRestore.
bool isPlaying();
// Friendly name of the last endpoint whose name was read (also by the
// microphone mute pass).
std::string defaultDeviceName();
void rememberDeviceName(const std::string& friendlyName);

// Start-up check, before the live chain starts. Restores the previous default
// when the virtual device is the default but PlayDev.ini does not name it
// (a run that ended without restoring). Returns true when the virtual device
// is still the default afterwards: the sound settings have then been opened
// and the caller shows "Something is wrong" / "Please set your headset as
// default in sounds settings". Otherwise the default is remembered
// (rememberSpeaker) before the virtual device is loaded.
bool startupCheck(bool playDevNamesVirtualDevice);
// Writes the default playback device, when it is not PARLUNE-01, to
// PlayDev.ini as this run's record, so the switcher's "setplay" keeps it
// even when the server made a newly loaded PARLUNE-01 its default itself.
void rememberSpeaker();

// The routing stop at the end of the run, for every way the program ends
// (the window's close, a signal, a crash box, an update's install, a failed
// start): stopQuibRestore; then, when PARLUNE-01 is still the default (the
// remembered device went away during the run), giveBackAnOutput; then the
// microphones the mute pass muted are unmuted (mic_mute.h). Runs once a
// process; later calls return at once. From then on failures are logged,
// never shown. Call it with no step of the window running (it blocks on the
// server and the switcher) and off any lock the GUI thread holds.
void stopAtExit();
// When PARLUNE-01 is the default playback device: makes the server's first
// listed playback device that is not ours the default. False when none is
// left or the server refused.
bool giveBackAnOutput();

// pavucontrol, else the desktop's sound settings; false (and a log line)
// when none can be started.
bool openSoundControlPanel();

// The switcher program in the data folder (applicationPath + "/swaplane").
// Before its first use in a run it is checked to be a current copy of the
// installed switcher (copied again when not); when it cannot be copied or
// cannot run (a data folder on a noexec mount, a folder in its way, a data
// folder path that is a file) the installed switcher
// (data::switcherFolder of the program's folder) is run instead, and why is
// shown once.
QString switcherProgram();

// Looptap ends the whole process when no capture device carries the product
// name. Before each start of the pass-through the routing makes sure the
// virtual device is there (loading it if needed); when it cannot be had, the
// pass-through is not started and waits for repairRouting, which starts it
// once the device is back.
bool ensureCaptureSide(std::string* why);
// What requireVirtualDevice throws after the fatal handler has shown why;
// the program ends through its tear-down (stopAtExit) with exit code 1.
struct StartFailed : std::runtime_error {
    explicit StartFailed(const std::string& why);
};
// ensureCaptureSide at start-up, on the GUI thread; on failure the fatal
// handler, then StartFailed.
void requireVirtualDevice();
// Shows a failure to the user; it may be called on the window's step runner,
// and must not wait for the GUI thread there.
void setFatalHandler(std::function<void(const QString& message)> handler);

// The virtual device as the server lists it now: both sides there, a side
// missing, or no server answering.
enum class DeviceHealth { Present, Missing, ServerGone };
DeviceHealth virtualDeviceHealth();
// After the server lost PARLUNE-01 (a restart leaves it without the device
// and with another default): loads it again and, while routed, makes it the
// default again as setQuibDefault does (the switcher keeps the device it
// remembered, which is what the end of the run gives back; failures are
// logged, not shown, as the repair tries again), starts a pass-through that
// waits for the device (see ensureCaptureSide); then restarts a
// freshly loaded sink's clock (vdev::restartVirtualSinkClock). True when the
// device is there and, while routed, the default; otherwise `why` says what
// is missing.
bool repairRouting(std::string* why);

// The libraries the steps drive, handed in by the program that links them
// (Looptap's StartPlaying/StopPlaying, Capwell's three calls), so routing
// depends on neither. A step whose library was not handed in does nothing
// for it.
struct PassThrough {
    void (*start)() = nullptr;
    void (*stop)() = nullptr;
};
void setPassThrough(PassThrough passThrough);

struct Recorder {
    void (*setRecordedFilename)(const char* filename) = nullptr;
    void (*startRecord)() = nullptr;
    void (*stopRecord)() = nullptr;
};
void setRecorder(Recorder recorder);

}  // namespace parlune::routing
