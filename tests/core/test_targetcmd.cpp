// Target table: the heart exchange between terminals with the mp3 state
// that follows the sender, the file command, the task sync and the paging
// request, over the receive path with a broadcast-server peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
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

const uint16_t kServerMagic = 0x55AA;

using corefixture::FakeEncoder;
using Sink = corefixture::ListSink;

// Fixture built on CommandTest for the "targetcmd" log. deliver, sent_so_far, clear_log,
// reset_core and peer_ come from the base class and appear here only through their use.
class TargetcmdTest : public corefixture::CommandTest {
protected:
    TargetcmdTest() : CommandTest("targetcmd") {}
};

// Builds the status block of a peer terminal: zeroed, with the given workstate, the name copied
// into version (cut to the field's size by snprintf) and terminalid 33.
terminal_status sender(int workstate, const char *name = "song-abcdefghij")
{
    terminal_status st;
    std::memset(&st, 0, sizeof st);
    st.workstate = (uint8_t)workstate;
    std::snprintf(st.version, sizeof st.version, "%s", name);
    st.terminalid = 33;
    return st;
}

TEST_F(TargetcmdTest, HeartFromAPlayingTerminalIsFollowedAndEchoed)
{
    playerctrl_set_workstate("t", 0);
    clear_log();
    terminal_status st = sender(1);
    // The fifth argument of deliver is the packet state. A heart from a sender in state 1 moves
    // both our workstate and mp3state to 1 and sets our terminal id to 0. The mp3 name is taken
    // from version and cut to "song-abcd".
    EXPECT_EQ(deliver(CMD_MAGIC_TARGET, CMD_HEART, &st, sizeof st, 0, 33), 0);
    EXPECT_EQ(playerctrl_get_workstate(), 1);
    EXPECT_EQ(targetcmd_get_mp3state(), 1);
    EXPECT_EQ(configmgr_get_terminalid(), 0);
    char name[32];
    targetcmd_get_mp3name(name, sizeof name);
    EXPECT_STREQ(name, "song-abcd");
    EXPECT_NE(log_text().find("targetcmd_update_mp3state:1,0"), std::string::npos);
    EXPECT_NE(log_text().find("song-abcd:0, 1, 0"), std::string::npos);

    // Exactly one echo goes back: a target heart with state 14 and our id 0, carrying the status
    // block with id 0, the cut name and the sender's state.
    std::vector<serverpeer::Received> sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    const cmd_packet &p = sent[0].packet;
    EXPECT_EQ(p.magic, CMD_MAGIC_TARGET);
    EXPECT_EQ(p.cmd, CMD_HEART);
    EXPECT_EQ(p.state, 14);
    EXPECT_EQ(p.terminalid, 0);
    EXPECT_EQ(p.length, sizeof st);
    terminal_status echo;
    std::memcpy(&echo, p.data, sizeof echo);
    EXPECT_EQ(echo.terminalid, 0);
    EXPECT_STREQ(echo.version, "song-abcd");
    EXPECT_EQ(echo.workstate, 1);

    // The same heart again: no log line, no transition, a new echo.
    clear_log();
    // An identical heart changes nothing, so nothing is logged. The single packet counted is the
    // new echo.
    deliver(CMD_MAGIC_TARGET, CMD_HEART, &st, sizeof st, 0, 33);
    EXPECT_EQ(log_text().find("targetcmd_update_mp3state"), std::string::npos);
    EXPECT_EQ(log_text().find("song-abcd:"), std::string::npos);
    EXPECT_EQ(sent_so_far().size(), 1u);

    // Its echo with sender state 0 returns us to idle; nothing is sent.
    st = sender(0);
    // State 14 marks an echo. It is followed (here back to idle) but not answered.
    deliver(CMD_MAGIC_TARGET, CMD_SYNCTERMINAL, &st, sizeof st, 14, 33);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    EXPECT_EQ(targetcmd_get_mp3state(), 0);
    EXPECT_TRUE(sent_so_far().empty());
}

// While the sender works (state 11), the echo overwrites status bytes with our timer play.
// Duration 300 is written low byte first at 118 and 119 as 44 and 1. The value 3, used as both
// task type and pause, appears at 113 and 114.
TEST_F(TargetcmdTest, EchoCarriesDurationAndPauseWhenTheSenderWorks)
{
    startplay sp = {};
    sp.tasktype = 3;
    sp.streamtype = STREAMTYPE_FILE;
    sp.duration = 300;
    playerctrl_start_timerplay(&sp);
    playerctrl_set_pause(3);
    terminal_status st = sender(11);
    deliver(CMD_MAGIC_TARGET, CMD_HEART, &st, sizeof st);
    std::vector<serverpeer::Received> sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    const uint8_t *d = sent[0].packet.data;
    EXPECT_EQ(d[118], 300 % 256);
    EXPECT_EQ(d[119], 300 / 256);
    EXPECT_EQ(d[113], 3);
    EXPECT_EQ(d[114], 3);
    EXPECT_EQ(targetcmd_get_mp3state(), 11);

    // A sender at rest: those bytes stay as received.
    st = sender(0);
    // With the sender at rest, its devicestate 1 comes back unchanged at byte 113 and the duration
    // byte stays 0.
    st.devicestate = 1;
    deliver(CMD_MAGIC_TARGET, CMD_HEART, &st, sizeof st);
    sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].packet.data[113], 1);
    EXPECT_EQ(sent[0].packet.data[118], 0);
}

// A heart with state 3 instead of 0 is dropped before it has any effect. Our id keeps 7, the
// workstate stays 0, nothing is sent, and the state is logged as an error.
TEST_F(TargetcmdTest, HeartWithAnotherStateIsRefusedWhole)
{
    playerctrl_set_workstate("t", 0);
    terminal_status st = sender(1);
    deliver(CMD_MAGIC_TARGET, CMD_HEART, &st, sizeof st, 3);
    EXPECT_EQ(configmgr_get_terminalid(), 7);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    EXPECT_EQ(targetcmd_get_mp3state(), 0);
    EXPECT_TRUE(sent_so_far().empty());
    EXPECT_NE(log_text().find("recvcmd: state:3  is  error"), std::string::npos);
}

// Each row gives our state, the sender's state, our state and mp3state afterwards, whether a stop
// report is sent, and an expected log line. Sender 0 resets both states. States 1, 8 and 24 are
// adopted only from state 0. State 11 sets mp3state alone. State 21 logs an error. State 22 from
// idle sends a stop report, and from state 3 becomes mp3state.
TEST_F(TargetcmdTest, FollowingEverySenderState)
{
    enum { NOTHING, REPORT };
    struct Row {
        int own, s, want_own, want_mp3, sends;
        const char *log;
    };
    std::vector<Row> rows = {
        {0, 0, 0, 0, NOTHING, nullptr},
        {3, 0, 0, 0, NOTHING, "targetcmd_update_mp3state:0,3"},
        {0, 1, 1, 1, NOTHING, "targetcmd_update_mp3state:1,0"},
        {0, 8, 8, 8, NOTHING, nullptr},
        {0, 24, 24, 24, NOTHING, nullptr},
        {6, 8, 6, 0, NOTHING, nullptr},
        {1, 1, 1, 0, NOTHING, nullptr},
        {0, 11, 0, 11, NOTHING, nullptr},
        {22, 21, 22, 0, NOTHING, nullptr},
        {0, 21, 0, 0, NOTHING, "error :21, 0 state"},
        {0, 22, 0, 0, REPORT, nullptr},
        {3, 22, 3, 22, NOTHING, nullptr},
    };
    // Every other listed state, up to 200, must leave both states at 0, send nothing, and log the
    // generic "error :<s> state" line.
    for (int s : {2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 23, 25, 26, 27, 200})
        rows.push_back({0, s, 0, 0, NOTHING, nullptr});
    for (const Row &r : rows) {
        // Resetting the core per row keeps one row's mp3state from carrying into the next.
        reset_core();
        playerctrl_set_workstate("t", r.own);
        clear_log();
        terminal_status st = sender(r.s);
        // Echoes (state 14) are followed but not answered.
        deliver(CMD_MAGIC_TARGET, CMD_SYNCTERMINAL, &st, sizeof st, 14);
        std::string what = "own " + std::to_string(r.own) + " sender " + std::to_string(r.s);
        EXPECT_EQ(playerctrl_get_workstate(), r.want_own) << what;
        EXPECT_EQ(targetcmd_get_mp3state(), r.want_mp3) << what;
        std::vector<serverpeer::Received> sent = sent_so_far();
        if (r.sends == REPORT) {
            ASSERT_EQ(sent.size(), 1u) << what;
            EXPECT_EQ(sent[0].packet.cmd, CMD_STOPPLAY);
            // The stop report's tasktype byte is located with offsetof, so the check follows the
            // startplay layout.
            EXPECT_EQ(sent[0].packet.data[offsetof(startplay, tasktype)], 0);
        } else {
            EXPECT_TRUE(sent.empty()) << what;
        }
        std::string log = log_text();
        if (r.log)
            EXPECT_NE(log.find(r.log), std::string::npos) << what << "\n" << log;
        // The check works both ways: a listed state must not produce the generic error line.
        bool unknown = !(r.s == 0 || r.s == 1 || r.s == 8 || r.s == 24 || r.s == 11 || r.s == 21 || r.s == 22);
        EXPECT_EQ(log.find("error :" + std::to_string(r.s) + " state") != std::string::npos, unknown) << what;
    }
}

// A target file command with bytes 1, 2, 0 logs the two bytes in reverse order and the length 3. A
// sync with the second field 1 logs its args, and with 2 logs nothing.
TEST_F(TargetcmdTest, FileSyncAndTheirServerTwins)
{
    uint8_t data[8] = {1, 2, 0};
    deliver(CMD_MAGIC_TARGET, CMD_TARGETFILE, data, 3);
    EXPECT_NE(log_text().find("ch 2,1"), std::string::npos);
    EXPECT_NE(log_text().find("datalength :3,"), std::string::npos);

    taskctrl_data tc = {7, 1, 52, 0};
    deliver(CMD_MAGIC_TARGET, CMD_SYNC, &tc, sizeof tc);
    EXPECT_NE(log_text().find("ptaskctrl->args:52,10"), std::string::npos);
    clear_log();
    tc.ctrl = 2;
    deliver(CMD_MAGIC_TARGET, CMD_SYNC, &tc, sizeof tc);
    EXPECT_EQ(log_text().find("ptaskctrl->args"), std::string::npos);

    // The startplay of this table logs the descriptor's name first.
    startplay sp = {};
    sp.tasktype = 1;
    sp.streamtype = STREAMTYPE_NETWORK;
    std::snprintf(sp.name, sizeof sp.name, "paging");
    // This startplay logs the name first and starts playback, so our workstate becomes 1.
    deliver(CMD_MAGIC_TARGET, CMD_STARTPLAY, &sp, sizeof sp);
    EXPECT_NE(log_text().find("paging,6,544"), std::string::npos);
    EXPECT_EQ(playerctrl_get_workstate(), 1);
}

TEST_F(TargetcmdTest, PagingRequest)
{
    for (bool given : {true, false}) {
        // Clearing the peer per pass lets each pass count exactly one packet.
        peer_->clear();
        if (given)
            EXPECT_EQ(targetcmd_send_paging("127.0.0.2", peer_->port()), 0);
        else
            EXPECT_EQ(targetcmd_send_paging(nullptr, 0), 0);
        std::vector<serverpeer::Received> sent = sent_so_far();
        ASSERT_EQ(sent.size(), 1u);
        const cmd_packet &p = sent[0].packet;
        EXPECT_EQ(p.cmd, CMD_STARTPLAY);
        EXPECT_EQ(p.length, 544);
        EXPECT_EQ(p.state, 0);
        EXPECT_EQ(p.magic, CMD_MAGIC_TARGET);
        startplay d;
        std::memcpy(&d, p.data, sizeof d);
        EXPECT_EQ(d.tasktype, 22);
        EXPECT_EQ(d.reqflag, 1);
        EXPECT_STREQ(d.name, "paging");
        EXPECT_STREQ(d.filename, "udp://127.0.0.2:34835/rtp.ymh?localport=34835");
        EXPECT_EQ(d.duration, 0);
        EXPECT_EQ(d.volume, 60);
        EXPECT_EQ(d.streamtype, 3);
        EXPECT_EQ(d.channels, 2);
    }
}

}  // namespace
