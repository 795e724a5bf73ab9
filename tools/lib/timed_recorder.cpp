/*
 * Records a source at kRate on a thread of its own and, after each 10 ms read, estimates the
 * steady-clock time at which the recording's first frame was captured. stop joins the thread and
 * reports the samples with the median of those estimates. run and stop share samples_ and starts_
 * without a lock; stop reads them only after the join.
 */
#include "tools/lib/timed_recorder.h"

#include <algorithm>
#include <chrono>

namespace parlune::tools {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TimedRecorder::TimedRecorder(const std::string& source, const std::string& streamName)
    : source_(source) {
    pulse::StreamLatency latency;
    latency.targetMs = 10;
    stream_ =
        pulse::Stream::open(pulse::StreamDirection::Record, source, kRate, 1, latency, streamName);
    // With no stream, no thread starts, and stop finds nothing to join.
    if (stream_) thread_ = std::thread([this] { run(); });
}

TimedRecorder::~TimedRecorder() { stop(); }

bool TimedRecorder::stop(TimedRecording* recording) {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (starts_.empty()) return false;
    if (recording) {
        // With an even count this takes the upper middle estimate: four estimates give index 2.
        std::nth_element(starts_.begin(), starts_.begin() + starts_.size() / 2, starts_.end());
        recording->samples = samples_;
        recording->rate = kRate;
        recording->startSeconds = starts_[starts_.size() / 2];
    }
    return true;
}

void TimedRecorder::run() {
    std::vector<float> chunk(kRate / 100);
    while (!stop_ && stream_->read(chunk.data(), chunk.size())) {
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
        const double now = steadySeconds();
        const int64_t latencyUs = stream_->latencyUs();
        // A negative latency is not used. That read's samples are kept, but it gives no estimate.
        // For example, now 100.0 s, latency 20000 µs and 48000 samples read give 100 − 0.02 − 1.0
        // = 98.98 s.
        if (latencyUs >= 0)
            starts_.push_back(now - latencyUs / 1e6 - double(samples_.size()) / kRate);
    }
}

}  // namespace parlune::tools
