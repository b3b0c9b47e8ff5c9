// A bounded storm of random and mutated datagrams (fixed seed) through the
// whole receive path with the real handlers: no crash under the sanitizers,
// nothing outside what commands legitimately change is touched, wrong
// senders never reach the command runner, the network script only ever
// holds addresses that parse, and the core still works afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "core/netmgr.h"
#include "core/playerctrl.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"
#include "support/core_fixture.h"
#include "support/serverpeer.h"

namespace {

using namespace std::chrono_literals;

const int kRounds = 20000;
// A fixed seed makes the storm repeat exactly, so a round number reported by a failed assertion
// can be reproduced.
const uint32_t kSeed = 20240611;

// Odd task types start and even ones fail, so mutated start requests go down both paths; the seed
// packets use task type 5, which starts.
int fake_start(startplay *desc) { return desc->tasktype % 2 ? 0 : -1; }
int fake_stop(void) { return 0; }

// Chunks handed to the store: every one is kept for the checks.
struct Sink {
    // Static so that the plain function pointer Sink::store can be registered; the test requires
    // at least one chunk at the end.
    static long chunks;
    static int store(const displaylist_data *)
    {
        chunks++;
        return 1;
    }
};
long Sink::chunks;

// The configuration fields no server command may change.
std::string fixed_fields()
{
    // Concatenates the raw bytes of the protected fields into one string, so a single comparison
    // against the snapshot taken before the storm covers all of them. Where a field is given with
    // a byte count, that many bytes are read from its address.
    const terminal_config *c = configmgr_get_config();
    std::string s;
    auto add = [&](const void *p, size_t n) { s.append(static_cast<const char *>(p), n); };
    add(c->gateway, sizeof c->gateway);
    add(c->user, sizeof c->user);
    add(c->netmask, sizeof c->netmask);
    add(&c->param1, 8);
    add(&c->param3, 6 * 4);
    add(c->adminuser, sizeof c->adminuser);
    add(c->adminpassword, sizeof c->adminpassword);
    add(&c->dhcp, 1);
    add(c->dhcparg, sizeof c->dhcparg);
    add(c->httplink, sizeof c->httplink);
    add(&c->sourceid, 2);
    add(&c->debug, 2);
    add(c->status.mac, sizeof c->status.mac);
    add(&c->status.codec, 2);
    add(c->status.version, sizeof c->status.version);
    add(&c->status.terminaltype, 1);
    add(&c->status.volume2, 1);
    s += configmgr_get_serverip();
    return s;
}

// Builds a zeroed terminal_status with only the work state, port and version set, and returns it
// as raw bytes for a datagram body.
std::vector<uint8_t> status_data(int ws)
{
    terminal_status st = {};
    st.workstate = (uint8_t)ws;
    st.port = 8090;
    std::snprintf(st.version, sizeof st.version, "song");
    std::vector<uint8_t> v(sizeof st);
    std::memcpy(v.data(), &st, sizeof st);
    return v;
}

// Copies exactly n bytes, so raw("echo hi", 8) includes the terminating NUL.
std::vector<uint8_t> raw(const void *p, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

// One well-formed packet per command, to be mutated.
std::vector<std::vector<uint8_t>> golden()
{
    std::vector<std::vector<uint8_t>> out;
    startplay sp = {};
    sp.tasktype = 5;
    sp.streamtype = 2;
    std::snprintf(sp.filename, sizeof sp.filename, "udp://10.1.1.1:5000/x");
    displaylist_data dl = {};
    dl.type = 7;
    dl.count = 31;
    dl.total = 40;
    configterminal_data ct = {};
    std::snprintf(ct.name, sizeof ct.name, "Hall");
    std::snprintf(ct.ip, sizeof ct.ip, "10.0.0.77");
    std::snprintf(ct.mac, sizeof ct.mac, "56:43:aa:bb:cc:dd");
    ct.ctrlport = 9000;
    setterminal_data st12 = {12, 0x04030201};
    setterminal_data st5 = {5, 40};
    powerctrl_data pw = {1, 2, 1, 50, {0, 0}};
    speechresp_data sr = {1, 2, 0, {0}};
    taskctrl_data tc = {7, 1, 52, 0};
    // Each seed is built once per magic value, so the 26 packets per pass give 52 seeds.
    for (uint16_t magic : {(uint16_t)CMD_MAGIC_TARGET, (uint16_t)0x55AA}) {
        auto add = [&](uint16_t cmd, const std::vector<uint8_t> &d, uint16_t state = 0) {
            out.push_back(serverpeer::make_datagram(magic, cmd, d.data(), (int)d.size(), state, 0, 9));
        };
        add(0, status_data(1));
        add(14, status_data(22), 14);
        add(1, raw("echo hi", 8));
        add(2, raw("key", 3));
        add(3, raw(&sp, sizeof sp));
        add(4, raw(&sp, sizeof sp));
        add(5, raw(&sp, sizeof sp));
        add(6, {});
        add(7, raw("f.mp3", 5));
        add(9, raw("\x01\x02", 2));
        add(8, raw(&tc, sizeof tc));
        add(10, {}, 3);
        add(11, raw(&dl, sizeof dl));
        add(12, raw(&tc, 4));
        add(13, raw(&sr, sizeof sr));
        add(15, raw(&st12, sizeof st12));
        add(15, raw(&st5, sizeof st5));
        add(16, raw(&pw, sizeof pw));
        add(19, {});
        add(26, raw(&tc, sizeof tc));
        add(29, raw(&ct, sizeof ct));
        add(33, std::vector<uint8_t>(16, 25));
        add(34, raw(&tc, 4));
        add(35, {});
        add(36, {});
        add(37, {});
    }
    return out;
}

// Accepts only a script of exactly 7 lines whose third line sets a well-formed MAC and whose
// fourth line gives an IP and a netmask that both parse as IPv4 addresses.
bool script_is_sound(const std::string &text)
{
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(in, line))
        lines.push_back(line);
    if (lines.size() != 7)
        return false;
    const std::string macpre = "/sbin/ifconfig eth0 hw ether ";
    if (lines[2].compare(0, macpre.size(), macpre) != 0)
        return false;
    std::string mac = lines[2].substr(macpre.size());
    if (mac.size() != 17)
        return false;
    for (size_t i = 0; i < mac.size(); i++) {
        // Positions 2, 5, 8, 11 and 14 must hold ':' and the others hex digits, as in
        // "56:43:aa:bb:cc:dd".
        if (i % 3 == 2 ? mac[i] != ':' : !std::isxdigit((unsigned char)mac[i]))
            return false;
    }
    char ip[64], mask[64];
    // %63s keeps each field within its 64-byte array.
    if (std::sscanf(lines[3].c_str(), "/sbin/ifconfig eth0 %63s netmask %63s", ip, mask) != 2)
        return false;
    in_addr a;
    return inet_pton(AF_INET, ip, &a) == 1 && inet_pton(AF_INET, mask, &a) == 1;
}

// Starts the core without logs, gives it an IP and netmask so a rewritten network script has
// addresses, opens the UDP client, and installs the fake encoder and the chunk sink before any
// datagram is handled.
class RandomDatagramsTest : public corefixture::CoreTest {
protected:
    void SetUp() override
    {
        corefixture::Options o;
        o.name = "random";
        o.logs = false;
        o.volume = 50;
        ASSERT_NO_FATAL_FAILURE(start_core(o));
        reset_config();
        terminal_config *c = configmgr_get_config();
        std::snprintf(c->ip, sizeof c->ip, "10.0.0.5");
        std::snprintf(c->netmask, sizeof c->netmask, "255.255.255.0");
        ASSERT_GE(udpclient_open(0), 0);
        playerctrl_set_encoder_for_test(fake_start, fake_stop);
        servercmd_set_displaylist_handler(Sink::store);
    }
};

TEST_F(RandomDatagramsTest, StormLeavesTheCoreSound)
{
    std::mt19937 rng(kSeed);
    // Returns a value from 0 to n - 1.
    auto pick = [&](int n) { return (int)(rng() % (unsigned)n); };
    std::vector<std::vector<uint8_t>> seeds = golden();
    const std::string fixed = fixed_fields();
    const std::string script = dir_ + "/etc/networking";
    size_t runner_before = 0;
    long refused = 0, accepted = 0;

    for (int round = 0; round < kRounds; round++) {
        std::vector<uint8_t> d;
        // One round in four sends 0 to 1499 random bytes; the rest mutate a seed 1 to 8 times.
        if (pick(4) == 0) {
            d.resize((size_t)pick(1500));
            for (uint8_t &b : d)
                b = (uint8_t)rng();
        } else {
            d = seeds[(size_t)pick((int)seeds.size())];
            int flips = 1 + pick(8);
            for (int i = 0; i < flips && !d.empty(); i++) {
                switch (pick(5)) {
                case 0:
                    d[(size_t)pick((int)d.size())] = (uint8_t)rng();
                    break;
                case 1: {  // a random declared length, keeping the trailer where it says
                    uint16_t len = (uint16_t)pick(1500);
                    std::memcpy(&d[4], &len, 2);
                    break;
                }
                case 2:
                    d.resize((size_t)pick(1500));
                    break;
                case 3: {  // a whole 32-bit field of the data
                    // pick(size - 20) gives offsets 16 to size - 5, so the 4-byte write stays
                    // inside d; for 100 bytes the last offset is 95 and the write ends at byte 98.
                    if (d.size() > 24) {
                        int32_t v = (int32_t)rng();
                        std::memcpy(&d[16 + (size_t)pick((int)d.size() - 20)], &v, 4);
                    }
                    break;
                }
                default: {  // the command or the state
                    // Half the time the value is 0 to 39 so it is likely to hit a known command,
                    // otherwise any 16-bit value; it lands on the command field at offset 2 or the
                    // state at offset 6.
                    uint16_t v = (uint16_t)(pick(2) ? pick(40) : rng());
                    std::memcpy(&d[pick(2) ? 2 : 6], &v, 2);
                    break;
                }
                }
            }
            // Most mutants keep a consistent length and trailer to get deep.
            if (d.size() >= 17 && pick(3) != 0) {
                // Makes the header length agree with the size and puts the 'Z' trailer after the
                // data, capped at 1400: 100 bytes give length 83 with the trailer at 99; 2000
                // bytes give length 1400 and a size of 1417.
                uint16_t len = (uint16_t)std::min<size_t>(d.size() - 17, 1400);
                std::memcpy(&d[4], &len, 2);
                d.resize(len + 17u);
                d[16 + len] = 'Z';
            }
        }
        // Senders 0 to 3 are the real server, 4 uses the right address but the wrong port, and 5
        // uses another address; only the first four count as right.
        int sender = pick(6);
        const char *ip = sender == 5 ? "127.0.0.3" : "127.0.0.2";
        int port = sender == 4 ? peer_->port() + 1 : peer_->port();
        bool right = sender < 4;
        uint16_t cmd = 0;
        // Datagrams shorter than 4 bytes keep cmd 0.
        if (d.size() >= 4)
            std::memcpy(&cmd, &d[2], 2);

        runner_before = rec_.commands.size();
        // An empty datagram is passed as a null pointer with length 0.
        int r = udpclient_handle_datagram(d.empty() ? nullptr : d.data(), (int)d.size(), ip, port);
        (r == 0 ? accepted : refused)++;

        ASSERT_EQ(fixed_fields(), fixed) << "round " << round;
        const terminal_config *c = configmgr_get_config();
        // Every string field must still hold a NUL within its array after the round.
        ASSERT_LT(strnlen(c->ip, sizeof c->ip), sizeof c->ip);
        ASSERT_LT(strnlen(c->mac, sizeof c->mac), sizeof c->mac);
        ASSERT_LT(strnlen(c->serverip, sizeof c->serverip), sizeof c->serverip);
        ASSERT_LT(strnlen(c->playkey, sizeof c->playkey), sizeof c->playkey);
        ASSERT_LT(strnlen(c->status.name, sizeof c->status.name), sizeof c->status.name);
        // Only an accepted datagram from the right sender carrying speech, set terminal or
        // configure terminal may add to the runner's commands; in every other case the count must
        // stay the same.
        if (!right || r != 0)
            ASSERT_EQ(rec_.commands.size(), runner_before) << "round " << round;
        else if (cmd != CMD_SPEECH && cmd != CMD_SETTERMINAL && cmd != CMD_CONFIGTERMINAL)
            ASSERT_EQ(rec_.commands.size(), runner_before) << "round " << round << " cmd " << cmd;
        if (rec_.commands.size() != runner_before && cmd == CMD_SETTERMINAL) {
            std::ifstream f(script);
            if (f) {
                std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
                ASSERT_TRUE(script_is_sound(text)) << text;
            }
        }
        // Every 1000 rounds the display-list requests sent so far are checked and the peer's
        // record is cleared, which keeps the scan short.
        if (round % 1000 == 999) {
            // Every next-chunk request the core sent asks for a row below the total.
            for (const serverpeer::Received &x : peer_->received_cmd(CMD_DISPLAYLIST)) {
                displaylist_data dl;
                std::memcpy(&dl, x.packet.data, sizeof dl);
                EXPECT_EQ(dl.count, 0);
                EXPECT_LT(dl.offset, dl.total);
            }
            peer_->clear();
        }
    }
    // With 20000 rounds this needs more than 5000 accepted and more than 2000 refused datagrams,
    // so the storm reached both paths.
    EXPECT_GT(accepted, kRounds / 4);
    EXPECT_GT(refused, kRounds / 10);
    EXPECT_GT(Sink::chunks, 0);

    // The core still answers: a heart reply registers it, a chunk is asked on.
    int32_t before_id = configmgr_get_terminalid();
    (void)before_id;
    // A valid heart reply built with 44 as its last argument must still set the terminal id to 44
    // after the storm.
    std::vector<uint8_t> hb = status_data(0);
    std::vector<uint8_t> d = serverpeer::make_datagram(0x55AA, CMD_HEART, hb.data(), (int)hb.size(), 0, 0, 44);
    ASSERT_EQ(udpclient_handle_datagram(d.data(), (int)d.size(), "127.0.0.2", peer_->port()), 0);
    EXPECT_EQ(configmgr_get_terminalid(), 44);
    peer_->clear();
    // A chunk of 31 rows out of 62 leaves rows still to fetch, so the core has to request the next
    // one within 5 seconds.
    displaylist_data dl = {};
    dl.type = 1;
    dl.count = 31;
    dl.total = 62;
    d = serverpeer::make_datagram(0x55AA, CMD_DISPLAYLIST, &dl, sizeof dl);
    ASSERT_EQ(udpclient_handle_datagram(d.data(), (int)d.size(), "127.0.0.2", peer_->port()), 0);
    EXPECT_TRUE(peer_->wait_cmd(CMD_DISPLAYLIST, 1, 5s));
}

}  // namespace
