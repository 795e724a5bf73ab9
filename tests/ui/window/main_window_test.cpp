// The main window built offscreen on the in-process audio backend, with the
// routing and the desktop replaced by hooks that write into the same log as
// the window's own debug lines, so the start-up order reads from one list.
#include "ui/window/main_window.h"
#include "tests/ui/window/window_fixture.h"
#include "ui/core/window_layout.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "engine/engine.h"
#include "online/links.h"
#include "platform/userfiles/data_files.h"
#include "settings/properties.h"

namespace parlune::ui {

using settings::properties;
using settings::PropertyStore;
namespace prop = settings::prop;
namespace {

TEST_F(MainWindowTest, StartsUpInTheDesignedOrder) {
    MainWindow window(loggingServices());
    QStringList log = takeLog();

    // The copy line names the folders of this run; its place is what counts.
    for (QString& line : log)
        if (line.startsWith(QLatin1String("copyCommand"))) line = QStringLiteral("copyCommand");
    const QStringList expected = {
        QStringLiteral("Usage ping not sent: no tracking id configured (PARLUNE_PING_TID)"),
        QStringLiteral("hook: mute() formant=1.5"),
        QStringLiteral("copyCommand"),
        // The live mode, from settings.ini, before the routing starts.
        QStringLiteral("Live mode: classic"),
        QStringLiteral("selectdevice ........ Speaker"),
        QStringLiteral("hook: startupCheck(0) speaker=Speaker"),
        QStringLiteral("hook: requireVirtualDevice"),
        QStringLiteral("+++++++++++++++++ PLAY"),
        QStringLiteral("hook: startQuibDefault"),
        // The microphone the live chain records from is chosen by its id.
        QStringLiteral("record drivers: 2, connected: 2"),
        QStringLiteral("hook: startLiveChain isRunning=1"),
        QStringLiteral(
            "Update check not started: no version feed configured (PARLUNE_UPDATE_FEED)"),
        QStringLiteral("record drivers: 2, connected: 2"),
        QStringLiteral("(0) Microphone"),
        QStringLiteral("(1) Line In"),
        QStringLiteral("record drivers: 2, connected: 2"),
    };
    EXPECT_EQ(log, expected);

    // What the steps left behind.
    PropertyStore& p = properties();
    EXPECT_TRUE(p.get(prop::isRunning));
    EXPECT_TRUE(p.get(prop::isDspEchoBipassed));
    EXPECT_TRUE(p.get(prop::isCartoonMorph));
    EXPECT_EQ(p.get(prop::pitch), 1.0);
    // The start point is applied once: x 1.0 is on the "Log" side.
    EXPECT_EQ(p.get(prop::warp), 3);
    const QString folder = QString::fromStdString(dataFolder().string());
    EXPECT_EQ(p.get(prop::applicationPath), folder);
    EXPECT_EQ(p.get(prop::applicationPathREC), folder + "/media/recorded.wav");
    EXPECT_EQ(p.get(prop::applicationPathREC16khz), folder + "/media/recorded16khz.wav");
    EXPECT_EQ(p.get(prop::speakerPlayDevice), QStringLiteral("Speaker"));
    EXPECT_TRUE(fs::is_directory(dataFolder() / "media"));
    EXPECT_EQ(readAll(dataFolder() / "config.ini"), "Speaker");
    EXPECT_EQ(fs::file_size(dataFolder() / "favorites.dat"), 640u);

    // The frame.
    const QSize size(layout::kWindowWidth, layout::kWindowHeight);
    EXPECT_EQ(window.minimumSize(), size);
    EXPECT_EQ(window.maximumSize(), size);
    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Parlune"));

    // What shows at start: the headset warning and the recording buttons,
    // play and export waiting for a recording; not the monitor switch, the
    // overlays or the pages' hidden parts.
    EXPECT_FALSE(child<QLabel>(window, "feedbackWarningLabel")->isHidden());
    for (const char* name : {"recordButton", "playButton", "saveWavButton"})
        EXPECT_FALSE(child<QWidget>(window, name)->isHidden()) << name;
    EXPECT_TRUE(child<QWidget>(window, "recordButton")->isEnabled());
    EXPECT_FALSE(child<QWidget>(window, "playButton")->isEnabled());
    EXPECT_FALSE(child<QWidget>(window, "saveWavButton")->isEnabled());
    for (const char* name : {"muteButton", "helpLabel", "backdrop", "nextSlideButton",
                             "prevSlideButton", "closeHelpButton", "presetsList", "favoritesList",
                             "inputCombo", "outputCombo", "savePresetButton", "favoriteSlots"})
        EXPECT_TRUE(child<QWidget>(window, name)->isHidden()) << name;
    for (const char* name : {"presetSlots", "customPlot", "label_2", "InputList", "OutputList"})
        EXPECT_FALSE(child<QWidget>(window, name)->isHidden()) << name;
    EXPECT_EQ(child<QWidget>(window, "helpLabel")->size(), size);
    EXPECT_EQ(child<QPushButton>(window, "InputList")->text(), QStringLiteral("Microphone"));
    EXPECT_EQ(child<QPushButton>(window, "OutputList")->text(), QStringLiteral("Speaker"));
    EXPECT_EQ(child<QPushButton>(window, "websiteButton")->text(), links::buttonText());
    EXPECT_EQ(child<QPushButton>(window, "setupButton")->menu()->actions().size(), 0);
}

// With the routing in the background the constructor returns while the
// switcher still runs (the window can be drawn), the controls wait for it,
// and the live chain's first run follows the routing, not the constructor.
TEST_F(MainWindowTest, TheRoutingInTheBackgroundLetsTheWindowShowFirstAndKeepsItsOrder) {
    std::mutex gate;
    std::unique_lock<std::mutex> routingHeld(gate);
    WindowServices services = loggingServices();
    services.routeInBackground = true;
    services.startQuibDefault = [&gate] {
        std::lock_guard<std::mutex> released(gate);
        note(QStringLiteral("hook: startQuibDefault"));
    };
    MainWindow window(std::move(services));
    EXPECT_TRUE(window.busy());
    QStringList log = takeLog();
    EXPECT_EQ(log.filter(QRegularExpression("^hook: start(QuibDefault|LiveChain)")), QStringList())
        << log.join('\n').toStdString();
    // The start's own lines are all there before the routing ends.
    EXPECT_TRUE(log.contains(QStringLiteral("+++++++++++++++++ PLAY")));
    EXPECT_TRUE(log.contains(QStringLiteral("(1) Line In")));

    routingHeld.unlock();
    window.waitForBackgroundSteps();
    EXPECT_EQ(takeLog(), (QStringList{QStringLiteral("hook: startQuibDefault"),
                                      QStringLiteral("hook: startLiveChain isRunning=1")}));
    EXPECT_TRUE(properties().get(prop::isRunning));
    EXPECT_FALSE(window.busy());
}

// Each setup entry opens a page of its own, Discord's first and "more..."
// the one on how Parlune works; without a configured site they are the pages
// shipped with the program, there beside the build's bin folder, and the web
// site button shows the product's name and opens how Parlune works.
TEST_F(MainWindowTest, TheSetupEntriesAndTheFooterOpenPagesThatAreThere) {
    MainWindow window(loggingServices());
    QStringList opened;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions()) {
            // The title and the separator; the live mode's switch has tests
            // of its own.
            if (action->text().isEmpty() || action->isCheckable()) continue;
            opened << action->text();
            action->trigger();
        }
        menu->close();
    });
    takeLog();
    window.openHowTo();
    EXPECT_EQ(opened,
              (QStringList{"Discord", "Skype", "TeamSpeak", "Steam", "Ventrilo", "more..."}));
    const QStringList pages = {"discord", "skype", "teamspeak", "steam", "ventrilo", ""};
    QStringList expected;
    for (const QString& page : pages)
        expected << QStringLiteral("hook: openUrl ") + links::setupPage(page).toString();
    EXPECT_EQ(takeLog(), expected);

    child<QPushButton>(window, "websiteButton")->click();
    EXPECT_EQ(takeLog(), QStringList{QStringLiteral("hook: openUrl ") +
                                     links::websiteButtonLink().toString()});
    if (links::kWebsiteConfigured) return;
    EXPECT_EQ(child<QPushButton>(window, "websiteButton")->text(), QStringLiteral("PARLUNE"));
    EXPECT_EQ(links::websiteButtonLink(), links::setupPage());
    for (const char* page :
         {"", "discord", "zoom", "obs", "teamspeak", "steam", "mumble", "skype", "ventrilo"}) {
        const QUrl url = links::setupPage(QString::fromLatin1(page));
        SCOPED_TRACE(url.toString().toStdString());
        ASSERT_TRUE(url.isLocalFile());
        const std::string html = readAll(url.toLocalFile().toStdString());
        EXPECT_NE(html.find("PARLUNE-01 Microphone"), std::string::npos);
        // Every page links to every other one, and those are there too.
        EXPECT_NE(html.find("href=\"discord.html\""), std::string::npos);
    }
}

TEST_F(MainWindowTest, VirtualDeviceStillDefaultShowsTheBoxBeforeTheRouting) {
    MainWindow window(loggingServices(/*stillDefault=*/true));
    const QStringList log = takeLog();
    const int box = log.indexOf(QStringLiteral(
        "hook: box Something is wrong / Please set your headset as default in sounds settings"));
    ASSERT_GE(box, 0) << log.join('\n').toStdString();
    EXPECT_LT(box, log.indexOf(QStringLiteral("+++++++++++++++++ PLAY")));
}

TEST_F(MainWindowTest, AStartAfterARunThatLeftTheVirtualDeviceDefaultPicksTheSpeaker) {
    // A run killed while routed leaves PARLUNE-01 the default, so it heads the
    // list; the recordings must still play on the speaker, and Looptap be told it.
    WindowServices services = loggingServices();
    services.playbackDevices = [] {
        return QStringList{QStringLiteral("PARLUNE-01 (Parlune Virtual Audio)"),
                           QStringLiteral("Speaker"), QStringLiteral("Headphones")};
    };
    MainWindow window(std::move(services));
    EXPECT_EQ(properties().get(prop::speakerPlayDevice), QStringLiteral("Speaker"));
    EXPECT_EQ(readAll(dataFolder() / "config.ini"), "Speaker");
    EXPECT_EQ(child<QPushButton>(window, "OutputList")->text(), QStringLiteral("Speaker"));
}

// Every widget of the form and its kind, then the stacking order (the
// geometry is the layout table's: window_layout_test).
TEST_F(MainWindowTest, FormHoldsTheInventory) {
    MainWindow window(loggingServices());
    struct Widget {
        const char* name;
        const char* kind;
    };
    const Widget inventory[] = {
        {"formant", "QLineEdit"},
        {"pitch", "QLineEdit"},
        {"dspButton", "QPushButton"},
        {"echoButton", "QPushButton"},
        {"reverbButton", "QPushButton"},
        {"chorusButton", "QPushButton"},
        {"distortionButton", "QPushButton"},
        {"tremoloButton", "QPushButton"},
        {"customPlot", "QCustomPlot"},
        {"matrixLabel", "QLabel"},
        {"toggleHuman", "QPushButton"},
        {"toggleCartoon", "QPushButton"},
        {"feedbackWarningLabel", "QLabel"},
        {"presetsTab", "QRadioButton"},
        {"favoritesTab", "QRadioButton"},
        {"presetSlots", "QDialogButtonBox"},
        {"favoriteSlots", "QDialogButtonBox"},
        {"label_2", "QLabel"},
        {"savePresetButton", "QPushButton"},
        {"presetsList", "QListWidget"},
        {"favoritesList", "QListWidget"},
        {"inputCombo", "QComboBox"},
        {"outputCombo", "QComboBox"},
        {"InputList", "QPushButton"},
        {"OutputList", "QPushButton"},
        {"recordButton", "QPushButton"},
        {"saveWavButton", "QPushButton"},
        {"playButton", "QPushButton"},
        {"muteButton", "QPushButton"},
        {"twitterButton", "QPushButton"},
        {"facebookButton", "QPushButton"},
        {"emailButton", "QPushButton"},
        {"helpButton", "QPushButton"},
        {"setupButton", "QPushButton"},
        {"soundSettingsButton", "QPushButton"},
        {"websiteButton", "QPushButton"},
        {"minimizeButton", "QPushButton"},
        {"closeButton", "QPushButton"},
        {"label", "QLabel"},
        {"warpText", "QLabel"},
        {"helpLabel", "QLabel"},
        {"backdrop", "QLabel"},
        {"nextSlideButton", "QPushButton"},
        {"prevSlideButton", "QPushButton"},
        {"closeHelpButton", "QPushButton"},
    };
    for (const Widget& w : inventory) {
        QWidget* widget = child<QWidget>(window, w.name);
        if (!widget) continue;
        EXPECT_STREQ(widget->metaObject()->className(), w.kind) << w.name;
    }
    // Flat with the pointing hand, except the four the design leaves plain.
    for (QPushButton* button : window.findChildren<QPushButton*>()) {
        if (button->parent() != window.centralWidget()) continue;
        const QString name = button->objectName();
        const bool plain = name == "closeButton" || name == "minimizeButton" ||
                           name == "InputList" || name == "OutputList";
        const bool slides =
            name == "nextSlideButton" || name == "prevSlideButton" || name == "closeHelpButton";
        EXPECT_EQ(button->isFlat(), !plain && !slides) << name.toStdString();
        EXPECT_EQ(button->cursor().shape() == Qt::PointingHandCursor, !plain) << name.toStdString();
    }
    EXPECT_TRUE(child<QPushButton>(window, "dspButton")->isChecked());
    EXPECT_TRUE(child<QPushButton>(window, "muteButton")->isChecked());
    EXPECT_TRUE(child<QRadioButton>(window, "presetsTab")->isChecked());
    // The start point applied: formant 1.5, not the form's "1.00".
    EXPECT_EQ(child<QLineEdit>(window, "formant")->text(), QStringLiteral("1.50"));
    EXPECT_EQ(child<QLineEdit>(window, "pitch")->maxLength(), 4);
    EXPECT_EQ(child<QPushButton>(window, "distortionButton")->text(), QStringLiteral("DISTORTION"));
    EXPECT_EQ(child<QLabel>(window, "label")->text(), QStringLiteral("2.2.0.0"));

    // Bottom to top. The headset warning lies on top while it shows, then
    // lowest, where the form puts it.
    const auto stackingNow = [&window] {
        QStringList names;
        for (QObject* object : window.centralWidget()->children())
            if (object->isWidgetType()) names << object->objectName();
        return names;
    };
    EXPECT_EQ(stackingNow().last(), QStringLiteral("feedbackWarningLabel"));
    QMetaObject::invokeMethod(&window, "hideWarningLabel");
    const QStringList stacking = stackingNow();
    const QStringList expected =
        QStringLiteral(
            "feedbackWarningLabel tremoloButton chorusButton distortionButton formant pitch "
            "matrixLabel dspButton reverbButton echoButton customPlot presetsList presetsTab "
            "favoritesTab toggleHuman toggleCartoon inputCombo websiteButton savePresetButton "
            "twitterButton facebookButton emailButton helpButton recordButton saveWavButton "
            "playButton outputCombo minimizeButton favoritesList setupButton presetSlots InputList "
            "OutputList favoriteSlots soundsTab soundSlots noiseButton voiceMuteButton closeButton "
            "backdrop label warpText muteButton "
            "soundSettingsButton label_2 helpLabel nextSlideButton prevSlideButton "
            "closeHelpButton")
            .split(' ');
    EXPECT_EQ(stacking, expected);

    // The whole tree paints, style sheets and plot included.
    EXPECT_EQ(window.grab().size(), QSize(layout::kWindowWidth, layout::kWindowHeight));
}

TEST_F(MainWindowTest, DragStripMovesTheWindowWithTheCursor) {
    MainWindow window(loggingServices());
    struct Case {
        QPoint press;
        bool drags;
    };
    // The title strip left of the minimize button drags, up to its last pixel.
    const layout::Rect strip = layout::kDragStrip;
    const layout::Point close = layout::kCloseClick;
    const Case cases[] = {
        {{0, 0}, true},
        {{strip.right() - 1, strip.bottom() - 1}, true},
        {{strip.right(), strip.bottom() - 1}, false},
        {{500, strip.bottom()}, false},
        {{close.x, close.y}, false},
        {{600, 400}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("press at %1,%2").arg(c.press.x()).arg(c.press.y()).toStdString());
        window.move(100, 100);
        const QPoint start = window.pos();
        const QPoint global = window.mapToGlobal(c.press);
        const QPoint by(30, 20);
        QMouseEvent press(QEvent::MouseButtonPress, c.press, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent drag(QEvent::MouseMove, c.press + by, global + by, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, c.press + by, global + by, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
        QApplication::sendEvent(&window, &drag);
        EXPECT_EQ(window.pos(), c.drags ? start + by : start);
        QApplication::sendEvent(&window, &release);
        // After the release a move no longer drags.
        QMouseEvent after(QEvent::MouseMove, c.press, global + by + by, Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        const QPoint released = window.pos();
        QApplication::sendEvent(&window, &after);
        EXPECT_EQ(window.pos(), released);
    }
}

TEST_F(MainWindowTest, SystemCloseRestoresThePlaybackDevice) {
    MainWindow window(loggingServices());
    window.show();
    takeLog();
    EXPECT_TRUE(window.close());
    EXPECT_EQ(takeLog(), QStringList({QStringLiteral("closeEvent......"),
                                      QStringLiteral("hook: stopQuibRestore")}));
}

TEST_F(MainWindowTest, CloseButtonQuitsWithoutACloseEvent) {
    MainWindow window(loggingServices());
    window.show();
    takeLog();
    QTimer::singleShot(0, [&] { child<QPushButton>(window, "closeButton")->click(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });  // never hang
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_EQ(takeLog(), QStringList());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(MainWindowTest, HelpSlidesAndSetupMenuDriveTheOverlay) {
    MainWindow window(loggingServices());
    auto* helpLabel = child<QLabel>(window, "helpLabel");
    auto* plot = child<QWidget>(window, "customPlot");
    auto* next = child<QPushButton>(window, "nextSlideButton");
    auto* prev = child<QPushButton>(window, "prevSlideButton");
    auto* close = child<QPushButton>(window, "closeHelpButton");

    child<QPushButton>(window, "helpButton")->click();
    for (int i = 0; i < 3; ++i) next->click();
    EXPECT_EQ(window.helpSlideIndex(), 3);
    EXPECT_FALSE(helpLabel->isHidden());
    EXPECT_TRUE(plot->isHidden());
    EXPECT_TRUE(next->isHidden());
    EXPECT_FALSE(prev->isHidden());
    EXPECT_FALSE(close->isHidden());
    close->click();
    EXPECT_EQ(window.helpSlideIndex(), 0);
    EXPECT_TRUE(helpLabel->isHidden());
    EXPECT_FALSE(plot->isHidden());
    EXPECT_TRUE(prev->isHidden() && next->isHidden() && close->isHidden());

    // A close with no picture up takes the backdrop down.
    auto* backdrop = child<QLabel>(window, "backdrop");
    window.show();
    backdrop->show();
    close->show();
    close->click();
    EXPECT_TRUE(backdrop->isHidden());
    EXPECT_TRUE(close->isHidden());

    // The how-to menu: the setup menu runs over the how-to picture; choosing
    // an entry opens the how-it-works page and the picture stays.
    takeLog();
    QTimer::singleShot(0, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("Ventrilo")) action->trigger();
        menu->close();
    });
    window.openHowTo();
    EXPECT_EQ(takeLog(), QStringList({QStringLiteral("hook: openUrl ") +
                                      links::setupPage(QStringLiteral("ventrilo")).toString()}));
    EXPECT_FALSE(helpLabel->isHidden());
    EXPECT_TRUE(plot->isHidden());
    EXPECT_FALSE(close->isHidden());
    EXPECT_TRUE(next->isHidden() && prev->isHidden());
    close->click();
    EXPECT_TRUE(helpLabel->isHidden());

    child<QPushButton>(window, "soundSettingsButton")->click();
    EXPECT_EQ(takeLog(), QStringList({QStringLiteral("hook: openSoundControlPanel")}));
}

// readFile on whatever favorites.dat holds: it never fails, and the slots the
// file does not cover keep their defaults.
TEST_F(MainWindowTest, ReadFileTakesAnyFavoritesContent) {
    MainWindow window(loggingServices());
    favorites::Record robot = favorites::defaultTable()[0];
    favorites::setName(robot, "Robot");
    robot.padX = 1.4;
    robot.padY = 2.0;
    robot.cartoon = 1;
    const std::string robotBytes(reinterpret_cast<const char*>(&robot), sizeof robot);
    std::string eightRobots;
    for (int i = 0; i < favorites::kSlotCount; ++i) eightRobots += robotBytes;
    favorites::Record noNul = robot;
    std::memset(noNul.name, 'x', favorites::kNameBytes);
    favorites::Record badUtf8 = robot;
    std::memcpy(badUtf8.name,
                "a\xff\xfe"
                "b",
                5);
    std::mt19937 random(9);
    std::string noise(640, '\0');
    for (char& c : noise) c = static_cast<char>(random());

    struct Case {
        const char* what;
        bool present;
        std::string bytes;
        bool result;
        int covered;    // whole records the file holds (at most 8)
        QString name0;  // slot 0's name when covered; empty: any name
    };
    const std::string one = robotBytes;
    const Case cases[] = {
        {"missing", false, "", false, 0, {}},
        {"empty", true, "", true, 0, {}},
        {"100 bytes", true, one + std::string(20, 'y'), true, 1, "Robot"},
        {"640 bytes", true, eightRobots, true, 8, "Robot"},
        {"700 bytes", true, eightRobots + std::string(60, 'z'), true, 8, "Robot"},
        {"a name with no NUL", true, std::string(reinterpret_cast<const char*>(&noNul), 80), true,
         1, QString(55, 'x')},
        {"invalid UTF-8", true, std::string(reinterpret_cast<const char*>(&badUtf8), 80), true, 1,
         QStringLiteral("a\uFFFD\uFFFDb")},
        {"random bytes", true, noise, true, 8, {}},
    };
    const fs::path file = *root_ / "favorites-case.dat";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.present) writeAll(file, c.bytes);
        EXPECT_EQ(window.readFile(file.c_str()), c.result);
        for (int slot = 0; slot < favorites::kSlotCount; ++slot) {
            SCOPED_TRACE(slot);
            const favorites::Record& record = window.favoriteTable()[static_cast<size_t>(slot)];
            const QString name = window.favoriteName(slot);
            // Whatever the bytes, the name stays within its field.
            EXPECT_LE(favorites::nameOf(record).size(), 55u);
            EXPECT_LE(name.size(), 55);
            if (slot >= c.covered) {
                EXPECT_EQ(name, QStringLiteral("-"));
                EXPECT_EQ(record.padX, 1.0);
                EXPECT_EQ(record.padY, 0.0);
                EXPECT_EQ(record.cartoon, 0);
            } else if (!c.name0.isEmpty()) {
                EXPECT_EQ(name, slot == 0 ? c.name0 : QStringLiteral("Robot"));
                EXPECT_EQ(record.padX, 1.4);
                EXPECT_EQ(record.padY, 2.0);
                EXPECT_EQ(record.cartoon, 1);
            }
        }
        // A missing file is created with the defaults.
        if (!c.present) {
            EXPECT_EQ(readAll(file).size(), 640u);
        }
    }
}

}  // namespace
}  // namespace parlune::ui
