// A take in the low-latency mode: converted to 48 kHz mono, heard and
// exported at the converted file's own rate through the streaming morph and
// the effects, as parlune-render --low-latency renders a file (the export
// carries the morph's look-ahead at its start, the renderer drops it); the
// mode is read at each run. On the in-process backend and the WAV writer.
#include "engine_test_fixture.h"

#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "voice/stream_morph.h"

#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace parlune::engine::testing {
namespace {

constexpr int kTakeRate = 48000;
constexpr size_t kBlock = 1024;

size_t wholeBlocks(size_t frames) { return (frames + kBlock - 1) / kBlock * kBlock; }

// The streaming morph's look-ahead at `rate` in the mode `params` selects.
int lookAhead(int rate, const voice::MorphParams& params) {
    voice::StreamMorph morph;
    morph.setControls(params);
    EXPECT_TRUE(morph.prepare(rate, 256));
    return morph.latencyFrames();
}

class LowLatencyTakes : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_TRUE(folder_.isValid());
        store().set(settings::prop::isLowLatency, true);
        store().set(settings::prop::applicationPathREC, path("recorded.wav"));
        store().set(settings::prop::applicationPathREC16khz, path("recorded16khz.wav"));
        store().set(settings::prop::fname, path("export.wav"));
    }
    void TearDown() override {
        store().clear(settings::prop::isLowLatency);
        EngineTest::TearDown();
    }
    QString path(const char* name) const { return folder_.filePath(name); }
    std::string stdPath(const char* name) const { return path(name).toStdString(); }

    // The microphone's take: a voice at 150 Hz, `ms` long, at `rate` on
    // `channels` equal channels.
    void writeTake(int ms, int rate = kTakeRate, int channels = 1) {
        const std::vector<float> mono = test::voicedSignal(rate / 1000 * ms, rate / kVoiceHz, rate);
        std::vector<float> interleaved;
        for (float v : mono) interleaved.insert(interleaved.end(), size_t(channels), v);
        ASSERT_TRUE(test::writeWav(stdPath("recorded.wav"), interleaved, rate, channels));
    }
    void setVoice(const voice::MorphParams& params) {
        store().set(settings::prop::isCartoonMorph, params.isCartoonMorph);
        store().set(settings::prop::pitch, double(params.pitch));
        store().set(settings::prop::formant, double(params.formant));
    }

    static constexpr double kVoiceHz = 150.0;
    QTemporaryDir folder_;
};

TEST_F(LowLatencyTakes, ConversionGives48kHzMonoOfTheWholeTake) {
    struct Case {
        int rate, channels, ms;
    };
    const Case cases[] = {{48000, 1, 1000}, {44100, 2, 1000}, {16000, 1, 700}, {48000, 2, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.ms);
        writeTake(c.ms, c.rate, c.channels);
        ASSERT_TRUE(runConvert());
        const test::Wav converted = test::readWav(stdPath("recorded16khz.wav"));
        EXPECT_EQ(converted.rate, kTakeRate);
        EXPECT_EQ(converted.channels, 1);
        // Every sample of the take, the last block padded.
        const size_t frames = size_t(std::ceil(double(c.rate / 1000 * c.ms) * kTakeRate / c.rate));
        EXPECT_EQ(converted.samples.size(), wholeBlocks(frames));
        if (c.ms >= 500) {
            EXPECT_NEAR(test::medianF0(converted.samples, kTakeRate), kVoiceHz, 3.0);
        }
    }

    // A 48 kHz mono take passes through unchanged.
    writeTake(1000);
    ASSERT_TRUE(runConvert());
    const std::vector<short> take = test::readPcm16(stdPath("recorded.wav"));
    std::vector<short> converted = test::readPcm16(stdPath("recorded16khz.wav"));
    ASSERT_EQ(converted.size(), wholeBlocks(take.size()));
    EXPECT_TRUE(std::all_of(converted.begin() + long(take.size()), converted.end(),
                            [](short v) { return v == 0; }));
    converted.resize(take.size());
    EXPECT_EQ(converted, take);
}

// The export's voice is the pitch control's, at the take's own rate, and the
// file holds the whole take behind the morph's look-ahead.
TEST_F(LowLatencyTakes, ExportRendersTheTakeAtItsRateThroughTheStreamingMorph) {
    writeTake(2000);
    ASSERT_TRUE(runConvert());
    for (float pitch : {0.8f, 1.4f}) {
        SCOPED_TRACE(pitch);
        const voice::MorphParams params{true, pitch, 1.5f, 1};
        setVoice(params);
        ASSERT_TRUE(runSave());
        const test::Wav exported = test::readWav(stdPath("export.wav"));
        EXPECT_EQ(exported.rate, kTakeRate);
        EXPECT_EQ(exported.channels, 1);
        EXPECT_EQ(exported.samples.size(),
                  wholeBlocks(size_t(2 * kTakeRate + lookAhead(kTakeRate, params))));
        const double ratio = test::medianF0(exported.samples, kTakeRate) / kVoiceHz;
        std::printf("low-latency export, cartoon pitch %.2f: F0 ratio %.4f\n", pitch, ratio);
        EXPECT_NEAR(ratio, pitch, 0.05 * pitch);
    }
}

// The window's export in this mode and parlune-render --low-latency render
// the same voice: shifted by the look-ahead the renderer drops, the samples
// agree to the 16-bit rounding (the renderer writes full scale as 32767).
TEST_F(LowLatencyTakes, ExportIsWhatTheRendererRendersBehindTheLookAhead) {
    struct Case {
        voice::MorphParams params;
        std::vector<std::string> options;
        settings::Key<bool> effectOn;
    };
    const Case cases[] = {
        {{true, 1.4f, 1.5f, 1},
         {"--mode", "cartoon", "--pitch", "1.4", "--formant", "1.5", "--echo"},
         settings::prop::isDspEchoBipassed},
        {{false, 1.3f, 1.1f, 1},
         {"--mode", "human", "--pitch", "1.3", "--formant", "1.1", "--tremolo"},
         settings::prop::isDspTremoloBipassed},
    };
    writeTake(2000);
    ASSERT_TRUE(runConvert());
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.options));
        writeInitialProperties(store());
        setVoice(c.params);
        store().set(c.effectOn, false);
        ASSERT_TRUE(runSave());

        std::vector<std::string> render{test::binPath("parlune-render"), "--low-latency"};
        render.insert(render.end(), c.options.begin(), c.options.end());
        render.insert(render.end(), {stdPath("recorded.wav"), stdPath("cli.wav")});
        const test::ProgramResult rendered = test::runProgram(render);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.output;

        int exportRate = 0, cliRate = 0;
        const std::vector<short> exported = test::readPcm16(stdPath("export.wav"), &exportRate);
        const std::vector<short> cli = test::readPcm16(stdPath("cli.wav"), &cliRate);
        EXPECT_EQ(exportRate, kTakeRate);
        EXPECT_EQ(cliRate, kTakeRate);
        ASSERT_EQ(cli.size(), size_t(2 * kTakeRate));
        const size_t shift = size_t(lookAhead(kTakeRate, c.params));
        ASSERT_GE(exported.size(), cli.size() + shift);
        int worst = 0;
        for (size_t i = 0; i < cli.size(); ++i)
            worst = std::max(worst, std::abs(int(exported[i + shift]) - int(cli[i])));
        std::printf("largest difference: %d\n", worst);
        EXPECT_LE(worst, 2);

        const double exportF0 =
            test::medianF0(test::readWav(stdPath("export.wav")).samples, kTakeRate, 50, 600);
        const double cliF0 =
            test::medianF0(test::readWav(stdPath("cli.wav")).samples, kTakeRate, 50, 600);
        std::printf("%s: F0 ratio export %.4f, renderer %.4f\n",
                    c.params.isCartoonMorph ? "cartoon" : "human", exportF0 / kVoiceHz,
                    cliF0 / kVoiceHz);
        EXPECT_NEAR(exportF0, cliF0, 0.01 * cliF0);
    }
}

// Switching the mode between runs switches the path: each run reads it at
// its start, and plays or exports the converted file at whatever rate it has.
TEST_F(LowLatencyTakes, EachRunReadsTheModeAtItsStart) {
    writeTake(1000, 44100, 2);
    setVoice({true, 1.4f, 1.5f, 1});
    struct Step {
        bool lowLatency;
        bool convert;  // else export
        int rate;      // of the file written
        size_t frames;
    };
    const size_t classic16k = 15 * kBlock;  // floor(1000 ms / 64 ms) blocks
    const size_t lowLatency48k = wholeBlocks(48000);
    const Step steps[] = {
        {true, true, 48000, lowLatency48k},
        {false, false, 16000, classic16k},  // the classic export of a 48 kHz take
        {false, true, 16000, classic16k},
        {true, false, 16000,
         wholeBlocks(classic16k + size_t(lookAhead(16000, {true, 1.4f, 1.5f, 1})))},
        {true, true, 48000, lowLatency48k},
        {true, false, 48000,
         wholeBlocks(size_t(lowLatency48k + lookAhead(48000, {true, 1.4f, 1.5f, 1})))},
    };
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(index++);
        store().set(settings::prop::isLowLatency, s.lowLatency);
        ASSERT_TRUE(s.convert ? runConvert() : runSave());
        const test::Wav written =
            test::readWav(stdPath(s.convert ? "recorded16khz.wav" : "export.wav"));
        EXPECT_EQ(written.rate, s.rate);
        EXPECT_EQ(written.samples.size(), s.frames);
        const double expectedHz = s.convert ? kVoiceHz : 1.4 * kVoiceHz;
        EXPECT_NEAR(test::medianF0(written.samples, s.rate), expectedHz, 0.05 * expectedHz);
    }
}

// The preview plays through the same chain as the export, at the take's
// rate, on a speaker; an export afterwards is the same file as before it.
TEST_F(LowLatencyTakes, PlaybackIsTheExportsVoiceAndLeavesExportsAsTheyWere) {
    writeTake(1000);
    ASSERT_TRUE(runConvert());
    setVoice({true, 1.4f, 1.5f, 1});
    store().set(settings::prop::isDspChorusBipassed, false);
    ASSERT_TRUE(runSave());
    const std::string first = test::readFileBytes(stdPath("export.wav"));

    const size_t pausesBefore = pauses().size();
    runPlay();
    // The converted take is 47 blocks, 1002 ms: floor(1002 / 36) passes.
    EXPECT_EQ(pauses().size() - pausesBefore, 27u);
    // The preview loops, the export goes on into silence: they agree on the
    // take's own length.
    const size_t take = wholeBlocks(kTakeRate);
    const std::vector<float> played = ip::played("Speaker");
    const test::Wav exported = test::readWav(stdPath("export.wav"));
    ASSERT_GE(played.size(), take);
    ASSERT_GE(exported.samples.size(), take);
    for (size_t i = 0; i < take; ++i) ASSERT_NEAR(played[i], exported.samples[i], 1.0 / 32768) << i;

    ASSERT_TRUE(runSave());
    EXPECT_EQ(test::readFileBytes(stdPath("export.wav")), first);
}

// A full disk (a file size limit, its signal ignored): the export and the
// conversion say so, and older files stay as they were.
TEST_F(LowLatencyTakes, AFailedWriteIsReportedAndKeepsTheOldFile) {
    writeTake(1000);
    ASSERT_TRUE(runConvert());
    const std::string converted = test::readFileBytes(stdPath("recorded16khz.wav"));
    const std::string old = "an older file";
    ASSERT_TRUE(test::writeFileBytes(stdPath("export.wav"), old));

    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = limit;
    small.rlim_cur = 48 * 1024;  // half a second at 48 kHz
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = runSave();
    const bool convertedAgain = runConvert();
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved);
    EXPECT_FALSE(convertedAgain);
    EXPECT_EQ(test::readFileBytes(stdPath("export.wav")), old);
    EXPECT_EQ(test::readFileBytes(stdPath("recorded16khz.wav")), converted);
    EXPECT_EQ(countLog("runSave: cannot write"), 1);
    EXPECT_EQ(countLog("runConvert: cannot write"), 1);
    EXPECT_EQ(QDir(folder_.path()).entryList(QDir::Files).size(), 3);
    EXPECT_TRUE(runSave());
}

}  // namespace
}  // namespace parlune::engine::testing
