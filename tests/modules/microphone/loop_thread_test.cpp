#include "modules/microphone/loop_thread.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using ondrevo::loopThread;

// A loop that no thread runs yet has no thread: what is invoked on it runs on the asking
// thread, whose raising would raise the wrong one (the window's).
TEST(LoopThread, ALoopThatNoThreadRunsHasNone)
{
    pw_init(nullptr, nullptr);
    pw_loop* idle = pw_loop_new(nullptr);
    ASSERT_NE(idle, nullptr);
    EXPECT_EQ(loopThread(idle), 0);
    pw_loop_destroy(idle);
    EXPECT_EQ(loopThread(nullptr), 0);
}

// A data loop, once its thread runs it, has that thread: one of this process's, not the
// asker.
TEST(LoopThread, ARunningDataLoopHasItsOwnThread)
{
    pw_init(nullptr, nullptr);
    pw_data_loop* loop = pw_data_loop_new(nullptr);
    ASSERT_NE(loop, nullptr);
    ASSERT_EQ(pw_data_loop_start(loop), 0);
    // Its thread enters the loop a moment after the start returns.
    pid_t thread = 0;
    for (int tries = 0; thread == 0 && tries < 500; ++tries) {
        thread = loopThread(pw_data_loop_get_loop(loop));
        if (thread == 0) {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_NE(thread, 0);
    EXPECT_NE(thread, static_cast<pid_t>(syscall(SYS_gettid)));
    EXPECT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(thread)));
    pw_data_loop_stop(loop);
    pw_data_loop_destroy(loop);
}

} // namespace
