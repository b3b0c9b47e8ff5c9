// The UDP thread on a network that is not well-behaved, against the
// broadcast-server peer over loopback: refused datagrams (another sender,
// another port, damaged, too long) never delay a heartbeat, the server's own
// datagrams still hold heartbeats back, and a command the server orders that
// does not end holds neither the heartbeats nor the thread's stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/playerctrl.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"
#include "platform/netsock.h"
#include "tests/support/serverpeer.h"

using namespace std::chrono_literals;
using serverpeer::make_datagram;
using serverpeer::Received;
using Clock = std::chrono::steady_clock;

namespace {

const int kPeriodMs = 600;  // registered and idle; also the short period

// A runner that blocks each command until released (at most 30 s).
struct BlockingRunner {
    std::mutex lock;
    std::condition_variable cond;
    std::vector<std::string> entered;
    bool released = false;

    static int run(const char *command, void *ctx)
    {
        auto *self = static_cast<BlockingRunner *>(ctx);
        std::unique_lock<std::mutex> guard(self->lock);
        self->entered.push_back(command);
        self->cond.notify_all();
        self->cond.wait_for(guard, 30s, [self] { return self->released; });
        return 0;
    }
    bool wait_entered(size_t n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> guard(lock);
        return cond.wait_for(guard, timeout, [&] { return entered.size() >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        cond.notify_all();
    }
};

class HostileNetworkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        peer_.reset(new serverpeer::Peer());
        ASSERT_TRUE(peer_->start_with_free_core_port());
        core_.reset(new serverpeer::CoreSetup(peer_->ip(), peer_->port()));
        playerctrl_reset_for_test();
        udpclient_set_periods(kPeriodMs, kPeriodMs);
        ASSERT_EQ(0, udpclient_start(&udp_thread));
        ASSERT_TRUE(wait_registered(10s));
    }
    void TearDown() override
    {
        runner_.release();
        cmdrunner_wait_idle(35000);
        cmdrunner_install(nullptr, nullptr);
        core_.reset();  // stops and joins the UDP thread
        peer_.reset();
        playerctrl_reset_for_test();
    }
    bool wait_registered(std::chrono::milliseconds timeout)
    {
        return peer_->wait_for(
            [](const std::vector<Received> &recs) {
                for (const Received &r : recs)
                    if (r.valid && r.packet.cmd == CMD_HEART && r.packet.terminalid == 7)
                        return true;
                return false;
            },
            timeout);
    }
    // Waits for a heartbeat received after since.
    bool wait_heart_after(Clock::time_point since, std::chrono::milliseconds timeout)
    {
        return peer_->wait_for(
            [since](const std::vector<Received> &recs) {
                for (const Received &r : recs)
                    if (r.valid && r.packet.cmd == CMD_HEART && r.when > since)
                        return true;
                return false;
            },
            timeout);
    }
    // Heartbeats of the registered terminal received in [from, to).
    size_t heartbeats_between(Clock::time_point from, Clock::time_point to)
    {
        size_t n = 0;
        for (const Received &r : peer_->received())
            if (r.valid && r.packet.cmd == CMD_HEART && r.packet.terminalid == 7 && r.when >= from && r.when < to)
                n++;
        return n;
    }
    // A datagram the server could have sent, for a sender that is not the server.
    static std::vector<uint8_t> speech_datagram(const char *text, int32_t seq)
    {
        return make_datagram(CMD_MAGIC_SERVER, CMD_SPEECH, text, (int)strlen(text), 0, seq, 0);
    }

    std::unique_ptr<serverpeer::Peer> peer_;
    std::unique_ptr<serverpeer::CoreSetup> core_;
    BlockingRunner runner_;
};

TEST_F(HostileNetworkTest, JunkFromAnotherAddressEvery200msLeavesHeartbeatsOnTheirPeriod)
{
    // Junk comes three times a period. A wait restarted by every datagram
    // sends no heartbeat while it comes; one that refuses it sends them on
    // their period. Only heartbeats with junk sent 100 to 500 ms before them
    // count (junk that a wait restarted by it would still have been holding
    // heartbeats back with), so a stalled sender on a loaded machine proves
    // nothing either way; junk goes on until three such heartbeats came.
    int junk = netsock_open_udp("127.0.0.3", 0);
    ASSERT_GE(junk, 0);
    std::vector<Clock::time_point> sends;
    auto proven = [&] {
        size_t n = 0;
        for (const Received &r : peer_->received()) {
            if (!r.valid || r.packet.cmd != CMD_HEART || r.packet.terminalid != 7)
                continue;
            for (const Clock::time_point &s : sends)
                if (s >= r.when - 500ms && s <= r.when - 100ms) {
                    n++;
                    break;
                }
        }
        return n;
    };
    auto begin = Clock::now();
    int32_t seq = 1000;
    while (proven() < 3 && Clock::now() < begin + 30s) {
        std::vector<uint8_t> d = speech_datagram("reboot", seq++);
        sends.push_back(Clock::now());
        netsock_sendto(junk, "127.0.0.1", peer_->port(), d.data(), d.size());
        std::this_thread::sleep_for(200ms);
    }
    netsock_close(junk);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    std::printf("%zu heartbeats amid junk every 200 ms (period %d ms) in %lld ms, %zu junk datagrams\n", proven(),
                kPeriodMs, (long long)took.count(), sends.size());
    EXPECT_GE(proven(), 3u) << "heartbeats held back by junk";
}

TEST_F(HostileNetworkTest, FloodOfRefusedDatagramsStillLetsHeartbeatsLeave)
{
    int other = netsock_open_udp("127.0.0.3", 0);
    int sameaddr = netsock_open_udp("127.0.0.2", 0);  // the server's address, another port
    ASSERT_GE(other, 0);
    ASSERT_GE(sameaddr, 0);
    std::vector<std::vector<uint8_t>> kinds;
    kinds.push_back(speech_datagram("reboot", 777777));                                // another sender
    kinds.push_back(make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, std::string(1500, 'q').data(), 1500));  // too long
    std::vector<uint8_t> damaged = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, "abcdef", 6);
    damaged.back() = 'Y';
    kinds.push_back(damaged);                                                          // no trailer
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flooder([&] {
        long i = 0;
        while (!stop.load()) {
            const std::vector<uint8_t> &d = kinds[(size_t)i % kinds.size()];
            int fd = (i / 3) % 2 ? sameaddr : other;
            if (netsock_sendto(fd, "127.0.0.1", peer_->port(), d.data(), d.size()) > 0)
                sent++;
            if (++i % 256 == 0)
                std::this_thread::yield();
        }
    });
    // The flood goes on until two heartbeats left during it (a wait that
    // refused datagrams restarted would send none); a loaded machine only
    // makes that take longer.
    auto begin = Clock::now();
    while (heartbeats_between(begin, Clock::now()) < 2 && Clock::now() < begin + 30s)
        std::this_thread::sleep_for(100ms);
    auto end = Clock::now();
    size_t beats = heartbeats_between(begin, end);
    stop.store(true);
    flooder.join();
    netsock_close(other);
    netsock_close(sameaddr);
    std::printf("%zu heartbeats during a %lld ms flood of %ld refused datagrams (period %d ms)\n", beats,
                (long long)std::chrono::duration_cast<std::chrono::milliseconds>(end - begin).count(), sent.load(),
                kPeriodMs);
    EXPECT_GE(beats, 2u);
    EXPECT_TRUE(wait_registered(5s)) << "still registered after the flood";
    // The log: refusals within their budget of 20 and a count a second, and
    // no sequence warning for a datagram that was refused.
    std::string log = core_->log_text();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    size_t entries = 0;
    for (size_t at = log.find("XXXX["); at != std::string::npos; at = log.find("XXXX[", at + 1))
        entries++;
    std::printf("log after the flood: %zu error entries in %.1f s, %zu bytes\n", entries, seconds, log.size());
    EXPECT_LE(entries, (size_t)((seconds + 2) * 21));
    EXPECT_EQ(std::string::npos, log.find(",terminal:777777")) << "a refused datagram moved the sequence check";
}

TEST_F(HostileNetworkTest, ServerCommandsMoreOftenThanThePeriodHoldHeartbeatsBack)
{
    // The server's own datagrams restart the quiet period: sent every 100 ms
    // (a command without a reply, so the exchange stays one-sided), they keep
    // the heartbeats back for as long as they come. A long period keeps a
    // slow sender on a loaded machine well inside it.
    udpclient_set_periods(2000, 2000);
    auto set = Clock::now();
    ASSERT_TRUE(wait_heart_after(set, 10s)) << "a heartbeat after the change: the long period is in force";
    auto begin = Clock::now();
    auto end = begin + 3000ms;
    std::vector<Clock::time_point> sends;
    while (Clock::now() < end) {
        sends.push_back(Clock::now());
        ASSERT_TRUE(peer_->send_command(CMD_DATAREQ, nullptr, 0));
        std::this_thread::sleep_for(100ms);
    }
    // A heartbeat is held back when a command sent at least 300 ms before it
    // (time enough to arrive) was sent less than a period before it. A sender
    // stalled for a period on a loaded machine rightly lets one leave.
    size_t early = 0;
    for (const Received &r : peer_->received()) {
        if (!r.valid || r.packet.cmd != CMD_HEART || r.packet.terminalid != 7 || r.when < begin || r.when >= end)
            continue;
        const Clock::time_point *last = nullptr;
        for (const Clock::time_point &s : sends)
            if (s <= r.when - 300ms)
                last = &s;
        if (last != nullptr && r.when - *last < 2000ms)
            early++;
    }
    EXPECT_EQ(0u, early) << "heartbeats while the server spoke more often than the period";
    auto quiet = Clock::now();
    ASSERT_TRUE(wait_heart_after(quiet, 10s)) << "heartbeats come back once the server is quiet";
}

TEST_F(HostileNetworkTest, CommandsThatDoNotEndHoldNeitherHeartbeatsNorTheStop)
{
    cmdrunner_install(BlockingRunner::run, &runner_);
    struct Case {
        const char *what;
        uint16_t magic;
        uint16_t cmd;
        std::vector<uint8_t> data;
        const char *command;
    } cases[] = {
        {"server speech", CMD_MAGIC_SERVER, CMD_SPEECH, {'s', 'l', 'e', 'e', 'p', ' ', '3', '0', 0}, "sleep 30"},
        {"target speech", CMD_MAGIC_TARGET, CMD_SPEECH, {'s', 'l', 'e', 'e', 'p', ' ', '2', '9', 0}, "sleep 29"},
        {"restart", CMD_MAGIC_SERVER, CMD_SETTERMINAL, {11, 0, 0, 0, 0, 0, 0, 0}, "reboot"},
    };
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(peer_->send_command(c.cmd, c.data.data(), (int)c.data.size(), 0, c.magic));
        ASSERT_TRUE(runner_.wait_entered(++n, 10s));
        {
            std::lock_guard<std::mutex> guard(runner_.lock);
            EXPECT_EQ(c.command, runner_.entered.back());
        }
        auto from = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(kPeriodMs * 4));
        EXPECT_GE(heartbeats_between(from, Clock::now()), 2u) << "heartbeats go on while the command runs";
    }

    // All three still run; the stop ends the thread promptly all the same.
    EXPECT_EQ(3, cmdrunner_running());
    auto begin = Clock::now();
    ASSERT_EQ(0, udpclient_stop(&udp_thread));
    auto joined = std::async(std::launch::async, [] { return pthreadmgr_join(&udp_thread); });
    ASSERT_EQ(std::future_status::ready, joined.wait_for(40s));
    EXPECT_EQ(0, joined.get());
    EXPECT_LT(Clock::now() - begin, 2s) << "the stop waited for the commands";
    EXPECT_EQ(3, cmdrunner_running()) << "the commands go on in the background";
}

TEST_F(HostileNetworkTest, CommandThatBlocksFor30sLetsTheThreadStopLongBeforeItEnds)
{
    cmdrunner_install(BlockingRunner::run, &runner_);
    const char text[] = "sleep 30";
    ASSERT_TRUE(peer_->send_command(CMD_SPEECH, text, sizeof text));
    ASSERT_TRUE(runner_.wait_entered(1, 10s));
    std::this_thread::sleep_for(100ms);

    auto begin = Clock::now();
    ASSERT_EQ(0, udpclient_stop(&udp_thread));
    auto joined = std::async(std::launch::async, [] { return pthreadmgr_join(&udp_thread); });
    ASSERT_EQ(std::future_status::ready, joined.wait_for(40s));
    EXPECT_EQ(0, joined.get());
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
    std::printf("UDP thread stopped %lld ms after the stop, its command still running\n", (long long)took.count());
    // Normally a few milliseconds; a stop that waited for the command would
    // take its 30 s. The bound leaves room for a loaded machine.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(1, cmdrunner_running()) << "the command goes on in the background";
}

TEST(ThreadJoin, TimedJoinGivesUpOnAThreadThatGoesOnAndJoinsOneThatEnds)
{
    static pthreadmgr_thread worker;
    pthreadmgr_init(&worker, "joiner");
    worker.flag.store(1);
    ASSERT_EQ(0, pthreadmgr_create(&worker, [](pthreadmgr_thread *t) {
        while (t->flag.load() == 1)
            std::this_thread::sleep_for(1ms);
        return 0;
    }));
    auto begin = Clock::now();
    EXPECT_EQ(1, pthreadmgr_join_timed(&worker, 200));
    EXPECT_GE(Clock::now() - begin, 150ms);
    worker.flag.store(0);
    EXPECT_EQ(0, pthreadmgr_join_timed(&worker, 30000));
    EXPECT_EQ(-1, pthreadmgr_join_timed(&worker, 10)) << "joined already";
}

TEST(BoundedRunner, QuickCommandsGiveTheirStatusSlowOnesGoOnAndTheirNumberIsCapped)
{
    struct Quick {
        static int run(const char *command, void *) { return std::string(command) == "seven" ? 7 : 0; }
    };
    cmdrunner_install(Quick::run, nullptr);
    EXPECT_EQ(7, cmdrunner_run_bounded("seven")) << "a command that ends in time answers like a direct run";
    EXPECT_EQ(-1, cmdrunner_run_bounded(nullptr));

    BlockingRunner blocking;
    cmdrunner_install(BlockingRunner::run, &blocking);
    cmdrunner_set_limit(20);
    for (int i = 0; i < CMDRUNNER_MAX_RUNNING; i++)
        EXPECT_EQ(CMDRUNNER_RUNNING, cmdrunner_run_bounded("sleep 30")) << i;
    EXPECT_EQ(CMDRUNNER_MAX_RUNNING, cmdrunner_running());
    EXPECT_EQ(-1, cmdrunner_run_bounded("one too many")) << "a flood of commands cannot start a flood of threads";
    EXPECT_EQ(-1, cmdrunner_wait_idle(50));
    blocking.release();
    EXPECT_EQ(0, cmdrunner_wait_idle(30000));
    EXPECT_EQ(0, cmdrunner_running());
    cmdrunner_set_limit(-1);
    cmdrunner_install(nullptr, nullptr);
    EXPECT_EQ(-1, cmdrunner_run_bounded("reboot")) << "no runner, no command";
}

}  // namespace
