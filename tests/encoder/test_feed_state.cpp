// The work state and the live feed agree, over the whole road (the core
// registered with the broadcast-server peer, the feed going to a receiver):
// whatever moves the work state away from the state a running feed took ends
// that feed, unless the new state still says it; the console's stop ends any
// running feed; a startenc while a feed runs gets a feed of its own or fails
// as a failed start does, never state 5 for a feed it did not open; a startenc
// naming its feed with channels 0 feeds two channels.
#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "platform/wavein.h"
#include "support/enc_servedcore.h"
#include "support/enc_startplay.h"
#include "support/feedreceiver.h"
#include "support/serverpeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using serverpeer::Received;

const int kWait = 30000;     // bound for waits that only guard a hang (ms)
const int kEnd = 10000;      // bound for a feed to end once its state is gone (ms)
const size_t kPacket = 286;  // one feed packet (IMA ADPCM, 16 kHz stereo)

class FeedStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, enc_feed_setup());
        wavein_set_backend("sine");
        targetcmd_reset_for_test();
    }
    void TearDown() override
    {
        EXPECT_EQ(0, enc_feed_teardown(kWait));
        targetcmd_reset_for_test();
    }
};

int cmdstate()
{
    int c = -1;
    playerctrl_get_cmdstate(&c);
    return c;
}

// Polls cond every 10 ms, at most ms.
bool poll_until(const std::function<bool()> &cond, int ms)
{
    for (int i = 0; i < ms / 10; i++) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

// Declared after the served core: ends whatever feed still runs before the
// core's set-up goes (its log and settings are the encoder thread's until
// then), on every way out of the scope.
struct FeedEnder {
    ~FeedEnder()
    {
        encode_stop();
        EXPECT_EQ(0, encode_wait(kWait));
    }
};

bool wait_running_in(int state)
{
    return poll_until(
        [state] { return playerctrl_get_workstate() == state && encode_get_state() == ENCODE_STATE_RUNNING; },
        kWait);
}

// A status (any terminal id) from index from on that carries workstate.
bool wait_status(EncServedCore &served, int workstate, size_t from)
{
    return served.peer().wait_for(
        [workstate, from](const std::vector<Received> &recs) {
            for (size_t i = from; i < recs.size(); i++)
                if (enc_is_status(recs[i]) && enc_status_workstate(recs[i]) == workstate)
                    return true;
            return false;
        },
        10s);
}

// The server orders a feed of tasktype to the receiver (a startenc naming no
// output) and the feed runs.
void start_feed(EncServedCore &served, FeedReceiver &rx, int tasktype)
{
    ASSERT_TRUE(served.wait_heart(0, 0, 10s));
    ASSERT_TRUE(served.order(CMD_STARTENC, tasktype));
    ASSERT_TRUE(rx.wait_body(kPacket * 4, kWait)) << "the feed never came";
    ASSERT_TRUE(wait_running_in(tasktype)) << "state " << playerctrl_get_workstate();
}

void send_setterminal(EncServedCore &served, int subcommand)
{
    setterminal_data rec = {subcommand, 0};
    ASSERT_TRUE(served.peer().send_command(CMD_SETTERMINAL, &rec, sizeof rec));
}

void send_play(EncServedCore &served, uint16_t cmd, int tasktype)
{
    const startplay d = enc_make_networkplay(tasktype);
    ASSERT_TRUE(served.peer().send_command(cmd, &d, sizeof d));
}

void send_speech_answer(EncServedCore &served, int result)
{
    speechresp_data rec;
    memset(&rec, 0, sizeof rec);
    rec.requestid = 1;
    rec.terminalid = EncServedCore::kTerminalId;
    rec.result = result;
    ASSERT_TRUE(served.peer().send_command(CMD_SPEECHRESP, &rec, sizeof rec));
}

// A heart on the terminals' table whose status says idle.
void send_followed_heart(EncServedCore &served, int workstate)
{
    terminal_status st;
    memset(&st, 0, sizeof st);
    st.workstate = (uint8_t)workstate;
    snprintf(st.version, sizeof st.version, "idle");
    ASSERT_TRUE(served.peer().send_command(CMD_HEART, &st, sizeof st, 0, CMD_MAGIC_TARGET));
}

// Each move of the work state during a feed. ends: the feed must end (the new
// state does not say it); otherwise the state must still say a feed and one
// runs. newfeed: the new state is a feed of its own, started by the move.
struct Move {
    const char *what;
    int feedtype;   // the startenc's task type
    std::function<void(EncServedCore &)> move;
    int state;      // the work state after the move
    bool newfeed;
};

TEST_F(FeedStateTest, EveryMoveAwayFromTheFeedsStateEndsTheFeed)
{
    const Move moves[] = {
        {"set terminal 0", 5, [](EncServedCore &s) { send_setterminal(s, 0); }, 14, false},
        {"set terminal 1", 5, [](EncServedCore &s) { send_setterminal(s, 1); }, 0, false},
        {"server play from 5", 5, [](EncServedCore &s) { send_play(s, CMD_STARTPLAY, 1); }, 1, false},
        {"server play from 11", 11, [](EncServedCore &s) { send_play(s, CMD_STARTPLAY, 5); }, 5, false},
        {"server stop", 5, [](EncServedCore &s) { send_play(s, CMD_STOPPLAY, 5); }, 0, false},
        {"set-workstate", 5, [](EncServedCore &) { playerctrl_set_workstate("test", 0); }, 0, false},
        {"speech answer", 5, [](EncServedCore &s) { send_speech_answer(s, 0); }, 2, true},
        {"heart followed idle", 5, [](EncServedCore &s) { send_followed_heart(s, 0); }, 0, false},
    };
    for (const Move &m : moves) {
        SCOPED_TRACE(m.what);
        targetcmd_reset_for_test();
        FeedReceiver rx;
        ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
        EncServedCore served;
        FeedEnder ender;
        ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
        ASSERT_NO_FATAL_FAILURE(start_feed(served, rx, m.feedtype));
        const size_t from = served.peer().received().size();
        ASSERT_NO_FATAL_FAILURE(m.move(served));
        ASSERT_TRUE(poll_until([&m] { return playerctrl_get_workstate() == m.state; }, kWait))
            << "state " << playerctrl_get_workstate();

        // The feed of the old state ends: its connection closes and, unless
        // the move started a feed of its own, the encoder stops.
        if (m.newfeed) {
            // The new state says a feed: one runs, on a connection of its own
            // (the receiver takes it once the old one has closed).
            EXPECT_TRUE(poll_until([&rx] { return rx.connections() >= 2; }, kEnd))
                << "the old feed goes on in state " << playerctrl_get_workstate() << " without a feed of its own ("
                << rx.body_size() << " bytes so far)";
            EXPECT_EQ(ENCODE_STATE_RUNNING, encode_get_state());
        } else {
            EXPECT_TRUE(rx.wait_closed(kEnd)) << "the old feed goes on in state " << playerctrl_get_workstate()
                                              << " (" << rx.body_size() << " bytes so far)";
            EXPECT_TRUE(poll_until([] { return encode_get_state() == ENCODE_STATE_IDLE; }, kEnd))
                << "the encoder still runs in state " << playerctrl_get_workstate();
            // Ended by the move: no failure is recorded, no stop-play goes.
            EXPECT_EQ(0, cmdstate());
            EXPECT_EQ(-1, enc_find_stopplay(served.peer().received(), from));
        }
        EXPECT_EQ(m.state, playerctrl_get_workstate());
        EXPECT_TRUE(wait_status(served, m.state, from)) << "no status says " << m.state;
        if (!m.newfeed) {
            EXPECT_EQ(1, rx.connections());
        }
    }
}

// A move to the state the feed already has keeps the feed, and the feed stays
// the state's: its end is still reported.
TEST_F(FeedStateTest, MoveToTheFeedsOwnStateKeepsTheFeed)
{
    FeedReceiver rx;
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Close, "127.0.0.2", 0, kPacket * 40)) << rx.error();
    EncServedCore served;
    FeedEnder ender;
    ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
    ASSERT_NO_FATAL_FAILURE(start_feed(served, rx, 5));
    playerctrl_set_workstate("test", 5);
    EXPECT_EQ(ENCODE_STATE_RUNNING, encode_get_state());
    const size_t seen = rx.body_size();
    EXPECT_TRUE(rx.wait_body(seen + kPacket * 4, kWait)) << "the feed stopped";
    // The receiver closes after 40 packets: the end is the state's.
    ASSERT_TRUE(rx.wait_closed(kWait));
    ASSERT_EQ(0, encode_wait(kWait));
    EXPECT_EQ(0, playerctrl_get_workstate());
    EXPECT_EQ(5, cmdstate());
}

// The console's stop ends any running feed, whatever the state: in the states
// whose stop reports, the server is told and the terminal goes idle with the
// feed, in 0 and 14 the terminal goes idle.
TEST_F(FeedStateTest, ConsoleStopEndsTheFeedInEveryState)
{
    struct Case {
        int feedtype;
        bool stopplay;
    };
    const Case cases[] = {{0, false}, {14, false}, {5, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.feedtype));
        FeedReceiver rx;
        ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
        EncServedCore served;
        FeedEnder ender;
        ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
        ASSERT_NO_FATAL_FAILURE(start_feed(served, rx, c.feedtype));
        const size_t from = served.peer().received().size();
        EXPECT_EQ(0, playerctrl_stop_play());
        EXPECT_TRUE(rx.wait_closed(kEnd)) << "the feed goes on (" << rx.body_size() << " bytes)";
        EXPECT_TRUE(poll_until([] { return encode_get_state() == ENCODE_STATE_IDLE; }, kEnd));
        EXPECT_EQ(0, playerctrl_get_workstate());
        EXPECT_TRUE(wait_status(served, 0, from));
        if (c.stopplay) {
            EXPECT_TRUE(served.peer().wait_cmd(CMD_STOPPLAY, 1, 10s));
            const long i = enc_find_stopplay(served.peer().received(), from);
            ASSERT_GE(i, 0);
            EXPECT_EQ(c.feedtype, enc_stopplay_workstate(served.peer().received()[(size_t)i]));
        } else {
            EXPECT_EQ(-1, enc_find_stopplay(served.peer().received(), from));
        }
    }
}

// A startenc naming another feed while one runs: the old feed ends and the
// new one connects, or the start fails as a failed start does; the terminal
// never says 5 for a feed it did not open.
TEST_F(FeedStateTest, StartencToAnotherFeedWhileOneRunsGetsItsOwnFeed)
{
    FeedReceiver rx1, rx2;
    ASSERT_TRUE(rx1.start(FeedReceiver::Mode::Accept)) << rx1.error();
    ASSERT_TRUE(rx2.start(FeedReceiver::Mode::Accept)) << rx2.error();
    EncServedCore served;
    FeedEnder ender;
    ASSERT_NO_FATAL_FAILURE(served.start(rx1.port(), true));
    ASSERT_NO_FATAL_FAILURE(start_feed(served, rx1, 5));
    startplay d = enc_make_startplay(rx2.feed_url(2), 1, 2, 16000, 5);
    ASSERT_TRUE(served.peer().send_command(CMD_STARTENC, &d, sizeof d));
    EXPECT_TRUE(rx1.wait_closed(kEnd)) << "the old feed goes on";
    const bool settled = poll_until(
        [&rx2] {
            return (playerctrl_get_workstate() == 5 && rx2.wait_request(0)) ||
                   (playerctrl_get_workstate() == 0 && cmdstate() == 5);
        },
        kEnd);
    EXPECT_TRUE(settled) << "state " << playerctrl_get_workstate() << ", new feed connected "
                         << rx2.wait_request(0);
    if (playerctrl_get_workstate() == 5) {
        EXPECT_EQ("POST /feed2.ffm HTTP/1.1", rx2.request_line());
        EXPECT_TRUE(rx2.wait_body(kPacket * 4, kWait));
        EXPECT_EQ(ENCODE_STATE_RUNNING, encode_get_state());
    }
}

// Channels 0 means 2, also in a startenc that names its own feed.
TEST_F(FeedStateTest, ChannelsZeroWithANamedFeedFeedsTwoChannels)
{
    FeedReceiver rx;
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
    EncServedCore served;
    FeedEnder ender;
    ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
    ASSERT_TRUE(served.wait_heart(0, 0, 10s));
    startplay d = enc_make_startplay(rx.feed_url(3), 1, 0, 16000, 5);
    d.bitrate = 2 * 16000 * 4;
    ASSERT_TRUE(served.peer().send_command(CMD_STARTENC, &d, sizeof d));
    ASSERT_TRUE(rx.wait_body(kPacket * 8, kEnd)) << "state " << playerctrl_get_workstate() << ", command state "
                                                 << cmdstate();
    EXPECT_EQ(5, playerctrl_get_workstate());
    EXPECT_EQ("POST /feed3.ffm HTTP/1.1", rx.request_line());
    ASSERT_TRUE(served.order(CMD_STOPENC));
    ASSERT_TRUE(rx.wait_closed(kWait));
    const FeedContents feed = feed_demux(rx.body());
    EXPECT_EQ(2, feed.channels);
    EXPECT_EQ(16000, feed.sample_rate);
    EXPECT_FALSE(feed.frames.empty());
}

}  // namespace
