#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/test_support.h"
#include "voice/morph_unit.h"
#include "voice/stream_morph.h"

namespace {

namespace fs = std::filesystem;
using parlune::test::readFileBytes;
using parlune::test::readWav;

int run(std::vector<std::string> args) {
    args.insert(args.begin(), parlune::test::binPath("parlune-render"));
    return parlune::test::runProgram(args).exitCode;
}

parlune::test::ProgramResult runFull(std::vector<std::string> args) {
    args.insert(args.begin(), parlune::test::binPath("parlune-render"));
    return parlune::test::runProgram(args);
}

// A WAV file byte by byte, so that a test can give it any header: `format` 1
// is 16-bit PCM, 3 is 32-bit float; `declaredBytes` is what the header says
// the data holds (a truncated file says more than it has).
std::string rawWav(uint32_t rate, uint16_t channels, uint16_t format, const std::string& data,
                   uint32_t declaredBytes) {
    const uint16_t bits = format == 3 ? 32 : 16;
    std::string out;
    auto u32 = [&](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); };
    out += "RIFF";
    u32(36 + declaredBytes);
    out += "WAVEfmt ";
    u32(16);
    u16(format);
    u16(channels);
    u32(rate);
    u32(rate * channels * (bits / 8));
    u16(static_cast<uint16_t>(channels * (bits / 8)));
    u16(bits);
    out += "data";
    u32(declaredBytes);
    return out + data;
}

std::string floatData(const std::vector<float>& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 4);
}

std::string pcmData(const std::vector<float>& samples) {
    std::string out;
    for (float v : samples) {
        const auto s = static_cast<int16_t>(std::lround(v * 32767.0f));
        out.append(reinterpret_cast<const char*>(&s), 2);
    }
    return out;
}

// Every test's files live in a folder of its own, removed at its end.
class Render : public ::testing::Test {
protected:
    std::string tempPath(const std::string& name) const { return dir_.file(name); }
    // Files written beside an output ("out.wav.XXXXXX") and left there.
    int partialFiles() const {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            count += entry.path().filename().string().find(".wav.") != std::string::npos;
        return count;
    }

private:
    parlune::test::TempDir dir_;
};

TEST_F(Render, PresetRendersTheSpeechSampleAsTheMorphUnitWould) {
    const std::string out = tempPath("robot.wav");
    ASSERT_EQ(run({"--preset", "robot", parlune::test::speechSamplePath(), out}), 0);
    const auto input = readWav(parlune::test::speechSamplePath());
    const auto output = readWav(out);
    ASSERT_EQ(output.rate, 16000);
    ASSERT_EQ(output.channels, 1);
    ASSERT_EQ(output.samples.size(), input.samples.size());
    EXPECT_TRUE(parlune::test::allFinite(output.samples));
    // ROBOT is cartoon, pad (0.7, 2.0): pitch 0.85, formant 2.0; the file holds
    // the same morph, quantised to 16 bits.
    const std::vector<float> expected =
        parlune::voice::morphSignal(input.samples, {true, 0.85f, 2.0f, 1});
    for (size_t i = 0; i < expected.size(); i += 97)
        ASSERT_NEAR(output.samples[i], std::max(-1.0f, std::min(1.0f, expected[i])), 1.0 / 16384)
            << i;
}

TEST_F(Render, OtherRatesAndChannelsAreConvertedTo16kMono) {
    const std::string in = tempPath("stereo44.wav");
    const std::vector<float> tone = parlune::test::sine(44100, 220, 44100);
    std::vector<float> stereo;
    for (float v : tone) stereo.insert(stereo.end(), {v, v});
    ASSERT_TRUE(parlune::test::writeWav(in, stereo, 44100, 2));
    const std::string out = tempPath("stereo44_out.wav");
    ASSERT_EQ(run({"--mode", "human", "--pitch", "1.2", "--formant", "1", in, out}), 0);
    const auto output = readWav(out);
    EXPECT_EQ(output.rate, 16000);
    EXPECT_EQ(output.channels, 1);
    EXPECT_NEAR(double(output.samples.size()), 16000.0, 2.0);
    EXPECT_TRUE(parlune::test::allFinite(output.samples));
}

TEST_F(Render, BadInputExitsWith2) {
    const std::string out = tempPath("never.wav");
    const std::string notWav = tempPath("not_a_wav.wav");
    std::ofstream(notWav) << "hello\n";
    const std::string speech = parlune::test::speechSamplePath();
    const std::vector<std::vector<std::string>> badArguments = {
        {"/nonexistent/in.wav", out},
        {notWav, out},
        {"--preset", "nobody", speech, out},
        {"--mode", "robotic", speech, out},
        {"--pitch", "abc", speech, out},
        {"--formant", speech},
        {"--frobnicate", speech, out},
        {speech},
        // Outside the pad's ranges (1e39 is no float: it used to print "pitch inf").
        {"--pitch", "1e39", speech, out},
        {"--pitch", "-1", speech, out},
        {"--pitch", "1e9", speech, out},
        {"--pitch", "0.6", speech, out},
        {"--formant", "2.6", speech, out},
        {"--formant", "-1", speech, out},
    };
    for (const auto& args : badArguments) {
        SCOPED_TRACE(::testing::PrintToString(args));
        EXPECT_EQ(run(args), 2);
    }
    EXPECT_EQ(run({"--help"}), 0);
}

// Inputs that are no audio file to render, and an output that is the input:
// each refused with exit code 2 and one line saying why, the files as they were.
TEST_F(Render, OddInputsAreRefusedAndNothingIsWritten) {
    const std::string out = tempPath("out.wav");
    const std::string in = tempPath("in.wav");
    const std::string tone = pcmData(parlune::test::sine(3200, 220, 16000, 0.3));
    const struct {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {"the same file twice",
         [&] { parlune::test::writeFileBytes(in, rawWav(16000, 1, 1, tone, tone.size())); },
         {in, in},
         "is the input"},
        {"the input by another name",
         [&] {
             parlune::test::writeFileBytes(in, rawWav(16000, 1, 1, tone, tone.size()));
             fs::create_directory(tempPath("sub"));
         },
         {in, tempPath("sub/../in.wav")},
         "is the input"},
        {"a hard link to the input",
         [&] {
             parlune::test::writeFileBytes(in, rawWav(16000, 1, 1, tone, tone.size()));
             fs::create_hard_link(in, out);
         },
         {in, out},
         "is the input"},
        // 2,100,000 Hz used to overflow the padding's arithmetic.
        {"a header rate above 768 kHz",
         [&] { parlune::test::writeFileBytes(in, rawWav(2100000, 1, 1, tone, tone.size())); },
         {in, out},
         "768000"},
        // 1 Hz would expand 3,200 frames to 51 million.
        {"a header rate of 1 Hz",
         [&] { parlune::test::writeFileBytes(in, rawWav(1, 1, 1, tone, tone.size())); },
         {in, out},
         "1000"},
        {"a FIFO",
         [&] { ASSERT_EQ(mkfifo(in.c_str(), 0600), 0); },
         {in, out},
         "not a regular file"},
        {"a folder", [&] { fs::create_directory(in); }, {in, out}, "folder"},
        {"a link to /dev/zero",
         [&] { fs::create_symlink("/dev/zero", in); },
         {in, out},
         "not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(in);
        fs::remove_all(out);
        fs::remove_all(tempPath("sub"));
        c.make();
        const std::string before = fs::is_regular_file(in) ? readFileBytes(in) : "";
        const auto result = runFull(c.args);
        EXPECT_EQ(result.exitCode, 2) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        if (fs::is_regular_file(in)) {
            EXPECT_EQ(readFileBytes(in), before);
        }
        EXPECT_EQ(partialFiles(), 0);
    }
}

// A write that fails leaves an older OUT.wav as it was, and says so with a
// non-zero exit: a full disk (a file size limit here) and an output that
// cannot be replaced (a folder in its place).
TEST_F(Render, AFailedWriteKeepsTheOldOutputAndExitsNonZero) {
    const std::string in = tempPath("long.wav");
    ASSERT_TRUE(parlune::test::writeWav(in, parlune::test::sine(320000, 220, 16000, 0.3), 16000));
    const std::string out = tempPath("out.wav");
    const std::string old = rawWav(8000, 1, 1, pcmData(std::vector<float>(800, 0.1f)), 1600);
    ASSERT_TRUE(parlune::test::writeFileBytes(out, old));

    // Written files stop at 200 kB; the limit's signal is ignored (and so it
    // stays in the child), so the writes fail with EFBIG as on a full disk.
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    const auto full = parlune::test::runProgram(
        {"prlimit", "--fsize=200000", parlune::test::binPath("parlune-render"), in, out});
    signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(full.exitCode, 1) << full.output;
    EXPECT_NE(full.output.find("cannot"), std::string::npos) << full.output;
    EXPECT_TRUE(readFileBytes(out) == old);  // not printed: a WAV file

    const std::string folder = tempPath("folder.wav");
    fs::create_directory(folder);
    ASSERT_TRUE(parlune::test::writeFileBytes(folder + "/inside", "kept"));
    const auto blocked = runFull({in, folder});
    EXPECT_EQ(blocked.exitCode, 1) << blocked.output;
    EXPECT_EQ(readFileBytes(folder + "/inside"), "kept");

    EXPECT_EQ(partialFiles(), 0);
}

// One NaN and one infinity in a float file: silence for a moment, at any
// rate. Away from 16 kHz the conversion's resampler used to spread them into
// a full-scale click.
TEST_F(Render, NonFiniteSamplesBecomeSilenceAtEveryRate) {
    for (const int rate : {16000, 44100}) {
        SCOPED_TRACE(rate);
        std::vector<float> samples = parlune::test::sine(rate / 2, 220, rate, 0.1);
        samples[samples.size() / 3] = std::numeric_limits<float>::quiet_NaN();
        samples[samples.size() / 2] = std::numeric_limits<float>::infinity();
        const std::string in = tempPath("nan.wav");
        const std::string out = tempPath("nan_out.wav");
        const std::string data = floatData(samples);
        ASSERT_TRUE(parlune::test::writeFileBytes(in, rawWav(rate, 1, 3, data, data.size())));
        const auto result = runFull({"--mode", "human", in, out});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const auto output = readWav(out);
        ASSERT_FALSE(output.samples.empty());
        float peak = 0;
        for (float v : output.samples) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, 0.5f);
    }
}

// A file cut short renders what it holds, with a warning.
TEST_F(Render, ATruncatedFileRendersWithAWarning) {
    const std::string in = tempPath("cut.wav");
    const std::string out = tempPath("cut_out.wav");
    const std::string data = pcmData(parlune::test::sine(8000, 220, 16000, 0.3));
    ASSERT_TRUE(parlune::test::writeFileBytes(in, rawWav(16000, 1, 1, data, 2 * data.size())));
    const auto result = runFull({in, out});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("warning"), std::string::npos) << result.output;
    EXPECT_EQ(readWav(out).samples.size(), 8000u);
}

// Outputs that cannot be written: a write that fails, exit code 1 (as a full
// disk), one line saying why, and nothing left anywhere; a FIFO, device or
// folder in OUT.wav's place is refused before any work and never replaced.
TEST_F(Render, OutputsThatCannotBeWrittenExitWith1AndWriteNothing) {
    const std::string speech = parlune::test::speechSamplePath();
    const std::string readOnly = tempPath("read-only");
    fs::create_directory(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const struct {
        const char* what;
        std::function<void()> make;
        std::string out;
        const char* message;
        bool skipAsRoot;  // root writes into a read-only folder anyway
    } cases[] = {
        {"a missing folder", [] {}, tempPath("missing/out.wav"), "No such file", false},
        {"a read-only folder", [] {}, readOnly + "/out.wav", "Permission denied", true},
        {"a place no file can be made", [] {}, "/proc/parlune-render-out.wav", "cannot write",
         false},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(tempPath("fifo.wav").c_str(), 0600), 0); },
         tempPath("fifo.wav"), "it is a FIFO", false},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", tempPath("null.wav")); },
         tempPath("null.wav"), "it is a device", false},
        {"a folder", [&] { fs::create_directory(tempPath("folder.wav")); }, tempPath("folder.wav"),
         "it is a folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.skipAsRoot && geteuid() == 0) continue;
        c.make();
        for (const bool lowLatency : {false, true}) {
            std::vector<std::string> args = {speech, c.out};
            if (lowLatency) args.insert(args.begin(), "--low-latency");
            const auto result = runFull(args);
            EXPECT_EQ(result.exitCode, 1) << result.output;
            EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
            EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1)
                << result.output;
        }
    }
    EXPECT_TRUE(fs::is_fifo(tempPath("fifo.wav")));
    EXPECT_TRUE(fs::is_symlink(tempPath("null.wav")));
    EXPECT_TRUE(fs::is_empty(tempPath("folder.wav")));
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_EQ(partialFiles(), 0);
    fs::permissions(readOnly, fs::perms::owner_all);
}

// A file wider than the audio library opens (32 channels) is mixed whole:
// eight of 40 channels carrying five times a tone mix to the tone itself, so
// the render matches the tone's own, in both modes of rendering.
TEST_F(Render, InputsWiderThan32ChannelsMixEveryChannel) {
    constexpr int kChannels = 40;
    for (const int rate : {16000, 44100}) {
        const std::vector<float> tone = parlune::test::sine(rate / 2, 220, rate, 0.15);
        std::vector<float> wide;
        for (float v : tone)
            for (int c = 0; c < kChannels; ++c) wide.push_back(c >= 32 ? 5.0f * v : 0.0f);
        const std::string wideIn = tempPath("wide.wav"), monoIn = tempPath("mono.wav");
        ASSERT_TRUE(parlune::test::writeWav(wideIn, wide, rate, kChannels));
        ASSERT_TRUE(parlune::test::writeWav(monoIn, tone, rate));
        for (const bool lowLatency : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (lowLatency ? " Hz, low latency" : " Hz"));
            std::vector<std::string> options = {"--preset", "alice"};
            if (lowLatency) options.push_back("--low-latency");
            auto withFiles = [&](const std::string& in, const std::string& out) {
                std::vector<std::string> args = options;
                args.insert(args.end(), {in, out});
                return args;
            };
            ASSERT_EQ(run(withFiles(wideIn, tempPath("wide_out.wav"))), 0);
            ASSERT_EQ(run(withFiles(monoIn, tempPath("mono_out.wav"))), 0);
            const auto fromWide = readWav(tempPath("wide_out.wav"));
            const auto fromMono = readWav(tempPath("mono_out.wav"));
            ASSERT_EQ(fromWide.samples.size(), fromMono.samples.size());
            ASSERT_GT(parlune::test::rms(fromMono.samples), 0.01);
            double largest = 0.0;
            for (size_t i = 0; i < fromMono.samples.size(); ++i)
                largest =
                    std::max(largest, double(std::fabs(fromWide.samples[i] - fromMono.samples[i])));
            EXPECT_LT(largest, 0.01);
        }
    }
}

// --low-latency keeps the file's rate and renders what the streaming morph
// gives for it, lined up with the input and as long, at 16 and 48 kHz, in
// both voices. Four seconds of speech show it as well as the whole sample.
TEST_F(Render, LowLatencyRendersAtTheFilesOwnRate) {
    const std::string speech = parlune::test::speechExcerptPath();
    const std::string speech48 = tempPath("speech48.wav");
    ASSERT_EQ(parlune::test::runProgram({"sox", "-D", speech, "-r", "48000", speech48}).exitCode,
              0);
    const struct {
        const char* preset;
        parlune::voice::MorphParams params;  // the preset's controls
    } voices[] = {{"alice", {false, 1.4f, 1.15f, 3}}, {"goblin", {true, 1.4f, 0.75f, 3}}};
    for (const std::string& in : {speech, speech48}) {
        const auto input = readWav(in);
        for (const auto& voice : voices) {
            SCOPED_TRACE(std::to_string(input.rate) + " Hz, " + voice.preset);
            const std::string out = tempPath("low.wav");
            const auto result = runFull({"--low-latency", "--preset", voice.preset, in, out});
            ASSERT_EQ(result.exitCode, 0) << result.output;
            EXPECT_NE(result.output.find(std::to_string(input.rate) + " Hz, low latency"),
                      std::string::npos)
                << result.output;
            const auto output = readWav(out);
            ASSERT_EQ(output.rate, input.rate);
            ASSERT_EQ(output.channels, 1);
            ASSERT_EQ(output.samples.size(), input.samples.size());
            // The same morph run here, its look-ahead dropped.
            parlune::voice::StreamMorph morph;
            morph.setControls(voice.params);
            ASSERT_TRUE(morph.prepare(input.rate, 256));
            const size_t latency = static_cast<size_t>(morph.latencyFrames());
            std::vector<float> expected = input.samples;
            expected.resize(input.samples.size() + latency, 0.0f);
            for (size_t at = 0; at < expected.size(); at += 256)
                morph.process(expected.data() + at, expected.data() + at,
                              static_cast<int>(std::min<size_t>(256, expected.size() - at)));
            for (size_t i = 0; i < output.samples.size(); i += 7)
                ASSERT_NEAR(output.samples[i], expected[i + latency], 1.0 / 16384) << i;
        }
    }
    // Rates the streaming morph does not take are refused as bad input.
    const std::string slow = tempPath("slow.wav");
    ASSERT_TRUE(parlune::test::writeWav(slow, parlune::test::sine(4000, 220, 4000, 0.3), 4000));
    const auto refused = runFull({"--low-latency", slow, tempPath("slow_out.wav")});
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(refused.output.find("8,000 to 192,000 Hz"), std::string::npos) << refused.output;
    EXPECT_FALSE(fs::exists(tempPath("slow_out.wav")));
    EXPECT_EQ(partialFiles(), 0);

    // An effect comes after the morph, at the file's rate.
    const std::string plain = tempPath("plain.wav"), echoed = tempPath("echoed.wav");
    ASSERT_EQ(run({"--low-latency", "--preset", "robot", speech48, plain}), 0);
    ASSERT_EQ(run({"--low-latency", "--preset", "robot", "--echo", speech48, echoed}), 0);
    const auto withoutEcho = readWav(plain), withEcho = readWav(echoed);
    EXPECT_EQ(withEcho.rate, 48000);
    ASSERT_EQ(withEcho.samples.size(), withoutEcho.samples.size());
    EXPECT_NE(withEcho.samples, withoutEcho.samples);
    EXPECT_TRUE(parlune::test::allFinite(withEcho.samples));
}

}  // namespace
