/*
 * Implements the suite's shared helpers: WAV input and output through libsndfile, synthetic
 * signals, level measures, temporary folders, whole-file input and output, and the checks for the
 * private audio server. Float and 16-bit access share one read and one write template, and the
 * overloads above pick the libsndfile call by sample type. The F0 and offset measures pass through
 * to tools code or to an external script, and the audio-server checks read environment variables
 * and run pactl or the restart script.
 */
#include "tests/support/test_support.h"

#include "tests/support/run_program.h"
#include "tools/lib/signal_measures.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace parlune::test {

std::string speechSamplePath() { return PARLUNE_SPEECH_WAV; }
std::string speechExcerptPath() { return PARLUNE_SPEECH_EXCERPT_WAV; }

namespace {

// libsndfile's float calls scale to -1..1; its short calls pass 16-bit samples
// through as they are.
sf_count_t readFrames(SNDFILE* file, float* out, sf_count_t frames) {
    return sf_readf_float(file, out, frames);
}
sf_count_t readFrames(SNDFILE* file, short* out, sf_count_t frames) {
    return sf_readf_short(file, out, frames);
}
sf_count_t writeFrames(SNDFILE* file, const float* in, sf_count_t frames) {
    return sf_writef_float(file, in, frames);
}
sf_count_t writeFrames(SNDFILE* file, const short* in, sf_count_t frames) {
    return sf_writef_short(file, in, frames);
}

// An unopenable file gives an empty vector and leaves rate and channels as they were; otherwise
// the result is trimmed to the frames actually read, so a short read leaves no zero tail.
template <typename Sample>
std::vector<Sample> readSamples(const std::string& path, int* rate, int* channels) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return {};
    if (rate) *rate = info.samplerate;
    if (channels) *channels = info.channels;
    std::vector<Sample> samples(static_cast<size_t>(info.frames) * info.channels);
    sf_count_t got = readFrames(file, samples.data(), info.frames);
    samples.resize(static_cast<size_t>(got) * info.channels);
    sf_close(file);
    return samples;
}

template <typename Sample>
bool writeSamples(const std::string& path, const std::vector<Sample>& samples, int rate,
                  int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    // Always 16-bit PCM WAV, whatever the sample type; float samples are converted by libsndfile
    // on the way.
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    // A trailing partial frame is dropped, and success needs every frame written.
    sf_count_t frames = static_cast<sf_count_t>(samples.size() / channels);
    bool ok = writeFrames(file, samples.data(), frames) == frames;
    sf_close(file);
    return ok;
}

}  // namespace

Wav readWav(const std::string& path) {
    Wav wav;
    wav.samples = readSamples<float>(path, &wav.rate, &wav.channels);
    return wav;
}

bool writeWav(const std::string& path, const std::vector<float>& samples, int rate, int channels) {
    return writeSamples(path, samples, rate, channels);
}

std::vector<short> readPcm16(const std::string& path, int* rate) {
    return readSamples<short>(path, rate, nullptr);
}

bool writePcm16(const std::string& path, const std::vector<short>& samples, int rate,
                int channels) {
    return writeSamples(path, samples, rate, channels);
}

std::vector<float> voicedSignal(int length, double periodSamples, int rate) {
    std::vector<double> excitation(length, 0.0);
    // Impulses fall at the floor of each multiple of the period, e.g. period 340 gives samples 0,
    // 340, 680, and so on.
    for (double t = 0; t < length; t += periodSamples) excitation[static_cast<size_t>(t)] = 1.0;
    // Two resonators in cascade (700 Hz and 1200 Hz, 100 Hz bandwidth).
    std::vector<double> y = excitation;
    for (double formantHz : {700.0, 1200.0}) {
        // Pole radius from the 100 Hz bandwidth: at 16 kHz r = exp(-π·100/16000) ≈ 0.9806. Each
        // pass computes y[n] = x[n] − a1·y[n−1] − a2·y[n−2] in place, so the second formant
        // filters the first one's output.
        double r = std::exp(-M_PI * 100.0 / rate);
        double a1 = -2 * r * std::cos(2 * M_PI * formantHz / rate), a2 = r * r;
        double y1 = 0, y2 = 0;
        for (int n = 0; n < length; ++n) {
            double v = y[n] - a1 * y1 - a2 * y2;
            y2 = y1;
            y1 = v;
            y[n] = v;
        }
    }
    // Starting just above zero keeps a silent or empty signal from dividing by zero; the output's
    // largest magnitude becomes 0.5.
    double peak = 1e-12;
    for (double v : y) peak = std::max(peak, std::fabs(v));
    std::vector<float> out(length);
    for (int n = 0; n < length; ++n) out[n] = static_cast<float>(0.5 * y[n] / peak);
    return out;
}

std::vector<float> sine(int length, double freqHz, int rate, double amplitude) {
    std::vector<float> out(length);
    for (int n = 0; n < length; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(2 * M_PI * freqHz * n / rate));
    return out;
}

std::vector<float> whiteNoise(size_t length, uint32_t seed) {
    std::vector<float> x(length);
    for (auto& v : x) {
        // Unsigned arithmetic wraps modulo 2^32; the top 24 bits (0 to 2^24−1), divided by 2^23
        // and less 1, give values in [−1, 1), e.g. 2^23 gives 0.
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / float(1 << 23) - 1.0f;
    }
    return x;
}

double medianF0(const std::vector<float>& x, int rate, double minHz, double maxHz) {
    return tools::medianF0(x, rate, minHz, maxHz);
}

double voiceF0(const std::string& wavPath, int* frames) {
    const ProgramResult r = runProgram(
        {"bash", std::string(PARLUNE_SOURCE_DIR) + "/scripts/measure/voice-f0.sh", wavPath});
    double hz = 0;
    int inBand = 0;
    // The script must exit 0 and print a frequency and a frame count; otherwise 0 is returned and
    // frames is left alone.
    if (r.exitCode != 0 || std::sscanf(r.output.c_str(), "%lf %d", &hz, &inBand) != 2) return 0.0;
    if (frames) *frames = inBand;
    return hz;
}

long findOffset(const std::vector<float>& signal, const std::vector<float>& probe) {
    return tools::findOffset(signal, probe);
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    // The default SIZE_MAX end is clamped to the whole vector; an empty or reversed range gives 0,
    // and the squares are summed in double.
    to = std::min(to, x.size());
    if (from >= to) return 0.0;
    double sum = 0;
    for (size_t n = from; n < to; ++n) sum += double(x[n]) * x[n];
    return std::sqrt(sum / (to - from));
}

bool allFinite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

TempDir::TempDir() {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/parlune test XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("no temporary folder");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the stream failed, so the iterator range yields nothing.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Old content is truncated; false when opening, writing or flushing failed.
    return static_cast<bool>(out.flush());
}

bool pulseRequired() {
    const char* v = std::getenv("PARLUNE_REQUIRE_PULSE");
    // Only the exact value 1 counts.
    return v && std::string(v) == "1";
}

bool pulseAvailable() { return runProgram({"pactl", "info"}, {}, 10000).exitCode == 0; }

bool canRestartPrivateServer() {
    const char* ctl = std::getenv("PRIVATE_PULSE_CTL");
    // The control script's path must be non-empty; the folder variable only has to be set.
    return ctl && *ctl && std::getenv("PRIVATE_PULSE_DIR");
}

bool restartPrivateServer() {
    if (!canRestartPrivateServer()) return false;
    return runProgram({"bash", std::getenv("PRIVATE_PULSE_CTL"), "restart"}, {}, 20000).exitCode ==
           0;
}

}  // namespace parlune::test
