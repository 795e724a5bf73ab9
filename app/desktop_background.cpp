/*
 * Turns an autostart wish into three asynchronous portal steps: a probe for the Background
 * interface, the app id's registration, then a RequestBackground call whose Response sets the
 * answer. Each step's callback starts the next one, so `answered` is moved down the chain and
 * called at its end. The PortalRequests member lets this object keep asks in flight and match each
 * Response to its own callback.
 */
#include "app/desktop_background.h"

#include <QStringList>

#include <utility>

namespace parlune::app {
namespace {

using Answer = ui::DesktopAutostartAnswer;
using Outcome = Answer::Outcome;

}  // namespace

DesktopBackground::DesktopBackground(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)), requests_(connection_) {}

void DesktopBackground::setAutostart(bool on, ui::DesktopAutostartAnswered answered) {
    probePortalInterface(
        connection_, QLatin1String(portal::kBackground), this,
        [this, on, answered = std::move(answered)](bool present, const QDBusError&) mutable {
            // Only the interface's absence matters here; the probe's error is dropped, and the
            // answer carries no message.
            if (!present) {
                answered(Answer{Outcome::NotAsked, false, QString()});
                return;
            }
            // Registration runs even when the registry is missing, since `registerPortalAppId`
            // calls on whatever the answer.
            registerPortalAppId(connection_, this,
                                [this, on, answered = std::move(answered)]() mutable {
                                    request(on, std::move(answered));
                                });
        });
}

void DesktopBackground::request(bool on, ui::DesktopAutostartAnswered answered) {
    QVariantMap options;
    options.insert(QStringLiteral("reason"),
                   QStringLiteral("Parlune starts in the tray when you log in"));
    options.insert(QStringLiteral("autostart"), on);
    options.insert(QStringLiteral("commandline"),
                   QStringList{QStringLiteral("parlune"), QStringLiteral("--minimized")});
    options.insert(QStringLiteral("dbus-activatable"), false);
    // The single leading argument is the portal's parent-window string; left empty, the request
    // names no window.
    requests_.send(
        QLatin1String(portal::kBackground), QStringLiteral("RequestBackground"), {QString()},
        options,
        [on, answered](uint response, const QVariantMap& results) {
            // For example, with on=true and results lacking "autostart", the answer is Set with
            // true.
            if (response == portal::kResponseDone) {
                // A portal that leaves the result out did as it was asked.
                answered(Answer{Outcome::Set,
                                results.value(QStringLiteral("autostart"), on).toBool(),
                                QString()});
                return;
            }
            // Code 1 reads "cancelled"; any other code, say 2, reads "the desktop refused (answer
            // 2)", always with autostart false.
            answered(Answer{Outcome::Refused, false,
                            response == portal::kResponseCancelled
                                ? QStringLiteral("cancelled")
                                : QStringLiteral("the desktop refused (answer %1)").arg(response)});
        },
        [answered](const QDBusError& error) {
            // A call the portal rejects counts as not asked, so the caller falls back to writing
            // the entry itself.
            answered(Answer{Outcome::NotAsked, false,
                            QStringLiteral("the desktop's background portal failed (%1)")
                                .arg(error.message())});
        });
}

}  // namespace parlune::app
