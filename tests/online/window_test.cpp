// The online services as the window runs them: the usage ping of each start,
// with a server and without one; the update check's dialogs and answers up
// to the install that ends the event loop; the four links as the desktop
// receives them.
#include <QApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/window_services.h"
#include "online/links.h"
#include "settings/properties.h"
#include "tests/online/loopback_http.h"
#include "tests/online/qt_printers.h"
#include "tools/lib/quiet_window_services.h"
#include "ui/window/main_window.h"

namespace parlune::app {
using namespace ui;
using namespace settings;
namespace {

namespace fs = std::filesystem;
using test::HttpResponse;
using test::LoopbackHttp;
using test::waitFor;

// The same collector pattern as the ping test; note also lets the hooks below write straight into
// it.
std::mutex logMutex;
QStringList logLines;

void note(const QString& line) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines << line;
}

// Only debug messages are kept, so the ping lines these tests look for must be logged at debug
// level, and Qt's warnings stay out.
void collect(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtDebugMsg) note(message);
}

QStringList takeLog() {
    std::lock_guard<std::mutex> lock(logMutex);
    QStringList lines = logLines;
    logLines.clear();
    return lines;
}

// What the desktop is handed, caught by scheme.
class Desktop : public QObject {
    Q_OBJECT
public:
    // Every URL handed to the desktop, in order.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this handler by its name "open", so it must be a slot. That is why
    // the class has Q_OBJECT and the file includes its moc output.
    void open(const QUrl& url) { opened << url; }
};

// The routing and the audio server replaced by hooks; the boxes written to
// the log; every question answered with `answer`.
WindowServices quietServices(const bool& answer) {
    // Starts from the quiet services, then replaces the hooks that the tests need to observe.
    WindowServices s = tools::quietServices();
    s.startQuibDefault = [] { note(QStringLiteral("hook: startQuibDefault")); };
    s.stopQuibRestore = [] {};
    s.startLiveChain = [] { note(QStringLiteral("hook: startLiveChain")); };
    // The real openUrl, so the links go through QDesktopServices and reach the Desktop handlers
    // set in SetUp.
    s.openUrl = app::systemWindowServices().openUrl;
    // The icon is written as its enum number, so the tests expect QMessageBox::Information
    // formatted the same way.
    s.messageBox = [](QMessageBox::Icon icon, const QString& title, const QString& text) {
        note(QStringLiteral("box %1 %2 / %3").arg(icon).arg(title, text));
    };
    // The answer is captured by reference, so the fixture's answer_ at the moment of asking
    // decides the reply; it must outlive the window.
    s.askYesNo = [&answer](const QString& title, const QString& text) {
        note(QStringLiteral("question %1 / %2 -> %3").arg(title, text, answer ? "Yes" : "No"));
        return answer;
    };
    return s;
}

// The XDG data, runtime and cache folders point into one temporary root. Windows use the offscreen
// platform, and the audio backend runs in process.
class OnlineWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp rewrites XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/parlune-online-window.XXXXXX";
        root_ = new fs::path(mkdtemp(pattern));
        for (const char* sub : {"share", "run", "cache"}) fs::create_directories(*root_ / sub);
        // Owner-only permissions (0700), as an XDG runtime folder requires.
        fs::permissions(*root_ / "run", fs::perms::owner_all);
        setenv("XDG_DATA_HOME", (*root_ / "share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (*root_ / "run").c_str(), 1);
        setenv("XDG_CACHE_HOME", (*root_ / "cache").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("PARLUNE_AUDIO_BACKEND", "inprocess", 1);
        static int argc = 1;
        static char name[] = "online_window_test";
        static char* argv[] = {name, nullptr};
        // MainWindow is made of widgets, so a QApplication is needed, not a QCoreApplication.
        app_ = new QApplication(argc, argv);
        qInstallMessageHandler(collect);
    }
    static void TearDownTestSuite() {
        qInstallMessageHandler(nullptr);
        delete app_;
        std::error_code ec;
        // The error_code overload keeps a failed cleanup from throwing.
        fs::remove_all(*root_, ec);
        delete root_;
    }
    void SetUp() override {
        ASSERT_TRUE(server_.listening());
        unsetenv("DO_NOT_TRACK");
        // Empty values turn off both the ping and the update check by default; each test enables
        // what it needs.
        setenv("PARLUNE_PING_TID", "", 1);
        setenv("PARLUNE_UPDATE_FEED", "", 1);
        // Only these three schemes are caught. Links using any other scheme never reach desktop_.
        for (const char* scheme : {"http", "mailto", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &desktop_, "open");
        takeLog();
    }
    void TearDown() override {
        for (const char* scheme : {"http", "mailto", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        unsetenv("PARLUNE_PING_TID");
        unsetenv("PARLUNE_PING_URL");
        unsetenv("PARLUNE_UPDATE_FEED");
        // properties() is shared by the whole process and a window sets isRunning, so it is reset
        // for the next test.
        properties().set(prop::isRunning, false);
    }

    // The folder where the downloaded installer lands: XDG_CACHE_HOME/parlune.
    static fs::path cacheFolder() { return *root_ / "cache" / "parlune"; }

    static inline QApplication* app_ = nullptr;
    static inline fs::path* root_ = nullptr;
    LoopbackHttp server_;
    Desktop desktop_;
    // Questions are answered Yes unless a test changes this before building its window.
    bool answer_ = true;
};

// Building a MainWindow sends one ping. The blocks destroy the first window before the second one
// starts.
TEST_F(OnlineWindowTest, EachStartPingsOnceWithANewClient) {
    server_.route("/collect", HttpResponse{200, ""});
    setenv("PARLUNE_PING_URL", server_.url("/collect").toUtf8().constData(), 1);
    setenv("PARLUNE_PING_TID", "UA-1234-5", 1);
    {
        MainWindow first(quietServices(answer_));
        ASSERT_TRUE(waitFor([this] { return server_.requests().size() == 1; }));
    }
    {
        MainWindow second(quietServices(answer_));
        ASSERT_TRUE(waitFor([this] { return server_.requests().size() == 2; }));
        // Leaves time for any extra request to arrive before the count of exactly two is checked.
        test::spin(50);
    }
    ASSERT_EQ(server_.requests().size(), 2);
    QStringList cids;
    for (const test::HttpRequest& request : server_.requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.headers.value("content-type"), "application/x-www-form-urlencoded");
        const QByteArray body = request.body;
        EXPECT_TRUE(body.startsWith("v=1&tid=UA-1234-5&cid={")) << body.toStdString();
        // 43 characters cover "cid=" (4), the braced UUID (38) and the '&' after it, so comparing
        // them compares the ids.
        cids << QString::fromUtf8(body.mid(body.indexOf("cid="), 43));
    }
    EXPECT_NE(cids[0], cids[1]);
    EXPECT_FALSE(takeLog().join('\n').contains(QLatin1String("Finished, error:")));
}

TEST_F(OnlineWindowTest, WithoutAServerTheStartIsTheSameAndOneErrorIsLogged) {
    setenv("PARLUNE_PING_URL", LoopbackHttp::refusingUrl("/collect").toUtf8().constData(), 1);
    setenv("PARLUNE_PING_TID", "UA-1234-5", 1);
    MainWindow window(quietServices(answer_));
    // The start did not wait for the network: routing and live chain ran.
    EXPECT_TRUE(properties().get(prop::isRunning));
    const QStringList started = takeLog();
    EXPECT_TRUE(started.contains(QStringLiteral("hook: startQuibDefault")));
    EXPECT_TRUE(started.contains(QStringLiteral("hook: startLiveChain")));
    EXPECT_FALSE(started.join('\n').contains(QLatin1String("Usage ping not sent")));
    QStringList later;
    // Each poll empties the log, so the lines are gathered into later for the final check.
    ASSERT_TRUE(waitFor([&later] {
        later << takeLog();
        return later.join('\n').contains(QLatin1String("Finished, error:"));
    }));
    // After a pause, exactly one error line must be there: 1 is
    // QNetworkReply::ConnectionRefusedError.
    test::spin(100);
    later << takeLog();
    EXPECT_EQ(later.filter(QStringLiteral("Finished, error:")),
              QStringList{QStringLiteral("Finished, error: 1")});
}

// A server that takes every request and never answers: the window starts
// all the same, and goes with both requests still open.
TEST_F(OnlineWindowTest, ASilentServerHoldsNothingUp) {
    // Silent takes the request and never answers it.
    server_.route("/collect", HttpResponse{200, "", HttpResponse::Mode::Silent});
    server_.route("/feed.json", HttpResponse{200, "", HttpResponse::Mode::Silent});
    setenv("PARLUNE_PING_URL", server_.url("/collect").toUtf8().constData(), 1);
    setenv("PARLUNE_PING_TID", "UA-1234-5", 1);
    setenv("PARLUNE_UPDATE_FEED", server_.url("/feed.json").toUtf8().constData(), 1);
    {
        MainWindow window(quietServices(answer_));
        EXPECT_TRUE(properties().get(prop::isRunning));
        // Two requests: the ping and the update feed.
        ASSERT_TRUE(waitFor([this] { return server_.requests().size() == 2; }));
    }
    // After the window is gone, this gives anything still pending a chance to surface.
    test::spin(50);
    const QStringList log = takeLog();
    EXPECT_TRUE(log.contains(QStringLiteral("hook: startLiveChain")));
    // A feed that never answers must show no box and ask no question.
    EXPECT_EQ(log.filter(QStringLiteral("box ")), QStringList());
    EXPECT_EQ(log.filter(QStringLiteral("question ")), QStringList());
}

// 26 bytes repeated 100 times gives 2600 bytes.
QByteArray installer() { return QByteArray("#!/bin/sh\necho installing\n").repeated(100); }

// The feed names the version, a release date, a size of 15 MiB, a relative url and the SHA-256 of
// installer().
QByteArray feedFor(const char* version) {
    const QByteArray file = installer();
    return QJsonDocument(
               QJsonObject{
                   {"version", version},
                   {"releaseDate", "2027-01-15"},
                   {"size", 15 * 1048576},
                   {"url", "/parlune-2.3.0.0.run"},
                   {"sha256",
                    QString::fromLatin1(
                        QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex())}})
        .toJson();
}

TEST_F(OnlineWindowTest, UpToDateIsShownOnce) {
    // A feed version that the test expects to be reported as up to date.
    server_.route("/feed.json", HttpResponse{200, feedFor("2.2.0.0")});
    setenv("PARLUNE_UPDATE_FEED", server_.url("/feed.json").toUtf8().constData(), 1);
    MainWindow window(quietServices(answer_));
    // This reads logLines under the lock instead of calling takeLog, so the lines stay in place
    // for the filtered check below.
    ASSERT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> lock(logMutex);
        return !logLines.filter(QStringLiteral("box ")).isEmpty();
    }));
    // A second box, if one were shown, would appear during this pause.
    test::spin(50);
    EXPECT_EQ(takeLog().filter(QStringLiteral("box ")),
              QStringList{QStringLiteral("box %1 Information / Parlune V 2.2.0.0 is up to date.")
                              .arg(QMessageBox::Information)});
}

TEST_F(OnlineWindowTest, NoToTheDownloadLeavesItThere) {
    server_.route("/feed.json", HttpResponse{200, feedFor("2.3.0.0")});
    setenv("PARLUNE_UPDATE_FEED", server_.url("/feed.json").toUtf8().constData(), 1);
    // Set before the window is built, so the download question gets No.
    answer_ = false;
    MainWindow window(quietServices(answer_));
    ASSERT_TRUE(waitFor([] {
        std::lock_guard<std::mutex> lock(logMutex);
        return !logLines.filter(QStringLiteral("question ")).isEmpty();
    }));
    test::spin(100);
    EXPECT_EQ(takeLog().filter(QStringLiteral("question ")),
              QStringList{QStringLiteral(
                  "question Confirmation / Parlune V 2.3.0.0 is available for download (Size: 15 "
                  "MB, Release Date: 2027-01-15). Do you want to download now? -> No")});
    // The ping is off because the tracking id is empty, so the only request is the feed.
    EXPECT_EQ(server_.requests().size(), 1);  // the feed, and no download
}

// Yes and Yes: the download, then the install, which ends the event loop so
// the entry point's tear-down runs, and hands the file to the desktop.
TEST_F(OnlineWindowTest, YesToBothDownloadsThenEndsTheLoopAndOpensTheInstaller) {
    // The feed's size must be the file's for the download to pass.
    QJsonObject entry = QJsonDocument::fromJson(feedFor("2.3.0.0")).object();
    // The feed's size must match the file's 2600 bytes, which the question shows as 2600 / 1048576
    // = 0.00247955 MB.
    entry["size"] = installer().size();
    server_.route("/feed.json", HttpResponse{200, QJsonDocument(entry).toJson()});
    // The feed's relative url resolves against the feed's own server, which serves it here.
    server_.route("/parlune-2.3.0.0.run", HttpResponse{200, installer()});
    setenv("PARLUNE_UPDATE_FEED", server_.url("/feed.json").toUtf8().constData(), 1);
    MainWindow window(quietServices(answer_));
    // After 10 s the loop ends with 3, so a stuck test fails on the exit code instead of hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(3); });  // never hang
    // 0 comes back only when the install ended the loop itself.
    EXPECT_EQ(QApplication::exec(), 0);
    // 2600 bytes.
    EXPECT_EQ(takeLog().filter(QStringLiteral("question ")),
              QStringList({QStringLiteral("question Confirmation / Parlune V 2.3.0.0 is available "
                                          "for download (Size: 0.00247955 MB, Release Date: "
                                          "2027-01-15). Do you want to download now? -> Yes"),
                           QStringLiteral("question Confirmation / Parlune V 2.3.0.0 is ready to "
                                          "install. Please close the old program before "
                                          "installation. -> Yes")}));
    // The installer is saved in the cache folder under the file name from its url.
    const fs::path file = cacheFolder() / "parlune-2.3.0.0.run";
    EXPECT_EQ(desktop_.opened,
              QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    // The whole file was written.
    EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(installer().size()));
}

TEST_F(OnlineWindowTest, EachLinkButtonHandsItsWholeLinkToTheDesktop) {
    MainWindow window(quietServices(answer_));
    // Read from links, so the expected URLs follow whatever host and home page they give.
    const QString host = links::host();
    const QString home = links::homePage();
    const struct {
        const char* button;
        QString link;  // as the desktop receives it, encoded
    } cases[] = {
        {"emailButton",
         QStringLiteral(
             "mailto:?subject=I%20just%20found%20this%20amazing%20voice%20changing%20app!&body="
             "Hey,%20I%20just%20discovered%20PARLUNE,%20a%20super%20cool%20voice%20changing%20app"
             "%20to%20use%20with%20skype%20or%20any%20other%20voip%20app!%0A%0AYou%20can%20also%20"
             "download%20it%20here:%20") +
             home + QStringLiteral("%20%0A%0AHave%20fun%20too!")},
        {"twitterButton",
         QStringLiteral("http://twitter.com/intent/tweet?text=Checkout%20the%20Parlune%20Real-time"
                        "%20Voice%20Changer%20for%20Skype%20and%20Game%20chat%20@%20") +
             host},
        {"facebookButton", QStringLiteral("http://www.facebook.com/sharer/sharer.php?u=") + host +
                               QStringLiteral("/share/")},
        {"websiteButton", QString::fromLatin1(links::websiteButtonLink().toEncoded())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        // Cleared per button, so each case counts only its own two opens.
        desktop_.opened.clear();
        auto* button = window.findChild<QPushButton*>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        // Twice pressed, twice opened.
        button->click();
        button->click();
        ASSERT_EQ(desktop_.opened.size(), 2);
        // The encoded form is compared, which checks the percent-encoding the desktop actually
        // receives.
        EXPECT_EQ(QString::fromLatin1(desktop_.opened[0].toEncoded()), c.link);
        EXPECT_EQ(desktop_.opened[1], desktop_.opened[0]);
    }
    // The mail's decoded parts: no recipient, the subject, three paragraphs.
    desktop_.opened.clear();
    window.findChild<QPushButton*>(QStringLiteral("emailButton"))->click();
    ASSERT_EQ(desktop_.opened.size(), 1);
    const QUrl mail = desktop_.opened[0];
    EXPECT_EQ(mail.scheme(), QStringLiteral("mailto"));
    // An empty mailto path means no recipient.
    EXPECT_EQ(mail.path(), QString());
    // FullyDecoded turns each %0A back into a newline, so splitting on blank lines gives the
    // paragraphs. The second one keeps the trailing space that came from %20.
    const QStringList body =
        QUrlQuery(mail).queryItemValue("body", QUrl::FullyDecoded).split("\n\n");
    EXPECT_EQ(body,
              QStringList({QStringLiteral("Hey, I just discovered PARLUNE, a super cool voice "
                                          "changing app to use with skype or any other voip "
                                          "app!"),
                           QStringLiteral("You can also download it here: ") + home + " ",
                           QStringLiteral("Have fun too!")}));
}

}  // namespace
}  // namespace parlune::app

#include "window_test.moc"
