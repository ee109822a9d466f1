// A stand-in for a thread limit (ulimit -u, a pids limit), for the tests:
// loaded with LD_PRELOAD, pthread_create lets TESSMAR_THREADS_LEFT threads
// live at once beside the main thread and fails with EAGAIN past that, as the
// kernel does at a limit (which root never meets, so the tests cannot use the
// real one). A thread that ends gives its place back. Without the variable it
// changes nothing.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr int UNREAD = -2;
constexpr int UNLIMITED = -1;
std::atomic<int> g_left{UNREAD};

struct CStart {
    void* (*run)(void*);
    void* arg;
};

void* runCounted(void* p) {
    const CStart start = *static_cast<CStart*>(p);
    delete static_cast<CStart*>(p);
    void* result = start.run(start.arg);
    g_left.fetch_add(1);
    return result;
}

using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*run)(void*), void* arg) {
    static const TCreate real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    int unread = UNREAD;
    if (g_left.load() == UNREAD) {
        const char* text = std::getenv("TESSMAR_THREADS_LEFT");
        g_left.compare_exchange_strong(unread, text != nullptr ? std::atoi(text) : UNLIMITED);
    }
    if (g_left.load() == UNLIMITED) return real(thread, attr, run, arg);
    for (int now = g_left.load();;) {
        if (now <= 0) return EAGAIN;
        if (g_left.compare_exchange_weak(now, now - 1)) break;
    }
    CStart* start = new CStart{run, arg};
    const int status = real(thread, attr, runCounted, start);
    if (status != 0) {
        delete start;
        g_left.fetch_add(1);
    }
    return status;
}
