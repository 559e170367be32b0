// Preloaded into the stream's process (LD_PRELOAD): starts libpipewire's data loop thread
// 300 ms late, as a loaded machine can run a thread that was just created, so that the
// stream asks for that thread before it has entered its loop.
//
// Every thread whose start routine lies in libpipewire is held for 20 ms, by which time its
// creator has named it; the thread loop's, named for the capture, then starts, and any other
// (the data loop's: named "data-loop.N" from 1.1 on, unnamed before) waits the rest.

#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <pthread.h>
#include <unistd.h>

namespace {

struct Start {
    void* (*routine)(void*);
    void* argument;
};

void* lateStart(void* data)
{
    const std::unique_ptr<Start> start(static_cast<Start*>(data));
    usleep(20'000);
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    if (std::strcmp(name, "Ondrevo.capture") != 0) {
        usleep(280'000);
    }
    return start->routine(start->argument);
}

bool inPipeWire(void* (*routine)(void*))
{
    Dl_info info{};
    void* address = nullptr;
    std::memcpy(&address, &routine, sizeof address);
    return dladdr(address, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libpipewire") != nullptr;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create real = [] {
        Create found = nullptr;
        void* symbol = dlsym(RTLD_NEXT, "pthread_create");
        std::memcpy(&found, &symbol, sizeof found);
        return found;
    }();
    if (!inPipeWire(routine)) {
        return real(thread, attributes, routine, argument);
    }
    auto start = std::make_unique<Start>(Start{routine, argument});
    const int result = real(thread, attributes, &lateStart, start.get());
    if (result == 0) {
        static_cast<void>(start.release());
    }
    return result;
}
