/*
 * Drives global hotkeys as a chain of asynchronous portal steps, each callback starting the next:
 * probe the interface, register the app id, create a session, list its shortcuts, bind them if any
 * are missing, then record their triggers. Every end of the chain goes through `finish`, which
 * keeps only the first outcome and emits `stateChanged` once. After the session exists, the
 * portal's Activated and Deactivated signals are routed by shortcut id to the matching hotkey's
 * callbacks. `request` wraps PortalRequests so that a failed call either takes the caller's
 * fallback or ends the start as Failed.
 */
#include "app/desktop_shortcuts.h"

#include <QDBusMetaType>
#include <QDebug>
#include <QStringList>

#include <utility>

namespace parlune::app {
namespace {

// Appended to every failure log line, so each way of failing says what to do instead.
const char* const kInsteadHint =
    "bind keys to parlunectl commands instead (parlunectl --help shows how)";

using portal::kResponseCancelled;
using portal::kResponseDone;

// The session handle may arrive as an object path or as a plain string; both become the path text.
QString pathOf(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// A missing "shortcuts" key gives an empty list; a list still in its marshalled form is decoded
// with the `operator>>` below.
QList<PortalShortcut> shortcutsOf(const QVariantMap& results) {
    const QVariant value = results.value(QStringLiteral("shortcuts"));
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QList<PortalShortcut>>(value.value<QDBusArgument>());
    return value.value<QList<PortalShortcut>>();
}

}  // namespace

// Writes the (sa{sv}) structure; the field order must match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.options;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.options;
    argument.endStructure();
    return argument;
}

// QtDBus cannot marshal or cast these types until they are registered, so the constructor calls
// this before any request.
void registerPortalTypes() {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

DesktopShortcuts::DesktopShortcuts(QDBusConnection connection, QList<Hotkey> hotkeys,
                                   QObject* parent)
    : QObject(parent),
      connection_(std::move(connection)),
      requests_(connection_),
      hotkeys_(std::move(hotkeys)) {
    registerPortalTypes();
}

void DesktopShortcuts::start() {
    probePortalInterface(connection_, QLatin1String(portal::kShortcuts), this,
                         [this](bool present, const QDBusError& error) {
                             if (present) {
                                 registerAppId();
                                 return;
                             }
                             // The probe's error name goes into the log line, so a missing portal
                             // and a missing interface can be told apart.
                             finish(State::Absent,
                                    QStringLiteral("Hotkeys: the desktop offers no global "
                                                   "shortcuts (%1); %2")
                                        .arg(error.name(), QLatin1String(kInsteadHint)));
                         });
}

void DesktopShortcuts::registerAppId() {
    registerPortalAppId(connection_, this, [this] { createSession(); });
}

void DesktopShortcuts::createSession() {
    QVariantMap options;
    // The token comes from the same process-wide counter as request handles, so it is never
    // reused.
    options.insert(QStringLiteral("session_handle_token"), PortalRequests::nextToken());
    request(QStringLiteral("CreateSession"), {}, options,
            [this](uint response, const QVariantMap& results) {
                // The handle is read before the check and cleared on failure, so `sessionHandle()`
                // stays empty and the signal slots keep ignoring everything.
                session_ = pathOf(results.value(QStringLiteral("session_handle")));
                if (response != kResponseDone || session_.isEmpty()) {
                    session_.clear();
                    finish(State::Failed,
                           QStringLiteral("Hotkeys: the desktop made no shortcuts session "
                                          "(answer %1); %2")
                               .arg(response)
                               .arg(QLatin1String(kInsteadHint)));
                    return;
                }
                // The match covers every Activated signal of the interface on the portal object,
                // not just this session's; the slots filter by session path.
                connection_.connect(
                    QLatin1String(portal::kService), QLatin1String(portal::kPath),
                    QLatin1String(portal::kShortcuts), QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
                connection_.connect(
                    QLatin1String(portal::kService), QLatin1String(portal::kPath),
                    QLatin1String(portal::kShortcuts), QStringLiteral("Deactivated"), this,
                    SLOT(onDeactivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
                listShortcuts();
            });
}

// For example, with hotkeys {a, b} and a listed {a}, binding runs again; with every id listed and
// code 0, the listing's results go straight to `bound`, and no dialog is shown. With no hotkeys at
// all, any Done listing counts as complete.
void DesktopShortcuts::listShortcuts() {
    request(
        QStringLiteral("ListShortcuts"), {QVariant::fromValue(QDBusObjectPath(session_))}, {},
        [this](uint response, const QVariantMap& results) {
            QStringList listed;
            for (const PortalShortcut& shortcut : shortcutsOf(results)) listed << shortcut.id;
            bool all = response == kResponseDone;
            for (const Hotkey& hotkey : hotkeys_) all = all && listed.contains(hotkey.id);
            if (all)
                bound(results);
            else
                bindShortcuts();
        },
        // A portal that cannot list them can still bind them.
        [this] { bindShortcuts(); });
}

// `preferred_trigger` is left out when empty, so the desktop picks or asks; the trailing empty
// string is the parent-window argument.
void DesktopShortcuts::bindShortcuts() {
    QList<PortalShortcut> shortcuts;
    for (const Hotkey& hotkey : hotkeys_) {
        QVariantMap options;
        options.insert(QStringLiteral("description"), hotkey.description);
        if (!hotkey.preferredTrigger.isEmpty())
            options.insert(QStringLiteral("preferred_trigger"), hotkey.preferredTrigger);
        shortcuts << PortalShortcut{hotkey.id, options};
    }
    request(
        QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()},
        {}, [this](uint response, const QVariantMap& results) {
            if (response == kResponseDone) {
                bound(results);
                return;
            }
            // Code 1 is logged as "cancelled", any other code as "refused".
            finish(State::Failed,
                   QStringLiteral("Hotkeys: the desktop did not bind them (%1); %2")
                       .arg(response == kResponseCancelled ? QStringLiteral("cancelled")
                                                           : QStringLiteral("refused"),
                            QLatin1String(kInsteadHint)));
        });
}

// Triggers are merged into the existing map, never cleared. The log line lists each hotkey in
// order, e.g. "toggle (CTRL+ALT+B), mute (no key yet)" when the desktop described no key for mute.
void DesktopShortcuts::bound(const QVariantMap& results) {
    for (const PortalShortcut& shortcut : shortcutsOf(results))
        triggers_.insert(shortcut.id,
                         shortcut.options.value(QStringLiteral("trigger_description")).toString());
    QStringList described;
    for (const Hotkey& hotkey : hotkeys_) {
        const QString trigger = triggers_.value(hotkey.id);
        described << QStringLiteral("%1 (%2)").arg(
            hotkey.id, trigger.isEmpty() ? QStringLiteral("no key yet") : trigger);
    }
    finish(State::Bound, QStringLiteral("Hotkeys bound through the desktop: ") +
                             described.join(QLatin1String(", ")));
}

void DesktopShortcuts::request(const QString& method, QList<QVariant> arguments,
                               QVariantMap options, PortalRequests::Answer answer,
                               std::function<void()> failed) {
    requests_.send(
        QLatin1String(portal::kShortcuts), method, std::move(arguments), std::move(options),
        std::move(answer), [this, method, failed = std::move(failed)](const QDBusError& error) {
            // A caller's fallback takes the failure instead, as `listShortcuts` does by going on
            // to bind.
            if (failed) {
                failed();
                return;
            }
            finish(State::Failed, QStringLiteral("Hotkeys: the desktop's %1 failed (%2); %3")
                                      .arg(method, error.message(), QLatin1String(kInsteadHint)));
        });
}

void DesktopShortcuts::onActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                   const QVariantMap&) {
    // Signals before the session exists, or from another session of the interface, are dropped.
    if (session_.isEmpty() || session.path() != session_) return;
    for (const Hotkey& hotkey : hotkeys_) {
        if (hotkey.id != id) continue;
        qDebug().noquote() << QStringLiteral("Hotkey ") + id;
        // Only the first hotkey with the id acts; a later duplicate id is never reached.
        if (hotkey.activate) hotkey.activate();
        return;
    }
}

void DesktopShortcuts::onDeactivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                     const QVariantMap&) {
    if (session_.isEmpty() || session.path() != session_) return;
    for (const Hotkey& hotkey : hotkeys_)
        if (hotkey.id == id) {
            if (hotkey.deactivate) hotkey.deactivate();
            return;
        }
}

void DesktopShortcuts::finish(State state, const QString& logLine) {
    // Only the first outcome counts: a later call, such as a failure after Bound, is dropped
    // without a log line or signal.
    if (state_ != State::Starting) return;
    state_ = state;
    qDebug().noquote() << logLine;
    emit stateChanged(state);
}

}  // namespace parlune::app
