// The microphone and speaker menus: rebuilt from the device lists at each
// press, so a device plugged in after start is there the next time.
#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <exception>

#include "platform/userfiles/data_files.h"
#include "platform/vdev/device_names.h"
#include "settings/properties.h"
#include "ui/window/main_window.h"
#include "ui/window/step_runner.h"
#include "ui_main_window.h"

namespace parlune::ui {

using settings::properties;
namespace prop = settings::prop;
namespace {

const char* const kVoipEntry = "Output to Skype/VoIP App";
// An input entry's device id, beside its driver index in the data.
const char* const kDeviceIdProperty = "deviceId";

// Switching speakers: the pass-through gets a second to let go of the old one.
constexpr int kSpeakerSwitchPauseMs = 1000;
constexpr int kMicrophoneRestartPauseMs = 100;
// A device change seen during a take, a playback or a step sequence is
// looked at again this much later.
constexpr int kDeviceRecheckMs = 500;

void clearMenu(QMenu* menu) {
    for (QAction* action : menu->actions()) {
        menu->removeAction(action);
        action->deleteLater();
    }
    menu->clear();
}

}  // namespace

// The virtual device is never offered: recording from it or playing to it
// would loop the voice back into itself.
bool MainWindow::isVirtualDevice(const QString& name) {
    return vdev::isOurDeviceName(name.toStdString());
}

QList<CaptureDevice> MainWindow::listMicrophones() const {
    if (services_.microphones) return services_.microphones();
    QList<CaptureDevice> list;
    for (const QString& name : services_.recordDevices()) list.append({name, name});
    return list;
}

CaptureDevice MainWindow::microphoneFor(const QString& chosenId, bool* fallback) const {
    if (services_.microphoneFor) return services_.microphoneFor(chosenId, fallback);
    // Without the engine's rule: the chosen entry, or the first one offered.
    if (fallback) *fallback = false;
    for (const CaptureDevice& device : listMicrophones())
        if (!isVirtualDevice(device.name) && (chosenId.isEmpty() || device.id == chosenId))
            return device;
    return {chosenMicrophoneName_, chosenId};
}

void MainWindow::chooseStartupMicrophone() {
    // The default capture device as the run starts; from then on it is kept
    // by its id, whatever becomes the default.
    CaptureDevice start = microphoneFor(QString(), nullptr);
    // The microphone the user chose last time, by name, while it is listed.
    const QString remembered =
        QString::fromStdString(programSettings_.get(data::setting::microphoneName));
    // The list is read only then: a first start reads the devices no more
    // often than before.
    if (!remembered.isEmpty() && !isVirtualDevice(remembered))
        for (const CaptureDevice& device : listMicrophones())
            if (device.name == remembered) start = device;
    chosenMicrophone_ = start.id;
    chosenMicrophoneName_ = start.name;
    microphoneInUse_ = start.id;
    if (services_.chooseMicrophone) services_.chooseMicrophone(chosenMicrophone_);
}

void MainWindow::showMicrophone(const CaptureDevice& inUse, bool fallback) {
    if (!fallback) {
        if (!inUse.name.isEmpty()) ui_->InputList->setText(inUse.name);
        ui_->InputList->setToolTip(QString());
        return;
    }
    ui_->InputList->setText(inUse.name.isEmpty()
                                ? QStringLiteral("%1 (unplugged)").arg(chosenMicrophoneName_)
                                : QStringLiteral("%1 (for now)").arg(inUse.name));
    ui_->InputList->setToolTip(QStringLiteral("%1 is not there: recording from %2 until it is back")
                                   .arg(chosenMicrophoneName_, inUse.name.isEmpty()
                                                                   ? QStringLiteral("nothing")
                                                                   : inUse.name));
}

void MainWindow::followDevices() {
    // Not under a take, a playback or a step sequence: they end first.
    if (busy() || recordingState_ != RecordingState::Idle) {
        if (!deviceRecheckPending_) {
            deviceRecheckPending_ = true;
            QTimer::singleShot(kDeviceRecheckMs, this, [this] {
                deviceRecheckPending_ = false;
                followDevices();
            });
        }
        return;
    }
    followMicrophone();
    followSpeaker();
}

void MainWindow::followSpeaker() {
    // Nothing to follow while no speaker gets the copy (the voice
    // application only), or before one was chosen.
    if (chosenSpeaker_.isEmpty()) return;
    const QStringList outputs = services_.playbackDevices();
    QString target;
    if (outputs.contains(chosenSpeaker_)) {
        target = chosenSpeaker_;
    } else {
        // The server's first output that is not PARLUNE-01, while the chosen
        // one is gone.
        for (const QString& output : outputs)
            if (!isVirtualDevice(output)) {
                target = output;
                break;
            }
    }
    const bool fallback = target != chosenSpeaker_;
    ui_->OutputList->setText(fallback && !target.isEmpty()
                                 ? QStringLiteral("%1 (for now)").arg(target)
                                 : chosenSpeaker_);
    ui_->OutputList->setToolTip(
        fallback ? QStringLiteral("%1 is not there: playing on %2 until it is back")
                       .arg(chosenSpeaker_, target.isEmpty() ? QStringLiteral("nothing") : target)
                 : QString());
    if (target == speakerInUse_ || target.isEmpty()) return;
    qDebug().noquote() << QStringLiteral("Speaker: %1 -> %2").arg(speakerInUse_, target);
    speakerInUse_ = target;
    // The pass-through reads its speaker at each start; the default playback
    // device stays PARLUNE-01 meanwhile.
    const std::string config = configPath_;
    steps_->run([s = services_, target, config] {
        if (!config.empty() && !data::writeConfigIni(config, target.toStdString()))
            qWarning().noquote() << "config.ini could not be written:"
                                 << QString::fromStdString(config);
        properties().set(prop::speakerPlayDevice, target);
        s.stopQuib();
        s.startQuib();
    });
}

void MainWindow::followMicrophone() {
    bool fallback = false;
    const CaptureDevice inUse = microphoneFor(chosenMicrophone_, &fallback);
    showMicrophone(inUse, fallback);
    // Nothing to record from (no other microphone, or the server gone): the
    // run goes on with its device, whose capture comes back by itself.
    if (inUse.id == microphoneInUse_ || inUse.id.isEmpty()) return;
    qDebug().noquote()
        << QStringLiteral("Microphone: %1 -> %2%3")
               .arg(microphoneInUse_, inUse.id,
                    fallback ? QStringLiteral(" (standing in for %1)").arg(chosenMicrophone_)
                             : QString());
    microphoneInUse_ = inUse.id;
    properties().set(prop::isRunning, false);
    // The one standing in is heard unless the user muted it; the chosen one,
    // back, is spared by the mute pass, which mutes the stand-in again.
    const std::string chosen = chosenMicrophoneName_.toStdString();
    steps_->run([s = services_, fallback, standIn = inUse.id, chosen] {
        s.pause(kMicrophoneRestartPauseMs);
        properties().set(prop::isRunning, true);
        s.startLiveChain();
        if (!fallback)
            s.muteOtherMicrophones(chosen);
        else if (s.spareStandIn)
            s.spareStandIn(standIn);
    });
}

void MainWindow::getDevices() {
    clearMenu(inputMenu_);
    const QList<CaptureDevice> inputs = listMicrophones();
    bool chosenListed = chosenMicrophone_.isEmpty();
    for (int index = 0; index < inputs.size(); ++index) {
        if (isVirtualDevice(inputs[index].name)) continue;
        qCDebug(stepsLog).noquote() << QStringLiteral("(%1) %2").arg(index).arg(inputs[index].name);
        QAction* action = inputMenu_->addAction(inputs[index].name);
        action->setData(index);
        action->setProperty(kDeviceIdProperty, inputs[index].id);
        connect(action, &QAction::triggered, this, &MainWindow::setInput);
        chosenListed = chosenListed || inputs[index].id == chosenMicrophone_;
    }
    // The chosen microphone stays in the menu while it is gone, greyed, so
    // the menu says why another one is in use.
    if (!chosenListed) {
        QAction* gone =
            new QAction(QStringLiteral("%1 (unplugged)").arg(chosenMicrophoneName_), inputMenu_);
        gone->setEnabled(false);
        inputMenu_->insertAction(inputMenu_->actions().value(0), gone);
    }

    clearMenu(outputMenu_);
    QAction* voip = outputMenu_->addAction(QString::fromLatin1(kVoipEntry));
    voip->setData(0);
    connect(voip, &QAction::triggered, this, &MainWindow::setOutput);
    const QStringList outputs = services_.playbackDevices();
    for (int index = 0; index < outputs.size(); ++index) {
        if (isVirtualDevice(outputs[index])) continue;
        QAction* action = outputMenu_->addAction(outputs[index]);
        action->setData(index + 1);
        connect(action, &QAction::triggered, this, &MainWindow::setOutput);
    }
}

void MainWindow::popUpDeviceMenu(QPushButton* button, QMenu* menu) {
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void MainWindow::restartLiveChain() {
    properties().set(prop::isRunning, true);
    services_.startLiveChain();
}

void MainWindow::setInput() {
    const auto* action = qobject_cast<const QAction*>(sender());
    if (!action) return;
    ui_->InputList->setText(action->text());
    ui_->InputList->setToolTip(QString());
    properties().set(prop::micDevice, action->data().toInt());
    chosenMicrophone_ = action->property(kDeviceIdProperty).toString();
    chosenMicrophoneName_ = action->text();
    microphoneInUse_ = chosenMicrophone_;
    programSettings_.set(data::setting::microphoneName, chosenMicrophoneName_.toStdString());
    saveProgramSettings();
    if (services_.chooseMicrophone) services_.chooseMicrophone(chosenMicrophone_);
    properties().set(prop::isRunning, false);
    const std::string microphone = action->text().toStdString();
    steps_->run([s = services_, microphone] {
        try {
            s.pause(kMicrophoneRestartPauseMs);
            properties().set(prop::isRunning, true);
            s.startLiveChain();
            s.muteOtherMicrophones(microphone);
        } catch (const std::exception& e) {
            qCDebug(stepsLog) << "exception!!!" << e.what();
            s.stopQuibRestore();
        }
    });
}

void MainWindow::setOutput() {
    const auto* action = qobject_cast<const QAction*>(sender());
    if (!action) return;
    ui_->OutputList->setText(action->text());
    const int choice = action->data().toInt();
    if (choice > 0) {
        // The default device moves while the pass-through changes speaker;
        // the live chain, which follows it, waits meanwhile.
        properties().set(prop::isRunning, false);
        // The list is read again: the entry's text may be an older name.
        const QStringList outputs = services_.playbackDevices();
        const QString speaker = choice - 1 < outputs.size() ? outputs[choice - 1] : action->text();
        chosenSpeaker_ = speaker;
        speakerInUse_ = speaker;
        programSettings_.set(data::setting::speakerName, speaker.toStdString());
        saveProgramSettings();
        ui_->OutputList->setToolTip(QString());
        const std::string config = configPath_;
        steps_->run(
            [s = services_, speaker, config] {
                try {
                    if (!config.empty() && !data::writeConfigIni(config, speaker.toStdString()))
                        qWarning().noquote()
                            << "config.ini could not be written:" << QString::fromStdString(config);
                    properties().set(prop::speakerPlayDevice, speaker);
                    s.stopQuibRestore();
                    s.pause(kSpeakerSwitchPauseMs);
                    s.startQuibDefault();
                } catch (const std::exception& e) {
                    qCDebug(stepsLog) << "exception!!!" << e.what();
                    s.stopQuibRestore();
                }
            },
            [this] {
                // The monitor switch stays hidden; it is only made usable again.
                if (!ui_->muteButton->isEnabled()) ui_->muteButton->setEnabled(true);
                restartLiveChain();
            });
    } else {
        chosenSpeaker_.clear();
        speakerInUse_.clear();
        ui_->OutputList->setToolTip(QString());
        ui_->muteButton->setEnabled(false);
        ui_->muteButton->hide();
        // The voice stays on PARLUNE-01 for the call: PARLUNE-01 stays the
        // default and the live chain runs on; only the copy to the speaker
        // stops.
        steps_->run([s = services_] { s.stopQuib(); });
    }
}

}  // namespace parlune::ui
