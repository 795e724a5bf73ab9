// The soundboard's loader: every format the library writes here comes back as
// a mono tone of the same length and pitch at 16 and 48 kHz; what is not a
// sound, too long, too large or no regular file is refused with a reason
// (quickly, and without reading a sparse gigabyte); damaged files never give
// more than they hold or samples outside full scale.
#include "platform/audiolib/sound_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace parlune::audiolib {
namespace {

constexpr double kToneHz = 440.0;

// Writes `frames` frames of a 0.5-amplitude tone in every channel (or, with
// leftOnly, in the first channel and silence in the others) through
// libsndfile. False when the library cannot write that format here.
bool writeTone(const std::string& path, int format, int rate, int channels, long frames,
               bool leftOnly = false) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) return false;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (long f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] =
                leftOnly && c > 0
                    ? 0.0f
                    : static_cast<float>(0.5 * std::sin(2.0 * M_PI * kToneHz * f / rate));
    const bool ok = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && ok;
}

// Rising zero crossings per second over the middle of the sound (away from
// a lossy codec's edges).
double toneFrequency(const std::vector<float>& x, int rate) {
    const size_t from = x.size() / 4, to = x.size() * 3 / 4;
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

// Clears a FLAC file's sample count (its STREAMINFO says "unknown"), so its
// length is known only once it has been read.
void forgetFlacLength(const std::string& path) {
    std::string bytes = test::readFileBytes(path);
    ASSERT_EQ(bytes.compare(0, 4, "fLaC"), 0);
    // The 36-bit count: the low nibble of byte 21 and bytes 22 to 25.
    bytes[21] = static_cast<char>(bytes[21] & 0xF0);
    for (int i = 22; i < 26; ++i) bytes[i] = 0;
    ASSERT_TRUE(test::writeFileBytes(path, bytes));
}

struct FormatCase {
    const char* label;
    const char* extension;
    int format;
    int rate;
    int channels;
    double lengthSlack;  // seconds a codec may add or drop at the edges
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.label; }

class SoundFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SoundFormats, ComeBackAsMonoToneOfTheSameLengthAndPitch) {
    const FormatCase& c = GetParam();
    test::TempDir dir;
    const std::string path = dir.file(std::string("tone.") + c.extension);
    const double seconds = 1.5;
    if (!writeTone(path, c.format, c.rate, c.channels, std::lround(seconds * c.rate)))
        GTEST_SKIP() << "libsndfile cannot write " << c.label << " here";
    for (int target : {16000, 48000}) {
        SCOPED_TRACE(target);
        std::string why;
        const std::vector<float> sound = loadSound(path, target, 60.0, &why);
        ASSERT_FALSE(sound.empty()) << why;
        EXPECT_NEAR(sound.size() / static_cast<double>(target), seconds, c.lengthSlack);
        EXPECT_NEAR(toneFrequency(sound, target), kToneHz, 1.0);
        // The middle's level: a 0.5 tone has an RMS of 0.354 in any channel count.
        EXPECT_NEAR(test::rms(sound, sound.size() / 4, sound.size() * 3 / 4), 0.5 / std::sqrt(2.0),
                    0.02);
        EXPECT_LE(*std::max_element(sound.begin(), sound.end()), 1.0f);
        EXPECT_GE(*std::min_element(sound.begin(), sound.end()), -1.0f);
    }
}

constexpr double kExact = 2.0 / 16000;  // the conversion's rounding, nothing more
INSTANTIATE_TEST_SUITE_P(
    EveryFormatReadHere, SoundFormats,
    ::testing::Values(
        FormatCase{"Wav16Mono16k", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, kExact},
        FormatCase{"Wav16Stereo44k", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, kExact},
        FormatCase{"WavFloat48k", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, kExact},
        FormatCase{"Wav8Bit22k", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 22050, 1, kExact},
        FormatCase{"WavSixChannels", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 96000, 6, kExact},
        FormatCase{"Aiff24", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 32000, 2, kExact},
        FormatCase{"Flac16Stereo44k", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, kExact},
        FormatCase{"Flac24Mono8k", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8000, 1, kExact},
        FormatCase{"OggVorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 0.01},
        FormatCase{"OggOpus", "opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000, 2, 0.03},
        FormatCase{"Mp3", "mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 0.06},
        FormatCase{"Caf", "caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 44100, 1, kExact},
        FormatCase{"Au", "au", SF_FORMAT_AU | SF_FORMAT_ULAW, 8000, 1, kExact}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.label; });

// 44.1 kHz stereo to the mixer's rates: the length kept to the sample the
// ratio gives, the tone's pitch, and the channels averaged (a tone in one
// channel and silence in the other comes at half its level).
TEST(SoundLoader, ConvertsStereoAtAnyRateToMonoAtTheMixerRate) {
    test::TempDir dir;
    const std::string both = dir.file("both.wav"), left = dir.file("left.wav");
    const long frames = 44100 * 2 + 17;
    ASSERT_TRUE(writeTone(both, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames));
    ASSERT_TRUE(writeTone(left, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, frames, true));
    for (int target : {16000, 48000}) {
        SCOPED_TRACE(target);
        std::string why;
        const std::vector<float> sound = loadSound(both, target, 60.0, &why);
        const double expected = frames * static_cast<double>(target) / 44100;
        EXPECT_NEAR(static_cast<double>(sound.size()), expected, 1.0) << why;
        EXPECT_NEAR(toneFrequency(sound, target), kToneHz, 0.2);
        const std::vector<float> half = loadSound(left, target, 60.0, &why);
        ASSERT_EQ(half.size(), sound.size()) << why;
        EXPECT_NEAR(test::rms(half, half.size() / 4, half.size() * 3 / 4),
                    test::rms(sound, sound.size() / 4, sound.size() * 3 / 4) / 2, 0.005);
    }
    // A length the header does not tell is found by reading.
    const std::string unsaid = dir.file("unsaid.flac");
    ASSERT_TRUE(writeTone(unsaid, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, frames));
    forgetFlacLength(unsaid);
    std::string unsaidWhy;
    EXPECT_EQ(loadSound(unsaid, 44100, 60.0, &unsaidWhy).size(), static_cast<size_t>(frames))
        << unsaidWhy;

    // At its own rate a mono file is taken sample for sample.
    const std::string mono = dir.file("mono.wav");
    const std::vector<float> tone = test::sine(4800, kToneHz, 48000);
    ASSERT_TRUE(test::writeWav(mono, tone, 48000));
    std::string why;
    const std::vector<float> same = loadSound(mono, 48000, 60.0, &why);
    ASSERT_EQ(same.size(), tone.size()) << why;
    for (size_t i = 0; i < tone.size(); ++i) ASSERT_NEAR(same[i], tone[i], 1.0 / 32768) << i;
}

// A float file's NaN, infinities and samples beyond full scale: silenced or
// clamped before and after the conversion, so neither a sinc filter nor the
// mix ever sees them.
TEST(SoundLoader, DamagedSamplesBecomeSilenceOrFullScale) {
    test::TempDir dir;
    const std::string path = dir.file("wild.wav");
    std::vector<float> samples = test::sine(44100, kToneHz, 44100, 0.5);
    samples[1000] = std::numeric_limits<float>::quiet_NaN();
    samples[2000] = std::numeric_limits<float>::infinity();
    samples[3000] = -std::numeric_limits<float>::infinity();
    for (size_t i = 5000; i < 5100; ++i) samples[i] = 40.0f;
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_write_float(file, samples.data(), static_cast<sf_count_t>(samples.size())),
              static_cast<sf_count_t>(samples.size()));
    sf_close(file);
    for (int target : {44100, 48000}) {
        SCOPED_TRACE(target);
        std::string why;
        const std::vector<float> sound = loadSound(path, target, 60.0, &why);
        ASSERT_FALSE(sound.empty()) << why;
        EXPECT_TRUE(test::allFinite(sound));
        EXPECT_LE(*std::max_element(sound.begin(), sound.end()), 1.0f);
        EXPECT_GE(*std::min_element(sound.begin(), sound.end()), -1.0f);
        // Far from the damage the tone is untouched.
        EXPECT_NEAR(toneFrequency(std::vector<float>(sound.begin() + sound.size() / 2, sound.end()),
                                  target),
                    kToneHz, 1.0);
    }
}

// A canonical 44-byte WAV header for 16-bit mono at 48 kHz whose data chunk
// claims dataBytes (the file may hold fewer).
std::string wavHeader(uint32_t dataBytes) {
    std::string h;
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](uint16_t v) {
        h += static_cast<char>(v & 0xFF);
        h += static_cast<char>(v >> 8);
    };
    h += "RIFF";
    u32(36 + dataBytes);
    h += "WAVEfmt ";
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(48000);
    u32(96000);
    u16(2);
    u16(16);
    h += "data";
    u32(dataBytes);
    return h;
}

// A file of `bytes` bytes that starts with `head` and is a hole after it
// (no disk used).
void makeSparse(const std::string& path, const std::string& head, uint64_t bytes) {
    ASSERT_TRUE(test::writeFileBytes(path, head));
    std::filesystem::resize_file(path, bytes);
}

struct Refusal {
    const char* label;
    std::function<std::string(const test::TempDir&)> make;  // the path to load
    const char* because;                                    // a part of the reason
};

// Everything refused says why in a sentence naming the file and gives no
// samples; a FIFO never blocks the open (the test would hang).
TEST(SoundLoader, RefusesWhatIsNoSoundOrTooMuchOfOne) {
    const std::vector<Refusal> cases = {
        {"missing", [](const test::TempDir& d) { return d.file("gone.wav"); }, "is not there"},
        {"folder",
         [](const test::TempDir& d) {
             std::filesystem::create_directory(d.file("sounds.wav"));
             return d.file("sounds.wav");
         },
         "is a folder"},
        {"fifo",
         [](const test::TempDir& d) {
             ::mkfifo(d.file("pipe.wav").c_str(), 0600);
             return d.file("pipe.wav");
         },
         "not a regular file"},
        {"device", [](const test::TempDir&) { return std::string("/dev/zero"); },
         "not a regular file"},
        {"zero bytes",
         [](const test::TempDir& d) {
             test::writeFileBytes(d.file("nothing.wav"), "");
             return d.file("nothing.wav");
         },
         "is not a sound file"},
        {"text",
         [](const test::TempDir& d) {
             std::string text;
             for (int i = 0; i < 200; ++i)
                 text += "This is not a song, it is line " + std::to_string(i) + ".\n";
             test::writeFileBytes(d.file("notes.mp3"), text);
             return d.file("notes.mp3");
         },
         "is not a sound file"},
        {"picture",
         [](const test::TempDir& d) {
             const char signature[] =
                 "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0";
             std::string png(signature, sizeof signature - 1);
             png += std::string(4000, '\x5a');
             test::writeFileBytes(d.file("cover.png"), png);
             return d.file("cover.png");
         },
         "is not a sound file"},
        {"header cut short",
         [](const test::TempDir& d) {
             test::writeFileBytes(d.file("cut.wav"), wavHeader(96000).substr(0, 30));
             return d.file("cut.wav");
         },
         "is not a sound file"},
        {"no frames",
         [](const test::TempDir& d) {
             test::writeFileBytes(d.file("silent.wav"), wavHeader(0));
             return d.file("silent.wav");
         },
         "is empty"},
        {"sparse gigabyte",
         [](const test::TempDir& d) {
             makeSparse(d.file("huge.wav"), wavHeader(uint32_t{1} << 30), (uint64_t{1} << 30) + 44);
             return d.file("huge.wav");
         },
         "larger than 256 MiB"},
        // Under the byte limit but 35 minutes long by its header: refused
        // before its 200 MB are read.
        {"sparse long",
         [](const test::TempDir& d) {
             makeSparse(d.file("long.wav"), wavHeader(200000000), 200000044);
             return d.file("long.wav");
         },
         "is 34 min 43 s long; a sound may last at most 1 min."},
        {"a real 90 s",
         [](const test::TempDir& d) {
             writeTone(d.file("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, 8000 * 90);
             return d.file("long.flac");
         },
         "is 1 min 30 s long"},
        {"90 s of unknown length",
         [](const test::TempDir& d) {
             writeTone(d.file("unsaid.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1,
                       8000 * 90);
             forgetFlacLength(d.file("unsaid.flac"));
             return d.file("unsaid.flac");
         },
         "is too long; a sound may last at most 1 min."},
    };
    test::TempDir dir;
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = c.make(dir);
        std::string why;
        const std::vector<float> sound = loadSound(path, 48000, 60.0, &why);
        EXPECT_TRUE(sound.empty());
        EXPECT_NE(why.find(c.because), std::string::npos) << why;
        const std::string name = std::filesystem::path(path).filename().string();
        EXPECT_EQ(why.rfind("\"" + name + "\" ", 0), 0u) << why;
        EXPECT_EQ(why.back(), '.') << why;
    }
}

TEST(SoundLoader, RefusesRatesItCannotConvertTo) {
    test::TempDir dir;
    const std::string path = dir.file("tone.wav");
    ASSERT_TRUE(test::writeWav(path, test::sine(1600, kToneHz, 16000), 16000));
    for (int rate : {0, -48000, 4000, 400000}) {
        SCOPED_TRACE(rate);
        std::string why;
        EXPECT_TRUE(loadSound(path, rate, 60.0, &why).empty());
        EXPECT_NE(why.find("cannot be converted to " + std::to_string(rate) + " Hz"),
                  std::string::npos)
            << why;
    }
    std::string why;
    EXPECT_TRUE(loadSound(path, 16000, 0.0, &why).empty());
    EXPECT_FALSE(why.empty());
    // A limit is a limit: 0.1 s is allowed, one frame more is not; no limit
    // at all is one.
    EXPECT_EQ(loadSound(path, 16000, 0.1, &why).size(), 1600u) << why;
    EXPECT_EQ(loadSound(path, 16000, std::numeric_limits<double>::infinity(), &why).size(), 1600u)
        << why;
    EXPECT_TRUE(loadSound(path, 16000, 0.0999, &why).empty());
    EXPECT_NE(why.find("long"), std::string::npos) << why;
}

// Compressed files with bytes overwritten in the middle, and cut in half:
// whatever the decoder makes of them is refused or finite, within full
// scale and no longer than the sound was; nothing crashes or hangs.
TEST(SoundLoader, DamagedCompressedFilesNeverGiveMoreThanTheyHold) {
    struct Damaged {
        const char* extension;
        int format;
    };
    const Damaged formats[] = {{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                               {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
                               {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
                               {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III}};
    test::TempDir dir;
    for (const Damaged& f : formats) {
        const std::string whole = dir.file(std::string("whole.") + f.extension);
        if (!writeTone(whole, f.format, 48000, 2, 48000 * 2)) continue;
        const std::string bytes = test::readFileBytes(whole);
        std::string scrambled = bytes, zeroed = bytes;
        uint32_t noise = 12345;
        for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 512 && i < bytes.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            scrambled[i] = static_cast<char>(noise >> 24);
            zeroed[i] = '\0';
        }
        const std::pair<const char*, std::string> damages[] = {
            {"scrambled", scrambled},
            {"zeroed", zeroed},
            {"half", bytes.substr(0, bytes.size() / 2)},
            {"head only", bytes.substr(0, std::min<size_t>(bytes.size(), 200))}};
        for (const auto& [kind, content] : damages) {
            SCOPED_TRACE(std::string(f.extension) + " " + kind);
            const std::string path = dir.file(std::string(kind) + "." + f.extension);
            ASSERT_TRUE(test::writeFileBytes(path, content));
            std::string why;
            const std::vector<float> sound = loadSound(path, 16000, 60.0, &why);
            if (sound.empty()) {
                EXPECT_FALSE(why.empty());
                continue;
            }
            EXPECT_TRUE(test::allFinite(sound));
            EXPECT_LE(sound.size(), 16000u * 2 + 16000 / 10);
            EXPECT_LE(*std::max_element(sound.begin(), sound.end()), 1.0f);
            EXPECT_GE(*std::min_element(sound.begin(), sound.end()), -1.0f);
        }
    }
}

}  // namespace
}  // namespace parlune::audiolib
