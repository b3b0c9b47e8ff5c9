// The live feed against servers that misbehave, and the capture losing
// audio: every fault ends the feed within its bound with its own log line,
// and the work state goes back to idle (the next heartbeat says so); drops
// show as gaps in the feed's times; a start right after a stop gets a feed
// of its own; a slow connect never holds the work-state machine.
#include "core/log.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"
#include "encoder/dicap.h"
#include "encoder/feedconn.h"
#include "platform/wavein.h"
#include "support/core_fixture.h"
#include "support/enc_servedcore.h"
#include "support/enc_startplay.h"
#include "support/feedreceiver.h"
#include "support/serverpeer.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kWait = 30000;   // generous bound for waits that only guard a hang (ms)

double elapsed_s(int64_t since_us)
{
    return (av_gettime_relative() - since_us) / 1e6;
}

// A temporary folder with the core's log in it (debug on).
class FeedFaultTest : public corefixture::LogTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, enc_feed_setup(2000));
        ASSERT_NO_FATAL_FAILURE(start_log("feedfault"));
        playerctrl_reset_for_test();
        ASSERT_EQ(0, configmgr_set_serverip("127.0.0.2"));
        wavein_set_backend("sine");
    }
    void TearDown() override
    {
        EXPECT_EQ(0, enc_feed_teardown(kWait));
        EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());
        playerctrl_reset_for_test();
        corefixture::LogTest::TearDown();
    }
    int cmdstate()
    {
        int c = -1;
        playerctrl_get_cmdstate(&c);
        return c;
    }
    // Raw stereo 16-bit PCM whose left and right samples both count the
    // frame number (mod 30000), so any block's first sample tells its place.
    std::string ramp_file(int frames)
    {
        std::vector<int16_t> pcm((size_t)frames * 2);
        for (int i = 0; i < frames; i++)
            pcm[2 * (size_t)i] = pcm[2 * (size_t)i + 1] = (int16_t)(i % 30000);
        std::string path = dir_ + "/ramp" + std::to_string(files.size()) + ".raw";
        FILE *f = fopen(path.c_str(), "wb");
        EXPECT_NE(nullptr, f);
        if (f) {
            EXPECT_EQ(pcm.size(), fwrite(pcm.data(), 2, pcm.size(), f));
            fclose(f);
        }
        files.push_back(path);
        return path;
    }
    std::vector<std::string> files;   // made by ramp_file, removed with the folder
};

struct FaultCase {
    const char *what;
    FeedReceiver::Mode mode;
    std::string reply;               // Reply modes
    size_t after;                    // body bytes before the fault
    std::vector<std::string> log;    // one of these lines marks the fault
    double bound_s;                  // from the fault to the encoder's end
};

// Each server fault ends the feed by itself, with its log line, within its
// bound; the terminal is idle again with the failure in its command state.
TEST_F(FeedFaultTest, MisbehavingServerEndsTheFeedAndTheTerminalGoesIdle)
{
    const FaultCase cases[] = {
        {"404 kept open", FeedReceiver::Mode::Reply, "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\n", 286 * 4,
         {"]feed refused by the server: 'HTTP/1.0 404 Not Found'\n"}, 5},
        {"500 kept open", FeedReceiver::Mode::Reply, "HTTP/1.1 500 Internal Server Error\r\n\r\n", 286 * 4,
         {"]feed refused by the server: 'HTTP/1.1 500 Internal Server Error'\n"}, 5},
        {"garbage", FeedReceiver::Mode::Reply, std::string("\x01zz\xff", 4) + std::string(400, 'q') + "\n", 286 * 4,
         {"]feed refused by the server: '?zz?" + std::string(FEEDCONN_STATUS_MAX - 4, 'q') + "'\n"}, 5},
        {"reply then close", FeedReceiver::Mode::ReplyClose, "HTTP/1.0 403 Forbidden\r\n\r\n", 286 * 4,
         {"]feed refused by the server: 'HTTP/1.0 403 Forbidden'\n"}, 5},
        {"reset", FeedReceiver::Mode::Reset, "", 286 * 4,
         {"]feed connection lost: Connection reset by peer\n", "]feed closed by the server\n",
          "]feed write failed: "}, 5},
        // With the receiver's default buffers: what waits in the socket is
        // bounded by our send buffer, then the 2 s write time-out fires.
        {"stall", FeedReceiver::Mode::Stall, "", 0, {"]feed write timed out after 2000 ms\n"}, 30},
        {"1 byte/s reader", FeedReceiver::Mode::Slow, "", 0, {"]feed write timed out after 2000 ms\n"}, 30},
    };
    for (const FaultCase &c : cases) {
        SCOPED_TRACE(c.what);
        playerctrl_reset_for_test();
        FeedReceiver rx;
        rx.set_reply(c.reply);
        rx.set_keep_body(false);
        ASSERT_TRUE(rx.start(c.mode, "127.0.0.2", 0, c.after)) << rx.error();
        startplay d = enc_make_startplay(rx.feed_url(7), 1, 2, 16000, 5);
        ASSERT_EQ(0, playerctrl_start_definencode(&d));
        EXPECT_EQ(5, playerctrl_get_workstate());
        if (c.mode == FeedReceiver::Mode::Stall)
            ASSERT_TRUE(rx.wait_connected(kWait));   // reads nothing, not even the request
        else
            ASSERT_TRUE(rx.wait_body(c.after, kWait));
        const int64_t fault = av_gettime_relative();
        const bool ended = encode_wait((int)(c.bound_s * 1000) + 1000) == 0;
        const double took = elapsed_s(fault);
        EXPECT_TRUE(ended) << "the feed went on";
        if (!ended) {
            encode_stop();
            ASSERT_EQ(0, encode_wait(kWait));
        }
        RecordProperty(std::string("end_after_fault_s ") + c.what, std::to_string(took));
        EXPECT_LE(took, c.bound_s);
        encode_stats st;
        encode_get_stats(&st);
        EXPECT_LT(st.last_error, 0);
        EXPECT_EQ(0, playerctrl_get_workstate());
        EXPECT_EQ(5, cmdstate());
        const std::string log = log_text();
        bool found = false;
        for (const std::string &line : c.log)
            found = found || log.find(line) != std::string::npos;
        EXPECT_TRUE(found) << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
        EXPECT_NE(std::string::npos, log.find("]encode ended:5\n"));
        rx.stop();
    }
}

// The whole road: the server orders encoding, its feed input refuses; the
// heartbeats that follow report the terminal idle.
TEST_F(FeedFaultTest, HeartbeatAfterARefusedFeedSaysIdle)
{
    using namespace std::chrono_literals;
    FeedReceiver rx;
    rx.set_reply("HTTP/1.0 404 Not Found\r\n\r\n");
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Reply, "127.0.0.2", 0, 286 * 4)) << rx.error();
    EncServedCore served;
    ASSERT_NO_FATAL_FAILURE(served.start(rx.port()));
    ASSERT_TRUE(served.wait_heart(0, 0, 10s));
    ASSERT_TRUE(served.order(CMD_STARTENC));
    ASSERT_TRUE(served.wait_heart(5, 0, 10s));
    ASSERT_TRUE(rx.wait_body(286 * 4, kWait));
    ASSERT_EQ(0, encode_wait(kWait));
    const size_t seen = served.peer().received().size();
    EXPECT_TRUE(served.wait_heart(0, seen, 10s)) << "the heartbeats still say encoding";
    EXPECT_EQ(0, playerctrl_get_workstate());
}

// stopenc at once followed by startenc: the new start waits for the old
// run to end and gets a feed of its own; the work state tells the truth.
TEST_F(FeedFaultTest, StartRightAfterStopGetsAFeedOfItsOwn)
{
    FeedReceiver rx;
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
    startplay d1 = enc_make_startplay(rx.feed_url(1), 1, 2, 16000, 5);
    ASSERT_EQ(0, playerctrl_start_definencode(&d1));
    ASSERT_TRUE(rx.wait_body(286 * 3, kWait));
    for (int round = 2; round <= 4; round++) {
        SCOPED_TRACE(round);
        ASSERT_EQ(0, playerctrl_stop_encode());
        startplay d = enc_make_startplay(rx.feed_url(round), 1, 2, 16000, 5);
        ASSERT_EQ(0, playerctrl_start_definencode(&d));
        EXPECT_EQ(5, playerctrl_get_workstate());
        EXPECT_EQ(ENCODE_STATE_RUNNING, encode_get_state()) << "the work state says encoding: an encoder runs";
        const std::string want = "POST /feed" + std::to_string(round) + ".ffm HTTP/1.1";
        for (int i = 0; i < 3000 && (rx.connections() < round || rx.request_line() != want); i++)
            usleep(10000);
        EXPECT_EQ(round, rx.connections());
        EXPECT_EQ(want, rx.request_line());
    }
    EXPECT_EQ("POST /feed4.ffm HTTP/1.1", rx.request_line());
    ASSERT_EQ(0, playerctrl_stop_encode());
}

// A server that never answers the connect: the start returns at once (the
// connect happens on the encoder thread, not under the work-state lock), a
// stop ends the waiting connect, and the terminal is idle.
TEST_F(FeedFaultTest, UnansweredConnectNeverHoldsTheWorkStateMachine)
{
    encode_options o = {60000, 1, 0};   // a connect that would wait a minute
    encode_set_options(&o);
    FeedReceiver rx;
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Unanswered)) << rx.error();
    startplay d = enc_make_startplay(rx.feed_url(1), 1, 2, 16000, 5);
    const int64_t t0 = av_gettime_relative();
    std::thread starter([&] { playerctrl_start_definencode(&d); });
    // Meanwhile another thread asks the machine for its state until the
    // start shows; no single answer may wait for the connect.
    int state = -1;
    double wait_s = 0;
    do {
        const int64_t t1 = av_gettime_relative();
        state = playerctrl_get_workstate();
        wait_s = std::max(wait_s, elapsed_s(t1));
        if (state != 5)
            usleep(10000);
    } while (state != 5 && elapsed_s(t0) < kWait / 1000.0);
    starter.join();
    RecordProperty("start_s", std::to_string(elapsed_s(t0)));
    EXPECT_LT(wait_s, 5.0) << "the work-state lock was held across the connect";
    EXPECT_EQ(5, state);
    EXPECT_LT(elapsed_s(t0), 10.0);
    ASSERT_EQ(0, playerctrl_stop_encode());
    EXPECT_EQ(0, encode_wait(10000));
    EXPECT_EQ(0, playerctrl_get_workstate());
}

// Blocks dropped by the full capture queue while the server does not read
// leave a gap in the feed's times exactly as long as what was lost: every
// block's first sample (kept verbatim by ADPCM IMA) is the input sample its
// time names.
TEST_F(FeedFaultTest, DroppedCaptureBlocksShowAsAGapInTheTimes)
{
    const int frames = 16000 * 4;
    wavein_set_backend(("file:" + ramp_file(frames)).c_str());
    dicap_set_limits(2, 0);                // 128 ms of capture
    encode_options o = {20000, 1, 100};    // little room in the socket; no time-out
    encode_set_options(&o);
    FeedReceiver rx;
    rx.set_pause(1500);                    // the server stops reading a while
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Pause, "127.0.0.2", 0, 286 * 8, 4096)) << rx.error();
    startplay d = enc_make_startplay(rx.feed_url(1), 1, 2, 16000, 5);
    ASSERT_EQ(0, encode_start(&d));
    ASSERT_EQ(0, encode_wait(kWait));   // the input ends by itself
    ASSERT_TRUE(rx.wait_closed(kWait));
    encode_stats st;
    encode_get_stats(&st);
    EXPECT_EQ(AVERROR_EOF, st.last_error);
    ASSERT_GT(st.dropped_samples, 0) << "nothing was dropped: the test shows nothing";
    EXPECT_NE(std::string::npos, log_text().find("]capture dropped "));

    FeedContents feed = feed_demux(rx.body());
    ASSERT_GE(feed.frames.size(), 2u);
    std::vector<int16_t> pcm;
    ASSERT_TRUE(feed_decode(feed, &pcm));
    const int fs = feed.frame_size;
    int64_t gap_total = 0, gaps = 0;
    for (size_t k = 0; k < feed.frames.size(); k++) {
        const int64_t n = av_rescale(feed.frames[k].pts - feed.frames[0].pts, 16000, 1000000);
        ASSERT_EQ((int16_t)(n % 30000), pcm[k * fs * 2]) << "block " << k << " at sample " << n;
        const int64_t skip =
            k > 0 ? n - av_rescale(feed.frames[k - 1].pts - feed.frames[0].pts, 16000, 1000000) - fs : 0;
        gap_total += skip;
        gaps += skip > 0;
    }
    // The gaps hold the dropped samples and the part-frames dropped with them.
    EXPECT_GT(gaps, 0);
    EXPECT_GE(gap_total, st.dropped_samples);
    EXPECT_LT(gap_total, st.dropped_samples + gaps * fs);
}

// The paced file source delivers the whole file, in real time.
TEST_F(FeedFaultTest, PacedFileSourceDeliversItsWholeFile)
{
    const int frames = 16000 * 2;   // 2 s
    wavein_set_backend(("file:" + ramp_file(frames)).c_str());
    FeedReceiver rx;
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
    startplay d = enc_make_startplay(rx.feed_url(1), 1, 2, 16000, 5);
    const int64_t t0 = av_gettime_relative();
    ASSERT_EQ(0, encode_start(&d));
    ASSERT_EQ(0, encode_wait(kWait));
    const double took = elapsed_s(t0);
    ASSERT_TRUE(rx.wait_closed(kWait));
    encode_stats st;
    encode_get_stats(&st);
    EXPECT_EQ(AVERROR_EOF, st.last_error);
    EXPECT_EQ(0, st.dropped_samples);
    FeedContents feed = feed_demux(rx.body());
    const int fs = feed.frame_size;
    ASSERT_GT(fs, 0);
    EXPECT_EQ((size_t)(frames / fs), feed.frames.size()) << "every whole block of the file";
    EXPECT_GE(took, 1.5) << "2 s of audio came faster than real time";
}

// Feed names come from the server's command: one that would end the
// request line early or add header lines never reaches the socket, and
// malformed names are refused before any connect.
TEST_F(FeedFaultTest, FeedNamesThatWouldBendTheRequestAreRefused)
{
    FeedReceiver rx;
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
    const std::string base = "http://127.0.0.2:" + std::to_string(rx.port());
    const std::string bad[] = {
        base + "/feed1.ffm\r\nX-Injected: 1",
        base + "/feed1.ffm HTTP/1.0",
        base + "/feed\x7f" "1.ffm",
        "http://:" + std::to_string(rx.port()) + "/feed1.ffm",
        "http://127.0.0.2:99999999/feed1.ffm",
        "http://127.0.0.2:8x/feed1.ffm",
    };
    for (const std::string &url : bad) {
        SCOPED_TRACE(url);
        feedconn *c = nullptr;
        feedconn_options o = {2000, 0, 1};
        EXPECT_EQ(AVERROR(EINVAL), feedconn_open(&c, url.c_str(), &o, nullptr));
        EXPECT_EQ(nullptr, c);
    }
    EXPECT_EQ(0, rx.connections());
    // Through the encoder: the run ends without a request on the wire.
    startplay d = enc_make_startplay(base + "/x HTTP/1.0\r\nX-Injected: 1\r\nX-Rest: /feed1.ffm", 1, 2, 16000, 5);
    ASSERT_EQ(0, encode_start(&d));
    ASSERT_EQ(0, encode_wait(kWait));
    usleep(100000);
    EXPECT_EQ(0, rx.connections());
    EXPECT_EQ("", rx.header("X-Injected"));
    // A good name for comparison.
    feedconn *c = nullptr;
    feedconn_options o = {2000, 0, 1};
    ASSERT_EQ(0, feedconn_open(&c, (base + "/feed1.ffm").c_str(), &o, nullptr));
    ASSERT_TRUE(rx.wait_request(kWait));
    EXPECT_EQ("POST /feed1.ffm HTTP/1.1", rx.request_line());
    EXPECT_EQ("127.0.0.2:" + std::to_string(rx.port()), rx.header("Host"));
    EXPECT_EQ(0, feedconn_check(c));
    feedconn_close(&c);
}

}  // namespace
