// "Start with the desktop" as the program wires it, against a stand-in
// background portal on a private bus: the desktop asked where it offers the
// interface, the check following its answer, one log line when it cancels,
// refuses or fails, and the autostart entry written as before where there
// is no portal to ask.
#include <QAction>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/desktop_background.h"
#include "platform/userfiles/autostart.h"
#include "tests/support/private_bus.h"
#include "tests/ui/window/window_fixture.h"
#include "ui/window/tray.h"

namespace parlune::app {
using namespace ui;
namespace {

// The calls of org.freedesktop.portal.Desktop that autostart uses, answered
// as a portal answers: the method's reply, then the Request's Response.
class FakeBackgroundPortal : public QDBusVirtualObject {
public:
    // Controls how the fake answers: whether it offers Background, whether RequestBackground
    // fails, the Response code, and what the results say about autostart.
    struct Setup {
        bool background = true;  // the Background interface is there
        bool callFails = false;  // RequestBackground answers with an error
        // The Request's Response code: 0 means done, 1 cancelled, 2 refused, matching the log
        // lines the cases expect.
        uint response = 0;
        std::optional<bool> autostart;  // the "autostart" result; none: left out
    };

    // The portal's own bus connection, which the fake also uses to send every reply and signal.
    FakeBackgroundPortal(QDBusConnection connection, Setup setup)
        : connection_(std::move(connection)), setup_(setup) {}

    // An empty introspection result; the program calls the methods directly without discovering
    // them.
    QString introspect(const QString&) const override { return QString(); }

    // Every incoming member name is recorded before dispatch, so a case can check the exact
    // sequence of calls.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        members << message.member();
        const QList<QVariant> args = message.arguments();
        // A Properties Get on the Background interface returns version 2. For any other interface,
        // or with background off, it answers InvalidArgs, which the program takes to mean the
        // interface is absent.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (setup_.background && args.value(0).toString() == QLatin1String(portal::kBackground))
                send(message.createReply(QVariant::fromValue(QDBusVariant(uint(2)))));
            else
                send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                    QStringLiteral("No such interface")));
            return true;
        }
        // Register on the host registry always succeeds with an empty reply.
        if (message.interface() == QLatin1String(portal::kRegistry)) {
            send(message.createReply());
            return true;
        }
        // Returning false leaves it to Qt's bus layer to reject the message as unhandled.
        if (message.interface() != QLatin1String(portal::kBackground) ||
            message.member() != QLatin1String("RequestBackground"))
            return false;
        // The first argument is the parent window and the second the options map; both are kept
        // for the test's checks.
        parentWindow = args.value(0).toString();
        options = qdbus_cast<QVariantMap>(args.value(1));
        if (setup_.callFails) {
            send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                          QStringLiteral("no background for you")));
            return true;
        }
        // The request path comes from the caller's unique name without its leading colon and with
        // dots turned to underscores, so ":1.5" becomes "1_5", followed by the caller's
        // handle_token.
        QString sender = message.service().mid(1);
        sender.replace('.', '_');
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender, options.value("handle_token").toString());
        // The method reply carrying the request handle goes first and the Response signal second,
        // the order in which the program waits for them.
        send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        // background is always true. autostart is only present when the setup gives it, so one
        // case can leave it out.
        QVariantMap results{{"background", true}};
        if (setup_.autostart) results.insert("autostart", *setup_.autostart);
        QDBusMessage response = QDBusMessage::createSignal(request, QLatin1String(portal::kRequest),
                                                           QStringLiteral("Response"));
        // The Response signal carries the answer code first, then the results map.
        response << setup_.response << results;
        connection_.send(response);
        return true;
    }

    QStringList members;
    QString parentWindow;
    QVariantMap options;

private:
    void send(const QDBusMessage& answer) { connection_.send(answer); }

    QDBusConnection connection_;
    Setup setup_;
};

// Opens two named connections to a private bus, one for the program and one for the portal, so the
// portal answers from a bus name of its own.
class DesktopBackgroundTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        ASSERT_TRUE(bus_.ok()) << bus_.log();
        const QString address = QString::fromStdString(bus_.address());
        program_ = QDBusConnection::connectToBus(address, QStringLiteral("program"));
        portal_ = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
        ASSERT_TRUE(program_.isConnected());
        ASSERT_TRUE(portal_.isConnected());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
    // The object is registered before the service name, so a call arriving at the name finds the
    // object already in place.
    void startPortal(FakeBackgroundPortal::Setup setup) {
        fake_ = std::make_unique<FakeBackgroundPortal>(portal_, setup);
        ASSERT_TRUE(portal_.registerVirtualObject(QLatin1String(portal::kPath), fake_.get()));
        ASSERT_TRUE(portal_.registerService(QLatin1String(portal::kService)));
    }
    // Does nothing when no portal was started. Otherwise it frees the service name and object
    // path, so the next case can register them again.
    void stopPortal() {
        if (!fake_) return;
        portal_.unregisterService(QLatin1String(portal::kService));
        portal_.unregisterObject(QLatin1String(portal::kPath));
        fake_.reset();
    }
    static fs::path autostartFile() { return *root_ / "config" / "autostart" / "parlune.desktop"; }

    test::PrivateBus bus_;
    // An invalid connection until SetUp connects it to the private bus.
    QDBusConnection program_{QString()};
    QDBusConnection portal_{QString()};
    std::unique_ptr<FakeBackgroundPortal> fake_;
};

// Each case starts with the entry off or on, triggers it once, then checks the checkmark, whether
// the autostart file exists, and at most one log line. For "the desktop starts it now", the entry
// goes from off to a request for autostart true, the answer is 0 with autostart true, and so it
// ends checked with no file of the program's own.
TEST_F(DesktopBackgroundTest, TheEntryAsksThePortalAndItsCheckFollowsTheAnswer) {
    struct Case {
        const char* what;
        std::optional<FakeBackgroundPortal::Setup> portal;  // none: no portal on the bus
        bool startsOn;
        bool checked;      // the check once answered
        bool fileThere;    // whether the program's own entry is there then
        const char* line;  // the one log line, or nullptr for none
    };
    using Setup = FakeBackgroundPortal::Setup;
    const Case cases[] = {
        {"no portal: the file is written", std::nullopt, false, true, true, nullptr},
        {"no portal: the file is removed", std::nullopt, true, false, false, nullptr},
        {"a portal without the interface: the file is written", Setup{false, false, 0, true}, false,
         true, true, nullptr},
        {"the desktop starts it now", Setup{true, false, 0, true}, false, true, false, nullptr},
        {"the desktop no longer starts it", Setup{true, false, 0, false}, true, false, true,
         nullptr},
        {"an answer without the result did as asked", Setup{true, false, 0, std::nullopt}, false,
         true, false, nullptr},
        {"the desktop keeps it off", Setup{true, false, 0, false}, false, false, false,
         "Start with the desktop: the desktop keeps it off"},
        {"the user cancels", Setup{true, false, 1, true}, false, false, false,
         "Start with the desktop: not changed (cancelled)"},
        {"the user cancels turning it off", Setup{true, false, 1, false}, true, true, true,
         "Start with the desktop: not changed (cancelled)"},
        {"the desktop refuses", Setup{true, false, 2, true}, false, false, false,
         "Start with the desktop: not changed (the desktop refused (answer 2))"},
        {"the portal's call fails: the file is written", Setup{true, true, 0, true}, false, true,
         true,
         "Start with the desktop: the desktop's background portal failed (no background for "
         "you); the autostart entry is written instead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // The error_code overload keeps a missing folder from throwing.
        fs::remove_all(autostartFile().parent_path(), ec);
        // For cases that start on, the file is written first, so the entry begins checked.
        if (c.startsOn) {
            ASSERT_TRUE(data::setStartWithDesktop(true, autostartFile().string()));
        }
        if (c.portal) startPortal(*c.portal);
        auto window = std::make_unique<MainWindow>(loggingServices());
        auto* tray = new WindowTray(*window, true, autostartFile().string());
        // The background object is a child of the window, so window.reset at the end of each case
        // deletes it.
        auto* background = new DesktopBackground(program_, window.get());
        // The tray's request to change the setting is routed to the portal client along with the
        // callback that settles the checkmark.
        tray->setAskDesktop([background](bool on, DesktopAutostartAnswered answered) {
            background->setAutostart(on, std::move(answered));
        });
        QAction* entry = tray->startWithDesktopAction();
        ASSERT_EQ(entry->isChecked(), c.startsOn);
        // Clears the log lines from building the window, so only lines caused by the trigger are
        // counted.
        takeLog();

        entry->trigger();
        // The log is only peeked here, so takeLog further down still sees the line.
        const auto answered = [&] {
            return entry->isChecked() == c.checked && fs::exists(autostartFile()) == c.fileThere &&
                   (!c.line || !takeLogPeek().filter("Start with the desktop").isEmpty());
        };
        EXPECT_TRUE(waitUntil(answered));
        // Waits 50 ms with a condition that never holds, giving a late second answer time to show
        // up.
        waitUntil([] { return false; }, 50);  // nothing more comes
        EXPECT_EQ(entry->isChecked(), c.checked);
        EXPECT_EQ(fs::exists(autostartFile()), c.fileThere);
        if (c.fileThere) {
            EXPECT_EQ(readAll(autostartFile()), data::autostartEntry());
        }
        const QStringList log = takeLog().filter("Start with the desktop");
        EXPECT_EQ(log, c.line ? QStringList{QString::fromLatin1(c.line)} : QStringList());

        // With the interface present, the program must call exactly Get, Register and
        // RequestBackground in that order. The requested autostart is the opposite of the starting
        // state, because the trigger toggles it.
        if (fake_ && c.portal->background) {
            EXPECT_EQ(fake_->members, (QStringList{"Get", "Register", "RequestBackground"}));
            EXPECT_EQ(fake_->parentWindow, QString());
            const QVariantMap& o = fake_->options;
            EXPECT_EQ(o.value("autostart").toBool(), !c.startsOn);
            EXPECT_EQ(o.value("commandline").toStringList(),
                      (QStringList{"parlune", "--minimized"}));
            EXPECT_EQ(o.value("dbus-activatable"), QVariant(false));
            EXPECT_FALSE(o.value("reason").toString().isEmpty());
            EXPECT_FALSE(o.value("handle_token").toString().isEmpty());
        } else if (fake_) {
            EXPECT_EQ(fake_->members, QStringList{"Get"});
        }
        // The window is destroyed before the portal is unregistered.
        window.reset();
        stopPortal();
    }
}

}  // namespace
}  // namespace parlune::app
