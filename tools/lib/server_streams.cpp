/*
 * Plays a sine into a sink and records a source, each on a thread the object owns that loops until
 * its atomic stop flag is set or a stream call fails. The recorder appends each 10 ms chunk to one
 * sample vector under a mutex and logs, per chunk, the steady-clock time and the sample count so
 * far. between and firstLoud map times back to sample ranges through that log, and can run while
 * recording continues. playInto plays a whole buffer on the caller's thread, and rms and windowRms
 * measure level.
 */
#include "tools/lib/server_streams.h"

#include <algorithm>
#include <cmath>

#include "platform/pulse/pulse_client.h"

namespace parlune::tools {

ToneFeed::ToneFeed(const std::string& sink, double hz, uint32_t rate, float amplitude) {
    pulse::StreamLatency latency;
    latency.targetMs = 40;
    stream_ = pulse::Stream::open(pulse::StreamDirection::Playback, sink, rate, 1, latency,
                                  "test tone", kTestApplicationName);
    if (!stream_) return;
    thread_ = std::thread([this, hz, rate, amplitude] {
        // rate / 50 gives 20 ms chunks, for example 960 samples at 48000 Hz.
        std::vector<float> chunk(rate / 50);
        // n runs across chunks, so each chunk continues the previous one's phase without a jump.
        uint64_t n = 0;
        while (!stop_) {
            for (float& v : chunk)
                v = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * double(n++) / rate));
            // A failed write, as when the server goes away, ends the loop; the destructor still
            // joins the thread.
            if (!stream_->write(chunk.data(), chunk.size())) break;
        }
    });
}

ToneFeed::~ToneFeed() {
    // The loop checks the flag only between chunks, so the join waits for the chunk being written
    // to finish.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

SourceRecording::SourceRecording(const std::string& source, uint32_t rate) : rate_(rate) {
    pulse::StreamLatency latency;
    latency.targetMs = 10;
    stream_ = pulse::Stream::open(pulse::StreamDirection::Record, source, rate, 1, latency,
                                  "test recording", kTestApplicationName);
    if (!stream_) return;
    // Room for 30 s of samples up front; longer recordings still grow the vector.
    samples_.reserve(static_cast<size_t>(rate) * 30);
    thread_ = std::thread([this] {
        // rate_ / 100 gives 10 ms pieces, for example 480 samples at 48000 Hz.
        std::vector<float> chunk(rate_ / 100);
        while (!stop_ && stream_->read(chunk.data(), chunk.size())) {
            std::lock_guard<std::mutex> lock(mutex_);
            samples_.insert(samples_.end(), chunk.begin(), chunk.end());
            // Piece i covers samples [pieces_[i-1].end, pieces_[i].end), which lets between and
            // firstLoud turn times into sample ranges.
            pieces_.push_back({Clock::now(), samples_.size()});
        }
    });
}

SourceRecording::~SourceRecording() { stop(); }

bool playInto(const std::string& sink, const std::vector<float>& samples, uint32_t rate) {
    pulse::StreamLatency latency;
    latency.targetMs = 40;
    auto feed = pulse::Stream::open(pulse::StreamDirection::Playback, sink, rate, 1, latency,
                                    "sound into " + sink, kTestApplicationName);
    // The && chain skips write when the open failed and runs drain only after a full write, so
    // true means every sample went out.
    return feed && feed->write(samples.data(), samples.size()) && feed->drain();
}

std::vector<float> SourceRecording::stop() {
    // A second call, as from the destructor after an explicit stop, finds the thread already
    // joined and returns the same samples again.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

std::vector<float> SourceRecording::between(Clock::time_point from, Clock::time_point to) {
    std::lock_guard<std::mutex> lock(mutex_);
    // begin starts past end, so when no piece matches, begin >= end and the result is empty.
    size_t begin = samples_.size(), end = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        if (pieces_[i].at < from || pieces_[i].at > to) continue;
        // Piece 0 starts at sample 0. With ends 480, 960, 1440 and only the last two pieces inside
        // [from, to], begin becomes 480 and end 1440.
        begin = std::min(begin, i == 0 ? 0 : pieces_[i - 1].end);
        end = std::max(end, pieces_[i].end);
    }
    if (begin >= end) return {};
    return std::vector<float>(samples_.begin() + long(begin), samples_.begin() + long(end));
}

std::optional<Clock::time_point> SourceRecording::firstLoud(Clock::time_point from, double level) {
    std::lock_guard<std::mutex> lock(mutex_);
    // 50 ms: 2400 samples at 48000 Hz.
    const size_t window = rate_ / 20;
    size_t start = 0;
    for (size_t i = 0; i < pieces_.size(); ++i) {
        if (pieces_[i].at < from) {
            // Samples read before `from` are excluded, so a window may not begin before this
            // count.
            start = pieces_[i].end;
            continue;
        }
        // The window that ends with this piece, if it lies after `from`.
        if (pieces_[i].end < start + window) continue;
        // With 480-sample pieces, the fifth piece after `from` is the first tested. Each later
        // piece tests the 50 ms ending at it, and the time returned is when that window's last
        // piece was read.
        if (rms(samples_, pieces_[i].end - window, pieces_[i].end) > level) return pieces_[i].at;
    }
    return std::nullopt;
}

double rms(const std::vector<float>& samples, size_t from, size_t to) {
    // Clamping lets the SIZE_MAX default mean the whole vector; an empty or reversed range gives
    // 0.
    to = std::min(to, samples.size());
    if (from >= to) return 0.0;
    double sum = 0;
    for (size_t n = from; n < to; ++n) sum += double(samples[n]) * samples[n];
    return std::sqrt(sum / double(to - from));
}

std::vector<double> windowRms(const std::vector<float>& samples, size_t window) {
    std::vector<double> out;
    // A trailing partial window is dropped: 1000 samples with window 480 give two values.
    for (size_t i = 0; i + window <= samples.size(); i += window)
        out.push_back(rms(samples, i, i + window));
    return out;
}

}  // namespace parlune::tools
