/*
 * Wraps three kinds of portal call. The probe and the registration are plain method calls whose
 * watchers report once to a callback. PortalRequests carries the Request/Response pattern: `send`
 * stores the answer in `pending_` under the request path it predicts from the token, subscribes to
 * that path's Response, and then calls. If the call's reply names another path, the entry and
 * subscription are moved there. `onResponse` takes an entry out, unsubscribes, and hands the
 * results to the answer, so each stored answer runs at most once.
 */
#include "app/portal_request.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

#include <utility>

namespace parlune::app {
namespace {

// Results often arrive as an unconverted QDBusArgument; otherwise the variant already holds a map.
QVariantMap mapOf(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

}  // namespace

void probePortalInterface(QDBusConnection connection, const QString& interface, QObject* context,
                          std::function<void(bool present, const QDBusError& error)> answered) {
    // Reading the interface's "version" property succeeds only where the portal has the interface;
    // any error, from the portal or the bus, counts as absent.
    QDBusMessage probe = QDBusMessage::createMethodCall(
        QLatin1String(portal::kService), QLatin1String(portal::kPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    probe << interface << QStringLiteral("version");
    // The watcher is parented to `context` and the connection uses it as receiver, so if `context`
    // is destroyed first, the callback never runs.
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(probe), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [answered = std::move(answered)](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *w;
                         answered(!reply.isError(), reply.error());
                     });
}

void registerPortalAppId(QDBusConnection connection, QObject* context, std::function<void()> then) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(portal::kService), QLatin1String(portal::kPath),
        QLatin1String(portal::kRegistry), QStringLiteral("Register"));
    // The registry's Register takes the app id and an options map, here empty.
    call << QString::fromLatin1(portal::kAppId) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(connection.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [then = std::move(then)](QDBusPendingCallWatcher* w) {
                         // The reply is never read: `then` runs after success and error alike.
                         w->deleteLater();
                         then();
                     });
}

PortalRequests::PortalRequests(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {}

void PortalRequests::send(const QString& interface, const QString& method,
                          QList<QVariant> arguments, QVariantMap options, Answer answer,
                          Failure failed) {
    // The path is worked out before the call so the Response subscription can be in place first.
    const QString token = nextToken();
    const QString path = requestPath(token);
    // With `handle_token` set, a current portal builds the Request path from it, so the prediction
    // matches.
    options.insert(QStringLiteral("handle_token"), token);
    pending_.insert(path, std::move(answer));
    listen(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(portal::kService), QLatin1String(portal::kPath), interface, method);
    // Options always go last, after the caller's own arguments.
    arguments << options;
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, path, failed = std::move(failed)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<QDBusObjectPath> reply = *w;
                // On a rejected call, the entry and its subscription go before `failed` runs, so
                // no stray Response can reach the answer.
                if (reply.isError()) {
                    forget(path);
                    failed(reply.error());
                    return;
                }
                // Portals before version 0.9 chose the path themselves.
                const QString handle = reply.value().path();
                // The move happens only while the answer is still waiting; if it has already been
                // taken, there is nothing to move.
                if (handle != path && pending_.contains(path)) {
                    Answer moved = pending_.value(path);
                    forget(path);
                    pending_.insert(handle, std::move(moved));
                    listen(handle);
                }
            });
}

QString PortalRequests::nextToken() {
    // One counter serves every instance in the process, giving "parlune1", "parlune2" and so on.
    static int tokens = 0;
    return QStringLiteral("parlune%1").arg(++tokens);
}

void PortalRequests::listen(const QString& path) {
    connection_.connect(QLatin1String(portal::kService), path, QLatin1String(portal::kRequest),
                        QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

void PortalRequests::forget(const QString& path) {
    pending_.remove(path);
    connection_.disconnect(QLatin1String(portal::kService), path, QLatin1String(portal::kRequest),
                           QStringLiteral("Response"), this, SLOT(onResponse(QDBusMessage)));
}

// A Response for a path with no waiting answer, such as one already taken, is ignored.
void PortalRequests::onResponse(const QDBusMessage& message) {
    const QString path = message.path();
    if (!pending_.contains(path)) return;
    // The entry is removed before the answer runs, so a second Response on that path is dropped,
    // and the answer can send new requests.
    const Answer answer = pending_.value(path);
    forget(path);
    const QList<QVariant> arguments = message.arguments();
    // A Response without both arguments reaches the answer as code 2 with empty results.
    if (arguments.size() < 2) {
        answer(portal::kResponseOther, {});
        return;
    }
    answer(arguments[0].toUInt(), mapOf(arguments[1]));
}

// For example, a base service ":1.42" with token "parlune3" gives
// /org/freedesktop/portal/desktop/request/1_42/parlune3.
QString PortalRequests::requestPath(const QString& token) const {
    // The caller's unique name without its colon, dots as underscores.
    QString sender = connection_.baseService();
    if (sender.startsWith(QLatin1Char(':'))) sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace parlune::app
