/*
 * A D-Bus remote control that drives the main window. RemoteControl::start registers the object
 * first and then claims the well-known name. Slots that take a name, a position or a point check
 * it and act through the window's own entry points; a rejected argument goes to refuse, which logs
 * it and, during a bus call, also sends an error reply. voiceOf builds the voice dictionary from
 * the property store and the window. The constructor keeps that dictionary as published_, and each
 * voiceChanged from the window schedules a single deferred comparison that emits VoiceChanged with
 * the keys that differ. startRemoteControl sets up the service and the desktop hotkeys from
 * defaultHotkeys on the session bus, both as children of the window.
 */
#include "app/remote_control.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDebug>
#include <QFileInfo>
#include <QTimer>

#include <cmath>
#include <iterator>
#include <utility>

#include "app/remote_protocol.h"
#include "settings/properties.h"
#include "ui/core/presets.h"
#include "ui/window/main_window.h"

namespace parlune::app {

using settings::properties;
using settings::PropertyStore;
namespace prop = settings::prop;
namespace {

using Switch = MainWindow::Switch;

// The two arrays match by index, so kEffects[i] names kEffectSwitches[i]: "echo" is Switch::Echo
// and "tremolo" is Switch::Tremolo. The static_assert checks only the counts, not the order.
constexpr Switch kEffectSwitches[] = {Switch::Echo, Switch::Reverb, Switch::Chorus,
                                      Switch::Distortion, Switch::Tremolo};
static_assert(std::size(kEffectSwitches) == std::size(remote::kEffects),
              "one switch per effect name");

// The effect's switch by its name in any case; false when there is none.
bool effectSwitch(const QString& name, Switch* which) {
    // A linear scan that stops at the first match. "ECHO" matches "echo" at i = 0 and gives
    // Switch::Echo; *which is left untouched when the result is false.
    for (size_t i = 0; i < std::size(remote::kEffects); ++i)
        if (name.compare(QLatin1String(remote::kEffects[i]), Qt::CaseInsensitive) == 0) {
            *which = kEffectSwitches[i];
            return true;
        }
    return false;
}

// The list a refusal quotes, e.g. "echo, reverb, chorus, distortion, tremolo".
QString effectNames() {
    QStringList names;
    for (const char* name : remote::kEffects) names << QString::fromLatin1(name);
    return names.join(QLatin1String(", "));
}

QString presetNames() {
    QStringList names;
    for (const ui::Preset& preset : ui::presets()) names << QString::fromLatin1(preset.name);
    return names.join(QLatin1String(", "));
}

// The result is the switch state read back after the set, so callers report what the window
// actually holds, not what was asked for.
bool toggle(MainWindow& window, Switch which) {
    window.setSwitch(which, !window.switchOn(which));
    return window.switchOn(which);
}

// Four significant digits: 0.123456 gives "0.1235" and 12345.6 gives "1.235e+04".
QString number(double value) { return QString::number(value, 'g', 4); }

// A caller's text as a refusal quotes it (in the log and the reply): its
// first 200 characters, then an ellipsis, so a huge argument never fills
// the log.
constexpr int kQuotedArgumentChars = 200;
// An argument of exactly 200 characters comes back whole. One of 300 characters becomes its first
// 200 plus "…", 201 characters in all.
QString quoted(const QString& argument) {
    if (argument.size() <= kQuotedArgumentChars) return argument;
    int cut = kQuotedArgumentChars;
    // Never half of a character written as a surrogate pair.
    if (argument.at(cut - 1).isHighSurrogate()) --cut;
    // When the surrogate pair straddles the cut, only 199 characters are kept before the ellipsis.
    return argument.left(cut) + QChar(0x2026);
}

// A preset's name by its index from 0; empty for -1 (none).
QString presetName(int index) {
    // Any negative index gives the empty string. A non-negative one indexes ui::presets()
    // directly, so it has to come from the window's own applied-preset index.
    return index >= 0 ? QString::fromLatin1(ui::presets()[static_cast<size_t>(index)].name)
                      : QString();
}

// The mode is read from the property store, not the window. It is the same value voiceOf reports
// under "mode" and SetPad names in its refusal.
QString modeName() {
    return properties().get(prop::isCartoonMorph) ? QStringLiteral("cartoon")
                                                  : QStringLiteral("human");
}

}  // namespace

QVariantMap voiceOf(const MainWindow& window) {
    QVariantMap voice;
    PropertyStore& store = properties();
    voice.insert(QLatin1String(remote::key::mode), modeName());
    voice.insert(QLatin1String(remote::key::pitch), store.get(prop::pitch));
    voice.insert(QLatin1String(remote::key::formant), store.get(prop::formant));
    voice.insert(QLatin1String(remote::key::padX), window.padX());
    voice.insert(QLatin1String(remote::key::padY), window.padY());
    const int preset = window.appliedPreset();
    voice.insert(QLatin1String(remote::key::preset), presetName(preset));
    // Reported from 1: applied index 2 reports position 3, and none (-1) reports 0, as
    // remote::key::presetPosition documents. The favorite position below follows the same rule.
    voice.insert(QLatin1String(remote::key::presetPosition), preset + 1);
    const int favorite = window.appliedFavorite();
    voice.insert(QLatin1String(remote::key::favorite),
                 favorite >= 0 ? window.favoriteName(favorite) : QString());
    voice.insert(QLatin1String(remote::key::favoritePosition), favorite + 1);
    // Bypass is the inverse of the morph switch: true when Morph is off.
    voice.insert(QLatin1String(remote::key::bypass), !window.switchOn(Switch::Morph));
    // The effect keys are the lowercase names from remote::kEffects, one boolean each.
    for (size_t i = 0; i < std::size(remote::kEffects); ++i)
        voice.insert(QLatin1String(remote::kEffects[i]), window.switchOn(kEffectSwitches[i]));
    voice.insert(QLatin1String(remote::key::recording), window.recording());
    voice.insert(QLatin1String(remote::key::liveMode),
                 QLatin1String(window.lowLatency() ? remote::liveMode::lowLatency
                                                   : remote::liveMode::classic));
    voice.insert(QLatin1String(remote::key::muted), window.voiceMuted());
    voice.insert(QLatin1String(remote::key::pushToTalk), window.pushToTalk());
    voice.insert(QLatin1String(remote::key::talking), window.talking());
    voice.insert(QLatin1String(remote::key::noise), window.switchOn(Switch::Noise));
    return voice;
}

RemoteControl* RemoteControl::start(MainWindow& window, QDBusConnection connection) {
    // Without a connection nothing is created and the caller gets nullptr.
    if (!connection.isConnected()) {
        qDebug().noquote() << QStringLiteral("Remote control off: no session bus (%1)")
                                  .arg(connection.lastError().message());
        return nullptr;
    }
    // The object first, so a call that comes the moment the name is ours
    // finds it.
    auto* service = new RemoteControl(window, connection);
    if (!connection.registerObject(
            QLatin1String(remote::kPath), service,
            QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals)) {
        qDebug().noquote() << QStringLiteral("Remote control off: %1 is taken on this connection")
                                  .arg(QLatin1String(remote::kPath));
        // Deleting here also runs the destructor, which returns early because the path does not
        // hold this object.
        delete service;
        return nullptr;
    }
    // Never queued behind another owner and never handed over: a program
    // that asks for the name later, even to replace its owner, is refused.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        connection.interface()->registerService(QLatin1String(remote::kService),
                                                QDBusConnectionInterface::DontQueueService,
                                                QDBusConnectionInterface::DontAllowReplacement);
    // An invalid reply (a bus error) and a name that another process already holds both land here.
    // The log names the owner when one can be found, and otherwise the reply's error.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        const QString owner =
            connection.interface()->serviceOwner(QLatin1String(remote::kService)).value();
        qDebug().noquote() << QStringLiteral("Remote control off: %1 belongs to %2")
                                  .arg(QLatin1String(remote::kService),
                                       owner.isEmpty() ? reply.error().message() : owner);
        // The object is unregistered before the delete so that the destructor finds no match at
        // the path and does not release a name that belongs to someone else.
        connection.unregisterObject(QLatin1String(remote::kPath));
        delete service;
        return nullptr;
    }
    qDebug().noquote() << QStringLiteral("Remote control on the session bus as %1")
                              .arg(QLatin1String(remote::kService));
    return service;
}

// The window is the QObject parent, so the service is destroyed with the window. Seeding
// published_ with the current voice makes the first VoiceChanged list only real changes.
RemoteControl::RemoteControl(MainWindow& window, QDBusConnection connection)
    : QObject(&window), window_(window), connection_(std::move(connection)) {
    setObjectName(QStringLiteral("remoteControl"));
    published_ = voiceOf(window_);
    connect(&window_, &MainWindow::voiceChanged, this, &RemoteControl::queuePublish);
}

RemoteControl::~RemoteControl() {
    // Only a connection this object registered on has anything to give back.
    if (connection_.objectRegisteredAt(QLatin1String(remote::kPath)) != this) return;
    connection_.unregisterObject(QLatin1String(remote::kPath));
    connection_.unregisterService(QLatin1String(remote::kService));
}

void RemoteControl::refuse(const char* error, const QString& message) {
    qDebug().noquote() << QStringLiteral("Remote call refused: ") + message;
    // Outside a bus call, for example a direct C++ call, there is only the log line.
    if (calledFromDBus()) sendErrorReply(QLatin1String(error), message);
}

// --- Presets and favorites ---------------------------------------------------

void RemoteControl::ApplyPreset(const QString& name) {
    const ui::Preset* preset = ui::findPreset(name.toStdString());
    if (!preset) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("No preset is named \"%1\"; the presets are %2")
                   .arg(quoted(name), presetNames()));
        return;
    }
    // The index comes from the pointer's offset inside ui::presets(), so findPreset's result has
    // to point into that same array.
    window_.applyPreset(static_cast<int>(preset - ui::presets().data()));
}

void RemoteControl::ApplyPresetAt(int position) {
    // Positions count from 1, so 0 and kPresetCount + 1 are both refused; a valid position p
    // applies index p - 1.
    if (position < 1 || position > ui::kPresetCount) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("There is no preset %1: the presets are 1 to %2 (%3)")
                   .arg(position)
                   .arg(ui::kPresetCount)
                   .arg(presetNames()));
        return;
    }
    window_.applyPreset(position - 1);
}

void RemoteControl::ApplyFavorite(const QString& name) {
    QList<int> named;
    QStringList listed;
    // Every slot is scanned: the matches are collected, and all slots, empty names included, are
    // listed for the refusal.
    for (int slot = 0; slot < favorites::kSlotCount; ++slot) {
        const QString slotName = window_.favoriteName(slot);
        listed << QStringLiteral("%1 \"%2\"").arg(slot + 1).arg(slotName);
        if (slotName.compare(name, Qt::CaseInsensitive) == 0) named << slot;
    }
    // Exactly one match applies. With no match the refusal lists the slots; with several it gives
    // their positions, e.g. matches at slots 2 and 5 report "(3, 6)".
    if (named.size() == 1) {
        window_.applyFavorite(named.first());
        return;
    }
    if (named.isEmpty()) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("No favorite is named \"%1\"; the favorites are %2")
                   .arg(quoted(name), listed.join(QLatin1String(", "))));
        return;
    }
    QStringList positions;
    for (int slot : named) positions << QString::number(slot + 1);
    refuse(remote::kErrorInvalidArgs,
           QStringLiteral("%1 favorites are named \"%2\" (%3): give the position instead")
               .arg(named.size())
               .arg(quoted(name), positions.join(QLatin1String(", "))));
}

void RemoteControl::ApplyFavoriteAt(int position) {
    if (position < 1 || position > favorites::kSlotCount) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("There is no favorite %1: the favorites are 1 to %2")
                   .arg(position)
                   .arg(favorites::kSlotCount));
        return;
    }
    window_.applyFavorite(position - 1);
}

// The name comes from the window after the step; it is empty when no preset is applied afterwards.
QString RemoteControl::NextPreset() {
    window_.stepPreset(1);
    return presetName(window_.appliedPreset());
}

QString RemoteControl::PreviousPreset() {
    window_.stepPreset(-1);
    return presetName(window_.appliedPreset());
}

// --- The pad -----------------------------------------------------------------

void RemoteControl::SetPad(double x, double y) {
    // The allowed range depends on the current mode's pad, which is also why the refusal names the
    // mode.
    const ui::PadRange& range = window_.padRange();
    // The explicit finite check matters because NaN fails every comparison: NaN < xMin is false,
    // so without it NaN would pass the range test.
    const bool finite = std::isfinite(x) && std::isfinite(y);
    if (!finite || x < range.xMin || x > range.xMax || y < range.yMin || y > range.yMax) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("The point (%1, %2) is off the %3 pad: x goes from %4 to %5, y "
                              "from %6 to %7")
                   .arg(number(x), number(y), modeName(), number(range.xMin), number(range.xMax),
                        number(range.yMin), number(range.yMax)));
        return;
    }
    window_.setPadPoint(x, y);
}

void RemoteControl::SetMode(const QString& mode) {
    if (mode.compare(QLatin1String("human"), Qt::CaseInsensitive) == 0) {
        // A mode goes through the same click handlers as the HUMAN and CARTOON buttons.
        window_.on_toggleHuman_clicked();
    } else if (mode.compare(QLatin1String("cartoon"), Qt::CaseInsensitive) == 0) {
        window_.on_toggleCartoon_clicked();
    } else {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("There is no mode \"%1\": the modes are human and cartoon")
                   .arg(quoted(mode)));
    }
}

// --- Switches ----------------------------------------------------------------

void RemoteControl::SetBypass(bool bypassed) { window_.setSwitch(Switch::Morph, !bypassed); }

// The result is the bypass state, not the switch: the morph switch ending off returns true.
bool RemoteControl::ToggleBypass() { return !toggle(window_, Switch::Morph); }

void RemoteControl::SetEffect(const QString& effect, bool on) {
    Switch which;
    if (!effectSwitch(effect, &which)) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("There is no effect \"%1\": the effects are %2")
                   .arg(quoted(effect), effectNames()));
        return;
    }
    window_.setSwitch(which, on);
}

bool RemoteControl::ToggleEffect(const QString& effect) {
    Switch which;
    if (!effectSwitch(effect, &which)) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("There is no effect \"%1\": the effects are %2")
                   .arg(quoted(effect), effectNames()));
        return false;
    }
    return toggle(window_, which);
}

// --- Recording ---------------------------------------------------------------

void RemoteControl::StartRecording() {
    // Asking for the current state is not an error. clickRecord returning false means the window
    // refused the click, which is reported as Busy.
    if (window_.recording()) return;
    if (!window_.clickRecord())
        refuse(remote::kErrorBusy,
               QStringLiteral("The recording cannot start now: a playback or a change of device is "
                              "under way; try again when it is done"));
}

void RemoteControl::StopRecording() {
    if (!window_.recording()) return;
    if (!window_.clickRecord())
        refuse(remote::kErrorBusy,
               QStringLiteral("The recording cannot stop yet: its start is still under way; try "
                              "again in a moment"));
}

// --- The live mode -----------------------------------------------------------

void RemoteControl::SetLiveMode(const QString& mode) {
    if (mode.compare(QLatin1String(remote::liveMode::classic), Qt::CaseInsensitive) == 0) {
        window_.setLowLatency(false);
    } else if (mode.compare(QLatin1String(remote::liveMode::lowLatency), Qt::CaseInsensitive) ==
               0) {
        window_.setLowLatency(true);
    } else {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("There is no live mode \"%1\": the live modes are %2 and %3")
                   .arg(quoted(mode), QLatin1String(remote::liveMode::classic),
                        QLatin1String(remote::liveMode::lowLatency)));
    }
}

// --- The voice and its changes -----------------------------------------------

// --- The soundboard and the voice's gate ------------------------------------

bool RemoteControl::soundPosition(int position) {
    // Valid slots are 1 to kSlotCount; anything else is refused here, so callers only return.
    if (position >= 1 && position <= sounds::kSlotCount) return true;
    refuse(remote::kErrorInvalidArgs,
           QStringLiteral("There is no sound slot %1: the slots are 1 to %2")
               .arg(position)
               .arg(sounds::kSlotCount));
    return false;
}

void RemoteControl::SetSound(int position, const QString& path, const QString& name) {
    if (!soundPosition(position)) return;
    // An empty or relative path is refused before the window sees it. isAbsolute looks only at the
    // form of the path, not at whether the file exists.
    if (path.isEmpty() || !QFileInfo(path).isAbsolute()) {
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("The sound's path must be absolute: \"%1\"").arg(quoted(path)));
        return;
    }
    QString why;
    // The window fills why when it refuses the file, and that reason is passed on to the caller.
    if (!window_.setSoundSlot(position - 1, path, name, sounds::kFullVolume, &why))
        refuse(remote::kErrorInvalidArgs,
               QStringLiteral("%1 was refused: %2").arg(quoted(path), why));
}

void RemoteControl::ClearSound(int position) {
    if (soundPosition(position)) window_.clearSoundSlot(position - 1);
}

void RemoteControl::PlaySound(int position) {
    if (!soundPosition(position)) return;
    if (!window_.playSoundSlot(position - 1))
        refuse(remote::kErrorInvalidArgs, QStringLiteral("Sound slot %1 is empty").arg(position));
}

void RemoteControl::PlaySoundNamed(const QString& name) {
    // From the handling below: a slot index when exactly one slot has the name, -2 when several
    // do, and any other negative value when none does.
    const int slot = window_.soundSlotNamed(name);
    if (slot >= 0) {
        // Here the result of playSoundSlot is not checked.
        window_.playSoundSlot(slot);
        return;
    }
    QStringList listed;
    for (int index = 0; index < sounds::kSlotCount; ++index) {
        const sounds::Slot& entry = window_.soundPage()[static_cast<size_t>(index)];
        if (!entry.empty())
            listed << QStringLiteral("%1 \"%2\"")
                          .arg(index + 1)
                          .arg(QString::fromStdString(entry.name));
    }
    refuse(remote::kErrorInvalidArgs,
           slot == -2
               ? QStringLiteral("Several sounds are named \"%1\": give the position instead")
                     .arg(quoted(name))
               : QStringLiteral("No sound is named \"%1\"; the sounds are %2")
                     .arg(quoted(name), listed.isEmpty() ? QStringLiteral("none")
                                                         : listed.join(QLatin1String(", "))));
}

void RemoteControl::StopSounds() { window_.stopSounds(); }

void RemoteControl::SetMuted(bool muted) { window_.setVoiceMuted(muted); }

bool RemoteControl::ToggleMuted() {
    // The state is read back, so the reply is what the window holds after the change.
    window_.setVoiceMuted(!window_.voiceMuted());
    return window_.voiceMuted();
}

void RemoteControl::SetPushToTalk(bool on) { window_.setPushToTalk(on); }

void RemoteControl::Talk(bool held) { window_.setTalking(held); }

bool RemoteControl::ToggleTalk() {
    window_.setTalking(!window_.talking());
    return window_.talking();
}

void RemoteControl::SetNoiseSuppression(bool on) { window_.setSwitch(Switch::Noise, on); }

QVariantMap RemoteControl::GetVoice() { return voiceOf(window_); }

void RemoteControl::queuePublish() {
    // One action moves several things (a preset: the mode, the point, the
    // looks): they are compared once the window is done with it.
    if (publishQueued_) return;
    publishQueued_ = true;
    // The zero-delay timer runs once the current event has been handled. Because this is the
    // context object, the callback is dropped if the service is destroyed first.
    QTimer::singleShot(0, this, [this] {
        publishQueued_ = false;
        publishChanges();
    });
}

void RemoteControl::publishChanges() {
    // Only keys of the new voice are compared; voiceOf always inserts the same set of keys. A
    // preset that changes the mode, pitch and padX gives one signal listing those three.
    const QVariantMap voice = voiceOf(window_);
    QStringList changed;
    for (auto it = voice.constBegin(); it != voice.constEnd(); ++it)
        if (published_.value(it.key()) != it.value()) changed << it.key();
    if (changed.isEmpty()) return;
    // published_ is updated only when something changed, so the next comparison starts from what
    // was last signalled.
    published_ = voice;
    emit VoiceChanged(voice, changed);
}

// --- The program's start -----------------------------------------------------

QList<Hotkey> defaultHotkeys(MainWindow& window) {
    // The lambdas hold the window's address. In startRemoteControl, the shortcuts object that
    // holds them is a child of the window.
    MainWindow* w = &window;
    return {
        {QStringLiteral("toggle-bypass"),
         QStringLiteral("Switch the voice change on or off (PARLUNE / NORMAL)"),
         QStringLiteral("CTRL+ALT+B"), [w] { toggle(*w, Switch::Morph); }},
        {QStringLiteral("next-preset"), QStringLiteral("Apply the next preset"),
         QStringLiteral("CTRL+ALT+N"), [w] { w->stepPreset(1); }},
        {QStringLiteral("previous-preset"), QStringLiteral("Apply the previous preset"),
         QStringLiteral("CTRL+ALT+P"), [w] { w->stepPreset(-1); }},
        {QStringLiteral("sound-1"), QStringLiteral("Play or stop sound 1"),
         QStringLiteral("CTRL+ALT+1"), [w] { w->toggleSoundSlot(0); }},
        {QStringLiteral("sound-2"), QStringLiteral("Play or stop sound 2"),
         QStringLiteral("CTRL+ALT+2"), [w] { w->toggleSoundSlot(1); }},
        {QStringLiteral("sound-3"), QStringLiteral("Play or stop sound 3"),
         QStringLiteral("CTRL+ALT+3"), [w] { w->toggleSoundSlot(2); }},
        {QStringLiteral("push-to-talk"),
         QStringLiteral("Push to talk: your voice passes while the key is held"),
         QStringLiteral("CTRL+ALT+T"), [w] { w->setTalking(true); }, [w] { w->setTalking(false); }},
    };
}

void startRemoteControl(MainWindow& window) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The session bus is checked once here for both parts, so without it there is a single log
    // line.
    if (!bus.isConnected()) {
        qDebug().noquote() << QStringLiteral("Remote control and hotkeys off: no session bus (%1)")
                                  .arg(bus.lastError().message());
        return;
    }
    // The service's result is not used: it lives as the window's child, and the hotkeys still
    // start if it is refused.
    RemoteControl::start(window, bus);
    auto* shortcuts = new DesktopShortcuts(bus, defaultHotkeys(window), &window);
    shortcuts->setObjectName(QStringLiteral("desktopShortcuts"));
    shortcuts->start();
}

}  // namespace parlune::app
