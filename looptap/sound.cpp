/*
 * Carries sound between a wave device and a CPipe, one side per direction. CSoundIn and CSoundOut
 * each create their own message thread in the constructor, and Start opens the device with that
 * thread as the callback target, so device messages arrive there as kMsgInData or kMsgOutDone.
 * Start allocates kQueuedBuffers header and block pairs and queues all of them. Each completion
 * hands its block to m_callback with the CPipe and queues the same header again. Stop clears
 * m_running, waits for the handlers to go idle, then resets, unprepares, closes and frees, in that
 * order.
 */
#include "looptap/sound.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "looptap/pipe.h"

namespace parlune::looptap {
namespace {

// Blocks the calling thread; Stop uses it right after the reset and after the close.
void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Builds one line such as "WAVEIN:20:<text> in Start()" for error 32, with the code in hex. text
// starts zeroed, so a code with no known text still gives a line with an empty text.
void showError(const char* side, wave::Result error, const char* place, bool capture) {
    char text[wave::kMaxErrorText] = {};
    if (capture)
        wave::inGetErrorText(error, text, 101);
    else
        wave::outGetErrorText(error, text, 101);
    char line[256];
    // snprintf cuts the line at 255 characters and always terminates it.
    std::snprintf(line, sizeof line, "%s:%x:%s %s", side, error, text, place);
    wave::messageBox(line);
}

}  // namespace

// Capture errors take their text from the input lookup, playback errors from the output one.
void ShowInError(wave::Result error, const char* place) { showError("WAVEIN", error, place, true); }
void ShowOutError(wave::Result error, const char* place) {
    showError("WAVEOUT", error, place, false);
}

// Derives blockAlign and avgBytesPerSec from whatever defaults m_format starts with.
CSoundBase::CSoundBase() { RecomputeFormat(); }

// Bytes per frame and per second. With looptap's 2 channels of 16 bits at 44100: blockAlign 2*16/8
// = 4, avgBytesPerSec 44100*4 = 176400. The product is taken before the division, so 1 channel of
// 12 bits gives 1.
void CSoundBase::RecomputeFormat() {
    m_format.blockAlign = static_cast<uint16_t>(m_format.channels * m_format.bitsPerSample / 8);
    m_format.avgBytesPerSec = m_format.samplesPerSec * m_format.blockAlign;
}

// Every setter recomputes, so the derived fields stay right in whatever order the setters are
// called.
void CSoundBase::SetRate(uint32_t rate) {
    m_format.samplesPerSec = rate;
    RecomputeFormat();
}

void CSoundBase::SetBitsPerSample(uint16_t bits) {
    m_format.bitsPerSample = bits;
    RecomputeFormat();
}

void CSoundBase::SetChannels(uint16_t channels) {
    m_format.channels = channels;
    RecomputeFormat();
}

// Start refuses to run until both are set; user is the CPipe handed to each call of callback.
void CSoundBase::SetCallback(Callback callback, CPipe* user) {
    m_callback = callback;
    m_user = user;
}

// Nulls each pointer after deleting it, so a second call does nothing. Start, Stop and the
// destructor all call it.
void CSoundBase::FreeBuffers() {
    for (int i = 0; i < kQueuedBuffers; ++i) {
        delete m_headers[i];
        delete[] m_blocks[i];
        m_headers[i] = nullptr;
        m_blocks[i] = nullptr;
    }
}

// --- capture ---------------------------------------------------------------

CSoundIn::CSoundIn() {
    // The handler runs on this side's own thread, which Start names to inOpen as the callback
    // thread.
    onMessage(wave::kMsgInData,
              [this](uintptr_t handle, uintptr_t header) { OnWIM_DATA(handle, header); });
    // Quits the message loop of this side's thread.
    onMessage(kMsgEndThread, [this](uintptr_t, uintptr_t) { postQuitMessage(); });
    createThread("looptap-in");
}

// The device is closed first and the thread ended next, so no handler can touch a block once
// FreeBuffers deletes it.
CSoundIn::~CSoundIn() {
    Stop();
    endThread();
    FreeBuffers();
}

// Start passes this id to inOpen as the thread that receives the device's messages.
bool CSoundIn::initInstance() {
    m_threadId = threadId();
    return true;
}

// A non-null format replaces m_format as given, without RecomputeFormat, so its derived fields
// must already agree. The device index is the one the pipe chose.
bool CSoundIn::Start(const wave::Format* format) {
    if (m_running || !m_callback || !m_user) return false;
    if (format) m_format = *format;
    wave::Result result = wave::inOpen(&m_handle, static_cast<unsigned>(m_user->m_captureDevice),
                                       &m_format, m_threadId, 0, wave::kCallbackThread);
    if (result != wave::kOk) {
        ShowInError(result, "in Start()");
        return false;
    }
    // Drops any blocks from an earlier run before the new ones are allocated; all are sized by
    // GetBufferBytes.
    FreeBuffers();
    const int bytes = GetBufferBytes();
    for (int i = 0; i < kQueuedBuffers; ++i) {
        m_headers[i] = new wave::Header();
        // The blocks are zero-filled.
        m_blocks[i] = new char[bytes]();
        CBuffer block(m_blocks[i], bytes);
        AddInputBufferToQueue(m_headers[i], this, &block);
    }
    // Running before the device starts, so the first filled buffer is never
    // ignored.
    m_running = true;
    result = wave::inStart(m_handle);
    if (result != wave::kOk) {
        m_running = false;
        ShowInError(result, "in Start()");
        return false;
    }
    return true;
}

// Returns the queue count from before the call, not whether it succeeded. A failed prepare or add
// leaves m_queued as it was and shows the error.
int CSoundIn::AddInputBufferToQueue(wave::Header* header, CSoundIn* sound, CBuffer* buffer) {
    const int before = sound->m_queued;
    header->data = buffer->data;
    header->bufferLength = static_cast<uint32_t>(buffer->size);
    wave::Result result = wave::inPrepareHeader(sound->m_handle, header);
    if (result == wave::kOk) result = wave::inAddBuffer(sound->m_handle, header);
    if (result == wave::kOk)
        ++sound->m_queued;
    else
        ShowInError(result, "in AddInputBufferToQueue()");
    return before;
}

// While not running, the buffers the reset hands back land here and are dropped, not queued again.
// Otherwise the filled block goes to the callback and the same header, still prepared, is queued
// again. If that add fails, m_queued stays one lower and the buffer leaves the rotation.
void CSoundIn::OnWIM_DATA(uintptr_t, uintptr_t headerAddress) {
    if (!m_running) return;
    --m_queued;
    auto* header = reinterpret_cast<wave::Header*>(headerAddress);
    CBuffer block(header->data, static_cast<int>(header->bufferLength));
    m_callback(&block, m_user);
    if (wave::inAddBuffer(m_handle, header) == wave::kOk) ++m_queued;
}

void CSoundIn::Stop() {
    if (!m_running) return;
    m_running = false;
    // A handler that got past its running check finishes before the device
    // is reset, so it cannot queue a header behind the reset.
    waitIdle();
    // The 200 ms pause follows the reset whatever its result.
    wave::Result result = wave::inReset(m_handle);
    pause(200);
    // On a failed reset it returns with the device still open and the buffers still allocated, and
    // m_running already false.
    if (result != wave::kOk) {
        wave::messageBox("CSoundIn waveInReset failed!");
        return;
    }
    // The buffers the reset handed back are handled (and ignored) before
    // their headers are freed.
    waitIdle();
    // Headers that were never allocated are skipped. The first unprepare that fails returns before
    // the close.
    for (int i = 0; i < kQueuedBuffers; ++i) {
        if (!m_headers[i]) continue;
        result = wave::inUnprepareHeader(m_handle, m_headers[i]);
        if (result != wave::kOk) {
            ShowInError(result, "in OnWIM_DATA()");
            return;
        }
    }
    // m_handle is cleared only when the close succeeds.
    result = wave::inClose(m_handle);
    pause(10);
    if (result != wave::kOk)
        wave::messageBox("CSoundIn waveinClose failed!");
    else
        m_handle = nullptr;
    FreeBuffers();
    m_queued = 0;
}

// --- playback --------------------------------------------------------------

CSoundOut::CSoundOut() {
    // Played buffers come back on this side's thread as kMsgOutDone.
    onMessage(wave::kMsgOutDone,
              [this](uintptr_t handle, uintptr_t header) { OnWOM_DONE(handle, header); });
    onMessage(kMsgEndThread, [this](uintptr_t, uintptr_t) { postQuitMessage(); });
    createThread("looptap-out");
}

CSoundOut::~CSoundOut() {
    Stop();
    endThread();
    FreeBuffers();
}

bool CSoundOut::initInstance() {
    m_threadId = threadId();
    return true;
}

// Unlike capture, no separate start call follows. The queue starts with the blocks the callback
// fills here.
bool CSoundOut::Start(const wave::Format* format) {
    if (m_running || !m_callback || !m_user) return false;
    if (format) m_format = *format;
    wave::Result result = wave::outOpen(&m_handle, static_cast<unsigned>(m_user->m_playbackDevice),
                                        &m_format, m_threadId, 0, wave::kCallbackThread);
    if (result != wave::kOk) {
        ShowOutError(result, "in start()");
        return false;
    }
    FreeBuffers();
    // The server takes the first buffers at once; running is set before they
    // are written so that none of their completions is ignored.
    m_running = true;
    const int bytes = GetBufferBytes();
    for (int i = 0; i < kQueuedBuffers; ++i) {
        m_headers[i] = new wave::Header();
        m_blocks[i] = new char[bytes]();
        CBuffer block(m_blocks[i], bytes);
        // Each block is filled by the callback before it is written, so the first buffers carry
        // pipe data and not only zeros.
        m_callback(&block, m_user);
        AddOutputBufferToQueue(m_headers[i], this, &block);
    }
    return true;
}

// Same contract as AddInputBufferToQueue: returns the count from before the call, and a failure
// leaves m_queued unchanged.
int CSoundOut::AddOutputBufferToQueue(wave::Header* header, CSoundOut* sound, CBuffer* buffer) {
    const int before = sound->m_queued;
    header->data = buffer->data;
    header->bufferLength = static_cast<uint32_t>(buffer->size);
    wave::Result result = wave::outPrepareHeader(sound->m_handle, header);
    if (result == wave::kOk) result = wave::outWrite(sound->m_handle, header);
    if (result == wave::kOk)
        ++sound->m_queued;
    else
        ShowOutError(result, "in AddOutputBufferToQueue()");
    return before;
}

// A played block is refilled by the callback and written again through the same header.
void CSoundOut::OnWOM_DONE(uintptr_t, uintptr_t headerAddress) {
    if (!m_running) return;
    --m_queued;
    auto* header = reinterpret_cast<wave::Header*>(headerAddress);
    CBuffer block(header->data, static_cast<int>(header->bufferLength));
    m_callback(&block, m_user);
    if (wave::outWrite(m_handle, header) == wave::kOk) ++m_queued;
}

// Unlike capture, a failed reset is only shown. Unprepare and close still go ahead.
void CSoundOut::Stop() {
    if (!m_running) return;
    m_running = false;
    waitIdle();
    wave::Result result = wave::outReset(m_handle);
    pause(200);
    if (result != wave::kOk) wave::messageBox("CSoundOut waveinReset failed!");
    waitIdle();
    for (int i = 0; i < kQueuedBuffers; ++i) {
        if (!m_headers[i]) continue;
        result = wave::outUnprepareHeader(m_handle, m_headers[i]);
        if (result != wave::kOk) {
            ShowOutError(result, "in Stop()");
            return;
        }
    }
    result = wave::outClose(m_handle);
    pause(10);
    if (result != wave::kOk)
        wave::messageBox("CSoundOut waveoutClose failed!");
    else
        m_handle = nullptr;
    FreeBuffers();
    m_queued = 0;
}

}  // namespace parlune::looptap
