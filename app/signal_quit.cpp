/*
 * Turns SIGINT and SIGTERM into a quit of the Qt event loop through a pipe: the handler only
 * writes one byte, and a socket notifier on the read end, owned by the application object, drains
 * the pipe, sets quitAsked and calls QCoreApplication::quit. A second set-up call returns true at
 * once.
 */
#include "app/signal_quit.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

namespace parlune::app {
namespace {

int signalPipe[2] = {-1, -1};
// Set on the GUI thread, by the pipe's reader; read by the boxes' callers.
std::atomic<bool> quitAsked{false};

void onSignal(int) {
    // write can change errno, so it is put back for the code the signal interrupted.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

bool quitEventLoopOnSignals() {
    if (signalPipe[0] >= 0) return true;
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    auto* notifier =
        new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char bytes[16];
        // Reads until the non-blocking pipe is empty, so bytes from several signals give a single
        // quit.
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        qDebug("Signal received: ending the event loop");
        quitAsked = true;
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGTERM, &action, nullptr) == 0;
}

bool quitRequested() { return quitAsked; }

}  // namespace parlune::app
