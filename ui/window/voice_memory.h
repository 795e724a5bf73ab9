// The window's last voice kept in settings.ini and put back at the next
// start: the mode, the pad point, the applied preset or favorite, and the
// switches (the morph and the effects). (The microphone and the speaker are
// kept by the window's device menus as they are chosen.)
//
// A change is written a moment after the voice settles, never on each pad
// motion event, and at once when the application is about to quit. Nothing
// is put back on the very first start (the window's start voice stays) or
// when settings.ini could not be read (that file is never written over).
//
// Thread contract: GUI thread only; saves do file I/O on it.
#pragma once

#include <QObject>
#include <QTimer>

namespace parlune::ui {

class MainWindow;

class VoiceMemory : public QObject {
public:
    static constexpr int kSaveDelayMs = 1000;

    // A child of the window, which it follows from now on.
    explicit VoiceMemory(MainWindow& window, int saveDelayMs = kSaveDelayMs);

    // Puts the remembered voice back through the window's own controls;
    // false when nothing was remembered.
    bool restore();
    // Writes the voice now when a change waits to be written (the program
    // calls it as the event loop ends; a change still waiting when the
    // window goes is lost, as the window's settings go first).
    void saveNow();
    bool savePending() const { return timer_.isActive(); }

private:
    void changed();
    void remember();

    MainWindow& window_;
    QTimer timer_;
    bool restoring_ = false;
};

}  // namespace parlune::ui
