// Registration against the broadcast-server peer over loopback: announce,
// command 14 until the heart reply, command 0 with the assigned id,
// re-registration after the server forgets the terminal, and a prompt stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <future>
#include <thread>

#include "core/playerctrl.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "tests/support/serverpeer.h"

using namespace std::chrono_literals;
using serverpeer::Received;

namespace {

class RegistrationTest : public ::testing::Test {
protected:
    void start_peer(bool answer)
    {
        serverpeer::Options opt;
        opt.answerheart = answer;
        opt.firstid = 7;
        opt.httpport = 8091;
        peer_.reset(new serverpeer::Peer(opt));
        ASSERT_TRUE(peer_->start_with_free_core_port());
        core_.reset(new serverpeer::CoreSetup(peer_->ip(), peer_->port()));
        playerctrl_reset_for_test();
    }
    void TearDown() override
    {
        core_.reset();  // stops and joins the UDP thread
        peer_.reset();
        playerctrl_reset_for_test();
    }
    static int32_t status_id(const Received &r)
    {
        terminal_status st;
        memcpy(&st, r.packet.data, sizeof(st));
        return st.terminalid;
    }
    // Waits until a heartbeat of command cmd with header id `id` arrives.
    bool wait_heart(int cmd, int32_t id, std::chrono::milliseconds timeout)
    {
        return peer_->wait_for(
            [&](const std::vector<Received> &recs) {
                for (const Received &r : recs)
                    if (r.valid && r.packet.cmd == cmd && r.packet.terminalid == id)
                        return true;
                return false;
            },
            timeout);
    }
    std::unique_ptr<serverpeer::Peer> peer_;
    std::unique_ptr<serverpeer::CoreSetup> core_;
};

TEST_F(RegistrationTest, AnnounceThenCommand14UntilTheReplyThenCommand0)
{
    start_peer(false);
    udpclient_set_periods(20, 60);
    ASSERT_EQ(0, udpclient_start(&udp_thread));

    // Unanswered: the announce (command 0, id -1), then command 14 heartbeats.
    ASSERT_TRUE(peer_->wait_cmd(CMD_SYNCTERMINAL, 3, 10s));
    std::vector<Received> recs = peer_->received();
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(CMD_HEART, recs[0].packet.cmd) << "the announce comes first";
    EXPECT_EQ(-1, recs[0].packet.terminalid);
    EXPECT_EQ(-1, status_id(recs[0]));
    EXPECT_EQ(156, recs[0].packet.length);
    EXPECT_EQ(CMD_MAGIC_TARGET, recs[0].packet.magic);
    EXPECT_EQ(peer_->port(), recs[0].port) << "we send from the control port";
    for (size_t i = 1; i < recs.size(); i++) {
        EXPECT_EQ(CMD_SYNCTERMINAL, recs[i].packet.cmd);
        EXPECT_EQ(-1, recs[i].packet.terminalid);
        EXPECT_EQ(34835, [&] {
            terminal_status st;
            memcpy(&st, recs[i].packet.data, sizeof(st));
            return st.port;
        }()) << "heartbeats carry the data port";
    }
    EXPECT_EQ(-1, configmgr_get_terminalid());

    // Answered: the heart reply assigns id 7 and the HTTP port.
    peer_->set_answer_heart(true);
    ASSERT_TRUE(wait_heart(CMD_HEART, 7, 10s));
    EXPECT_EQ(7, configmgr_get_terminalid());
    EXPECT_EQ(8091, configmgr_get_httpport());
    EXPECT_EQ(32773, configmgr_get_port2());
}

TEST_F(RegistrationTest, ReRegistersAfterTheServerForgetsTheTerminal)
{
    start_peer(true);
    udpclient_set_periods(20, 40);
    ASSERT_EQ(0, udpclient_start(&udp_thread));
    ASSERT_TRUE(wait_heart(CMD_HEART, 7, 10s));

    peer_->forget_terminal(true);
    // set terminal subcommand 2 drops our id; command 14 asks again and the
    // server assigns a new one, which the following heartbeats carry.
    ASSERT_TRUE(wait_heart(CMD_HEART, 8, 10s));
    std::vector<Received> recs = peer_->received();
    bool asked_again = false;
    for (const Received &r : recs)
        if (r.valid && r.packet.cmd == CMD_SYNCTERMINAL && r.packet.terminalid == -1)
            asked_again = true;
    EXPECT_TRUE(asked_again) << "an unregistered heartbeat (14, id -1) comes between";
    EXPECT_EQ(8, configmgr_get_terminalid());
}

TEST_F(RegistrationTest, StopEndsTheThreadWithinOneShortPeriod)
{
    start_peer(true);
    // The Parts' own periods: a stop that waited for them would take seconds.
    udpclient_set_periods(0, 0);
    ASSERT_EQ(0, udpclient_start(&udp_thread));
    // The heart reply is handled inside the thread's wait: once the id is
    // ours the thread is (back) in a wait of 3 or 5 seconds.
    auto limit = std::chrono::steady_clock::now() + 10s;
    while (configmgr_get_terminalid() != 7 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(7, configmgr_get_terminalid());

    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(0, udpclient_stop(&udp_thread));
    auto joined = std::async(std::launch::async, [] { return pthreadmgr_join(&udp_thread); });
    ASSERT_EQ(std::future_status::ready, joined.wait_for(30s)) << "the UDP thread did not end";
    EXPECT_EQ(0, joined.get());
    auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_LT(elapsed, std::chrono::milliseconds(UDPCLIENT_WAIT_UNREGISTERED_MS / 2))
        << "a stop must not wait for the quiet period";
    EXPECT_EQ(-1, udpclient_get_ctx()->sock.load()) << "the socket is closed";
    EXPECT_EQ(0, udp_thread.flag.load());
}

TEST_F(RegistrationTest, ClearedRunFlagEndsTheThreadAfterItsWait)
{
    start_peer(true);
    udpclient_set_periods(300, 300);
    ASSERT_EQ(0, udpclient_start(&udp_thread));
    ASSERT_TRUE(wait_heart(CMD_HEART, 7, 10s));
    // The console's shutdown only clears the flag: the thread ends after its
    // current wait and one more heartbeat. Clear it while the thread is inside
    // its wait: it handles the peer's replies there, so a reply seen to change
    // the last received sequence number proves it (clearing it between a send
    // and the loop's check would rightly end the thread with no further one).
    int32_t *lastseq = &configmgr_get_config()->lastseq;
    const int32_t last = __atomic_load_n(lastseq, __ATOMIC_RELAXED);
    auto limit = std::chrono::steady_clock::now() + 10s;
    while (__atomic_load_n(lastseq, __ATOMIC_RELAXED) == last && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(last, __atomic_load_n(lastseq, __ATOMIC_RELAXED)) << "the thread handles the peer's replies";
    size_t before = peer_->count_cmd(CMD_HEART);
    udp_thread.flag.store(0);
    auto joined = std::async(std::launch::async, [] { return pthreadmgr_join(&udp_thread); });
    ASSERT_EQ(std::future_status::ready, joined.wait_for(30s));
    ASSERT_TRUE(peer_->wait_cmd(CMD_HEART, before + 1, 10s)) << "one more heartbeat before the end";
}

TEST_F(RegistrationTest, ConsoleRequestsAndHeartbeatsShareTheStatusBlock)
{
    // The GUI thread pushes the status, changes the volume and builds a feed
    // address while the UDP thread stamps heartbeats and applies heart
    // replies; the ThreadSanitizer pass sees any unguarded field. The core
    // promises to send each push, not that loopback delivers them all while
    // the machine is busy: every send must succeed, and what arrives must be
    // whole.
    start_peer(true);
    udpclient_set_periods(2, 2);
    ASSERT_EQ(0, udpclient_start(&udp_thread));
    ASSERT_TRUE(wait_heart(CMD_HEART, 7, 10s));
    for (int i = 0; i < 300; i++) {
        EXPECT_EQ(0, configmgr_set_volume(i % 101));
        udpclient_send_status();
        startplay sp;
        memset(&sp, 0, sizeof(sp));
        sp.tasktype = 5;
        configmgr_build_output(&sp);
        EXPECT_EQ(0, strncmp(sp.filename, "http://127.0.0.2:8091/feed", 26)) << sp.filename;
        EXPECT_EQ(32773, configmgr_get_port2());
        if (i % 50 == 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(std::string::npos, core_->log_text().find("]send datato:")) << "a push was not sent";
    auto pushes = [](const std::vector<Received> &recs) {
        std::vector<terminal_status> out;
        for (const Received &r : recs)
            if (r.valid && r.packet.cmd == CMD_SYNCTERMINAL && r.packet.terminalid == 7) {
                terminal_status st;
                memcpy(&st, r.packet.data, sizeof(st));
                out.push_back(st);
            }
        return out;
    };
    ASSERT_TRUE(peer_->wait_for([&](const std::vector<Received> &recs) { return !pushes(recs).empty(); }, 10s));
    std::vector<terminal_status> got = pushes(peer_->received());
    for (const terminal_status &st : got) {
        EXPECT_EQ(7, st.terminalid);
        EXPECT_LE(st.volume, 100);
        EXPECT_STREQ("Korvane0", st.name);
    }
    std::printf("status pushes received: %zu of 300\n", got.size());
}

}  // namespace
