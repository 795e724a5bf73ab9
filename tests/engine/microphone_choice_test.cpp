// The microphone kept by its id: what a live-chain run records from for the
// chosen device, whatever its place in the default-first list, the default
// while it is gone, and never one of PARLUNE-01's sides.
#include "engine_test_fixture.h"

namespace parlune::engine::testing {
namespace {

const Microphone kBuiltIn{"Built-in Microphone", "alsa_input.builtin"};
const Microphone kUsb{"USB Headset Microphone", "alsa_input.usb"};
const Microphone kVirtual{"PARLUNE-01 Microphone (Parlune Virtual Audio)", "parlune_01_mic"};
const Microphone kMonitorLike{"Monitor of PARLUNE-01", "parlune_01.monitor"};

TEST(PickMicrophone, TheChosenDeviceElseTheDefaultNeverTheVirtualDevice) {
    struct Case {
        const char* what;
        QList<Microphone> list;  // default first
        QString chosen;
        QString expectedId;  // empty: nothing to record from
        int expectedDriver;
        bool fallback;
    };
    const Case cases[] = {
        {"chosen, not the default", {kBuiltIn, kUsb}, kUsb.id, kUsb.id, 1, false},
        {"chosen became the default", {kUsb, kBuiltIn}, kUsb.id, kUsb.id, 0, false},
        {"chosen gone: the default", {kBuiltIn}, kUsb.id, kBuiltIn.id, 0, true},
        {"nothing chosen: the default", {kUsb, kBuiltIn}, QString(), kUsb.id, 0, false},
        {"the default is PARLUNE-01's", {kVirtual, kBuiltIn}, QString(), kBuiltIn.id, 1, false},
        {"chosen gone, the default is PARLUNE-01's",
         {kVirtual, kMonitorLike, kBuiltIn},
         kUsb.id,
         kBuiltIn.id,
         2,
         true},
        {"PARLUNE-01's chosen by id", {kVirtual, kBuiltIn}, kVirtual.id, kBuiltIn.id, 1, true},
        {"only PARLUNE-01", {kVirtual}, kUsb.id, QString(), -1, true},
        {"no device at all", {}, QString(), QString(), -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MicrophoneInUse use = pickMicrophone(c.list, c.chosen);
        EXPECT_EQ(use.device.id, c.expectedId);
        EXPECT_EQ(use.driver, c.expectedDriver);
        EXPECT_EQ(use.fallback, c.fallback);
    }
}

// Each run looks the chosen id up in the list as it is at its start; a list
// rebuilt default-first does not move it, and the device it stands in for
// is taken back when it returns.
TEST_F(EngineTest, EachRunRecordsFromTheChosenMicrophoneByItsId) {
    const auto mic = [](const char* name, int rate) { return captureDevice(name, rate, 1); };
    struct Step {
        const char* what;
        std::vector<ip::CaptureDevice> capture;  // default first
        int driver;
        const char* recordsFrom;
        int rate;
        bool fallback;
    };
    const Step steps[] = {
        {"chosen second", {mic("Microphone", 48000), mic("USB", 44100)}, 1, "USB", 44100, false},
        {"chosen became the default",
         {mic("USB", 44100), mic("Microphone", 48000)},
         0,
         "USB",
         44100,
         false},
        {"chosen unplugged", {mic("Microphone", 48000)}, 0, "Microphone", 48000, true},
        {"PARLUNE-01 made the default while it is gone",
         {mic("PARLUNE-01 Microphone (Parlune Virtual Audio)", 48000), mic("Microphone", 32000)},
         1,
         "Microphone",
         32000,
         true},
        {"chosen back", {mic("Microphone", 48000), mic("USB", 44100)}, 1, "USB", 44100, false},
    };
    chooseMicrophone(QStringLiteral("USB"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ip::configure({{"Speaker", 48000, 2}}, step.capture);
        startLive();
        ASSERT_TRUE(waitFor(
            [](const LiveChainStatus& s) { return s.phase == LiveChainStatus::Phase::Playing; }));
        const LiveChainStatus s = liveChainStatus();
        stopLive();
        EXPECT_EQ(s.micDevice, step.driver);
        EXPECT_EQ(s.microphoneId, QString::fromUtf8(step.recordsFrom));
        EXPECT_EQ(s.nativeRate, step.rate);
        EXPECT_EQ(s.microphoneFallback, step.fallback);
    }
}

}  // namespace
}  // namespace parlune::engine::testing
