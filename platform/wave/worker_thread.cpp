/*
 * Runs WorkerThread message loops and routes thread messages to them. Each thread registers under
 * a process-wide id that starts at 1, so 0 can mean no thread, and postThreadMessage finds the
 * thread there under registryMutex. Messages go into a fixed-size ring guarded by mutex_, and the
 * loop handles them in order, outside the lock, through the handlers set with onMessage. waitIdle
 * puts a sync ticket in the ring and waits until the loop reaches it; endThread asks the loop to
 * end once the ring is empty, then joins it.
 */
#include "platform/wave/worker_thread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/base/thread_name.h"

namespace parlune::wave {
namespace {

std::mutex registryMutex;
std::unordered_map<ThreadId, WorkerThread*>& registry() {
    static std::unordered_map<ThreadId, WorkerThread*> threads;
    return threads;
}
std::atomic<ThreadId> nextThreadId{1};

}  // namespace

// Receives the stream reopener's went-away and back lines and writes them to standard error.
void messageBox(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

bool postThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto found = registry().find(thread);
    if (found == registry().end()) return false;
    // False for an unregistered id, such as a thread that has ended, and for a full or ended ring;
    // the message is then dropped.
    return found->second->enqueue({message, wParam, lParam});
}

WorkerThread::~WorkerThread() { endThread(); }

void WorkerThread::onMessage(uint32_t message, Handler handler) {
    handlers_[message] = std::move(handler);
}

bool WorkerThread::createThread(const char* name) {
    if (thread_.joinable()) return false;
    std::promise<bool> started;
    std::future<bool> result = started.get_future();
    // The promise lives in this frame, and result.get() returns only after run has set it, so the
    // captured reference outlives its use. The result is initInstance's.
    thread_ = std::thread([this, name, &started] { run(name, &started); });
    return result.get();
}

bool WorkerThread::enqueue(const Message& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (ended_ || count_ == kQueueCapacity) return false;
        queue_[(head_ + count_) % kQueueCapacity] = message;
        ++count_;
    }
    posted_.notify_one();
    return true;
}

bool WorkerThread::postMessage(uint32_t message, uintptr_t wParam, uintptr_t lParam) {
    return enqueue({message, wParam, lParam});
}

void WorkerThread::postQuitMessage() { quit_ = true; }

void WorkerThread::waitIdle() {
    // On its own thread this returns at once, because that wait could never end.
    if (!thread_.joinable() || std::this_thread::get_id() == thread_.get_id()) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // A full ring returns without waiting.
    if (ended_ || count_ == kQueueCapacity) return;
    const uint64_t ticket = ++syncPosted_;
    queue_[(head_ + count_) % kQueueCapacity] = {kMsgSync, static_cast<uintptr_t>(ticket), 0};
    ++count_;
    posted_.notify_one();
    handled_.wait(lock, [&] { return ended_ || syncHandled_ >= ticket; });
}

void WorkerThread::endThread() {
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        endRequested_ = true;
    }
    posted_.notify_one();
    thread_.join();
}

bool WorkerThread::setPriority(ThreadPriority priority) {
    if (kernelThreadId_ == 0) return false;
    // Niceness -20 normally needs privilege; without it setpriority fails and this returns false.
    const int niceness = priority == ThreadPriority::TimeCritical ? -20 : 0;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(kernelThreadId_), niceness) == 0;
}

void WorkerThread::run(const char* name, std::promise<bool>* started) {
    base::nameThisThread(name);
    threadId_ = nextThreadId++;
    kernelThreadId_ = static_cast<int>(syscall(SYS_gettid));
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        registry()[threadId_] = this;
    }
    const bool ok = initInstance();
    started->set_value(ok);
    // quit_ ends the loop after the current message and leaves the rest of the ring, whereas an
    // end request first drains the ring.
    while (ok && !quit_) {
        Message message;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            posted_.wait(lock, [&] { return count_ > 0 || endRequested_; });
            if (count_ == 0) break;
            message = queue_[head_];
            head_ = (head_ + 1) % kQueueCapacity;
            --count_;
            // A sync ticket only marks progress for waitIdle; it never reaches a handler.
            if (message.id == kMsgSync) {
                syncHandled_ = message.wParam;
                handled_.notify_all();
                continue;
            }
        }
        auto handler = handlers_.find(message.id);
        if (handler != handlers_.end()) handler->second(message.wParam, message.lParam);
    }
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        // Erased before ended_ is set, so posts to this id fail from here on.
        registry().erase(threadId_);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    handled_.notify_all();
}

}  // namespace parlune::wave
