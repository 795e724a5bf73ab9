#include "app/window_services.h"

#include "app/signal_quit.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>
#include <memory>

#include "companions/capwell.h"
#include "engine/engine.h"
#include "looptap/looptap.h"
#include "platform/pulse/device_directory.h"
#include "routing/mic_mute.h"
#include "routing/route_repair.h"
#include "routing/routing.h"
#include "settings/properties.h"
#include "ui/core/write_failure.h"

namespace parlune::app {

QMessageBox::StandardButton execTextBox(QMessageBox::Icon icon, const QString& title,
                                        const QString& text, QMessageBox::StandardButtons buttons) {
    if (quitRequested()) return QMessageBox::NoButton;
    QMessageBox box(icon, title, text, buttons);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

namespace {

// A run that wrote the file named by `target`, or why it could not.
ui::RunOutcome outcomeOf(bool written, settings::Key<QString> target) {
    if (written) return {};
    return {false, QString::fromStdString(
                       ui::whyNotWritten(settings::properties().get(target).toStdString()))};
}

}  // namespace

QString exportStartFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    return !music.isEmpty() && QDir(music).exists() ? music : QDir::homePath();
}

namespace {

// A burst of server events (a card comes with its sink and source, a default
// moves) is looked at once, after the server has settled.
constexpr int kDeviceSettleMs = 300;

void watchServerDevices(QObject* owner, std::function<void()> changed) {
    auto directory = pulse::DeviceDirectory::shared();
    auto pending = std::make_shared<std::atomic<bool>>(false);
    const int id = directory->addListener([owner, changed, pending] {
        // The server's thread: only hand the news to the owner's thread.
        if (pending->exchange(true)) return;
        QMetaObject::invokeMethod(
            owner,
            [owner, changed, pending] {
                QTimer::singleShot(kDeviceSettleMs, owner, [changed, pending] {
                    pending->store(false);
                    changed();
                });
            },
            Qt::QueuedConnection);
    });
    // Once removeListener returns the listener never runs again, and what it
    // queued for the owner goes with the owner.
    QObject::connect(owner, &QObject::destroyed,
                     [directory, id] { directory->removeListener(id); });
}

}  // namespace

ui::WindowServices systemWindowServices() {
    routing::setPassThrough({&StartPlaying, &StopPlaying});
    routing::setRecorder({&set_recorded_filename, &start_record, &stop_record});
    routing::setFatalHandler([](const QString& message) {
        qCritical().noquote() << message;
        // The steps also run on the window's step runner: the box belongs
        // to the GUI thread, and the step does not wait for it (the GUI
        // thread may itself be waiting for the steps, at the close).
        const auto show = [message] {
            execTextBox(QMessageBox::Critical, QStringLiteral("Parlune"), message);
        };
        if (QThread::currentThread() == qApp->thread())
            show();
        else
            QMetaObject::invokeMethod(qApp, show, Qt::QueuedConnection);
    });

    ui::WindowServices s;
    s.muteOtherMicrophones = [](const std::string& name) { routing::muteOtherMicrophones(name); };
    s.startupCheck = [](bool named) { return routing::startupCheck(named); };
    s.requireVirtualDevice = [] { routing::requireVirtualDevice(); };
    s.startQuibDefault = [] { routing::startQuibDefault(); };
    s.stopQuibRestore = [] { routing::stopQuibRestore(); };
    s.startLiveChain = [] { engine::startRun(&engine::RunFmodFunction); };
    s.openSoundControlPanel = [] {
        if (!routing::openSoundControlPanel())
            execTextBox(QMessageBox::Information, QStringLiteral("Sound settings"),
                        QStringLiteral("No sound settings program could be started (pavucontrol, "
                                       "gnome-control-center or systemsettings). Open your "
                                       "desktop's sound settings to choose your headset there."));
    };
    s.openUrl = [](const QUrl& url) {
        if (!QDesktopServices::openUrl(url))
            execTextBox(QMessageBox::Information, QStringLiteral("Parlune"),
                        QStringLiteral("No web browser or mail program could be started. To "
                                       "open the page, copy its address into one:\n\n%1")
                            .arg(url.toString()));
    };
    s.messageBox = [](QMessageBox::Icon icon, const QString& title, const QString& text) {
        execTextBox(icon, title, text);
    };
    s.stopQuib = [] { routing::stopQuib(); };
    s.startQuib = [] { routing::startQuib(); };
    // The take is the plain voice of the microphone the live chain records
    // from, never PARLUNE-01's morphed one.
    s.startRecordQuib = [] {
        const QByteArray source = engine::liveChainStatus().microphoneId.toUtf8();
        set_recorded_device(source.isEmpty() ? nullptr : source.constData());
        routing::startRecordQuib();
    };
    s.stopRecordQuib = [] { routing::stopRecordQuib(); };
    s.convertRecording = [] {
        return outcomeOf(engine::runConvert(), settings::prop::applicationPathREC16khz);
    };
    s.playRecording = [] { engine::runPlay(); };
    s.exportRecording = [] { return outcomeOf(engine::runSave(), settings::prop::fname); };
    s.recordDevices = [] { return engine::recordDriverNames(); };
    s.playbackDevices = [] { return engine::playbackDriverNames(); };
    s.microphones = [] {
        QList<ui::CaptureDevice> list;
        for (const engine::Microphone& m : engine::microphones()) list.append({m.name, m.id});
        return list;
    };
    s.chooseMicrophone = [](const QString& id) { engine::chooseMicrophone(id); };
    s.spareStandIn = [](const QString& id) { routing::spareStandIn(id.toStdString()); };
    s.microphoneFor = [](const QString& chosenId, bool* fallback) {
        const engine::MicrophoneInUse use = engine::pickMicrophone(engine::microphones(), chosenId);
        if (fallback) *fallback = use.fallback;
        return ui::CaptureDevice{use.device.name, use.device.id};
    };
    s.watchDevices = [](QObject* owner, std::function<void()> changed) {
        watchServerDevices(owner, std::move(changed));
    };
    s.setPlaybackStop = [](bool stop) { engine::setPlaybackStop(stop); };
    s.pause = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    s.execDialog = [](QDialog& dialog) { return dialog.exec(); };
    s.askExportFileName = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save File"),
                                            exportStartFolder(), QStringLiteral("Files (*.wav)"));
    };
    s.setSound = [](int slot, const QString& path, double volume, QString* why) {
        return engine::setSound(slot, path, volume, why);
    };
    s.clearSound = [](int slot) { engine::clearSound(slot); };
    s.playSound = [](int slot) { engine::playSound(slot); };
    s.toggleSound = [](int slot) { return engine::toggleSound(slot); };
    s.stopSounds = [] { engine::stopSounds(); };
    s.soundPlaying = [](int slot) { return engine::soundPlaying(slot); };
    s.setVoiceMuted = [](bool muted) { engine::setVoiceMuted(muted); };
    s.setPushToTalk = [](bool on) { engine::setPushToTalk(on); };
    s.setTalking = [](bool held) { engine::setTalking(held); };
    s.askSoundFileName = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(
            parent, QStringLiteral("Choose a sound"), QDir::homePath(),
            QStringLiteral("Sounds (*.wav *.flac *.ogg *.oga *.opus *.mp3 *.aiff *.aif);;"
                           "All files (*)"));
    };
    s.askYesNo = [](const QString& title, const QString& text) {
        return execTextBox(QMessageBox::Question, title, text,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    // The window is on screen before the switcher and the server's answers.
    s.routeInBackground = true;
    s.keepRouting = [](QObject* owner, routing::RouteRepair::Runner run,
                       std::function<void()> waitForSteps) {
        routing::keepRoutingRepaired(owner, std::move(run), std::move(waitForSteps));
    };
    return followLiveMode(std::move(s), {[] { engine::startRun(&engine::RunLowLatencyFunction); },
                                         [](bool on) { engine::setHearSelf(on); }});
}

ui::WindowServices followLiveMode(ui::WindowServices classic, LowLatencyRun lowLatency) {
    const auto isLowLatency = [] {
        return settings::properties().get(settings::prop::isLowLatency);
    };
    ui::WindowServices s = classic;
    s.startLiveChain = [classic, lowLatency, isLowLatency] {
        if (isLowLatency())
            lowLatency.start();
        else
            classic.startLiveChain();
    };
    // The low-latency run plays to PARLUNE-01 by name and to the speaker
    // itself: the default output and the pass-through stay out of it.
    s.startQuibDefault = [classic, lowLatency, isLowLatency] {
        if (isLowLatency())
            lowLatency.setHearSelf(true);
        else
            classic.startQuibDefault();
    };
    s.startQuib = [classic, lowLatency, isLowLatency] {
        if (isLowLatency())
            lowLatency.setHearSelf(true);
        else
            classic.startQuib();
    };
    s.stopQuib = [classic, lowLatency, isLowLatency] {
        if (isLowLatency())
            lowLatency.setHearSelf(false);
        else
            classic.stopQuib();
    };
    s.switchLiveMode = [classic, lowLatency](bool toLowLatency, bool toSpeaker) {
        settings::properties().set(settings::prop::isLowLatency, toLowLatency);
        if (toLowLatency) {
            lowLatency.setHearSelf(toSpeaker);
            lowLatency.start();
            classic.stopQuibRestore();
        } else {
            // The low-latency run keeps PARLUNE-01 fed while the default
            // moves; the pass-through carries its voice to the speaker from
            // then on, so its own copy goes.
            classic.startQuibDefault();
            if (!toSpeaker) classic.stopQuib();
            lowLatency.setHearSelf(false);
            classic.startLiveChain();
        }
    };
    return s;
}

}  // namespace parlune::app
