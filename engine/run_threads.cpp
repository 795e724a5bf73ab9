// The engine's own threads: a pool of its own, large enough that no run
// waits for another to end.
#include "engine/engine.h"

#include <QThreadPool>
#include <QtConcurrent>

namespace parlune::engine {

namespace {
// The live chain, a live run still retiring, a playback and an export, with
// room to spare.
constexpr int kRunThreads = 8;
}  // namespace

QFuture<void> startRun(std::function<void()> run) {
    // Never destroyed: a pool's destructor waits for its runs, and the end of
    // the program must not wait behind a run it did not stop.
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(kRunThreads);
        return threads;
    }();
    return QtConcurrent::run(pool, std::move(run));
}

}  // namespace parlune::engine
