// RunLowLatencyFunction: the chosen microphone at 48 kHz in small pieces,
// through the noise suppression (when on), the streaming morph and the
// effects, the mute gate and the soundboard's sounds, straight into
// PARLUNE-01's sink, and while hearSelf() is on the same to the speaker. An audio
// thread of the run's own moves the hops; the run's thread is the control
// loop (properties, the speaker stream, the status, the gate).
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/latency_steering.h"
#include "engine/live_voice_chain.h"
#include "engine/soundboard.h"
#include "platform/pulse/pulse_client.h"
#include "platform/pulse/stream_reopener.h"
#include "platform/vdev/device_names.h"
#include "settings/properties.h"

#include <QDebug>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace parlune::engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRate = Soundboard::kLowLatencyRate;

// The buffer sizes, chosen by measurement on PulseAudio and pipewire-pulse
// (docs/MEASUREMENTS.md). Hops of 2.7 ms on 4 ms fragments cost a third more
// CPU (6.5 % of a core against 4.7 %, human voice and all effects) and ran
// the output dry no less often on two busy cores; 10 ms fragments ran it dry
// more often and add their length. Both servers honour the explicit fragment
// and tlength. The reserve then finds its own level from the start below.
struct BufferSizes {
    uint32_t hopFrames = 256;              // 5.3 ms
    uint32_t recordFragmentMs = 5;         // what the server delivers at a time
    uint32_t outputTargetMs = 10;          // tlength of both outputs
    uint32_t startReserveFrames = 768;     // 16 ms: the steering's first target
    uint32_t reserveStepFrames = 96;       // 2 ms more each time the output ran dry
    uint32_t reserveCeilingFrames = 2880;  // 60 ms
    uint32_t slackFrames = 192;            // 4 ms of reserve left alone
    uint32_t windowMs = 400;               // between two corrections
};

constexpr uint32_t kSpliceFrames = 96;              // 2 ms crossfade over input spliced out
constexpr uint32_t kLongestSkipFrames = kRate / 5;  // 200 ms: the scratch the skip reads into
constexpr int kPassMs = 50;
constexpr auto kSpeakerRetry = std::chrono::milliseconds(250);
constexpr char kStreamName[] = "Parlune live voice";

std::atomic<bool> hearSelfOn{true};

// A stream handed from the control thread to the audio thread and back: the
// control thread opens and frees streams, the audio thread only swaps
// pointers.
//
// Thread contract: offer(), withdraw(), collect() and busy() from the one
// control thread; poll() and giveUp() from the one audio thread, where they
// neither allocate nor wait. Destroy once the audio thread has ended.
class StreamHandover {
public:
    ~StreamHandover() {
        delete current_;
        delete offered_.load();
        delete retired_.load();
    }
    // Puts `stream` up for the audio thread; busy() must be false.
    void offer(std::unique_ptr<pulse::Stream> stream) { offered_.store(stream.release()); }
    // Asks the audio thread to give its stream up; an offer not yet taken is
    // freed at once.
    void withdraw() {
        withdraw_.store(true);
        delete offered_.exchange(nullptr);
    }
    // The stream the audio thread gave up, to be freed here.
    std::unique_ptr<pulse::Stream> collect() {
        return std::unique_ptr<pulse::Stream>(retired_.exchange(nullptr));
    }
    // A stream is offered or in the audio thread's hands.
    bool busy() const { return offered_.load() != nullptr || holding_.load(); }

    // Audio thread, once per hop: honours a withdrawal, takes an offer; the
    // stream to write to (nullptr: none). `taken` says it is new.
    pulse::Stream* poll(bool* taken) {
        *taken = false;
        if (withdraw_.exchange(false) && current_) letGo_ = true;
        if (letGo_ && !retire()) return nullptr;
        if (!current_) {
            current_ = offered_.exchange(nullptr);
            if (current_) {
                holding_.store(true);
                *taken = true;
            }
        }
        return current_;
    }
    // Audio thread: the stream in use failed.
    void giveUp() {
        letGo_ = true;
        retire();
    }

private:
    // Hands the stream in use back when the slot is free (the control thread
    // empties it every pass); until then it is held but not written.
    bool retire() {
        if (!current_) {
            letGo_ = false;
            return true;
        }
        pulse::Stream* expected = nullptr;
        if (!retired_.compare_exchange_strong(expected, current_)) return false;
        current_ = nullptr;
        letGo_ = false;
        holding_.store(false);
        return true;
    }

    std::atomic<pulse::Stream*> offered_{nullptr};
    std::atomic<pulse::Stream*> retired_{nullptr};
    std::atomic<bool> withdraw_{false};
    std::atomic<bool> holding_{false};
    pulse::Stream* current_ = nullptr;  // audio thread
    bool letGo_ = false;                // audio thread
};

// The speaker's sink for a device description as the output menu shows it:
// the sink of that description (the last one when several have it), else the
// first sink that is not PARLUNE-01, the default first; empty when none.
std::string speakerSink(const QString& description) {
    pulse::PulseClient client("Parlune", 1000);
    if (!client.connected()) return {};
    std::vector<pulse::DeviceInfo> sinks = client.sinks();
    const std::string defaultSink = client.defaultSinkName();
    std::stable_partition(sinks.begin(), sinks.end(),
                          [&](const pulse::DeviceInfo& d) { return d.name == defaultSink; });
    const std::string wanted = description.toStdString();
    std::string match, firstOther;
    for (const pulse::DeviceInfo& sink : sinks) {
        if (vdev::isOurDeviceName(sink.description) || vdev::isOurServerName(sink.name)) continue;
        if (firstOther.empty()) firstOther = sink.name;
        if (sink.description == wanted) match = sink.name;
    }
    return match.empty() ? firstOther : match;
}

// One low-latency run's streams, signal path and audio thread.
//
// Thread contract: construct, controlPass() and destroy on the run's control
// thread; the audio thread is the object's own (audioLoop), started by the
// constructor and joined by the destructor. The two share only atomics and
// the handovers (StreamReopener, StreamHandover).
class LowLatencyRun {
public:
    LowLatencyRun(const std::string& microphone, const settings::PropertyStore& properties)
        : sizes_(),
          properties_(properties),
          chain_(kRate, static_cast<int>(sizes_.hopFrames)),
          gate_(Soundboard::instance().gate(static_cast<int>(kRate))),
          sounds_(Soundboard::instance().player(static_cast<int>(kRate))),
          steering_({sizes_.startReserveFrames, sizes_.reserveStepFrames,
                     sizes_.reserveCeilingFrames, sizes_.slackFrames,
                     msFrames(sizes_.windowMs) / sizes_.hopFrames}),
          hop_(sizes_.hopFrames),
          scratch_(kLongestSkipFrames),
          silence_(std::max(sizes_.reserveCeilingFrames, msFrames(sizes_.outputTargetMs)), 0.0f),
          outputReopener_(
              pulse::StreamDirection::Playback, vdev::kSinkName,
              [this] { return openOutput(vdev::kSinkName); }, noticeFor("output")) {
        applyProperties();
        if (!microphone.empty()) {
            recordReopener_ = std::make_unique<pulse::StreamReopener>(
                pulse::StreamDirection::Record, microphone,
                [this, microphone] {
                    return pulse::Stream::open(pulse::StreamDirection::Record, microphone, kRate, 1,
                                               {sizes_.recordFragmentMs, 0, true}, kStreamName);
                },
                noticeFor("capture"));
            record_ = pulse::Stream::open(pulse::StreamDirection::Record, microphone, kRate, 1,
                                          {sizes_.recordFragmentMs, 0, true}, kStreamName);
            if (!record_) recordReopener_->lost();
        }
        output_ = openOutput(vdev::kSinkName);
        if (!output_) outputReopener_.lost();
        audioThread_ = std::thread([this] { audioLoop(); });
    }

    ~LowLatencyRun() {
        quit_.store(true);
        audioThread_.join();
        // The reopeners free what they offered; the streams in hand go here.
    }

    void controlPass() {
        applyProperties();
        Soundboard::instance().collectRetired();
        collectSpeaker();
        publish();
    }

private:
    static uint32_t msFrames(uint32_t ms) { return kRate * ms / 1000; }

    std::unique_ptr<pulse::Stream> openOutput(const std::string& sink) const {
        return pulse::Stream::open(pulse::StreamDirection::Playback, sink, kRate, 1,
                                   {sizes_.outputTargetMs, 0, true}, kStreamName);
    }

    static pulse::StreamReopener::Notice noticeFor(const char* what) {
        return [what](bool lost) {
            qDebug().noquote() << QString("RunLowLatencyFunction: the %1 device %2")
                                      .arg(what, lost ? "went away" : "is back");
        };
    }

    void applyProperties() {
        chain_.setMorphBypassed(properties_.get(settings::prop::isDspBipassed));
        chain_.setEffectFlags(readEffectFlags());
        chain_.setReverb(properties_.get(settings::prop::isReverb));
    }

    // Opens, replaces or closes the speaker copy as hearSelf() and the
    // speaker property say; off the audio thread, since opening waits on the
    // server.
    void collectSpeaker() {
        speaker_.collect();  // freed here
        const QString description = properties_.get(settings::prop::speakerPlayDevice);
        if (!hearSelf()) {
            if (speaker_.busy()) speaker_.withdraw();
            return;
        }
        if (description != speakerDescription_) {
            speakerDescription_ = description;
            if (speaker_.busy()) {
                speaker_.withdraw();
                return;  // opened anew once the old one is given back
            }
        }
        if (speaker_.busy() || Clock::now() < nextSpeakerTry_) return;
        nextSpeakerTry_ = Clock::now() + kSpeakerRetry;
        const std::string sink = speakerSink(description);
        if (sink.empty()) return;
        if (std::unique_ptr<pulse::Stream> stream = openOutput(sink))
            speaker_.offer(std::move(stream));
    }

    void publish() {
        LiveStatusBoard& s = liveStatusBoard();
        s.nativeRate = static_cast<int32_t>(kRate);
        s.nativeChannels = 1;
        s.rate = static_cast<int32_t>(kRate);
        s.hopFrames = sizes_.hopFrames;
        s.recordFragmentFrames = msFrames(sizes_.recordFragmentMs);
        s.outputTargetFrames = msFrames(sizes_.outputTargetMs);
        s.desiredLatency = sizes_.startReserveFrames;
        s.driftThreshold = sizes_.slackFrames;
        s.adjustedLatency = reserveTarget_.load();
        s.actualLatency = static_cast<float>(reserveMinimum_.load());
        s.samplesRecorded = static_cast<uint32_t>(hops_.load() * sizes_.hopFrames);
        s.deviceUnderruns = outputUnderflows_.load();
        s.backlogSkips = skips_.load();
        s.outputPads = pads_.load();
        s.targetSteps = targetSteps_.load();
        s.speakerDrops = speakerDrops_.load();
        s.noiseSuppressorDelayMs = 1000.0f * float(chain_.noiseDelayFrames()) / float(kRate);
    }

    // The audio thread: one hop per turn, paced by the capture.
    void audioLoop() {
        pulse::raiseToRealtime();
        uint64_t underflowsOfLostOutputs = 0;
        bool playing = false;
        const auto hop = static_cast<size_t>(sizes_.hopFrames);
        while (!quit_.load(std::memory_order_relaxed)) {
            if (recordReopener_ && recordReopener_->isLost()) recordReopener_->takeOver(record_);
            if (outputReopener_.isLost()) {
                const uint64_t before = output_ ? output_->underflows() : 0;
                if (outputReopener_.takeOver(output_)) underflowsOfLostOutputs += before;
            }
            bool newSpeaker = false;
            pulse::Stream* speaker = speaker_.poll(&newSpeaker);
            // A new speaker stream starts with half its buffer of silence, its
            // reserve against a late hop.
            if (newSpeaker &&
                !speaker->writeNow(silence_.data(), msFrames(sizes_.outputTargetMs) / 2)) {
                speaker_.giveUp();
                speaker = nullptr;
            }

            if (!record_ || recordReopener_->isLost()) {
                // Nothing to pace by: wait a hop's time for the capture to come back.
                std::this_thread::sleep_for(std::chrono::microseconds(hop * 1000000 / kRate));
                continue;
            }
            const bool outputUsable = output_ && !outputReopener_.isLost();
            const long backlog = record_->readable();
            if (backlog < 0) {
                recordReopener_->lost();
                continue;
            }
            uint32_t queued = 0;
            if (outputUsable) {
                const int64_t us = output_->latencyUs();
                if (us > 0) queued = static_cast<uint32_t>(us * kRate / 1000000);
            }
            const uint64_t underflows =
                underflowsOfLostOutputs + (output_ ? output_->underflows() : 0);
            const LatencySteering::Action action =
                steering_.steer(static_cast<uint32_t>(backlog), queued, underflows);

            // Input spliced out: the frames that would have followed fade
            // into the ones after the gap. The first of them are kept for
            // that; the rest pass through the hop's buffer.
            const uint32_t skipped = std::min<uint32_t>(action.skip, kLongestSkipFrames);
            bool skipRead = skipped == 0 || record_->read(scratch_.data(), skipped);
            for (uint32_t left = action.skip - skipped; skipRead && left > 0;) {
                const uint32_t piece = std::min<uint32_t>(left, sizes_.hopFrames);
                skipRead = record_->read(hop_.data(), piece);
                left -= piece;
            }
            if (!skipRead) {
                recordReopener_->lost();
                continue;
            }
            if (!record_->read(hop_.data(), hop)) {
                recordReopener_->lost();
                continue;
            }
            const uint32_t fade = std::min<uint32_t>({skipped, kSpliceFrames, sizes_.hopFrames});
            for (uint32_t i = 0; i < fade; ++i) {
                const float w = static_cast<float>(i + 1) / static_cast<float>(fade + 1);
                hop_[i] = scratch_[i] * (1.0f - w) + hop_[i] * w;
            }
            chain_.setControls(properties_.morphSnapshot());
            chain_.process(hop_.data(), static_cast<int>(hop));
            // The mute gate after the voice's effects, then the sounds: one
            // hop carries them to PARLUNE-01 and to the speaker alike.
            gate_.process(hop_.data(), hop_.data(), static_cast<int>(hop));
            sounds_.mixInto(hop_.data(), static_cast<int>(hop));

            if (outputUsable) {
                const uint32_t pad =
                    std::min<uint32_t>(action.pad, static_cast<uint32_t>(silence_.size()));
                const bool written = (pad == 0 || output_->writeNow(silence_.data(), pad)) &&
                                     output_->writeNow(hop_.data(), hop);
                if (!written) {
                    outputReopener_.lost();
                } else if (!playing) {
                    playing = true;
                    liveStatusBoard().phase = static_cast<int>(LiveChainStatus::Phase::Playing);
                }
            }
            // The speaker copy never holds the output back: it is written
            // without waiting, and dropped while the speaker holds two
            // buffers more than its floor (its clock runs slower than the
            // capture's). The floor is the lowest latency read over the last
            // two seconds: what the speaker's sink itself holds, which other
            // streams on it change, not this stream's queue.
            if (newSpeaker) speakerLevel_ = SpeakerLevel{};
            if (speaker) {
                const int64_t heldUs = speaker->latencyUs();
                if (heldUs >= 0)
                    speakerLevel_.windowMinUs = std::min(speakerLevel_.windowMinUs, heldUs);
                if (++speakerLevel_.hops >= msFrames(2000) / sizes_.hopFrames) {
                    speakerLevel_.floorUs = speakerLevel_.windowMinUs;
                    speakerLevel_.windowMinUs = INT64_MAX;
                    speakerLevel_.hops = 0;
                }
                const int64_t floorUs = std::min(speakerLevel_.floorUs, speakerLevel_.windowMinUs);
                const int64_t ceilingUs =
                    floorUs + static_cast<int64_t>(sizes_.outputTargetMs) * 2000;
                if (floorUs != INT64_MAX && heldUs > ceilingUs)
                    speakerDrops_.fetch_add(1, std::memory_order_relaxed);
                else if (!speaker->writeNow(hop_.data(), hop))
                    speaker_.giveUp();
            }

            hops_.fetch_add(1, std::memory_order_relaxed);
            outputUnderflows_.store(underflows, std::memory_order_relaxed);
            reserveTarget_.store(steering_.target(), std::memory_order_relaxed);
            reserveMinimum_.store(steering_.lastWindowMinimum(), std::memory_order_relaxed);
            skips_.store(steering_.skips(), std::memory_order_relaxed);
            pads_.store(steering_.pads(), std::memory_order_relaxed);
            targetSteps_.store(steering_.targetSteps(), std::memory_order_relaxed);
        }
    }

    const BufferSizes sizes_;
    const settings::PropertyStore& properties_;
    LiveVoiceChain chain_;
    audiolib::fx::VoiceGate& gate_;      // the process's, this run's audio thread alone runs it
    audiolib::fx::SoundPlayer& sounds_;  // likewise
    LatencySteering steering_;           // audio thread
    std::vector<float> hop_, scratch_;
    const std::vector<float> silence_;

    std::unique_ptr<pulse::Stream> record_, output_;  // audio thread once it runs
    std::unique_ptr<pulse::StreamReopener> recordReopener_;
    pulse::StreamReopener outputReopener_;
    StreamHandover speaker_;
    struct SpeakerLevel {
        int64_t floorUs = INT64_MAX;      // the last full window's lowest latency
        int64_t windowMinUs = INT64_MAX;  // the lowest of the window under way
        uint32_t hops = 0;
    } speakerLevel_;              // audio thread
    QString speakerDescription_;  // control thread
    Clock::time_point nextSpeakerTry_{};

    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> hops_{0}, outputUnderflows_{0}, skips_{0}, pads_{0}, targetSteps_{0},
        speakerDrops_{0};
    std::atomic<uint32_t> reserveTarget_{0}, reserveMinimum_{0};
    std::thread audioThread_;  // last: it starts once the rest is there
};

}  // namespace

void setHearSelf(bool on) { hearSelfOn.store(on); }
bool hearSelf() { return hearSelfOn.load(); }

void RunLowLatencyFunction() {
    qCDebug(stepsLog) << "RunLowLatencyFunction starts.................";
    RunGate& gate = liveRunGate();
    const uint64_t generation = gate.enter();
    if (generation == 0) {  // a newer run was started while this one waited
        qCDebug(stepsLog) << "RunLowLatencyFunction stops.................";
        return;
    }
    const RunMicrophone microphone = pickRunMicrophone(microphones(), "RunLowLatencyFunction");
    beginLiveRunStatus(true, microphone.driver);
    LiveStatusBoard& status = liveStatusBoard();
    {
        const std::string microphoneId =
            microphone.driver < 0 ? std::string() : microphone.id.toStdString();
        if (microphoneId.empty()) qDebug() << "RunLowLatencyFunction: no microphone to record from";
        status.phase = static_cast<int>(LiveChainStatus::Phase::Filling);
        Soundboard::instance().useRate(static_cast<int>(kRate));
        LowLatencyRun run(microphoneId, settings::properties());
        bool running = true;
        while (running) {
            run.controlPass();
            ++status.passes;
            engineSleep(kPassMs);
            running =
                settings::properties().get(settings::prop::isRunning) && gate.isCurrent(generation);
        }
        run.controlPass();
    }
    // A newer run's status stays as that run wrote it.
    if (gate.isLatest(generation)) status.phase = static_cast<int>(LiveChainStatus::Phase::Ended);
    qDebug().noquote() << QString(
                              "Low-latency run: %1 passes, %2 device underruns, reserve %3 "
                              "frames, %4 skips, %5 pads, %6 speaker drops")
                              .arg(status.passes.load())
                              .arg(status.deviceUnderruns.load())
                              .arg(status.adjustedLatency.load())
                              .arg(status.backlogSkips.load())
                              .arg(status.outputPads.load())
                              .arg(status.speakerDrops.load());
    qCDebug(stepsLog) << "RunLowLatencyFunction stops.................";
    gate.leave();
}

}  // namespace parlune::engine
