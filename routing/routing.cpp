#include "routing/routing.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/endpoints/endpoints.h"
#include "platform/pulse/device_directory.h"
#include "platform/pulse/pulse_client.h"
#include "platform/userfiles/data_files.h"
#include "platform/userfiles/playdev_file.h"
#include "platform/userfiles/program_files.h"
#include "platform/vdev/device_names.h"
#include "platform/vdev/virtual_device.h"
#include "platform/wave/wave.h"
#include "routing/mic_mute.h"
#include "settings/properties.h"

namespace parlune::routing {
namespace {

// The steps' lines ("Start Quib..........", ...), in the window's category:
// quiet unless enabled, e.g. QT_LOGGING_RULES="parlune.steps.debug=true".
// What goes wrong stays on the default category.
Q_LOGGING_CATEGORY(stepsLog, "parlune.steps", QtInfoMsg)

constexpr unsigned long kSettleMs = 200;
constexpr int kStreamOnDeviceWaitMs = 1000;
constexpr int kDefaultReadBackMs = 1000;
constexpr int kDefaultReadBackPollMs = 20;
// The switcher finishes in well under a second; waiting for it keeps a
// "restoreplay" from overtaking the "setplay" before it.
constexpr int kSwitcherTimeoutMs = 5000;

bool playing = false;
// setQuibDefault ran and no restore since: the end of the run has a default
// to give back.
bool routed = false;
// A start of the pass-through found no virtual microphone: the repair starts
// it once the device is back.
bool passThroughPending = false;
bool passThroughRunning = false;
// Set by stopAtExit: from then on failures are logged, never shown.
std::atomic<bool> ending{false};
std::string lastDeviceName;

// The switcher used for the rest of the run once the data folder's copy was
// found unusable (empty: the copy).
QString switcherInUse;
// The data folder's switcher the choice was made for (a test may move it).
QString switcherExaminedFor;
// Each reported failure's text, so each is shown once a run.
std::set<QString> reported;

PassThrough passThrough;
Recorder recorder;

std::function<void(const QString&)> fatalHandler = [](const QString& message) {
    qCritical().noquote() << message;
};

void pause(unsigned long ms) { QThread::msleep(ms); }

QString applicationPath() { return settings::properties().get(settings::prop::applicationPath); }

// Logged every time; shown once a run when `show`, never once the run is
// ending.
void reportFailure(const QString& message, bool show = true) {
    qWarning().noquote() << message;
    if (!show || ending || !reported.insert(message).second) return;
    fatalHandler(message);
}

// The switcher installed with the program (program_files.h), whatever the
// data folder holds.
QString installedSwitcher() {
    if (!QCoreApplication::instance()) return {};
    const std::string folder =
        data::switcherFolder(QCoreApplication::applicationDirPath().toStdString());
    return QString::fromStdString(folder) + QStringLiteral("/swaplane");
}

// Before the first switch of a run (and again should the data folder move):
// the data folder's copy must be a current copy of the installed switcher;
// one that is not is copied again, and when that fails the installed one is
// used.
void examineSwitcherCopy() {
    if (switcherExaminedFor == switcherProgram()) return;
    switcherExaminedFor = switcherProgram();
    switcherInUse.clear();
    const QString installed = installedSwitcher();
    if (installed.isEmpty()) return;
    const std::string programFolder = QFileInfo(installed).absolutePath().toStdString();
    // The copy is made by the data folder's preparation; only a data folder
    // this process resolves the same way is checked.
    if (switcherProgram().toStdString() != data::switcherPath()) return;
    if (data::switcherCopyCurrent(programFolder)) return;
    std::string why;
    if (data::copySwitcher(programFolder, &why)) return;
    switcherInUse = installed;
    reportFailure(QStringLiteral("The switcher could not be copied into the data folder (%1); "
                                 "the installed one is used.")
                      .arg(QString::fromStdString(data::printable(why))));
}

struct SwitcherResult {
    bool started = false;
    bool done = false;  // exited normally with code 0
    QString why;        // when not done
};

SwitcherResult runSwitcherAt(const QString& program, const QString& argument) {
    QProcess switcher;
    switcher.setProgram(program);
    switcher.setArguments({argument});
    // Its lines are passed on as they were; the last error line says why it
    // did not switch.
    switcher.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    switcher.start();
    SwitcherResult result;
    if (!switcher.waitForStarted(kSwitcherTimeoutMs)) {
        result.why = switcher.errorString();
        return result;
    }
    result.started = true;
    const bool finished = switcher.waitForFinished(kSwitcherTimeoutMs);
    const QByteArray errors = switcher.readAllStandardError();
    std::fwrite(errors.constData(), 1, static_cast<size_t>(errors.size()), stderr);
    if (!finished) {
        switcher.kill();
        switcher.waitForFinished(kSwitcherTimeoutMs);
        result.why = QStringLiteral("it did not finish within %1 s").arg(kSwitcherTimeoutMs / 1000);
    } else if (switcher.exitStatus() != QProcess::NormalExit) {
        result.why = QStringLiteral("it stopped abnormally");
    } else if (switcher.exitCode() != 0) {
        const QString said =
            QString::fromLocal8Bit(errors).trimmed().section(QLatin1Char('\n'), -1);
        result.why = said.isEmpty() ? QStringLiteral("exit code %1").arg(switcher.exitCode())
                                    : QString::fromStdString(data::printable(said.toStdString()));
    } else {
        result.done = true;
    }
    return result;
}

// Runs the switcher with an argument list (no command interpreter, so any
// path works): the data folder's copy, or the installed one when the copy
// cannot run (a data folder on a noexec mount, a folder in its way). True
// when it exited with 0; a failure is logged and shown once.
bool runSwitcher(const QString& argument, bool show = true) {
    examineSwitcherCopy();
    const QString program = switcherInUse.isEmpty() ? switcherProgram() : switcherInUse;
    SwitcherResult result = runSwitcherAt(program, argument);
    const QString installed = installedSwitcher();
    if (!result.started && switcherInUse.isEmpty() && !installed.isEmpty() &&
        installed != program) {
        switcherInUse = installed;
        reportFailure(QStringLiteral("The switcher in the data folder (%1) cannot run (%2); the "
                                     "installed one is used.")
                          .arg(program, result.why));
        result = runSwitcherAt(installed, argument);
    }
    if (!result.done)
        reportFailure(QStringLiteral("The switcher could not %1 the default playback device: %2")
                          .arg(argument == QLatin1String("setplay") ? QStringLiteral("set")
                                                                    : QStringLiteral("restore"),
                               result.why),
                      show);
    return result.done;
}

bool captureSidePresent(endpoints::PulseEndpoints& endpoints) {
    const auto list = endpoints.active();
    if (!list) return false;
    for (const auto& e : *list)
        // Looptap sees each name cut to the 31 bytes its device list keeps.
        if (vdev::IsCaptureCandidate(wave::capsName(e.friendlyName))) return true;
    return false;
}

// Looptap ends the process when it finds no virtual microphone: without one
// the start waits for the route repair (repairRouting) instead.
void startPassThrough() {
    std::string why;
    if (!ensureCaptureSide(&why)) {
        passThroughPending = true;
        qWarning().noquote() << QStringLiteral(
                                    "The pass-through waits for PARLUNE-01 to be repaired (%1)")
                                    .arg(QString::fromStdString(why));
        return;
    }
    passThroughPending = false;
    if (passThrough.start) passThrough.start();
    passThroughRunning = true;
}

void stopPassThrough() {
    passThroughPending = false;
    if (passThroughRunning && passThrough.stop) passThrough.stop();
    passThroughRunning = false;
}

}  // namespace

QString switcherProgram() { return applicationPath() + QStringLiteral("/swaplane"); }

bool isPlaying() { return playing; }
std::string defaultDeviceName() { return lastDeviceName; }
void rememberDeviceName(const std::string& friendlyName) { lastDeviceName = friendlyName; }

void setPassThrough(PassThrough p) { passThrough = p; }
void setRecorder(Recorder r) { recorder = r; }
void setFatalHandler(std::function<void(const QString&)> handler) {
    fatalHandler = std::move(handler);
}

bool ensureCaptureSide(std::string* why) {
    endpoints::PulseEndpoints endpoints;
    if (!endpoints.available()) {
        if (why) *why = "the audio server is not reachable";
        return false;
    }
    if (captureSidePresent(endpoints)) return true;
    pulse::PulseClient client("Parlune");
    const auto outcome = vdev::ensureVirtualDevice(client);
    if (!outcome.ok) {
        if (why) *why = outcome.message;
        return false;
    }
    if (captureSidePresent(endpoints)) return true;
    if (why) *why = "its microphone did not appear";
    return false;
}

DeviceHealth virtualDeviceHealth() {
    const auto directory = pulse::DeviceDirectory::shared();
    const auto sinks = directory->playbackDevices();
    const auto sources = directory->captureDevices();
    if (!sinks || !sources) return DeviceHealth::ServerGone;
    const auto named = [](const std::vector<pulse::DeviceInfo>& devices, const char* name) {
        return std::any_of(devices.begin(), devices.end(),
                           [&](const pulse::DeviceInfo& d) { return d.name == name; });
    };
    return named(*sinks, vdev::kSinkName) && named(*sources, vdev::kSourceName)
               ? DeviceHealth::Present
               : DeviceHealth::Missing;
}

namespace {
void switchToVirtualDevice(bool show);

// The switcher returns once the server reads the new default back to it;
// pipewire-pulse may show it to this process a moment later, and its session
// manager may still move it once.
bool becameQuibDefault() {
    for (int waited = 0;; waited += kDefaultReadBackPollMs) {
        if (isQuibDefault()) return true;
        if (waited >= kDefaultReadBackMs) return false;
        pause(kDefaultReadBackPollMs);
    }
}
}  // namespace

bool repairRouting(std::string* why) {
    pulse::PulseClient client("Parlune");
    if (!client.connected()) {
        if (why) *why = "the audio server is not reachable";
        return false;
    }
    const auto outcome = vdev::ensureVirtualDevice(client);
    if (!outcome.ok) {
        if (why) *why = outcome.message;
        return false;
    }
    if (passThroughPending) startPassThrough();
    if (playing) switchToVirtualDevice(false);
    // Once the live chain's output, which follows the default, is on the new
    // sink; it opens again within a fraction of a second of the server's return.
    if (outcome.changed) vdev::restartVirtualSinkClock(client, kStreamOnDeviceWaitMs);
    if (playing && !becameQuibDefault()) {
        if (why) *why = "PARLUNE-01 did not become the default playback device";
        return false;
    }
    return true;
}

StartFailed::StartFailed(const std::string& why)
    : std::runtime_error("the virtual audio device PARLUNE-01 is not available (" + why + ")") {}

void requireVirtualDevice() {
    std::string why;
    if (ensureCaptureSide(&why)) return;
    fatalHandler(QStringLiteral("Parlune cannot start: the virtual audio device PARLUNE-01 is "
                                "not available (%1).")
                     .arg(QString::fromStdString(why)));
    throw StartFailed(why);
}

bool isQuibDefault() {
    endpoints::PulseEndpoints endpoints;
    const auto name = endpoints.defaultPlaybackName();
    if (!name) return false;
    rememberDeviceName(*name);
    return vdev::isOurDeviceName(*name);
}

void startQuibDefault() {
    qCDebug(stepsLog, "Start Quib, make Quib the default playback device..........");
    if (!playing) {
        startPassThrough();
        pause(kSettleMs);
        playing = true;
    }
    setQuibDefault();
}

namespace {
// `show`: a failure is shown to the user (once); the route repair, which
// tries again, only logs.
void switchToVirtualDevice(bool show) {
    pause(kSettleMs);
    routed = true;
    if (isQuibDefault()) return;
    // A switcher that failed has said why; one that says it switched is
    // believed only once the server shows the new default.
    if (runSwitcher(QStringLiteral("setplay"), show) && !becameQuibDefault())
        reportFailure(QStringLiteral("Routing failed: PARLUNE-01 did not become the default "
                                     "playback device (the default is %1).")
                          .arg(QString::fromStdString(defaultDeviceName())),
                      show);
}
}  // namespace

void setQuibDefault() { switchToVirtualDevice(true); }

void stopQuibRestore() {
    qCDebug(stepsLog, "Stop Quib, restore default audio playback device..........");
    // Nothing to give back when this run did not route and PARLUNE-01 is not
    // the default (a second stop, as at the end of the run after a close).
    if (routed || isQuibDefault()) restoreDefault();
    routed = false;
    if (playing) {
        qCDebug(stepsLog, "Stop Quib, restore default audio playback device :isPlaying..........");
        stopPassThrough();
        pause(kSettleMs);
        playing = false;
    }
}

void restoreDefault() {
    pause(kSettleMs);
    // Logged only: the end of the run gives back another output when the
    // remembered one is gone, and the start-up check says so in its box.
    runSwitcher(QStringLiteral("restoreplay"), false);
}

void stopSwitcher() {
    qCDebug(stepsLog, "stopSwitcher..........");
    restoreDefault();
}

void startQuib() {
    qCDebug(stepsLog, "Start Quib..........");
    startPassThrough();
    pause(kSettleMs);
}

void stopQuib() {
    qCDebug(stepsLog, "Stop Quib..........");
    stopPassThrough();
    pause(kSettleMs);
}

void startRecordQuib() {
    qCDebug(stepsLog, "Start Record Quib");
    const QByteArray file =
        (applicationPath() + QStringLiteral("/media/recorded.wav")).toLocal8Bit();
    if (recorder.setRecordedFilename) recorder.setRecordedFilename(file.constData());
    if (recorder.startRecord) recorder.startRecord();
    pause(kSettleMs);
}

void stopRecordQuib() {
    qCDebug(stepsLog, "Stop Record Quib");
    if (recorder.stopRecord) recorder.stopRecord();
    qCDebug(stepsLog, "66666666666666666666666666");
    pause(kSettleMs);
}

bool startupCheck(bool playDevNamesVirtualDevice) {
    if (!playDevNamesVirtualDevice && isQuibDefault()) {
        qCDebug(stepsLog, "+++++++++++++++++ STOP");
        stopSwitcher();
    }
    if (!isQuibDefault()) {
        rememberSpeaker();
        return false;
    }
    openSoundControlPanel();
    return true;
}

void rememberSpeaker() {
    pulse::PulseClient client("Parlune");
    if (!client.connected()) return;
    const std::string current = client.defaultSinkName();
    if (current.empty() || vdev::isOurServerName(current)) return;
    std::string description = current;
    for (const auto& sink : client.sinks())
        if (sink.name == current) description = sink.description;
    // The switcher keeps a record of its caller's run: its "setplay" then
    // switches without remembering anew, even when the server has made
    // PARLUNE-01 the default on its own when it was loaded.
    const std::string run = playdev::runOf(static_cast<long>(::getpid()));
    if (!playdev::writeFile(data::playDevIniPath(), {description, current, run}))
        qWarning().noquote() << QStringLiteral("The playback device could not be remembered in ") +
                                    QString::fromStdString(data::printable(data::playDevIniPath()));
}

bool giveBackAnOutput() {
    pulse::PulseClient client("Parlune");
    if (!client.connected() || !vdev::isOurServerName(client.defaultSinkName())) return true;
    for (const auto& sink : client.sinks()) {
        if (vdev::isOurServerName(sink.name) || vdev::isOurDeviceName(sink.description)) continue;
        if (!client.setDefaultSink(sink.name)) return false;
        qDebug().noquote() << QStringLiteral(
                                  "The remembered playback device is gone: %1 is the default "
                                  "playback device now")
                                  .arg(QString::fromStdString(data::printable(sink.description)));
        return true;
    }
    qWarning("No playback device other than PARLUNE-01 is left to be the default");
    return false;
}

void stopAtExit() {
    static std::atomic<bool> stopped{false};
    if (stopped.exchange(true)) return;
    ending = true;
    stopQuibRestore();
    // The remembered device may have gone during the run (a headset
    // unplugged): the desktop must not stay on a device nobody hears.
    giveBackAnOutput();
    unmuteWhatWasMuted();
}

bool openSoundControlPanel() {
    if (QProcess::startDetached(QStringLiteral("pavucontrol"), {})) return true;
    if (QProcess::startDetached(QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}))
        return true;
    if (QProcess::startDetached(QStringLiteral("systemsettings"),
                                {QStringLiteral("kcm_pulseaudio")}))
        return true;
    qDebug("No sound settings program found (pavucontrol, gnome-control-center, systemsettings)");
    return false;
}

}  // namespace parlune::routing
