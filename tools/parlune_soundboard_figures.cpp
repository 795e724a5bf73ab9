// parlune-soundboard-figures: the soundboard's, the mute's and the noise
// suppression's figures in a live run against an audio server, printed as
// lines the figures script reads.
//   --figure onset  a voiced burst played from slot 0, `--tries` times: each
//                   onset on PARLUNE-01's monitor after a marker written
//                   straight into PARLUNE-01 at the moment of the call (the
//                   latency script's burst method); median and 95th percentile
//   --figure mute   a 300 Hz tone on the microphone, muted and unmuted every
//                   400 ms: the largest sample step on PARLUNE-01's monitor
//                   beyond the steady tone's own (dBFS)
//   --figure noise  speech with a fan's noise on the microphone, once with
//                   the suppression off and once on: the noise in the pauses,
//                   the voice's F0 and the delay on PARLUNE-01's monitor
// The classic run plays to the default output, which the tool makes
// PARLUNE-01 for the run, as the program does.
#include "engine/engine.h"
#include "platform/audiolib/sound_file.h"
#include "platform/pulse/pulse_client.h"
#include "platform/vdev/virtual_device.h"
#include "settings/properties.h"
#include "tools/lib/latency_onsets.h"
#include "tools/lib/live_chain_run.h"
#include "tools/lib/noisy_speech.h"
#include "tools/lib/server_streams.h"
#include "tools/lib/signal_measures.h"
#include "tools/lib/timed_recorder.h"

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace parlune;
using namespace std::chrono_literals;

constexpr char kMonitor[] = "parlune_01.monitor";
constexpr int kRate = 48000;

void usage() {
    std::fprintf(stderr,
                 "usage: parlune-soundboard-figures --figure onset|mute|noise [--tries N]\n"
                 "       [--speech WAV] [live chain options]\n%s",
                 tools::kLiveChainOptionsHelp);
}

bool writeWav(const std::string& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    const sf_count_t written = sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return written == sf_count_t(samples.size());
}

bool waitPlaying(bool lowLatency) {
    for (int i = 0; i < 500; ++i) {
        const engine::LiveChainStatus s = engine::liveChainStatus();
        if (s.lowLatency == lowLatency && s.phase == engine::LiveChainStatus::Phase::Playing)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

double percentile(std::vector<double> x, double p) {
    std::sort(x.begin(), x.end());
    const size_t i = std::min(x.size() - 1, size_t(std::ceil(p * double(x.size()))) - 1);
    return x[i];
}

int onsetFigure(int tries, const std::string& mode) {
    QTemporaryDir dir;
    const std::string path = dir.path().toStdString() + "/burst.wav";
    if (!writeWav(path, tools::voicedBurst(kRate), kRate)) return 1;
    QString why;
    if (!engine::setSound(0, QString::fromStdString(path), 1.0, &why)) {
        std::fprintf(stderr, "the burst was refused: %s\n", why.toUtf8().constData());
        return 1;
    }
    engine::setVoiceMuted(true);  // the sound alone on the output
    tools::TimedRecorder output(kMonitor, "parlune-soundboard-figures: monitor");
    const std::vector<float> marker = tools::markerBurst(kRate);
    for (int k = 0; k < tries; ++k) {
        // A fresh stream starts playing with its first frames.
        auto feed = pulse::Stream::open(pulse::StreamDirection::Playback, vdev::kSinkName, kRate, 1,
                                        {100, 0}, "parlune-soundboard-figures: marker",
                                        tools::kTestApplicationName);
        if (!feed || !output.ok()) return 1;
        std::this_thread::sleep_for(300ms);
        std::atomic<bool> go{false};
        std::thread markerThread([&] {
            while (!go) std::this_thread::yield();
            feed->write(marker.data(), marker.size());
            feed->drain();
        });
        go = true;
        engine::playSound(0);
        markerThread.join();
        std::this_thread::sleep_for(700ms);
    }
    tools::TimedRecording heard;
    if (!output.stop(&heard)) return 1;
    engine::setVoiceMuted(false);
    const tools::MarkerSplit bands = tools::splitMarker(heard);
    std::vector<double> found;
    for (const tools::BurstFigure& f : tools::measureBursts(bands.marker, bands.voice))
        if (f.found) found.push_back(f.latencyMs);
    if (found.empty()) {
        std::printf("sound onset %s: not measured\n", mode.c_str());
        return 1;
    }
    std::printf("sound onset %s: %zu of %d tries, median %.1f ms, p95 %.1f ms, max %.1f ms\n",
                mode.c_str(), found.size(), tries, percentile(found, 0.5), percentile(found, 0.95),
                percentile(found, 1.0));
    return 0;
}

float largestStep(const std::vector<float>& x, size_t from, size_t to) {
    float most = 0;
    for (size_t n = std::max<size_t>(from, 1); n < std::min(to, x.size()); ++n)
        most = std::max(most, std::fabs(x[n] - x[n - 1]));
    return most;
}

// The step excess of each 400 ms stretch (each holds one mute or unmute):
// its largest sample step beyond the largest a 300 Hz sine of its peak makes.
// A click shows in every stretch; a gap in the server's stream in one only,
// so the median says what the switch does and the worst what the stream did.
int muteFigure(int tries, const std::string& mode) {
    tools::ToneFeed voice("micsink", 300.0, kRate, 0.3f);
    if (!voice.ok()) return 1;
    std::this_thread::sleep_for(1000ms);
    tools::SourceRecording output(kMonitor, kRate);
    if (!output.ok()) return 1;
    std::this_thread::sleep_for(500ms);
    for (int k = 0; k < tries; ++k) {
        engine::setVoiceMuted(true);
        std::this_thread::sleep_for(400ms);
        engine::setVoiceMuted(false);
        std::this_thread::sleep_for(400ms);
    }
    const std::vector<float> x = output.stop();
    const size_t stretch = kRate * 4 / 10;
    const double sineStep = 2 * M_PI * 300.0 / kRate;
    std::vector<double> excess;
    for (size_t from = kRate / 2; from + stretch <= x.size(); from += stretch) {
        float peak = 0;
        for (size_t n = from; n < from + stretch; ++n) peak = std::max(peak, std::fabs(x[n]));
        excess.push_back(double(largestStep(x, from, from + stretch)) - sineStep * peak);
    }
    if (excess.empty()) return 1;
    const auto db = [](double e) {
        return e > 0 ? QString("%1 dBFS").arg(20 * std::log10(e), 0, 'f', 1) : QString("none");
    };
    const long above =
        std::count_if(excess.begin(), excess.end(), [](double e) { return e > 1e-3; });
    std::printf(
        "mute step %s: %zu stretches of 400 ms with a switch each, step excess median %s, worst "
        "%s, %ld above -60 dBFS\n",
        mode.c_str(), excess.size(), db(percentile(excess, 0.5)).toUtf8().constData(),
        db(percentile(excess, 1.0)).toUtf8().constData(), above);
    return 0;
}

// One pass of the noisy speech through the live run, recorded at 16 kHz;
// the recording's delay against the clip in *delay.
std::vector<float> throughTheRun(const tools::NoisySpeech& s, long* delay) {
    tools::SourceRecording output(kMonitor, 16000);
    std::this_thread::sleep_for(200ms);
    tools::playInto("micsink", s.noisy, 16000);
    std::this_thread::sleep_for(500ms);
    const std::vector<float> x = output.stop();
    // The clip's second and third seconds of speech, searched for in the
    // recording's first seconds.
    const size_t start = 2 * 16000, length = 16000;
    const std::vector<float> probe(s.clean.begin() + start, s.clean.begin() + start + length);
    const std::vector<float> window(x.begin(),
                                    x.begin() + std::min(x.size(), start + length + 16000));
    *delay = tools::findOffset(window, probe) - long(start);
    return x;
}

int noiseFigure(const std::string& speechPath, const std::string& mode) {
    std::string why;
    const std::vector<float> speech = audiolib::loadSound(speechPath, 16000, 60, &why);
    if (speech.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const tools::NoisySpeech s = tools::makeNoisySpeech(speech, 16000, 16000, 10.0);
    double pause[2], f0[2];
    long delay[2];
    for (int on = 0; on < 2; ++on) {
        settings::properties().set(settings::prop::isNoiseSuppressed, on == 1);
        // Learnt on a second of the fan first, as a running call would have.
        const std::vector<float> lead(s.noisy.begin(), s.noisy.begin() + 16000);
        tools::playInto("micsink", lead, 16000);
        const std::vector<float> x = throughTheRun(s, &delay[on]);
        if (delay[on] < 0) {
            std::printf("noise %s: the speech was not found on the output\n", mode.c_str());
            return 1;
        }
        pause[on] = tools::pauseLevelDb(x, s, size_t(delay[on]));
        f0[on] = tools::medianF0(tools::voicePart(x, s, size_t(delay[on])), 16000);
    }
    const float statusMs = engine::liveChainStatus().noiseSuppressorDelayMs;
    // F0 against the voice without the fan: noise left in pulls a pitch
    // track off, so the clip with the fan is no reference.
    const double clean = tools::medianF0(s.clean, 16000);
    std::printf(
        "noise %s: pauses %.1f dBFS off, %.1f dBFS on (down %.1f dB); F0 %.1f Hz clean, %.1f Hz "
        "off (%.4f), %.1f Hz on (%.4f); delay %.2f ms in the status, %+.1f ms on the output "
        "(with the run's own drift)\n",
        mode.c_str(), pause[0], pause[1], pause[0] - pause[1], clean, f0[0], f0[0] / clean, f0[1],
        f0[1] / clean, statusMs, 1000.0 * double(delay[1] - delay[0]) / 16000.0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    tools::LiveChainOptions options;
    options.mode = "off";
    std::string figure, speech;
    int tries = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const tools::OptionTaken taken = tools::takeLiveChainOption(argc, argv, i, options);
        if (taken == tools::OptionTaken::Yes) continue;
        if (taken == tools::OptionTaken::No && i + 1 < argc && a == "--figure") {
            figure = argv[++i];
        } else if (taken == tools::OptionTaken::No && i + 1 < argc && a == "--tries") {
            tries = std::max(1, std::atoi(argv[++i]));
        } else if (taken == tools::OptionTaken::No && i + 1 < argc && a == "--speech") {
            speech = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    if (figure != "onset" && figure != "mute" && (figure != "noise" || speech.empty())) {
        usage();
        return 2;
    }
    pulse::PulseClient client("parlune-soundboard-figures", 2000);
    if (!client.connected() || !vdev::ensureVirtualDevice(client).ok) {
        std::fprintf(stderr, "parlune-soundboard-figures: no audio server or no PARLUNE-01\n");
        return 1;
    }
    const std::string defaultSink = client.defaultSinkName();
    const bool lowLatency = options.liveMode == "low-latency";
    if (!lowLatency) client.setDefaultSink(vdev::kSinkName);
    tools::startLiveChain(options);
    int result = 1;
    if (waitPlaying(lowLatency)) {
        std::this_thread::sleep_for(1000ms);
        if (figure == "onset") result = onsetFigure(tries, options.liveMode);
        if (figure == "mute") result = muteFigure(tries, options.liveMode);
        if (figure == "noise") result = noiseFigure(speech, options.liveMode);
    } else {
        std::fprintf(stderr, "parlune-soundboard-figures: the live run did not start\n");
    }
    tools::stopLiveChain(10000);
    if (!lowLatency) client.setDefaultSink(defaultSink);
    return result;
}
