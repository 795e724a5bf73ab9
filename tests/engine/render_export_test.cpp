// The command-line renderer and the window's export give the same audio for
// the same recording and settings; the renderer also keeps the recording's
// last partial block, so its file is as long as the recording.
#include "engine_test_fixture.h"

#include "tests/support/run_program.h"
#include "tests/support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

namespace parlune::engine::testing {
namespace {

// One recording setup with the renderer options that should match it. rate and channels describe
// the raw recording file, and cartoon, pitch and formant are the store settings that mirror
// --mode, --pitch and --formant.
struct RenderCase {
    int rate, channels;
    std::vector<std::string> options;
    bool cartoon;
    double pitch, formant;
    settings::Key<bool> bypassedOff;  // the effect flag the options switch on
};

TEST_F(EngineTest, RendererWritesWhatTheWindowExports) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The first case is 16 kHz mono, so the raw file is already the 16 kHz file. The second is
    // 44.1 kHz stereo, so the window goes through runConvert while the renderer still gets the raw
    // file.
    const RenderCase cases[] = {
        {16000,
         1,
         {"--mode", "human", "--pitch", "1.3", "--formant", "1.1", "--echo"},
         false,
         1.3,
         1.1,
         settings::prop::isDspEchoBipassed},
        {44100,
         2,
         {"--mode", "cartoon", "--pitch", "0.8", "--formant", "2", "--tremolo"},
         true,
         0.8,
         2.0,
         settings::prop::isDspTremoloBipassed},
    };
    for (const RenderCase& c : cases) {
        // Prints the option list, so a failure names the case it came from.
        SCOPED_TRACE(::testing::PrintToString(c.options));
        // The recording as the window holds it: raw, then converted if needed.
        const QString raw = folder.filePath("recorded.wav");
        const QString converted = folder.filePath("recorded16khz.wav");
        // c.rate * 2 samples make two seconds at the case's rate, whatever that rate is.
        const std::vector<float> mono = test::voicedSignal(c.rate * 2, c.rate / 160.0, c.rate);
        std::vector<float> interleaved;
        // Each mono value is repeated once per channel to make one interleaved frame. At 44100 Hz
        // stereo, 88200 values become 176400 floats.
        for (float v : mono) interleaved.insert(interleaved.end(), size_t(c.channels), v);
        ASSERT_TRUE(test::writeWav(raw.toStdString(), interleaved, c.rate, c.channels));

        // Resets the properties for each case, so no setting from the earlier case carries over
        // before this case's values are set.
        writeInitialProperties(store());
        store().set(settings::prop::isCartoonMorph, c.cartoon);
        store().set(settings::prop::pitch, c.pitch);
        store().set(settings::prop::formant, c.formant);
        store().set(c.bypassedOff, false);
        store().set(settings::prop::applicationPathREC, raw);
        // The conversion runs before runSave, so the converted file already exists when the window
        // exports.
        store().set(settings::prop::applicationPathREC16khz, c.rate == 16000 ? raw : converted);
        if (c.rate != 16000) runConvert();
        store().set(settings::prop::fname, folder.filePath("window.wav"));
        runSave();

        const QString cli = folder.filePath("cli.wav");
        // The renderer is always given the raw recording, never the converted one, so it has to do
        // any conversion itself to match the window.
        std::vector<std::string> render{test::binPath("parlune-render")};
        render.insert(render.end(), c.options.begin(), c.options.end());
        render.insert(render.end(), {raw.toStdString(), cli.toStdString()});
        const test::ProgramResult rendered = test::runProgram(render);
        ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
        const test::Wav fromWindow = test::readWav(folder.filePath("window.wav").toStdString());
        const test::Wav fromCli = test::readWav(cli.toStdString());
        // More than one second of export at 16 kHz, so the comparison below cannot pass on an
        // empty or near-empty file.
        ASSERT_GT(fromWindow.samples.size(), 16000u);
        ASSERT_EQ(fromCli.rate, fromWindow.rate);
        ASSERT_EQ(fromCli.channels, fromWindow.channels);
        EXPECT_EQ(fromCli.samples.size(), 2u * 16000u);  // 2 s at 16 kHz
        // The window's file may be shorter, so only the renderer's leading samples are compared.
        // The comparison is exact float equality, with no tolerance.
        ASSERT_GE(fromCli.samples.size(), fromWindow.samples.size());
        const std::vector<float> leading(fromCli.samples.begin(),
                                         fromCli.samples.begin() + fromWindow.samples.size());
        EXPECT_EQ(leading, fromWindow.samples);
    }
}

}  // namespace
}  // namespace parlune::engine::testing
