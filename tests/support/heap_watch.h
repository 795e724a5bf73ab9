// Counts the heap calls (malloc and its relatives, and so operator new and
// delete too) made on one thread: for tests that hold audio-thread code to
// allocating nothing. The counter replaces malloc in the executable that
// includes this header, so include it in exactly one source file of a test
// executable of its own. Under AddressSanitizer, whose allocator must stay
// the only one, it listens to that allocator's malloc and free hooks instead,
// which see the same calls. ThreadSanitizer's allocator allows neither:
// there heapWatchAvailable() is false and tests should skip.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define PARLUNE_HEAP_WATCH_HOOKS 1
#elif defined(__SANITIZE_THREAD__)
#define PARLUNE_HEAP_WATCH_NONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PARLUNE_HEAP_WATCH_HOOKS 1
#elif __has_feature(thread_sanitizer)
#define PARLUNE_HEAP_WATCH_NONE 1
#endif
#endif

namespace parlune::test {

namespace heap_watch_detail {
inline std::atomic<long> calls{0};
inline thread_local bool watching = false;  // set on the thread under watch only
inline void note() {
    if (watching) calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace heap_watch_detail

constexpr bool heapWatchAvailable() {
#ifdef PARLUNE_HEAP_WATCH_NONE
    return false;
#else
    return true;
#endif
}

// Heap calls made on the constructing thread while the object lives.
class HeapWatch {
public:
    HeapWatch() {
        heap_watch_detail::calls = 0;
        heap_watch_detail::watching = true;
    }
    ~HeapWatch() { heap_watch_detail::watching = false; }
    HeapWatch(const HeapWatch&) = delete;
    HeapWatch& operator=(const HeapWatch&) = delete;
    long calls() const { return heap_watch_detail::calls.load(); }
};

}  // namespace parlune::test

#if defined(PARLUNE_HEAP_WATCH_HOOKS)
// The sanitizer runtime's hook call (declared here: GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            size_t),
                                                         void (*freeHook)(const volatile void*));
namespace parlune::test::heap_watch_detail {
inline void onMalloc(const volatile void*, size_t) { note(); }
inline void onFree(const volatile void* pointer) {
    if (pointer) note();
}
// Installed before main, so the watch works from the first test.
[[maybe_unused]] inline const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
}  // namespace parlune::test::heap_watch_detail
#elif !defined(PARLUNE_HEAP_WATCH_NONE)
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
    parlune::test::heap_watch_detail::note();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    parlune::test::heap_watch_detail::note();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    parlune::test::heap_watch_detail::note();
    return __libc_realloc(pointer, size);
}
void* memalign(size_t alignment, size_t size) {
    parlune::test::heap_watch_detail::note();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* pointer = memalign(alignment, size);
    if (!pointer) return ENOMEM;
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    if (pointer) parlune::test::heap_watch_detail::note();
    __libc_free(pointer);
}
}
#endif
