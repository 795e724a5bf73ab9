// SIGINT and SIGTERM end the event loop instead of the process, so the
// normal tear-down runs (the default playback device is given back) when a
// terminal or the desktop session ends the program.
//
// Thread contract: install once on the GUI thread after the application
// object exists. The signal handler only writes a byte to a pipe (async-
// signal-safe); the quit happens on the GUI thread.
#pragma once

namespace parlune::app {

// False when the pipe or the handlers could not be set up (the signals then
// keep their default action).
bool quitEventLoopOnSignals();

// Whether a signal has asked the program to end. A signal that arrives while
// a start-up box runs its own event loop ends only that loop, and the
// program's loop, started later, would run on: the entry point asks this
// before it starts the loop, and the boxes before they open.
bool quitRequested();

}  // namespace parlune::app
