// parlune-engine-run: runs the live chain on its own, for soak runs against
// an audio server. Prints status lines and a summary: the smoothed latency
// against its band, the rate corrections, underruns, memory and the process's
// CPU time. Latency from the microphone to the output is measured by
// parlune-latency. The low-latency run plays into PARLUNE-01, which is loaded
// for it when missing (and unloaded again).
#include "engine/engine.h"
#include "platform/pulse/pulse_client.h"
#include "platform/vdev/virtual_device.h"
#include "tools/lib/live_chain_run.h"

#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
namespace engine = parlune::engine;
namespace tools = parlune::tools;

// seconds is the run length. settleSeconds is when latency judging and CPU measuring begin.
// statusMs is the status line period.
struct Options {
    double seconds = 10;
    tools::LiveChainOptions chain;
    int statusMs = 1000;
    double settleSeconds = 5;
};

void printUsage() {
    std::printf(
        "Usage: parlune-engine-run [options]\n"
        "  --seconds N          how long the live chain runs (default 10)\n"
        "%s"
        "  --status-ms MS       status line period, 0 for none (default 1000)\n"
        "  --settle S           seconds before the latency band is judged (default 5)\n",
        tools::kLiveChainOptionsHelp);
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        // Each argument is first offered to the live chain parser; only what it leaves is handled
        // below.
        const tools::OptionTaken taken = tools::takeLiveChainOption(argc, argv, i, o.chain);
        if (taken == tools::OptionTaken::Bad) return false;
        if (taken == tools::OptionTaken::Yes) continue;
        const std::string a = argv[i];
        // i advances only when a value follows, so a value option given last falls to the else
        // branch and fails.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--seconds" && (v = next()))
            o.seconds = std::atof(v);
        else if (a == "--status-ms" && (v = next()))
            o.statusMs = std::atoi(v);
        else if (a == "--settle" && (v = next()))
            o.settleSeconds = std::atof(v);
        else
            return false;
    }
    return true;
}

long rssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// CPU seconds this process has used (all its threads, user and system).
double cpuSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')': state is
    // field 3, utime and stime are fields 14 and 15.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // close + 2 skips the ')' and the space after it, so the first token read is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // When the text ends early, the fields not read stay 0.
    for (int k = 3; k <= 15 && fields >> field; ++k) {
        if (k == 14) utime = std::stoull(field);
        if (k == 15) stime = std::stoull(field);
    }
    // Clock ticks to seconds: 250 ticks at 100 per second give 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Options o;
    if (!parse(argc, argv, o)) {
        printUsage();
        return 2;
    }

    // The client exists only in low-latency mode; the removal after the run relies on
    // device.changed staying unset otherwise.
    const bool lowLatency = o.chain.liveMode == "low-latency";
    std::unique_ptr<parlune::pulse::PulseClient> client;
    parlune::vdev::Outcome device;
    if (lowLatency) {
        client = std::make_unique<parlune::pulse::PulseClient>("parlune-engine-run");
        device = parlune::vdev::ensureVirtualDevice(*client);
        if (!device.ok) {
            std::fprintf(stderr, "parlune-engine-run: %s\n", device.message.c_str());
            return 1;
        }
    }

    // Taken before the chain starts, so rss_start and rss_end in the summary show growth over the
    // run.
    const long rssStart = rssKb();
    const Clock::time_point start = Clock::now();
    tools::startLiveChain(o.chain);
    // From the settle time on: the CPU the process uses, its memory, and
    // whether the output runs dry once it has played for a second.
    double cpuAtSettle = -1, settledAt = 0;
    long rssAtSettle = -1;
    double playingSince = -1;
    long long underrunsAfterFirstSecond = -1;

    // The extremes are replaced by the first judged value; with none judged, the summary prints 0
    // for both.
    double minLatency = 1e9, maxLatency = -1e9;
    long judged = 0, outside = 0;
    long nextStatus = 0;
    while (secondsSince(start) < o.seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const engine::LiveChainStatus s = engine::liveChainStatus();
        const double t = secondsSince(start);
        // The status counts frames at nativeRate. At 48000 Hz, 48 frames make a millisecond, so
        // 1920 frames are 40 ms; 1 is used when the rate is unknown.
        const double perMs = s.nativeRate > 0 ? s.nativeRate / 1000.0 : 1.0;
        const double latencyMs = s.actualLatency / perMs;
        if (s.phase == engine::LiveChainStatus::Phase::Playing && playingSince < 0)
            playingSince = t;
        // Snapshot of the device underruns one second into playing; the final figure subtracts it,
        // so start-up underruns are left out.
        if (playingSince >= 0 && t >= playingSince + 1 && underrunsAfterFirstSecond < 0)
            underrunsAfterFirstSecond = static_cast<long long>(s.deviceUnderruns);
        if (t >= o.settleSeconds && cpuAtSettle < 0) {
            cpuAtSettle = cpuSeconds();
            settledAt = t;
            rssAtSettle = rssKb();
        }
        if (s.phase == engine::LiveChainStatus::Phase::Playing && t >= o.settleSeconds) {
            minLatency = std::min(minLatency, latencyMs);
            maxLatency = std::max(maxLatency, latencyMs);
            // The band is the adjusted latency ± the drift threshold: 1920 ± 480 frames at 48
            // frames per ms give 30 to 50 ms.
            const double low = (double(s.adjustedLatency) - s.driftThreshold) / perMs;
            const double high = (double(s.adjustedLatency) + s.driftThreshold) / perMs;
            ++judged;
            if (latencyMs < low || latencyMs > high) ++outside;
        }
        if (o.statusMs > 0 && t * 1000 >= nextStatus) {
            // nextStatus advances by one period per line, not to t, so after a stall the following
            // polls, 50 ms apart, each print until it catches up.
            nextStatus += o.statusMs;
            std::printf(
                "t=%.1fs runs=%llu passes=%llu latency=%.1fms target=%.1fms "
                "band=+-%.1fms rate=%d recorded=%.2fs slow=%llu fast=%llu underruns=%llu "
                "device_underruns=%llu rss=%ldkB\n",
                t, (unsigned long long)s.runs, (unsigned long long)s.passes, latencyMs,
                s.adjustedLatency / perMs, s.driftThreshold / perMs, s.rate,
                s.samplesRecorded / perMs / 1000.0, (unsigned long long)s.slowPasses,
                (unsigned long long)s.fastPasses, (unsigned long long)s.underruns,
                (unsigned long long)s.deviceUnderruns, rssKb());
            std::fflush(stdout);
        }
    }

    // CPU seconds since settling over wall seconds since settling, with the divisor at least 1 ms:
    // 0.5 s over 5 s gives 10 %. It is -1 when the run ended before settling.
    const double cpuPercent = cpuAtSettle >= 0 ? 100.0 * (cpuSeconds() - cpuAtSettle) /
                                                     std::max(1e-3, secondsSince(start) - settledAt)
                                               : -1;
    const long rssEnd = rssKb();
    const bool ended = tools::stopLiveChain(5000);
    // Read after the stop, so the counters printed below are final.
    const engine::LiveChainStatus s = engine::liveChainStatus();
    if (device.changed) parlune::vdev::removeVirtualDevice(*client);
    // These figures are converted at 48 frames per ms.
    if (lowLatency)
        std::printf(
            "low-latency: hop=%.1fms fragment=%.1fms tlength=%.1fms reserve_first=%.1fms "
            "reserve_target=%.1fms skips=%llu pads=%llu target_steps=%llu speaker_drops=%llu\n",
            s.hopFrames / 48.0, s.recordFragmentFrames / 48.0, s.outputTargetFrames / 48.0,
            s.desiredLatency / 48.0, s.adjustedLatency / 48.0, (unsigned long long)s.backlogSkips,
            (unsigned long long)s.outputPads, (unsigned long long)s.targetSteps,
            (unsigned long long)s.speakerDrops);
    std::printf(
        "resources: cpu=%.2f%% of one core, rss_settled=%ldkB rss_end=%ldkB, device underruns "
        "after the first second of playing=%lld\n",
        cpuPercent, rssAtSettle, rssEnd,
        underrunsAfterFirstSecond < 0
            ? -1LL
            : static_cast<long long>(s.deviceUnderruns) - underrunsAfterFirstSecond);
    std::printf(
        "summary: seconds=%.0f passes=%llu latency_min=%.1fms latency_max=%.1fms "
        "outside_band=%ld/%ld slow_passes=%llu fast_passes=%llu underruns=%llu "
        "device_underruns=%llu rss_start=%ldkB rss_end=%ldkB stopped=%s\n",
        secondsSince(start), (unsigned long long)s.passes, judged ? minLatency : 0.0,
        judged ? maxLatency : 0.0, outside, judged, (unsigned long long)s.slowPasses,
        (unsigned long long)s.fastPasses, (unsigned long long)s.underruns,
        (unsigned long long)s.deviceUnderruns, rssStart, rssKb(), ended ? "yes" : "no");
    // Exit 1 when the chain did not stop, or when nothing was judged, such as when it never played
    // after the settle time. Samples outside the band do not change the exit code.
    if (!ended) return 1;
    return judged == 0 ? 1 : 0;
}
