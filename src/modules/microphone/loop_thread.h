#pragma once

#include <sys/types.h>

struct pw_loop;

namespace ondrevo {

// The kernel's id of the thread that runs `loop`, read on that thread itself (a system call:
// it neither waits nor allocates there); 0 when no thread runs it yet, since libpipewire then
// runs what is invoked on the asking thread instead, whose id is not the loop's. Waits for
// the loop's thread to answer. For a data loop's: a thread loop's hooks would take its lock.
pid_t loopThread(pw_loop* loop);

} // namespace ondrevo
