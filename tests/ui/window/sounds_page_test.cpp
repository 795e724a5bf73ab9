// The SOUNDS page and the voice's gate in the window, with an engine of the
// test's own: the slots read from sounds.ini and loaded at start, a double
// click playing and stopping a slot, a refused file leaving the slot as it
// was, a damaged sounds.ini, the mute switch, push-to-talk's menu entry and
// the NOISE switch.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <map>
#include <memory>
#include <set>

#include "tests/ui/window/sound_services.h"
#include "tests/ui/window/window_fixture.h"
#include "ui/window/style_colours.h"

namespace parlune::ui {
namespace {

// Each test gets a fresh StandInEngine and a data folder cleared of any sounds.ini files, so slots
// never carry over between tests; chosenFile and typedName are static because the capture-less
// hook lambdas in services() read them.
class SoundsPageTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        fs::create_directories(dataFolder());
        // rfind with position 0 is a prefix test, so this removes sounds.ini and also
        // sounds.ini.damaged, which the damaged-file test leaves behind.
        for (const fs::path& leftover : fs::directory_iterator(dataFolder()))
            if (leftover.filename().string().rfind("sounds.ini", 0) == 0) fs::remove(leftover);
        // Set to false so the noise test can expect its button to start unchecked.
        properties().set(prop::isNoiseSuppressed, false);
        // Windows take this pointer when makeWindow builds them, so a test that swaps engine_ must
        // do so before making its next window.
        engine_ = std::make_shared<StandInEngine>();
    }

    static fs::path soundsFile() { return dataFolder() / "sounds.ini"; }

    static WindowServices services(std::shared_ptr<StandInEngine> engine) {
        WindowServices s = soundServices(std::move(engine));
        // The file picker is skipped: it returns whatever chosenFile holds at the moment of the
        // call.
        s.askSoundFileName = [](QWidget*) { return chosenFile; };
        // The slot's dialog: the name typed, then OK.
        s.execDialog = [](QDialog& dialog) {
            note(QStringLiteral("hook: dialog ") + dialog.windowTitle());
            // Fields are found by object name; a field the dialog lacks is left as it was. The
            // volume of 50 is what later shows up as 0.5 in the engine and "volume = 50" in
            // sounds.ini.
            if (auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("soundName")))
                name->setText(typedName);
            if (auto* volume = dialog.findChild<QSpinBox*>(QStringLiteral("soundVolume")))
                volume->setValue(50);
            return static_cast<int>(QDialog::Accepted);
        };
        return s;
    }

    std::unique_ptr<MainWindow> makeWindow() {
        auto window = std::make_unique<MainWindow>(services(engine_));
        // The start-up loads must end before the engine's maps are read, as the engine header
        // requires; without this wait, loaded could still be filling.
        window->waitForSoundLoads();
        return window;
    }

    static QRadioButton* slotButton(MainWindow& window, int index) {
        // Object names are 1-based: index 4 gives "soundSlot5".
        return child<QRadioButton>(window, QStringLiteral("soundSlot%1").arg(index + 1).toLatin1());
    }

    // A double click on the slot as a person makes it: its first click
    // checks it, the second press arrives as a double click.
    static void doubleClick(MainWindow& window, QRadioButton* button) {
        button->click();
        // A point near the button's middle, 10 pixels down, with its global position worked out
        // from the button.
        const QPoint inside(button->width() / 2, 10);
        QMouseEvent event(QEvent::MouseButtonDblClick, inside, button->mapToGlobal(inside),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &event);
        (void)window;
    }

    std::shared_ptr<StandInEngine> engine_;
    // Not reset in SetUp, so a test that edits a slot sets both before the call.
    static inline QString chosenFile;
    static inline QString typedName;
};

TEST_F(SoundsPageTest, SlotsComeFromTheFileAndLoadAtStart) {
    // Sections are 1-based while engine keys are 0-based: [slot 1] lands at key 0 with volume 80
    // read as 0.8, and [slot 3], having no name or volume, shows its file's base name "laugh" and
    // loads at 1.0.
    writeAll(soundsFile(),
             "[slot 1]\npath = /sounds/horn.wav\nname = Air horn\nvolume = 80\n"
             "[slot 3]\npath = /sounds/laugh.ogg\n");
    auto window = makeWindow();

    EXPECT_EQ(slotButton(*window, 0)->text(), "1. Air horn");
    EXPECT_EQ(slotButton(*window, 1)->text(), "2. (empty)");
    EXPECT_EQ(slotButton(*window, 2)->text(), "3. laugh");
    std::lock_guard<std::mutex> lock(engine_->mutex);
    ASSERT_EQ(engine_->loaded.size(), 2u);
    EXPECT_EQ(engine_->loaded[0].first, "/sounds/horn.wav");
    EXPECT_DOUBLE_EQ(engine_->loaded[0].second, 0.8);
    EXPECT_DOUBLE_EQ(engine_->loaded[2].second, 1.0);
}

TEST_F(SoundsPageTest, TheTabShowsThePageAndADoubleClickPlaysThenStops) {
    writeAll(soundsFile(), "[slot 2]\npath = /sounds/horn.wav\n");
    auto window = makeWindow();
    auto* page = child<QWidget>(*window, "soundSlots");
    EXPECT_TRUE(page->isHidden());
    child<QRadioButton>(*window, "soundsTab")->click();
    EXPECT_FALSE(page->isHidden());
    EXPECT_TRUE(child<QWidget>(*window, "presetSlots")->isHidden());
    EXPECT_TRUE(child<QWidget>(*window, "favoriteSlots")->isHidden());

    QRadioButton* slot = slotButton(*window, 1);
    doubleClick(*window, slot);
    EXPECT_EQ(engine_->playing, std::set<int>{1});
    EXPECT_TRUE(window->soundSlotPlaying(1));
    // A slot's look switches between the two style sheets from style_colours.h as it starts and
    // stops.
    EXPECT_EQ(slot->styleSheet(), slotAppliedLook()) << "a playing slot shows it";

    doubleClick(*window, slot);
    EXPECT_TRUE(engine_->playing.empty());
    EXPECT_EQ(slot->styleSheet(), slotNormalLook());

    // A sound that ends by itself loses the look within a few polls.
    doubleClick(*window, slot);
    // Emptying the set imitates the sound ending; the window only learns of it by polling
    // soundPlaying, hence waitUntil.
    engine_->playing.clear();
    EXPECT_TRUE(waitUntil([&] { return slot->styleSheet() == slotNormalLook(); }));

    // An empty slot plays nothing.
    doubleClick(*window, slotButton(*window, 0));
    EXPECT_TRUE(engine_->playing.empty());
}

TEST_F(SoundsPageTest, ASetSlotIsKeptInTheFileAndARefusedOneLeavesTheOldSound) {
    writeAll(soundsFile(), "[slot 1]\npath = /sounds/horn.wav\nname = Air horn\n");
    auto window = makeWindow();

    // The space in the path must survive the round trip into sounds.ini.
    chosenFile = QStringLiteral("/sounds/drum roll.flac");
    typedName = QStringLiteral("Drums");
    window->editSoundSlot(4);
    EXPECT_EQ(slotButton(*window, 4)->text(), "5. Drums");
    EXPECT_EQ(engine_->loaded[4], std::make_pair(chosenFile, 0.5));
    const std::string kept = readAll(soundsFile());
    EXPECT_NE(kept.find("path = /sounds/drum roll.flac"), std::string::npos) << kept;
    EXPECT_NE(kept.find("volume = 50"), std::string::npos) << kept;

    // Clears the log so the check below sees only messages from the refused edit.
    takeLog();
    chosenFile = QStringLiteral("/sounds/refused.txt");
    window->editSoundSlot(0);
    EXPECT_EQ(slotButton(*window, 0)->text(), "1. Air horn");
    EXPECT_EQ(engine_->loaded[0].first, "/sounds/horn.wav");
    EXPECT_EQ(readAll(soundsFile()), kept);
    EXPECT_TRUE(
        takeLog().contains("hook: box Sound not set / This file is not a sound Parlune can play."));

    // The same refusal for the remote control's path, with the reason given back.
    QString why;
    EXPECT_FALSE(window->setSoundSlot(0, chosenFile, QString(), 100, &why));
    EXPECT_EQ(why, "This file is not a sound Parlune can play.");
    // Index 8 is past the slots, and the reason names it 1-based, as slot 9.
    EXPECT_FALSE(window->setSoundSlot(8, QStringLiteral("/sounds/a.wav"), QString(), 100, &why));
    EXPECT_EQ(why, "There is no sound slot 9.");

    // Clearing reaches all three places: button text, engine, and sounds.ini.
    window->clearSoundSlot(4);
    EXPECT_EQ(slotButton(*window, 4)->text(), "5. (empty)");
    EXPECT_EQ(engine_->loaded.count(4), 0u);
    EXPECT_EQ(readAll(soundsFile()).find("drum roll"), std::string::npos);
}

TEST_F(SoundsPageTest, SlotsSurviveANewWindowAndAreFoundByName) {
    {
        // This window is destroyed at the end of the block, so the next one can only learn these
        // slots from sounds.ini.
        auto window = makeWindow();
        ASSERT_TRUE(window->setSoundSlot(2, QStringLiteral("/sounds/boo.wav"),
                                         QStringLiteral("Boo"), 70, nullptr));
        ASSERT_TRUE(window->setSoundSlot(5, QStringLiteral("/sounds/boo2.wav"),
                                         QStringLiteral("boo"), 70, nullptr));
        ASSERT_TRUE(
            window->setSoundSlot(6, QStringLiteral("/sounds/yay.wav"), QString(), 70, nullptr));
    }
    // A fresh engine, so the count of 3 comes only from the new window's start-up loads.
    engine_ = std::make_shared<StandInEngine>();
    auto window = makeWindow();
    EXPECT_EQ(slotButton(*window, 2)->text(), "3. Boo");
    EXPECT_EQ(engine_->loaded.size(), 3u);
    // Lookup ignores case: "YAY" finds index 6, named from its file "yay.wav"; "boo" matches both
    // "Boo" and "boo", giving -2; no match gives -1.
    EXPECT_EQ(window->soundSlotNamed(QStringLiteral("YAY")), 6);
    EXPECT_EQ(window->soundSlotNamed(QStringLiteral("boo")), -2);
    EXPECT_EQ(window->soundSlotNamed(QStringLiteral("nothing")), -1);
}

TEST_F(SoundsPageTest, ADamagedFileStartsEmptyWithAMessageAndIsKeptAside) {
    // The explicit length 32 covers the embedded NUL, "garbage" and the literal's closing NUL;
    // building from a plain char pointer would stop at the first NUL.
    writeAll(soundsFile(), std::string("[slot 1]\npath = /a.wav\n\0garbage", 32));
    auto window = makeWindow();
    for (int index = 0; index < sounds::kSlotCount; ++index)
        EXPECT_TRUE(window->soundPage()[static_cast<size_t>(index)].empty());
    EXPECT_TRUE(engine_->loaded.empty());
    const QStringList boxes = takeLog().filter(QStringLiteral("hook: box Sounds not read"));
    // Exactly one message, and it must name the damaged file's path.
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains(QString::fromStdString(soundsFile().string())));

    ASSERT_TRUE(window->setSoundSlot(0, QStringLiteral("/sounds/a.wav"), QString(), 100, nullptr));
    // The damaged copy is still kept aside after a new slot has been saved to sounds.ini.
    EXPECT_TRUE(fs::exists(dataFolder() / "sounds.ini.damaged"));
}

TEST_F(SoundsPageTest, MuteAndPushToTalkShowAndReachTheEngine) {
    auto window = makeWindow();
    auto* gate = child<QPushButton>(*window, "voiceMuteButton");
    EXPECT_EQ(gate->text(), "MIC LIVE");
    int changes = 0;
    // Counts voiceChanged emissions.
    QObject::connect(window.get(), &MainWindow::voiceChanged, [&] { ++changes; });

    gate->click();
    EXPECT_TRUE(window->voiceMuted());
    EXPECT_TRUE(engine_->muted);
    EXPECT_EQ(gate->text(), "MUTED");
    EXPECT_GT(changes, 0);
    window->setVoiceMuted(false);
    EXPECT_FALSE(engine_->muted);
    // The button's checked state follows the mute, including when it is set from code.
    EXPECT_FALSE(gate->isChecked());

    QAction* entry = child<QAction>(*window, "pushToTalkAction");
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(entry->isCheckable());
    entry->trigger();
    EXPECT_TRUE(window->pushToTalk());
    EXPECT_TRUE(engine_->pushToTalk);
    // Label priority as shown here: MUTED, then TALKING, then PUSH TO TALK, then MIC LIVE.
    EXPECT_EQ(gate->text(), "PUSH TO TALK");
    window->setTalking(true);
    EXPECT_TRUE(engine_->talking);
    EXPECT_EQ(gate->text(), "TALKING");
    window->setTalking(false);
    // Muted wins over push-to-talk on the switch, as in the engine.
    window->setVoiceMuted(true);
    EXPECT_EQ(gate->text(), "MUTED");
    window->setPushToTalk(false);
    // Turning push-to-talk off from code also unchecks its menu entry.
    EXPECT_FALSE(entry->isChecked());
    EXPECT_FALSE(engine_->pushToTalk);
}

TEST_F(SoundsPageTest, TheNoiseSwitchWritesItsProperty) {
    auto window = makeWindow();
    auto* noise = child<QPushButton>(*window, "noiseButton");
    EXPECT_FALSE(noise->isChecked());
    noise->click();
    EXPECT_TRUE(properties().get(prop::isNoiseSuppressed));
    // The property and switchOn agree, and setSwitch writes the property back.
    EXPECT_TRUE(window->switchOn(MainWindow::Switch::Noise));
    window->setSwitch(MainWindow::Switch::Noise, false);
    EXPECT_FALSE(properties().get(prop::isNoiseSuppressed));
}

}  // namespace
}  // namespace parlune::ui
