#include "app/window_services.h"

#include "app/signal_quit.h"

#include <QApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QThread>
#include <QtConcurrent>

#include "companions/capwell.h"
#include "engine/engine.h"
#include "looptap/looptap.h"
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
    s.startLiveChain = [] { QtConcurrent::run(&engine::RunFmodFunction); };
    s.openSoundControlPanel = [] { routing::openSoundControlPanel(); };
    s.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    s.messageBox = [](QMessageBox::Icon icon, const QString& title, const QString& text) {
        execTextBox(icon, title, text);
    };
    s.stopQuib = [] { routing::stopQuib(); };
    s.startQuib = [] { routing::startQuib(); };
    s.startRecordQuib = [] { routing::startRecordQuib(); };
    s.stopRecordQuib = [] { routing::stopRecordQuib(); };
    s.convertRecording = [] {
        return outcomeOf(engine::runConvert(), settings::prop::applicationPathREC16khz);
    };
    s.playRecording = [] { engine::runPlay(); };
    s.exportRecording = [] { return outcomeOf(engine::runSave(), settings::prop::fname); };
    s.recordDevices = [] { return engine::recordDriverNames(); };
    s.playbackDevices = [] { return engine::playbackDriverNames(); };
    s.pause = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    s.execDialog = [](QDialog& dialog) { return dialog.exec(); };
    s.askExportFileName = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Save File"),
                                            exportStartFolder(), QStringLiteral("Files (*.wav)"));
    };
    s.askYesNo = [](const QString& title, const QString& text) {
        return execTextBox(QMessageBox::Question, title, text,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    s.keepRouting = [](QObject* owner, routing::RouteRepair::Runner run,
                       std::function<void()> waitForSteps) {
        routing::keepRoutingRepaired(owner, std::move(run), std::move(waitForSteps));
    };
    return s;
}

}  // namespace parlune::app
