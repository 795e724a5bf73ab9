/*
 * Builds the tray icon and its menu, and adds the two tray entries to the window's setup menu. The
 * constructor builds the menu first, makes the icon only when a tray is available, and hooks
 * refresh() to the window's voiceChanged and to the menu opening, so the checks, names and icon
 * are read back from the window rather than kept here. Menu entries act only by calling the
 * window's own methods. "Start with the desktop" either goes through the askDesktop_ callback,
 * whose answer comes back through takeDesktopAnswer, or writes the autostart file directly through
 * writeAutostartEntry.
 */
#include "ui/window/tray.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QDebug>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

#include <utility>

#include "platform/userfiles/autostart.h"
#include "ui/core/favorites_file.h"
#include "ui/core/presets.h"
#include "ui/window/main_window.h"
#include "ui/window/style_colours.h"

namespace parlune::ui {
namespace {

constexpr const char* kIconPicture = ":/icons/assets/icon_parlune.png";

// The normal voice's icon: the program's picture as the style greys out a
// disabled one, at each size the tray may ask for.
QIcon greyed(const QIcon& icon) {
    QIcon grey;
    // Each size is rendered in the Disabled mode and added as its own pixmap, so the tray can pick
    // a size from the set.
    for (const int side : {16, 22, 24, 32, 48, 64})
        grey.addPixmap(icon.pixmap(side, side, QIcon::Disabled));
    return grey;
}

}  // namespace

// normalIcon_ is built from changedIcon_, which works only because changedIcon_ is declared before
// it in the class; reordering those fields would grey an icon that is not yet built.
WindowTray::WindowTray(MainWindow& window, bool trayAvailable, std::string autostartPath)
    : QObject(&window),
      window_(window),
      autostartPath_(std::move(autostartPath)),
      menu_(std::make_unique<QMenu>()),
      changedIcon_(QString::fromLatin1(kIconPicture)),
      normalIcon_(greyed(changedIcon_)) {
    menu_->setObjectName(QStringLiteral("trayMenu"));
    // The menu must exist before the icon, which takes it as its context menu, and before
    // refresh(), which reads morph_, showHide_ and the two groups.
    buildMenu();
    if (trayAvailable) {
        icon_ = new QSystemTrayIcon(this);
        icon_->setContextMenu(menu_.get());
        icon_->setToolTip(QStringLiteral("Parlune"));
        connect(icon_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    // Only a plain click toggles the window; the tray opens the context menu
                    // itself, and other activations such as a double click are ignored.
                    if (reason != QSystemTrayIcon::Trigger) return;
                    if (window_.isVisible())
                        hideWindow();
                    else
                        showWindow();
                });
    }
    connect(&window_, &MainWindow::voiceChanged, this, &WindowTray::refresh);
    // Refreshing as the menu opens also catches visibility and favorite names that changed without
    // a voiceChanged.
    connect(menu_.get(), &QMenu::aboutToShow, this, &WindowTray::refresh);
    // This must follow the icon's creation, since addSetupEntries reads available(), which is true
    // only once icon_ is set.
    addSetupEntries();
    refresh();
    // The icon is shown only after refresh() has given it its picture and tooltip.
    if (icon_) icon_->show();
}

// The menu is no child of a widget (a tray's menu is a window of its own).
WindowTray::~WindowTray() = default;

void WindowTray::buildMenu() {
    morph_ = menu_->addAction(QStringLiteral("PARLUNE (voice changed)"));
    morph_->setObjectName(QStringLiteral("trayMorph"));
    morph_->setCheckable(true);
    connect(morph_, &QAction::triggered, this,
            [this](bool on) { window_.setSwitch(MainWindow::Switch::Morph, on); });

    QMenu* presetMenu = menu_->addMenu(QStringLiteral("Presets"));
    presets_ = new QActionGroup(this);
    // Actions are added in preset index order, and refresh() relies on the group's action at
    // position i being preset i.
    for (int i = 0; i < kPresetCount; ++i) {
        QAction* action = presetMenu->addAction(QString::fromLatin1(presets()[i].name));
        action->setCheckable(true);
        action->setActionGroup(presets_);
        connect(action, &QAction::triggered, this, [this, i] { window_.applyPreset(i); });
    }
    QMenu* favoriteMenu = menu_->addMenu(QStringLiteral("Favorites"));
    favorites_ = new QActionGroup(this);
    for (int i = 0; i < favorites::kSlotCount; ++i) {
        QAction* action = favoriteMenu->addAction(window_.favoriteName(i));
        action->setCheckable(true);
        action->setActionGroup(favorites_);
        connect(action, &QAction::triggered, this, [this, i] { window_.applyFavorite(i); });
    }
    menu_->addSeparator();
    // The text is left empty here; refresh() writes "Show" or "Hide" from the window's visibility.
    showHide_ = menu_->addAction(QString());
    showHide_->setObjectName(QStringLiteral("trayShowHide"));
    connect(showHide_, &QAction::triggered, this, [this] {
        if (window_.isVisible())
            hideWindow();
        else
            showWindow();
    });
    QAction* quit = menu_->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    // The same way out as the close button's, whether or not it hides.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void WindowTray::addSetupEntries() {
    QMenu* setup = window_.setupMenu();
    setup->addSeparator();
    keepInTray_ = setup->addAction(QStringLiteral("Keep running in the tray"));
    keepInTray_->setObjectName(QStringLiteral("keepInTrayAction"));
    keepInTray_->setCheckable(true);
    if (available()) {
        keepInTray_->setToolTip(
            QStringLiteral("The close button hides the window; quit from the tray's menu"));
        keepInTray_->setChecked(window_.programSettings().get(data::setting::keepInTray));
    } else {
        keepInTray_->setEnabled(false);
        keepInTray_->setToolTip(
            QStringLiteral("Your desktop shows no tray icons, so the window could not come back"));
    }
    setup->setToolTipsVisible(true);
    // The window's menu style draws every entry white: a disabled one is
    // greyed as the window greys its other unavailable texts.
    setup->setStyleSheet(
        setup->styleSheet() +
        QStringLiteral(" QMenu::item:disabled { color: %1; }").arg(css(palette::kMuted)));
    connect(keepInTray_, &QAction::triggered, this, &WindowTray::setKeepInTray);
    // Without a tray the saved choice waits for a desktop with one.
    if (keepInTray_->isChecked()) setKeepInTray(true);

    startWithDesktop_ = setup->addAction(QStringLiteral("Start with the desktop"));
    startWithDesktop_->setObjectName(QStringLiteral("startWithDesktopAction"));
    startWithDesktop_->setCheckable(true);
    // The initial check comes from the autostart file on disk, not from settings.ini.
    startWithDesktop_->setChecked(data::startsWithDesktop(autostartPath_));
    startWithDesktop_->setToolTip(QStringLiteral("Parlune starts in the tray when you log in"));
    connect(startWithDesktop_, &QAction::triggered, this, &WindowTray::setStartWithDesktop);
}

void WindowTray::setKeepInTray(bool on) {
    // Without a tray, keeping the program in it is forced off, so the close button never hides a
    // window that could not come back.
    if (!available()) on = false;
    keepInTray_->setChecked(on);
    window_.setCloseHides(on);
    // A hidden window is no reason to quit when a box closes.
    QApplication::setQuitOnLastWindowClosed(!on);
    data::ProgramSettings& settings = window_.programSettings();
    // Nothing is written when the setting already matches, as on the start-up call made with the
    // saved value.
    if (settings.get(data::setting::keepInTray) == on) return;
    settings.set(data::setting::keepInTray, on);
    window_.saveProgramSettings();
}

void WindowTray::setStartWithDesktop(bool on) {
    // With no ask callback set, the autostart file is written directly.
    if (!askDesktop_) {
        writeAutostartEntry(on);
        return;
    }
    // The check waits for the desktop's answer.
    const bool before = !on;
    startWithDesktop_->setChecked(before);
    askDesktop_(
        on, [tray = QPointer<WindowTray>(this), on, before](const DesktopAutostartAnswer& answer) {
            if (tray) tray->takeDesktopAnswer(answer, on, before);
        });
}

void WindowTray::takeDesktopAnswer(const DesktopAutostartAnswer& answer, bool on, bool before) {
    using Outcome = DesktopAutostartAnswer::Outcome;
    switch (answer.outcome) {
        case Outcome::Set:
            // The check follows what the desktop reports, which may differ from what was asked; a
            // mismatch is only logged.
            startWithDesktop_->setChecked(answer.on);
            if (answer.on != on)
                qDebug().noquote()
                    << QStringLiteral("Start with the desktop: the desktop keeps it %1")
                           .arg(answer.on ? QStringLiteral("on") : QStringLiteral("off"));
            return;
        case Outcome::Refused:
            // A refusal or cancel puts the check back to its state before the click.
            startWithDesktop_->setChecked(before);
            qDebug().noquote()
                << QStringLiteral("Start with the desktop: not changed (%1)").arg(answer.why);
            return;
        case Outcome::NotAsked:
            if (!answer.why.isEmpty())
                qDebug().noquote()
                    << QStringLiteral(
                           "Start with the desktop: %1; the autostart entry is written "
                           "instead")
                           .arg(answer.why);
            // When the desktop could not be asked, the file is written instead, as if no callback
            // had been set.
            writeAutostartEntry(on);
            return;
    }
}

void WindowTray::writeAutostartEntry(bool on) {
    std::string why;
    if (!data::setStartWithDesktop(on, autostartPath_, &why))
        qWarning().noquote() << QStringLiteral("The autostart entry was not changed: %1")
                                    .arg(QString::fromStdString(why));
    // The check is re-read from the file, so it shows what is on disk even when the write failed.
    startWithDesktop_->setChecked(data::startsWithDesktop(autostartPath_));
}

void WindowTray::showWindow() {
    // showNormal also restores a minimized window; raise and activateWindow bring it to the front
    // with the focus.
    window_.showNormal();
    window_.raise();
    window_.activateWindow();
    refresh();
}

void WindowTray::hideWindow() {
    window_.hide();
    refresh();
}

void WindowTray::refresh() {
    const bool changed = window_.switchOn(MainWindow::Switch::Morph);
    morph_->setChecked(changed);
    const int preset = window_.appliedPreset();
    const int favorite = window_.appliedFavorite();
    const QList<QAction*> presetActions = presets_->actions();
    const QList<QAction*> favoriteActions = favorites_->actions();
    // An exclusive group cannot be left with none checked.
    presets_->setExclusive(false);
    favorites_->setExclusive(false);
    // An index that matches no entry, such as a negative one, leaves every entry unchecked.
    for (int i = 0; i < presetActions.size(); ++i) presetActions[i]->setChecked(i == preset);
    for (int i = 0; i < favoriteActions.size(); ++i) {
        favoriteActions[i]->setText(window_.favoriteName(i));
        favoriteActions[i]->setChecked(i == favorite);
    }
    presets_->setExclusive(true);
    favorites_->setExclusive(true);
    showHide_->setText(window_.isVisible() ? QStringLiteral("Hide the window")
                                           : QStringLiteral("Show the window"));
    // The icon is replaced only when the changed state flips. The first call still sets it:
    // shownIcon_ starts null, so even with changed false equal to showsChanged_ false, it does not
    // return early.
    if (changed == showsChanged_ && !shownIcon_.isNull()) return;
    showsChanged_ = changed;
    shownIcon_ = changed ? changedIcon_ : normalIcon_;
    if (icon_) {
        icon_->setIcon(shownIcon_);
        icon_->setToolTip(changed ? QStringLiteral("Parlune: voice changed")
                                  : QStringLiteral("Parlune: normal voice"));
    }
}

}  // namespace parlune::ui
