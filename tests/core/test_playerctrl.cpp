// Work-state machine: the central setter over every state, the console's
// stop in every state, server plays and their stops, encoder starts and
// stops, the command-state rule, the speech time-out and the power control.
// Reports to the server are checked at a broadcast-server peer on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"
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

using corefixture::FakeEncoder;

// Fixture for the work-state tests: each test starts a player named "playerctrl" with serve lists
// on and scripts off, and the state(), log_text(), clear_log(), peer_ and sent_so_far() helpers
// used below read the machine, its log and what the server peer received.
class PlayerctrlTest : public corefixture::CoreTest {
protected:
    void SetUp() override
    {
        corefixture::Options o;
        o.name = "playerctrl";
        o.servelists = true;
        o.scripts = false;
        ASSERT_NO_FATAL_FAILURE(start_player(o));
    }
    static startplay play(int tasktype, int streamtype, const char *filename = "udp://10.1.1.1:5000/x")
    {
        startplay sp;
        std::memset(&sp, 0, sizeof sp);
        sp.tasktype = (uint8_t)tasktype;
        sp.streamtype = (uint8_t)streamtype;
        std::snprintf(sp.filename, sizeof sp.filename, "%s", filename);
        return sp;
    }
};

// Puts the machine into state 5 with play mode 2, duration 99, pause 7,
// switch word and start flag 0: every field a transition may touch is marked.
void prepare_marked_state()
{
    // Reset first, so every caller starts from the same base whatever the previous row left
    // behind.
    playerctrl_reset_for_test();
    startplay sp;
    std::memset(&sp, 0, sizeof sp);
    sp.tasktype = 5;
    sp.streamtype = STREAMTYPE_FILE;
    sp.duration = 99;
    // Task type 5 with a file stream yields work state 5, play mode 2 and the given duration. The
    // pause is set afterwards, so the start cannot clear it.
    playerctrl_start_timerplay(&sp);
    playerctrl_set_pause(7);
}

TEST_F(PlayerctrlTest, SetterAppliesTheRowOfEveryState)
{
    // ws, switchword, playmode, pause, startflag, duration after entering
    // `state` from the marked state (ws 5, sw 0, pm 2, pause 7, sf 0, dur 99).
    struct Row {
        int state, ws, sw, pm, pause, sf, dur;
    };
    // Row {2, 2, 1, 2, 0, 0, 0} means entering 2 sets switch word 1, keeps play mode 2, clears
    // pause and start flag, and zeroes the duration. Row 26 is refused from state 5: every marked
    // value survives and the work state stays 5.
    std::vector<Row> rows = {
        {0, 0, 1, 3, 0, 1, 99},   {14, 14, 1, 3, 0, 1, 99}, {1, 1, 1, 1, 0, 1, 0},   {3, 3, 1, 1, 0, 1, 0},
        {4, 4, 1, 1, 0, 1, 0},    {12, 12, 1, 1, 0, 1, 0},  {2, 2, 1, 2, 0, 0, 0},   {7, 7, 1, 3, 0, 1, 0},
        {8, 8, 1, 0, 0, 1, 0},    {27, 27, 1, 0, 0, 1, 0},  {9, 9, 0, 2, 0, 0, 99},  {10, 10, 0, 2, 0, 0, 99},
        {11, 11, 1, 2, 0, 1, 0},  {19, 19, 1, 2, 0, 1, 0},  {22, 22, 1, 2, 0, 1, 0}, {26, 5, 0, 2, 7, 0, 99},
    };
    // Every state outside the table, including 40 and 255, which lie past any row, changes only
    // the work state and keeps all the other marked values.
    for (int other : {5, 6, 13, 15, 16, 17, 18, 20, 21, 23, 24, 25, 28, 40, 255})
        rows.push_back({other, other, 0, 2, 7, 0, 99});
    for (const Row &r : rows) {
        // Rebuilt per row, so each expectation is measured from the same marked values rather than
        // from the previous row's result.
        prepare_marked_state();
        ASSERT_EQ(state().workstate, 5);
        ASSERT_EQ(state().duration, 99);
        // The setter reports 0 even when it refuses the change, as for 26.
        EXPECT_EQ(playerctrl_set_workstate("rowtest", r.state), 0);
        playerctrl_state s = state();
        EXPECT_EQ(s.workstate, r.ws) << "state " << r.state;
        EXPECT_EQ(s.switchword, r.sw) << "state " << r.state;
        EXPECT_EQ(s.playmode, r.pm) << "state " << r.state;
        EXPECT_EQ(s.pause, r.pause) << "state " << r.state;
        EXPECT_EQ(s.startflag, r.sf) << "state " << r.state;
        EXPECT_EQ(s.duration, r.dur) << "state " << r.state;
        // The getter must agree with the snapshot's field.
        EXPECT_EQ(playerctrl_get_workstate(), r.ws);
    }
    // The setter logs "caller:requested,resulting"; for the refused 26 the resulting state is the
    // kept 5.
    EXPECT_NE(log_text().find("rowtest:26,5\n"), std::string::npos);
}

TEST_F(PlayerctrlTest, PagingResponsionOnlyFromPagingAndLocalPlayFromIdle)
{
    playerctrl_set_workstate("t", 11);
    playerctrl_set_workstate("t", 26);
    EXPECT_EQ(state().workstate, 26);
    EXPECT_EQ(state().playmode, PLAYMODE_FREE);

    playerctrl_reset_for_test();
    clear_log();
    // From idle the setter refuses 26 (it is accepted only after 11, as above) and the log records
    // 0 as the resulting state.
    playerctrl_set_workstate("t", 26);
    EXPECT_EQ(state().workstate, 0);
    std::string log = log_text();
    EXPECT_NE(log.find("t:26,0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("0, 0,0, 0\n"), std::string::npos) << log;

    // 7 from idle leaves the switch word 0: a local file play is accepted.
    playerctrl_reset_for_test();
    playerctrl_set_workstate("t", 0);
    playerctrl_set_workstate("t", 7);
    EXPECT_EQ(state().switchword, 0);
    // Volume 50 and type 8: an accepted local play moves to state 8 and keeps the path.
    EXPECT_EQ(playctrl_start_localfileplay("/home/music/x.mp3", 50, 8), 0);
    EXPECT_EQ(state().workstate, 8);
    EXPECT_STREQ(state().localfile, "/home/music/x.mp3");
    // After any other transition it is refused as busy.
    EXPECT_EQ(playctrl_start_localfileplay("/home/music/y.mp3", 50, 8), -1);
    EXPECT_NE(log_text().find("switch is :1,sevice is busy"), std::string::npos);
}

TEST_F(PlayerctrlTest, ConsoleStopInEveryState)
{
    // The kinds of traffic a stop may send to the server: nothing, a stop report, or a speech
    // refusal.
    enum { NONE, REPORT, SPEECH_REFUSAL };
    struct Row {
        // Besides the resulting state: which traffic is sent, the command state afterwards, and
        // how many times the encoder was stopped.
        int state, final_ws, sends, cmdstate, encoder_stops;
    };
    // 9 and 10 refuse the speech and go idle; 21 reports, goes idle and stops the encoder once; 16
    // stays and leaves command state 6; 1 and 25 stay silently.
    std::vector<Row> rows = {
        {1, 1, NONE, 0, 0},      {25, 25, NONE, 0, 0},         {9, 0, SPEECH_REFUSAL, 0, 0},
        {10, 0, SPEECH_REFUSAL, 0, 0}, {7, 0, NONE, 0, 0},     {8, 0, NONE, 0, 0},
        {12, 0, NONE, 0, 0},     {22, 0, NONE, 0, 0},          {27, 0, NONE, 0, 0},
        {21, 0, REPORT, 0, 1},   {16, 16, NONE, 6, 0},
    };
    // These states survive the stop and send one CMD_STOPPLAY report naming the state.
    for (int s : {2, 3, 4, 5, 6, 11, 15, 19, 20, 24})
        rows.push_back({s, s, REPORT, 0, 0});
    // These go idle without sending anything; 30 lies past every row of the setter's table.
    for (int s : {0, 13, 14, 17, 18, 23, 26, 28, 30})
        rows.push_back({s, 0, NONE, 0, 0});

    for (const Row &r : rows) {
        playerctrl_reset_for_test();
        // The fake encoder is installed after the reset and its stop count cleared, so only this
        // row's stops are counted.
        playerctrl_set_encoder_for_test(FakeEncoder::start, FakeEncoder::stop);
        FakeEncoder::stops = 0;
        // State 9 is reached through a speech request, so the refusal can carry id 42. State 26
        // needs 11 first, since the setter refuses it from idle.
        if (r.state == 9)
            playerctrl_set_speechrequest(42);
        else if (r.state == 26)
            playerctrl_set_workstate("t", 11), playerctrl_set_workstate("t", 26);
        else
            playerctrl_set_workstate("t", r.state);
        ASSERT_EQ(playerctrl_get_workstate(), r.state);
        // Traffic and log from entering the state are dropped, so only the stop's effects are
        // checked.
        peer_->clear();
        clear_log();

        EXPECT_EQ(playerctrl_stop_play(), 0);
        EXPECT_EQ(playerctrl_get_workstate(), r.final_ws) << "state " << r.state;
        int cmdstate = -1;
        playerctrl_get_cmdstate(&cmdstate);
        EXPECT_EQ(cmdstate, r.cmdstate) << "state " << r.state;
        EXPECT_EQ(FakeEncoder::stops, r.encoder_stops) << "state " << r.state;

        std::vector<serverpeer::Received> sent = sent_so_far();
        if (r.sends == NONE) {
            EXPECT_TRUE(sent.empty()) << "state " << r.state;
        } else if (r.sends == REPORT) {
            ASSERT_EQ(sent.size(), 1u) << "state " << r.state;
            EXPECT_EQ(sent[0].packet.cmd, CMD_STOPPLAY);
            // The report carries a whole startplay, whose task type byte is the stopped state.
            EXPECT_EQ(sent[0].packet.length, sizeof(startplay));
            EXPECT_EQ(sent[0].packet.data[offsetof(startplay, tasktype)], r.state);
        } else {
            ASSERT_EQ(sent.size(), 1u) << "state " << r.state;
            speechresp_data resp;
            std::memcpy(&resp, sent[0].packet.data, sizeof resp);
            EXPECT_EQ(sent[0].packet.cmd, CMD_SPEECHRESP);
            // State 10 is entered by the setter alone and holds no request id, so its refusal
            // carries 0.
            EXPECT_EQ(resp.requestid, r.state == 9 ? 42 : 0);
            EXPECT_EQ(resp.result, 1);
        }
        std::string log = log_text();
        EXPECT_NE(log.find("send stop ok"), std::string::npos) << "state " << r.state;
        bool error_logged = log.find("work state:" + std::to_string(r.state) + " is error") != std::string::npos;
        // The error line is expected exactly when the stop goes idle silently, except for the five
        // listed states, which end that way without logging an error.
        bool want_error = r.final_ws == 0 && r.sends == NONE &&
                          !(r.state == 7 || r.state == 8 || r.state == 12 || r.state == 22 || r.state == 27);
        EXPECT_EQ(error_logged, want_error) << "state " << r.state;
    }
}

TEST_F(PlayerctrlTest, PausedStartSkipsTheSetterAndStreamAddressesTakeTheServer)
{
    startplay sp = play(4, STREAMTYPE_NETWORK);
    // With ispause set the setter is bypassed: no setter log line, yet the mode, pause and start
    // flag are still applied.
    sp.ispause = 1;
    clear_log();
    playerctrl_start_timerplay(&sp);
    playerctrl_state s = state();
    EXPECT_EQ(s.workstate, 4);
    EXPECT_EQ(s.playmode, PLAYMODE_NETWORK);
    EXPECT_EQ(s.pause, 1);
    EXPECT_EQ(s.startflag, 1);
    // The host becomes the server's address; the port and path are kept.
    EXPECT_STREQ(s.netstream, "udp://127.0.0.2:5000/x");
    EXPECT_EQ(log_text().find("playerctrl_start_timerplay:4"), std::string::npos);
    EXPECT_NE(log_text().find("ispause:1"), std::string::npos);

    playerctrl_reset_for_test();
    sp = play(4, STREAMTYPE_NETWORK);
    playerctrl_start_timerplay(&sp);
    EXPECT_EQ(state().pause, 0);
    // An unpaused start goes through the setter, which logs "playerctrl_start_timerplay:4,0".
    EXPECT_NE(log_text().find("playerctrl_start_timerplay:4,0"), std::string::npos);

    // A file stream keeps the duration and moves the output to play mode 2.
    playerctrl_reset_for_test();
    sp = play(3, STREAMTYPE_FILE, "http://10.9.9.9:80/a.mp3");
    sp.duration = 300;
    // 150 is above the range and is expected back as 100.
    sp.volume = 150;
    playerctrl_start_timerplay(&sp);
    s = state();
    EXPECT_EQ(s.workstate, 3);
    EXPECT_EQ(s.playmode, PLAYMODE_ENCODER);
    EXPECT_EQ(s.duration, 300);
    EXPECT_EQ(s.volume, 100);
    EXPECT_STREQ(s.filestream, "http://127.0.0.2:80/a.mp3");
}

TEST_F(PlayerctrlTest, UnknownStreamTypeChangesNothingButTheCommandState)
{
    playerctrl_set_workstate("t", 0);
    // A command state of 4 is held first, so the test shows that the descriptor's 3 replaces it
    // even though the stream type is refused.
    playerctrl_set_cmdstate(4);
    startplay sp = play(1, 5);
    sp.cmdstate = 3;
    playerctrl_start_timerplay(&sp);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    int cmdstate = 0;
    playerctrl_get_cmdstate(&cmdstate);
    EXPECT_EQ(cmdstate, 3);
    // The logged address is already rewritten, so the rewrite happens before the type is checked.
    EXPECT_NE(log_text().find("stream:udp://127.0.0.2:5000/x  type5 is error"), std::string::npos);

    // A descriptor whose cmdstate is 0 clears a held error: back to idle.
    sp = play(1, STREAMTYPE_NETWORK);
    // Going from the held 3 to 0 drops the machine to idle (see CommandStateRule), so state 1 does
    // not remain.
    playerctrl_start_timerplay(&sp);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
}

TEST_F(PlayerctrlTest, ServerPlayOverLocalPlayResumesIt)
{
    // 60 is the configured volume the end of the play restores, as opposed to the play's 30.
    configmgr_set_volume(60);
    playerctrl_set_workstate("t", 0);
    playerctrl_set_workstate("t", 7);
    startplay sp = play(1, STREAMTYPE_NETWORK);
    sp.volume = 30;
    playerctrl_start_timerplay(&sp);
    EXPECT_EQ(state().workstate, 1);
    // lastwork holds the local play that was interrupted.
    EXPECT_EQ(state().lastwork, 7);
    EXPECT_EQ(state().volume, 30);
    // Stopping its own play returns to lastwork and the configured volume.
    EXPECT_EQ(playerctrl_stop_timerplay(&sp), 0);
    EXPECT_EQ(state().workstate, 7);
    EXPECT_EQ(state().volume, 60);
}

TEST_F(PlayerctrlTest, StopTimerplayCases)
{
    struct Case {
        const char *what;
        // -1 would mean no state is entered, but every case below enters 0 first.
        int entered_from;  // -1: reset only
        int state;
        int stop_type;
        int result;
        int final_ws;
        const char *log;
    } cases[] = {
        {"other play of type 2 ignored", 0, 1, 2, 0, 1, nullptr},
        {"other play of type 3 ignored", 0, 1, 3, 0, 1, nullptr},
        {"idle ignores any stop", 0, 0, 5, 0, 0, nullptr},
        {"other play forces idle", 0, 1, 4, -1, 0, "player state is error:1,4"},
        {"speech request stops", 0, 9, 9, 0, 0, nullptr},
        {"own play stops", 0, 3, 3, 0, 0, "hare:0"},
        {"encoding from idle: model error", 0, 5, 5, -1, 0, "player model error:3, 5"},
    };
    for (const Case &c : cases) {
        playerctrl_reset_for_test();
        playerctrl_set_encoder_for_test(FakeEncoder::start, FakeEncoder::stop);
        FakeEncoder::stops = 0;
        playerctrl_set_workstate("t", c.entered_from);
        // State 3 is entered through a real start, so the machine treats it as its own play; the
        // other states come from the setter only.
        if (c.state == 3) {
            startplay sp = play(3, STREAMTYPE_NETWORK);
            playerctrl_start_timerplay(&sp);
        } else {
            playerctrl_set_workstate("t", c.state);
        }
        clear_log();
        // The stop descriptor has stream type 0; only its task type is compared with the running
        // play.
        startplay stop = play(c.stop_type, 0);
        EXPECT_EQ(playerctrl_stop_timerplay(&stop), c.result) << c.what;
        EXPECT_EQ(playerctrl_get_workstate(), c.final_ws) << c.what;
        // None of these stops touches the encoder, not even the encoding state 5.
        EXPECT_EQ(FakeEncoder::stops, 0) << c.what;
        if (c.log)
            EXPECT_NE(log_text().find(c.log), std::string::npos) << c.what << "\n" << log_text();
    }
}

TEST_F(PlayerctrlTest, DefinedEncoderStart)
{
    // Refused while a network play holds the output.
    startplay sp = play(1, STREAMTYPE_NETWORK);
    playerctrl_start_timerplay(&sp);
    startplay enc = play(5, 0, "");
    // While the network play holds the output the start is refused and the encoder is never
    // called.
    EXPECT_EQ(playerctrl_start_definencode(&enc), -1);
    EXPECT_EQ(FakeEncoder::starts, 0);

    // Empty output name: the live feed of this terminal, capture input "1".
    playerctrl_reset_for_test();
    playerctrl_set_encoder_for_test(FakeEncoder::start, FakeEncoder::stop);
    enc = play(5, 0, "");
    EXPECT_EQ(playerctrl_start_definencode(&enc), 0);
    ASSERT_EQ(FakeEncoder::starts, 1);
    // With an empty output name the address is built on the server's host at port 8090.
    EXPECT_STREQ(FakeEncoder::last.filename, "http://127.0.0.2:8090/feed7.ffm");
    EXPECT_STREQ(FakeEncoder::last.name, "1");
    EXPECT_EQ(FakeEncoder::last.channels, 2);
    EXPECT_EQ(FakeEncoder::last.samplerate, 16000);
    // The bitrate is channels × sample rate × 4: 2 × 16000 × 4 = 128000.
    EXPECT_EQ(FakeEncoder::last.bitrate, 2 * 16000 * 4);
    EXPECT_EQ(playerctrl_get_workstate(), 5);
    EXPECT_EQ(state().startflag, 0);

    // A given output gets the server's address; a failed start: idle, state 5.
    playerctrl_reset_for_test();
    playerctrl_set_encoder_for_test(FakeEncoder::start, FakeEncoder::stop);
    // The fake now reports failure, so the failure path is taken.
    FakeEncoder::result = -1;
    enc = play(6, 0, "http://10.0.0.1:8090/feed3.ffm");
    std::snprintf(enc.name, sizeof enc.name, "1");
    // The call still returns 0; the failure shows only as the idle state and the command state 5.
    EXPECT_EQ(playerctrl_start_definencode(&enc), 0);
    EXPECT_STREQ(FakeEncoder::last.filename, "http://127.0.0.2:8090/feed3.ffm");
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    int cmdstate = 0;
    playerctrl_get_cmdstate(&cmdstate);
    EXPECT_EQ(cmdstate, 5);
    EXPECT_NE(log_text().find("encode_start_work"), std::string::npos);
}

TEST_F(PlayerctrlTest, DefaultEncoderStartAndPagingRequest)
{
    configmgr_set_terminalid(-1);
    // A negative terminal id is refused before the encoder is called.
    EXPECT_EQ(playerctrl_start_defaultencode(2), -1);
    EXPECT_EQ(FakeEncoder::starts, 0);
    EXPECT_NE(log_text().find("termianlid:-1 is error"), std::string::npos);

    configmgr_set_terminalid(7);
    EXPECT_EQ(playerctrl_start_defaultencode(2), 0);
    // The task type reaches the encoder unchanged and becomes the work state; type 2 sends nothing
    // to the server.
    EXPECT_EQ(FakeEncoder::last.tasktype, 2);
    EXPECT_EQ(playerctrl_get_workstate(), 2);
    EXPECT_TRUE(sent_so_far().empty());

    // Task type 21 sends the paging request even when the encoder fails.
    playerctrl_reset_for_test();
    playerctrl_set_encoder_for_test(FakeEncoder::start, FakeEncoder::stop);
    FakeEncoder::result = -1;
    EXPECT_EQ(playerctrl_start_defaultencode(21), 0);
    // The default encoder output uses port 34835 for both the remote and local port.
    EXPECT_STREQ(FakeEncoder::last.filename, "udp://127.0.0.2:34835/rtp.ymh?localport=34835");
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    std::vector<serverpeer::Received> sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].packet.cmd, CMD_STARTPLAY);
    startplay req;
    std::memcpy(&req, sent[0].packet.data, sizeof req);
    // The request asks the server for task 22, named "paging", as a file stream at volume 60.
    EXPECT_EQ(req.tasktype, 22);
    EXPECT_STREQ(req.name, "paging");
    EXPECT_EQ(req.reqflag, 1);
    EXPECT_EQ(req.streamtype, STREAMTYPE_FILE);
    EXPECT_EQ(req.volume, 60);
}

TEST_F(PlayerctrlTest, EncoderStopReturnsToIdleFromAnyState)
{
    // No reset between iterations: each one enters its state fresh through the setter.
    for (int s : {2, 5, 6, 13, 15, 20, 21, 24, 3, 0}) {
        playerctrl_set_workstate("t", s);
        clear_log();
        FakeEncoder::stops = 0;
        EXPECT_EQ(playerctrl_stop_encode(), 0);
        EXPECT_EQ(FakeEncoder::stops, 1);
        EXPECT_EQ(playerctrl_get_workstate(), 0);
        bool error = log_text().find("encode model:" + std::to_string(s) + " is error") != std::string::npos;
        // The stop always runs the encoder and goes idle, but from 3 or 0 it also logs an error.
        EXPECT_EQ(error, s == 3 || s == 0) << s;
    }
}

TEST_F(PlayerctrlTest, CommandStateRule)
{
    playerctrl_set_workstate("t", 3);
    // A 0 to 0 change and a change to a nonzero value both leave the work state alone.
    playerctrl_set_cmdstate(0);
    EXPECT_EQ(playerctrl_get_workstate(), 3);
    playerctrl_set_cmdstate(5);
    EXPECT_EQ(playerctrl_get_workstate(), 3);
    // Only a change from a nonzero command state back to 0 drops the machine to idle.
    playerctrl_set_cmdstate(0);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    EXPECT_NE(log_text().find("playerctrl_set_cmdstate1:0,3"), std::string::npos);
}

TEST_F(PlayerctrlTest, SpeechRequestTimesOutAfterItsTicks)
{
    playerctrl_set_workstate("t", 0);
    EXPECT_EQ(playerctrl_request_speech(25), 0);
    // From idle with a free output, the request moves the machine to 10.
    EXPECT_EQ(playerctrl_get_workstate(), 10);
    int ws = -1;
    for (int i = 0; i < PLAYERCTRL_SPEECH_TIMEOUT - 1; i++)
        playerctrl_tick(&ws);
    // One tick short of the time-out, the request is still pending and nothing is sent.
    EXPECT_EQ(ws, 10);
    EXPECT_TRUE(sent_so_far().empty());
    // The final tick returns to idle and sends the refusal with the request's id and result 1.
    playerctrl_tick(&ws);
    EXPECT_EQ(ws, 0);
    std::vector<serverpeer::Received> sent = sent_so_far();
    ASSERT_EQ(sent.size(), 1u);
    speechresp_data resp;
    std::memcpy(&resp, sent[0].packet.data, sizeof resp);
    EXPECT_EQ(resp.requestid, 25);
    EXPECT_EQ(resp.result, 1);
    // Outside idle with a free output the request is refused.
    playerctrl_set_workstate("t", 3);
    EXPECT_EQ(playerctrl_request_speech(26), -1);
}

TEST_F(PlayerctrlTest, PowerControlRemembersTheVolumeForTheEndOfAPlay)
{
    powerctrl_data rec = {};
    rec.opt = 3;
    rec.flag = 1;
    rec.volume = 80;
    // Option 3 with flag 1 records the option as hare and stores the volume.
    playerctrl_powerctrl(&rec);
    EXPECT_EQ(state().hare, 3);
    EXPECT_EQ(state().powervolume, 80);
    EXPECT_NE(log_text().find("valume:16"), std::string::npos);
    rec.flag = 0;
    rec.opt = 9;
    rec.volume = 10;
    // With flag 0 neither the hare nor the remembered volume changes.
    playerctrl_powerctrl(&rec);
    EXPECT_EQ(state().hare, 3);
    EXPECT_EQ(state().powervolume, 80);

    startplay sp = play(1, STREAMTYPE_NETWORK);
    sp.volume = 20;
    playerctrl_start_timerplay(&sp);
    playerctrl_stop_timerplay(&sp);
    EXPECT_EQ(playerctrl_get_workstate(), 0);
    // The end of the play restores the remembered 80 rather than the play's 20.
    EXPECT_EQ(state().volume, 80);
}

TEST_F(PlayerctrlTest, PromptCodesOutsideTheTableAreRefused)
{
    // Codes below 0 and from 16 up are outside the prompt table and are refused with a log line.
    for (int code : {-1, 16, 1000}) {
        clear_log();
        EXPECT_EQ(playerctrl_play_errorprompt(code), -1);
        EXPECT_NE(log_text().find("error id " + std::to_string(code) + "> MAX count"), std::string::npos);
    }
    playerctrl_set_workstate("t", 0);
    playerctrl_set_workstate("t", 7);
    // From a local play, a valid code starts the prompt file and moves the machine to 8, yet the
    // call still returns -1.
    EXPECT_EQ(playerctrl_play_errorprompt(3), -1);
    EXPECT_EQ(playerctrl_get_workstate(), 8);
    EXPECT_STREQ(state().localfile, "/home/music/errornopriority.mp3");
}

TEST_F(PlayerctrlTest, ConcurrentStopAndTransitionsKeepAWholeState)
{
    // The GUI thread stops while the UDP thread moves the machine; every
    // observed state is one a transition leaves whole. Both sides run until
    // each has done its share with the other already running, so they overlap
    // whatever the scheduler does (and the ThreadSanitizer pass sees every
    // unguarded access).
    std::atomic<bool> done{false};
    // Counted stops let the main thread wait until the GUI thread has really begun.
    std::atomic<int> stops{0};
    std::thread gui([&] {
        while (!done.load()) {
            playerctrl_stop_play();
            stops.fetch_add(1);
        }
    });
    while (stops.load() == 0)
        std::this_thread::yield();
    int transitions = 0;
    // Runs until both at least 2000 transitions and 4000 stops are done, so neither side finishes
    // alone.
    for (int i = 0; i < 2000 || stops.load() < 4000; i++, transitions++) {
        // gcd(7, 28) is 7, so the requested states cycle through only 0, 7, 14, 21 (i = 0..3),
        // then repeat.
        int s = (i * 7) % 28;
        playerctrl_set_workstate("udp", s);
        playerctrl_state st = state();
        // A torn state would show an idle or 14 state without free mode, or an encoder state
        // without encoder mode.
        if (st.workstate == 0 || st.workstate == 14) {
            EXPECT_EQ(st.playmode, PLAYMODE_FREE);
        }
        if (st.workstate == 11 || st.workstate == 19 || st.workstate == 22) {
            EXPECT_EQ(st.playmode, PLAYMODE_ENCODER);
        }
    }
    // The flag ends the GUI loop before the join, so the join cannot block forever.
    done.store(true);
    gui.join();
    EXPECT_GE(transitions, 2000);
    EXPECT_GE(stops.load(), 4000);
}

}  // namespace
