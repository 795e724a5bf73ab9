// The window's services as the program runs them: the routing steps, the
// engine runs and the desktop, wired to the real audio server. The window
// itself (ui/window) knows only the WindowServices seam; this is the one place
// that hands it the engine, the routing, Looptap and Capwell. Also hands the
// routing the pass-through (Looptap) and recorder (Capwell) calls this
// program links, and makes the routing's fatal message a box.
//
// Thread contract: call on the GUI thread, once, before the window is built.
#pragma once

#include "ui/window/main_window.h"

namespace parlune::app {

ui::WindowServices systemWindowServices();

}  // namespace parlune::app
