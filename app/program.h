// The program's run, from the single-instance test to the last tear-down
// step: the application object, the window, the event loop, then the live
// chain's release and the routing stop before the window and the
// application object go. An exception that escapes any of it ends in a
// "CRASH" box and exit code 0; a start that found no virtual device
// (routing::StartFailed, its box already shown) ends with exit code 1. Each
// of these ways out runs the routing stop exactly once, after the live
// chain's release and before any crash box. On X11 the application object
// sets up no OpenGL (the window never draws with it) unless the user's
// environment chose a GL integration (QT_XCB_GL_INTEGRATION); the window
// finds the environment as it was.
//
// The program takes three arguments of its own: --help and --version print
// and end the run with 0 before anything starts; --minimized starts in the
// tray where the desktop has one (the window hidden), else with the window
// minimized. Any other argument goes to the application object, as Qt's.
//
// Thread contract: call once, on the main thread (it becomes the GUI thread).
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace parlune::app {

// The parts the run uses, replaceable by tests; an empty member means the
// program's own.
struct ProgramParts {
    // The window; the program's own is MainWindow with the remote control
    // and the desktop's hotkeys on the session bus.
    std::function<std::unique_ptr<QWidget>()> makeWindow;
    // Shows a modal crash box with this title and "Catching crash...".
    std::function<void(const QString& title)> showCrashBox;
    // Waits up to the given milliseconds for the live chain to let go of
    // its audio; engine::waitForLiveChainIdle.
    std::function<bool(int timeoutMs)> waitForLiveChain;
    // Gives the default playback device back, stops the pass-through and
    // unmutes the microphones the program muted; routing::stopAtExit.
    std::function<void()> stopRouting;
    // The lock file of the single-instance test.
    std::string lockPath;
    // Whether the desktop shows tray icons;
    // QSystemTrayIcon::isSystemTrayAvailable.
    std::function<bool()> trayAvailable;
};

// The program's own arguments, as runProgram reads them.
struct ProgramArguments {
    bool help = false;
    bool version = false;
    bool minimized = false;
};
ProgramArguments readArguments(int argc, char** argv);
// What --help prints.
QString helpText();

// Returns the event loop's exit code, or 0 when another copy runs or after
// a crash box.
int runProgram(int argc, char** argv, ProgramParts parts = {});

}  // namespace parlune::app
