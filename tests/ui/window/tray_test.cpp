// The window at home on the desktop: the tray's menu acting as the window's
// own controls, its icon following the morph switch, "Keep running in the
// tray" and "Start with the desktop" (the file, or the desktop's answer
// where it is given a way to ask) in the setup menu, and the last voice
// and devices coming back at the next start from settings.ini. Offscreen
// there is no tray service: the tray is built as if there were one (no icon
// is shown) or as if there were none.
#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <memory>
#include <vector>

#include "platform/userfiles/autostart.h"
#include "platform/userfiles/program_settings.h"
#include "tests/ui/window/window_fixture.h"
#include "ui/core/presets.h"
#include "ui/window/tray.h"
#include "ui/window/voice_memory.h"

namespace parlune::ui {
namespace {

using Switch = MainWindow::Switch;

class TrayTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        std::error_code ec;
        fs::remove_all(settingsFile(), ec);
        fs::remove_all(autostartFile(), ec);
        fs::create_directories(dataFolder());
        QApplication::setQuitOnLastWindowClosed(true);
    }

    static fs::path settingsFile() { return dataFolder() / "settings.ini"; }
    static fs::path autostartFile() { return *root_ / "config" / "autostart" / "parlune.desktop"; }

    // The window as the program makes it: its tray and its voice's memory,
    // the remembered voice put back.
    struct Run {
        explicit Run(bool trayAvailable = true, WindowServices services = loggingServices())
            : window(std::make_unique<MainWindow>(std::move(services))),
              tray(new WindowTray(*window, trayAvailable, autostartFile().string())),
              memory(new VoiceMemory(*window, 10)) {
            memory->restore();
        }
        std::unique_ptr<MainWindow> window;
        WindowTray* tray;
        VoiceMemory* memory;
    };

    // The entry of that text in the menu or its submenus; nullptr when none.
    static QAction* findEntry(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) return action;
            if (action->menu())
                if (QAction* inner = findEntry(action->menu(), text)) return inner;
        }
        return nullptr;
    }
    static QAction* menuEntry(QMenu* menu, const QString& text) {
        QAction* entry = findEntry(menu, text);
        EXPECT_NE(entry, nullptr) << "no entry " << text.toStdString();
        return entry;
    }
};

TEST_F(TrayTest, TheMenuActsAsTheWindowsOwnControlsAndTheIconFollowsTheMorph) {
    Run run;
    MainWindow& window = *run.window;
    QMenu* menu = run.tray->menu();
    const bool startsChanged = window.switchOn(Switch::Morph);
    EXPECT_EQ(run.tray->showsChangedVoice(), startsChanged);

    // The morph switch both ways, with the property the window's button sets.
    for (const bool on : {!startsChanged, startsChanged}) {
        menu->aboutToShow();
        QAction* morph = menu->findChild<QAction*>(QStringLiteral("trayMorph"));
        ASSERT_NE(morph, nullptr);
        EXPECT_EQ(morph->isChecked(), !on);
        morph->trigger();
        EXPECT_EQ(window.switchOn(Switch::Morph), on);
        EXPECT_EQ(properties().get(prop::isDspBipassed), !on);
        EXPECT_EQ(run.tray->showsChangedVoice(), on);
    }
    const QImage changed = run.tray->icon().pixmap(32).toImage();
    window.setSwitch(Switch::Morph, false);
    EXPECT_FALSE(run.tray->showsChangedVoice());
    EXPECT_NE(run.tray->icon().pixmap(32).toImage(), changed);

    // A preset by name: the window's point, mode and applied look, and the
    // menu's check follows.
    const Preset& preset = presets()[3];
    menuEntry(menu, QString::fromLatin1(preset.name))->trigger();
    EXPECT_EQ(window.appliedPreset(), 3);
    EXPECT_EQ(window.appliedFavorite(), -1);
    EXPECT_DOUBLE_EQ(window.padX(), preset.padX);
    EXPECT_DOUBLE_EQ(window.padY(), preset.padY);
    EXPECT_EQ(window.cartoonMode(), preset.cartoon);
    EXPECT_TRUE(menuEntry(menu, QString::fromLatin1(preset.name))->isChecked());

    // A favorite, shown by its name (empty slots share one): the preset
    // loses its applied look and check.
    const QList<QAction*> favorites =
        menuEntry(menu, QStringLiteral("Favorites"))->menu()->actions();
    ASSERT_EQ(favorites.size(), favorites::kSlotCount);
    EXPECT_EQ(favorites[2]->text(), window.favoriteName(2));
    favorites[2]->trigger();
    EXPECT_EQ(window.appliedFavorite(), 2);
    EXPECT_EQ(window.appliedPreset(), -1);
    menu->aboutToShow();
    EXPECT_FALSE(menuEntry(menu, QString::fromLatin1(preset.name))->isChecked());
    EXPECT_TRUE(favorites[2]->isChecked());
    EXPECT_FALSE(favorites[0]->isChecked());

    // Show and hide; quit asks the application to quit.
    QAction* showHide = menu->findChild<QAction*>(QStringLiteral("trayShowHide"));
    ASSERT_NE(showHide, nullptr);
    window.show();
    menu->aboutToShow();
    showHide->trigger();
    EXPECT_FALSE(window.isVisible());
    menu->aboutToShow();
    EXPECT_EQ(showHide->text(), QStringLiteral("Show the window"));
    showHide->trigger();
    EXPECT_TRUE(window.isVisible());
    bool quitAsked = false;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, run.tray, [&] { quitAsked = true; });
    QTimer::singleShot(0, menu->findChild<QAction*>(QStringLiteral("trayQuit")), &QAction::trigger);
    QTimer::singleShot(2000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_TRUE(quitAsked);
}

TEST_F(TrayTest, KeepRunningInTheTrayHidesOnCloseAndIsKeptInTheSettings) {
    {
        Run run;
        MainWindow& window = *run.window;
        QAction* keep = run.tray->keepInTrayAction();
        ASSERT_NE(keep, nullptr);
        EXPECT_TRUE(keep->isEnabled());
        EXPECT_FALSE(keep->isChecked());
        EXPECT_TRUE(window.setupMenu()->actions().contains(keep));
        EXPECT_FALSE(window.closeHides());

        keep->trigger();
        EXPECT_TRUE(window.closeHides());
        EXPECT_NE(readAll(settingsFile()).find("keepInTray=true"), std::string::npos);
        window.show();
        bool quitAsked = false;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, run.tray, [&] { quitAsked = true; });
        child<QPushButton>(window, "closeButton")->click();
        EXPECT_FALSE(window.isVisible());
        // The desktop's close hides too, and runs no tear-down of the routing.
        window.show();
        takeLog();
        EXPECT_FALSE(window.close());
        EXPECT_FALSE(window.isVisible());
        EXPECT_FALSE(takeLog().contains(QStringLiteral("hook: stopQuibRestore")));
        QCoreApplication::processEvents();
        EXPECT_FALSE(quitAsked);
    }
    {
        // The next start keeps the choice.
        Run run;
        EXPECT_TRUE(run.tray->keepInTrayAction()->isChecked());
        EXPECT_TRUE(run.window->closeHides());
        run.tray->keepInTrayAction()->trigger();
        EXPECT_FALSE(run.window->closeHides());
        EXPECT_NE(readAll(settingsFile()).find("keepInTray=false"), std::string::npos);
    }
}

TEST_F(TrayTest, WithoutATrayTheEntryIsDisabledAndSaysWhy) {
    writeAll(settingsFile(), "keepInTray=true\n");
    Run run(false);
    EXPECT_FALSE(run.tray->available());
    QAction* keep = run.tray->keepInTrayAction();
    EXPECT_FALSE(keep->isEnabled());
    EXPECT_FALSE(keep->isChecked());
    EXPECT_TRUE(keep->toolTip().contains(QStringLiteral("no tray")));
    // The window could not come back: its close still quits.
    EXPECT_FALSE(run.window->closeHides());
    // The choice waits in the file for a desktop with a tray.
    EXPECT_EQ(readAll(settingsFile()), "keepInTray=true\n");
}

TEST_F(TrayTest, StartWithTheDesktopWritesAndRemovesTheAutostartEntry) {
    Run run;
    QAction* start = run.tray->startWithDesktopAction();
    ASSERT_NE(start, nullptr);
    EXPECT_FALSE(start->isChecked());
    start->trigger();
    EXPECT_TRUE(start->isChecked());
    EXPECT_EQ(readAll(autostartFile()), data::autostartEntry());
    start->trigger();
    EXPECT_FALSE(start->isChecked());
    EXPECT_FALSE(fs::exists(autostartFile()));

    // A file where the autostart folder should be: the entry stays unchecked.
    fs::remove_all(autostartFile().parent_path());
    writeAll(autostartFile().parent_path(), "in the way");
    start->trigger();
    EXPECT_FALSE(start->isChecked());
    fs::remove(autostartFile().parent_path());
}

TEST_F(TrayTest, WithADesktopToAskTheCheckWaitsForItsAnswer) {
    using Outcome = DesktopAutostartAnswer::Outcome;
    struct Case {
        const char* what;
        DesktopAutostartAnswer answer;
        bool checked;  // once answered, after a click on the unchecked entry
        bool fileWritten;
    };
    const Case cases[] = {
        {"the desktop starts it", {Outcome::Set, true, {}}, true, false},
        {"the desktop keeps it off", {Outcome::Set, false, {}}, false, false},
        {"cancelled", {Outcome::Refused, false, "cancelled"}, false, false},
        {"no desktop to ask", {Outcome::NotAsked, false, {}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(autostartFile(), ec);
        Run run;
        std::vector<bool> asked;
        DesktopAutostartAnswered answer;
        run.tray->setAskDesktop([&](bool on, DesktopAutostartAnswered answered) {
            asked.push_back(on);
            answer = std::move(answered);
        });
        QAction* start = run.tray->startWithDesktopAction();
        start->trigger();
        EXPECT_EQ(asked, std::vector<bool>{true});
        EXPECT_FALSE(start->isChecked());
        ASSERT_TRUE(answer);
        answer(c.answer);
        EXPECT_EQ(start->isChecked(), c.checked);
        EXPECT_EQ(fs::exists(autostartFile()), c.fileWritten);
    }

    // An answer that comes after the window has gone changes nothing.
    fs::remove(autostartFile());
    DesktopAutostartAnswered late;
    {
        Run run;
        run.tray->setAskDesktop(
            [&](bool, DesktopAutostartAnswered answered) { late = std::move(answered); });
        run.tray->startWithDesktopAction()->trigger();
    }
    ASSERT_TRUE(late);
    late({DesktopAutostartAnswer::Outcome::NotAsked, false, {}});
    EXPECT_FALSE(fs::exists(autostartFile()));
}

TEST_F(TrayTest, TheLastVoiceAndDevicesComeBackAtTheNextStart) {
    const auto services = [] {
        WindowServices s = loggingServices();
        s.recordDevices = [] { return QStringList{"Mic A", "Mic B"}; };
        s.playbackDevices = [] { return QStringList{"Speaker A", "Speaker B"}; };
        return s;
    };
    {
        // The very first start shows the start voice and writes nothing.
        Run run(true, services());
        EXPECT_DOUBLE_EQ(run.window->padX(), kStartPadX);
        EXPECT_DOUBLE_EQ(run.window->padY(), kStartPadY);
        EXPECT_EQ(run.window->chosenMicrophoneName(), QStringLiteral("Mic A"));
        EXPECT_FALSE(fs::exists(settingsFile()));

        run.window->applyPreset(5);
        run.window->setSwitch(Switch::Reverb, true);
        run.window->setSwitch(Switch::Echo, true);
        run.window->setSwitch(Switch::Morph, false);
        // Many motions, one write once the voice rests.
        EXPECT_TRUE(run.memory->savePending());
        for (int i = 0; i < 20; ++i) run.window->setPadPoint(1.0 + i * 0.01, 1.2);
        EXPECT_FALSE(fs::exists(settingsFile()));
        ASSERT_TRUE(waitUntil([] { return fs::exists(settingsFile()); }));
        EXPECT_FALSE(run.memory->savePending());
    }
    const double x = 1.19, y = 1.2;
    {
        Run run(true, services());
        MainWindow& window = *run.window;
        EXPECT_EQ(window.appliedPreset(), 5);
        EXPECT_EQ(window.cartoonMode(), presets()[5].cartoon);
        EXPECT_NEAR(window.padX(), x, 1e-9);
        EXPECT_NEAR(window.padY(), y, 1e-9);
        EXPECT_NEAR(properties().get(prop::pitch), MainWindow::pitchFromPad(x), 1e-9);
        EXPECT_TRUE(window.switchOn(Switch::Reverb));
        EXPECT_TRUE(window.switchOn(Switch::Echo));
        EXPECT_FALSE(window.switchOn(Switch::Chorus));
        EXPECT_FALSE(window.switchOn(Switch::Morph));
        EXPECT_TRUE(properties().get(prop::isDspBipassed));
        // Putting it back is no change to write.
        EXPECT_FALSE(run.memory->savePending());

        // The devices are kept as they are chosen; the pending voice is
        // written at quit.
        run.window->applyFavorite(1);
        for (const QString& device : {QStringLiteral("Mic B"), QStringLiteral("Speaker B")}) {
            QAction* entry = nullptr;
            for (QAction* action : window.findChildren<QAction*>())
                if (action->text() == device) entry = action;
            ASSERT_NE(entry, nullptr) << device.toStdString();
            entry->trigger();
            ASSERT_TRUE(waitUntil([&] { return !window.busy(); }));
        }
        EXPECT_TRUE(run.memory->savePending() ||
                    readAll(settingsFile()).find("voiceFavorite=1") != std::string::npos);
        run.memory->saveNow();
    }
    {
        Run run(true, services());
        EXPECT_EQ(run.window->appliedFavorite(), 1);
        EXPECT_EQ(run.window->appliedPreset(), -1);
        EXPECT_EQ(run.window->chosenMicrophoneName(), QStringLiteral("Mic B"));
        EXPECT_EQ(properties().get(prop::speakerPlayDevice), QStringLiteral("Speaker B"));
    }
    {
        // A device that is gone: the start-up's own choice.
        auto fewer = services();
        fewer.recordDevices = [] { return QStringList{"Mic A"}; };
        fewer.playbackDevices = [] { return QStringList{"Speaker A"}; };
        Run run(true, fewer);
        EXPECT_EQ(run.window->chosenMicrophoneName(), QStringLiteral("Mic A"));
        EXPECT_EQ(properties().get(prop::speakerPlayDevice), QStringLiteral("Speaker A"));
    }
}

TEST_F(TrayTest, AnUnreadableSettingsFileIsKeptAndTheStartVoiceShown) {
    const std::string damaged = "voiceRemembered=true\nvoicePadX=1.5\nnot a setting\n";
    writeAll(settingsFile(), damaged);
    Run run;
    EXPECT_DOUBLE_EQ(run.window->padX(), kStartPadX);
    EXPECT_DOUBLE_EQ(run.window->padY(), kStartPadY);
    EXPECT_EQ(run.window->appliedPreset(), -1);
    run.window->applyPreset(2);
    run.tray->keepInTrayAction()->trigger();
    run.memory->saveNow();
    EXPECT_EQ(readAll(settingsFile()), damaged);
}

}  // namespace
}  // namespace parlune::ui
