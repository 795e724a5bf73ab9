// The window's services as the program runs them: the routing steps, the
// engine runs and the desktop, wired to the real audio server. The window
// itself (ui/window) knows only the WindowServices seam; this is the one place
// that hands it the engine, the routing, Looptap and Capwell. Also hands the
// routing the pass-through (Looptap) and recorder (Capwell) calls this
// program links, and makes the routing's fatal message a box.
//
// Thread contract: call on the GUI thread, once, before the window is built.
#pragma once

#include <QMessageBox>
#include <QString>

#include "ui/window/main_window.h"

namespace parlune::app {

ui::WindowServices systemWindowServices();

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
