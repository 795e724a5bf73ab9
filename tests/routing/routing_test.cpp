// The routing steps against the private audio server, with the real switcher
// (copied into a data folder whose path has spaces) and the real Looptap.
#include "routing/routing.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <QCoreApplication>
#include <QThread>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "companions/capwell.h"
#include "looptap/looptap.h"
#include "platform/pulse/pulse_client.h"
#include "platform/userfiles/data_files.h"
#include "platform/userfiles/playdev_file.h"
#include "platform/vdev/virtual_device.h"
#include "settings/properties.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
namespace pp = parlune::pulse;
namespace routing = parlune::routing;

namespace {

struct StreamsSnapshot {
    std::vector<uint32_t> sinkInputs, sourceOutputs;
    bool operator==(const StreamsSnapshot& o) const {
        return sinkInputs == o.sinkInputs && sourceOutputs == o.sourceOutputs;
    }
};

class Routing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // These are static because QCoreApplication keeps references to argc and argv, which must
        // stay valid for as long as the application object lives.
        static int argc = 1;
        static char name[] = "routing_test";
        static char* argv[] = {name, nullptr};
        // Only one application object is made per process, and it is never deleted, so every test
        // in the suite shares it.
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        // As the program does: the real pass-through and recorder.
        routing::setPassThrough({&StartPlaying, &StopPlaying});
        routing::setRecorder({&set_recorded_filename, &start_record, &stop_record});
    }

    void SetUp() override {
        // mkdtemp replaces the XXXXXX in this buffer in place, so the data folder and runtime
        // folder under root both have spaces in their paths.
        char pattern[] = "/tmp/parlune routing XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directories(root + "/run");
        // The XDG base directory rules want the runtime folder to be accessible only by its owner
        // (mode 0700).
        fs::permissions(root + "/run", fs::perms::owner_all);
        setenv("XDG_DATA_HOME", (root + "/share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        // Both XDG variables must be set before this call, because the data folder, and so the
        // switcher copy and PlayDev.ini, are placed under XDG_DATA_HOME.
        ASSERT_TRUE(parlune::data::prepareDataFolder(PARLUNE_BIN_DIR));
        parlune::data::writeConfigIni(parlune::data::configIniPath(), "Headphones");
        // The routing runs the switcher found under applicationPath; later tests point it
        // somewhere else to make the switch fail.
        parlune::settings::properties().set(parlune::settings::prop::applicationPath,
                                            QString::fromStdString(parlune::data::dataFolder()));
        // Without a server, SetUp stops here: the default sink is not read and no device is
        // removed, and TearDown skips its restore for the same reason.
        if (!client.connected()) return;
        // The sink that was the default before the test; TearDown gives it back even when the test
        // fails midway.
        originalDefault = client.defaultSinkName();
        parlune::vdev::removeVirtualDevice(client);  // the routing must provide it
    }

    void TearDown() override {
        // A test's handler may hold its own locals.
        routing::setFatalHandler([](const QString&) {});
        if (routing::isPlaying()) routing::stopQuibRestore();
        if (client.connected()) {
            // Removing the device again means the next test's routing has to load it afresh, just
            // as SetUp arranges.
            client.setDefaultSink(originalDefault);
            parlune::vdev::removeVirtualDevice(client);
        }
        fs::remove_all(root);
    }

    // Returns only the stream indices that no module owns, in the server's order, so two snapshots
    // compare equal only when the same client streams exist in the same order.
    StreamsSnapshot streams() {
        StreamsSnapshot s;
        // Streams of modules (the virtual microphone reads its sink's monitor)
        // belong to the device, not to the pass-through.
        for (const auto& i : client.sinkInputs())
            if (i.ownerModule == UINT32_MAX) s.sinkInputs.push_back(i.index);
        for (const auto& o : client.sourceOutputs())
            if (o.ownerModule == UINT32_MAX) s.sourceOutputs.push_back(o.index);
        return s;
    }
    // Lists every stream, module-owned ones included, so a failed comparison shows the whole
    // server state.
    std::string describeStreams() {
        std::string out;
        for (const auto& i : client.sinkInputs())
            out += "[sink input " + i.applicationName + " / " + i.mediaName + "] ";
        for (const auto& o : client.sourceOutputs())
            out += "[source output " + o.applicationName + " / " + o.mediaName + "] ";
        return out;
    }
    uint32_t sourceIndex(const std::string& name) {
        for (const auto& s : client.sources())
            if (s.name == name) return s.index;
        // UINT32_MAX when no source has that name, so no stream's device index matches it.
        return UINT32_MAX;
    }
    void writePlayDevNamingTheVirtualDevice() {
        // Binary mode keeps the newline as a single byte pair, with no translation.
        std::ofstream out(parlune::data::playDevIniPath(), std::ios::binary);
        // Each character is followed by a zero byte, which writes the ASCII text as UTF-16LE with
        // no byte-order mark.
        for (char c : std::string("PARLUNE-01 (Parlune Virtual Audio)\nsink=parlune_01\n"))
            out.put(c).put('\0');
    }

    pp::PulseClient client{"Parlune routing test"};
    std::string root;
    std::string originalDefault;
};

}  // namespace

TEST_F(Routing, StartThenStopLeavesTheServerAsItWas) {
    PARLUNE_NEED_PULSE();
    // The test server's default sink must be "speaker", because every restore check below compares
    // against that name.
    ASSERT_EQ(originalDefault, "speaker");
    const StreamsSnapshot before = streams();
    EXPECT_FALSE(routing::isQuibDefault());

    routing::startQuibDefault();
    EXPECT_TRUE(routing::isPlaying());
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
    EXPECT_TRUE(routing::isQuibDefault());
    EXPECT_EQ(routing::defaultDeviceName(), parlune::vdev::kSinkDescription);
    const uint32_t virtualMic = sourceIndex(parlune::vdev::kSourceName);
    bool looptapCaptures = false;
    // The pass-through counts as running when at least one source output reads from the virtual
    // microphone's source index.
    for (const auto& o : client.sourceOutputs()) looptapCaptures |= o.deviceIndex == virtualMic;
    EXPECT_TRUE(looptapCaptures) << "the pass-through does not read the virtual microphone";

    routing::startQuibDefault();  // again: no second pass-through
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");

    routing::stopQuibRestore();
    EXPECT_FALSE(routing::isPlaying());
    EXPECT_EQ(client.defaultSinkName(), "speaker");
    // Only client streams are compared, so the virtual microphone's own module stream does not
    // count as left behind.
    EXPECT_TRUE(streams() == before)
        << "streams of the pass-through are left behind: " << describeStreams();

    routing::stopQuibRestore();  // twice: only the restore runs again
    EXPECT_EQ(client.defaultSinkName(), "speaker");
}

// After stopQuib the routing still reports isPlaying, so recording starts from a paused
// pass-through and not from a stopped route.
TEST_F(Routing, RecordingPausesThePassThroughAndWritesTheSample) {
    PARLUNE_NEED_PULSE();
    routing::startQuibDefault();
    routing::stopQuib();
    EXPECT_TRUE(routing::isPlaying());
    routing::startRecordQuib();
    // A client plays straight into the virtual sink, standing in for a voice application's output
    // that the recorder must catch.
    auto play = pp::Stream::open(pp::StreamDirection::Playback, "parlune_01", 44100, 1, {50, 0},
                                 "routing test voice");
    ASSERT_TRUE(play);
    const auto tone = parlune::test::sine(22050, 330.0, 44100);
    ASSERT_TRUE(play->write(tone.data(), tone.size()));
    // drain waits until the server has played everything written, so the tone reaches the recorder
    // before the recording stops.
    play->drain();
    routing::stopRecordQuib();
    // The recording lands under the data folder's media folder, the same place that
    // writeDataFolderProperties names for applicationPathREC.
    const auto wav = parlune::test::readWav(parlune::data::dataFolder() + "/media/recorded.wav");
    EXPECT_FALSE(wav.samples.empty());
    routing::startQuib();
    routing::stopQuibRestore();
    EXPECT_FALSE(routing::isPlaying());
    EXPECT_EQ(client.defaultSinkName(), "speaker");
}

TEST_F(Routing, StartupCheckRestoresALeftoverDefault) {
    PARLUNE_NEED_PULSE();
    // A run that crashed while routed: PlayDev.ini remembers the speaker.
    ASSERT_TRUE(routing::ensureCaptureSide(nullptr));
    routing::setQuibDefault();
    ASSERT_EQ(client.defaultSinkName(), "parlune_01");
    ASSERT_FALSE(parlune::playdev::isParluneinPlayDeviceINI());

    // PlayDev.ini does not name the virtual device, so startupCheck puts the remembered speaker
    // back and returns false: there is nothing left for the caller to report.
    EXPECT_FALSE(routing::startupCheck(parlune::playdev::isParluneinPlayDeviceINI()));
    EXPECT_EQ(client.defaultSinkName(), "speaker");
}

TEST_F(Routing, StartupCheckReportsAVirtualDefaultItCannotUndo) {
    PARLUNE_NEED_PULSE();
    ASSERT_TRUE(routing::ensureCaptureSide(nullptr));
    ASSERT_TRUE(client.setDefaultSink("parlune_01"));
    // PlayDev.ini now names the virtual device itself, so no real output is remembered to return
    // to.
    writePlayDevNamingTheVirtualDevice();
    ASSERT_TRUE(parlune::playdev::isParluneinPlayDeviceINI());

    EXPECT_TRUE(routing::startupCheck(true));  // the caller now shows its message
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
}

// With the threadsafe style, gtest runs the statement in a freshly started copy of the test
// program, so the setenv calls and the fatal handler affect only that child.
TEST(RoutingWithoutVirtualDevice, APassThroughStartWaitsAndAFailedStartThrowsAfterItsMessage) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            setenv("PULSE_SERVER", "unix:/nonexistent/parlune/native", 1);
            std::string shown;
            routing::setFatalHandler(
                [&](const QString& message) { shown = message.toStdString(); });
            // Mid-run (on the step runner): no exit and no box; the route
            // repair starts the pass-through once the device is back.
            routing::startQuib();
            if (!shown.empty()) std::exit(2);
            try {
                routing::requireVirtualDevice();  // at start-up
            } catch (const routing::StartFailed&) {
                // The message is printed before the marker, so the expected-output pattern matches
                // only when the message came first and the throw followed it.
                fprintf(stderr, "%s\nthrown\n", shown.c_str());
                std::exit(0);
            }
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "PARLUNE-01 is not available(.|\n)*thrown");
}

// A pass-through start while the server is not there does not end the
// process: the start waits, and the route repair starts it once the server
// is back. In a process of its own (the server is taken away by its address).
TEST_F(Routing, APassThroughThatCouldNotStartIsStartedByTheRepair) {
    PARLUNE_NEED_PULSE();
    const char* server = std::getenv("PULSE_SERVER");
    if (!server) GTEST_SKIP() << "the private server is not named by PULSE_SERVER";
    // A copy is taken because setenv may invalidate the pointer that getenv returned.
    const std::string realServer = server;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            routing::setFatalHandler([](const QString&) {});
            setenv("PULSE_SERVER", "unix:/nonexistent/parlune/native", 1);
            routing::startQuibDefault();  // mid-run, on the step runner
            if (!routing::isPlaying()) std::exit(2);
            setenv("PULSE_SERVER", realServer.c_str(), 1);
            std::string why;
            if (!routing::repairRouting(&why)) {
                fprintf(stderr, "not repaired: %s\n", why.c_str());
                // Exit codes: 2 when the start was not left waiting, 3 when repairRouting failed,
                // and 4 when the new stream or the default never showed up.
                std::exit(3);
            }
            // pipewire-pulse may list the new stream and default a moment late.
            bool looptapCaptures = false;
            bool routed = false;
            for (int look = 0; look < 100 && !(looptapCaptures && routed); ++look) {
                if (look > 0) QThread::msleep(20);
                const uint32_t virtualMic = sourceIndex(parlune::vdev::kSourceName);
                for (const auto& o : client.sourceOutputs())
                    looptapCaptures |= o.mediaName == "Wave capture" && o.deviceIndex == virtualMic;
                routed = client.defaultSinkName() == "parlune_01";
            }
            if (!looptapCaptures || !routed)
                fprintf(stderr, "capturing %d, routed %d: %s\n", looptapCaptures, routed,
                        describeStreams().c_str());
            routing::stopQuibRestore();
            std::exit(looptapCaptures && routed ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}

// The switcher in the data folder that cannot serve: the installed one does
// the switch, and the user is told why once.
TEST_F(Routing, AnUnusableSwitcherCopyFallsBackToTheInstalledOneAndSaysWhyOnce) {
    PARLUNE_NEED_PULSE();
    // Each case holds a name for the trace, a step that breaks the switcher copy, and a phrase
    // that the one message must contain.
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* says;
    } cases[] = {
        {"a folder in the way of the copy",
         [] {
             // A folder with content where the copy belongs cannot be replaced by a plain file
             // copy.
             fs::remove(parlune::data::switcherPath());
             fs::create_directories(parlune::data::switcherPath() + "/inside");
         },
         "could not be copied"},
        {"a data folder path that is a file",
         [] {
             // A file where the data folder should be makes every copy into it fail.
             fs::remove_all(parlune::data::dataFolder());
             std::ofstream(parlune::data::dataFolder()) << "not a folder";
         },
         "could not be copied"},
        {"a copy that cannot run (as on a noexec mount)",
         [this] {
             // Outside the data folder's checks: only running it tells.
             const std::string other = root + "/elsewhere";
             fs::remove_all(other);
             fs::create_directories(other);
             fs::copy_file(parlune::data::switcherPath(), other + "/swaplane");
             // Mode 0600 takes away the execute bit, so the copy is found but fails only when it
             // is started.
             fs::permissions(other + "/swaplane", fs::perms::owner_read | fs::perms::owner_write);
             parlune::settings::properties().set(parlune::settings::prop::applicationPath,
                                                 QString::fromStdString(other));
         },
         "cannot run"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A data folder of the case's own, as a run of its own would have.
        setenv("XDG_DATA_HOME", (root + "/share" + std::to_string(++run)).c_str(), 1);
        ASSERT_TRUE(parlune::data::prepareDataFolder(PARLUNE_BIN_DIR));
        parlune::settings::properties().set(parlune::settings::prop::applicationPath,
                                            QString::fromStdString(parlune::data::dataFolder()));
        c.spoil();
        std::vector<std::string> shown;
        routing::setFatalHandler(
            [&](const QString& message) { shown.push_back(message.toStdString()); });
        // ensureCaptureSide comes after spoil, so the routing meets the broken copy when it first
        // needs the switcher.
        ASSERT_TRUE(routing::ensureCaptureSide(nullptr));
        routing::setQuibDefault();
        EXPECT_EQ(client.defaultSinkName(), "parlune_01");
        routing::stopQuibRestore();
        EXPECT_EQ(client.defaultSinkName(), "speaker");
        // A second switch and restore in the same case must not repeat the message, which is what
        // the count of 1 below checks.
        routing::setQuibDefault();
        routing::stopQuibRestore();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find(c.says), std::string::npos) << shown[0];
    }
}

// The real thing: a data folder on a noexec mount. Its copy is current and
// executable by its mode, and only running it fails. Needs the right to
// mount (root); skipped without it.
TEST_F(Routing, ADataFolderOnANoexecMountRoutesThroughTheInstalledSwitcher) {
    PARLUNE_NEED_PULSE();
    const std::string mounted = root + "/noexec";
    fs::create_directories(mounted);
    // Mounting needs privileges; when the call fails, errno explains why in the skip message.
    if (::mount("tmpfs", mounted.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "size=64m") !=
        0)
        GTEST_SKIP() << "no right to mount a noexec folder here: " << std::strerror(errno);
    struct Unmount {
        std::string at;
        // MNT_DETACH unmounts lazily, so the mount goes away even if something in the folder is
        // still open.
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mounted};
    setenv("XDG_DATA_HOME", mounted.c_str(), 1);
    ASSERT_TRUE(parlune::data::prepareDataFolder(PARLUNE_BIN_DIR));
    // The copy on the mount is current and keeps its mode, so only the noexec flag stops it from
    // running.
    ASSERT_TRUE(parlune::data::switcherCopyCurrent(PARLUNE_BIN_DIR));
    parlune::settings::properties().set(parlune::settings::prop::applicationPath,
                                        QString::fromStdString(parlune::data::dataFolder()));
    std::vector<std::string> shown;
    routing::setFatalHandler(
        [&](const QString& message) { shown.push_back(message.toStdString()); });

    routing::startQuibDefault();
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
    routing::stopQuibRestore();
    EXPECT_EQ(client.defaultSinkName(), "speaker");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("cannot run"), std::string::npos) << shown[0];
}

TEST_F(Routing, ASwitcherThatDidNotSwitchIsShownNotTakenAsDone) {
    PARLUNE_NEED_PULSE();
    // PlayDev.ini cannot be written: the switcher leaves the default alone.
    fs::create_directories(parlune::data::playDevIniPath());
    std::vector<std::string> shown;
    routing::setFatalHandler(
        [&](const QString& message) { shown.push_back(message.toStdString()); });
    ASSERT_TRUE(routing::ensureCaptureSide(nullptr));
    routing::setQuibDefault();
    // The second attempt fails the same way, but the message is counted only once.
    routing::setQuibDefault();
    EXPECT_EQ(client.defaultSinkName(), "speaker");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("could not set the default playback device"), std::string::npos)
        << shown[0];
    EXPECT_NE(shown[0].find("could not write"), std::string::npos) << shown[0];
}

TEST_F(Routing, ASwitcherThatSaysDoneIsBelievedOnlyWhenTheServerShowsIt) {
    PARLUNE_NEED_PULSE();
    // A switcher that exits with 0 and switches nothing.
    const std::string other = root + "/liar";
    fs::create_directories(other);
    // The fake switcher exits with 0 without touching the server, so the routing must check the
    // server's default itself.
    std::ofstream(other + "/swaplane") << "#!/bin/sh\nexit 0\n";
    fs::permissions(other + "/swaplane", fs::perms::owner_all);
    parlune::settings::properties().set(parlune::settings::prop::applicationPath,
                                        QString::fromStdString(other));
    std::vector<std::string> shown;
    routing::setFatalHandler(
        [&](const QString& message) { shown.push_back(message.toStdString()); });
    ASSERT_TRUE(routing::ensureCaptureSide(nullptr));
    routing::setQuibDefault();
    EXPECT_EQ(client.defaultSinkName(), "speaker");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("PARLUNE-01 did not become the default playback device"),
              std::string::npos)
        << shown[0];
}

TEST_F(Routing, TheStartupCheckRemembersTheSpeakerBeforeTheDeviceIsLoaded) {
    PARLUNE_NEED_PULSE();
    // The user listens on the second output.
    ASSERT_TRUE(client.setDefaultSink("headphones"));
    // The default is still "headphones" when startupCheck runs, so that is the output recorded to
    // return to.
    EXPECT_FALSE(routing::startupCheck(parlune::playdev::isParluneinPlayDeviceINI()));
    // A server that makes a newly loaded sink its default.
    ASSERT_TRUE(routing::ensureCaptureSide(nullptr));
    // Forced here, as a server that defaults to a newly loaded sink would do, so a snapshot taken
    // now would remember the virtual sink and not headphones.
    ASSERT_TRUE(client.setDefaultSink("parlune_01"));
    routing::startQuibDefault();
    EXPECT_EQ(client.defaultSinkName(), "parlune_01");
    routing::stopQuibRestore();
    // The restore returns to the output remembered before the device was loaded, not to the
    // default seen at start.
    EXPECT_EQ(client.defaultSinkName(), "headphones");
}

// The end of the run, in a process of its own (it runs once a process).
TEST_F(Routing, TheEndOfTheRunGivesBackTheBestOutputWhenTheRememberedOneIsGoneAndRunsOnce) {
    PARLUNE_NEED_PULSE();
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            const int64_t usb = client.loadModule(
                "module-null-sink",
                "sink_name=usbheadset sink_properties=device.description=USB_Headset");
            client.setDefaultSink("usbheadset");
            routing::startQuibDefault();
            if (client.defaultSinkName() != "parlune_01") std::exit(2);
            client.unloadModule(static_cast<uint32_t>(usb));  // unplugged during the run
            routing::stopAtExit();
            if (client.defaultSinkName() != "speaker") std::exit(3);
            client.setDefaultSink("parlune_01");
            routing::stopAtExit();  // a second way out: nothing runs again
            std::exit(client.defaultSinkName() == "parlune_01" ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
}
