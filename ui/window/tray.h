// The window's place in the desktop's tray: an icon that shows whether the
// voice is changed, with a menu of the morph switch (NORMAL/PARLUNE), the
// presets and the favorites by name, showing or hiding the window, and quit.
// Each entry acts through the window's own controls, so the window's looks
// and properties follow as they would after a click there. Quit asks the
// application to quit, as the window's close button does, so the program's
// whole tear-down runs after the event loop.
//
// It also adds two entries to the window's setup menu: "Keep running in the
// tray" (kept in settings.ini; the close button then hides the window) and
// "Start with the desktop". The latter writes or removes the XDG autostart
// entry, unless the program handed the tray a way to ask the desktop
// (setAskDesktop): then the desktop is asked, and the check follows its
// answer; a cancel or refusal leaves the check as it was with one log line,
// and a desktop that cannot be asked gets the file after all. Without a
// tray the first entry is disabled and says why, and no icon is made; the
// menu is still built, so tests drive it offscreen.
//
// Thread contract: GUI thread only; the entries write their files on it, and
// the desktop's answers come back on it.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <utility>

#include "ui/window/desktop_autostart.h"

class QAction;
class QActionGroup;
class QMenu;
class QSystemTrayIcon;

namespace parlune::ui {

class MainWindow;

class WindowTray : public QObject {
public:
    // `trayAvailable`: whether the desktop shows tray icons
    // (QSystemTrayIcon::isSystemTrayAvailable() for the program's own).
    // `autostartPath`: where the autostart entry goes (data::autostartPath()
    // for the program's own). A child of the window.
    WindowTray(MainWindow& window, bool trayAvailable, std::string autostartPath);
    ~WindowTray() override;

    bool available() const { return icon_ != nullptr; }
    // The icon's menu, kept up to date with the window.
    QMenu* menu() const { return menu_.get(); }
    // Whether the icon shows the changed voice (the morph on, at PARLUNE).
    bool showsChangedVoice() const { return showsChanged_; }
    const QIcon& icon() const { return shownIcon_; }
    QAction* keepInTrayAction() const { return keepInTray_; }
    QAction* startWithDesktopAction() const { return startWithDesktop_; }
    // How "Start with the desktop" asks the desktop; empty (the default)
    // writes the autostart entry itself.
    void setAskDesktop(AskDesktopAutostart ask) { askDesktop_ = std::move(ask); }
    // The window hidden to the tray, or shown, raised and given the focus.
    void showWindow();
    void hideWindow();

private:
    void buildMenu();
    void addSetupEntries();
    void setKeepInTray(bool on);
    void setStartWithDesktop(bool on);
    void writeAutostartEntry(bool on);
    void takeDesktopAnswer(const DesktopAutostartAnswer& answer, bool on, bool before);
    // The menu's checks, the favorites' names and the icon follow the window.
    void refresh();

    MainWindow& window_;
    std::string autostartPath_;
    AskDesktopAutostart askDesktop_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    QIcon changedIcon_;
    QIcon normalIcon_;
    QIcon shownIcon_;
    bool showsChanged_ = false;
    QAction* morph_ = nullptr;
    QAction* showHide_ = nullptr;
    QActionGroup* presets_ = nullptr;
    QActionGroup* favorites_ = nullptr;
    QAction* keepInTray_ = nullptr;
    QAction* startWithDesktop_ = nullptr;
};

}  // namespace parlune::ui
