// The desktop's global shortcuts against a fake portal on a private bus: the
// calls the program makes, the hotkeys acting on the window through its entry
// points, and the one log line when there is no portal or it refuses.
#include <QDBusVirtualObject>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include "app/desktop_shortcuts.h"
#include "tests/app/remote_fixture.h"

namespace parlune::app {
using namespace ui;
namespace {

// The few calls of org.freedesktop.portal.Desktop the program uses, each
// noted with its arguments; the answers come as a portal sends them, the
// method's reply and then the Request's Response signal.
class FakePortal : public QDBusVirtualObject {
public:
    // Controls which interfaces exist and the answer to each step. Response codes follow the
    // portal convention seen in the cases: 0 done, 1 cancelled, 2 refused.
    struct Setup {
        bool shortcuts = true;   // the GlobalShortcuts interface is there
        bool registry = true;    // the host registry is there
        uint sessionAnswer = 0;  // CreateSession's response code
        bool listFails = false;  // ListShortcuts answers with an error
        // Each id listed here is returned by ListShortcuts with the trigger description "Kept+"
        // followed by the id.
        QStringList kept;        // ids ListShortcuts reports bound already
        uint bindAnswer = 0;     // BindShortcuts's response code
    };
    // One call as received: its member and its arguments, so tests can index them by position.
    struct Call {
        QString member;
        QList<QVariant> arguments;
    };

    FakePortal(QDBusConnection connection, Setup setup)
        : connection_(std::move(connection)), setup_(std::move(setup)) {}

    QString introspect(const QString&) const override { return QString(); }

    // Every call is recorded, Properties and registry calls included, so calls[1] is Register and
    // calls[4] is BindShortcuts when a start succeeds.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        calls.push_back(Call{message.member(), message.arguments()});
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        // GlobalShortcuts reports version 1. Any other interface, or shortcuts turned off, gets
        // InvalidArgs, which the program treats as having no portal.
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            if (setup_.shortcuts && args.value(0).toString() == QLatin1String(portal::kShortcuts))
                reply(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            else
                reply(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                    QStringLiteral("No such interface")));
            return true;
        }
        // An UnknownMethod error here plays an older portal without the registry, and the program
        // is expected to go on and bind anyway.
        if (message.interface() == QLatin1String(portal::kRegistry)) {
            if (setup_.registry)
                reply(message.createReply());
            else
                reply(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                    QStringLiteral("No registry")));
            return true;
        }
        // Returning false leaves Qt's bus layer to reject calls when the interface is switched
        // off.
        if (message.interface() != QLatin1String(portal::kShortcuts) || !setup_.shortcuts)
            return false;
        // For all three methods the options map is the last argument, and it carries the
        // handle_token.
        const QVariantMap options = qdbus_cast<QVariantMap>(args.last());
        const QString request = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                    .arg(sender(message), options.value("handle_token").toString());
        // The session path is built from the sender and session_handle_token, stored for tests to
        // compare, and returned in the results as session_handle.
        if (member == QLatin1String("CreateSession")) {
            session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                          .arg(sender(message), options.value("session_handle_token").toString());
            respond(message, request, setup_.sessionAnswer, {{"session_handle", session}});
        } else if (member == QLatin1String("ListShortcuts")) {
            // The error reply comes without a Response signal; the program is expected to bind all
            // hotkeys anyway.
            if (setup_.listFails) {
                reply(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                               QStringLiteral("cannot list")));
                return true;
            }
            // Kept shortcuts come back with a description of "kept" and a trigger of "Kept+id",
            // which shows up in the bound log line when nothing needs binding.
            QList<PortalShortcut> kept;
            for (const QString& id : setup_.kept)
                kept << PortalShortcut{
                    id, {{"description", "kept"}, {"trigger_description", "Kept+" + id}}};
            respond(message, request, 0, {{"shortcuts", QVariant::fromValue(kept)}});
        } else if (member == QLatin1String("BindShortcuts")) {
            // Argument 1 is the shortcut list; argument 0 is the session handle, which the test
            // checks against session.
            bound = qdbus_cast<QList<PortalShortcut>>(args.value(1));
            QList<PortalShortcut> answer;
            // The answer echoes each description and turns the preferred trigger into a display
            // form, so "CTRL+ALT+B" becomes "Ctrl+Alt+B".
            for (const PortalShortcut& s : bound)
                answer << PortalShortcut{
                    s.id,
                    {{"description", s.options.value("description")},
                     {"trigger_description", s.options.value("preferred_trigger")
                                                 .toString()
                                                 .replace("CTRL", "Ctrl")
                                                 .replace("ALT", "Alt")}}};
            respond(message, request, setup_.bindAnswer,
                    {{"shortcuts", QVariant::fromValue(answer)}});
        } else {
            return false;
        }
        return true;
    }

    // The desktop saw a hotkey pressed (or, `released`, let go).
    void activate(const QString& inSession, const QString& id, bool released = false) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QLatin1String(portal::kPath), QLatin1String(portal::kShortcuts),
            released ? QStringLiteral("Deactivated") : QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(inSession)) << id << qulonglong(1234)
               << QVariantMap();
        connection_.send(signal);
    }

    QStringList members() const {
        QStringList names;
        for (const Call& c : calls) names << c.member;
        return names;
    }

    std::vector<Call> calls;
    QString session;
    QList<PortalShortcut> bound;

private:
    // A unique name such as ":1.7" becomes "1_7", the form used in request and session paths.
    static QString sender(const QDBusMessage& message) {
        QString name = message.service().mid(1);
        return name.replace('.', '_');
    }
    void reply(const QDBusMessage& answer) { connection_.send(answer); }
    // The method reply carrying the request path goes first, then the Response signal on that path
    // with the code and results.
    void respond(const QDBusMessage& message, const QString& request, uint code,
                 const QVariantMap& results) {
        reply(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
        QDBusMessage response = QDBusMessage::createSignal(request, QLatin1String(portal::kRequest),
                                                           QStringLiteral("Response"));
        response << code << results;
        connection_.send(response);
    }

    QDBusConnection connection_;
    Setup setup_;
};

// Runs on RemoteTest's private bus and service connection. registerPortalTypes must run before
// PortalShortcut lists can be marshalled or cast with qdbus_cast.
class HotkeysTest : public RemoteTest {
protected:
    void SetUp() override {
        RemoteTest::SetUp();
        registerPortalTypes();
        portal_ = QDBusConnection::connectToBus(QString::fromStdString(bus_.address()),
                                                QStringLiteral("portal"));
        ASSERT_TRUE(portal_.isConnected());
    }
    // The shortcuts client and the fake are dropped before the portal connection is closed, and
    // only then does the base fixture tear down.
    void TearDown() override {
        shortcuts_.reset();
        fake_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        RemoteTest::TearDown();
    }
    void startPortal(FakePortal::Setup setup) {
        fake_ = std::make_unique<FakePortal>(portal_, setup);
        ASSERT_TRUE(portal_.registerVirtualObject(QLatin1String(portal::kPath), fake_.get()));
        ASSERT_TRUE(portal_.registerService(QLatin1String(portal::kService)));
    }
    // The program's hotkeys on the window, on the service connection, until
    // the start has ended one way or the other; the log lines it wrote.
    QStringList startHotkeys() {
        // Built on the service connection with the window's default hotkeys. The log is cleared
        // after construction, so only lines from start are returned.
        shortcuts_ = std::make_unique<DesktopShortcuts>(service_, defaultHotkeys(*window_));
        takeLog();
        shortcuts_->start();
        EXPECT_TRUE(
            waitUntil([&] { return shortcuts_->state() != DesktopShortcuts::State::Starting; }));
        waitUntil([] { return false; }, 50);  // nothing more comes
        return takeLog().filter(QStringLiteral("Hotkeys"));
    }

    QDBusConnection portal_{QString()};
    std::unique_ptr<FakePortal> fake_;
    std::unique_ptr<DesktopShortcuts> shortcuts_;
};

// Whether no portal answers at all or the portal lacks GlobalShortcuts, the state ends Absent and
// the single Hotkeys line points to parlunectl --help.
TEST_F(HotkeysTest, WithoutThePortalOneLineSaysToBindKeysToParlunectl) {
    struct Case {
        const char* what;
        bool portal;
    };
    for (const Case c :
         {Case{"no portal on the bus", false}, Case{"a portal without the interface", true}}) {
        SCOPED_TRACE(c.what);
        openWindow();
        if (c.portal) {
            FakePortal::Setup setup;
            setup.shortcuts = false;
            startPortal(setup);
        }
        const QStringList log = startHotkeys();
        EXPECT_EQ(shortcuts_->state(), DesktopShortcuts::State::Absent);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith("Hotkeys: the desktop offers no global shortcuts"));
        EXPECT_TRUE(log[0].contains("parlunectl --help"));
        if (c.portal) {
            EXPECT_EQ(fake_->members(), QStringList{"Get"});
            // The fake's name and path are freed at the end of the case, so the next start does
            // not find them.
            portal_.unregisterService(QLatin1String(portal::kService));
            portal_.unregisterObject(QLatin1String(portal::kPath));
        }
        shortcuts_.reset();
        window_.reset();
    }
}

// A full successful start makes five calls in order. The Register call carries the application id,
// and BindShortcuts targets the session that CreateSession returned.
TEST_F(HotkeysTest, BindsTheHotkeysAndActsOnTheirActivationThroughTheWindow) {
    startPortal({});
    openWindow();
    const QStringList log = startHotkeys();
    ASSERT_EQ(shortcuts_->state(), DesktopShortcuts::State::Bound);
    EXPECT_EQ(fake_->members(),
              (QStringList{"Get", "Register", "CreateSession", "ListShortcuts", "BindShortcuts"}));
    EXPECT_EQ(fake_->calls[1].arguments.value(0).toString(),
              QStringLiteral("io.github.parlune.Parlune"));
    EXPECT_EQ(shortcuts_->sessionHandle(), fake_->session);
    const QVariantMap createOptions = qdbus_cast<QVariantMap>(fake_->calls[2].arguments.value(0));
    EXPECT_FALSE(createOptions.value("handle_token").toString().isEmpty());
    EXPECT_FALSE(createOptions.value("session_handle_token").toString().isEmpty());
    EXPECT_EQ(fake_->calls[4].arguments.value(0).value<QDBusObjectPath>().path(), fake_->session);

    struct Bound {
        const char* id;
        const char* trigger;
    };
    const Bound expected[] = {{"toggle-bypass", "CTRL+ALT+B"},   {"next-preset", "CTRL+ALT+N"},
                              {"previous-preset", "CTRL+ALT+P"}, {"sound-1", "CTRL+ALT+1"},
                              {"sound-2", "CTRL+ALT+2"},         {"sound-3", "CTRL+ALT+3"},
                              {"push-to-talk", "CTRL+ALT+T"}};
    // Seven hotkeys are bound in this fixed order, each with a Ctrl+Alt trigger and a non-empty
    // description.
    ASSERT_EQ(fake_->bound.size(), 7);
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(fake_->bound[i].id, QLatin1String(expected[i].id));
        EXPECT_EQ(fake_->bound[i].options.value("preferred_trigger").toString(),
                  QLatin1String(expected[i].trigger));
        EXPECT_FALSE(fake_->bound[i].options.value("description").toString().isEmpty());
    }
    // The log line shows the triggers as the fake rewrote them, in the order they were bound.
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log[0],
              QStringLiteral("Hotkeys bound through the desktop: toggle-bypass (Ctrl+Alt+B), "
                             "next-preset (Ctrl+Alt+N), previous-preset (Ctrl+Alt+P), sound-1 "
                             "(Ctrl+Alt+1), sound-2 (Ctrl+Alt+2), sound-3 (Ctrl+Alt+3), "
                             "push-to-talk (Ctrl+Alt+T)"));

    // Each activation acts as its button or double click would.
    struct Press {
        const char* id;
        bool ownSession;
        bool bypass;
        int preset;  // from 1, 0: none applied
    };
    // A traced sequence. Bypass turns on with no preset applied. next-preset from none gives 1,
    // previous-preset from 1 wraps to 8, then 7, and the second toggle turns bypass off. A foreign
    // session, or the unbound id "record", leaves bypass off and the preset at 7.
    const Press presses[] = {
        {"toggle-bypass", true, true, 0},
        {"next-preset", true, true, 1},
        {"previous-preset", true, true, 8},
        {"previous-preset", true, true, 7},
        {"toggle-bypass", true, false, 7},
        // Another program's session, and an id that is not ours, do nothing.
        {"toggle-bypass", false, false, 7},
        {"record", true, false, 7},
    };
    for (const Press& p : presses) {
        SCOPED_TRACE(std::string(p.id) + (p.ownSession ? "" : " in another session"));
        // Appending "x" to the session path makes a different session, which the program must
        // ignore.
        fake_->activate(p.ownSession ? fake_->session : fake_->session + "x", p.id);
        waitUntil([] { return false; }, 50);
        const QVariantMap v = voice();
        EXPECT_EQ(v.value(remote::key::bypass).toBool(), p.bypass);
        EXPECT_EQ(v.value(remote::key::presetPosition).toInt(), p.preset);
        expectInStep(v);
    }

    // Push-to-talk's key is held from its press to its release, in our
    // session only.
    for (const auto& [released, ownSession, talking] :
         {std::tuple{false, true, true}, std::tuple{true, false, true},
          std::tuple{true, true, false}, std::tuple{false, false, false}}) {
        SCOPED_TRACE(std::string(released ? "release" : "press") +
                     (ownSession ? "" : " in another session"));
        fake_->activate(ownSession ? fake_->session : fake_->session + "x", "push-to-talk",
                        released);
        waitUntil([] { return false; }, 50);
        EXPECT_EQ(voice().value(remote::key::talking).toBool(), talking);
    }
}

// Each case changes one answer of the default setup and checks the final state, the exact calls
// made, and the start of the single log line.
TEST_F(HotkeysTest, HowTheStartEndsWithWhatThePortalAnswers) {
    struct Case {
        const char* what;
        FakePortal::Setup setup;
        DesktopShortcuts::State state;
        QStringList members;
        const char* line;  // what the one log line starts with
    };
    const QStringList all = {"Get", "Register", "CreateSession", "ListShortcuts", "BindShortcuts"};
    // Builds a default Setup and applies one lambda's changes to it, so each case states only what
    // differs.
    const auto setup = [](const std::function<void(FakePortal::Setup&)>& change) {
        FakePortal::Setup s;
        change(s);
        return s;
    };
    const Case cases[] = {
        {"hotkeys the desktop keeps are not bound again",
         setup([](auto& s) {
             // With all seven hotkeys already kept, BindShortcuts is skipped. The log still lists
             // toggle-bypass first, following the program's order rather than this list's.
             s.kept = QStringList{"previous-preset", "toggle-bypass", "next-preset", "sound-1",
                                  "sound-2",         "sound-3",       "push-to-talk"};
         }),
         DesktopShortcuts::State::Bound,
         {"Get", "Register", "CreateSession", "ListShortcuts"},
         "Hotkeys bound through the desktop: toggle-bypass (Kept+toggle-bypass)"},
        {"one of them missing: all are bound",
         setup([](auto& s) { s.kept = QStringList{"toggle-bypass"}; }),
         DesktopShortcuts::State::Bound, all,
         "Hotkeys bound through the desktop: toggle-bypass (Ctrl"},
        {"an older portal without the registry", setup([](auto& s) { s.registry = false; }),
         DesktopShortcuts::State::Bound, all, "Hotkeys bound through the desktop"},
        {"a portal that cannot list binds them", setup([](auto& s) { s.listFails = true; }),
         DesktopShortcuts::State::Bound, all, "Hotkeys bound through the desktop"},
        {"no session",
         setup([](auto& s) { s.sessionAnswer = 2; }),
         DesktopShortcuts::State::Failed,
         {"Get", "Register", "CreateSession"},
         "Hotkeys: the desktop made no shortcuts session (answer 2)"},
        {"the user cancels the binding", setup([](auto& s) { s.bindAnswer = 1; }),
         DesktopShortcuts::State::Failed, all,
         "Hotkeys: the desktop did not bind them (cancelled)"},
        {"the desktop refuses the binding", setup([](auto& s) { s.bindAnswer = 2; }),
         DesktopShortcuts::State::Failed, all, "Hotkeys: the desktop did not bind them (refused)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startPortal(c.setup);
        openWindow();
        const QStringList log = startHotkeys();
        EXPECT_EQ(shortcuts_->state(), c.state);
        EXPECT_EQ(fake_->members(), c.members);
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log[0].startsWith(QLatin1String(c.line))) << log[0].toStdString();
        // Every failure line also names parlunectl as the way to bind keys without the portal.
        if (c.state == DesktopShortcuts::State::Failed) {
            EXPECT_TRUE(log[0].contains("parlunectl"));
        }
        // Each case tears down the client, the window and the fake, in that order, so the next
        // case registers a fresh portal.
        shortcuts_.reset();
        window_.reset();
        portal_.unregisterService(QLatin1String(portal::kService));
        portal_.unregisterObject(QLatin1String(portal::kPath));
        fake_.reset();
    }
}

}  // namespace
}  // namespace parlune::app
