// Closing the console while the server's feed runs, as the server and the
// feed input see it: the console's shutdown of the core (udpclient_shutdown,
// the call main makes after the main window's loop) ends a running feed the
// way every end the server did not order ends: the server is told
// (stop-play) and the last status it gets says idle; the encoder's thread
// has ended and its feed connection is closed by the time the call returns.
#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"
#include "encoder/dicap.h"
#include "platform/wavein.h"
#include "support/enc_servedcore.h"
#include "support/feedreceiver.h"
#include "support/serverpeer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/time.h>
}

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using serverpeer::Received;

const int kWait = 30000;           // generous bound for waits that only guard a hang (ms)
const int kShutdownMs = 2000;      // the console's bound for the whole shutdown

class ShutdownTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, enc_feed_setup()); }
    void TearDown() override { EXPECT_EQ(0, enc_feed_teardown(kWait)); }
};

// A status that says idle after index i.
bool idle_status_after(const std::vector<Received> &recs, long i)
{
    for (size_t k = (size_t)i + 1; k < recs.size(); k++)
        if (enc_is_status(recs[k]) && enc_status_workstate(recs[k]) == 0)
            return true;
    return false;
}

struct ShutdownCase {
    const char *what;
    bool feed;                   // a feed runs when the console closes
    FeedReceiver::Mode mode;     // how the feed input behaves
    const char *source;          // capture source
    int rcvbuf;                  // the feed input's receive buffer (0: the system's)
};

TEST_F(ShutdownTest, ClosingTheConsoleEndsARunningFeedAndTellsTheServer)
{
    const ShutdownCase cases[] = {
        {"idle", false, FeedReceiver::Mode::Accept, "sine", 0},
        {"feed running", true, FeedReceiver::Mode::Accept, "sine", 0},
        // The feed input stopped reading: the encoder's write is blocked
        // when the console closes.
        {"feed stalled", true, FeedReceiver::Mode::Stall, "sine-unpaced", 4096},
    };
    for (const ShutdownCase &c : cases) {
        SCOPED_TRACE(c.what);
        wavein_set_backend(c.source);
        FeedReceiver rx;
        ASSERT_TRUE(rx.start(c.mode, "127.0.0.2", 0, 0, c.rcvbuf)) << rx.error();
        EncServedCore served;
        ASSERT_NO_FATAL_FAILURE(served.start(rx.port(), true));
        ASSERT_TRUE(served.wait_heart(0, 0, 10s));
        if (c.feed) {
            ASSERT_TRUE(served.order(CMD_STARTENC));
            if (c.mode == FeedReceiver::Mode::Stall) {
                ASSERT_TRUE(rx.wait_connected(kWait));
                // Until the socket buffers are full and the writer blocks:
                // no frame written for 300 ms.
                encode_stats st = {}, prev = {};
                int still = 0;
                for (int i = 0; i < 300 && still < 3; i++) {
                    prev = st;
                    av_usleep(100000);
                    encode_get_stats(&st);
                    still = st.frames_encoded > 0 && st.frames_encoded == prev.frames_encoded ? still + 1 : 0;
                }
                ASSERT_EQ(3, still) << "the feed's writer never blocked";
            } else {
                ASSERT_TRUE(rx.wait_body(286 * 4, kWait));
            }
            ASSERT_TRUE(served.wait_heart(5, 0, 10s));
            ASSERT_EQ(ENCODE_STATE_RUNNING, encode_get_state());
        }
        const size_t from = served.peer().received().size();

        const int64_t t0 = av_gettime_relative();
        const int result = udpclient_shutdown(kShutdownMs);
        const double took_s = (av_gettime_relative() - t0) / 1e6;
        // What holds when the call returns.
        const int encoder_state = encode_get_state();
        encode_stats at_return;
        encode_get_stats(&at_return);
        const std::string log = served.log_text();
        RecordProperty(std::string("shutdown_s ") + c.what, std::to_string(took_s));

        EXPECT_EQ(UDPCLIENT_SHUTDOWN_DONE, result);
        EXPECT_LE(took_s, kShutdownMs / 1000.0 + 0.5);
        EXPECT_EQ(0, udp_thread.started.load()) << "the UDP thread was joined";
        EXPECT_EQ(-1, udpclient_get_ctx()->sock.load()) << "the control socket is closed";
        EXPECT_EQ(ENCODE_STATE_IDLE, encoder_state) << "the encoder still runs after the shutdown";
        EXPECT_EQ(0, playerctrl_get_workstate());

        // The server hears: a stop-play naming the feed's work state, then a
        // status that says idle; every status after the stop-play says idle.
        bool told = served.peer().wait_for(
            [from](const std::vector<Received> &recs) {
                long i = enc_find_stopplay(recs, from);
                return i >= 0 && idle_status_after(recs, i);
            },
            c.feed ? 10s : 300ms);
        const std::vector<Received> recs = served.peer().received();
        const long stop = enc_find_stopplay(recs, from);
        if (c.feed) {
            EXPECT_TRUE(told) << "no stop-play followed by an idle status";
            EXPECT_GE(stop, 0) << "the server was not told";
            if (stop >= 0) {
                startplay sp;
                memcpy(&sp, recs[(size_t)stop].packet.data, sizeof sp);
                EXPECT_EQ(5, sp.tasktype);
            }
        } else {
            EXPECT_EQ(-1, stop) << "a stop-play without a feed";
        }
        long last = -1;
        for (size_t k = from; k < recs.size(); k++) {
            if (!enc_is_status(recs[k]))
                continue;
            last = (long)k;
            if ((long)k > stop) {
                EXPECT_EQ(0, enc_status_workstate(recs[k])) << "status " << k << " after the stop-play";
            }
        }
        EXPECT_GE(last, 0) << "no status after the close began";
        if (last >= 0) {
            EXPECT_EQ(0, enc_status_workstate(recs[(size_t)last])) << "the last status the server gets";
        }
        EXPECT_GT(last, stop);

        if (!c.feed)
            continue;
        // The encoder's own close lines were written before the call returned.
        for (const char *line : {"]close input stream\n", "]close output file\n", "]here:\n"})
            EXPECT_NE(std::string::npos, log.find(line)) << line;
        // The feed connection was closed: the input sees its end and not a
        // byte after it.
        const bool closed = c.mode == FeedReceiver::Mode::Accept && rx.wait_closed(10000);
        if (c.mode == FeedReceiver::Mode::Accept) {
            EXPECT_TRUE(closed) << "the feed connection is still open";
        }
        if (closed) {
            const size_t got = rx.body_size();
            av_usleep(300000);
            EXPECT_EQ(got, rx.body_size());
            FeedContents feed = feed_demux(rx.body());
            EXPECT_EQ(AVERROR_EOF, feed.ret) << "the feed ends with its trailer";
            EXPECT_GE(feed.frames.size(), 3u);
        }
        av_usleep(300000);
        encode_stats later;
        encode_get_stats(&later);
        EXPECT_EQ(at_return.bytes_encoded, later.bytes_encoded) << "the encoder went on after the shutdown";
        encode_stop();
        ASSERT_EQ(0, encode_wait(kWait));
    }
}

// A UDP thread held inside a handler is left behind at the bound: the call
// returns at the time-out and says so, and the caller leaves without it.
std::atomic<int> held_entered{0}, held_release{0};

int held_store(const displaylist_data *)
{
    held_entered = 1;
    while (!held_release.load())
        usleep(1000);
    return 1;
}

TEST_F(ShutdownTest, UdpThreadHeldInAHandlerIsLeftBehindAtTheBound)
{
    FeedReceiver rx;
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
    EncServedCore served;
    ASSERT_NO_FATAL_FAILURE(served.start(rx.port()));
    ASSERT_TRUE(served.wait_heart(0, 0, 10s));
    held_entered = 0;
    held_release = 0;
    served.peer().set_list(DISPLAYLIST_TERMINAL, {{"t1", 0, 1}});
    servercmd_set_displaylist_handler(held_store);
    ASSERT_EQ(0, udpclient_request_displaylist(DISPLAYLIST_TERMINAL));
    for (int i = 0; i < 3000 && !held_entered.load(); i++)
        usleep(10000);
    ASSERT_EQ(1, held_entered.load()) << "the list never reached the handler";

    const int64_t t0 = av_gettime_relative();
    const int result = udpclient_shutdown(300);
    const double took_s = (av_gettime_relative() - t0) / 1e6;
    held_release = 1;
    EXPECT_EQ(UDPCLIENT_SHUTDOWN_UDP_LEFT, result);
    EXPECT_GE(took_s, 0.25);
    EXPECT_LT(took_s, 5.0);
    EXPECT_EQ(0, pthreadmgr_join(&udp_thread));
    servercmd_set_displaylist_handler(nullptr);
}

}  // namespace
