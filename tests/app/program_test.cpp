// The program's run around its window: one copy at a time, the tear-down
// after the event loop, and the crash boxes.
#include "app/program.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <csignal>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/single_instance.h"
#include "app/window_services.h"
#include "routing/routing.h"
#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "tests/ui/window/window_fixture.h"
#include "ui/window/tray.h"

namespace parlune::app {
namespace {

// argv[0] for the in-process runs; it is a writable array because argv holds char*, not const
// char*.
char programName[] = "parlune_program_test";
// A null-terminated argv as main receives it, used with argc 1 so the program sees no options of
// its own.
char* arguments[] = {programName, nullptr};

// What one run's parts saw: steps holds the tear-down calls in order, boxes the crash box titles,
// and windowMade whether the window factory was called.
struct Recorded {
    std::vector<std::string> steps;
    std::vector<QString> boxes;
    bool windowMade = false;
};

// Builds ProgramParts whose hooks log into seen. Each lambda holds seen by reference, so seen must
// outlive the run; the window factory is copied into the makeWindow lambda.
ProgramParts recordingParts(Recorded& seen, const std::string& lockPath,
                            std::function<std::unique_ptr<QWidget>()> window) {
    ProgramParts parts;
    parts.lockPath = lockPath;
    // windowMade is set before the factory runs, so it is true even when the factory throws, as in
    // EveryWayOutStopsTheRoutingOnce.
    parts.makeWindow = [&seen, window] {
        seen.windowMade = true;
        return window();
    };
    parts.showCrashBox = [&seen](const QString& title) { seen.boxes.push_back(title); };
    // Always reports that the live chain let go in time; the logged timeout is the one the program
    // passes, which every test expects to be 1000.
    parts.waitForLiveChain = [&seen](int timeoutMs) {
        seen.steps.push_back("wait " + std::to_string(timeoutMs));
        return true;
    };
    parts.stopRouting = [&seen] { seen.steps.push_back("stop routing"); };
    return parts;
}

// The lock is held by another object in this same process, so runProgram must see it taken, return
// 0 and neither make a window nor run any tear-down step.
TEST(Program, ASecondCopyEndsAtOnceWithoutAWindow) {
    test::TempDir dir;
    const std::string lock = dir.file("parlune.lock");
    SingleInstance first(lock);
    ASSERT_TRUE(first.acquired());
    Recorded seen;
    int argc = 1;
    EXPECT_EQ(runProgram(argc, arguments,
                         recordingParts(seen, lock, [] { return std::make_unique<QWidget>(); })),
              0);
    EXPECT_FALSE(seen.windowMade);
    EXPECT_TRUE(seen.steps.empty());
}

// stopRouting logs and then throws. The expected steps show the crash path waiting for the live
// chain a second time but never calling stopRouting again. It shows the box for a standard
// exception, and the code the loop ended with is still returned.
TEST(Program, ACrashAfterTheStopDoesNotStopAgain) {
    test::TempDir dir;
    Recorded seen;
    int argc = 1;
    ProgramParts parts = recordingParts(seen, dir.file("parlune.lock"), [] {
        // A zero-delay timer fires only once the event loop runs, so the loop starts and ends at
        // once with code 0.
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        return std::make_unique<QWidget>();
    });
    parts.stopRouting = [&seen] {
        seen.steps.push_back("stop routing");
        throw std::runtime_error("the server went away meanwhile");
    };
    EXPECT_EQ(runProgram(argc, arguments, parts), 0);
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"wait 1000", "stop routing", "wait 1000"}));
    EXPECT_EQ(seen.boxes, std::vector<QString>{"CRASH 3"});
}

// The code given to QCoreApplication::exit, 7 here, comes back from runProgram. No box is shown,
// and the lock is freed on return.
TEST(Program, TheLoopsEndWaitsForTheLiveChainThenStopsTheRouting) {
    test::TempDir dir;
    Recorded seen;
    int argc = 1;
    const int code = runProgram(argc, arguments, recordingParts(seen, dir.file("parlune.lock"), [] {
                                    QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
                                    return std::make_unique<QWidget>();
                                }));
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(seen.windowMade);
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"wait 1000", "stop routing"}));
    EXPECT_TRUE(seen.boxes.empty());
    // The lock went with the run: the next copy may start.
    EXPECT_TRUE(SingleInstance(dir.file("parlune.lock")).acquired());
}

// The application object connects without OpenGL unless the user chose a
// GL integration; either way, once it exists, the window and the programs
// it starts see the user's environment as it was.
TEST(Program, TheWindowSeesTheUsersGlChoice) {
    // Three cases: the variable unset, and two values the user might choose. The factory reads the
    // variable while the application object exists.
    constexpr const char* kVariable = "QT_XCB_GL_INTEGRATION";
    for (const char* chosen : {static_cast<const char*>(nullptr), "xcb_egl", "none"}) {
        SCOPED_TRACE(chosen ? chosen : "not set");
        if (chosen)
            qputenv(kVariable, chosen);
        else
            qunsetenv(kVariable);
        test::TempDir dir;
        Recorded seen;
        bool setWhileWindowMade = false;
        QByteArray valueWhileWindowMade;
        int argc = 1;
        runProgram(argc, arguments, recordingParts(seen, dir.file("parlune.lock"), [&] {
                       setWhileWindowMade = qEnvironmentVariableIsSet(kVariable);
                       valueWhileWindowMade = qgetenv(kVariable);
                       QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
                       return std::make_unique<QWidget>();
                   }));
        ASSERT_TRUE(seen.windowMade);
        EXPECT_EQ(setWhileWindowMade, chosen != nullptr);
        if (chosen) {
            EXPECT_EQ(valueWhileWindowMade, QByteArray(chosen));
        }
        // After the run the variable is set or unset exactly as before it.
        EXPECT_EQ(qEnvironmentVariableIsSet(kVariable), chosen != nullptr);
    }
    // Leaves the variable unset for the tests that follow.
    qunsetenv(kVariable);
}

// Every way out stops the routing once, after the live chain let go and
// before any box waits for the user.
TEST(Program, EveryWayOutStopsTheRoutingOnce) {
    // raise throws from inside the window factory; title is the box expected and exitCode the
    // value runProgram must return.
    struct Case {
        const char* what;
        std::function<void()> raise;
        QString title;  // empty: no crash box
        int exitCode;
    };
    // In every case the wait and the stop come first, before any box.
    const std::vector<std::string> steps = {"wait 1000", "stop routing"};
    // The box title follows the thrown type: std::exception gives "CRASH 3", std::string "CRASH
    // 2", anything else "CRASH". StartFailed shows no box and ends with 1.
    const Case cases[] = {
        {"a standard exception", [] { throw std::runtime_error("x"); }, "CRASH 3", 0},
        {"a standard string", [] { throw std::string("x"); }, "CRASH 2", 0},
        {"anything else", [] { throw 42; }, "CRASH", 0},
        {"a start without the virtual device", [] { throw routing::StartFailed("no server"); }, "",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        Recorded seen;
        int argc = 1;
        // The factory lambda captures its own copy of the throwing function.
        const auto raise = c.raise;
        ProgramParts parts = recordingParts(seen, dir.file("parlune.lock"), [raise] {
            raise();
            // Never reached; it only gives the lambda its return type.
            return std::unique_ptr<QWidget>();
        });
        // The box also appends "box" to steps, so its place after the tear-down is checked.
        parts.showCrashBox = [&seen](const QString& title) {
            seen.boxes.push_back(title);
            seen.steps.push_back("box");
        };
        EXPECT_EQ(runProgram(argc, arguments, parts), c.exitCode);
        std::vector<std::string> expected = steps;
        if (!c.title.isEmpty()) expected.push_back("box");
        EXPECT_EQ(seen.steps, expected);
        EXPECT_EQ(seen.boxes,
                  c.title.isEmpty() ? std::vector<QString>{} : std::vector<QString>{c.title});
    }
}

// A window that tells whether it was shown.
class ShowTelling : public QWidget {
public:
    // Holds a reference, so the flag must outlive the widget.
    explicit ShowTelling(bool& shown) : shown_(shown) {}
    void showEvent(QShowEvent*) override { shown_ = true; }

private:
    bool& shown_;
};

// SIGTERM while a start-up box is open: the box closes, the boxes still to
// come stay shut, the window is never shown and the run goes through its
// tear-down. In a child process: the request stays for the process's life.
TEST(ProgramDeathTest, ASignalDuringAStartUpBoxEndsTheRunThroughItsTearDown) {
    // The threadsafe style runs the death test in a freshly started copy of the test binary, which
    // runs only this test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Runs in the child process; its verdict leaves only through the exit code.
    const auto run = [] {
        test::TempDir dir;
        Recorded seen;
        bool laterBoxShut = false;
        bool windowShown = false;
        int argc = 1;
        // SIGTERM is raised before either box opens. The first box must close because of the
        // pending request. The second must return NoButton without ever waiting. The 3000 and 4000
        // ms timers end the loop with 9 only if the request went unseen.
        const int code = runProgram(
            argc, arguments, recordingParts(seen, dir.file("parlune.lock"), [&] {
                // Were the signal lost, the loops would end here instead.
                for (int ms : {3000, 4000})
                    QTimer::singleShot(ms, [] { QCoreApplication::exit(9); });
                ::raise(SIGTERM);
                execTextBox(QMessageBox::Information, QStringLiteral("error"),
                            QStringLiteral("the first box"));
                laterBoxShut =
                    execTextBox(QMessageBox::Warning, QStringLiteral("Something is wrong"),
                                QStringLiteral("the next box")) == QMessageBox::NoButton;
                return std::make_unique<ShowTelling>(windowShown);
            }));
        // The tear-down happened only if the steps are exactly the wait and then the stop.
        const bool tornDown = seen.steps == std::vector<std::string>{"wait 1000", "stop routing"};
        // _Exit skips destructors and atexit handlers, so nothing after this point can change the
        // child's exit code.
        std::_Exit(code == 0 && laterBoxShut && tornDown && !windowShown ? 0 : 1);
    };
    // The empty pattern accepts any stderr output; only exit code 0 passes.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// With "Keep running in the tray" the close button only hides the window;
// the tray's Quit then ends the run through the whole tear-down.
TEST(Program, TheTraysQuitRunsTheWholeTearDownAfterTheCloseHid) {
    // The environment below points the data folder into the temp folder and chooses the in-process
    // audio backend; the two other variables are set empty.
    test::TempDir dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    ::setenv("PARLUNE_AUDIO_BACKEND", "inprocess", 1);
    ::setenv("PARLUNE_PING_TID", "", 1);
    ::setenv("PARLUNE_UPDATE_FEED", "", 1);
    Recorded seen;
    bool hiddenByClose = false, stillRunning = false;
    // A real MainWindow with logging services. The tray is built around it with keep-in-tray
    // offered.
    ProgramParts parts = recordingParts(seen, dir.file("parlune.lock"), [&] {
        auto window = std::make_unique<ui::MainWindow>(ui::loggingServices());
        auto* tray = new ui::WindowTray(*window, true, dir.file("autostart.desktop"));
        // Runs once the loop has started. It turns keep-in-tray on, clicks the close button, and
        // records that the window is hidden rather than closed.
        QTimer::singleShot(0, [&, tray, shown = window.get()] {
            tray->keepInTrayAction()->trigger();
            shown->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
            hiddenByClose = !shown->isVisible();
            // 50 ms later the loop is still running, which proves the close did not end the run;
            // the tray's Quit then ends it.
            QTimer::singleShot(50, [&, tray] {
                stillRunning = true;
                tray->menu()->findChild<QAction*>(QStringLiteral("trayQuit"))->trigger();
            });
        });
        return window;
    });
    int argc = 1;
    EXPECT_EQ(runProgram(argc, arguments, parts), 0);
    EXPECT_TRUE(hiddenByClose);
    EXPECT_TRUE(stillRunning);
    // Quit goes through the same wait-then-stop tear-down as any other exit.
    EXPECT_EQ(seen.steps, (std::vector<std::string>{"wait 1000", "stop routing"}));
    EXPECT_TRUE(seen.boxes.empty());
}

// --minimized: hidden in the tray where there is one, else minimized; the
// window is never shown as it is at a normal start.
TEST(Program, MinimizedStartsInTheTrayOrMinimizedNeverShown) {
    // argv with --minimized, so argc becomes 2.
    char minimized[] = "--minimized";
    char* withMinimized[] = {programName, minimized, nullptr};
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        test::TempDir dir;
        Recorded seen;
        bool visible = true, isMinimized = false;
        ProgramParts parts = recordingParts(seen, dir.file("parlune.lock"), [&] {
            auto window = std::make_unique<QWidget>();
            // Inspects the window after the program has had a chance to show it, then ends the
            // loop.
            QTimer::singleShot(0, [&, shown = window.get()] {
                visible = shown->isVisible();
                isMinimized = shown->isMinimized();
                QCoreApplication::exit(0);
            });
            return window;
        });
        // Overrides the tray check, so each case decides whether a tray exists.
        parts.trayAvailable = [tray] { return tray; };
        int argc = 2;
        EXPECT_EQ(runProgram(argc, withMinimized, parts), 0);
        ASSERT_TRUE(seen.windowMade);
        // With a tray the window stays hidden and is not minimized; without one it is visible but
        // minimized.
        EXPECT_EQ(visible, !tray);
        EXPECT_EQ(isMinimized, !tray);
        EXPECT_EQ(seen.steps, (std::vector<std::string>{"wait 1000", "stop routing"}));
    }
}

// Only the program's own flags set fields. Qt options such as -style fusion or -platform
// offscreen, "--minimized=yes" and a stray word leave them all false.
TEST(Program, ArgumentsOfItsOwnAreReadAndOthersLeftToQt) {
    const auto read = [](std::vector<std::string> words) {
        std::vector<char*> argv{programName};
        // The pointers point into words, which is the lambda's own parameter and lives until
        // readArguments returns.
        for (std::string& word : words) argv.push_back(word.data());
        return readArguments(static_cast<int>(argv.size()), argv.data());
    };
    EXPECT_TRUE(read({"--help"}).help);
    EXPECT_TRUE(read({"-style", "fusion", "--version"}).version);
    const ProgramArguments others = read({"-platform", "offscreen", "--minimized=yes", "x"});
    EXPECT_FALSE(others.help || others.version || others.minimized);
    EXPECT_TRUE(read({"--minimized"}).minimized);
}

// --help and --version print and end with 0 before anything starts: even
// while another copy runs.
TEST(Program, HelpAndVersionPrintAndEndWithZero) {
    // The lock is held, so help and version must be handled before the single-copy check.
    test::TempDir dir;
    SingleInstance first(dir.file("parlune.lock"));
    ASSERT_TRUE(first.acquired());
    // Each argument is paired with a fragment its output must contain.
    for (const auto& [argument, printed] :
         {std::pair{"--help", "--minimized"}, std::pair{"--version", "parlune 2."}}) {
        const test::ProgramResult result =
            test::runProgram({std::string(PARLUNE_BIN_DIR) + "/parlune", argument},
                             {"XDG_RUNTIME_DIR=" + dir.path(), "QT_QPA_PLATFORM=offscreen"}, 10000);
        EXPECT_EQ(result.exitCode, 0) << argument << result.output;
        EXPECT_NE(result.output.find(printed), std::string::npos) << argument << result.output;
    }
}

// The built program itself: with the lock held, it ends at once with 0.
TEST(Program, TheProgramRefusesASecondCopy) {
    // The built binary runs as a separate process and sees the lock held here; it must exit with 0
    // rather than hang.
    test::TempDir dir;
    SingleInstance first(dir.file("parlune.lock"));
    ASSERT_TRUE(first.acquired());
    const test::ProgramResult result =
        test::runProgram({std::string(PARLUNE_BIN_DIR) + "/parlune"},
                         {"XDG_RUNTIME_DIR=" + dir.path(), "QT_QPA_PLATFORM=offscreen"}, 10000);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
}  // namespace parlune::app
