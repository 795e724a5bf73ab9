// Asking the desktop itself to start the program when the user logs in, for
// desktops that grant it rather than read an autostart file: the shape of
// the ask and of its answer, so the window's "Start with the desktop" entry
// can be handed the program's way of asking (the app folder's portal
// client) without knowing it.
//
// Thread contract: plain values; the ask and its answer on the GUI thread.
#pragma once

#include <QString>

#include <functional>

namespace parlune::ui {

struct DesktopAutostartAnswer {
    enum class Outcome {
        NotAsked,  // no desktop to ask, or it failed to answer: write the file
        Set,       // the desktop answered; `on` is what it now does
        Refused,   // the user cancelled or the desktop refused: nothing changed
    };
    Outcome outcome = Outcome::NotAsked;
    bool on = false;
    // NotAsked: why the desktop was not asked (empty where it offers no
    // such service); Refused: how it refused.
    QString why;
};

using DesktopAutostartAnswered = std::function<void(const DesktopAutostartAnswer&)>;
// Asks for starting at login (`on`) or not; `answered` comes later, once.
using AskDesktopAutostart = std::function<void(bool on, DesktopAutostartAnswered answered)>;

}  // namespace parlune::ui
