// UDP control channel: validity test, sequence check, peer check and routing
// of the receive path, heartbeat command choice, stamping, and the real
// socket's handling of oversized datagrams.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "core/playerctrl.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/netsock.h"
#include "tests/support/core_fixture.h"
#include "tests/support/serverpeer.h"

using namespace std::chrono_literals;
using serverpeer::make_datagram;

namespace {

// The fixture starts a server peer on a free core port, points the core at it with CoreSetup,
// resets the player and opens the client socket. server_ and port_ are the address and port that
// feed must use to be accepted.
class UdpclientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        serverpeer::Options opt;
        // Automatic heart answers are off, so the peer sends nothing the tests did not ask for.
        opt.answerheart = false;
        peer_.reset(new serverpeer::Peer(opt));
        ASSERT_TRUE(peer_->start_with_free_core_port());
        core_.reset(new serverpeer::CoreSetup(peer_->ip(), peer_->port()));
        playerctrl_reset_for_test();
        ASSERT_GE(udpclient_open(0), 0);
        server_ = peer_->ip();
        port_ = peer_->port();
    }
    void TearDown() override
    {
        // Teardown releases the core setup before the peer it points at, then resets the player.
        core_.reset();
        peer_.reset();
        playerctrl_reset_for_test();
    }
    // feed skips the socket. It hands the bytes to the receive path as if they came from ip:port
    // and returns the handler's 0 or -1.
    int feed(const std::vector<uint8_t> &d, const std::string &ip, int port)
    {
        return udpclient_handle_datagram(d.data(), (int)d.size(), ip.c_str(), port);
    }
    // heart_reply builds a heart whose status block has port = httpport and port2 = 55, with seq
    // and the terminal id placed in the header.
    std::vector<uint8_t> heart_reply(uint16_t magic, int32_t id, int32_t httpport, int32_t seq)
    {
        terminal_status st;
        memset(&st, 0, sizeof(st));
        st.port = httpport;
        st.port2 = 55;
        return make_datagram(magic, CMD_HEART, &st, sizeof(st), 0, seq, id);
    }

    std::unique_ptr<serverpeer::Peer> peer_;
    std::unique_ptr<serverpeer::CoreSetup> core_;
    std::string server_;
    int port_ = 0;
};

TEST_F(UdpclientTest, ValidityAndPeerChecks)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool from_server;   // else from 127.0.0.3
        int portdelta;      // sender port = control port + delta
        int want;
        const char *logline;   // expected in the log, nullptr: nothing logged
    };
    // The framing the table relies on: a 0-length packet is 17 bytes, so 3 data bytes give 20.
    // Sixteen bytes is too short and is ignored silently with 0. The no-trailer packet has 10 data
    // bytes but only 26 bytes after pop_back, so resize changes nothing. Bytes 4 and 5 hold the
    // length, set to 65535.
    std::vector<uint8_t> sixteen(16, 0);
    std::vector<uint8_t> minimal = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    std::vector<uint8_t> no_trailer = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, "0123456789", 10);
    no_trailer.pop_back();
    no_trailer.resize(26);
    std::vector<uint8_t> bad_trailer = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, "abc", 3);
    bad_trailer.back() = 'Y';
    std::vector<uint8_t> huge_length = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    huge_length[4] = 0xff;
    huge_length[5] = 0xff;
    std::vector<uint8_t> oversize(CMD_PACKET_BUFSIZE + 1, 0);
    // 1403 data bytes is the largest packet the receive buffer holds, and it is accepted.
    std::vector<uint8_t> full = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, std::string(1403, 'x').data(), 1403);

    const Case cases[] = {
        {"16 bytes ignored silently", sixteen, true, 0, 0, nullptr},
        {"17 bytes with length 0 accepted", minimal, true, 0, 0, nullptr},
        {"largest datagram the buffer holds", full, true, 0, 0, nullptr},
        {"trailer missing", no_trailer, true, 0, -1, "]n < cmd.length,:26,10\n"},
        {"wrong trailer", bad_trailer, true, 0, -1, "]n < cmd.length,:20,3\n"},
        {"length beyond the datagram", huge_length, true, 0, -1, "]n < cmd.length,:17,65535\n"},
        {"longer than the buffer", oversize, true, 0, -1, "is longer than the buffer"},
        {"right address, other port", minimal, true, 1, -1, "is not our server"},
        {"other address, right port", minimal, false, 0, -1, "is not our server"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        core_->clear_log();
        std::string ip = c.from_server ? server_ : "127.0.0.3";
        EXPECT_EQ(c.want, feed(c.bytes, ip, port_ + c.portdelta));
        std::string log = core_->log_text();
        // An accepted or silently ignored datagram must leave no entry with the "XXXX" marker.
        if (c.logline == nullptr)
            EXPECT_EQ(std::string::npos, log.find("XXXX")) << log;
        else
            EXPECT_NE(std::string::npos, log.find(c.logline)) << log;
    }
}

// The refusal line names the sender's address and port and then the configured server's address
// and port.
TEST_F(UdpclientTest, PeerCheckMessageNamesBothSides)
{
    auto d = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    EXPECT_EQ(-1, feed(d, "127.0.0.3", 4000));
    std::string want = "recv data from ip:127.0.0.3, port:4000 is not our server: " + server_ + ", " +
                       std::to_string(port_) + "\n";
    EXPECT_NE(std::string::npos, core_->log_text().find(want)) << core_->log_text();
}

TEST_F(UdpclientTest, RepeatedRefusalsAreFoldedIntoACount)
{
    // A flood with the debug switch on must not grow the log by an entry per
    // datagram: the first 20 refusals of a second are logged, the rest counted.
    auto d = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    // These are 100 refusals from distinct ports within one second, and all return -1.
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(-1, feed(d, "127.0.0.3", 4000 + i));
    // count advances one character past each match, so it counts every occurrence in the text.
    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    std::string log = core_->log_text();
    EXPECT_EQ(20u, count(log, "is not our server")) << log.size();
    // After waiting past the second, the next refusal first logs the 80 (100 - 20) folded refusals
    // as one line and then logs itself.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(-1, feed(d, "127.0.0.3", 5000));
    log = core_->log_text();
    EXPECT_NE(std::string::npos, log.find("]80 more refused datagrams not logged\n")) << log.substr(log.size() - 400);
    EXPECT_NE(std::string::npos, log.find("ip:127.0.0.3, port:5000 is not our server")) << "a new second logs again";
    // Accepted datagrams are never folded.
    auto ok = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0, 0, 0);
    // An accepted datagram from the server after the flood still returns 0.
    EXPECT_EQ(0, feed(ok, server_, port_));
}

TEST_F(UdpclientTest, LeadingZeroServerAddressNeverMatches)
{
    udpclient_set_peer_for_test("010.000.000.001", port_);
    auto d = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    EXPECT_EQ(-1, feed(d, "10.0.0.1", port_));
}

TEST_F(UdpclientTest, NoCapturedPeerRefusesEverything)
{
    // After the reset no peer is captured, so even datagrams from the fixture's server are
    // refused.
    udpclient_reset_for_test();
    auto d = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    EXPECT_EQ(-1, feed(d, server_, port_));
}

TEST_F(UdpclientTest, SequenceCheckCountsTheServersPacketsOnly)
{
    // Refused datagrams of every kind, each with a sequence number far from
    // the server's: none of them moves lastseq or seqgaps or logs a gap.
    std::vector<uint8_t> damaged = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, "abc", 3, 0, 900);
    damaged.back() = 'Y';
    const struct {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *ip;
        int portdelta;
    } refused[] = {
        {"other address", make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0, 0, 700), "127.0.0.3", 0},
        {"other port", make_datagram(CMD_MAGIC_TARGET, CMD_DATAREQ, nullptr, 0, 0, 800), nullptr, 1},
        {"damaged, from the server", damaged, nullptr, 0},
    };
    const int32_t seqs[] = {1, 2, 5};
    // Refused datagrams go in before each accepted one. Had any of them moved the sequence state,
    // the counts below would differ.
    for (int32_t s : seqs) {
        for (const auto &r : refused) {
            SCOPED_TRACE(r.what);
            EXPECT_EQ(-1, feed(r.bytes, r.ip ? r.ip : server_, port_ + r.portdelta));
        }
        auto d = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0, 0, s);
        EXPECT_EQ(0, feed(d, server_, port_));
    }
    // The server's 1, 2, 5: one gap (expected 3, received 5); 6 comes next.
    EXPECT_EQ(1, configmgr_get_config()->seqgaps);
    EXPECT_EQ(5, configmgr_get_config()->lastseq);
    std::string log = core_->log_text();
    EXPECT_NE(std::string::npos, log.find("****[webhandle.cpp:")) << log;
    EXPECT_NE(std::string::npos, log.find("]recv:3,terminal:5\n")) << log;
    size_t gaps = 0;
    for (size_t at = log.find("]recv:"); at != std::string::npos; at = log.find("]recv:", at + 1))
        gaps++;
    EXPECT_EQ(1u, gaps) << log;
    // 6 follows 5, so no new gap is counted.
    auto next = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0, 0, 6);
    EXPECT_EQ(0, feed(next, server_, port_));
    EXPECT_EQ(1, configmgr_get_config()->seqgaps);
    EXPECT_EQ(6, configmgr_get_config()->lastseq);
}

TEST_F(UdpclientTest, SequenceGapWarningsAreFoldedIntoACount)
{
    // A server that numbers its packets at random: every gap is counted, but
    // only the first 20 of a second are logged, the rest as one count.
    for (int i = 0; i < 100; i++) {
        // Sequences 1000, 1007, ... each differ from the one expected, including the first (1
        // after lastseq 0), so all 100 count as gaps.
        auto d = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0, 0, 1000 + 7 * i);
        EXPECT_EQ(0, feed(d, server_, port_));
    }
    EXPECT_EQ(100, configmgr_get_config()->seqgaps);
    std::string log = core_->log_text();
    size_t gaps = 0;
    for (size_t at = log.find("]recv:"); at != std::string::npos; at = log.find("]recv:", at + 1))
        gaps++;
    EXPECT_EQ(20u, gaps) << log.size();
    std::this_thread::sleep_for(1100ms);
    // The last flood sequence is 1693, so 1694 is expected and 5 is one more gap. The first log
    // line of the new second reads "recv:1694,terminal:5", and the total becomes 101.
    auto d = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0, 0, 5);
    EXPECT_EQ(0, feed(d, server_, port_));
    log = core_->log_text();
    EXPECT_NE(std::string::npos, log.find("]80 more sequence gaps not logged\n")) << log.substr(log.size() - 400);
    EXPECT_NE(std::string::npos, log.find("]recv:1694,terminal:5\n")) << "a new second logs again";
    EXPECT_EQ(101, configmgr_get_config()->seqgaps);
}

TEST_F(UdpclientTest, FloodOfRefusedDatagramsKeepsEarlierEntriesInTheLog)
{
    // A small log (64 KiB a file) and a flood of refused datagrams of every
    // kind for more than two seconds: the refusals are logged within their
    // budget, so an entry written before the flood is still in the log.
    log_set_limit(64 * 1024);
    core_->clear_log();
    const std::string marker = "entry written before the flood";
    KLOG_INFO("%s\n", marker.c_str());
    std::vector<uint8_t> damaged = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, "abcdef", 6);
    damaged.back() = 'Y';
    std::vector<uint8_t> toolong(CMD_PACKET_BUFSIZE + 1, 0);
    auto begin = std::chrono::steady_clock::now();
    long sent = 0;
    // The loop runs for at least 20000 datagrams and at least 2.2 s. Each round sends four kinds
    // of refusal: a well-formed packet from another address on varying ports, one from the server
    // address on the wrong port, a damaged one from the server, and one too long for the buffer.
    for (int32_t seq = 100; sent < 20000 || std::chrono::steady_clock::now() - begin < 2200ms; seq += 3) {
        auto wellformed = make_datagram(CMD_MAGIC_SERVER, CMD_SPEECH, "reboot", 6, 0, seq);
        EXPECT_EQ(-1, feed(wellformed, "127.0.0.3", port_ + seq % 50));
        EXPECT_EQ(-1, feed(wellformed, server_, port_ + 1));
        EXPECT_EQ(-1, feed(damaged, server_, port_));
        EXPECT_EQ(-1, feed(toolong, "127.0.0.3", port_));
        sent += 4;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::string log = core_->log_text();
    // The rotated file is read and then deleted, and the size limit is lifted, so later tests
    // start with one log file.
    std::string previous = corefixture::read_file(core_->dir() + "/serverlog.log.1");
    unlink((core_->dir() + "/serverlog.log.1").c_str());
    log_set_limit(0);
    // The marker is searched in both files so that a failure points to flooding, and the next
    // check shows whether a rotation happened at all.
    EXPECT_NE(std::string::npos, (previous + log).find(marker)) << sent << " datagrams pushed it out";
    EXPECT_TRUE(previous.empty()) << "the log was rotated";
    size_t entries = 0;
    for (size_t at = log.find("XXXX["); at != std::string::npos; at = log.find("XXXX[", at + 1))
        entries++;
    std::printf("%ld refused datagrams in %.1f s: %zu log entries, %zu bytes\n", sent, seconds, entries, log.size());
    // 20 refusals and one count a second.
    EXPECT_LE(entries, (size_t)((seconds + 2) * 21)) << sent << " datagrams in " << seconds << " s";
    // None of the refused datagrams touched the sequence counters.
    EXPECT_EQ(0, configmgr_get_config()->seqgaps);
    EXPECT_EQ(0, configmgr_get_config()->lastseq);
}

TEST_F(UdpclientTest, MagicChoosesTheTable)
{
    // A heart from the server (any magic but 0xFF55) registers the terminal.
    // 0xFF55 is another terminal's heart: the target table follows it and
    // clears our id to 0 instead of adopting the packet's id and ports.
    EXPECT_EQ(0, feed(heart_reply(CMD_MAGIC_TARGET, 7, 9191, 1), server_, port_));
    // The target-magic heart clears our id, and httpport keeps its configured 8090 instead of
    // taking 9191.
    EXPECT_EQ(0, configmgr_get_terminalid());
    EXPECT_EQ(8090, configmgr_get_config()->httpport);
    EXPECT_EQ(0, feed(heart_reply(0x0000, 7, 9191, 2), server_, port_));
    EXPECT_EQ(7, configmgr_get_terminalid());
    EXPECT_EQ(9191, configmgr_get_config()->httpport);
}

TEST_F(UdpclientTest, BytesPastTheDatagramReadAsZero)
{
    // The first heart sets httpport to 9191, so the next check can see it drop to 0.
    EXPECT_EQ(0, feed(heart_reply(CMD_MAGIC_SERVER, 7, 9191, 1), server_, port_));
    ASSERT_EQ(9191, configmgr_get_config()->httpport);
    // A heart without data: the handler reads the status block past the
    // received bytes, which must be zero, not what an earlier packet left.
    auto empty = make_datagram(CMD_MAGIC_SERVER, CMD_HEART, nullptr, 0, 0, 2, 8);
    EXPECT_EQ(0, feed(empty, server_, port_));
    EXPECT_EQ(8, configmgr_get_terminalid());
    EXPECT_EQ(0, configmgr_get_config()->httpport);
    EXPECT_EQ(0, configmgr_get_port2());
}

TEST_F(UdpclientTest, AcceptedDatagramClearsHeartMiss)
{
    // A refused datagram leaves heartmiss at 5. An accepted one, even if it is not a heart, clears
    // it to 0.
    configmgr_get_config()->heartmiss = 5;
    auto refused = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    feed(refused, "127.0.0.3", port_);
    EXPECT_EQ(5, configmgr_get_heartmiss());
    feed(refused, server_, port_);
    EXPECT_EQ(0, configmgr_get_heartmiss());
}

// The heartbeat is CMD_SYNCTERMINAL for ids -1 and 0, and CMD_HEART for a positive id. Once
// heartmiss reaches 4 it is CMD_SYNCTERMINAL again, while 3 still gives CMD_HEART.
TEST_F(UdpclientTest, HeartbeatCommandChoice)
{
    struct {
        int32_t id;
        uint8_t heartmiss;
        int want;
    } cases[] = {
        {-1, 0, CMD_SYNCTERMINAL}, {0, 0, CMD_SYNCTERMINAL}, {7, 0, CMD_HEART},
        {7, 3, CMD_HEART},         {7, 4, CMD_SYNCTERMINAL}, {1, 0, CMD_HEART},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " miss " << (int)c.heartmiss);
        configmgr_set_terminalid(c.id);
        configmgr_get_config()->heartmiss = c.heartmiss;
        EXPECT_EQ(c.want, udpclient_heart_cmd());
    }
}

// The unregistered wait applies for id -1 or a disabled workstate. Ids 0 and 7 in an enabled state
// get the registered wait.
TEST_F(UdpclientTest, QuietPeriodChoice)
{
    struct {
        int32_t id;
        int workstate;
        int want;
    } cases[] = {
        {-1, 0, UDPCLIENT_WAIT_UNREGISTERED_MS}, {7, 0, UDPCLIENT_WAIT_REGISTERED_MS},
        {0, 0, UDPCLIENT_WAIT_REGISTERED_MS},    {7, TERMINAL_WORKSTATE_DISABLE, UDPCLIENT_WAIT_UNREGISTERED_MS},
        {-1, TERMINAL_WORKSTATE_DISABLE, UDPCLIENT_WAIT_UNREGISTERED_MS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " state " << c.workstate);
        configmgr_set_terminalid(c.id);
        playerctrl_set_workstate("test", c.workstate);
        ASSERT_EQ(c.workstate, playerctrl_get_workstate());
        EXPECT_EQ(c.want, udpclient_current_period());
    }
    // udpclient_set_periods takes the unregistered wait first and the registered wait second, so
    // 30 and 70 come back in those two states.
    udpclient_set_periods(30, 70);
    configmgr_set_terminalid(7);
    playerctrl_set_workstate("test", 0);
    EXPECT_EQ(70, udpclient_current_period());
    configmgr_set_terminalid(-1);
    EXPECT_EQ(30, udpclient_current_period());
}

TEST_F(UdpclientTest, HeartbeatCarriesStatusWorkstateAndDataPort)
{
    configmgr_set_terminalid(7);
    configmgr_get_status()->port = 8090;
    // The heart goes out as a target packet with a 156-byte status block, 173 bytes on the wire,
    // and our id 7. Its status port is 34835 even though the config status port was set to 8090
    // just before.
    ASSERT_EQ(0, udpclient_send_heart(port_));
    ASSERT_TRUE(peer_->wait_cmd(CMD_HEART, 1, 5s));
    serverpeer::Received r = peer_->received_cmd(CMD_HEART).back();
    EXPECT_EQ(CMD_MAGIC_TARGET, r.packet.magic);
    EXPECT_EQ(156, r.packet.length);
    EXPECT_EQ(7, r.packet.terminalid);
    EXPECT_EQ(156u + 17u, r.bytes.size());
    terminal_status st;
    memcpy(&st, r.packet.data, sizeof(st));
    EXPECT_EQ(34835, st.port);
    EXPECT_EQ(0, st.workstate);
    EXPECT_STREQ("Korvane0", st.name);
    EXPECT_EQ("127.0.0.1", r.ip);
    EXPECT_EQ(port_, r.port) << "the control port is our own port too";
}

// udpclient_send_packet replaces the magic with the target magic and stamps our id. Length 3 gives
// 20 bytes ending in 'Z'. Two sends carry consecutive sequence numbers, compared as unsigned so
// that a wrap also passes.
TEST_F(UdpclientTest, StampingAndLengthLimit)
{
    configmgr_set_terminalid(9);
    cmd_packet pkt;
    memset(&pkt, 0, sizeof(pkt));
    pkt.magic = 0x1234;
    pkt.cmd = CMD_PLAYCTRL;
    pkt.length = 3;
    EXPECT_EQ(0, udpclient_send_packet(server_.c_str(), port_, &pkt));
    EXPECT_EQ(0, udpclient_send_packet(server_.c_str(), port_, &pkt));
    ASSERT_TRUE(peer_->wait_cmd(CMD_PLAYCTRL, 2, 5s));
    auto recs = peer_->received_cmd(CMD_PLAYCTRL);
    EXPECT_EQ(CMD_MAGIC_TARGET, recs[0].packet.magic);
    EXPECT_EQ(9, recs[0].packet.terminalid);
    EXPECT_EQ(20u, recs[0].bytes.size());
    EXPECT_EQ('Z', recs[0].bytes.back());
    EXPECT_EQ((uint32_t)recs[0].packet.sequence + 1u, (uint32_t)recs[1].packet.sequence);

    // A length one above CMD_PACKET_MAXDATA is refused with -1 and a log line naming the command.
    pkt.length = CMD_PACKET_MAXDATA + 1;
    EXPECT_EQ(-1, udpclient_send_packet(server_.c_str(), port_, &pkt));
    EXPECT_NE(std::string::npos, core_->log_text().find("]cmd :8 ,data length > buffer\n"));
}

TEST_F(UdpclientTest, SendToAnInvalidAddressFails)
{
    const char junk[4] = {1, 2, 3, 4};
    // An octet above 255 and an empty address both fail with -1. The first is logged with its
    // address.
    EXPECT_EQ(-1, udpclient_sendto("999.1.1.1", port_, junk, sizeof(junk)));
    EXPECT_EQ(-1, udpclient_sendto("", port_, junk, sizeof(junk)));
    EXPECT_NE(std::string::npos, core_->log_text().find("]send datato:999.1.1.1:")) << core_->log_text();
}

TEST_F(UdpclientTest, SocketDropsDatagramsLongerThanTheBuffer)
{
    // 1500 data bytes exceed the receive buffer. The real socket path returns -1 for this datagram
    // and logs it.
    std::vector<uint8_t> big = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, std::string(1500, 'q').data(), 1500);
    ASSERT_TRUE(peer_->send_raw(big.data(), big.size(), "127.0.0.1", port_));
    int sock = udpclient_get_ctx()->sock.load();
    // Waiting until the socket is readable makes sure udpclient_recv runs with the datagram
    // already queued.
    ASSERT_EQ(NETSOCK_WAIT_READABLE, netsock_wait(sock, -1, 5000));
    EXPECT_EQ(-1, udpclient_recv());
    EXPECT_NE(std::string::npos, core_->log_text().find("is longer than the buffer")) << core_->log_text();

    auto ok = make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
    // A normal datagram after the oversized one is still read and accepted.
    ASSERT_TRUE(peer_->send_raw(ok.data(), ok.size(), "127.0.0.1", port_));
    ASSERT_EQ(NETSOCK_WAIT_READABLE, netsock_wait(sock, -1, 5000));
    EXPECT_EQ(0, udpclient_recv());
}

TEST_F(UdpclientTest, OpenFailureIsLoggedAndRetried)
{
    // After the reset a second socket holds our control port, so udpclient_open and udpclient_wait
    // both fail with -1 and log the bind and open attempts.
    udpclient_reset_for_test();
    // Occupy our control port on the bind address.
    int blocker = netsock_open_udp("127.0.0.1", port_);
    ASSERT_GE(blocker, 0);
    EXPECT_EQ(-1, udpclient_open(0));
    EXPECT_EQ(-1, udpclient_wait(10));
    std::string log = core_->log_text();
    EXPECT_NE(std::string::npos, log.find("]bind ")) << log;
    EXPECT_NE(std::string::npos, log.find("]open :QZ-terminal,ip:" + server_)) << log;
    netsock_close(blocker);
    // Once the blocker is closed, the next open succeeds.
    EXPECT_GE(udpclient_open(0), 0) << "the next use opens the socket";
}

}  // namespace
