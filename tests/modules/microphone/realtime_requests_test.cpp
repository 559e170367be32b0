#include "modules/microphone/realtime_requests.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Takes this process's way to real-time scheduling by itself (CAP_SYS_NICE, RLIMIT_RTPRIO),
// so that only RTKit is left, as for an ordinary user.
void refuseSchedulerItself()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    const rlimit none{0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
}

// A thread that only waits, as a library's thread between its wake-ups, until destroyed.
class IdleThread {
public:
    IdleThread()
        : thread_([this] {
              id_.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
              done_.get_future().wait();
          })
    {}
    ~IdleThread()
    {
        done_.set_value();
        thread_.join();
    }
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;

    pid_t id() { return ids_.get(); }

private:
    std::promise<pid_t> id_;
    std::shared_future<pid_t> ids_ = id_.get_future().share();
    std::promise<void> done_;
    std::thread thread_;
};

// A system bus that takes connections and never says a word, as a hung daemon does.
class SilentBus {
public:
    SilentBus()
    {
        char pattern[] = "/tmp/ondrevo-bus.XXXXXX";
        dir_ = ::mkdtemp(pattern);
        const std::string path = dir_ + "/system_bus_socket";
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
        acceptor_ = std::thread([this] {
            while (true) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) {
                    return;
                }
                accepted_ = accepted_ + 1; // held open, never read
            }
        });
    }
    ~SilentBus()
    {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        acceptor_.join();
        std::filesystem::remove_all(dir_);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    int accepted() const { return accepted_; }

private:
    std::string dir_;
    int fd_ = -1;
    std::atomic<int> accepted_{0};
    std::thread acceptor_;
};

// Another thread of the process, by its id, at the priority asked for it; the asking thread
// keeps its own. Needs root, for that priority.
TEST(RealtimeRequests, TheSchedulerRaisesAnotherThreadByItsId)
{
    IdleThread thread;
    ondrevo::RealtimeRequests requests(1);
    EXPECT_TRUE(requests.raise(thread.id(), 88));
    sched_param param{};
    ASSERT_EQ(sched_getparam(thread.id(), &param), 0);
    EXPECT_EQ(sched_getscheduler(thread.id()) & ~SCHED_RESET_ON_FORK, SCHED_FIFO);
    EXPECT_EQ(param.sched_priority, 88);
    EXPECT_EQ(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
}

// A hung system bus holds neither the thread that asks nor the owner that stops asking: the
// request waits on a thread of its own, and close() cancels it.
TEST(RealtimeRequests, AHungSystemBusHoldsNeitherTheAskerNorClose)
{
    refuseSchedulerItself();
    SilentBus bus;
    ondrevo::RealtimeRequests requests(1);

    // Bounds on a hang, not on speed: each of these waits forever when it is the one that
    // waits for the bus.
    auto raised = std::async(std::launch::async, [&] { return requests.raiseCurrent(); });
    ASSERT_EQ(raised.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(raised.get());

    // RTKit is being asked, on the bus that never answers.
    for (int tries = 0; bus.accepted() == 0 && tries < 600; ++tries) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_GT(bus.accepted(), 0);

    auto closed = std::async(std::launch::async, [&] { requests.close(); });
    ASSERT_EQ(closed.wait_for(30s), std::future_status::ready);
    // Closed: a request is dropped, and no thread is left asking.
    EXPECT_FALSE(requests.raiseCurrent());
}

} // namespace
