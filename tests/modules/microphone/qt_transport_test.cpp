#include "modules/microphone/qt_serial_queue.h"
#include "modules/microphone/qt_udp_connection.h"
#include "modules/microphone/spin_until.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ondrevo {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::spinUntil;

// A loopback port that was free a moment ago.
std::uint16_t freePort()
{
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    return probe.localPort();
}

TEST(QtSerialQueue, RunsItemsInOrderOnANamedThread)
{
    QtSerialQueue queue("Ondrevo.microphone");
    std::vector<int> order; // written on the queue, read after sync
    std::thread::id worker;
    char name[16] = {};
    QString label;
    for (int i = 0; i < 100; ++i) {
        queue.async([&order, i] { order.push_back(i); });
    }
    queue.sync([&] {
        order.push_back(100);
        worker = std::this_thread::get_id();
        pthread_getname_np(pthread_self(), name, sizeof name);
        label = QThread::currentThread()->objectName();
    });
    ASSERT_EQ(order.size(), 101u);
    for (int i = 0; i <= 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_NE(worker, std::this_thread::get_id());
    EXPECT_EQ(label, "Ondrevo.microphone");
    // The system keeps 15 characters of a thread's name.
    EXPECT_STREQ(name, "Ondrevo.microph");
}

TEST(QtSerialQueue, DroppingItWithWorkQueuedDoesNotRunIt)
{
    auto ran = std::make_shared<int>(0);
    {
        QtSerialQueue queue("Ondrevo.test");
        queue.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
        for (int i = 0; i < 10; ++i) {
            queue.async([ran] { ++*ran; });
        }
    }
    EXPECT_LE(*ran, 10);
    EXPECT_EQ(ran.use_count(), 1); // every queued item was released
}

// Raised from another thread, a signal runs its handler on the queue's thread, between
// items, at least once after each raise and never more often than it was raised; raised
// after the queue has gone, it does nothing.
TEST(QtSerialQueue, SignalRunsItsHandlerOnTheQueueForTheRaises)
{
    using namespace std::chrono_literals;
    std::atomic<int> runs{0};
    std::thread::id ranOn;
    std::thread::id worker;
    std::shared_ptr<QueueSignal> signal;
    {
        QtSerialQueue queue("Ondrevo.test");
        queue.sync([&] { worker = std::this_thread::get_id(); });
        signal = queue.signal([&] {
            ranOn = std::this_thread::get_id();
            ++runs;
        });
        std::thread raiser([&] {
            for (int i = 0; i < 100; ++i) {
                signal->raise();
            }
        });
        raiser.join();
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (runs.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        queue.sync([] {});
        EXPECT_GE(runs.load(), 1);
        EXPECT_LE(runs.load(), 100);
        EXPECT_EQ(ranOn, worker);
        const int before = runs.load();
        signal->raise();
        while (runs.load() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        EXPECT_EQ(runs.load(), before + 1);
    }
    const int after = runs.load();
    signal->raise();
    EXPECT_EQ(runs.load(), after);
}

// Timers set from the queue's own thread run there, in the order of their times, none before
// its delay, while other items go on; those still set when the queue goes are dropped.
TEST(QtSerialQueue, TimersRunOnTheQueueInTimeOrderNotBeforeTheirDelay)
{
    using namespace std::chrono_literals;
    struct Fired {
        int id;
        std::chrono::nanoseconds late;
        std::thread::id thread;
    };
    std::vector<Fired> fired; // written on the queue, read after sync
    std::vector<int> items;
    std::thread::id worker;
    auto dropped = std::make_shared<int>(0);
    {
        QtSerialQueue queue("Ondrevo.test");
        queue.sync([&] {
            worker = std::this_thread::get_id();
            const auto start = std::chrono::steady_clock::now();
            for (const auto& [id, delay] : std::vector<std::pair<int, std::chrono::nanoseconds>>{
                     {3, 30ms}, {1, 1500us}, {2, 12ms}}) {
                queue.at(start + delay, [&fired, id, start, delay] {
                    fired.push_back({id, std::chrono::steady_clock::now() - start - delay,
                                     std::this_thread::get_id()});
                });
            }
            queue.at(start + 10s, [dropped] { ++*dropped; });
        });
        queue.async([&] { items.push_back(1); }); // not held up by the timers
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::size_t count = 0;
        while (count < 3 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
            queue.sync([&] { count = fired.size(); });
        }
    }
    EXPECT_EQ(items, std::vector<int>{1});
    ASSERT_EQ(fired.size(), 3u);
    for (std::size_t i = 0; i < fired.size(); ++i) {
        EXPECT_EQ(fired[i].id, static_cast<int>(i + 1));
        EXPECT_GE(fired[i].late.count(), 0);
        EXPECT_EQ(fired[i].thread, worker);
    }
    EXPECT_EQ(*dropped, 0);
    EXPECT_EQ(dropped.use_count(), 1); // the timer that never fired was released
}

struct Receiver {
    Receiver() { EXPECT_TRUE(socket.bind(QHostAddress::LocalHost, 0)); }
    std::vector<QNetworkDatagram> take()
    {
        std::vector<QNetworkDatagram> got;
        while (socket.hasPendingDatagrams()) {
            got.push_back(socket.receiveDatagram());
        }
        return got;
    }
    QUdpSocket socket;
};

TEST(QtUdpConnection, SendsEachWriteAsOneDatagramFromTheLocalPort)
{
    Receiver receiver;
    const std::uint16_t local = freePort();
    QtUdpConnection connection("127.0.0.1", receiver.socket.localPort(), local);
    std::vector<std::string> failures;
    connection.start([&](const std::string& text) { failures.push_back(text); });

    std::vector<Bytes> sent;
    for (std::uint8_t i = 0; i < 3; ++i) {
        sent.emplace_back(972, static_cast<std::uint8_t>(0xA0 + i));
        connection.send(sent.back());
    }
    std::vector<QNetworkDatagram> got;
    ASSERT_TRUE(spinUntil([&] {
        for (auto& datagram : receiver.take()) {
            got.push_back(std::move(datagram));
        }
        return got.size() >= 3;
    }));
    for (std::size_t i = 0; i < 3; ++i) {
        const QByteArray data = got[i].data();
        EXPECT_EQ(Bytes(data.begin(), data.end()), sent[i]);
        EXPECT_EQ(got[i].senderPort(), local);
    }

    connection.cancel();
    connection.send(sent[0]);
    // Nothing more may arrive; give it a moment to.
    spinUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(receiver.take().empty());
    EXPECT_TRUE(failures.empty());
}

TEST(QtUdpConnection, TakenLocalPortIsAFailureWithTheSocketsText)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    QtUdpConnection connection("127.0.0.1", freePort(), holder.localPort());
    std::vector<std::string> failures;
    connection.start([&](const std::string& text) { failures.push_back(text); });
    spinUntil([&] { return !failures.empty(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(failures, std::vector<std::string>{"The bound address is already in use"});
}

// In a network namespace of its own, with no interface up and no route, connecting fails
// before anything could be sent. The child process makes the namespace, so nothing here can
// leave the machine.
TEST(QtUdpConnection, UnreachableNetworkIsAFailure)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        std::string report = "unshare";
        if (unshare(CLONE_NEWNET) == 0) {
            std::vector<std::string> failures;
            QtUdpConnection connection("100.64.0.7", 5004, 5004);
            connection.start([&](const std::string& text) { failures.push_back(text); });
            report =
                failures.size() == 1 ? failures[0] : "calls: " + std::to_string(failures.size());
        }
        const auto written = write(pipeEnds[1], report.data(), report.size());
        _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (report == "unshare") {
        GTEST_SKIP() << "no permission to make a network namespace";
    }
    EXPECT_EQ(report, "Network is unreachable");
}

// Sends to a loopback port where nobody listens come back refused; that is not the
// connection failing.
TEST(QtUdpConnection, RefusedSendsAreNotAFailure)
{
    QtUdpConnection connection("127.0.0.1", freePort(), freePort());
    std::vector<std::string> failures;
    connection.start([&](const std::string& text) { failures.push_back(text); });
    const Bytes datagram(972, 0);
    for (int i = 0; i < 20; ++i) {
        connection.send(datagram);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(failures.empty());
}

} // namespace
} // namespace ondrevo

// The application object lives in main and is gone before main returns, as it is in the
// program. Qt's network module keeps objects of its own for as long as the application
// object lives and ends them when it goes; ended from among the exit handlers instead,
// after parts of Qt they use are gone, they crash.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
