// A feed that ends without a stop from the server, for every kind of work
// state a startenc can enter, as the server and the feed input see it: the
// feed input closing, and the console closing (udpclient_shutdown). The
// terminal goes back to idle and the last status the server gets says so;
// the states whose console stop reports to the server send one stop-play
// naming the state, the others none. A server command that moves the work
// state meanwhile ends the feed, and that end reports nothing.
#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/udpclient.h"
#include "encoder/audioencode.h"
#include "platform/wavein.h"
#include "support/enc_servedcore.h"
#include "support/feedreceiver.h"
#include "support/serverpeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using serverpeer::Received;

const int kWait = 30000;        // generous bound for waits that only guard a hang (ms)
const size_t kPacket = 286;     // one feed packet (IMA ADPCM, 16 kHz stereo)

class FeedEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, enc_feed_setup());
        wavein_set_backend("sine");
    }
    void TearDown() override { EXPECT_EQ(0, enc_feed_teardown(kWait)); }
};

// A startenc naming no output enters its task type as the work state and
// feeds the server's receiver. stopplay: the console stop of that state
// reports to the server.
struct EndCase {
    int tasktype;
    bool stopplay;
};

const EndCase kCases[] = {
    {5, true},    // defined encoding
    {11, true},   // paging states that run the encoder
    {19, true},
    {3, true},    // a reporting state outside the encoding states
    {12, false},  // states whose console stop only goes to idle
    {1, false},
    {0, false},   // the task type equals the state: no transition at the start
};

int cmdstate()
{
    int c = -1;
    playerctrl_get_cmdstate(&c);
    return c;
}

// Polls the work state (and that the encoder runs) up to the bound.
bool wait_running_in(int state)
{
    for (int i = 0; i < kWait / 10; i++) {
        if (playerctrl_get_workstate() == state && encode_get_state() == ENCODE_STATE_RUNNING)
            return true;
        usleep(10000);
    }
    return false;
}

// Index of the first status from index from on that says idle, or -1.
long first_idle_status(const std::vector<Received> &recs, size_t from)
{
    for (size_t i = from; i < recs.size(); i++)
        if (enc_is_status(recs[i]) && enc_status_workstate(recs[i]) == 0)
            return (long)i;
    return -1;
}

// The stop-plays from index from on: their count, each naming state.
void expect_stopplays(const std::vector<Received> &recs, size_t from, size_t count, int state)
{
    size_t seen = 0;
    for (long i = enc_find_stopplay(recs, from); i >= 0; i = enc_find_stopplay(recs, (size_t)i + 1)) {
        seen++;
        EXPECT_EQ(state, enc_stopplay_workstate(recs[(size_t)i])) << "stop-play " << i;
    }
    EXPECT_EQ(count, seen) << "stop-plays sent";
}

// The feed input closes after six packets: the run ends by itself.
TEST_F(FeedEndTest, FeedInputClosingEndsTheWorkInEveryState)
{
    for (const EndCase &c : kCases) {
        SCOPED_TRACE("task type " + std::to_string(c.tasktype));
        FeedReceiver rx;
        ASSERT_TRUE(rx.start(FeedReceiver::Mode::Close, "127.0.0.2", 0, kPacket * 6)) << rx.error();
        EncServedCore served;
        ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
        ASSERT_TRUE(served.wait_heart(0, 0, 10s));
        const size_t from = served.peer().received().size();
        ASSERT_TRUE(served.order(CMD_STARTENC, c.tasktype));
        ASSERT_TRUE(rx.wait_closed(kWait)) << "the feed never reached its input";
        ASSERT_EQ(0, encode_wait(kWait));   // ended by itself, its end reported
        const size_t mark = served.peer().received().size();
        const std::string log = served.log_text();
        EXPECT_NE(std::string::npos, log.find("]encode ended:" + std::to_string(c.tasktype) + "\n"))
            << "the run's end was not reported in its own state";

        // A status that says idle comes, and every status after it says so.
        const bool idle = served.peer().wait_for(
            [mark](const std::vector<Received> &recs) { return first_idle_status(recs, mark) >= 0; }, 10s);
        EXPECT_TRUE(idle) << "the terminal still reports work " << playerctrl_get_workstate();
        const std::vector<Received> recs = served.peer().received();
        const long first = first_idle_status(recs, mark);
        for (size_t k = first >= 0 ? (size_t)first : recs.size(); k < recs.size(); k++)
            if (enc_is_status(recs[k])) {
                EXPECT_EQ(0, enc_status_workstate(recs[k])) << "status " << k;
            }
        EXPECT_EQ(0, playerctrl_get_workstate());
        EXPECT_EQ(5, cmdstate());
        // The stop-play, when the state reports one, came before the idle status.
        expect_stopplays(recs, from, c.stopplay ? 1 : 0, c.tasktype);
        if (c.stopplay && first >= 0) {
            EXPECT_LT(enc_find_stopplay(recs, from), first);
        }
    }
}

// The console closes while the feed runs.
TEST_F(FeedEndTest, ClosingTheConsoleEndsTheWorkInEveryState)
{
    for (const EndCase &c : kCases) {
        SCOPED_TRACE("task type " + std::to_string(c.tasktype));
        FeedReceiver rx;
        ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
        EncServedCore served;
        ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
        ASSERT_TRUE(served.wait_heart(0, 0, 10s));
        ASSERT_TRUE(served.order(CMD_STARTENC, c.tasktype));
        ASSERT_TRUE(rx.wait_body(kPacket * 4, kWait));
        ASSERT_TRUE(wait_running_in(c.tasktype)) << "state " << playerctrl_get_workstate();
        const size_t from = served.peer().received().size();

        EXPECT_EQ(UDPCLIENT_SHUTDOWN_DONE, udpclient_shutdown(2000));
        EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state()) << "the encoder still runs after the shutdown";
        EXPECT_EQ(0, playerctrl_get_workstate());
        EXPECT_TRUE(rx.wait_closed(kWait)) << "the feed connection is still open";

        // The UDP thread has ended: what it sent is all there is. Wait for
        // it to arrive: the stop-play (when the state reports one), then an
        // idle status.
        const bool told = served.peer().wait_for(
            [&c, from](const std::vector<Received> &recs) {
                long stop = enc_find_stopplay(recs, from);
                if (c.stopplay && stop < 0)
                    return false;
                return first_idle_status(recs, c.stopplay ? (size_t)stop + 1 : from) >= 0;
            },
            10s);
        EXPECT_TRUE(told) << "the server was not told the terminal is idle";
        const std::vector<Received> recs = served.peer().received();
        expect_stopplays(recs, from, c.stopplay ? 1 : 0, c.tasktype);
        long last = -1;
        for (size_t k = from; k < recs.size(); k++)
            if (enc_is_status(recs[k]))
                last = (long)k;
        ASSERT_GE(last, 0) << "no status after the close began";
        EXPECT_EQ(0, enc_status_workstate(recs[(size_t)last])) << "the last status the server gets";
        EXPECT_EQ(5, cmdstate());
    }
}

// While the feed runs the server moves the work state (a startplay); the
// state is then the server's, not the feed's: the move ends the feed (no
// audio goes in a state that does not say it), its end reports nothing and
// the state stays. Closing the console afterwards reports nothing either.
struct MovedCase {
    int tasktype;   // the startenc's
    int moveto;     // the startplay's (a network stream)
};

void order_play(EncServedCore &served, int tasktype)
{
    startplay d;
    memset(&d, 0, sizeof d);
    d.tasktype = (uint8_t)tasktype;
    d.streamtype = STREAMTYPE_NETWORK;
    snprintf(d.filename, sizeof d.filename, "http://127.0.0.2:1/stream");
    ASSERT_TRUE(served.peer().send_command(CMD_STARTPLAY, &d, sizeof d));
}

TEST_F(FeedEndTest, FeedWhoseStateTheServerMovedIsLeftAlone)
{
    const MovedCase cases[] = {{11, 5}, {19, 3}};
    for (const bool closing : {false, true}) {
        for (const MovedCase &c : cases) {
            SCOPED_TRACE(std::string(closing ? "console closing" : "feed input closing") + ", task type " +
                         std::to_string(c.tasktype) + " moved to " + std::to_string(c.moveto));
            FeedReceiver rx;
            ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
            EncServedCore served;
            ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
            ASSERT_TRUE(served.wait_heart(0, 0, 10s));
            const size_t from = served.peer().received().size();
            ASSERT_TRUE(served.order(CMD_STARTENC, c.tasktype));
            ASSERT_TRUE(rx.wait_body(kPacket * 4, kWait));
            ASSERT_TRUE(wait_running_in(c.tasktype)) << "state " << playerctrl_get_workstate();
            ASSERT_NO_FATAL_FAILURE(order_play(served, c.moveto));
            EXPECT_TRUE(rx.wait_closed(kWait)) << "the feed goes on in state " << playerctrl_get_workstate();
            ASSERT_EQ(0, encode_wait(kWait));
            EXPECT_EQ(std::string::npos, served.log_text().find("]encode ended:"))
                << "the feed's end was reported as its own";

            if (closing) {
                EXPECT_EQ(UDPCLIENT_SHUTDOWN_DONE, udpclient_shutdown(2000));
                EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state()) << "the encoder still runs after the shutdown";
            }
            EXPECT_EQ(c.moveto, playerctrl_get_workstate());
            EXPECT_EQ(0, cmdstate());
            // A heartbeat after the end, so that a stop-play would be there.
            const size_t mark = served.peer().received().size();
            if (!closing) {
                EXPECT_TRUE(served.wait_heart(c.moveto, mark, 10s));
            }
            expect_stopplays(served.peer().received(), from, 0, 0);
        }
    }
}

}  // namespace
