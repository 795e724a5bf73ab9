// The soundboard, the mute gate and the noise suppression in the classic live
// chain on the in-process backend (one simulated 50 ms step per pass): a
// slot's sound on the output, over a muted voice too; push-to-talk; a refused
// file keeping the slot's sound; the noise switch lowering a steady noise.
#include "engine_test_fixture.h"
#include "tone_level.h"

#include "tests/support/test_support.h"
#include "tools/lib/noisy_speech.h"

#include <cmath>

namespace parlune::engine::testing {
namespace {

constexpr int kMixRate = 16000;
constexpr double kVoiceHz = 150.0;
constexpr double kSoundHz = 2000.0;

// The voice: a 150 Hz sine, steady.
float voiceTone(uint64_t frame, int) {
    return float(0.3 * std::sin(2 * M_PI * kVoiceHz * double(frame) / 48000.0));
}

double toneLevel(const std::vector<float>& x, double hz, double fromS, double toS) {
    return testing::toneLevel(x, kMixRate, hz, fromS, toS);
}

class SoundboardTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        store().clear(settings::prop::isNoiseSuppressed);
        setVoiceMuted(false);
        setPushToTalk(false);
        setTalking(false);
        stopSounds();
        for (int slot = 0; slot < kSoundSlots; ++slot) clearSound(slot);
        ip::CaptureDevice mic = captureDevice("Microphone", 48000, 1);
        mic.generator = voiceTone;
        ip::configure({{"Speaker", 48000, 2}}, {mic});
        store().set(settings::prop::isDspBipassed, true);
    }
    void TearDown() override {
        EngineTest::TearDown();
        setVoiceMuted(false);
        setPushToTalk(false);
        store().clear(settings::prop::isNoiseSuppressed);
    }

    // A 2 kHz tone of `seconds` at 44.1 kHz stereo: the loader converts it.
    std::string writeSound(const std::string& name, double seconds) {
        std::vector<float> samples(size_t(seconds * 44100) * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(0.4 * std::sin(2 * M_PI * kSoundHz * double(i / 2) / 44100.0));
        const std::string path = dir_.path() + "/" + name;
        EXPECT_TRUE(test::writeWav(path, samples, 44100, 2));
        return path;
    }

    std::vector<float> runFor(uint64_t passes) {
        startLive();
        EXPECT_TRUE(waitPasses(passes));
        stopLive();
        return ip::played("Speaker");
    }

    test::TempDir dir_;
};

TEST_F(SoundboardTest, RefusedFilesKeepTheSlotsSound) {
    const std::string tone = writeSound("tone.wav", 0.4);
    QString why;
    ASSERT_TRUE(setSound(0, QString::fromStdString(tone), 1.0, &why)) << why.toStdString();
    const std::string text = dir_.path() + "/notes.wav";
    ASSERT_TRUE(test::writeFileBytes(text, "not a sound at all\n"));
    struct Refusal {
        int slot;
        std::string path;
        double volume;
    };
    for (const Refusal& r : std::vector<Refusal>{{0, text, 1.0},
                                                 {0, dir_.path() + "/missing.wav", 1.0},
                                                 {0, dir_.path(), 1.0},
                                                 {0, tone, 1.5},
                                                 {0, tone, std::nan("")},
                                                 {kSoundSlots, tone, 1.0},
                                                 {-1, tone, 1.0}}) {
        why.clear();
        EXPECT_FALSE(setSound(r.slot, QString::fromStdString(r.path), r.volume, &why)) << r.path;
        EXPECT_FALSE(why.isEmpty()) << r.path;
        if (r.path == text) {
            EXPECT_TRUE(why.contains("notes.wav")) << why.toStdString();
        }
    }
    // The first sound still plays, from the slot it was put in.
    onPause = [](const Pause&, size_t index) {
        if (index == 20) playSound(0);
    };
    const std::vector<float> out = runFor(40);
    EXPECT_GT(toneLevel(out, kSoundHz, 1.2, 1.4), 0.3);
    EXPECT_LT(toneLevel(out, kSoundHz, 0.5, 0.9), 0.01);
}

TEST_F(SoundboardTest, SoundsPlayOverAMutedVoice) {
    ASSERT_TRUE(setSound(3, QString::fromStdString(writeSound("tone.wav", 0.5)), 0.5, nullptr));
    onPause = [](const Pause&, size_t index) {
        // A change made in pause i is heard from i * 50 ms of the output on.
        if (index == 20) playSound(3);
        if (index == 40) setVoiceMuted(true);
        if (index == 50) {
            EXPECT_TRUE(toggleSound(3));
        }
        if (index == 54) {
            EXPECT_FALSE(toggleSound(3));
        }
        if (index == 70) setVoiceMuted(false);
    };
    const std::vector<float> out = runFor(90);
    struct Window {
        const char* what;
        double fromS, toS;
        bool voice, sound;
    };
    // Each window keeps 50 ms away from the changes around it.
    for (const Window& w : std::vector<Window>{{"voice and sound", 1.0, 1.4, true, true},
                                               {"voice alone", 1.5, 1.9, true, false},
                                               {"muted", 2.05, 2.4, false, false},
                                               {"muted with a sound", 2.5, 2.65, false, true},
                                               {"sound stopped", 2.75, 3.4, false, false},
                                               {"unmuted", 3.55, 4.3, true, false}}) {
        const double voice = toneLevel(out, kVoiceHz, w.fromS, w.toS);
        const double sound = toneLevel(out, kSoundHz, w.fromS, w.toS);
        if (w.voice)
            EXPECT_GT(voice, 0.2) << w.what;
        else
            EXPECT_LT(voice, 2e-3) << w.what;
        if (w.sound)
            EXPECT_NEAR(sound, 0.2, 0.03) << w.what;  // volume 0.5 of 0.4
        else
            EXPECT_LT(sound, 2e-3) << w.what;
    }
    EXPECT_FALSE(soundPlaying(3));
}

TEST_F(SoundboardTest, PushToTalkPassesTheVoiceOnlyWhileTalking) {
    setPushToTalk(true);
    onPause = [](const Pause&, size_t index) {
        if (index == 20) setTalking(true);   // from 1.0 s
        if (index == 40) setTalking(false);  // from 2.0 s
    };
    const std::vector<float> out = runFor(60);
    EXPECT_LT(toneLevel(out, kVoiceHz, 0.5, 0.95), 1e-4);
    EXPECT_GT(toneLevel(out, kVoiceHz, 1.15, 1.95), 0.2);
    EXPECT_LT(toneLevel(out, kVoiceHz, 2.15, 2.9), 1e-4);
}

// The fan's noise, RMS 0.05, looped every four seconds.
float fan(uint64_t frame, int) {
    static const std::vector<float> noise = tools::fanNoise(4 * 48000, 48000, 7);
    return 0.05f * noise[frame % noise.size()];
}

TEST_F(SoundboardTest, NoiseSwitchLowersASteadyNoiseAndCountsItsDelay) {
    ip::CaptureDevice mic = captureDevice("Microphone", 48000, 1);
    (void)fan(0, 0);  // made here, not on the delivering thread
    mic.generator = fan;
    ip::configure({{"Speaker", 48000, 2}}, {mic});
    double levels[2] = {};
    float delayMs[2] = {};
    for (int on = 0; on < 2; ++on) {
        store().set(settings::prop::isNoiseSuppressed, on == 1);
        ip::clearPlayed();
        const std::vector<float> out = runFor(100);
        delayMs[on] = liveChainStatus().noiseSuppressorDelayMs;
        // The last two seconds, once the suppressor has learnt the noise.
        levels[on] = test::rms(out, size_t(3.0 * kMixRate), size_t(4.8 * kMixRate));
    }
    ASSERT_GT(levels[0], 0.02);
    EXPECT_LT(20 * std::log10(levels[1] / levels[0]), -10.0);
    EXPECT_EQ(delayMs[0], 0.0f);
    EXPECT_NEAR(delayMs[1], 159.0f / 16.0f, 0.01f);
}

}  // namespace
}  // namespace parlune::engine::testing
