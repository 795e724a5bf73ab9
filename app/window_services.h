// The window's services as the program runs them: the routing steps, the
// engine runs and the desktop, wired to the real audio server. The window
// itself (ui/window) knows only the WindowServices seam; this is the one place
// that hands it the engine, the routing, Looptap and Capwell. Also hands the
// routing the pass-through (Looptap) and recorder (Capwell) calls this
// program links, and makes the routing's fatal message a box.
//
// Thread contract: systemWindowServices on the GUI thread, once, before the
// window is built.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>

#include "ui/window/main_window.h"

namespace parlune::app {

ui::WindowServices systemWindowServices();

// The low-latency run's calls, handed to followLiveMode.
struct LowLatencyRun {
    std::function<void()> start;               // one run on a thread of its own
    std::function<void(bool on)> setHearSelf;  // its copy of the voice to the speaker
};
// `classic` (the classic mode's services) made to follow prop::isLowLatency
// at each call. In the low-latency mode startLiveChain starts the
// low-latency run, startQuibDefault and startQuib turn its copy to the
// speaker on and stopQuib turns it off, and nothing makes PARLUNE-01 the
// default or starts the pass-through; stopQuibRestore gives back what the
// classic mode took, in both modes. switchLiveMode moves a running program
// from one mode to the other:
//   to low latency: the property set, the copy to the speaker set, the
//     low-latency run started at once (it retires the classic run within a
//     pass), then the remembered default given back and the pass-through
//     stopped;
//   to classic: the property cleared, PARLUNE-01 made the default with the
//     pass-through started (stopped again when no speaker gets the voice),
//     the copy turned off, then the classic run started, so the voice stays
//     on PARLUNE-01 throughout.
// Thread contract: a pure function, any thread; the services it returns run
// where the window runs them (the GUI thread, its step runner).
ui::WindowServices followLiveMode(ui::WindowServices classic, LowLatencyRun lowLatency);

// Where the export's file dialog opens: the user's music folder, else the
// home folder.
QString exportStartFolder();

// A modal box the program makes, its text shown as typed: texts from outside
// (the update feed's, file and device names) come here, and a box that took
// them as markup would load what an <img> names. Returns the button pressed;
// shows nothing and returns QMessageBox::NoButton once a signal has asked
// the program to end (app/signal_quit.h), so the start-up's remaining boxes
// do not hold its tear-down.
QMessageBox::StandardButton execTextBox(QMessageBox::Icon icon, const QString& title,
                                        const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace parlune::app
