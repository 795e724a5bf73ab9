// The update check's side of the contract: the status file it is pointed at,
// the values it reads there, what the update handler shows and does for each
// event and answer, and a component that refuses or throws.
#include "online/update_check.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "tests/online/qt_printers.h"
#include "tests/support/test_support.h"

namespace parlune::online {
namespace {

// A component the test drives: it records the requests and calls back when
// the test says so.
class ScriptedComponent : public UpdateComponent {
public:
    // State the test keeps after the check takes ownership of the component: callback is what the
    // last runUpdateCheck was given, so the test can fire events through it; startResult is what
    // that call returns; throwOnRequest makes request throw.
    struct Shared {
        Callback callback;
        QStringList calls;
        UpdateResult startResult;
        bool throwOnRequest = false;
    };
    // Holds a reference, so the Shared must outlive the component and any check that owns it.
    explicit ScriptedComponent(Shared& shared) : shared_(shared) {}
    // Stores the callback instead of calling it, so no event reaches the check until the test
    // calls shared_.callback itself.
    UpdateResult runUpdateCheck(Callback callback) override {
        shared_.calls << QStringLiteral("check");
        shared_.callback = std::move(callback);
        return shared_.startResult;
    }
    UpdateResult request(int action) override {
        // Recorded before the throw, so the call list shows a request even when it throws.
        shared_.calls << QStringLiteral("request %1").arg(action);
        if (shared_.throwOnRequest) throw std::runtime_error("the component broke");
        return {};
    }

private:
    Shared& shared_;
};

void writeFile(const std::string& path, const std::string& text) {
    // Truncating makes each write replace the previous status file whole; binary keeps the
    // newlines as written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // QCoreApplication keeps references to argc and argv for its whole lifetime, so they are
    // static rather than locals of this function.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "online_update_check_test";
        static char* argv[] = {name, nullptr};
        app_ = new QCoreApplication(argc, argv);
    }
    static void TearDownTestSuite() { delete app_; }

    // A check started on a scripted component whose event 0 named dir_.
    std::unique_ptr<UpdateCheck> startedCheck() {
        auto check = std::make_unique<UpdateCheck>(std::make_unique<ScriptedComponent>(shared_));
        EXPECT_TRUE(check->start([this](quint16 value, quint16 event, const QString& text) {
            seen_ << QStringLiteral("%1 %2 %3").arg(value).arg(event).arg(text);
        }));
        // Value 0 and event 0 with the folder as text set the status path; the handler also sees
        // it, so seen_ starts with "0 0 " and the folder.
        shared_.callback(0, 0, QString::fromStdString(dir_.path()));
        return check;
    }
    // The same name the check appends to the folder from event 0.
    void writeStatus(const std::string& text) { writeFile(dir_.file("Status.ini"), text); }

    static inline QCoreApplication* app_ = nullptr;
    test::TempDir dir_;
    ScriptedComponent::Shared shared_;
    QStringList seen_;
};

TEST_F(UpdateCheckTest, EventsReachTheHandlerAndEventZeroNamesTheStatusFolder) {
    UpdateCheck check(std::make_unique<ScriptedComponent>(shared_));
    EXPECT_TRUE(check.start([this](quint16 value, quint16 event, const QString& text) {
        seen_ << QStringLiteral("%1 %2 %3").arg(value).arg(event).arg(text);
    }));
    // start calls runUpdateCheck exactly once; until event 0 arrives there is no path, so every
    // value reads empty.
    EXPECT_EQ(shared_.calls, QStringList{QStringLiteral("check")});
    EXPECT_EQ(check.statusFilePath(), QString());
    EXPECT_EQ(check.title(), QString());  // nothing to read yet
    const QString folder = QString::fromStdString(dir_.path());
    shared_.callback(0, 0, folder);
    // Value 7 and event 2 reach the handler as "7 2 2.3" but leave the status path as event 0 set
    // it.
    shared_.callback(7, 2, QStringLiteral("2.3"));
    EXPECT_EQ(check.statusFilePath(), folder + QStringLiteral("/Status.ini"));
    EXPECT_EQ(seen_, QStringList({QStringLiteral("0 0 ") + folder, QStringLiteral("7 2 2.3")}));
    // A folder reported with its trailing slash gives the same file.
    shared_.callback(0, 0, folder + QLatin1Char('/'));
    EXPECT_EQ(check.statusFilePath(), folder + QStringLiteral("/Status.ini"));
}

TEST_F(UpdateCheckTest, StatusValuesAreReadWhenAsked) {
    auto check = startedCheck();
    struct Case {
        const char* what;
        std::string file;  // empty: no file
        QString title, version, releaseDate;
        qint64 size;
    };
    // 300 characters, so the case below shows the title cut to its first 255.
    const std::string long300(300, 'x');
    const Case cases[] = {
        {"no file", "", "", "", "", 0},
        {"all four",
         "[Update]\nTitle=Parlune\nVersion=2.3.0.0\nReleaseDate=2027-01-15\n"
         "DownloadSize=15728640\n",
         "Parlune", "2.3.0.0", "2027-01-15", 15728640},
        {"another section only", "[Other]\nTitle=Wrong\nDownloadSize=5\n", "", "", "", 0},
        {"commas, quoted or not",
         "[Update]\nTitle=Parlune, the voice changer\nReleaseDate=\"Jan 5, 2027\"\n",
         "Parlune, the voice changer", "", "Jan 5, 2027", 0},
        {"texts stop at 255 characters", "[Update]\nTitle=" + long300 + "\n", QString(255, 'x'), "",
         "", 0},
        {"a size that is no number", "[Update]\nDownloadSize=lots\n", "", "", "", 0},
        {"a size beyond 32 bits", "[Update]\nDownloadSize=5368709120\n", "", "", "", 5368709120},
        {"markup is text; what breaks the line reads as a space",
         "[Update]\nTitle=<img src=/dev/zero>one\\ntwo\\r\nVersion=2.3\\x2028\\x202e\n"
         "ReleaseDate=\"<b>soon</b>&amp;\\t\\x0085\"\n",
         "<img src=/dev/zero>one two ", "2.3  ", "<b>soon</b>&amp;  ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed before each case so no file carries over; the same check rereads the file on
        // every getter, so each case sees its own.
        std::remove(dir_.file("Status.ini").c_str());
        if (!c.file.empty()) writeStatus(c.file);
        EXPECT_EQ(check->title(), c.title);
        EXPECT_EQ(check->version(), c.version);
        EXPECT_EQ(check->releaseDate(), c.releaseDate);
        EXPECT_EQ(check->downloadSize(), c.size);
    }
}

TEST_F(UpdateCheckTest, AComponentThatCannotStartOrThrowsLeavesOnlyItsText) {
    // With no component, start fails and sets a nonzero code; a later request has nothing to call
    // and leaves that code nonzero.
    UpdateCheck none(nullptr);
    EXPECT_FALSE(none.start({}));
    EXPECT_NE(none.lastResultCode(), 0);
    none.request(update_action::kDownload);  // nothing to call, nothing breaks
    EXPECT_NE(none.lastResultCode(), 0);

    // A refused start returns false and keeps the component's code and text as they came.
    shared_.startResult = {1, QStringLiteral("no version feed configured")};
    UpdateCheck refused(std::make_unique<ScriptedComponent>(shared_));
    EXPECT_FALSE(refused.start({}));
    EXPECT_EQ(refused.lastResultCode(), 1);
    EXPECT_EQ(refused.lastResultText(), QStringLiteral("no version feed configured"));

    shared_.startResult = {};
    // The exception from request is caught inside the check; its message becomes the result text
    // and the code is nonzero.
    shared_.throwOnRequest = true;
    UpdateCheck throwing(std::make_unique<ScriptedComponent>(shared_));
    EXPECT_TRUE(throwing.start({}));
    throwing.request(update_action::kInstall);
    EXPECT_NE(throwing.lastResultCode(), 0);
    EXPECT_EQ(throwing.lastResultText(), QStringLiteral("the component broke"));
}

// Bytes over 1048576, written with six significant digits: 1234567890 gives 1177.376... so
// "1177.38", 1048575 gives "0.999999", 1 gives "9.53674e-07", and 2^40 gives 1048576 so
// "1.04858e+06".
TEST(DownloadSizeText, WrittenAsAStreamWritesADouble) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {15 * 1048576LL, "15"},
        {1572864, "1.5"},
        {0, "0"},
        {1234567890, "1177.38"},
        {524288, "0.5"},
        {1048575, "0.999999"},
        {1, "9.53674e-07"},
        {1099511627776LL, "1.04858e+06"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(downloadSizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

// Each event with each answer: what is shown, then what the handler did.
TEST_F(UpdateCheckTest, TheHandlerShowsEachDialogAndActsOnYesOnly) {
    writeStatus(
        "[Update]\nTitle=Parlune\nVersion=2.3.0.0\nReleaseDate=2027-01-15\n"
        "DownloadSize=15728640\n");
    auto check = startedCheck();
    const QString available = QStringLiteral(
        "question Confirmation / Parlune V 2.3.0.0 is available for download (Size: 15 MB, "
        "Release Date: 2027-01-15). Do you want to download now?");
    const QString ready = QStringLiteral(
        "question Confirmation / Parlune V 2.3.0.0 is ready to install. Please close the old "
        "program before installation.");
    struct Case {
        quint16 event;
        bool answer;
        QStringList happened;
    };
    // Event 1 only informs; events 2 and 3 ask and request their own number on Yes only; event 3
    // quits before its request; event 6 quits without asking; any other event does nothing.
    const Case cases[] = {
        {1, true, {QStringLiteral("information Information / Parlune V 2.3.0.0 is up to date.")}},
        {2, true, {available, QStringLiteral("request 2")}},
        {2, false, {available}},
        {3, true, {ready, QStringLiteral("quit"), QStringLiteral("request 3")}},
        {3, false, {ready}},
        {6, true, {QStringLiteral("quit")}},
        {0, true, {}},
        {4, true, {}},
        {5, true, {}},
        {7, true, {}},
        {65535, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "event " << c.event << " answered " << (c.answer ? "Yes" : "No"));
        QStringList happened;
        UpdatePrompts prompts;
        prompts.information = [&](const QString& title, const QString& text) {
            happened << QStringLiteral("information ") + title + QStringLiteral(" / ") + text;
        };
        prompts.question = [&](const QString& title, const QString& text) {
            happened << QStringLiteral("question ") + title + QStringLiteral(" / ") + text;
            return c.answer;
        };
        prompts.quit = [&] { happened << QStringLiteral("quit"); };
        // Drops the "check" from startedCheck and the previous case's request, so only this
        // event's requests remain.
        shared_.calls.clear();
        handleUpdateEvent(c.event, *check, prompts);
        // The requests are appended after the prompts, so they come after any prompt or quit in
        // the expected list whatever the true call order.
        happened << shared_.calls;
        EXPECT_EQ(happened, c.happened);
    }
}

// Markup from the feed is shown as it stands (the window's boxes take the
// texts as plain text), on one line.
TEST_F(UpdateCheckTest, FeedTextsReachTheBoxesLiterallyOnOneLine) {
    // The quoted title's escaped quotes come out as plain quotes; the unquoted date's "\n" becomes
    // a trailing space, shown as "</a> )"; 1048576 bytes shows as "1".
    writeStatus(
        "[Update]\nTitle=\"<img src=\\\"/tmp/fifo\\\">Parlune\"\nVersion=2.3\n"
        "ReleaseDate=<a href=x>2027</a>\\n\nDownloadSize=1048576\n");
    auto check = startedCheck();
    QString shown;
    UpdatePrompts prompts;
    prompts.question = [&](const QString&, const QString& text) {
        shown = text;
        return false;
    };
    handleUpdateEvent(update_event::kAvailable, *check, prompts);
    EXPECT_EQ(shown,
              QStringLiteral("<img src=\"/tmp/fifo\">Parlune V 2.3 is available for download "
                             "(Size: 1 MB, Release Date: <a href=x>2027</a> ). Do you want "
                             "to download now?"));
}

// With no file every text is empty and the size is 0, so the messages keep only their fixed words
// and "Size: 0 MB".
TEST_F(UpdateCheckTest, MissingValuesShowAsEmptyTextsAndNoSize) {
    auto check = startedCheck();  // no Status.ini in the folder
    QStringList shown;
    UpdatePrompts prompts;
    prompts.information = [&](const QString&, const QString& text) { shown << text; };
    prompts.question = [&](const QString&, const QString& text) {
        shown << text;
        return false;
    };
    // Set even though neither event here should quit, so every prompt the handler could reach is
    // set.
    prompts.quit = [] {};
    handleUpdateEvent(1, *check, prompts);
    handleUpdateEvent(2, *check, prompts);
    EXPECT_EQ(shown,
              QStringList({QStringLiteral(" V  is up to date."),
                           QStringLiteral(" V  is available for download (Size: 0 MB, "
                                          "Release Date: ). Do you want to download now?")}));
}

}  // namespace
}  // namespace parlune::online
