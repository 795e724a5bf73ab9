/*
 * Tests the pass that mutes every capture endpoint except the chosen one and the virtual device,
 * and the MuteRecord that tracks which mutes the pass made. All of it runs against FakeEndpoints,
 * an in-memory list with a default id. The fake logs every setMute call and can be told to fail
 * the listing or one given call. The record tests chain passes, an unmute and save/load of the
 * record file in a temporary folder.
 */
#include "routing/mic_mute.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/base/files.h"
#include "tests/support/test_support.h"

#include "platform/endpoints/endpoints.h"

using parlune::endpoints::CaptureEndpoints;
using parlune::endpoints::Endpoint;
using parlune::routing::MuteRecord;
using parlune::routing::unmuteWhatWasMuted;

// The passes of these tests keep their record in memory.
void muteOtherMicrophones(const std::string& chosen, CaptureEndpoints& endpoints) {
    // The record is new for each call and dropped afterwards, so no pass here sees what an earlier
    // pass muted.
    MuteRecord record;
    parlune::routing::muteOtherMicrophones(chosen, endpoints, record);
}

namespace {

// Used as an endpoint's name in desk(); in every case that carries it, the pass leaves that
// endpoint unmuted.
const std::string kVirtual = "PARLUNE-01 Microphone (Parlune Virtual Audio)";

class FakeEndpoints : public CaptureEndpoints {
public:
    FakeEndpoints(std::vector<Endpoint> endpoints, std::string defaultId)
        : list(std::move(endpoints)), defaultId(std::move(defaultId)) {}

    // With listFails set, the listing fails; the pass then makes no setMute call at all (checked
    // in AFailedCallEndsThePass).
    std::optional<std::vector<Endpoint>> active() override {
        if (listFails) return std::nullopt;
        return list;
    }
    // The default is found by id in the current list, so an id that no endpoint has, such as "",
    // means there is no default.
    std::optional<Endpoint> defaultEndpoint() override {
        for (const auto& e : list)
            if (e.id == defaultId) return e;
        return std::nullopt;
    }
    // The call is logged before the failure check, so a failing call still counts in calls.
    // failAtCall is the zero-based index of the call that fails: with 1, the second call returns
    // false and changes nothing. With -1 no call fails, because the index is always at least 0.
    bool setMute(const std::string& id, bool mute) override {
        calls.emplace_back(id, mute);
        if (static_cast<int>(calls.size()) - 1 == failAtCall) return false;
        for (auto& e : list)
            if (e.id == id) e.muted = mute;
        return true;
    }
    // std::map sorts by id, so the comparison with expectMuted does not depend on the list's
    // order.
    std::map<std::string, bool> muted() const {
        std::map<std::string, bool> out;
        for (const auto& e : list) out[e.id] = e.muted;
        return out;
    }

    std::vector<Endpoint> list;
    std::string defaultId;
    bool listFails = false;
    int failAtCall = -1;
    std::vector<std::pair<std::string, bool>> calls;
};

// Every endpoint starts unmuted except where a case says otherwise.
std::vector<Endpoint> desk() {
    // The fields are id, name and muted; the webcam and the virtual device start muted.
    return {{"headset", "Headset Microphone", false},
            {"webcam", "Webcam Microphone", true},
            {"virtual", kVirtual, true}};
}

}  // namespace

// Each row gives the endpoints, the default, the chosen name and the mute state of every endpoint
// after one pass.
TEST(MuteOtherMicrophones, SparesTheChosenOneAndTheVirtualDevice) {
    struct Case {
        const char* what;
        std::vector<Endpoint> endpoints;
        std::string defaultId;
        std::string chosen;
        std::map<std::string, bool> expectMuted;
    } cases[] = {
        {"start-up: all muted, then the default unmuted",
         desk(),
         "headset",
         "",
         {{"headset", false}, {"webcam", true}, {"virtual", false}}},
        {"the webcam chosen",
         desk(),
         "headset",
         "Webcam Microphone",
         {{"headset", true}, {"webcam", false}, {"virtual", false}}},
        {"a name no endpoint carries",
         desk(),
         "headset",
         "Mic (USB Audio)",
         {{"headset", false}, {"webcam", true}, {"virtual", false}}},
        {"two endpoints with the chosen name: the first stays",
         {{"usb1", "USB Mic"}, {"usb2", "USB Mic"}, {"headset", "Headset Microphone"}},
         "headset",
         "USB Mic",
         {{"usb1", false}, {"usb2", true}, {"headset", true}}},
        {"two with the chosen name, the default among them stays",
         {{"usb1", "USB Mic"}, {"usb2", "USB Mic"}, {"headset", "Headset Microphone"}},
         "usb2",
         "USB Mic",
         {{"usb1", true}, {"usb2", false}, {"headset", true}}},
        {"three with the chosen name: exactly one stays",
         {{"a", "Mic"}, {"b", "Mic"}, {"c", "Mic"}},
         "",
         "Mic",
         {{"a", false}, {"b", true}, {"c", true}}},
        {"the chosen name carries the product name",
         {{"p1", "Parlune Mic"}, {"p2", "Parlune Mic"}, {"webcam", "Webcam"}},
         "webcam",
         "Parlune Mic",
         {{"p1", false}, {"p2", false}, {"webcam", false}}},
        {"product name is case-sensitive",
         {{"x", "PARLUNE MIC"}, {"h", "Headset"}},
         "h",
         "",
         {{"x", true}, {"h", false}}},
    };
    for (const auto& c : cases) {
        // Every row gets its own fake, so no state carries over from one row to the next.
        FakeEndpoints fake(c.endpoints, c.defaultId);
        muteOtherMicrophones(c.chosen, fake);
        EXPECT_EQ(fake.muted(), c.expectMuted) << c.what;
    }
}

// In a start-up pass on desk() the headset, which is the default, gets the first call (a mute) and
// the last call (an unmute). That makes 4 calls in all. A pass with a chosen name makes 3 calls.
TEST(MuteOtherMicrophones, StartUpMutesTheDefaultFirstAndUnmutesItLast) {
    FakeEndpoints fake(desk(), "headset");
    muteOtherMicrophones("", fake);
    ASSERT_EQ(fake.calls.size(), 4u);
    EXPECT_EQ(fake.calls.front(), std::make_pair(std::string("headset"), true));
    EXPECT_EQ(fake.calls.back(), std::make_pair(std::string("headset"), false));

    FakeEndpoints chosen(desk(), "headset");
    muteOtherMicrophones("Webcam Microphone", chosen);
    EXPECT_EQ(chosen.calls.size(), 3u);  // no extra unmute of the default
}

TEST(MuteOtherMicrophones, AFailedCallEndsThePass) {
    FakeEndpoints fake(desk(), "headset");
    // Index 1 is the second call, which goes to the webcam. The pass stops there, leaving the
    // virtual device still muted from desk() and the headset muted by the first call.
    fake.failAtCall = 1;  // the webcam
    muteOtherMicrophones("", fake);
    EXPECT_EQ(fake.calls.size(), 2u);
    EXPECT_TRUE(fake.muted()["virtual"]);  // left as it was
    EXPECT_TRUE(fake.muted()["headset"]);  // no unmute of the default after a failure

    FakeEndpoints noList(desk(), "headset");
    noList.listFails = true;
    muteOtherMicrophones("", noList);
    EXPECT_TRUE(noList.calls.empty());
}

// Only mutes the pass itself made are kept. At start-up the headset is muted and then unmuted
// again, and the webcam was already muted by the user, so only "usb" is recorded. Choosing "USB
// Mic" then drops usb from the record and adds the headset.
TEST(MuteRecord, RemembersWhatThePassMutedAndUnmutesExactlyThose) {
    // The webcam was muted by the user before the pass; the headset is the
    // default and chosen at start-up; "usb" is another microphone.
    FakeEndpoints fake({{"headset", "Headset Microphone", false},
                        {"webcam", "Webcam Microphone", true},
                        {"usb", "USB Mic", false},
                        {"virtual", kVirtual, false}},
                       "headset");
    MuteRecord record;
    parlune::routing::muteOtherMicrophones("", fake, record);
    EXPECT_EQ(record.names(), std::set<std::string>{"usb"});

    // The user picks the USB microphone: it is unmuted, the headset muted.
    parlune::routing::muteOtherMicrophones("USB Mic", fake, record);
    EXPECT_EQ(record.names(), std::set<std::string>{"headset"});

    fake.calls.clear();
    EXPECT_TRUE(unmuteWhatWasMuted(fake, record));
    // The unmute touches only recorded names, so the user's mute of the webcam stays in place.
    EXPECT_EQ(fake.calls, (std::vector<std::pair<std::string, bool>>{{"headset", false}}));
    EXPECT_TRUE(fake.muted()["webcam"]) << "the user's own mute was undone";
    EXPECT_TRUE(record.names().empty());
}

TEST(MuteRecord, APassThatFailsKeepsOnlyWhatItMuted) {
    FakeEndpoints fake({{"a", "A", false}, {"b", "B", false}, {"c", "C", false}}, "c");
    // Call 0 mutes a and call 1, for b, fails. The pass stops there, so b is not recorded and c,
    // the default, is never reached.
    fake.failAtCall = 1;  // b
    MuteRecord record;
    parlune::routing::muteOtherMicrophones("", fake, record);
    EXPECT_EQ(record.names(), std::set<std::string>{"a"});
}

// The unmute goes through a, b and "unplugged". a is unmuted and removed. b's unmute fails and
// "unplugged" is in no listed endpoint, so both stay recorded and the result is false.
TEST(MuteRecord, AGoneMicrophoneStaysRecordedAndAFailedUnmuteToo) {
    FakeEndpoints fake({{"a", "A", true}, {"b", "B", true}}, "");
    MuteRecord record;
    record.add("a");
    record.add("b");
    record.add("unplugged");
    fake.failAtCall = 1;  // b
    EXPECT_FALSE(unmuteWhatWasMuted(fake, record));
    EXPECT_FALSE(fake.muted()["a"]);
    EXPECT_EQ(record.names(), (std::set<std::string>{"b", "unplugged"}));
}

TEST(MuteRecord, TheFileCarriesAnyNameOnItsOwnLineAndGoesWhenEmpty) {
    parlune::test::TempDir dir;
    const std::string path = dir.file("MutedMics.ini");
    // The names include a newline, a NUL byte and a percent sign. Five names giving exactly five
    // newlines means each name sits on its own line, with the newline inside a name stored in some
    // other form.
    const std::set<std::string> names = {"alsa_input.usb-Mic", "evil\nsink=x", "50%",
                                         std::string("nul\0inside", 10),
                                         "\xC3\xA9"
                                         "cran"};
    MuteRecord written(path);
    for (const auto& n : names) written.add(n);
    ASSERT_TRUE(written.save());
    std::string bytes;
    ASSERT_TRUE(parlune::base::readRegularFile(path, 4096, &bytes, nullptr));
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), 5) << bytes;

    MuteRecord read(path);
    read.load();
    EXPECT_EQ(read.names(), names);

    // A record with nothing added, when saved, deletes the file; loading a missing file gives an
    // empty record.
    MuteRecord emptied(path);
    ASSERT_TRUE(emptied.save());
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "an empty record leaves no file";
    MuteRecord none(path);
    none.load();
    EXPECT_TRUE(none.names().empty());
}

TEST(MuteRecord, ALeftoverRecordIsTakenOverByTheNextPass) {
    // A run that was killed muted "usb"; the next run's pass finds it muted
    // and keeps it as its own, so the next stop unmutes it.
    parlune::test::TempDir dir;
    MuteRecord leftover(dir.file("MutedMics.ini"));
    leftover.add("usb");
    ASSERT_TRUE(leftover.save());

    FakeEndpoints fake({{"headset", "Headset", false}, {"usb", "USB Mic", true}}, "headset");
    // Loading the leftover file puts "usb" in this record before the pass runs. The pass finds usb
    // already muted and keeps it, so this run's unmute restores it.
    MuteRecord record(dir.file("MutedMics.ini"));
    record.load();
    parlune::routing::muteOtherMicrophones("", fake, record);
    EXPECT_TRUE(record.contains("usb"));
    EXPECT_TRUE(unmuteWhatWasMuted(fake, record));
    EXPECT_FALSE(fake.muted()["usb"]);
    EXPECT_FALSE(fake.muted()["headset"]);
}
