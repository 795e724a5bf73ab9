// The effect switches and the recording controls: record with its blinking
// countdown, play and export, and the enabled states they share with the
// device menus while a step sequence runs.
#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

#include <memory>

#include "settings/properties.h"
#include "ui/core/write_failure.h"
#include "ui/window/main_window.h"
#include "ui/window/step_runner.h"
#include "ui_main_window.h"

namespace parlune::ui {

using settings::properties;
namespace prop = settings::prop;
namespace {

const char* const kRecOnLook =
    "QPushButton {color:white; border:none;background-image:url(:/interactable/assets/"
    "btn_rec_on.png);}";
const char* const kRecOffLook =
    "QPushButton {color:white; border:none;background-image:url(:/interactable/assets/"
    "btn_rec_off.png);}";
const char* const kRecIdleLook =
    "QPushButton {color:white; border:none;background-image:url(:/interactable/assets/"
    "btn_record.png);} QPushButton:pressed {background-image: "
    "url(:/interactable/assets/btn_record_clic.png);}";
const char* const kRecPlayingLook =
    "QPushButton {color:white; border:none;background-image:url(:/interactable/assets/"
    "btn_record_clic.png);}";
const char* const kRecAfterPlaybackLook =
    "QPushButton {color:white; border:none;background-image:url(:/interactable/assets/"
    "btn_record.png);}";

constexpr int kExportPauseMs = 100;

bool isRegularFile(const QString& path) { return QFileInfo(path).isFile(); }

}  // namespace

// --- Effects -----------------------------------------------------------------

void MainWindow::on_dspButton_toggled(bool checked) {
    properties().set(prop::isDspBipassed, !checked);
}

void MainWindow::on_echoButton_released() {
    properties().set(prop::isDspEchoBipassed, !ui_->echoButton->isChecked());
}

void MainWindow::on_chorusButton_released() {
    properties().set(prop::isDspChorusBipassed, !ui_->chorusButton->isChecked());
}

void MainWindow::on_distortionButton_released() {
    properties().set(prop::isDspDistortionBipassed, !ui_->distortionButton->isChecked());
}

void MainWindow::on_tremoloButton_released() {
    properties().set(prop::isDspTremoloBipassed, !ui_->tremoloButton->isChecked());
}

void MainWindow::on_reverbButton_released() {
    // Reverb is a switch of its own, on when checked.
    properties().set(prop::isReverb, ui_->reverbButton->isChecked());
}

// --- Enabled states ----------------------------------------------------------

void MainWindow::setBusy(bool busy) {
    // The window keeps drawing while the steps run; the pointer says it
    // works and the controls that would start steps of their own wait.
    if (busy)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
    refreshControlStates();
}

bool MainWindow::busy() const { return steps_ && steps_->busy(); }

void MainWindow::waitForBackgroundSteps() {
    steps_->waitForIdle();
    // The endings queued by the finished steps run now, not after the window.
    QCoreApplication::sendPostedEvents(steps_);
}

void MainWindow::refreshControlStates() {
    const bool idle = !busy();
    const bool recording = recordingState_ == RecordingState::Recording;
    const bool playing = recordingState_ == RecordingState::Playing;
    // A device picked during a take or a playback would restart the live
    // chain under it (a gap in the take, a second mixer beside the preview).
    ui_->InputList->setEnabled(idle && !recording && !playing);
    ui_->OutputList->setEnabled(idle && !recording && !playing);
    ui_->recordButton->setEnabled(idle && !playing);
    // During a playback play stays usable: a second press stops it.
    ui_->playButton->setEnabled(playing || (idle && hasRecording_ && !recording));
    ui_->saveWavButton->setEnabled(idle && hasRecording_ && !recording && !playing);
}

// --- Recording ---------------------------------------------------------------

void MainWindow::on_recordButton_toggled(bool checked) {
    if (!checked) {
        endRecording();
        return;
    }
    recordTimer_->start(services_.recordTickMs);
    ui_->recordButton->setStyleSheet(QString::fromLatin1(kRecOnLook));
    ui_->recordButton->setText(QString::number(recordCountdown_));
    recordingState_ = RecordingState::Recording;
    // The take replaces the one before: whatever happens to it, the older
    // one is never played or exported as if it were this one, and the raw
    // file found after the take is this take's.
    hasRecording_ = false;
    QFile::remove(properties().get(prop::applicationPathREC));
    refreshControlStates();
    // The take is the plain voice, recorded from the microphone itself: the
    // live chain goes on morphing onto PARLUNE-01 as the switch says, and the
    // pass-through goes on, so neither the call nor the user notice it.
    steps_->run([s = services_] { s.startRecordQuib(); });
}

void MainWindow::update() {
    if (recordBlinkOn_) {
        ui_->recordButton->setStyleSheet(QString::fromLatin1(kRecOnLook));
        recordBlinkOn_ = false;
        if (recordCountdown_ == 1) {
            ui_->recordButton->toggle();
        } else {
            --recordCountdown_;
            ui_->recordButton->setText(QString::number(recordCountdown_));
        }
    } else {
        ui_->recordButton->setStyleSheet(QString::fromLatin1(kRecOffLook));
        recordBlinkOn_ = true;
    }
}

void MainWindow::endRecording() {
    recordTimer_->stop();
    ui_->recordButton->setStyleSheet(QString::fromLatin1(kRecIdleLook));
    recordBlinkOn_ = false;
    recordCountdown_ = kRecordSeconds;
    ui_->recordButton->setText(QString());
    recordingState_ = RecordingState::Idle;
    refreshControlStates();

    const QString raw = properties().get(prop::applicationPathREC);
    const QString converted = properties().get(prop::applicationPathREC16khz);
    // Filled by the steps, read when they have ended.
    auto failure = std::make_shared<QString>();
    steps_->run(
        [s = services_, raw, converted, failure] {
            s.stopRecordQuib();
            *failure = takeFailure(s, raw, converted);
        },
        [this, failure] { endTake(*failure); });
}

QString MainWindow::takeFailure(const WindowServices& s, const QString& raw,
                                const QString& converted) {
    if (!isRegularFile(raw))
        return QStringLiteral("Nothing was recorded: %1.")
            .arg(QFileInfo(QFileInfo(raw).path()).isWritable()
                     ? QStringLiteral("the recorder could not take the sound (is the "
                                      "microphone there?)")
                     : QString::fromStdString(whyNotWritten(raw.toStdString())));
    const RunOutcome outcome = s.convertRecording();
    if (outcome.done) return QString();
    return QStringLiteral("The take could not be prepared for playback: %1 (%2).")
        .arg(outcome.why, converted);
}

void MainWindow::endTake(const QString& failure) {
    hasRecording_ = failure.isEmpty();
    refreshControlStates();
    if (!hasRecording_)
        services_.messageBox(QMessageBox::Warning, QStringLiteral("Recording failed"), failure);
}

// --- Playback and export -----------------------------------------------------

void MainWindow::on_playButton_clicked() {
    qCDebug(stepsLog, "***************PLAY BUTTON PRESSED!!********************* ");
    if (recordingState_ == RecordingState::Playing) {
        stopPlayback();
        return;
    }
    // Only a take of this run: a file left by an earlier run or a failed
    // take would be heard as if it were the new one.
    if (!hasRecording_ || !isRegularFile(properties().get(prop::applicationPathREC16khz))) {
        qCDebug(stepsLog, "File does not exist");
        return;
    }
    ui_->recordButton->setStyleSheet(QString::fromLatin1(kRecPlayingLook));
    recordingState_ = RecordingState::Playing;
    refreshControlStates();
    startPlayback();
}

void MainWindow::startPlayback() {
    // The preview plays on the speaker beside the live chain, which goes on
    // feeding PARLUNE-01: the call keeps hearing the live voice, and nothing
    // of the routing moves.
    playWatcher_->waitForFinished();
    if (services_.setPlaybackStop) services_.setPlaybackStop(false);
    playWatcher_->setFuture(QtConcurrent::run(runThreads_, [s = services_] { s.playRecording(); }));
}

void MainWindow::stopPlayback() {
    if (services_.setPlaybackStop) services_.setPlaybackStop(true);
}

void MainWindow::restartFmod() {
    ui_->recordButton->setStyleSheet(QString::fromLatin1(kRecAfterPlaybackLook));
    recordingState_ = RecordingState::Idle;
    refreshControlStates();
    qCDebug(stepsLog, "***************PLAY ENDED!!********************* ");
}

void MainWindow::on_saveWavButton_clicked() {
    if (!hasRecording_ || !isRegularFile(properties().get(prop::applicationPathREC16khz))) {
        qCDebug(stepsLog, "File does not exist");
        return;
    }
    QString name = services_.askExportFileName(this);
    if (name.isEmpty()) return;
    // A name typed without its extension gets it, so players know the file.
    if (!name.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive)) name += QLatin1String(".wav");
    properties().set(prop::fname, name);
    saveWatcher_->setFuture(QtConcurrent::run(runThreads_, [s = services_] {
        s.pause(kExportPauseMs);
        return s.exportRecording();
    }));
}

void MainWindow::postSaveFmod() {
    qCDebug(stepsLog, "Post Save....Fmod");
    const RunOutcome outcome = saveWatcher_->result();
    if (!outcome.done)
        services_.messageBox(QMessageBox::Warning, QStringLiteral("Export failed"),
                             QStringLiteral("The voice could not be saved as %1: %2. Nothing was "
                                            "saved.")
                                 .arg(properties().get(prop::fname), outcome.why));
}

// --- Monitor switch ----------------------------------------------------------

void MainWindow::on_muteButton_toggled(bool checked) {
    monitorFlag_ = checked;
    steps_->run([s = services_] {
        s.stopQuibRestore();
        s.startQuibDefault();
    });
}

}  // namespace parlune::ui
