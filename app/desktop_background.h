// Starting with the desktop through the desktop portal's Background
// interface (org.freedesktop.portal.Background on
// org.freedesktop.portal.Desktop), where the desktop offers it: the
// program's id registered with the host registry, then RequestBackground
// with autostart on or off and the command line `parlune --minimized`; the
// Request's Response says whether the desktop now starts the program. The
// desktop writes its own autostart entry under the program's desktop id,
// the same file the program would write, so the entry's check reads the
// same either way.
//
// A desktop without the interface, or a portal whose call fails, answers
// NotAsked, and the caller writes the autostart entry itself.
//
// Thread contract: GUI thread only. Every call to the portal is asynchronous,
// so nothing waits on the desktop; answers come on the GUI thread.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include "app/portal_request.h"
#include "ui/window/desktop_autostart.h"

namespace parlune::app {

class DesktopBackground : public QObject {
    Q_OBJECT
public:
    explicit DesktopBackground(QDBusConnection connection, QObject* parent = nullptr);

    // Asks the desktop to start the program at login (`on`) or no more;
    // `answered` runs once, later. The interface is looked for at each ask,
    // as a portal may come or go with the session.
    void setAutostart(bool on, ui::DesktopAutostartAnswered answered);

private:
    void request(bool on, ui::DesktopAutostartAnswered answered);

    QDBusConnection connection_;
    PortalRequests requests_;
};

}  // namespace parlune::app
