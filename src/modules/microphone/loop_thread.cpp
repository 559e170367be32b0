/*
 * Finds a loop's thread by invoking a callback through the loop, which compares the thread it
 * lands on with the asker's and writes the result into the asker's stack.
 */
#include "modules/microphone/loop_thread.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <pipewire/loop.h>
#include <spa/utils/defs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ondrevo {

namespace {

pid_t currentThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

struct Ids {
    pid_t asker;
    pid_t thread;
};

int readThread(spa_loop*, bool, std::uint32_t, const void*, std::size_t, void* data)
{
    auto* ids = static_cast<Ids*>(data);
    const pid_t current = currentThread();
    // Asker 500 and current 512 give 512; 500 and 500 give 0.
    ids->thread = current != ids->asker ? current : 0;
    return 0;
}

} // namespace

pid_t loopThread(pw_loop* loop)
{
    // The zero stands if the loop is null or the callback never runs.
    Ids ids{currentThread(), 0};
    if (loop != nullptr) {
        // libpipewire's C macro, which casts in C's way and, in 0.3, is a GNU statement
        // expression.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wgnu-statement-expression"
#endif
        // The true blocks until readThread has run, so the local ids outlives its use.
        pw_loop_invoke(loop, &readThread, SPA_ID_INVALID, nullptr, 0, true, &ids);
#pragma GCC diagnostic pop
    }
    return ids.thread;
}

} // namespace ondrevo
