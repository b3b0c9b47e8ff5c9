// Command tables and the server table's handlers, driven through the
// receive path (validity, sequence and peer checks) with replies observed at
// a broadcast-server peer on loopback. Commands the console would run go to
// a recording runner; the network script goes to a temporary folder.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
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

const uint16_t kServerMagic = 0x55AA;

using corefixture::FakeEncoder;
using Sink = corefixture::ListSink;

class ServercmdTest : public corefixture::CommandTest {
protected:
    ServercmdTest() : CommandTest("servercmd") {}
};

TEST_F(ServercmdTest, TablesOverBothMagicsAndEveryCode)
{
    const std::set<int> server_codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 19, 29, 33, 34, 35, 36, 37};
    const std::set<int> target_codes = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 19, 26, 35};
    const std::set<int> server_reply = {3, 4, 5, 6, 12, 13, 33, 36, 37};
    const std::set<int> target_reply = {3, 4, 5, 6, 12, 13};
    std::vector<int> codes;
    for (int c = 0; c <= 40; c++)
        codes.push_back(c);
    codes.push_back(65535);

    for (uint16_t magic : {(uint16_t)CMD_MAGIC_TARGET, kServerMagic, (uint16_t)0}) {
        bool target = magic == CMD_MAGIC_TARGET;
        const std::set<int> &known = target ? target_codes : server_codes;
        const std::set<int> &reply = target ? target_reply : server_reply;
        for (int code : codes) {
            reset_core();
            // Data that no handler acts on beyond logging: zeros, except a
            // heart that keeps our id and a set terminal without effect.
            uint8_t data[64] = {0};
            int32_t terminalid = 0;
            if (code == 0 || code == 14)
                terminalid = 7;
            if (code == 15)
                data[0] = 6;
            EXPECT_EQ(deliver(magic, (uint16_t)code, data, sizeof data, 0, terminalid), 0);
            std::vector<serverpeer::Received> sent = sent_so_far();
            size_t replies = 0;
            for (const auto &x : sent) {
                if (x.packet.cmd == CMD_HEART || x.packet.cmd == CMD_SYNCTERMINAL)
                    replies++;
            }
            std::string what = "magic " + std::to_string(magic) + " code " + std::to_string(code);
            bool want_reply = reply.count(code) > 0;
            bool is_heart_echo = target && (code == 0 || code == 14);
            if (!is_heart_echo)
                EXPECT_EQ(replies, want_reply ? 1u : 0u) << what;
            if (want_reply && !sent.empty()) {
                const cmd_packet &p = sent.back().packet;
                EXPECT_EQ(p.magic, CMD_MAGIC_TARGET) << what;
                EXPECT_EQ(p.length, sizeof(terminal_status)) << what;
                terminal_status st;
                std::memcpy(&st, p.data, sizeof st);
                EXPECT_EQ(st.workstate, playerctrl_get_workstate()) << what;
            }
            bool not_found = log_text().find("cmd " + std::to_string(code) + " not find") != std::string::npos;
            EXPECT_EQ(not_found, known.count(code) == 0) << what;
        }
    }
}

TEST_F(ServercmdTest, StatusReplyIsAHeartOnceRegisteredElseSyncTerminal)
{
    uint8_t data[16] = {0};
    deliver(kServerMagic, CMD_STOPENC, data, 0);
    std::vector<serverpeer::Received> sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].packet.cmd, CMD_HEART);
    EXPECT_EQ(sent[0].packet.terminalid, 7);

    configmgr_set_terminalid(-1);
    deliver(kServerMagic, CMD_STOPENC, data, 0);
    sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].packet.cmd, CMD_SYNCTERMINAL);
}

TEST_F(ServercmdTest, StartplayRefusedByStateStillGetsItsReply)
{
    startplay sp = {};
    sp.tasktype = 1;
    sp.streamtype = STREAMTYPE_NETWORK;
    deliver(kServerMagic, CMD_STARTPLAY, &sp, sizeof sp, 4);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    EXPECT_EQ(cmdstate(), 4);
    EXPECT_NE(log_text().find("error com state:4"), std::string::npos);
    EXPECT_EQ(sent_so_far().size(), 1u);

    deliver(kServerMagic, CMD_STARTPLAY, &sp, sizeof sp, 0);
    // cmdstate of the descriptor is 0: clears the held error, back to idle.
    EXPECT_EQ(cmdstate(), 0);
    deliver(kServerMagic, CMD_STARTPLAY, &sp, sizeof sp, 0);
    EXPECT_EQ(playerctrl_get_workstate(), 1);
}

TEST_F(ServercmdTest, HeartReplyAssignsTheIdAndTheServerFigures)
{
    terminal_status st = {};
    st.port = 8091;
    st.port2 = 5;
    deliver(kServerMagic, CMD_HEART, &st, sizeof st, 0, 9);
    EXPECT_EQ(configmgr_get_terminalid(), 9);
    EXPECT_EQ(configmgr_get_config()->httpport, 8091);
    EXPECT_EQ(configmgr_get_port2(), 5);

    st.port = 1;
    deliver(kServerMagic, CMD_SYNCTERMINAL, &st, sizeof st, 3, 11);
    EXPECT_EQ(configmgr_get_terminalid(), 9);
    EXPECT_EQ(configmgr_get_config()->httpport, 8091);
    EXPECT_EQ(cmdstate(), 3);
    EXPECT_NE(log_text().find("recvcmd: state:3  is  error"), std::string::npos);
}

TEST_F(ServercmdTest, SpeechTextRunsOnlyFromTheCheckedPeer)
{
    struct Case {
        const char *what;
        uint16_t magic;
        std::string payload;
        const char *ip;
        int portdelta;
        std::vector<std::string> want;
    } cases[] = {
        {"server speech", kServerMagic, std::string("echo hi\0junk", 12), "127.0.0.2", 0, {"echo hi"}},
        {"text without zero stops at the length", kServerMagic, "abcde", "127.0.0.2", 0, {"abcde"}},
        {"target speech", CMD_MAGIC_TARGET, std::string("ls /tmp\0", 8), "127.0.0.2", 0, {"ls /tmp"}},
        {"other port", kServerMagic, "reboot", "127.0.0.2", 1, {}},
        {"other address", kServerMagic, "reboot", "127.0.0.3", 0, {}},
        {"other address, target magic", CMD_MAGIC_TARGET, "reboot", "127.0.0.1", 0, {}},
    };
    for (const Case &c : cases) {
        reset_core();
        int r = deliver(c.magic, CMD_SPEECH, c.payload.data(), (int)c.payload.size(), 0, 0, c.ip,
                        peer_->port() + c.portdelta);
        EXPECT_EQ(r, c.want.empty() ? -1 : 0) << c.what;
        EXPECT_EQ(rec_.commands, c.want) << c.what;
        std::string log = log_text();
        if (c.want.empty())
            EXPECT_NE(log.find("is not our server"), std::string::npos) << c.what;
        else if (c.magic == kServerMagic)
            EXPECT_NE(log.find("run :" + c.want[0]), std::string::npos) << c.what;
        else
            EXPECT_EQ(log.find("run :"), std::string::npos) << c.what;
    }

    // A datagram whose declared length is longer than what arrived is refused.
    reset_core();
    std::vector<uint8_t> d = serverpeer::make_datagram(kServerMagic, CMD_SPEECH, "reboot", 6);
    d[4] = 200;
    EXPECT_EQ(udpclient_handle_datagram(d.data(), (int)d.size(), "127.0.0.2", peer_->port()), -1);
    EXPECT_TRUE(rec_.commands.empty());
}

TEST_F(ServercmdTest, PlaykeyIsStoredCutAndNeverLogged)
{
    std::string key(40, 'k');
    key[0] = 'S';
    deliver(kServerMagic, CMD_PLAYKEY, key.data(), (int)key.size());
    EXPECT_EQ(std::string(configmgr_get_config()->playkey), key.substr(0, 31));
    EXPECT_EQ(log_text().find("Skkk"), std::string::npos);
}

TEST_F(ServercmdTest, PlayControlSelectItemAndStopplay)
{
    playctrl_data pc = {};
    pc.kind = 2;
    pc.value = 4;
    deliver(kServerMagic, CMD_PLAYCTRL, &pc, sizeof pc);
    EXPECT_EQ(playerctrl_get_pause(), 4);
    pc.kind = 5;
    pc.value = 9;
    deliver(kServerMagic, CMD_PLAYCTRL, &pc, sizeof pc);
    EXPECT_EQ(playerctrl_get_pause(), 4);
    EXPECT_NE(log_text().find("error play:5 control state"), std::string::npos);
    pc.kind = 2;
    deliver(kServerMagic, CMD_PLAYCTRL, &pc, sizeof pc, 8);
    EXPECT_EQ(playerctrl_get_pause(), 4);
    EXPECT_EQ(cmdstate(), 8);

    deliver(kServerMagic, CMD_SELECTITEM, nullptr, 0, 11);
    EXPECT_EQ(cmdstate(), 11);

    // Stopplay with a state records it and still stops the play it names.
    reset_core();
    playerctrl_set_workstate("t", 0);
    startplay sp = {};
    sp.tasktype = 3;
    sp.streamtype = STREAMTYPE_NETWORK;
    deliver(kServerMagic, CMD_STARTPLAY, &sp, sizeof sp);
    ASSERT_EQ(playerctrl_get_workstate(), 3);
    deliver(kServerMagic, CMD_STOPPLAY, &sp, sizeof sp, 2);
    EXPECT_EQ(cmdstate(), 2);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
}

TEST_F(ServercmdTest, EncoderCommandsReachTheEncoder)
{
    startplay sp = {};
    sp.tasktype = 5;
    deliver(kServerMagic, CMD_STARTENC, &sp, sizeof sp);
    EXPECT_EQ(FakeEncoder::starts, 1);
    EXPECT_STREQ(FakeEncoder::last.filename, "http://127.0.0.2:8090/feed7.ffm");
    EXPECT_EQ(playerctrl_get_workstate(), 5);
    deliver(kServerMagic, CMD_STOPENC, nullptr, 0);
    EXPECT_EQ(FakeEncoder::stops, 1);
    EXPECT_EQ(playerctrl_get_workstate(), 0);

    // Texts of the descriptor without a terminating zero are cut in the field.
    std::memset(sp.filename, 'a', sizeof sp.filename);
    std::memset(sp.name, 'b', sizeof sp.name);
    deliver(kServerMagic, CMD_STARTENC, &sp, sizeof sp);
    EXPECT_EQ(std::strlen(FakeEncoder::last.name), sizeof sp.name - 1);
    EXPECT_LT(std::strlen(FakeEncoder::last.filename), sizeof sp.filename);
}

TEST_F(ServercmdTest, SpeechAnswer)
{
    struct Case {
        int result, workstate, want_ws, want_cmdstate, want_starts;
    } cases[] = {
        {0, 0, 2, 0, 1}, {0, 9, 2, 0, 1}, {3, 9, 9, 3, 0}, {3, 10, 0, 0, 0}, {3, 5, 5, 0, 0},
    };
    for (uint16_t magic : {kServerMagic, (uint16_t)CMD_MAGIC_TARGET}) {
        for (const Case &c : cases) {
            reset_core();
            playerctrl_set_workstate("t", c.workstate);
            speechresp_data resp = {};
            resp.requestid = 1;
            resp.terminalid = 2;
            resp.result = c.result;
            deliver(magic, CMD_SPEECHRESP, &resp, sizeof resp);
            EXPECT_EQ(playerctrl_get_workstate(), c.want_ws) << c.result << "/" << c.workstate;
            EXPECT_EQ(cmdstate(), c.want_cmdstate) << c.result << "/" << c.workstate;
            EXPECT_EQ(FakeEncoder::starts, c.want_starts) << c.result << "/" << c.workstate;
            if (c.want_starts)
                EXPECT_EQ(FakeEncoder::last.tasktype, 2);
        }
    }
}

TEST_F(ServercmdTest, SetTerminalSubcommands)
{
    struct Case {
        int sub, value;
        int devicestate, workstate, terminalid, flag, volume;
        std::vector<std::string> commands;
        const char *log;
    } cases[] = {
        {0, 0, 0, 14, 7, 1, 60, {}, nullptr},
        {1, 0, 1, 0, 7, 1, 60, {}, nullptr},
        {2, 0, 1, 0, -1, 1, 60, {}, nullptr},
        {3, 0, 1, 0, 7, 1, 60, {}, nullptr},
        {4, 0, 1, 0, 7, 0, 60, {}, nullptr},
        {5, 40, 1, 0, 7, 1, 40, {}, nullptr},
        {5, 150, 1, 0, 7, 1, 60, {}, "volume :150 is biger than max"},
        {6, 40, 1, 0, 7, 1, 60, {}, nullptr},
        {9, 0, 1, 0, 7, 1, 60, {}, "command:9 undefined"},
        {-1, 0, 1, 0, 7, 1, 60, {}, "command:-1 undefined"},
        {11, 0, 1, 0, 7, 1, 60, {"reboot"}, "system reboot:"},
    };
    for (uint16_t magic : {kServerMagic, (uint16_t)CMD_MAGIC_TARGET}) {
        for (const Case &c : cases) {
            reset_core();
            playerctrl_set_workstate("t", 0);
            setterminal_data st = {c.sub, c.value};
            deliver(magic, CMD_SETTERMINAL, &st, sizeof st);
            const terminal_config *cfg = configmgr_get_config();
            std::string what = std::to_string(magic) + " sub " + std::to_string(c.sub);
            EXPECT_EQ(cfg->status.devicestate, c.devicestate) << what;
            EXPECT_EQ(playerctrl_get_workstate(), c.workstate) << what;
            EXPECT_EQ(configmgr_get_terminalid(), c.terminalid) << what;
            EXPECT_EQ(cfg->status.flag, c.flag) << what;
            EXPECT_EQ(cfg->status.volume, c.volume) << what;
            EXPECT_EQ(rec_.commands, c.commands) << what;
            if (c.log)
                EXPECT_NE(log_text().find(c.log), std::string::npos) << what;
        }
    }
    EXPECT_NE(log_text().find("system reboot:targetcmd_handle_setterminal"), std::string::npos);
}

TEST_F(ServercmdTest, SetTerminalMacRewritesAndRunsTheScript)
{
    terminal_config *cfg = configmgr_get_config();
    std::snprintf(cfg->ip, sizeof cfg->ip, "10.0.0.5");
    std::snprintf(cfg->netmask, sizeof cfg->netmask, "255.255.255.0");
    setterminal_data st = {12, 0x04030201};
    deliver(kServerMagic, CMD_SETTERMINAL, &st, sizeof st);
    EXPECT_STREQ(cfg->mac, "56:43:01:02:03:04");
    std::string script = dir_ + "/etc/networking";
    std::ifstream f(script);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("/sbin/ifconfig eth0 hw ether 56:43:01:02:03:04\n"), std::string::npos);
    EXPECT_EQ(rec_.commands, (std::vector<std::string>{script}));

    // Without a netmask that parses, nothing is written or run.
    reset_core();
    std::snprintf(cfg->ip, sizeof cfg->ip, "10.0.0.5");
    unlink(script.c_str());
    deliver(kServerMagic, CMD_SETTERMINAL, &st, sizeof st);
    EXPECT_TRUE(rec_.commands.empty());
    EXPECT_NE(access(script.c_str(), F_OK), 0);
}

TEST_F(ServercmdTest, PowerControl)
{
    powerctrl_data p = {};
    p.channel = 1;
    p.opt = 2;
    p.flag = 1;
    p.volume = 55;
    deliver(kServerMagic, CMD_POWERCTRL, &p, sizeof p);
    playerctrl_state s = state();
    EXPECT_EQ(s.hare, 2);
    EXPECT_EQ(s.powervolume, 55);
    EXPECT_NE(log_text().find("channel:1, opt:2"), std::string::npos);
    EXPECT_NE(log_text().find("valume:11"), std::string::npos);
}

configterminal_data config_record(const char *name, const char *serverip, const char *ip, const char *mac, int ctrl,
                                  int data, int volume, int priority)
{
    configterminal_data r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.serverip, sizeof r.serverip, "%s", serverip);
    std::snprintf(r.ip, sizeof r.ip, "%s", ip);
    std::snprintf(r.mac, sizeof r.mac, "%s", mac);
    r.ctrlport = ctrl;
    r.dataport = data;
    r.volume = volume;
    r.priority = priority;
    return r;
}

TEST_F(ServercmdTest, ConfigTerminalRewritesIdentityAndRestarts)
{
    configterminal_data r = config_record("Hall-3", "10.9.9.99", "10.0.0.77", "56:43:aa:bb:cc:dd", 9000, 9001, 70, 5);
    deliver(kServerMagic, CMD_CONFIGTERMINAL, &r, sizeof r);
    const terminal_config *c = configmgr_get_config();
    EXPECT_STREQ(c->status.name, "Hall-3");
    EXPECT_STREQ(c->serverip, "10.9.9.99");
    EXPECT_STREQ(c->ip, "10.0.0.77");
    EXPECT_STREQ(c->mac, "56:43:aa:bb:cc:dd");
    EXPECT_EQ(c->ctrlport, 9000);
    EXPECT_EQ(c->dataport, 9001);
    EXPECT_EQ(c->status.volume, 70);
    EXPECT_EQ(c->status.priority, 5);
    EXPECT_STREQ(configmgr_get_serverip(), "127.0.0.2");
    EXPECT_EQ(rec_.commands, std::vector<std::string>{"reboot"});
    EXPECT_NE(log_text().find("system reboot:servercmd_handle_config"), std::string::npos);

    // Short texts and zero figures leave the fields; the restart runs anyway.
    reset_core();
    std::string name_before = configmgr_get_config()->status.name;
    int ctrl_before = c->ctrlport;
    r = config_record("ab", "1.2.3.4", "1.2.3.4", "56:43:aa", 0, -1, 0, 0);
    deliver(kServerMagic, CMD_CONFIGTERMINAL, &r, sizeof r);
    EXPECT_EQ(std::string(c->status.name), name_before);
    EXPECT_EQ(c->ctrlport, ctrl_before);
    EXPECT_STREQ(c->serverip, "127.0.0.2");
    EXPECT_EQ(c->ip[0], '\0');
    EXPECT_EQ(rec_.commands, std::vector<std::string>{"reboot"});

    // Texts filling their fields without a zero are cut to 31 (mac to 19).
    reset_core();
    std::memset(&r, 'x', 128);
    r.ctrlport = r.dataport = r.volume = r.priority = 0;
    deliver(kServerMagic, CMD_CONFIGTERMINAL, &r, sizeof r);
    EXPECT_EQ(std::strlen(c->status.name), 31u);
    EXPECT_EQ(std::strlen(c->ip), 31u);
    EXPECT_EQ(std::strlen(c->serverip), 31u);
    EXPECT_EQ(std::strlen(c->mac), 19u);
}

TEST_F(ServercmdTest, ConfigTerminalWhileTheConsoleReadsTheStatus)
{
    // The console reads the volume and priority and copies the status block
    // on its own thread while config-terminal commands rewrite the name, the
    // volume and the priority on the receiving thread: every copy holds one
    // whole name, and the ThreadSanitizer pass sees any unguarded write.
    const std::string first = configmgr_get_config()->status.name;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, copies{0};
    std::thread console([&] {
        while (!done.load()) {
            terminal_status st;
            configmgr_copy_status(-1, -1, &st);
            std::string name(st.name, strnlen(st.name, sizeof st.name));
            if (name != first && name != "Hall-AAAA" && name != "Hall-BBBB")
                torn++;
            if (configmgr_get_volume() < 0 || configmgr_get_priority() < 0)
                torn++;
            copies++;
        }
    });
    for (int i = 0; i < 200; i++) {
        bool a = i % 2 == 0;
        // Volume and priority keep their low byte: 300 is 44, 260 is 4.
        configterminal_data r = config_record(a ? "Hall-AAAA" : "Hall-BBBB", "", "", "", 0, 0, a ? 40 : 300, a ? 3 : 260);
        deliver(kServerMagic, CMD_CONFIGTERMINAL, &r, sizeof r);
    }
    done.store(true);
    console.join();
    EXPECT_EQ(cmdrunner_wait_idle(30000), 0);
    EXPECT_EQ(torn.load(), 0) << copies.load() << " copies";
    EXPECT_STREQ(configmgr_get_config()->status.name, "Hall-BBBB");
    EXPECT_EQ(configmgr_get_volume(), 44);
    EXPECT_EQ(configmgr_get_priority(), 4);
    std::lock_guard<std::mutex> guard(rec_.lock);
    EXPECT_EQ(rec_.commands.size(), 200u);
}

TEST_F(ServercmdTest, LogOnlyCommands)
{
    uint8_t data[16] = {0};
    data[8] = 24;
    deliver(kServerMagic, CMD_LOCALTASK, data, sizeof data);
    EXPECT_NE(log_text().find("common task error: state: 24"), std::string::npos);
    clear_log();
    data[8] = 25;
    deliver(kServerMagic, CMD_LOCALTASK, data, sizeof data);
    EXPECT_EQ(log_text().find("common task error"), std::string::npos);

    int32_t type = 6;
    deliver(kServerMagic, CMD_UPDATEINFO, &type, sizeof type);
    EXPECT_NE(log_text().find("cmd type:6"), std::string::npos);
    EXPECT_NE(log_text().find("type error:6"), std::string::npos);

    deliver(kServerMagic, CMD_FILE, "song.mp3", 8);
    EXPECT_NE(log_text().find("datalength :8,song.mp3,0"), std::string::npos);
    int32_t v = 12;
    deliver(kServerMagic, CMD_SPEECHCALL, &v, sizeof v, 0);
    EXPECT_NE(log_text().find("12, 0"), std::string::npos);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
}

displaylist_data chunk(int type, int count, int offset, int total)
{
    displaylist_data d;
    std::memset(&d, 0, sizeof d);
    d.type = (uint16_t)type;
    d.count = count;
    d.offset = offset;
    d.total = total;
    for (int i = 0; i < 31; i++) {
        std::snprintf(d.items[i].name, sizeof d.items[i].name, "item%lld", (long long)offset + i);
        d.items[i].id = (int32_t)((long long)offset + i);
    }
    return d;
}

TEST_F(ServercmdTest, DisplayListChunksAreStoredAndTheNextOneAsked)
{
    displaylist_data d = chunk(7, 31, 0, 40);
    deliver(kServerMagic, CMD_DISPLAYLIST, &d, sizeof d, 0, 3);
    ASSERT_EQ(Sink::chunks.size(), 1u);
    EXPECT_EQ(std::memcmp(&Sink::chunks[0], &d, sizeof d), 0);
    std::vector<serverpeer::Received> sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    const cmd_packet &p = sent[0].packet;
    EXPECT_EQ(p.magic, CMD_MAGIC_TARGET);
    EXPECT_EQ(p.cmd, CMD_DISPLAYLIST);
    EXPECT_EQ(p.state, 0);
    EXPECT_EQ(p.terminalid, 7);
    EXPECT_EQ(p.length, sizeof d);
    displaylist_data echo;
    std::memcpy(&echo, p.data, sizeof echo);
    EXPECT_EQ(echo.offset, 31);
    EXPECT_EQ(echo.count, 0);
    EXPECT_EQ(echo.total, 40);
    EXPECT_EQ(echo.type, 7);
    EXPECT_STREQ(echo.items[5].name, "item5");

    d = chunk(7, 9, 31, 40);
    deliver(CMD_MAGIC_TARGET, CMD_DISPLAYLIST, &d, sizeof d);
    EXPECT_EQ(Sink::chunks.size(), 2u);
    EXPECT_TRUE(sent_so_far().empty());

    // A chunk with count 0 below the total is echoed as it is.
    d = chunk(1, 0, 5, 10);
    deliver(kServerMagic, CMD_DISPLAYLIST, &d, sizeof d);
    sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    std::memcpy(&echo, sent[0].packet.data, sizeof echo);
    EXPECT_EQ(echo.offset, 5);
}

TEST_F(ServercmdTest, DisplayListWithAnErrorStateStoresAndSendsNothing)
{
    displaylist_data d = chunk(7, 31, 0, 40);
    deliver(kServerMagic, CMD_DISPLAYLIST, &d, sizeof d, 9);
    EXPECT_TRUE(Sink::chunks.empty());
    EXPECT_TRUE(sent_so_far().empty());
    EXPECT_EQ(cmdstate(), 9);
}

TEST_F(ServercmdTest, ChunksTheStoreRefusesAreStillEchoedWithOffsetPlusCount)
{
    // The store alone judges a chunk; the next one is asked whenever
    // offset + count (without overflow) is still below the total.
    const int32_t big = 0x7FFFFFF0;
    struct Case {
        int type, count, offset, total;
        bool echoed;
        int32_t next;
    } cases[] = {
        {7, 31, 0, 1500, true, 31},          // longer than the store keeps
        {7, 31, 1023, 1500, true, 1054},     // past the store's rows
        {11, 1, 0, 40, true, 1},             // a list the store does not keep
        {7, 32, 0, 40, true, 32},            // more entries than a chunk holds
        {7, -5, 10, 40, true, 5},            // negative count
        {7, 1, -3, 40, true, -2},            // negative offset
        {7, 31, big, big + 5, false, 0},     // offset + count past the 32-bit range
        {7, 1, INT32_MIN, 40, true, INT32_MIN + 1},
        {7, -1, INT32_MIN, 40, false, 0},    // below the 32-bit range
        {7, 31, 0, -1, false, 0},            // negative total
        {7, 1, 50, 40, false, 0},            // offset beyond the total
    };
    terminal_config before;
    std::memcpy(&before, configmgr_get_config(), sizeof before);
    for (const Case &c : cases) {
        std::string what = std::to_string(c.type) + ":" + std::to_string(c.count) + "," + std::to_string(c.offset) +
                           "," + std::to_string(c.total);
        Sink::chunks.clear();
        displaylist_data d = chunk(c.type, c.count, c.offset, c.total);
        deliver(kServerMagic, CMD_DISPLAYLIST, &d, sizeof d);
        EXPECT_EQ(Sink::chunks.size(), 1u) << what;
        std::vector<serverpeer::Received> sent = sent_so_far();
        ASSERT_EQ(sent.size(), c.echoed ? 1u : 0u) << what;
        if (!c.echoed)
            continue;
        displaylist_data echo;
        std::memcpy(&echo, sent[0].packet.data, sizeof echo);
        EXPECT_EQ(echo.offset, c.next) << what;
        EXPECT_EQ(echo.count, 0) << what;
        EXPECT_EQ(echo.total, c.total) << what;
        EXPECT_EQ(echo.type, c.type) << what;
    }
    terminal_config after;
    std::memcpy(&after, configmgr_get_config(), sizeof after);
    after.lastseq = before.lastseq;
    after.sendseq = before.sendseq;
    after.seqgaps = before.seqgaps;
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
}

}  // namespace
