// The update component against a loopback server: the feed up to date,
// newer, malformed, unreachable, silent, compressed or too long; feed texts
// with markup or line breaks; downloads that match their checksum, do not,
// are cut short or run long; a download far larger than memory should hold;
// and the install handed to the desktop.
#include "online/feed_update.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>

#include "online/update_check.h"
#include "tests/online/hostile_replies.h"
#include "tests/online/loopback_http.h"
#include "tests/online/qt_printers.h"
#include "tests/support/test_support.h"

namespace parlune::online {
namespace {

using test::HttpResponse;
using test::LoopbackHttp;
using test::waitFor;

// The body every ordinary download test serves: a 26-byte script text repeated 4000 times, so
// 104000 bytes. That is larger than the 5000 and 50000 byte points where the cut-short and stalled
// replies below stop.
const QByteArray kInstaller = QByteArray("#!/bin/sh\necho installing\n").repeated(4000);

// Lowercase hexadecimal of the SHA-256 digest, always 64 characters. The feed's sha256 field takes
// this form; shorter or non-hex values are refused further down.
QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// The body served at /feed.json: the object as single-line JSON, so each case changes only the
// fields it edits.
QByteArray feed(const QJsonObject& fields) {
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

// A feed for a newer version whose download has this size and checksum.
QJsonObject newerEntry(qint64 size, const QByteArray& sha256Hex,
                       const char* url = "/downloads/parlune-2.3.0.0.run") {
    return QJsonObject{
        {"title", "Parlune"}, {"version", "2.3.0.0"}, {"releaseDate", "2027-01-15"},
        {"size", size},       {"url", url},           {"sha256", QString::fromLatin1(sha256Hex)}};
}
// A feed for a newer version whose download is kInstaller.
QJsonObject newerEntry() { return newerEntry(kInstaller.size(), sha256Hex(kInstaller)); }

// A peak of memory far below what a reply would have cost had it been held.
constexpr qint64 kHeldAtMost = 32 * 1024 * 1024;

// Each test gets its own temporary cache folder, loopback server and lists of received events and
// opened addresses. The one QCoreApplication is shared by the whole suite.
class FeedUpdateTest : public ::testing::Test {
protected:
    // Qt requires argc and argv to stay valid for as long as the application object lives, so both
    // are static. Only one QCoreApplication may exist at a time, hence one for the whole suite.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "online_feed_update_test";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() { delete app_; }

    // Without a listening server every case would end in a connection error instead of the
    // behaviour under test.
    void SetUp() override { ASSERT_TRUE(server_.listening()); }

    // Options that point the component at this test's folder. They also record each address it
    // would open instead of involving the desktop.
    FeedUpdateComponent::Options options(const QString& feedUrl) {
        FeedUpdateComponent::Options o;
        o.feed = feedUrl;
        o.folder = folder();
        // The result stands in for the desktop's answer, so a test can make opening fail by
        // clearing openSucceeds_.
        o.openUrl = [this](const QUrl& url) {
            opened_ << url;
            return openSucceeds_;
        };
        // Short enough that the silent-server cases end within half a second rather than waiting
        // on a real network time-out.
        o.timeoutMs = 500;
        return o;
    }
    // A check on a component of these options, started and run until its
    // last event (1, 2 or 4) has arrived.
    std::unique_ptr<UpdateCheck> checked(FeedUpdateComponent::Options o) {
        auto check =
            std::make_unique<UpdateCheck>(std::make_unique<FeedUpdateComponent>(std::move(o)));
        // Every event is appended in arrival order. If start fails, the component's own result
        // text is printed.
        EXPECT_TRUE(check->start([this](quint16 value, quint16 event, const QString& text) {
            events_ << Event{value, event, text};
        })) << check->lastResultText().toStdString();
        // Event 0 comes first and carries the folder, so waiting for any non-zero last event ends
        // on 1, 2 or 4. A check that fails at once yields just {4}, which also ends the wait.
        EXPECT_TRUE(waitFor([this] { return !events_.isEmpty() && events_.last().event != 0; }));
        return check;
    }
    // Only the event numbers, in order. Comparing the whole list catches an extra or a missing
    // event as well as a wrong one.
    QList<quint16> eventCodes() const {
        QList<quint16> codes;
        for (const Event& e : events_) codes << e.event;
        return codes;
    }
    // The cache folder lies below the temporary directory; the status file is expected at
    // Status.ini inside it.
    QString folder() const { return QString::fromStdString(dir_.path()) + "/cache/parlune"; }
    // QDir sorts by name ignoring case by default, which is why "parlune-2.3.0.0.run" is listed
    // before "Status.ini" in the expectations. Subfolders are left out.
    QStringList filesInFolder() const { return QDir(folder()).entryList(QDir::Files); }

    // value holds the HTTP status where one came and 0 otherwise. text holds the folder, the
    // downloaded file's path or the reason for a failure.
    struct Event {
        quint16 value;
        quint16 event;
        QString text;
    };
    static inline QCoreApplication* app_ = nullptr;
    test::TempDir dir_;
    LoopbackHttp server_;
    // Cleared at the start of each case in the looping tests, since one fixture serves every case.
    QList<Event> events_;
    QList<QUrl> opened_;
    // Flipped to false to act as a desktop that cannot open the file.
    bool openSucceeds_ = true;
};

TEST(VersionOrder, NumberByNumber) {
    const struct {
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {
        {"2.2.0.0", "2.2.0.0", 0},
        {"2.2.0.1", "2.2.0.0", 1},
        {"2.10", "2.9", 1},
        {"2.3", "2.3.0.0", 0},
        {"2.2.0.0", "2.2.0.0.1", -1},
        {"3", "2.99.99", 1},
        {"02.2", "2.2", 0},
        {"1.0", "18446744073709551615", -1},
        {"", "2.2", std::nullopt},
        {"2..2", "2.2", std::nullopt},
        {"2.x", "2.2", std::nullopt},
        {"2.-1", "2.2", std::nullopt},
        {"2.+1", "2.2", std::nullopt},
        {" 2.2", "2.2", std::nullopt},
        {"2.2.", "2.2", std::nullopt},
        {"18446744073709551616", "1", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const std::optional<int> order = compareVersions(c.a, c.b);
        // Checked first, so a result that should have been empty fails before the value is read.
        ASSERT_EQ(order.has_value(), c.order.has_value());
        if (order) {
            // Only the sign is compared, so compareVersions may return any magnitude for "newer"
            // or "older".
            EXPECT_EQ((*order > 0) - (*order < 0), *c.order);
        }
    }
}

// Only the last path part is kept, after percent-decoding; query and fragment are dropped. An
// empty name becomes "parlune-update". A name starting with a dot or with "Status.ini", in any
// case, gets that word as a prefix, so it cannot replace the status file or be hidden. A decoded
// slash cuts the name, and spaces and non-ASCII characters become underscores.
TEST(DownloadName, TheAddressLastPartMadeSafe) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h/dl/parlune-2.3.0.0.tar.gz", "parlune-2.3.0.0.tar.gz"},
        {"http://h/dl/setup.run?token=1#x", "setup.run"},
        {"http://h/", "parlune-update"},
        {"http://h", "parlune-update"},
        {"http://h/Status.ini", "parlune-updateStatus.ini"},
        {"http://h/status.INI", "parlune-updatestatus.INI"},
        {"http://h/Status.ini.new", "parlune-updateStatus.ini.new"},
        {"http://h/.bashrc", "parlune-update.bashrc"},
        {"http://h/a%2F..%2Fb%20c", "b_c"},
        {"http://h/%C3%A9t%C3%A9", "_t_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloadFileName(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.name))
            << c.url;
}

TEST_F(FeedUpdateTest, TheFeedDecidesBetweenUpToDateAndAvailable) {
    struct Case {
        const char* what;
        QJsonObject entry;
        quint16 last;
        // Status.ini afterwards.
        QString title, version, releaseDate;
        qint64 size;
    };
    // Each variant differs from the newer entry in one field only, so a case's result rests on
    // that field.
    QJsonObject same = newerEntry();
    same["version"] = "2.2.0.0";
    QJsonObject older = newerEntry();
    older["version"] = "2.1.9";
    QJsonObject shortForm = newerEntry();
    shortForm["version"] = "2.2";
    QJsonObject tenth = newerEntry();
    tenth["version"] = "2.10";
    QJsonObject bare = newerEntry();
    bare.remove("title");
    bare.remove("releaseDate");
    QJsonObject comma = newerEntry();
    comma["title"] = "Parlune, the voice changer";
    QJsonObject markup = newerEntry();
    // Tags and entities must come back unchanged, stored and reported as text rather than
    // interpreted.
    markup["title"] = "<img src=\"/dev/zero\">Parlune";
    markup["releaseDate"] = "<b>soon</b> &amp; <img src=/tmp/fifo>";
    QJsonObject largest = newerEntry();
    // Exactly the limit is accepted; one byte more is refused in the following test.
    largest["size"] = kMaxDownloadBytes;
    const Case cases[] = {
        {"the same version", same, 1, "Parlune", "2.2.0.0", "", 0},
        {"an older version", older, 1, "Parlune", "2.2.0.0", "", 0},
        {"the same in fewer numbers", shortForm, 1, "Parlune", "2.2.0.0", "", 0},
        {"a newer version", newerEntry(), 2, "Parlune", "2.3.0.0", "2027-01-15", kInstaller.size()},
        {"2.10 is newer than 2.2", tenth, 2, "Parlune", "2.10", "2027-01-15", kInstaller.size()},
        {"title and date left out", bare, 2, "Parlune", "2.3.0.0", "", kInstaller.size()},
        {"a comma in the title", comma, 2, "Parlune, the voice changer", "2.3.0.0", "2027-01-15",
         kInstaller.size()},
        {"markup in the title and date is text", markup, 2, "<img src=\"/dev/zero\">Parlune",
         "2.3.0.0", "<b>soon</b> &amp; <img src=/tmp/fifo>", kInstaller.size()},
        {"the largest download allowed", largest, 2, "Parlune", "2.3.0.0", "2027-01-15",
         kMaxDownloadBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        // Routing the same path again replaces the previous case's reply.
        server_.route("/feed.json", HttpResponse{200, feed(c.entry)});
        auto check = checked(options(server_.url("/feed.json")));
        EXPECT_EQ(eventCodes(), (QList<quint16>{0, c.last}));
        // The first event's text is the cache folder.
        EXPECT_EQ(events_.value(0).text, folder());
        EXPECT_EQ(check->statusFilePath(), folder() + "/Status.ini");
        EXPECT_EQ(check->title(), c.title);
        EXPECT_EQ(check->version(), c.version);
        EXPECT_EQ(check->releaseDate(), c.releaseDate);
        EXPECT_EQ(check->downloadSize(), c.size);
        // The file is whole and alone: nothing is left beside it.
        EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("Status.ini")});
    }
    // Opening happens only on an install request, and no case here asks for one.
    EXPECT_TRUE(opened_.isEmpty());
}

// A failed check reports event 4 with no event 0 before it. The value is the HTTP status, or 0
// when no reply came (refused connection, time-out).
TEST_F(FeedUpdateTest, AFeedThatCannotBeHadOrReadEndsInEventFourAlone) {
    struct Case {
        const char* what;
        QString url;  // empty: the server's /feed.json
        HttpResponse answer;
        quint16 value;                 // the HTTP status when one came
        const char* reason = nullptr;  // a part of the event's text, where it matters
    };
    // An undefined value removes the key; any other value replaces it. The rest of the entry stays
    // valid.
    const auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject entry = newerEntry();
        if (value.isUndefined())
            entry.remove(QLatin1String(key));
        else
            entry[QLatin1String(key)] = value;
        return HttpResponse{200, feed(entry)};
    };
    // The feed may be at most 65536 bytes. A declared length above that is refused from the
    // headers alone ("declares"). Without a length the reply is stopped once it passes the limit
    // ("more than"). So the stalled gigabyte ends without waiting for its body. Control,
    // paragraph-separator and right-to-left override characters in texts are refused, as is a
    // title of 256 characters.
    const Case cases[] = {
        {"nobody listens", LoopbackHttp::refusingUrl("/feed.json"), {}, 0},
        {"not found", "", {404, "gone"}, 404},
        {"a server error", "", {503, "busy"}, 503},
        {"silent until the time-out", "", {200, "", HttpResponse::Mode::Silent}, 0},
        {"cut short", "", {200, feed(newerEntry()), HttpResponse::Mode::CutShort, 20}, 200},
        {"not JSON", "", {200, "<html>update</html>"}, 200},
        {"a JSON array", "", {200, "[1, 2]"}, 200},
        {"empty", "", {200, ""}, 200},
        {"larger than 64 KiB",
         "",
         {200, QByteArray(70000, ' ') + feed(newerEntry())},
         200,
         "declares"},
        {"larger than 64 KiB without a length",
         "",
         {200,
          QByteArray(70000, ' ') + feed(newerEntry()),
          HttpResponse::Mode::Whole,
          0,
          {},
          HttpResponse::kNoLength},
         200,
         "more than 65536 bytes"},
        {"declaring a gigabyte, then silent",
         "",
         {200, feed(newerEntry()), HttpResponse::Mode::Stall, 10, {}, 1 << 30},
         200,
         "declares 1073741824 bytes"},
        {"sent compressed although not asked to",
         "",
         {200, test::gzipOf(feed(newerEntry())), HttpResponse::Mode::Whole, 0,
          "Content-Encoding: gzip\r\n"},
         200,
         "compressed"},
        {"no version", "", with("version", QJsonValue::Undefined), 200},
        {"a version with letters", "", with("version", "2.3-beta"), 200},
        {"a version as number", "", with("version", 2.3), 200},
        {"no size", "", with("size", QJsonValue::Undefined), 200},
        {"a negative size", "", with("size", -1), 200},
        {"a fractional size", "", with("size", 10.5), 200},
        {"no url", "", with("url", QJsonValue::Undefined), 200},
        {"an ftp url", "", with("url", "ftp://127.0.0.1/parlune.run"), 200},
        {"no sha256", "", with("sha256", QJsonValue::Undefined), 200},
        {"a short sha256", "", with("sha256", "abcdef"), 200},
        {"a sha256 that is no hex", "", with("sha256", QString(64, 'g')), 200},
        {"a sha256 with a non-ASCII digit", "", with("sha256", QString(63, 'a') + QChar(0x0663)),
         200},
        {"a title of 256 characters", "", with("title", QString(256, 't')), 200},
        {"a title on two lines", "", with("title", "Parlune\n2.3 is out"), 200, "title"},
        {"a title that turns the text around", "", with("title", QStringLiteral("Parlune \u202e")),
         200, "title"},
        {"a release date with a control character", "", with("releaseDate", "2027\x07"), 200,
         "releaseDate"},
        {"a release date with a paragraph separator", "",
         with("releaseDate", QStringLiteral("2027\u2029")), 200, "releaseDate"},
        {"a size above the largest allowed", "",
         with("size", static_cast<double>(kMaxDownloadBytes + 1)), 200, "size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        server_.route("/feed.json", c.answer);
        // An empty url means the loopback server's feed; otherwise it is the address nobody
        // listens on.
        auto check = checked(options(c.url.isEmpty() ? server_.url("/feed.json") : c.url));
        // ASSERT, so the index used below is known to exist.
        ASSERT_EQ(eventCodes(), QList<quint16>{4});
        EXPECT_EQ(events_[0].value, c.value);
        EXPECT_FALSE(events_[0].text.isEmpty());
        if (c.reason) {
            EXPECT_TRUE(events_[0].text.contains(QLatin1String(c.reason)))
                << events_[0].text.toStdString();
        }
        // A failed check leaves no status file behind.
        EXPECT_FALSE(QFile::exists(folder() + "/Status.ini"));
        // Nothing to download after a failed check.
        check->request(update_action::kDownload);
        // With no verified entry there is nothing to fetch, so the request is refused at once.
        EXPECT_NE(check->lastResultCode(), 0);
    }
}

// 1 GiB of zeros in a megabyte: had it been inflated as the reply came,
// the program would have held all of it. Behind a redirect, whose request
// must not ask for compression either.
TEST_F(FeedUpdateTest, AGzipBombFeedIsRefusedWithoutBeingInflated) {
    // About a gigabyte of zeros that packs into a small body. Had it been inflated while arriving,
    // memory would have grown by that much.
    server_.route("/feed.json",
                  HttpResponse{200, test::gzipOfZeros(1024), HttpResponse::Mode::Whole, 0,
                               "Content-Encoding: gzip\r\n"});
    // The feed is reached only through this redirect, so the second request's headers are checked
    // too.
    server_.route("/moved",
                  HttpResponse{302, "", HttpResponse::Mode::Whole, 0, "Location: /feed.json\r\n"});
    // Where the system cannot restart its peak, the memory goes unchecked.
    const bool peakMeasured = test::resetPeakResident();
    // Taken after the reset, so only growth during the check counts.
    const qint64 before = test::peakResidentBytes();
    auto check = checked(options(server_.url("/moved")));
    if (peakMeasured) {
        EXPECT_LT(test::peakResidentBytes() - before, kHeldAtMost);
    }
    ASSERT_EQ(eventCodes(), QList<quint16>{4});
    EXPECT_TRUE(events_[0].text.contains(QLatin1String("compressed")))
        << events_[0].text.toStdString();
    // One request for the redirect and one for the feed. Both must ask for uncompressed data.
    ASSERT_EQ(server_.requests().size(), 2);
    for (const test::HttpRequest& request : server_.requests())
        EXPECT_EQ(request.headers.value("accept-encoding"), "identity") << request.target.data();
}

// A missing, non-http or hostless address makes start return false at once with a non-zero result
// code.
TEST_F(FeedUpdateTest, WithoutAFeedAddressNothingStarts) {
    const struct {
        const char* what;
        QString feed;
    } cases[] = {
        {"none", ""},
        {"not a web address", "file:///etc/passwd"},
        {"no host", "http:///feed.json"},
        {"not an address", "::"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UpdateCheck check(std::make_unique<FeedUpdateComponent>(options(c.feed)));
        EXPECT_FALSE(check.start([this](quint16, quint16 event, const QString&) {
            events_ << Event{0, event, {}};
        }));
        EXPECT_NE(check.lastResultCode(), 0);
        // Gives any late event 50 ms to arrive, so "no event at all" is shown rather than assumed.
        test::spin(50);
        EXPECT_TRUE(events_.isEmpty());
    }
    // The program's own component reads its address from the environment.
    setenv("PARLUNE_UPDATE_FEED", "", 1);
    // The program's component takes its address from PARLUNE_UPDATE_FEED; set to empty here, it
    // refuses to start.
    UpdateCheck program(makeUpdateComponent());
    EXPECT_FALSE(program.start({}));
    EXPECT_EQ(program.lastResultText(),
              QStringLiteral("no version feed configured (PARLUNE_UPDATE_FEED)"));
    // Removed again so the empty value does not reach later tests.
    unsetenv("PARLUNE_UPDATE_FEED");
}

TEST_F(FeedUpdateTest, AVerifiedDownloadIsOfferedAndHandedToTheDesktop) {
    server_.route("/feed.json", HttpResponse{200, feed(newerEntry())});
    server_.route("/downloads/parlune-2.3.0.0.run", HttpResponse{200, kInstaller});
    auto check = checked(options(server_.url("/feed.json")));
    ASSERT_EQ(eventCodes(), (QList<quint16>{0, 2}));

    // Installing before the download has nothing to open.
    check->request(update_action::kInstall);
    // No file has been verified yet, so there is nothing to open.
    EXPECT_NE(check->lastResultCode(), 0);

    check->request(update_action::kDownload);
    EXPECT_EQ(check->lastResultCode(), 0) << check->lastResultText().toStdString();
    // A second request while the first runs is refused.
    check->request(update_action::kDownload);
    EXPECT_NE(check->lastResultCode(), 0);
    // Events are now 0, 2 and the download's end.
    ASSERT_TRUE(waitFor([this] { return events_.size() == 3; }));
    const QString file = folder() + "/parlune-2.3.0.0.run";
    // Event 3 reports a verified download and carries its full path.
    EXPECT_EQ(events_[2].event, 3);
    EXPECT_EQ(events_[2].text, file);
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), kInstaller);
    // Only the final file and the status file remain: nothing else, such as a .part file, is left
    // beside them.
    EXPECT_EQ(filesInFolder(), QStringList({"parlune-2.3.0.0.run", "Status.ini"}));
    EXPECT_TRUE(opened_.isEmpty());

    // Install goes through openUrl with the file's local address, then event 6 follows.
    check->request(update_action::kInstall);
    EXPECT_EQ(check->lastResultCode(), 0);
    EXPECT_EQ(opened_, QList<QUrl>{QUrl::fromLocalFile(file)});
    ASSERT_TRUE(waitFor([this] { return events_.size() == 4; }));
    EXPECT_EQ(events_[3].event, 6);

    // A desktop that cannot open it: refused, and no event 6.
    openSucceeds_ = false;
    // The opener's failure makes the request fail, and event 6 is not sent again.
    check->request(update_action::kInstall);
    EXPECT_NE(check->lastResultCode(), 0);
    test::spin(50);
    EXPECT_EQ(events_.size(), 4);
}

TEST_F(FeedUpdateTest, ADownloadThatFailsOrDoesNotMatchIsRemovedAndNeverOffered) {
    struct Case {
        const char* what;
        HttpResponse answer;
        quint16 value;
        const char* reason = nullptr;  // a part of the event's text, where it matters
    };
    // Same size as the real installer with one byte changed, so only the checksum can tell them
    // apart.
    QByteArray tampered = kInstaller;
    tampered[100] = 'X';
    // A length declared above the feed's size is refused from the headers ("declares"). A body
    // without a length is stopped once it passes that size ("more than"). Shorter bodies and
    // time-outs fail when the reply ends.
    const Case cases[] = {
        {"another file of the same size", {200, tampered}, 200},
        {"cut short", {200, kInstaller, HttpResponse::Mode::CutShort, 5000}, 200},
        {"nothing after the header", {200, kInstaller, HttpResponse::Mode::CutShort, 0}, 200},
        {"shorter than the feed says", {200, kInstaller.left(kInstaller.size() - 1)}, 200},
        {"longer than the feed says", {200, kInstaller + "tail"}, 200, "declares"},
        {"longer than the feed says, without a length",
         {200, kInstaller + "tail", HttpResponse::Mode::Whole, 0, {}, HttpResponse::kNoLength},
         200,
         "more than"},
        {"declaring a gigabyte, then silent",
         {200, kInstaller, HttpResponse::Mode::Stall, 1000, {}, 1 << 30},
         200,
         "declares 1073741824 bytes"},
        {"a gigabyte without a length",
         {200, {}, HttpResponse::Mode::Whole, 0, {}, HttpResponse::kNoLength, 1 << 30},
         200,
         "more than"},
        {"not found", {404, "gone"}, 404},
        {"silent until the time-out", {200, "", HttpResponse::Mode::Silent}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events_.clear();
        server_.route("/feed.json", HttpResponse{200, feed(newerEntry())});
        server_.route("/downloads/parlune-2.3.0.0.run", c.answer);
        auto check = checked(options(server_.url("/feed.json")));
        ASSERT_EQ(eventCodes(), (QList<quint16>{0, 2}));
        check->request(update_action::kDownload);
        ASSERT_TRUE(waitFor([this] { return events_.size() == 3; }));
        // Event 5 reports a failed download. Its value is the HTTP status, or 0 on time-out.
        EXPECT_EQ(events_[2].event, 5);
        EXPECT_EQ(events_[2].value, c.value);
        EXPECT_FALSE(events_[2].text.isEmpty());
        if (c.reason) {
            EXPECT_TRUE(events_[2].text.contains(QLatin1String(c.reason)))
                << events_[2].text.toStdString();
        }
        // Whatever had been written is deleted, leaving only the status file.
        EXPECT_EQ(filesInFolder(), QStringList{"Status.ini"});
        // A failed download leaves nothing to install, and nothing is handed to the opener.
        check->request(update_action::kInstall);
        EXPECT_NE(check->lastResultCode(), 0);
        EXPECT_TRUE(opened_.isEmpty());
    }
}

// The server sends the first 50000 bytes and then stops, so the download cannot finish during this
// test.
TEST_F(FeedUpdateTest, ADownloadIsWrittenAsItArrivesAndNotKeptWhenTheProgramEnds) {
    server_.route("/feed.json", HttpResponse{200, feed(newerEntry())});
    server_.route("/downloads/parlune-2.3.0.0.run",
                  HttpResponse{200, kInstaller, HttpResponse::Mode::Stall, 50000});
    auto check = checked(options(server_.url("/feed.json")));
    check->request(update_action::kDownload);
    // What the server sent before it stalled is in the file already.
    QFile part(folder() + "/parlune-2.3.0.0.run.part");
    // The partial file reaches the stall point on disk while the reply is still open, so bytes are
    // written as they arrive.
    ASSERT_TRUE(waitFor([&part] { return part.size() == 50000; }));
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    EXPECT_EQ(part.readAll(), kInstaller.left(50000));
    // Destroying the check mid-download removes the partial file and sends no further event.
    check.reset();
    EXPECT_EQ(filesInFolder(), QStringList{"Status.ini"});
    EXPECT_EQ(eventCodes(), (QList<quint16>{0, 2}));
}

// 64 MiB, which memory no longer holds: it goes to the file piece by piece
// and is hashed on the way. Under a sanitizer, where memory is not measured,
// 8 MiB show the same path in a tenth of the time.
TEST_F(FeedUpdateTest, ALargeDownloadIsVerifiedWithoutBeingHeld) {
#if defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer the loopback download does not finish within
    // the wait, even at 8 MiB; the normal and address-sanitizer builds run it.
    GTEST_SKIP() << "too slow under the thread sanitizer";
#endif
    // 64 MiB normally; 8 MiB in sanitized builds, where the memory is not measured anyway.
    constexpr qint64 kSize = test::kSanitized ? 8LL << 20 : 64LL << 20;
    QCryptographicHash sha(QCryptographicHash::Sha256);
    // The expected checksum is built 1 MiB at a time from the same filler the server sends, so the
    // test never holds the whole body either.
    for (qint64 at = 0; at < kSize; at += 1 << 20) sha.addData(test::filler(at, 1 << 20));
    server_.route("/feed.json",
                  HttpResponse{200, feed(newerEntry(kSize, sha.result().toHex(), "/big.run"))});
    HttpResponse download;
    // The body is generated as it is sent rather than stored in the reply.
    download.fillerBytes = kSize;
    server_.route("/big.run", download);
    auto check = checked(options(server_.url("/feed.json")));
    ASSERT_EQ(eventCodes(), (QList<quint16>{0, 2}));
    // Where the system cannot restart its peak, the memory goes unchecked.
    const bool peakMeasured = test::resetPeakResident();
    const qint64 before = test::peakResidentBytes();
    check->request(update_action::kDownload);
    // Up to 60 s, far longer than the default wait, for the whole body to pass through.
    ASSERT_TRUE(waitFor([this] { return events_.size() == 3; }, 60000));
    if (peakMeasured) {
        // The limit is half of the 64 MiB body, so holding the reply in memory would exceed it.
        EXPECT_LT(test::peakResidentBytes() - before, kHeldAtMost);
    }
    ASSERT_EQ(events_[2].event, 3) << events_[2].text.toStdString();
    // The file takes its name from the url's last part, "big.run", and has the full size.
    EXPECT_EQ(QFileInfo(folder() + "/big.run").size(), kSize);
    // The last request is the download's, and it too asks for uncompressed data.
    EXPECT_EQ(server_.requests().last().headers.value("accept-encoding"), "identity");
}

// A server that compresses the download anyway: the bytes are kept as sent,
// never inflated, and are what the feed's size and checksum describe.
TEST_F(FeedUpdateTest, ACompressedDownloadIsKeptAsSent) {
    // The feed describes the packed bytes, so the checksum matches only if they are kept as sent,
    // not inflated.
    const QByteArray packed = test::gzipOf(kInstaller);
    server_.route("/feed.json",
                  HttpResponse{200, feed(newerEntry(packed.size(), sha256Hex(packed)))});
    server_.route(
        "/downloads/parlune-2.3.0.0.run",
        HttpResponse{200, packed, HttpResponse::Mode::Whole, 0, "Content-Encoding: gzip\r\n"});
    auto check = checked(options(server_.url("/feed.json")));
    check->request(update_action::kDownload);
    ASSERT_TRUE(waitFor([this] { return events_.size() == 3; }));
    ASSERT_EQ(events_[2].event, 3) << events_[2].text.toStdString();
    // The event text is the kept file's path.
    QFile kept(events_[2].text);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), packed);
}

// The real desktop opener, caught where the desktop would take it.
class FileCatcher : public QObject {
    Q_OBJECT
public:
    // Every address handed to the open slot, in order.
    QList<QUrl> caught;
public slots:
    // QDesktopServices calls this slot by name with the address to open.
    void open(const QUrl& url) { caught << url; }
};

// With openUrl left empty the component uses its own opener. For a file address that reaches
// QDesktopServices, which hands it to the registered handler.
TEST_F(FeedUpdateTest, TheProgramsOwnOpenerGoesToTheDesktop) {
    server_.route("/feed.json", HttpResponse{200, feed(newerEntry())});
    server_.route("/downloads/parlune-2.3.0.0.run", HttpResponse{200, kInstaller});
    FeedUpdateComponent::Options o = options(server_.url("/feed.json"));
    o.openUrl = nullptr;
    FileCatcher desktop;
    // While registered, QDesktopServices::openUrl passes file addresses to this object instead of
    // the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &desktop, "open");
    auto check = checked(std::move(o));
    check->request(update_action::kDownload);
    ASSERT_TRUE(waitFor([this] { return events_.size() == 3; }));
    check->request(update_action::kInstall);
    // Unregistered before the checks, since the catcher is destroyed when the test ends.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(desktop.caught, QList<QUrl>{QUrl::fromLocalFile(folder() + "/parlune-2.3.0.0.run")});
}

}  // namespace
}  // namespace parlune::online

#include "feed_update_test.moc"
