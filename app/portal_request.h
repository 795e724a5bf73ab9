// The desktop portal's request pattern (org.freedesktop.portal.Desktop): a
// method that answers at once with the path of a Request object, and later
// with that object's Response(u response, a{sv} results) signal. A
// PortalRequests object sends such methods with a fresh handle token,
// listens for the Response before the call (so it cannot come first and be
// missed), follows portals before version 0.9 that chose the path
// themselves, and hands each answer, or the call's failure, to the sender's
// callback. probePortalInterface asks whether the portal has an interface,
// registerPortalAppId tells it who asks.
//
// Thread contract: GUI thread only (or whichever thread owns the object and
// runs its event loop); callbacks run on it, never within send().
#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>

namespace parlune::app {

namespace portal {
inline constexpr char kService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPath[] = "/org/freedesktop/portal/desktop";
inline constexpr char kShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
inline constexpr char kBackground[] = "org.freedesktop.portal.Background";
inline constexpr char kRequest[] = "org.freedesktop.portal.Request";
inline constexpr char kRegistry[] = "org.freedesktop.host.portal.Registry";
inline constexpr char kAppId[] = "io.github.parlune.Parlune";

// A Request's response codes.
inline constexpr uint kResponseDone = 0;
inline constexpr uint kResponseCancelled = 1;
inline constexpr uint kResponseOther = 2;
}  // namespace portal

// Asks for the interface's "version" property: `answered(true, {})` where
// the portal has the interface, else `answered(false, error)` (an absent
// portal answers with an error of the bus). `context` ends the wait early
// when it goes.
void probePortalInterface(QDBusConnection connection, const QString& interface, QObject* context,
                          std::function<void(bool present, const QDBusError& error)> answered);

// Tells the portal the program's id (the host registry's Register), as a
// program outside a sandbox does first, so the desktop files what it grants
// under that id. Older portals lack the registry: `then` runs whatever the
// answer.
void registerPortalAppId(QDBusConnection connection, QObject* context, std::function<void()> then);

class PortalRequests : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(uint response, const QVariantMap& results)>;
    using Failure = std::function<void(const QDBusError& error)>;

    explicit PortalRequests(QDBusConnection connection, QObject* parent = nullptr);

    // Calls `method` of `interface` on the portal with `arguments` followed
    // by `options` (its "handle_token" added). The Response goes to
    // `answer`; a call the portal refuses goes to `failed`.
    void send(const QString& interface, const QString& method, QList<QVariant> arguments,
              QVariantMap options, Answer answer, Failure failed);
    // A token for a handle the portal makes, unique in the process (the
    // portal's object paths are per connection, and a process may hold
    // several of these objects on one connection).
    static QString nextToken();

private slots:
    void onResponse(const QDBusMessage& message);

private:
    void listen(const QString& path);
    void forget(const QString& path);
    QString requestPath(const QString& token) const;

    QDBusConnection connection_;
    QHash<QString, Answer> pending_;  // request path -> its answer
};

}  // namespace parlune::app
