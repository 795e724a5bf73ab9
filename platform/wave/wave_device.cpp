/*
 * Implements the wave calls on audio server streams. Open checks the format, opens a stream for
 * the entry the last device count listed, and starts an I/O thread that serves the header queue:
 * it takes the first header, moves its frames through the stream 256 at a time, then pops it as
 * done and posts the done message. Reset and stop raise an abandon flag that the I/O thread checks
 * between chunks, then wait for its busy flag to clear. Handles are device pointers, accepted only
 * while they are in the set of live devices; close refuses while headers are queued, joins the
 * thread and frees the device.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/pcm16.h"
#include "platform/base/thread_name.h"
#include "platform/pulse/device_directory.h"
#include "platform/pulse/pulse_client.h"
#include "platform/pulse/stream_reopener.h"
#include "platform/wave/wave.h"
#include "platform/wave/worker_thread.h"

namespace parlune::wave {

using Clock = std::chrono::steady_clock;

// One open device: its stream, its queue of headers (linked through
// Header::next) and the I/O thread that serves the queue.
struct DeviceBase {
    // Picks the direction at every shared step: capture reads and converts to 16-bit, playback
    // converts and writes.
    bool capture = false;
    Format format;
    ThreadId callbackThread = 0;  // 0: no messages

    // Guards the queue pointers and the flags below. The I/O thread drops it while a header moves,
    // so queue edits from other threads never wait for the server.
    std::mutex mutex;
    std::condition_variable wake;  // the I/O thread waits for headers or the end
    std::condition_variable idle;  // reset and stop wait for the header in hand
    Header* head = nullptr;
    Header* tail = nullptr;
    bool started = false;  // capture only: playback runs while headers are queued
    // While true, `head` belongs to the I/O thread: reset and stop wait on `idle` for this to
    // clear before they pop or leave the queue.
    bool busy = false;     // the I/O thread is filling or draining `head`
    // Set only by close, under the lock; the I/O thread leaves its loop at its next check.
    bool quit = false;
    // Set by reset and stop so the header in hand is let go between chunks
    // instead of after all of it has gone through the server.
    std::atomic<bool> abandon{false};

    // The I/O thread's while it runs. A failed stream is replaced by the
    // reopener's; until then the queue is served at the device's pace.
    std::unique_ptr<pulse::Stream> stream;
    // Only the I/O thread reads and writes this and the deadline after open, so they take no lock;
    // streamLost sets it and a stream taken from the reopener clears it.
    bool streamFailed = false;
    Clock::time_point paceDeadline;
    // Destroyed by close only after the I/O thread is joined, so no stream is handed to a thread
    // that is gone.
    std::unique_ptr<pulse::StreamReopener> reopener;

    // Interleaved, so a stereo device holds 512 floats.
    std::vector<float> frames;  // conversion space, kChunkFrames frames
    std::thread io;
};
// Separate types keep capture and playback handles apart; close deletes through the concrete type
// because DeviceBase has no virtual destructor.
struct InDevice : DeviceBase {};
struct OutDevice : DeviceBase {};

namespace {

// Frames per stream call, and how often abandon is checked: about 5.3 ms at 48000 Hz.
constexpr size_t kChunkFrames = 256;

struct DeviceEntry {
    std::string serverName;
    std::string description;
    uint8_t channels = 0;
};

// Guards both lists and their listed flags; the server is asked outside it.
std::mutex directoryMutex;
std::vector<DeviceEntry> captureDevices, playbackDevices;
bool captureListed = false, playbackListed = false;

std::mutex liveMutex;
// Holds every handle from open until close; a pointer that is not in it, null included, gets
// kInvalidHandle.
std::set<const DeviceBase*> liveDevices;

// Held only while counting: a stopped Looptap leaves no connection behind.
void listDevices(bool capture) {
    std::vector<DeviceEntry> entries;
    const auto directory = pulse::DeviceDirectory::shared();
    // A directory that gives no list leaves an empty list that still counts as taken, so caps and
    // open then answer kBadDeviceId until the next count.
    if (const auto devices = capture ? directory->captureDevices() : directory->playbackDevices())
        for (const auto& info : *devices)
            entries.push_back({info.name, info.description, info.channels});
    std::lock_guard<std::mutex> lock(directoryMutex);
    (capture ? captureDevices : playbackDevices) = std::move(entries);
    (capture ? captureListed : playbackListed) = true;
}

// Copies the entry out, so the caller holds no lock while it opens a stream; indices are those of
// the last list.
bool findDevice(bool capture, unsigned deviceId, DeviceEntry* entry) {
    bool listed;
    {
        std::lock_guard<std::mutex> lock(directoryMutex);
        listed = capture ? captureListed : playbackListed;
    }
    if (!listed) listDevices(capture);
    std::lock_guard<std::mutex> lock(directoryMutex);
    const auto& devices = capture ? captureDevices : playbackDevices;
    if (deviceId >= devices.size()) return false;
    *entry = devices[deviceId];
    return true;
}

bool isLive(const DeviceBase* device) {
    std::lock_guard<std::mutex> lock(liveMutex);
    return device && liveDevices.count(device) != 0;
}

// Only 16-bit PCM with 1 to 8 channels at 1000 to 384000 Hz, and the derived fields must agree:
// stereo at 44100 Hz needs blockAlign 2*16/8 = 4 and avgBytesPerSec 44100*4 = 176400, the Format
// defaults.
bool formatSupported(const Format& f) {
    return f.formatTag == kFormatPcm && f.bitsPerSample == 16 && f.channels >= 1 &&
           f.channels <= 8 && f.samplesPerSec >= 1000 && f.samplesPerSec <= 384000 &&
           f.blockAlign == f.channels * f.bitsPerSample / 8 &&
           f.avgBytesPerSec == f.samplesPerSec * f.blockAlign;
}

void notify(DeviceBase& d, uint32_t message, Header* header) {
    // wParam is the device pointer, the same value as the caller's handle. With no callback thread
    // nothing is posted, and callers poll kHeaderDone; the post's result is ignored.
    if (d.callbackThread != 0)
        postThreadMessage(d.callbackThread, message, reinterpret_cast<uintptr_t>(&d),
                          reinterpret_cast<uintptr_t>(header));
}

// Caller holds d.mutex.
Header* popHead(DeviceBase& d) {
    // Precondition: head is not null. The header comes back done and out of the queue but still
    // prepared, so it can be queued again without preparing.
    Header* h = d.head;
    d.head = h->next;
    if (!d.head) d.tail = nullptr;
    h->next = nullptr;
    h->flags = (h->flags | kHeaderDone) & ~kHeaderInQueue;
    return h;
}

void toSamples(const float* in, size_t count, char* out) {
    // count is samples (frames times channels); each becomes two bytes in host order.
    for (size_t i = 0; i < count; ++i) {
        // Captured audio: an infinity is silence like NaN, not a full-scale click.
        const int16_t v = base::toPcm16(std::isfinite(in[i]) ? in[i] : 0.0f);
        std::memcpy(out + 2 * i, &v, 2);
    }
}

void toFloats(const char* in, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i) {
        int16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        out[i] = base::fromPcm16(v);
    }
}

// Without a stream the I/O thread keeps the device's time on the clock: it
// sleeps as long as `count` frames last from where the last piece ended, so a
// late wake-up is made up for; after a longer break (a wait for headers) it
// counts from now.
constexpr auto kPaceCatchUp = std::chrono::milliseconds(50);
// At 48000 Hz, 256 frames add 256e9/48000 = 5333333 ns to the deadline. If the thread woke 2 ms
// late, the next sleep is 2 ms shorter; once now is more than 50 ms past the deadline, the
// deadline restarts at now, so no burst of catch-up follows.
void pace(DeviceBase& d, size_t count) {
    const auto now = Clock::now();
    if (now - d.paceDeadline > kPaceCatchUp) d.paceDeadline = now;
    d.paceDeadline += std::chrono::nanoseconds(static_cast<int64_t>(count) * 1000000000LL /
                                               d.format.samplesPerSec);
    std::this_thread::sleep_until(d.paceDeadline);
}

void streamLost(DeviceBase& d) {
    // Called only on the I/O thread, once per failure, because both callers check streamFailed
    // first. Pacing counts from the moment of loss.
    d.streamFailed = true;
    d.paceDeadline = Clock::now();
    d.reopener->lost();
}

// I/O thread: a stream opened again replaces the failed one.
void takeNewStream(DeviceBase& d) {
    // takeOver is handed the stream slot; only when it reports true does the device go back to the
    // stream. This runs only between headers or idle pieces, never inside a header.
    if (d.streamFailed && d.reopener->takeOver(d.stream)) d.streamFailed = false;
}

// Moves a chunk through the stream; false when the stream failed.
bool transferChunk(DeviceBase& d, char* bytes, size_t n) {
    // n is at most kChunkFrames, so `frames` always holds it.
    const size_t channels = d.format.channels;
    if (d.capture) {
        // On a failed read, transfer writes silence over these bytes.
        if (!d.stream->read(d.frames.data(), n)) return false;
        toSamples(d.frames.data(), n * channels, bytes);
        return true;
    }
    toFloats(bytes, n * channels, d.frames.data());
    return d.stream->write(d.frames.data(), n);
}

enum class Transfer { Done, Abandoned };

// Moves one header's frames through the stream, a chunk at a time. A stream
// that fails on the way, or has failed before, leaves the rest to the clock:
// capture fills it with silence, playback lets it pass unheard.
Transfer transfer(DeviceBase& d, Header* h) {
    // With bufferLength 4410 and blockAlign 4 there are 1102 frames, moved in chunks of 256, 256,
    // 256, 256 and 78. The last two bytes are never touched, and bytesRecorded becomes 4408.
    const size_t total = h->bufferLength / d.format.blockAlign;
    for (size_t done = 0; done < total;) {
        // Read without the lock. An abandoned header keeps the bytesRecorded of 0 that enqueue
        // set; if it is served again, it starts over from its first frame.
        if (d.abandon) return Transfer::Abandoned;
        const size_t n = std::min(kChunkFrames, total - done);
        char* bytes = h->data + done * d.format.blockAlign;
        // A chunk that fails is paced itself, so the header still lasts its full time.
        if (d.streamFailed || !transferChunk(d, bytes, n)) {
            if (!d.streamFailed) streamLost(d);
            if (d.capture) std::memset(bytes, 0, n * d.format.blockAlign);
            pace(d, n);
        }
        done += n;
    }
    // Counts every frame, silence included.
    if (d.capture) h->bytesRecorded = static_cast<uint32_t>(total * d.format.blockAlign);
    return Transfer::Done;
}

void serve(DeviceBase& d) {
    base::nameThisThread(d.capture ? "wave-in-io" : "wave-out-io");
    // While capture is stopped or has no header, the stream is read and the
    // sound dropped, so a later start begins with current sound.
    const size_t discardFrames = std::min<size_t>(kChunkFrames, d.format.samplesPerSec / 200);
    std::unique_lock<std::mutex> lock(d.mutex);
    while (!d.quit) {
        // Playback sleeps until a header or close arrives. Capture keeps pulling 5 ms pieces and
        // never waits on `wake`, so it sees start, a new header or quit within one piece.
        if (!d.head || (d.capture && !d.started)) {
            if (!d.capture) {
                d.wake.wait(lock, [&] { return d.quit || d.head; });
                continue;
            }
            // Unlocked so that queue edits and start are not held up by a blocking read.
            lock.unlock();
            takeNewStream(d);
            if (d.streamFailed)
                pace(d, discardFrames);
            else if (!d.stream->read(d.frames.data(), discardFrames))
                streamLost(d);
            lock.lock();
            continue;
        }
        // The header stays first in the queue while it is served; busy keeps reset and stop from
        // popping it.
        Header* h = d.head;
        d.busy = true;
        lock.unlock();
        takeNewStream(d);
        const Transfer result = transfer(d, h);
        lock.lock();
        d.busy = false;
        // Only a finished header is popped and reported. Reset hands back an abandoned one, and
        // stop leaves it queued.
        if (result == Transfer::Done) notify(d, d.capture ? kMsgInData : kMsgOutDone, popHead(d));
        d.idle.notify_all();
        // An abandoned header stays first in the queue; whoever abandoned it
        // is waiting for `busy` to clear.
        if (result == Transfer::Abandoned) d.wake.wait(lock, [&] { return d.quit || !d.abandon; });
    }
}

// Every check and the stream open come before the device exists, so any failure returns with
// *handle null and no thread started.
template <typename Handle>
Result open(bool capture, Handle* handle, unsigned deviceId, const Format* format,
            uintptr_t callback, uint32_t flags) {
    if (!handle || !format) return kInvalidParam;
    *handle = nullptr;
    if (flags != kCallbackNull && flags != kCallbackThread) return kInvalidFlag;
    if (flags == kCallbackThread && callback == 0) return kInvalidParam;
    if (!formatSupported(*format)) return kBadFormat;
    DeviceEntry entry;
    if (!findDevice(capture, deviceId, &entry)) return kBadDeviceId;

    // Captures the entry and format by value, because the reopener calls this again after open has
    // returned.
    auto openStream = [capture, entry, format = *format] {
        pulse::StreamLatency latency;
        latency.targetMs = capture ? kRecordFragmentMs : kPlaybackTargetMs;
        return pulse::Stream::open(
            capture ? pulse::StreamDirection::Record : pulse::StreamDirection::Playback,
            entry.serverName, format.samplesPerSec, static_cast<uint8_t>(format.channels), latency,
            capture ? "Wave capture" : "Wave playback");
    };
    auto stream = openStream();
    if (!stream) return kNoDriver;

    auto device = std::make_unique<std::remove_pointer_t<Handle>>();
    device->capture = capture;
    device->stream = std::move(stream);
    device->format = *format;
    // The callback value is taken as a worker thread id; the instance argument is not used.
    device->callbackThread = flags == kCallbackThread ? static_cast<ThreadId>(callback) : 0;
    device->frames.assign(kChunkFrames * format->channels, 0.0f);
    const std::string side = capture ? "capture" : "playback";
    // Gives lines such as: wave: the capture device "<description>" went away; recording silence
    // until it is back.
    const std::string what = "wave: the " + side + " device \"" + entry.description + "\"";
    const std::string whileGone = capture ? "recording silence" : "playing nothing";
    device->reopener = std::make_unique<pulse::StreamReopener>(
        capture ? pulse::StreamDirection::Record : pulse::StreamDirection::Playback,
        entry.serverName, openStream, [what, whileGone](bool lost) {
            messageBox(lost ? what + " went away; " + whileGone + " until it is back"
                            : what + " is back");
        });
    DeviceBase* d = device.get();
    // The thread starts before the device joins the live set and before the handle is returned; it
    // touches only the device.
    d->io = std::thread([d] { serve(*d); });
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        liveDevices.insert(d);
    }
    *handle = device.release();
    notify(*d, capture ? kMsgInOpen : kMsgOutOpen, nullptr);
    return kOk;
}

// Preparing only sets the flag, and is refused with kStillPlaying while the header is queued.
Result prepare(DeviceBase* d, Header* h) {
    if (!isLive(d)) return kInvalidHandle;
    if (!h || !h->data) return kInvalidParam;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (h->flags & kHeaderInQueue) return kStillPlaying;
    h->flags |= kHeaderPrepared;
    return kOk;
}

Result unprepare(DeviceBase* d, Header* h) {
    if (!isLive(d)) return kInvalidHandle;
    if (!h) return kInvalidParam;
    std::lock_guard<std::mutex> lock(d->mutex);
    if (h->flags & kHeaderInQueue) return kStillPlaying;
    h->flags &= ~kHeaderPrepared;
    return kOk;
}

Result enqueue(DeviceBase* d, Header* h) {
    if (!isLive(d)) return kInvalidHandle;
    // A buffer shorter than one frame would make a header of zero frames.
    if (!h || !h->data || h->bufferLength < d->format.blockAlign) return kInvalidParam;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!(h->flags & kHeaderPrepared)) return kUnprepared;
        if (h->flags & kHeaderInQueue) return kStillPlaying;
        // Done is cleared and bytesRecorded zeroed, so a reused header reads as pending until it
        // is served.
        h->flags = (h->flags & ~kHeaderDone) | kHeaderInQueue;
        h->bytesRecorded = 0;
        h->next = nullptr;
        if (d->tail)
            d->tail->next = h;
        else
            d->head = h;
        d->tail = h;
    }
    // Wakes a playback thread that waits for headers; capture picks the header up on its next
    // round.
    d->wake.notify_one();
    return kOk;
}

Result reset(DeviceBase* d) {
    if (!isLive(d)) return kInvalidHandle;
    // Raised before the lock is taken, so the I/O thread, which reads it between chunks, lets go
    // of its header while this waits.
    d->abandon = true;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        d->started = false;
        d->idle.wait(lock, [&] { return !d->busy; });
        while (d->head) notify(*d, d->capture ? kMsgInData : kMsgOutDone, popHead(*d));
        // Cleared under the lock; the notify below then releases the I/O thread from its wait
        // after an abandon.
        d->abandon = false;
    }
    d->wake.notify_all();
    return kOk;
}

Result close(DeviceBase* d) {
    if (!isLive(d)) return kInvalidHandle;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Returns at once while anything is queued; a reset must empty the queue first.
        if (d->head) return kStillPlaying;
        d->quit = true;
    }
    d->wake.notify_all();
    // Joined before the reopener is destroyed, so no stream can be taken over any more.
    d->io.join();
    d->reopener.reset();  // waits for an open in hand
    {
        std::lock_guard<std::mutex> lock(liveMutex);
        // Leaves the live set before the close message is posted and the memory is freed.
        liveDevices.erase(d);
    }
    notify(*d, d->capture ? kMsgInClose : kMsgOutClose, nullptr);
    if (d->capture)
        delete static_cast<InDevice*>(d);
    else
        delete static_cast<OutDevice*>(d);
    return kOk;
}

struct ErrorText {
    Result code;
    const char* text;
};
// Searched in order by code. An unlisted code gets an empty text and kBadErrorNumber.
constexpr ErrorText kErrorTexts[] = {
    {kOk, "The operation succeeded."},
    {kError, "An unexpected error occurred."},
    {kBadDeviceId, "No device carries this number."},
    {kNotEnabled, "The device is not enabled."},
    {kAllocated, "The device is already in use."},
    {kInvalidHandle, "The device handle is not that of an open device."},
    {kNoDriver, "The audio server or the device cannot be reached."},
    {kNoMemory, "There is not enough memory for this operation."},
    {kNotSupported, "This operation is not supported."},
    {kBadErrorNumber, "This result code has no text."},
    {kInvalidFlag, "An unknown flag was given."},
    {kInvalidParam, "A parameter is missing or out of range."},
    {kBadFormat, "The device cannot open this wave format."},
    {kStillPlaying, "Buffers are still queued on the device."},
    {kUnprepared, "The buffer header has not been prepared."},
};

Result errorText(Result error, char* text, size_t size) {
    if (!text || size == 0) return kInvalidParam;
    for (const auto& entry : kErrorTexts) {
        if (entry.code == error) {
            // snprintf cuts the text to size and always ends it with a terminator; kMaxErrorText
            // holds the longest entry.
            std::snprintf(text, size, "%s", entry.text);
            return kOk;
        }
    }
    text[0] = '\0';
    return kBadErrorNumber;
}

}  // namespace

std::string capsName(const std::string& description) {
    return description.substr(0, kNameBytes - 1);
}

template <typename Caps>
static Result getCaps(bool capture, unsigned deviceId, Caps* caps) {
    if (!caps) return kInvalidParam;
    DeviceEntry entry;
    if (!findDevice(capture, deviceId, &entry)) return kBadDeviceId;
    *caps = Caps{};
    const std::string name = capsName(entry.description);
    std::memcpy(caps->name, name.data(), name.size());
    caps->channels = entry.channels;
    caps->fullName = entry.description;
    return kOk;
}

// Always takes a fresh list; caps and open then use it until the next count.
static unsigned countDevices(bool capture) {
    listDevices(capture);
    std::lock_guard<std::mutex> lock(directoryMutex);
    return static_cast<unsigned>((capture ? captureDevices : playbackDevices).size());
}

unsigned inGetNumDevs() { return countDevices(true); }
Result inGetDevCaps(unsigned deviceId, InCaps* caps) { return getCaps(true, deviceId, caps); }
Result inOpen(InHandle* handle, unsigned deviceId, const Format* format, uintptr_t callback,
              uintptr_t /*instance*/, uint32_t flags) {
    return open(true, handle, deviceId, format, callback, flags);
}
Result inPrepareHeader(InHandle handle, Header* header) { return prepare(handle, header); }
Result inUnprepareHeader(InHandle handle, Header* header) { return unprepare(handle, header); }
Result inAddBuffer(InHandle handle, Header* header) { return enqueue(handle, header); }
Result inStart(InHandle handle) {
    if (!isLive(handle)) return kInvalidHandle;
    std::lock_guard<std::mutex> lock(handle->mutex);
    handle->started = true;
    return kOk;
}
Result inStop(InHandle handle) {
    if (!isLive(handle)) return kInvalidHandle;
    handle->abandon = true;
    {
        std::unique_lock<std::mutex> lock(handle->mutex);
        handle->started = false;
        handle->idle.wait(lock, [&] { return !handle->busy; });
        handle->abandon = false;
    }
    handle->wake.notify_all();
    return kOk;
}
Result inReset(InHandle handle) { return reset(handle); }
Result inClose(InHandle handle) { return close(handle); }
Result inGetErrorText(Result error, char* text, size_t size) {
    return errorText(error, text, size);
}

unsigned outGetNumDevs() { return countDevices(false); }
Result outGetDevCaps(unsigned deviceId, OutCaps* caps) { return getCaps(false, deviceId, caps); }
Result outOpen(OutHandle* handle, unsigned deviceId, const Format* format, uintptr_t callback,
               uintptr_t /*instance*/, uint32_t flags) {
    return open(false, handle, deviceId, format, callback, flags);
}
Result outPrepareHeader(OutHandle handle, Header* header) { return prepare(handle, header); }
Result outUnprepareHeader(OutHandle handle, Header* header) { return unprepare(handle, header); }
Result outWrite(OutHandle handle, Header* header) { return enqueue(handle, header); }
Result outReset(OutHandle handle) { return reset(handle); }
Result outClose(OutHandle handle) { return close(handle); }
Result outGetErrorText(Result error, char* text, size_t size) {
    return errorText(error, text, size);
}

}  // namespace parlune::wave
