// The usage ping: its body to the byte, the request as a server receives it,
// a failed reply's log line, an answer cut off for being compressed or too
// long (a gzip bomb among them), and when nothing may be sent at all.
#include "online/usage_ping.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "tests/online/hostile_replies.h"
#include "tests/online/loopback_http.h"
#include "tests/online/qt_printers.h"

namespace parlune::online {
namespace {

using test::HttpResponse;
using test::LoopbackHttp;
using test::waitFor;

// Guards logLines, because Qt may call the installed message handler from any thread that logs.
std::mutex logMutex;
QStringList logLines;

// Installed as the Qt message handler for the whole suite. It keeps messages of every type, so the
// ping's refusal lines and its "Finished" lines all reach takeLog.
void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines << message;
}

// Returns the lines gathered so far and empties the list. Each call therefore sees only what was
// logged since the previous call, and SetUp calls it to drop anything logged before a test.
QStringList takeLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    QStringList lines = logLines;
    logLines.clear();
    return lines;
}

// One QCoreApplication serves the whole suite. Each test gets its own loopback server whose
// /collect answers 200 with an empty body, and the ping's environment points at it.
class UsagePingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These are static because QCoreApplication keeps referring to argc and argv for as long
        // as it lives.
        static int argc = 1;
        static char name[] = "online_usage_ping_test";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
        qInstallMessageHandler(collect);
    }
    // The handler is removed before the application is deleted, so nothing logged during teardown
    // reaches the collector.
    static void TearDownTestSuite() {
        qInstallMessageHandler(nullptr);
        delete app_;
    }
    void SetUp() override {
        // Clears any DO_NOT_TRACK inherited from the shell, which would otherwise stop every ping
        // these tests expect to go out.
        unsetenv("DO_NOT_TRACK");
        setenv("PARLUNE_PING_TID", "UA-1234-5", 1);
        // If the server could not bind, the test stops here instead of failing later on a refused
        // connection.
        ASSERT_TRUE(server_.listening());
        server_.route("/collect", HttpResponse{200, ""});
        // The address is set after the route, so it carries the port this test's server actually
        // listens on.
        setenv("PARLUNE_PING_URL", server_.url("/collect").toUtf8().constData(), 1);
        takeLog();
    }
    void TearDown() override {
        unsetenv("PARLUNE_PING_TID");
        unsetenv("PARLUNE_PING_URL");
        unsetenv("DO_NOT_TRACK");
    }

    // Sends one ping through a manager of its own, connected as the window
    // connects it, and waits until its reply is in.
    static void pingAndWait() {
        // Each call uses its own manager, so a finished signal from one ping can never mark
        // another ping as done.
        QNetworkAccessManager manager;
        bool done = false;
        QObject::connect(&manager, &QNetworkAccessManager::finished, [&done](QNetworkReply* r) {
            logPingReply(r);
            done = true;
        });
        // postUsagePing returns false when it sends nothing. Asserting true makes sure a request
        // is really out before the wait begins.
        ASSERT_TRUE(postUsagePing(manager));
        // This fails the test if the reply never arrives within waitFor's limit.
        ASSERT_TRUE(waitFor([&done] { return done; }));
    }

    // Declared inline so the static pointer needs no definition outside the class.
    static inline QCoreApplication* app_ = nullptr;
    LoopbackHttp server_;
};

// Calls pingBody directly, with no network. The fields must come in a fixed order, and only
// characters that would break the form get percent-encoded.
TEST(PingBody, FieldsInOrderInTheLenientForm) {
    // A fixed client id makes the expected body fixed; it is written braced and in lowercase.
    const QUuid cid(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    struct Case {
        const char* what;
        QString tid, host, domain;
        QByteArray tidSent, dhSent;
    };
    // Worked cases: "a&b=c#d" becomes "a%26b%3Dc%23d", so a value cannot split the form. An empty
    // domain leaves "studio." with its dot. A space becomes %20, not '+'. Non-ASCII text goes out
    // as raw UTF-8 bytes, such as "\xc3\xa9" for é.
    const Case cases[] = {
        {"plain", "UA-1234-5", "studio", "lan", "UA-1234-5", "studio.lan"},
        {"no domain leaves the dot", "UA-1", "studio", "", "UA-1", "studio."},
        {"query delimiters inside a value", "a&b=c#d", "x%y+z", "", "a%26b%3Dc%23d", "x%25y%2Bz."},
        {"spaces and control characters", "a b\tc", "h", "d\n", "a%20b%09c", "h.d%0A"},
        {"non-ASCII as UTF-8", QStringLiteral("t\u00e9"), QStringLiteral("h\u00f6st"), "lan",
         "t\xc3\xa9", "h\xc3\xb6st.lan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // dp and dt are fixed literal texts, identical in every case.
        EXPECT_EQ(pingBody(c.tid, cid, c.host, c.domain),
                  "v=1&tid=" + c.tidSent +
                      "&cid={0f8fad5b-d9cb-469f-a165-70867728950e}&t=pageview&dh=" + c.dhSent +
                      "&dp=ui->pageViewPageLineEdit->text()&dt=ui->pageViewTitleLineEdit->text()");
    }
}

// Two pings must produce exactly two POSTs, each with a different client id.
TEST_F(UsagePingTest, OnePostWithTheFormHeaderAndANewClientEachTime) {
    pingAndWait();
    pingAndWait();
    ASSERT_EQ(server_.requests().size(), 2);
    // The expected dh joins the machine's host name and domain with a dot, so an empty domain
    // still ends in '.'.
    const QString dh = QHostInfo::localHostName() + '.' + QHostInfo::localDomainName();
    QStringList cids;
    for (const test::HttpRequest& request : server_.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/collect");
        EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
        // "identity" asks the server for an uncompressed answer.
        EXPECT_EQ(request.headers.value("accept-encoding"), "identity");
        // Group 1 captures the braced lowercase UUID. The host part is escaped, because the dots
        // in a host name would otherwise match any character.
        const QRegularExpression form(
            QStringLiteral(
                "^v=1&tid=UA-1234-5&cid=(\\{[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}\\})"
                "&t=pageview&dh=") +
            QRegularExpression::escape(dh) +
            QStringLiteral("&dp=ui->pageViewPageLineEdit->text\\(\\)"
                           "&dt=ui->pageViewTitleLineEdit->text\\(\\)$"));
        const QRegularExpressionMatch match = form.match(QString::fromUtf8(request.body));
        ASSERT_TRUE(match.hasMatch()) << request.body.toStdString();
        cids << match.captured(1);
    }
    // Different ids show that a new client id is made for each ping.
    EXPECT_NE(cids[0], cids[1]);
    // A reply without error logs nothing.
    EXPECT_EQ(takeLog(), QStringList());
}

TEST_F(UsagePingTest, AFailedReplyLogsItsErrorCodeOnceAndAnAnswerCutOffSaysWhy) {
    struct Case {
        const char* what;
        QString url;
        QStringList log;
    };
    // This is the line logPingReply writes, with the reply's numeric error code.
    const auto finished = [](int code) { return QStringLiteral("Finished, error: %1").arg(code); };
    // A refused answer logs its reason first, then a Finished line with OperationCanceledError,
    // because the reply is aborted.
    const auto cutOff = [&finished](const char* why) {
        return QStringList{QStringLiteral("Usage ping reply refused: ") + QLatin1String(why),
                           finished(QNetworkReply::OperationCanceledError)};
    };
    server_.route("/broken", HttpResponse{500, "no"});
    // A gzip body announced as such must be refused, not inflated.
    server_.route("/compressed",
                  HttpResponse{200, test::gzipOf("GIF89a"), HttpResponse::Mode::Whole, 0,
                               "Content-Encoding: gzip\r\n"});
    // kNoLength sends no Content-Length, so the 65536-byte limit can only be found while reading;
    // 100000 bytes exceed it.
    server_.route("/long", HttpResponse{200,
                                        QByteArray(100000, 'x'),
                                        HttpResponse::Mode::Whole,
                                        0,
                                        {},
                                        HttpResponse::kNoLength});
    // The declared length is 1 << 30 = 1073741824, but only the first bytes arrive. The case
    // finishes only if the declared length alone is enough to refuse the answer.
    server_.route("/declares",
                  HttpResponse{200, "GIF89a", HttpResponse::Mode::Stall, 6, {}, 1 << 30});
    // An answer the service might give is no reason for a line.
    server_.route("/identity", HttpResponse{200, QByteArray(65536, 'x'), HttpResponse::Mode::Whole,
                                            0, "Content-Encoding: identity\r\n"});
    // "/elsewhere" has no route, so the server answers 404, which Qt reports as
    // ContentNotFoundError.
    const Case cases[] = {
        {"no server",
         LoopbackHttp::refusingUrl("/collect"),
         {finished(QNetworkReply::ConnectionRefusedError)}},
        {"server error", server_.url("/broken"), {finished(QNetworkReply::InternalServerError)}},
        {"not found", server_.url("/elsewhere"), {finished(QNetworkReply::ContentNotFoundError)}},
        {"compressed", server_.url("/compressed"),
         cutOff("the server sent it compressed (Content-Encoding: gzip)")},
        {"longer than 64 KiB", server_.url("/long"),
         cutOff("the server sent more than 65536 bytes")},
        {"declaring a gigabyte", server_.url("/declares"),
         cutOff("the server declares 1073741824 bytes, more than 65536")},
        {"64 KiB said to be as stored", server_.url("/identity"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // postUsagePing reads the address from the environment on each call, so each case only
        // needs to change this variable.
        setenv("PARLUNE_PING_URL", c.url.toUtf8().constData(), 1);
        pingAndWait();
        EXPECT_EQ(takeLog(), c.log);
    }
}

// 1 GiB of zeros in a megabyte: inflated as it came, the answer
// nobody reads would have been held whole.
TEST_F(UsagePingTest, AGzipBombAnswerIsCutOffWithoutBeingInflated) {
    // This replaces the default /collect route for this test only.
    server_.route("/collect", HttpResponse{200, test::gzipOfZeros(1024), HttpResponse::Mode::Whole,
                                           0, "Content-Encoding: gzip\r\n"});
    // Where the system cannot restart its peak, the memory goes unchecked.
    const bool peakMeasured = test::resetPeakResident();
    const qint64 before = test::peakResidentBytes();
    pingAndWait();
    if (peakMeasured) {
        // The allowed growth is 32LL << 20 = 32 MiB, far below what inflating the answer would
        // take.
        EXPECT_LT(test::peakResidentBytes() - before, 32LL << 20);
    }
    // Error 5 is QNetworkReply::OperationCanceledError, from the abort that follows the refusal.
    EXPECT_EQ(takeLog(),
              QStringList({QStringLiteral("Usage ping reply refused: the server sent it compressed "
                                          "(Content-Encoding: gzip)"),
                           QStringLiteral("Finished, error: 5")}));
}

TEST_F(UsagePingTest, NothingIsSentWithoutATrackingIdOrWhenTrackingIsRefused) {
    struct Case {
        const char* what;
        const char* tid;  // null: unset
        const char* url;  // null: the server's
        const char* doNotTrack;
        QString line;
    };
    const Case cases[] = {
        {"DO_NOT_TRACK=1", "UA-1", nullptr, "1",
         QStringLiteral("Usage ping not sent: DO_NOT_TRACK is set")},
        {"DO_NOT_TRACK=true", "UA-1", nullptr, "true",
         QStringLiteral("Usage ping not sent: DO_NOT_TRACK is set")},
        {"empty tracking id", "", nullptr, nullptr,
         QStringLiteral("Usage ping not sent: no tracking id configured (PARLUNE_PING_TID)")},
        {"blank tracking id", "  ", nullptr, nullptr,
         QStringLiteral("Usage ping not sent: no tracking id configured (PARLUNE_PING_TID)")},
        {"empty address", "UA-1", "", nullptr,
         QStringLiteral(
             "Usage ping not sent: no collection address configured (PARLUNE_PING_URL)")},
        {"not a web address", "UA-1", "ftp://127.0.0.1/collect", nullptr,
         QStringLiteral("Usage ping not sent: the collection address is not an http(s) address: "
                        "ftp://127.0.0.1/collect")},
        {"no host", "UA-1", "http:///collect", nullptr,
         QStringLiteral("Usage ping not sent: the collection address is not an http(s) address: "
                        "http:///collect")},
    };
    // One manager serves every case, because none of them sends anything.
    QNetworkAccessManager manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty string sets the variable to an empty value rather than unsetting it; both ""
        // and "  " must be treated as no id.
        setenv("PARLUNE_PING_TID", c.tid, 1);
        setenv("PARLUNE_PING_URL", c.url ? c.url : server_.url("/collect").toUtf8().constData(), 1);
        if (c.doNotTrack)
            setenv("DO_NOT_TRACK", c.doNotTrack, 1);
        else
            unsetenv("DO_NOT_TRACK");
        // Each refusal returns false and logs exactly one line naming its reason.
        EXPECT_FALSE(postUsagePing(manager));
        EXPECT_EQ(takeLog(), QStringList{c.line});
    }
    // DO_NOT_TRACK=0 is no refusal: this one goes out, and it is the only one
    // the server ever sees.
    setenv("PARLUNE_PING_TID", "UA-1", 1);
    setenv("PARLUNE_PING_URL", server_.url("/collect").toUtf8().constData(), 1);
    setenv("DO_NOT_TRACK", "0", 1);
    pingAndWait();
    // Gives any request that escaped an earlier case time to reach the server before the count is
    // checked.
    test::spin(100);
    EXPECT_EQ(server_.requests().size(), 1);
}

}  // namespace
}  // namespace parlune::online
