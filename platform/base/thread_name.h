// Names the calling thread, so a per-thread profile (top -H, /proc/PID/task)
// says whose it is instead of repeating the name of the thread that started
// it. Linux keeps 15 bytes; a longer name is cut there. Any thread; allocates
// nothing.
#pragma once

#include <pthread.h>

#include <cstddef>

namespace parlune::base {

inline void nameThisThread(const char* name) {
    char shortName[16] = {};
    for (size_t i = 0; i + 1 < sizeof shortName && name[i] != '\0'; ++i) shortName[i] = name[i];
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace parlune::base
