// The encoder's start and stop contract, and its place in the work-state
// machine: busy starts, refused descriptors, the failure path through the
// core's stop, and what the work state does when the encoder ends.
#include "core/log.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"
#include "encoder/dicap.h"
#include "encoder/encopts.h"
#include "encoder/formatregistry.h"
#include "platform/wavein.h"
#include "support/core_fixture.h"
#include "support/enc_startplay.h"
#include "support/feedreceiver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Shared timeout passed to every wait on the encoder and the receiver.
const int kWait = 30000;

// Defaults are codec 1, two channels and task type 5; the sample rate is always 16000 for
// descriptors made here.
startplay make_desc(const std::string &url, int codec = 1, int channels = 2, int tasktype = 5)
{
    return enc_make_startplay(url, codec, channels, 16000, tasktype);
}

class EncodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture side uses the sine backend, and the receiver accepts connections before any
        // test starts the encoder.
        ASSERT_EQ(0, avcommon_init());
        configmgr_reset_for_test();
        playerctrl_reset_for_test();
        ASSERT_EQ(0, configmgr_set_serverip("127.0.0.2"));
        wavein_set_backend("sine");
        ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
    }
    void TearDown() override
    {
        // The encoder is stopped and waited for before the receiver closes, so no encoder thread
        // outlives the fixture; a 0 from the wait shows it ended within kWait.
        encode_stop();
        EXPECT_EQ(0, encode_wait(kWait));
        rx.stop();
        wavein_set_backend(nullptr);
        playerctrl_reset_for_test();
        configmgr_reset_for_test();
    }
    FeedReceiver rx;
};

TEST_F(EncodeTest, NullDescriptorIsRefused)
{
    // A null descriptor returns -1 and leaves the state idle.
    EXPECT_EQ(-1, encode_start(nullptr));
    EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());
}

TEST_F(EncodeTest, SecondStartWhileRunningIsDroppedAndAfterAStopWaitsForTheOldRun)
{
    startplay d = make_desc(rx.feed_url(1));
    ASSERT_EQ(0, encode_start(&d));
    EXPECT_EQ(ENCODE_STATE_RUNNING, encode_get_state());
    ASSERT_TRUE(rx.wait_request(kWait));
    startplay d2 = make_desc(rx.feed_url(2));
    EXPECT_EQ(0, encode_start(&d2));    // busy: dropped
    // Only one connection reached the receiver, which shows the second start was dropped even
    // though it returned 0.
    EXPECT_EQ(1, rx.connections());
    EXPECT_EQ(0, encode_stop());
    // The old run is still ending: the start waits for it, then runs.
    EXPECT_EQ(0, encode_start(&d2));
    EXPECT_EQ(ENCODE_STATE_RUNNING, encode_get_state());
    // The receiver serves one connection at a time: the second arrives once
    // the first has ended.
    for (int i = 0; i < 3000 && (rx.connections() < 2 || rx.request_line() != "POST /feed2.ffm HTTP/1.1"); i++)
        usleep(10000);
    EXPECT_EQ(2, rx.connections());
    EXPECT_EQ("POST /feed2.ffm HTTP/1.1", rx.request_line());
    EXPECT_EQ(0, encode_stop());
    ASSERT_EQ(0, encode_wait(kWait));
    EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());
    // Stop while idle only logs.
    EXPECT_EQ(0, encode_stop());
    EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());
}

TEST_F(EncodeTest, DescriptorsTheEncoderCannotServeFailTheStart)
{
    // Refused cases are a udp name, and 0 or 3 channels with codec 1 or codec 0; each start
    // returns -1 and stays idle.
    struct Case {
        const char *what;
        startplay d;
    } cases[] = {
        {"udp output name", make_desc("udp://127.0.0.2:5000/rtp.ymh?localport=5002")},
        {"no channels", make_desc(rx.feed_url(1), 1, 0)},
        {"three channels", make_desc(rx.feed_url(1), 1, 3)},
        {"ms, three channels", make_desc(rx.feed_url(1), 0, 3)},
    };
    for (Case &c : cases) {
        EXPECT_EQ(-1, encode_start(&c.d)) << c.what;
        EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state()) << c.what;
    }
    // Every failure released the capture device and the output.
    startplay d = make_desc(rx.feed_url(9));
    ASSERT_EQ(0, encode_start(&d));
    // Waits for at least 572 body bytes, which can only arrive if the failed starts freed the
    // device and the output.
    EXPECT_TRUE(rx.wait_body(286 * 2, kWait));
}

TEST_F(EncodeTest, UnterminatedTextsFromTheWireStayInsideTheirFields)
{
    startplay d = make_desc(rx.feed_url(1));
    memset(d.name, 'x', sizeof d.name);   // no terminator
    ASSERT_EQ(0, encode_start(&d));
    // The start writes a terminator into the last byte of the caller's name field, so the
    // descriptor passed in is itself changed.
    EXPECT_EQ('\0', d.name[sizeof d.name - 1]);
    EXPECT_TRUE(rx.wait_request(kWait));
}

TEST_F(EncodeTest, WorkStateFollowsTheEncoderStartAndStop)
{
    startplay d = make_desc(rx.feed_url(7), 1, 2, 5);
    // The controller sets the work state to the descriptor's task type, 5 here. Stop returns it to
    // 0 at once, before the encoder thread has finished, which is why the wait and the closed
    // connection are checked afterwards.
    ASSERT_EQ(0, playerctrl_start_definencode(&d));
    EXPECT_EQ(5, playerctrl_get_workstate());
    EXPECT_EQ(ENCODE_STATE_RUNNING, encode_get_state());
    ASSERT_TRUE(rx.wait_body(286 * 2, kWait));
    EXPECT_EQ("POST /feed7.ffm HTTP/1.1", rx.request_line());
    EXPECT_EQ(0, playerctrl_stop_encode());
    EXPECT_EQ(0, playerctrl_get_workstate());
    EXPECT_EQ(0, encode_wait(kWait));
    EXPECT_TRUE(rx.wait_closed(kWait));
}

TEST_F(EncodeTest, FailedStartLeavesTheTerminalIdleWithCommandStateFive)
{
    // A descriptor the encoder refuses at once.
    startplay bad = make_desc("udp://127.0.0.2:5000/rtp.ymh?localport=5002", 1, 2, 5);
    // The controller returns 0 even though the encoder refused; the failure shows only as work
    // state 0 and command state 5.
    ASSERT_EQ(0, playerctrl_start_definencode(&bad));
    EXPECT_EQ(0, playerctrl_get_workstate());
    int cmdstate = -1;
    playerctrl_get_cmdstate(&cmdstate);
    EXPECT_EQ(5, cmdstate);
    EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());

    // A feed that cannot be connected: the encoder thread finds out and
    // takes the same way back to idle.
    playerctrl_reset_for_test();
    FeedReceiver refuse;
    ASSERT_TRUE(refuse.start(FeedReceiver::Mode::Refuse));
    startplay d = make_desc(refuse.feed_url(7), 1, 2, 5);
    ASSERT_EQ(0, playerctrl_start_definencode(&d));
    ASSERT_EQ(0, encode_wait(kWait));
    EXPECT_EQ(0, playerctrl_get_workstate());
    cmdstate = -1;
    playerctrl_get_cmdstate(&cmdstate);
    EXPECT_EQ(5, cmdstate);
    EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());
}

TEST_F(EncodeTest, UnreachableFeedLogsTheOpenFailureAsOperatorsKnowIt)
{
    char tmpl[] = "/tmp/korvane_enclog_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string dir = tmpl;
    ASSERT_EQ(0, log_set_folder(dir.c_str()));
    // debug is set through the config record so log lines are written to the folder set above.
    configmgr_get_config()->debug = 1;
    FeedReceiver refuse;
    ASSERT_TRUE(refuse.start(FeedReceiver::Mode::Refuse));
    const std::string url = refuse.feed_url(7);
    startplay d = make_desc(url);
    EXPECT_EQ(0, encode_start(&d));   // the connect happens on the encoder thread
    EXPECT_EQ(0, encode_wait(kWait));
    const std::string log = corefixture::read_file(dir + "/serverlog.log");
    // The files are removed and the log reset before the checks, so a failed expectation leaves no
    // temporary directory behind.
    unlink((dir + "/serverlog.log").c_str());
    rmdir(dir.c_str());
    log_reset_for_test();
    EXPECT_NE(std::string::npos, log.find("]Could not open '" + url + "'\n")) << log;
    EXPECT_NE(std::string::npos, log.find("]open output file error\n")) << log;
}

// Steps 12 to 16 of a start on their own: the output and the encoder
// context for a descriptor, and no connection.
TEST_F(EncodeTest, OpenOutputMakesTheFeedOutputWithoutConnecting)
{
    // Codec 1 selects IMA WAV ADPCM, and codecs 0 and 2 select MS ADPCM. A udp name and an unknown
    // extension return -1 and leave both pointers null.
    struct Case {
        const char *name;
        int codec, channels, rate;
        int ok;
        AVCodecID id;
    } cases[] = {
        {"http://127.0.0.2:9/feed1.ffm", 1, 2, 16000, 0, AV_CODEC_ID_ADPCM_IMA_WAV},
        {"http://127.0.0.2:9/feed1.ffm", 0, 1, 8000, 0, AV_CODEC_ID_ADPCM_MS},
        {"/tmp/anything.ffm", 2, 2, 16000, 0, AV_CODEC_ID_ADPCM_MS},
        {"udp://127.0.0.2:5000/rtp.ymh?localport=5002", 1, 2, 16000, -1, AV_CODEC_ID_NONE},
        {"ffm-but-no-format.nosuchext", 1, 2, 16000, -1, AV_CODEC_ID_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        startplay d = enc_make_startplay(c.name, c.codec, c.channels, c.rate, 5);
        fmtreg_output *oc = nullptr;
        AVCodecContext *enc = nullptr;
        ASSERT_EQ(c.ok, encode_open_output(&oc, &d, &enc));
        if (c.ok < 0) {
            EXPECT_EQ(nullptr, oc);
            EXPECT_EQ(nullptr, enc);
            continue;
        }
        ASSERT_NE(nullptr, oc);
        ASSERT_NE(nullptr, enc);
        EXPECT_STREQ("ffm", fmtreg_output_format_name(oc));
        EXPECT_EQ(1u, oc->nb_streams);
        EXPECT_EQ(nullptr, oc->pb) << "no connection is opened";
        EXPECT_EQ(c.id, enc->codec_id);
        EXPECT_EQ(c.rate, enc->sample_rate);
        EXPECT_EQ(c.channels, enc->ch_layout.nb_channels);
        EXPECT_EQ(AV_SAMPLE_FMT_S16, enc->sample_fmt);
        // For the first case, 2 * 16000 * 4 = 128000.
        EXPECT_EQ(c.channels * c.rate * 4, enc->bit_rate);
        EXPECT_GT(oc->timestamp, 0);
        // On success both objects belong to the caller and are freed within each case.
        avcodec_free_context(&enc);
        fmtreg_output_free(&oc);
    }
    // No case opened a connection to the receiver.
    EXPECT_EQ(0, rx.connections());
}

TEST_F(EncodeTest, NamedAudioOptionsReachTheEncoderAndItsFeedRecord)
{
    AVCodecContext *audio = avcodec_alloc_context3(nullptr);
    ASSERT_NE(nullptr, audio);
    // Registering an audio codec context with encopts lets opt_default take the named audio option
    // before the start. Options are reset and the context freed before the start result is
    // asserted, so an early failure leaks nothing.
    encopts_set_codec_opts(AVMEDIA_TYPE_AUDIO, audio);
    ASSERT_EQ(0, opt_default("global_quality", "7"));
    startplay d = make_desc(rx.feed_url(3));
    const int started = encode_start(&d);
    encopts_reset();
    avcodec_free_context(&audio);
    ASSERT_EQ(0, started);
    ASSERT_TRUE(rx.wait_body(286, kWait));
    const std::vector<uint8_t> body = rx.body();
    // Header block: 24 bytes, then the record; its quality field at 9.
    const uint8_t *q = body.data() + 24 + 9;
    // The four bytes are read most significant first; the expected 7 is the global_quality value
    // set above.
    EXPECT_EQ(7u, (uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8 | q[3]);
}

TEST_F(EncodeTest, EncoderEndingOnItsOwnTakesTheTerminalBackToIdle)
{
    // The server closes the feed: no stop was asked, so the work state must
    // not stay "encoding".
    FeedReceiver closer;
    ASSERT_TRUE(closer.start(FeedReceiver::Mode::Close, "127.0.0.2", 0, 286 * 2));
    wavein_set_backend("sine-unpaced");
    startplay d = make_desc(closer.feed_url(7), 1, 2, 6);
    ASSERT_EQ(0, playerctrl_start_definencode(&d));
    // Task type 6 becomes the work state while encoding. Once the encoder thread ends on its own,
    // the work state is 0 and the command state 5, though no stop was asked.
    EXPECT_EQ(6, playerctrl_get_workstate());
    ASSERT_EQ(0, encode_wait(kWait));
    EXPECT_EQ(0, playerctrl_get_workstate());
    int cmdstate = -1;
    playerctrl_get_cmdstate(&cmdstate);
    EXPECT_EQ(5, cmdstate);
    // A stop from the server afterwards changes nothing more.
    EXPECT_EQ(0, playerctrl_stop_encode());
    EXPECT_EQ(0, playerctrl_get_workstate());
}

}  // namespace
