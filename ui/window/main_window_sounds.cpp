// The SOUNDS page beside PRESETS and FAVORITES: eight slots kept in
// sounds.ini, each a sound the engine plays into PARLUNE-01 after the voice;
// and the voice's gate as the window shows it: the mute switch, push-to-talk
// and the NOISE switch among the effects.
//
// The slots are read from sounds.ini on the GUI thread (a small file) and
// loaded into the engine on the window's run threads, since each load
// converts its whole file. A slot set by the user or the remote control is
// loaded while the GUI thread waits: the answer (the engine's refusal) is
// needed before the page changes.
#include <QAction>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QMenu>
#include <QPixmap>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtConcurrent>

#include "settings/properties.h"
#include "ui/window/main_window.h"
#include "ui/window/style_colours.h"
#include "ui_main_window.h"

namespace parlune::ui {

using settings::properties;
namespace prop = settings::prop;

namespace {

// How often a playing slot is looked at, to show when its sound ended.
constexpr int kSoundLookMs = 150;

// Turns the stored path bytes back into a QString with the file system's encoding. setSoundSlot
// stores paths with QFile::encodeName, so the two calls make a round trip.
QString slotPath(const sounds::Slot& slot) {
    return QFile::decodeName(QByteArray::fromStdString(slot.path));
}

// The look of the mute switch: a muted voice in red, so it is seen at once.
QString gateLook(std::uint32_t colour, bool framed) {
    // When framed, a border in the text colour is added. Otherwise the border is removed, so the
    // picture alone marks the switch.
    return QStringLiteral(
               "QPushButton { color: %1; text-align: left; padding-left: 20px; "
               "background-image: url(:/interactable/assets/item_fx_off.png);%2 }")
        .arg(css(colour),
             framed ? QStringLiteral(" border: 2px solid %1; border-radius: 6px;").arg(css(colour))
                    : QStringLiteral(" border: none;"));
}

}  // namespace

// The order matters. The look timer and the load watcher exist before rebuildSoundSlots and
// setFuture use them. The file is read before the slots are built, and the engine is loaded only
// after the page is on screen.
void MainWindow::setUpSoundsPage() {
    ui_->soundSlots->hide();
    connect(ui_->soundsTab, &QAbstractButton::toggled, this, [this](bool checked) {
        if (checked) showSoundsPage();
    });
    soundLookTimer_ = new QTimer(this);
    soundLookTimer_->setInterval(kSoundLookMs);
    connect(soundLookTimer_, &QTimer::timeout, this, &MainWindow::refreshSoundLooks);

    // The switch takes the stored value before its toggled signal is connected, so this start-up
    // setting does not write the property back.
    ui_->noiseButton->setChecked(properties().get(prop::isNoiseSuppressed));
    connect(ui_->noiseButton, &QAbstractButton::toggled, this,
            [](bool on) { properties().set(prop::isNoiseSuppressed, on); });
    // clicked carries the button's new checked state, and setVoiceMuted takes it as the muted
    // flag.
    connect(ui_->voiceMuteButton, &QAbstractButton::clicked, this, &MainWindow::setVoiceMuted);
    showVoiceGate();

    soundLoads_ = new QFutureWatcher<QStringList>(this);
    // Runs on the GUI thread once the background load has returned. Every refused line goes to the
    // debug log, and a warning box appears only when at least one sound was refused.
    connect(soundLoads_, &QFutureWatcher<QStringList>::finished, this, [this] {
        const QStringList refused = soundLoads_->result();
        for (const QString& line : refused) qDebug().noquote() << "Sound not loaded:" << line;
        if (!refused.isEmpty())
            services_.messageBox(QMessageBox::Warning, QStringLiteral("Sounds not loaded"),
                                 QStringLiteral("These sounds could not be loaded:\n") +
                                     refused.join(QLatin1Char('\n')));
    });

    // Without a data folder soundFile_ stays null. Nothing is read, and saveSoundPage later
    // answers with its no-folder reason.
    if (!dataFolder_.isEmpty())
        soundFile_ = std::make_unique<sounds::SoundSlotsFile>(sounds::soundSlotsPath());
    if (soundFile_) {
        soundPage_ = soundFile_->load();
        const auto loaded = soundFile_->loaded();
        QStringList problems;
        for (const std::string& problem : soundFile_->problems())
            problems << QString::fromStdString(problem);
        // An unreadable or damaged file is reported to the user, with all its problems joined by
        // spaces. For the other outcomes the problems only go to the debug log.
        if (loaded == sounds::SoundSlotsFile::Loaded::Unreadable ||
            loaded == sounds::SoundSlotsFile::Loaded::Damaged) {
            services_.messageBox(
                QMessageBox::Warning, QStringLiteral("Sounds not read"),
                QStringLiteral("%1 could not be read: %2\nThe SOUNDS page starts empty; the file "
                               "is kept aside when you set a sound.")
                    .arg(QString::fromStdString(soundFile_->path()),
                         problems.join(QLatin1Char(' '))));
        } else {
            for (const QString& problem : problems) qDebug().noquote() << "sounds.ini:" << problem;
        }
    }
    rebuildSoundSlots();

    // Without a setSound service the page is only shown: the watcher gets no future, so its
    // finished handler never runs.
    if (!services_.setSound) return;
    soundLoads_->setFuture(
        QtConcurrent::run(runThreads_, [setSound = services_.setSound, page = soundPage_] {
            QStringList refused;
            for (int index = 0; index < sounds::kSlotCount; ++index) {
                const sounds::Slot& slot = page[static_cast<size_t>(index)];
                // Empty slots are skipped. A volume of 80 percent is passed to the engine as 0.8.
                if (slot.empty()) continue;
                QString why;
                if (!setSound(index, slotPath(slot), slot.volumePercent / 100.0, &why))
                    refused << QStringLiteral("%1 (%2): %3")
                                   .arg(QString::fromStdString(slot.name), slotPath(slot), why);
            }
            return refused;
        }));
}

// Mirrors the presets tab. The save button is hidden because it only saves favorites.
void MainWindow::showSoundsPage() {
    ui_->presetSlots->hide();
    ui_->favoriteSlots->hide();
    ui_->soundSlots->show();
    ui_->savePresetButton->hide();
    ui_->label_2->setText(QStringLiteral("(Double click to play)"));
    ui_->label_2->show();
}

void MainWindow::rebuildSoundSlots() {
    // Each rebuild deletes all old slot buttons and builds kSlotCount new ones. The old menu
    // connections go away with their buttons.
    for (QAbstractButton* button : soundButtons_) {
        ui_->soundSlots->removeButton(button);
        delete button;
    }
    soundButtons_.clear();
    // A transparent picture of the same 32×16 size that makeSlotButton gives its icons.
    QPixmap blank(32, 16);
    blank.fill(Qt::transparent);
    for (int index = 0; index < sounds::kSlotCount; ++index) {
        const sounds::Slot& slot = soundPage_[static_cast<size_t>(index)];
        QRadioButton* button = makeSlotButton(QString(), false);
        button->setObjectName(QStringLiteral("soundSlot%1").arg(index + 1));
        // The icon's room is kept so the names line up with the other pages'.
        button->setIcon(QIcon(blank));
        button->setBaseSize(251, 41);
        showSlotName(button, slot.empty() ? QStringLiteral("%1. (empty)").arg(index + 1)
                                          : QStringLiteral("%1. %2").arg(index + 1).arg(
                                                QString::fromStdString(slot.name)));
        // showSlotName sets a tooltip only when the name was cut short. That full-name tooltip is
        // then kept, and the hint is added only to slots whose name fits.
        if (button->toolTip().isEmpty())
            button->setToolTip(slot.empty() ? QStringLiteral("Right click to choose a sound")
                                            : QStringLiteral("<p>%1</p><p>Right click to change "
                                                             "it</p>")
                                                  .arg(slotPath(slot).toHtmlEscaped()));
        // The slot's menu (a right click) sets and clears it.
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        // index is captured by value, so each menu acts on its own slot. menu.exec blocks until an
        // action is chosen or the menu closes.
        connect(button, &QWidget::customContextMenuRequested, this, [this, index, button] {
            QMenu menu(this);
            menu.addAction(QStringLiteral("Set sound..."), this,
                           [this, index] { editSoundSlot(index); });
            QAction* clear = menu.addAction(QStringLiteral("Clear"), this,
                                            [this, index] { clearSoundSlot(index); });
            // The Clear action is offered only when the slot holds a sound at the moment the menu
            // opens.
            clear->setEnabled(!soundPage_[static_cast<size_t>(index)].empty());
            // The slots are rebuilt by the actions: the menu must not need
            // its button afterwards.
            menu.exec(button->mapToGlobal(QPoint(button->width() / 2, button->height() / 2)));
        });
        ui_->soundSlots->addButton(button, QDialogButtonBox::ActionRole);
        soundButtons_ << button;
    }
    refreshSoundLooks();
}

// Polls the engine for each slot. A playing slot wears the applied look. The style is set only
// when it differs, so the 150 ms poll does not restyle unchanged buttons.
void MainWindow::refreshSoundLooks() {
    bool anyPlaying = false;
    for (int index = 0; index < soundButtons_.size(); ++index) {
        const bool playing = soundSlotPlaying(index);
        anyPlaying = anyPlaying || playing;
        const QString& look = playing ? slotAppliedLook() : slotNormalLook();
        if (soundButtons_[index]->styleSheet() != look) soundButtons_[index]->setStyleSheet(look);
    }
    // The timer runs only while some slot plays. A refresh after a play starts it, and the first
    // refresh that finds nothing playing stops it. A sound's end therefore shows within about 150
    // ms.
    if (!soundLookTimer_) return;
    if (anyPlaying && !soundLookTimer_->isActive()) soundLookTimer_->start();
    if (!anyPlaying) soundLookTimer_->stop();
}

// An out-of-range index, or a missing soundPlaying service, counts as not playing.
bool MainWindow::soundSlotPlaying(int index) const {
    if (index < 0 || index >= sounds::kSlotCount || !services_.soundPlaying) return false;
    return services_.soundPlaying(index);
}

// Compares the trimmed name against the non-empty slots, ignoring case. It returns -1 when none
// match and -2 when more than one match. For example, "horn " with Horn in slots 2 and 5 returns
// -2 on reaching slot 5.
int MainWindow::soundSlotNamed(const QString& name) const {
    int found = -1;
    for (int index = 0; index < sounds::kSlotCount; ++index) {
        const sounds::Slot& slot = soundPage_[static_cast<size_t>(index)];
        if (slot.empty() ||
            QString::fromStdString(slot.name).compare(name.trimmed(), Qt::CaseInsensitive) != 0)
            continue;
        if (found >= 0) return -2;
        found = index;
    }
    return found;
}

// Blocks the GUI thread until the start-up load ends, so a later set or clear is not overtaken by
// that load of the same slot. sendPostedEvents then delivers the watcher's queued events at once.
void MainWindow::waitForSoundLoads() {
    if (!soundLoads_ || !soundLoads_->isRunning()) return;
    soundLoads_->waitForFinished();
    QCoreApplication::sendPostedEvents(soundLoads_);
}

// why is optional. A missing file object and a failed save both return false with a reason. A
// successful save leaves why untouched.
bool MainWindow::saveSoundPage(const sounds::Page& page, QString* why) {
    std::string reason;
    if (!soundFile_)
        reason = "there is no data folder to keep it in.";
    else if (soundFile_->save(page, &reason))
        return true;
    if (why) *why = QString::fromStdString(reason);
    return false;
}

// The engine is asked first. The page is changed only if the engine accepts the sound. A failed
// save then only warns: the slot is still kept and shown, and the call returns true.
bool MainWindow::setSoundSlot(int index, const QString& path, const QString& name,
                              int volumePercent, QString* why) {
    if (index < 0 || index >= sounds::kSlotCount) {
        if (why) *why = QStringLiteral("There is no sound slot %1.").arg(index + 1);
        return false;
    }
    if (path.isEmpty()) {
        if (why) *why = QStringLiteral("No sound file was given.");
        return false;
    }
    // Made absolute so that the stored path names the same file at the next start.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A volume of 150 becomes kFullVolume, and -5 becomes 0.
    const int volume = std::clamp(volumePercent, 0, sounds::kFullVolume);
    waitForSoundLoads();
    QString refusal;
    // Without a setSound service the engine step is skipped and the slot is still stored.
    if (services_.setSound && !services_.setSound(index, absolute, volume / 100.0, &refusal)) {
        qDebug().noquote() << "Sound refused:" << absolute << refusal;
        if (why) *why = refusal;
        return false;
    }
    sounds::Page page = soundPage_;
    sounds::Slot& slot = page[static_cast<size_t>(index)];
    slot.path = QFile::encodeName(absolute).toStdString();
    // A blank name falls back to the name derived from the file path. Both kinds of name then go
    // through cleanName.
    slot.name = sounds::cleanName(name.trimmed().isEmpty() ? sounds::nameFromPath(slot.path)
                                                           : name.toStdString());
    slot.volumePercent = volume;
    QString failure;
    if (!saveSoundPage(page, &failure))
        services_.messageBox(
            QMessageBox::Warning, QStringLiteral("Sounds not saved"),
            QStringLiteral("The sound plays, but it is not kept for the next start: %1")
                .arg(failure));
    soundPage_ = page;
    rebuildSoundSlots();
    return true;
}

// The engine drops the sound before the page slot is reset to an empty Slot. As with setting a
// sound, a failed save only warns.
void MainWindow::clearSoundSlot(int index) {
    if (index < 0 || index >= sounds::kSlotCount) return;
    // Waits so that a start-up load still running cannot put the sound back into the engine after
    // the clear.
    waitForSoundLoads();
    if (services_.clearSound) services_.clearSound(index);
    sounds::Page page = soundPage_;
    page[static_cast<size_t>(index)] = sounds::Slot{};
    QString failure;
    if (!saveSoundPage(page, &failure))
        services_.messageBox(
            QMessageBox::Warning, QStringLiteral("Sounds not saved"),
            QStringLiteral("The slot is cleared, but not for the next start: %1").arg(failure));
    soundPage_ = page;
    rebuildSoundSlots();
}

void MainWindow::editSoundSlot(int index) {
    if (index < 0 || index >= sounds::kSlotCount) return;
    // With no file-name service, or a cancelled choice, the path is empty and nothing changes.
    const QString path = services_.askSoundFileName ? services_.askSoundFileName(this) : QString();
    if (path.isEmpty()) return;
    const sounds::Slot& old = soundPage_[static_cast<size_t>(index)];

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("soundSlotDialog"));
    dialog.setWindowTitle(QStringLiteral("Sound %1").arg(index + 1));
    auto* form = new QFormLayout(&dialog);
    // The name is prefilled from the chosen file. The volume keeps the slot's old value, or full
    // volume for an empty slot.
    auto* nameField = new QLineEdit(
        QString::fromStdString(sounds::nameFromPath(QFile::encodeName(path).toStdString())),
        &dialog);
    nameField->setObjectName(QStringLiteral("soundName"));
    nameField->setMaxLength(sounds::kNameMaxChars);
    auto* volumeField = new QSpinBox(&dialog);
    volumeField->setObjectName(QStringLiteral("soundVolume"));
    volumeField->setRange(0, sounds::kFullVolume);
    volumeField->setSuffix(QStringLiteral(" %"));
    volumeField->setValue(old.empty() ? sounds::kFullVolume : old.volumePercent);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(QStringLiteral("Name"), nameField);
    form->addRow(QStringLiteral("Volume"), volumeField);
    form->addRow(buttons);
    // runModal shows the backdrop while the dialog is open. Cancel leaves the slot as it was.
    if (runModal(dialog) != QDialog::Accepted) return;

    QString why;
    if (!setSoundSlot(index, path, nameField->text(), volumeField->value(), &why))
        services_.messageBox(QMessageBox::Warning, QStringLiteral("Sound not set"), why);
}

// An empty slot is refused. Otherwise the call returns true even when no playSound service exists.
bool MainWindow::playSoundSlot(int index) {
    if (index < 0 || index >= sounds::kSlotCount || soundPage_[static_cast<size_t>(index)].empty())
        return false;
    if (services_.playSound) services_.playSound(index);
    refreshSoundLooks();
    return true;
}

bool MainWindow::toggleSoundSlot(int index) {
    if (index < 0 || index >= sounds::kSlotCount || soundPage_[static_cast<size_t>(index)].empty())
        return false;
    // Returns the engine's answer on whether the slot now plays. A missing toggleSound service
    // gives false.
    const bool playing = services_.toggleSound && services_.toggleSound(index);
    refreshSoundLooks();
    return playing;
}

void MainWindow::stopSounds() {
    if (services_.stopSounds) services_.stopSounds();
    refreshSoundLooks();
}

// --- The voice's gate --------------------------------------------------------

void MainWindow::setVoiceMuted(bool muted) {
    // The button is synced before the early return, so a caller that is not a click still sees the
    // button match the state.
    ui_->voiceMuteButton->setChecked(muted);
    if (muted == voiceMuted_) return;
    voiceMuted_ = muted;
    if (services_.setVoiceMuted) services_.setVoiceMuted(muted);
    qCDebug(stepsLog).noquote() << QStringLiteral("Voice muted -> %1").arg(muted);
    showVoiceGate();
    emit voiceChanged();
}

void MainWindow::setPushToTalk(bool on) {
    // The menu action may not exist, so it is synced only when present.
    if (pushToTalkAction_) pushToTalkAction_->setChecked(on);
    if (on == pushToTalk_) return;
    pushToTalk_ = on;
    if (services_.setPushToTalk) services_.setPushToTalk(on);
    qCDebug(stepsLog).noquote() << QStringLiteral("Push to talk -> %1").arg(on);
    showVoiceGate();
    emit voiceChanged();
}

// Keeps the state of the held push-to-talk key. There is no widget to sync, so an unchanged value
// returns at once.
void MainWindow::setTalking(bool held) {
    if (held == talking_) return;
    talking_ = held;
    if (services_.setTalking) services_.setTalking(held);
    showVoiceGate();
    emit voiceChanged();
}

// Mute takes precedence over push-to-talk, and push-to-talk over a live microphone. Only the muted
// state and a held talk key get a frame.
void MainWindow::showVoiceGate() {
    QPushButton* button = ui_->voiceMuteButton;
    if (voiceMuted_) {
        button->setText(QStringLiteral("MUTED"));
        button->setStyleSheet(gateLook(palette::kRecord, true));
        button->setToolTip(
            QStringLiteral("Your voice is muted; sounds still play. Click to talk."));
    } else if (pushToTalk_) {
        button->setText(talking_ ? QStringLiteral("TALKING") : QStringLiteral("PUSH TO TALK"));
        button->setStyleSheet(gateLook(talking_ ? palette::kTeal : palette::kMuted, talking_));
        button->setToolTip(QStringLiteral("Your voice passes while the push-to-talk key is held"));
    } else {
        button->setText(QStringLiteral("MIC LIVE"));
        button->setStyleSheet(gateLook(palette::kText, false));
        button->setToolTip(QStringLiteral("Click to mute your voice; sounds still play"));
    }
}

}  // namespace parlune::ui
