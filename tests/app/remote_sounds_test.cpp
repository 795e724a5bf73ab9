// The remote control's soundboard, mute, push-to-talk and noise calls: each
// acts through the window, its refusals say why and change nothing, and
// GetVoice and VoiceChanged carry the gate's state.
#include <memory>

#include "tests/app/remote_fixture.h"
#include "tests/ui/window/sound_services.h"

namespace parlune::app {
namespace {

// The remote control's sound, mute, push-to-talk and noise calls, run against a window whose sound
// services report to a StandInEngine, so each call shows in the engine's loaded, playing, muted
// and talking state and in the window's sound page. Each test starts with sounds.ini removed and
// noise suppression off. The tests set, play, stop and clear slots by position and by name. They
// check that refused calls return InvalidArgs with a reason and leave page and engine as they
// were, follow the gate through GetVoice and VoiceChanged, and press the default hotkeys.
class RemoteSoundsTest : public RemoteTest {
protected:
    void SetUp() override {
        RemoteTest::SetUp();
        fs::create_directories(dataFolder());
        fs::remove(dataFolder() / "sounds.ini");
        // With suppression off, the first GetVoice reports noise as false until
        // SetNoiseSuppression turns it on.
        properties().set(prop::isNoiseSuppressed, false);
    }
    // The same engine is handed to soundServices, so a test reads back what the window asked of
    // it.
    std::shared_ptr<StandInEngine> engine_ = std::make_shared<StandInEngine>();
};

TEST_F(RemoteSoundsTest, SoundCallsActOnThePage) {
    MainWindow& window = openWindow(soundServices(engine_));
    ASSERT_EQ(call("SetSound", {2, "/sounds/horn.wav", "Air horn"}).type(),
              QDBusMessage::ReplyMessage);
    // With an empty name the page names the slot after the file, "laugh" from laugh.ogg.
    ASSERT_EQ(call("SetSound", {3, "/sounds/laugh.ogg", ""}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(window.soundPage()[1].name, "Air horn");
    EXPECT_EQ(window.soundPage()[2].name, "laugh");
    // Remote slots count from 1 and the page and engine count from 0, so slot 2 is index 1, loaded
    // at gain 1.0.
    EXPECT_EQ(engine_->loaded[1], std::make_pair(QString("/sounds/horn.wav"), 1.0));
    // The new name is already written to sounds.ini when the reply arrives.
    EXPECT_NE(readAll(dataFolder() / "sounds.ini").find("Air horn"), std::string::npos);

    EXPECT_EQ(call("PlaySound", {2}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(engine_->playing, std::set<int>{1});
    // The name matches without regard to case, so "LAUGH" finds slot 3 (index 2), and slot 2 keeps
    // playing.
    EXPECT_EQ(call("PlaySoundNamed", {"LAUGH"}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(engine_->playing, (std::set<int>{1, 2}));
    EXPECT_EQ(call("StopSounds").type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(engine_->playing.empty());
    EXPECT_EQ(call("ClearSound", {3}).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(window.soundPage()[2].empty());
}

TEST_F(RemoteSoundsTest, WrongSoundArgumentsAreRefusedWithTheReason) {
    MainWindow& window = openWindow(soundServices(engine_));
    ASSERT_EQ(call("SetSound", {1, "/sounds/horn.wav", "Horn"}).type(), QDBusMessage::ReplyMessage);
    // "Horn" and "horn" differ only in case, so "drums" lists both and "HORN" is refused as
    // matching several.
    ASSERT_EQ(call("SetSound", {5, "/sounds/horn2.wav", "horn"}).type(),
              QDBusMessage::ReplyMessage);
    const sounds::Page before = window.soundPage();
    struct Case {
        const char* method;
        QVariantList arguments;
        QStringList says;
    };
    const Case cases[] = {
        {"SetSound", {0, "/sounds/a.wav", ""}, {"no sound slot 0", "1 to 8"}},
        {"SetSound", {9, "/sounds/a.wav", ""}, {"no sound slot 9"}},
        {"SetSound", {1, "sounds/a.wav", ""}, {"must be absolute", "\"sounds/a.wav\""}},
        {"SetSound", {1, "", ""}, {"must be absolute"}},
        {"SetSound", {1, "/sounds/refused.txt", ""}, {"not a sound Parlune can play"}},
        {"PlaySound", {2}, {"slot 2 is empty"}},
        {"PlaySound", {-1}, {"no sound slot -1"}},
        {"ClearSound", {12}, {"no sound slot 12"}},
        {"PlaySoundNamed", {"drums"}, {"No sound is named \"drums\"", "1 \"Horn\"", "5 \"horn\""}},
        {"PlaySoundNamed", {"HORN"}, {"Several sounds", "position"}},
    };
    for (const Case& c : cases) {
        // The method and first argument tell the failing case apart.
        SCOPED_TRACE(std::string(c.method) + " " + c.arguments.first().toString().toStdString());
        const QDBusMessage reply = call(c.method, c.arguments);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QLatin1String(remote::kErrorInvalidArgs));
        for (const QString& part : c.says)
            EXPECT_TRUE(reply.errorMessage().contains(part)) << reply.errorMessage().toStdString();
    }
    // The whole page is compared, so a refused call that changed any slot fails here.
    EXPECT_TRUE(window.soundPage() == before);
    // Index 0 still holds slot 1's first file, so no refused SetSound on slot 1 reloaded it.
    EXPECT_EQ(engine_->loaded[0].first, "/sounds/horn.wav");
    EXPECT_TRUE(engine_->playing.empty());
}

TEST_F(RemoteSoundsTest, TheGateAndNoiseAreInTheVoiceAndTold) {
    MainWindow& window = openWindow(soundServices(engine_));
    QVariantMap v = voice();
    EXPECT_EQ(v.value(remote::key::muted), false);
    EXPECT_EQ(v.value(remote::key::pushToTalk), false);
    EXPECT_EQ(v.value(remote::key::talking), false);
    EXPECT_EQ(v.value(remote::key::noise), false);

    QStringList told;
    QVariantMap lastVoice;
    // Connected after the first GetVoice, so told only gathers the changes made by the calls
    // below.
    QObject::connect(remote_, &RemoteControl::VoiceChanged,
                     [&](const QVariantMap& voice, const QStringList& changed) {
                         told << changed;
                         lastVoice = voice;
                     });
    call("SetMuted", {true});
    EXPECT_TRUE(window.voiceMuted());
    EXPECT_TRUE(engine_->muted);
    // The signal can come after the reply, so the test waits for it.
    EXPECT_TRUE(waitUntil([&] { return told.contains(remote::key::muted); }));
    // ToggleMuted replies with the new state: muted, then toggled, gives false.
    EXPECT_EQ(call("ToggleMuted").arguments().value(0), false);
    EXPECT_FALSE(engine_->muted);

    call("SetPushToTalk", {true});
    EXPECT_TRUE(engine_->pushToTalk);
    call("Talk", {true});
    EXPECT_TRUE(engine_->talking);
    EXPECT_EQ(call("ToggleTalk").arguments().value(0), false);
    EXPECT_FALSE(engine_->talking);
    call("SetNoiseSuppression", {true});
    EXPECT_TRUE(properties().get(prop::isNoiseSuppressed));
    v = voice();
    EXPECT_EQ(v.value(remote::key::pushToTalk), true);
    EXPECT_EQ(v.value(remote::key::noise), true);
    EXPECT_TRUE(waitUntil([&] {
        return told.contains(remote::key::noise) && told.contains(remote::key::pushToTalk);
    }));
    // The last signal carries the same full voice that GetVoice returns.
    EXPECT_EQ(lastVoice, v);
}

TEST_F(RemoteSoundsTest, TheHotkeysPlayTheFirstThreeSoundsAndHoldPushToTalk) {
    MainWindow& window = openWindow(soundServices(engine_));
    // Here slots count from 0, so sound-1 and sound-3 have sounds and sound-2 stays empty.
    ASSERT_TRUE(window.setSoundSlot(0, "/sounds/a.wav", "A", 100, nullptr));
    ASSERT_TRUE(window.setSoundSlot(2, "/sounds/c.wav", "C", 100, nullptr));
    QHash<QString, Hotkey> keys;
    for (const Hotkey& key : defaultHotkeys(window)) keys.insert(key.id, key);
    ASSERT_TRUE(keys.contains("sound-1") && keys.contains("sound-2") && keys.contains("sound-3"));
    keys["sound-1"].activate();
    keys["sound-2"].activate();  // empty: nothing
    keys["sound-3"].activate();
    EXPECT_EQ(engine_->playing, (std::set<int>{0, 2}));
    // Pressing sound-1 while it plays stops it, leaving only index 2.
    keys["sound-1"].activate();
    EXPECT_EQ(engine_->playing, std::set<int>{2});

    ASSERT_TRUE(keys.contains("push-to-talk"));
    const Hotkey& talk = keys["push-to-talk"];
    // Push-to-talk needs a release action: talking lasts from activate until deactivate.
    ASSERT_TRUE(talk.deactivate);
    talk.activate();
    EXPECT_TRUE(window.talking());
    talk.deactivate();
    EXPECT_FALSE(window.talking());
}

}  // namespace
}  // namespace parlune::app
