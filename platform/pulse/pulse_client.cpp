/*
 * A client for a PulseAudio server (or pipewire-pulse) built on its threaded main loop:
 * PulseClient lists and changes devices, modules and streams, and Stream moves float frames to or
 * from one device. Each holds a Connection, a loop thread plus a context, and every call takes the
 * loop's lock, starts an asynchronous request whose callback fills data on the caller's stack and
 * signals, then waits against a deadline through the Connection's one timer. Setters also poll
 * until the change reads back. A Stream's failure is sticky: once `failed` is set, every later
 * call on it returns false or -1.
 */
#include "platform/pulse/pulse_client.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace parlune::pulse {
namespace {

using Clock = std::chrono::steady_clock;

// On the steady clock, so a change of the wall clock neither shortens nor stretches a wait.
Clock::time_point deadlineIn(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// One threaded main loop and its context. Callers hold the loop's lock around
// everything they do with the context and wait with waitFor().
class Connection {
public:
    // close() nulls loop_, so a second close (an explicit one, then this) does nothing.
    ~Connection() { close(); }

    // The loop thread takes threadName, else the client's name (cut to 15
    // bytes), so a per-thread profile tells the connections apart.
    bool open(const std::string& clientName, int timeoutMs, const std::string& threadName = {}) {
        // Each failed step returns false and leaves what was made so far to close(). A name is cut
        // to 15 bytes: "Parlune probe" (13) stays whole.
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return false;
        pa_threaded_mainloop_set_name(
            loop_, (threadName.empty() ? clientName : threadName).substr(0, 15).c_str());
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api, clientName.c_str());
        if (!context_) return false;
        pa_context_set_state_callback(context_, &Connection::onContextState, this);
        // NOAUTOSPAWN: when no server runs, none is started for us and the connection fails
        // instead.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return false;
        // Set only once the loop thread runs, so close() knows whether it must lock and stop a
        // thread.
        if (pa_threaded_mainloop_start(loop_) < 0) return false;
        started_ = true;
        // Callbacks may run from here on, so the timer is made and the state read only with the
        // loop's lock held.
        Lock lock(*this);
        // Disabled until a wait with a deadline arms it.
        deadlineTimer_ = api->time_new(api, nullptr, &Connection::onDeadline, this);
        // Returns early when the context goes FAILED or TERMINATED, so a refused connection does
        // not cost the whole timeout.
        waitFor([&] { return pa_context_get_state(context_) == PA_CONTEXT_READY; },
                deadlineIn(timeoutMs));
        return pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

    // Under the lock the timer is freed and the context disconnected, so no callback of theirs
    // runs on what is torn down next; the thread is stopped after unlocking, then the context and
    // loop are freed. Without a started thread there is nothing to lock against.
    void close() {
        if (!loop_) return;
        if (started_) {
            pa_threaded_mainloop_lock(loop_);
            if (deadlineTimer_) pa_threaded_mainloop_get_api(loop_)->time_free(deadlineTimer_);
            deadlineTimer_ = nullptr;
            if (context_) pa_context_disconnect(context_);
            pa_threaded_mainloop_unlock(loop_);
            pa_threaded_mainloop_stop(loop_);
        } else if (context_) {
            pa_context_disconnect(context_);
        }
        if (context_) pa_context_unref(context_);
        pa_threaded_mainloop_free(loop_);
        context_ = nullptr;
        loop_ = nullptr;
    }

    // Caller holds the lock.
    bool ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

    // Caller holds the lock. Waits until pred() holds, the context dies or the
    // deadline passes; returns pred().
    template <class Pred>
    bool waitFor(Pred pred, Clock::time_point deadline) {
        // Any callback wakes every waiter, so pred() is looked at again after each wake.
        while (!pred()) {
            // A dead context sends no more callbacks; pred() is still returned in case it came to
            // hold before the end.
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return pred();
            if (Clock::now() >= deadline) return false;
            waitUntil(deadline);
        }
        return true;
    }

    // Caller holds the lock. Sleeps until the loop signals (a callback, the
    // context's end) or the deadline passes, whichever is first; the caller
    // looks at what it waits for again. Only the earliest deadline of the
    // waiters is armed, and nothing wakes the loop while no one waits: a
    // connection that only carries a stream's data wakes for that data alone.
    void waitUntil(Clock::time_point deadline) {
        // Armed only when nothing is armed or this deadline is earlier. Example: A waits until
        // now+1000 ms and arms it; B arrives with now+200 ms and re-arms to that; at 200 ms
        // onDeadline wakes both, B returns false and A, finding its deadline ahead, arms now+1000
        // ms again.
        if (!deadlineArmed_ || deadline < armedDeadline_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now())
                    .count();
            // time_restart takes a wall-clock time, so the steady-clock remainder is added to the
            // current time of day. Example: 250 ms left arms 251 ms from now; a deadline already
            // past (negative left) arms 1 ms from now.
            timeval tv;
            pa_gettimeofday(&tv);
            // A millisecond past it, so the woken waiter finds it passed.
            pa_timeval_add(&tv, static_cast<pa_usec_t>(std::max<int64_t>(left, 0)) + 1000);
            pa_threaded_mainloop_get_api(loop_)->time_restart(deadlineTimer_, &tv);
            deadlineArmed_ = true;
            armedDeadline_ = deadline;
        }
        // Releases the lock while sleeping and holds it again on return.
        pa_threaded_mainloop_wait(loop_);
    }

    // Caller holds the lock. Waits for an operation; cancels it on timeout so
    // its callback can no longer touch the caller's (stack) data.
    bool waitOperation(pa_operation* op, Clock::time_point deadline) {
        // A null operation means the request could not even be started: failure.
        if (!op) return false;
        waitFor([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
        const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
        // Still running means the deadline passed; cancelling stops the callback from writing into
        // the Collect or Result on the caller's stack after it is gone.
        if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
        pa_operation_unref(op);
        return done;
    }

    // Wakes every thread in pa_threaded_mainloop_wait; 0 means the loop thread does not wait for a
    // waiter to accept.
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }

    // Runs on the loop thread when the context fails or ends; set and cleared
    // with the lock held.
    std::function<void()> lostHook;

    // Scoped hold of the loop's lock; every public call takes one of these before touching the
    // context or a stream.
    struct Lock {
        explicit Lock(Connection& c) : loop(c.loop_) { pa_threaded_mainloop_lock(loop); }
        ~Lock() { pa_threaded_mainloop_unlock(loop); }
        pa_threaded_mainloop* loop;
    };

private:
    // lostHook runs before the wake-up, so waiters woken next already see the context's bad state
    // through waitFor.
    static void onContextState(pa_context* context, void* self) {
        auto* connection = static_cast<Connection*>(self);
        const pa_context_state_t state = pa_context_get_state(context);
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && connection->lostHook)
            connection->lostHook();
        connection->signal();
    }

    // Every waiter wakes; those whose deadline is still ahead arm it again.
    static void onDeadline(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* self) {
        auto* connection = static_cast<Connection*>(self);
        api->time_restart(event, nullptr);
        connection->deadlineArmed_ = false;
        connection->signal();
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    // The one timer of the loop: the earliest deadline a waiter has, if any.
    // Touched with the lock held only.
    pa_time_event* deadlineTimer_ = nullptr;
    // armedDeadline_ is meaningful only while this is true.
    bool deadlineArmed_ = false;
    Clock::time_point armedDeadline_;
    bool started_ = false;
};

// The library's strings may be null; they become "" here.
std::string orEmpty(const char* s) { return s ? s : ""; }

// Some servers (pipewire-pulse) acknowledge a change a few milliseconds
// before they apply it; this waits until the change reads back, so a caller
// and every other client see it once the call returns. A change that never
// reads back (another client overrode it at once) still counts as made.
constexpr int kSettleMs = 1000;
// Polls every millisecond for up to kSettleMs; each check() is a full request to the server. The
// result is true whether or not check() came to hold: the wait only delays the return.
template <class Check>
bool settled(Check check) {
    const auto deadline = deadlineIn(kSettleMs);
    while (!check() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// Userdata of the list and result callbacks.
template <class T>
struct Collect {
    // ok becomes true only through the end-of-list call with a positive eol.
    Collect(Connection* c, std::vector<T>* o) : connection(c), out(o) {}
    Connection* connection;
    std::vector<T>* out;
    bool ok = false;
};

// text1, text2 and text3 are filled only by onServerInfo (default sink, default source, server
// name); index only by onIndex.
struct Result {
    explicit Result(Connection* c) : connection(c) {}
    Connection* connection;
    int success = 0;
    uint32_t index = PA_INVALID_INDEX;
    std::string text1, text2, text3;
};

// For the context's and the streams' success callbacks alike.
template <class Handle>
void onSuccess(Handle*, int success, void* userdata) {
    // A template so the one function fits both the context's and the stream's success callback
    // types.
    auto* r = static_cast<Result*>(userdata);
    r->success = success;
    r->connection->signal();
}

// What one entry of each server list becomes.
template <class Info>
DeviceInfo deviceEntry(const Info* i) {
    // The fields sinks and sources share; entry() adds what differs.
    DeviceInfo d;
    d.index = i->index;
    d.name = orEmpty(i->name);
    d.description = orEmpty(i->description);
    d.rate = i->sample_spec.rate;
    d.channels = i->sample_spec.channels;
    d.muted = i->mute != 0;
    d.ownerModule = i->owner_module;
    d.latencyUs = i->latency;
    return d;
}
DeviceInfo entry(const pa_sink_info* i) { return deviceEntry(i); }
DeviceInfo entry(const pa_source_info* i) {
    DeviceInfo d = deviceEntry(i);
    // A source that mirrors a sink (a monitor) names that sink's index here.
    d.isMonitor = i->monitor_of_sink != PA_INVALID_INDEX;
    return d;
}
ModuleInfo entry(const pa_module_info* i) {
    return ModuleInfo{i->index, orEmpty(i->name), orEmpty(i->argument)};
}
template <class Info>
StreamInfo streamEntry(const Info* i, uint32_t device) {
    // The application's name comes from the stream's property list; a stream without one gets "".
    return StreamInfo{i->index, orEmpty(pa_proplist_gets(i->proplist, PA_PROP_APPLICATION_NAME)),
                      orEmpty(i->name), device, i->owner_module};
}
StreamInfo entry(const pa_sink_input_info* i) { return streamEntry(i, i->sink); }
StreamInfo entry(const pa_source_output_info* i) { return streamEntry(i, i->source); }

// The callback of every list request: one call per entry, then one with eol
// set (negative when the request failed).
template <class Info>
void onListEntry(pa_context*, const Info* i, int eol, void* userdata) {
    // The Collect type is deduced from what entry() returns for this Info, so list<T> must be
    // called with that same T (DeviceInfo for sinks and sources). A negative eol leaves ok false;
    // list() then drops any entries already gathered.
    auto* c = static_cast<Collect<decltype(entry(i))>*>(userdata);
    if (eol) {
        c->ok = eol > 0;
        c->connection->signal();
        return;
    }
    c->out->push_back(entry(i));
}

// A null info means the request failed: success stays 0 and all three strings stay empty.
void onServerInfo(pa_context*, const pa_server_info* i, void* userdata) {
    auto* r = static_cast<Result*>(userdata);
    if (i) {
        r->success = 1;
        r->text1 = orEmpty(i->default_sink_name);
        r->text2 = orEmpty(i->default_source_name);
        r->text3 = orEmpty(i->server_name);
    }
    r->connection->signal();
}

// PA_INVALID_INDEX is the server's way of saying the load failed.
void onIndex(pa_context*, uint32_t index, void* userdata) {
    auto* r = static_cast<Result*>(userdata);
    r->index = index;
    r->success = index != PA_INVALID_INDEX;
    r->connection->signal();
}

}  // namespace

// ---------------------------------------------------------------- PulseClient

struct PulseClient::Impl {
    Connection connection;
    int timeoutMs = kDefaultTimeoutMs;
    bool opened = false;
    // Called on the loop thread, for subscription events and, through lostHook, for the context's
    // end.
    std::function<void()> watcher;  // the loop thread's; set with the lock held

    // Nothing may call back into a client that is going away.
    ~Impl() {
        // Runs before the Connection member is destroyed: with the subscription callback, lostHook
        // and watcher cleared under the lock, the loop thread cannot reach this Impl while it is
        // torn down.
        if (!opened) return;
        Connection::Lock lock(connection);
        pa_context_set_subscribe_callback(connection.context(), nullptr, nullptr);
        connection.lostHook = nullptr;
        watcher = nullptr;
    }

    // The event's type and index are ignored: any sink, source or server event just calls the
    // watcher.
    static void onSubscribe(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->watcher) impl->watcher();
    }

    // Empty when not connected, on timeout or when the server reports an error, so callers cannot
    // tell "none" from "could not ask".
    template <class T, class Start>
    std::vector<T> list(Start start) {
        std::vector<T> out;
        if (!opened) return out;
        Connection::Lock lock(connection);
        if (!connection.ready()) return out;
        Collect<T> collect{&connection, &out};
        if (!connection.waitOperation(start(&collect), deadlineIn(timeoutMs)) || !collect.ok)
            out.clear();
        return out;
    }

    // success stays 0 when not connected or on timeout; callers read only the fields their
    // callback fills.
    template <class Start>
    Result call(Start start) {
        Result r(&connection);
        if (!opened) return r;
        Connection::Lock lock(connection);
        if (!connection.ready()) return r;
        if (!connection.waitOperation(start(&r), deadlineIn(timeoutMs))) r.success = 0;
        return r;
    }
};

// opened records whether the connection came up; nothing here retries, so a client that failed to
// connect answers every call with empty or false results.
PulseClient::PulseClient(const std::string& clientName, int timeoutMs) : impl_(new Impl) {
    impl_->timeoutMs = timeoutMs;
    impl_->opened = impl_->connection.open(clientName, timeoutMs);
}

PulseClient::~PulseClient() = default;

bool PulseClient::connected() const {
    if (!impl_->opened) return false;
    Connection::Lock lock(impl_->connection);
    return impl_->connection.ready();
}

// The context pointer is read before the lock; it is set in open() and not changed while the
// client lives.
std::vector<DeviceInfo> PulseClient::sinks() {
    pa_context* c = impl_->connection.context();
    return impl_->list<DeviceInfo>(
        [&](auto* u) { return pa_context_get_sink_info_list(c, onListEntry, u); });
}

std::vector<DeviceInfo> PulseClient::sources() {
    pa_context* c = impl_->connection.context();
    return impl_->list<DeviceInfo>(
        [&](auto* u) { return pa_context_get_source_info_list(c, onListEntry, u); });
}

// "" when the server cannot be asked. Each of the three server-info getters makes its own request.
std::string PulseClient::defaultSinkName() {
    pa_context* c = impl_->connection.context();
    return impl_->call([&](Result* r) { return pa_context_get_server_info(c, onServerInfo, r); })
        .text1;
}

std::string PulseClient::defaultSourceName() {
    pa_context* c = impl_->connection.context();
    return impl_->call([&](Result* r) { return pa_context_get_server_info(c, onServerInfo, r); })
        .text2;
}

bool PulseClient::setDefaultSink(const std::string& name) {
    pa_context* c = impl_->connection.context();
    const bool accepted = impl_
                              ->call([&](Result* r) {
                                  return pa_context_set_default_sink(c, name.c_str(), onSuccess, r);
                              })
                              .success != 0;
    // The server's acknowledgement alone is not enough: the default is read back until it matches
    // or kSettleMs passes.
    return accepted && settled([&] { return defaultSinkName() == name; });
}

bool PulseClient::setDefaultSource(const std::string& name) {
    pa_context* c = impl_->connection.context();
    const bool accepted =
        impl_
            ->call([&](Result* r) {
                return pa_context_set_default_source(c, name.c_str(), onSuccess, r);
            })
            .success != 0;
    return accepted && settled([&] { return defaultSourceName() == name; });
}

bool PulseClient::setSourceMute(const std::string& name, bool mute) {
    pa_context* c = impl_->connection.context();
    const bool accepted = impl_
                              ->call([&](Result* r) {
                                  return pa_context_set_source_mute_by_name(
                                      c, name.c_str(), mute ? 1 : 0, onSuccess, r);
                              })
                              .success != 0;
    // A source absent from the list (or a list that failed) counts as settled, so the wait ends at
    // once then.
    return accepted && settled([&] {
               for (const auto& d : sources())
                   if (d.name == name) return d.muted == mute;
               return true;
           });
}

// Returns once the server acknowledges; nothing reads the state back.
bool PulseClient::suspendSink(const std::string& name, bool suspend) {
    pa_context* c = impl_->connection.context();
    return impl_
               ->call([&](Result* r) {
                   return pa_context_suspend_sink_by_name(c, name.c_str(), suspend ? 1 : 0,
                                                          onSuccess, r);
               })
               .success != 0;
}

std::string PulseClient::serverName() {
    pa_context* c = impl_->connection.context();
    return impl_->call([&](Result* r) { return pa_context_get_server_info(c, onServerInfo, r); })
        .text3;
}

std::vector<ModuleInfo> PulseClient::modules() {
    pa_context* c = impl_->connection.context();
    return impl_->list<ModuleInfo>(
        [&](auto* u) { return pa_context_get_module_info_list(c, onListEntry, u); });
}

// int64_t, so any 32-bit index fits and -1 can still mean failure.
int64_t PulseClient::loadModule(const std::string& name, const std::string& argument) {
    pa_context* c = impl_->connection.context();
    Result r = impl_->call([&](Result* res) {
        return pa_context_load_module(c, name.c_str(), argument.c_str(), onIndex, res);
    });
    return r.success ? static_cast<int64_t>(r.index) : -1;
}

bool PulseClient::unloadModule(uint32_t index) {
    pa_context* c = impl_->connection.context();
    const bool accepted =
        impl_->call([&](Result* r) { return pa_context_unload_module(c, index, onSuccess, r); })
            .success != 0;
    if (!accepted) return false;
    // The server acknowledges before it has removed the module; wait until it
    // and its devices are gone, so a reload right after cannot clash with
    // their names. pipewire-pulse drops the module from its list while the
    // devices it made are still listed.
    auto made = [&](const std::vector<DeviceInfo>& list) {
        return std::any_of(list.begin(), list.end(),
                           [&](const DeviceInfo& d) { return d.ownerModule == index; });
    };
    // Polls every 5 ms, three list requests per round, for up to timeoutMs; true is returned even
    // if the module or its devices are still listed at the deadline, since the server accepted the
    // unload.
    const auto deadline = deadlineIn(impl_->timeoutMs);
    while (Clock::now() < deadline) {
        const auto list = modules();
        if (std::none_of(list.begin(), list.end(),
                         [&](const ModuleInfo& m) { return m.index == index; }) &&
            !made(sinks()) && !made(sources()))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<StreamInfo> PulseClient::sinkInputs() {
    pa_context* c = impl_->connection.context();
    return impl_->list<StreamInfo>(
        [&](auto* u) { return pa_context_get_sink_input_info_list(c, onListEntry, u); });
}

std::vector<StreamInfo> PulseClient::sourceOutputs() {
    pa_context* c = impl_->connection.context();
    return impl_->list<StreamInfo>(
        [&](auto* u) { return pa_context_get_source_output_info_list(c, onListEntry, u); });
}

// An empty function stops watching. The hooks are swapped under the lock before the subscription
// request, which call() makes under its own lock.
bool PulseClient::watchDevices(std::function<void()> onEvent) {
    Impl& impl = *impl_;
    if (!impl.opened) return false;
    pa_context* c = impl.connection.context();
    const bool watching = static_cast<bool>(onEvent);
    {
        Connection::Lock lock(impl.connection);
        impl.watcher = std::move(onEvent);
        // The context's end is reported through the same watcher, so a watcher also hears of a
        // lost server. It captures impl by reference; ~Impl clears it.
        impl.connection.lostHook =
            watching ? std::function<void()>([&impl] { impl.watcher(); }) : nullptr;
        pa_context_set_subscribe_callback(c, watching ? &Impl::onSubscribe : nullptr, &impl);
    }
    // Only sink, source and server events; streams and modules are not watched.
    const auto mask = static_cast<pa_subscription_mask_t>(
        watching
            ? PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER
            : PA_SUBSCRIPTION_MASK_NULL);
    return impl.call([&](Result* r) { return pa_context_subscribe(c, mask, onSuccess, r); })
               .success != 0;
}

// Fails (false) when the process may not use SCHED_FIFO; only the calling thread is raised.
bool raiseToRealtime() {
    // PulseAudio's own threads run at 5 and PipeWire's at 83 and above.
    sched_param param{};
    param.sched_priority = 4;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// The probe connection is closed when it goes out of scope; only whether it came up is kept.
bool serverReachable(int timeoutMs) {
    Connection probe;
    return probe.open("Parlune probe", timeoutMs);
}

// --------------------------------------------------------------------- Stream

struct Stream::Impl {
    Connection connection;
    pa_stream* stream = nullptr;
    StreamDirection direction = StreamDirection::Playback;
    uint32_t rate = 0;
    uint8_t channels = 0;
    size_t frameBytes = 0;
    int stallTimeoutMs = kDefaultTimeoutMs;
    // Atomic because failed() reads it without the lock; nothing ever sets it back to false.
    std::atomic<bool> failed{false};
    // Counted on the loop thread, read from any thread by underflows().
    std::atomic<uint64_t> underflows{0};

    // The record fragment being consumed (peeked but not yet dropped).
    const uint8_t* fragment = nullptr;
    size_t fragmentSize = 0;
    size_t fragmentOffset = 0;
    bool fragmentPeeked = false;

    // Callbacks are cleared first so the loop thread cannot touch this Impl any more; the stream
    // is disconnected only when ready, and the connection is closed outside the lock because
    // close() takes it itself.
    ~Impl() {
        if (stream) {
            {
                Connection::Lock lock(connection);
                pa_stream_set_state_callback(stream, nullptr, nullptr);
                pa_stream_set_write_callback(stream, nullptr, nullptr);
                pa_stream_set_underflow_callback(stream, nullptr, nullptr);
                pa_stream_set_read_callback(stream, nullptr, nullptr);
                if (pa_stream_get_state(stream) == PA_STREAM_READY) pa_stream_disconnect(stream);
                pa_stream_unref(stream);
            }
            stream = nullptr;
        }
        connection.close();
    }

    static void onState(pa_stream* s, void* self) {
        auto* impl = static_cast<Impl*>(self);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) impl->failed = true;
        impl->connection.signal();
    }
    // Serves as write-request and read callback alike: it only wakes the waiting write() or
    // read().
    static void onData(pa_stream*, size_t, void* self) {
        static_cast<Impl*>(self)->connection.signal();
    }
    static void onUnderflow(pa_stream*, void* self) {
        static_cast<Impl*>(self)->underflows.fetch_add(1, std::memory_order_relaxed);
    }

    // Caller holds the lock.
    bool alive() {
        if (failed) return false;
        if (!connection.ready() || pa_stream_get_state(stream) != PA_STREAM_READY) failed = true;
        return !failed;
    }

    // Queues every frame at once, past the target if need be. Caller holds
    // the lock. False (the stream then failed) when the server refused them.
    bool queueAll(const float* frames, size_t frameCount) {
        if (!alive()) return false;
        if (pa_stream_write(stream, frames, frameCount * frameBytes, nullptr, 0, PA_SEEK_RELATIVE) <
            0) {
            failed = true;
            return false;
        }
        return true;
    }
};

Stream::Stream() : impl_(new Impl) {}
Stream::~Stream() = default;

std::unique_ptr<Stream> Stream::open(StreamDirection direction, const std::string& device,
                                     uint32_t rate, uint8_t channels, const StreamLatency& latency,
                                     const std::string& streamName,
                                     const std::string& applicationName) {
    // Zero rate or channels, or more channels than the library allows, gives no stream.
    if (rate == 0 || channels == 0 || channels > PA_CHANNELS_MAX) return nullptr;
    std::unique_ptr<Stream> s(new Stream);
    Impl& impl = *s->impl_;
    impl.direction = direction;
    impl.rate = rate;
    impl.channels = channels;
    impl.frameBytes = sizeof(float) * channels;
    // Generous: a healthy stream moves data every few milliseconds.
    impl.stallTimeoutMs =
        std::max<int>(kDefaultTimeoutMs, 4 * (latency.targetMs + latency.prebufMs));
    // The connection carries the application's name; its loop thread is named after the stream.
    if (!impl.connection.open(applicationName, kDefaultTimeoutMs, streamName)) return nullptr;

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = rate;
    spec.channels = channels;
    pa_channel_map map;
    // The default map for this many channels, extended with other positions when the count is
    // unusual.
    pa_channel_map_init_extend(&map, channels, PA_CHANNEL_MAP_DEFAULT);

    Connection::Lock lock(impl.connection);
    impl.stream = pa_stream_new(impl.connection.context(), streamName.c_str(), &spec, &map);
    if (!impl.stream) return nullptr;
    pa_stream_set_state_callback(impl.stream, &Impl::onState, &impl);
    if (direction == StreamDirection::Playback) {
        pa_stream_set_write_callback(impl.stream, &Impl::onData, &impl);
        pa_stream_set_underflow_callback(impl.stream, &Impl::onUnderflow, &impl);
    } else
        pa_stream_set_read_callback(impl.stream, &Impl::onData, &impl);

    // Milliseconds to bytes for this spec. Example: 10 ms at 48 kHz stereo float is 480 frames × 8
    // bytes = 3840 bytes.
    auto bytesFor = [&](uint32_t ms) {
        return static_cast<uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms) * 1000, &spec));
    };
    pa_buffer_attr attr;
    // -1 leaves each field to the server; the direction's own fields are set below.
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    // At least 1 ms, so a zero target still asks for a buffer.
    const uint32_t target = bytesFor(std::max<uint32_t>(latency.targetMs, 1));
    // A device named explicitly must not be swapped for another behind the
    // caller's back: the stream fails when it goes away. The default follows.
    pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (!device.empty()) flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    const char* dev = device.empty() ? nullptr : device.c_str();
    int rc;
    if (direction == StreamDirection::Playback) {
        // Example at 48 kHz stereo, target 20 ms = 7680 bytes: prebuf 40 ms (15360 bytes) is
        // capped to 7680, already whole 8-byte frames; minreq is 7680 / 4 = 1920 bytes, 240
        // frames.
        attr.tlength = target;
        // At least one frame: with prebuf 0 the server never reports the
        // buffer empty, so a drain would never finish.
        attr.prebuf = std::max<uint32_t>(
            static_cast<uint32_t>(impl.frameBytes),
            std::min(bytesFor(latency.prebufMs), target) / impl.frameBytes * impl.frameBytes);
        attr.minreq = std::max<uint32_t>(static_cast<uint32_t>(impl.frameBytes),
                                         target / 4 / impl.frameBytes * impl.frameBytes);
        rc = pa_stream_connect_playback(impl.stream, dev, &attr, flags, nullptr, nullptr);
    } else {
        // For recording, the target sets how large each fragment the server sends is.
        attr.fragsize = target;
        rc = pa_stream_connect_record(impl.stream, dev, &attr, flags);
    }
    if (rc < 0) return nullptr;
    // CREATING and UNCONNECTED are the only states from which the stream can still get ready; any
    // other means it came up or failed.
    impl.connection.waitFor(
        [&] {
            const pa_stream_state_t st = pa_stream_get_state(impl.stream);
            return st != PA_STREAM_CREATING && st != PA_STREAM_UNCONNECTED;
        },
        deadlineIn(kDefaultTimeoutMs));
    if (pa_stream_get_state(impl.stream) != PA_STREAM_READY) return nullptr;
    // once_unlocked runs the function on the loop thread, so the thread raised is the one that
    // carries this stream's data, not the caller; whether it worked is not checked.
    if (latency.realtime)
        pa_threaded_mainloop_once_unlocked(
            impl.connection.loop(), [](pa_threaded_mainloop*, void*) { raiseToRealtime(); },
            nullptr);
    return s;
}

// Blocks until every frame is queued, writing only whole frames as room appears. Example: 1003
// writable bytes at 8 bytes a frame allow 1000. The stall deadline restarts after each chunk, so a
// slow but moving server never times out.
bool Stream::write(const float* frames, size_t frameCount) {
    Impl& impl = *impl_;
    if (impl.direction != StreamDirection::Playback) return false;
    Connection::Lock lock(impl.connection);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(frames);
    size_t remaining = frameCount * impl.frameBytes;
    auto stallDeadline = deadlineIn(impl.stallTimeoutMs);
    while (remaining > 0) {
        if (!impl.alive()) return false;
        const size_t writable = pa_stream_writable_size(impl.stream);
        // (size_t)-1 is the library's error value.
        if (writable == static_cast<size_t>(-1)) {
            impl.failed = true;
            return false;
        }
        const size_t chunk = std::min(remaining, writable / impl.frameBytes * impl.frameBytes);
        if (chunk == 0) {
            if (Clock::now() >= stallDeadline) {
                impl.failed = true;
                return false;
            }
            impl.connection.waitUntil(stallDeadline);
            continue;
        }
        if (pa_stream_write(impl.stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            impl.failed = true;
            return false;
        }
        data += chunk;
        remaining -= chunk;
        stallDeadline = deadlineIn(impl.stallTimeoutMs);
    }
    return true;
}

// Queues everything at once, then returns as soon as the server asks for more (writable > 0), so
// the caller is paced by the server's consumption rather than by free room.
bool Stream::writeThenWait(const float* frames, size_t frameCount) {
    Impl& impl = *impl_;
    if (impl.direction != StreamDirection::Playback) return false;
    Connection::Lock lock(impl.connection);
    if (!impl.queueAll(frames, frameCount)) return false;
    const auto stallDeadline = deadlineIn(impl.stallTimeoutMs);
    while (impl.alive()) {
        const size_t writable = pa_stream_writable_size(impl.stream);
        if (writable == static_cast<size_t>(-1) || Clock::now() >= stallDeadline) break;
        if (writable > 0) return true;
        impl.connection.waitUntil(stallDeadline);
    }
    impl.failed = true;
    return false;
}

// Peeks a fragment, copies from it and drops it only when fully consumed. A peek of zero bytes
// means no data yet: wait, with no drop needed.
bool Stream::read(float* frames, size_t frameCount) {
    Impl& impl = *impl_;
    if (impl.direction != StreamDirection::Record) return false;
    Connection::Lock lock(impl.connection);
    uint8_t* out = reinterpret_cast<uint8_t*>(frames);
    size_t remaining = frameCount * impl.frameBytes;
    auto stallDeadline = deadlineIn(impl.stallTimeoutMs);
    while (remaining > 0) {
        if (!impl.alive()) return false;
        if (!impl.fragmentPeeked) {
            const void* p = nullptr;
            size_t n = 0;
            if (pa_stream_peek(impl.stream, &p, &n) < 0) {
                impl.failed = true;
                return false;
            }
            if (n == 0) {
                if (Clock::now() >= stallDeadline) {
                    impl.failed = true;
                    return false;
                }
                impl.connection.waitUntil(stallDeadline);
                continue;
            }
            // A null pointer with a size is a gap in the recording; its bytes are filled with
            // zeros below.
            impl.fragment = static_cast<const uint8_t*>(p);  // nullptr: a hole, read as silence
            impl.fragmentSize = n;
            impl.fragmentOffset = 0;
            impl.fragmentPeeked = true;
        }
        const size_t chunk = std::min(remaining, impl.fragmentSize - impl.fragmentOffset);
        if (impl.fragment)
            std::memcpy(out, impl.fragment + impl.fragmentOffset, chunk);
        else
            std::memset(out, 0, chunk);
        out += chunk;
        remaining -= chunk;
        impl.fragmentOffset += chunk;
        if (impl.fragmentOffset == impl.fragmentSize) {
            pa_stream_drop(impl.stream);
            impl.fragmentPeeked = false;
            impl.fragment = nullptr;
        }
        stallDeadline = deadlineIn(impl.stallTimeoutMs);
    }
    return true;
}

// The readable size still counts the peeked fragment's consumed bytes, so they are subtracted.
// Example: 4096 readable, 1024 consumed, 8-byte frames: 384 frames.
long Stream::readable() {
    Impl& impl = *impl_;
    if (impl.direction != StreamDirection::Record) return -1;
    Connection::Lock lock(impl.connection);
    if (!impl.alive()) return -1;
    const size_t n = pa_stream_readable_size(impl.stream);
    if (n == static_cast<size_t>(-1)) return -1;
    const size_t consumed = impl.fragmentPeeked ? impl.fragmentOffset : 0;
    return static_cast<long>((n > consumed ? n - consumed : 0) / impl.frameBytes);
}

long Stream::writable() {
    Impl& impl = *impl_;
    if (impl.direction != StreamDirection::Playback) return -1;
    Connection::Lock lock(impl.connection);
    if (!impl.alive()) return -1;
    const size_t n = pa_stream_writable_size(impl.stream);
    if (n == static_cast<size_t>(-1)) return -1;
    return static_cast<long>(n / impl.frameBytes);
}

// Never waits: the frames are queued even past the target.
bool Stream::writeNow(const float* frames, size_t frameCount) {
    Impl& impl = *impl_;
    if (impl.direction != StreamDirection::Playback) return false;
    Connection::Lock lock(impl.connection);
    return impl.queueAll(frames, frameCount);
}

// -1 when the stream failed or the library has no figure yet; a negative latency keeps its sign.
int64_t Stream::latencyUs() {
    Impl& impl = *impl_;
    Connection::Lock lock(impl.connection);
    if (!impl.alive()) return -1;
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(impl.stream, &usec, &negative) < 0) return -1;
    return negative ? -static_cast<int64_t>(usec) : static_cast<int64_t>(usec);
}

// The drain's deadline grows by the buffered audio: with 300 ms queued it is kDefaultTimeoutMs +
// 300 ms. A negative or unknown latency adds nothing.
bool Stream::drain() {
    Impl& impl = *impl_;
    if (impl.direction != StreamDirection::Playback) return false;
    Connection::Lock lock(impl.connection);
    if (!impl.alive()) return false;
    pa_usec_t buffered = 0;
    int negative = 0;
    if (pa_stream_get_latency(impl.stream, &buffered, &negative) < 0 || negative) buffered = 0;
    Result r(&impl.connection);
    pa_operation* op = pa_stream_drain(impl.stream, onSuccess, &r);
    const bool done = impl.connection.waitOperation(
        op, deadlineIn(kDefaultTimeoutMs + static_cast<int>(buffered / 1000)));
    return done && r.success;
}

// Relaxed: a count read alone, ordered against nothing else.
uint64_t Stream::underflows() const { return impl_->underflows.load(std::memory_order_relaxed); }
bool Stream::failed() const { return impl_->failed; }
uint32_t Stream::rate() const { return impl_->rate; }
uint8_t Stream::channels() const { return impl_->channels; }

}  // namespace parlune::pulse
