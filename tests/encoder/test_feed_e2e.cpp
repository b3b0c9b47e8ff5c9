// The live feed end to end over loopback: capture generator -> encoder ->
// HTTP POST -> feed receiver, then the body read back with the FFM demuxer
// and decoded with the media library's ADPCM decoders. Also the ends that a
// refusing, closing or stalling server forces on the encoder.
#include "core/playtypes.h"
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"
#include "encoder/dicap.h"
#include "platform/wavein.h"
#include "support/enc_servedcore.h"
#include "support/enc_startplay.h"
#include "support/feedreceiver.h"
#include "core/playerctrl.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "support/serverpeer.h"

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int kWait = 30000;   // generous bound for every wait (ms)

startplay make_desc(const std::string &url, int codec, int channels, int rate = 16000)
{
    return enc_make_startplay(url, codec, channels, rate, 5);
}

class FeedTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(0, enc_feed_setup()); }
    void TearDown() override
    {
        EXPECT_EQ(0, enc_feed_teardown(kWait));
        EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());
        rx.stop();
    }
    FeedReceiver rx;
};

double snr_db(const std::vector<int16_t> &got, int channels, int rate, size_t n)
{
    double sig = 0, err = 0;
    for (size_t i = 0; i < n; i++) {
        double want = wavein_generator_sample((int64_t)(i / channels), rate);
        sig += want * want;
        err += (got[i] - want) * (got[i] - want);
    }
    return 10 * std::log10(sig / (err > 0 ? err : 1e-9));
}

struct CodecCase {
    int code;              // descriptor codec code
    AVCodecID id;
    int channels;
    int frame_size;        // samples per channel in one 256-byte block
};

TEST_F(FeedTest, FeedIsOnePostWhoseBodyDecodesToTheGeneratorSine)
{
    const CodecCase cases[] = {
        {1, AV_CODEC_ID_ADPCM_IMA_WAV, 2, (256 - 4 * 2) * 8 / (4 * 2) + 1},
        {0, AV_CODEC_ID_ADPCM_MS, 2, (256 - 7 * 2) * 2 / 2 + 2},
        {1, AV_CODEC_ID_ADPCM_IMA_WAV, 1, (256 - 4) * 8 / 4 + 1},
        {2, AV_CODEC_ID_ADPCM_MS, 1, (256 - 7) * 2 + 2},
    };
    wavein_set_backend("sine");
    for (const CodecCase &c : cases) {
        SCOPED_TRACE("codec " + std::to_string(c.code) + ", channels " + std::to_string(c.channels));
        FeedReceiver r;
        ASSERT_TRUE(r.start(FeedReceiver::Mode::Accept)) << r.error();
        startplay d = make_desc(r.feed_url(7), c.code, c.channels);
        const int64_t before = av_gettime();
        ASSERT_EQ(0, encode_start(&d));
        ASSERT_TRUE(r.wait_body(286 * 13, kWait));
        EXPECT_EQ(0, encode_stop());
        ASSERT_EQ(0, encode_wait(kWait));
        ASSERT_TRUE(r.wait_closed(kWait));

        EXPECT_EQ("POST /feed7.ffm HTTP/1.1", r.request_line());
        EXPECT_EQ("", r.header("Transfer-Encoding"));
        EXPECT_EQ("", r.header("Expect"));
        EXPECT_EQ(1, r.connections());
        std::vector<uint8_t> body = r.body();
        ASSERT_EQ(0u, body.size() % 286) << "the feed ends on a packet boundary";
        ASSERT_EQ(0, memcmp(body.data(), "FFM1", 4));

        FeedContents feed = feed_demux(body);
        EXPECT_EQ(AVERROR_EOF, feed.ret);
        EXPECT_EQ(c.id, feed.codec_id);
        EXPECT_EQ(16000, feed.sample_rate);
        EXPECT_EQ(c.channels, feed.channels);
        EXPECT_EQ(c.frame_size, feed.frame_size);
        ASSERT_EQ(body.size() / 286 - 1, feed.frames.size()) << "one 256-byte block per packet";
        for (size_t k = 0; k < feed.frames.size(); k++) {
            ASSERT_EQ(256u, feed.frames[k].data.size());
            // Times count the samples encoded, from the encoder's start.
            int64_t offset = av_rescale(k * c.frame_size, 1000000, 16000);
            ASSERT_EQ(feed.frames[0].pts + offset, feed.frames[k].pts) << "frame " << k;
        }
        EXPECT_GE(feed.frames[0].pts, before);
        EXPECT_LE(feed.frames[0].pts, av_gettime());

        std::vector<int16_t> pcm;
        ASSERT_TRUE(feed_decode(feed, &pcm));
        ASSERT_EQ(feed.frames.size() * c.frame_size * c.channels, pcm.size());
        if (c.id == AV_CODEC_ID_ADPCM_IMA_WAV) {
            // Each block opens with its first sample verbatim.
            for (size_t k = 0; k < feed.frames.size(); k++)
                ASSERT_EQ(wavein_generator_sample((int64_t)k * c.frame_size, 16000),
                          pcm[k * c.frame_size * c.channels]) << "block " << k;
        }
        const double snr = snr_db(pcm, c.channels, 16000, pcm.size());
        RecordProperty("snr_db_" + std::to_string(c.code) + "_" + std::to_string(c.channels), std::to_string(snr));
        EXPECT_GT(snr, 20.0);
    }
}

// Reference blocks: the media library's own encoder for id, fed the same
// PCM (interleaved stereo at rate) converted to the channel count the way
// the library's converter does it, in frames of the encoder's frame size.
// Reference blocks: the media library's own encoder for id, fed the same
// PCM (interleaved stereo at rate) converted to the encoder's channels and
// sample format by the library's converter, in frames of its frame size.
std::vector<std::vector<uint8_t>> library_blocks(AVCodecID id, int rate, int channels,
                                                 const std::vector<int16_t> &stereo)
{
    std::vector<std::vector<uint8_t>> out;
    const AVCodec *codec = avcodec_find_encoder(id);
    AVCodecContext *enc = avcodec_alloc_context3(codec);
    enc->sample_rate = rate;
    enc->time_base = AVRational{1, rate};
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_fmt = codec->sample_fmts[0];
    for (const AVSampleFormat *p = codec->sample_fmts; *p != AV_SAMPLE_FMT_NONE; p++)
        if (*p == AV_SAMPLE_FMT_S16)
            enc->sample_fmt = AV_SAMPLE_FMT_S16;
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "block_size", "256", 0);
    EXPECT_EQ(0, avcodec_open2(enc, codec, &opts));
    av_dict_free(&opts);
    const int frames = (int)(stereo.size() / 2);
    AVChannelLayout in = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext *swr = nullptr;
    EXPECT_EQ(0, swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, rate, &in, AV_SAMPLE_FMT_S16, rate,
                                     0, nullptr));
    EXPECT_EQ(0, swr_init(swr));
    AVFrame *f = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    const int fs = enc->frame_size;
    for (int n = 0; n + fs <= frames; n += fs) {
        f->nb_samples = fs;
        f->format = enc->sample_fmt;
        f->sample_rate = rate;
        av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
        EXPECT_EQ(0, av_frame_get_buffer(f, 0));
        const uint8_t *i = reinterpret_cast<const uint8_t *>(stereo.data() + (size_t)n * 2);
        EXPECT_EQ(fs, swr_convert(swr, f->extended_data, fs, &i, fs));
        EXPECT_EQ(0, avcodec_send_frame(enc, f));
        while (avcodec_receive_packet(enc, pkt) == 0) {
            out.emplace_back(pkt->data, pkt->data + pkt->size);
            av_packet_unref(pkt);
        }
        av_frame_unref(f);
    }
    swr_free(&swr);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&enc);
    return out;
}

// Every block of the feed, end to end over HTTP, is byte for byte what the
// media library's own adpcm_ima_wav / adpcm_ms encoder makes of the same
// input, at 8 and 16 kHz, mono and stereo; none is missing.
TEST_F(FeedTest, FeedBlocksAreTheLibraryEncodersOwnByteForByte)
{
    struct Case {
        int code;
        AVCodecID id;
        int rate, channels;
    } cases[] = {
        {1, AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 2}, {1, AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 1},
        {1, AV_CODEC_ID_ADPCM_IMA_WAV, 8000, 2},  {1, AV_CODEC_ID_ADPCM_IMA_WAV, 8000, 1},
        {0, AV_CODEC_ID_ADPCM_MS, 16000, 2},      {0, AV_CODEC_ID_ADPCM_MS, 16000, 1},
        {2, AV_CODEC_ID_ADPCM_MS, 8000, 2},       {2, AV_CODEC_ID_ADPCM_MS, 8000, 1},
    };
    char path[] = "/tmp/korvane_feedpcm_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(avcodec_get_name(c.id)) + " " + std::to_string(c.rate) + " Hz, " +
                     std::to_string(c.channels) + " ch");
        // 1.5 s of two different tones with a little noise, left and right.
        const int frames = c.rate * 3 / 2;
        std::vector<int16_t> stereo((size_t)frames * 2);
        uint32_t seed = 12345;
        for (int i = 0; i < frames; i++) {
            seed = seed * 1103515245u + 12345u;
            const int noise = (int)((seed >> 16) % 601) - 300;
            stereo[2 * (size_t)i] = (int16_t)(12000 * std::sin(2 * M_PI * 440.0 * i / c.rate) + noise);
            stereo[2 * (size_t)i + 1] = (int16_t)(9000 * std::sin(2 * M_PI * 1250.0 * i / c.rate) - noise);
        }
        FILE *f = fopen(path, "wb");
        ASSERT_NE(nullptr, f);
        ASSERT_EQ(stereo.size(), fwrite(stereo.data(), 2, stereo.size(), f));
        fclose(f);
        const std::vector<std::vector<uint8_t>> want = library_blocks(c.id, c.rate, c.channels, stereo);
        ASSERT_FALSE(want.empty());

        wavein_set_backend((std::string("file-unpaced:") + path).c_str());
        dicap_set_limits(frames * 4 / DICAP_BLOCK_SIZE + 4, 0);   // the queue holds the whole file
        FeedReceiver r;
        ASSERT_TRUE(r.start(FeedReceiver::Mode::Accept)) << r.error();
        startplay d = make_desc(r.feed_url(1), c.code, c.channels, c.rate);
        ASSERT_EQ(0, encode_start(&d));
        ASSERT_EQ(0, encode_wait(kWait));   // the end of the file ends the run
        ASSERT_TRUE(r.wait_closed(kWait));
        encode_stats st;
        encode_get_stats(&st);
        EXPECT_EQ(AVERROR_EOF, st.last_error);
        EXPECT_EQ(0, st.dropped_samples);

        FeedContents feed = feed_demux(r.body());
        EXPECT_EQ(c.id, feed.codec_id);
        EXPECT_EQ(c.rate, feed.sample_rate);
        EXPECT_EQ(c.channels, feed.channels);
        ASSERT_EQ(want.size(), feed.frames.size());
        for (size_t k = 0; k < want.size(); k++)
            ASSERT_EQ(want[k], feed.frames[k].data) << "block " << k;
    }
    unlink(path);
    dicap_set_limits(0, 0);
}

TEST_F(FeedTest, RefusedConnectionEndsTheRunAndLeavesTheEncoderIdle)
{
    wavein_set_backend("sine-unpaced");
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Refuse)) << rx.error();
    startplay d = make_desc(rx.feed_url(3), 1, 2);
    EXPECT_EQ(0, encode_start(&d));   // the encoder thread connects
    ASSERT_EQ(0, encode_wait(kWait));
    EXPECT_EQ(ENCODE_STATE_IDLE, encode_get_state());
    encode_stats st;
    encode_get_stats(&st);
    EXPECT_EQ(AVERROR(ECONNREFUSED), st.last_error);
    // The capture device was closed again: it opens at once.
    FeedReceiver ok;
    ASSERT_TRUE(ok.start(FeedReceiver::Mode::Accept));
    startplay d2 = make_desc(ok.feed_url(3), 1, 2);
    ASSERT_EQ(0, encode_start(&d2));
    EXPECT_TRUE(ok.wait_body(286 * 2, kWait));
}

TEST_F(FeedTest, ServerClosingMidStreamEndsTheEncoderByItself)
{
    wavein_set_backend("sine-unpaced");
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Close, "127.0.0.2", 0, 286 * 4)) << rx.error();
    startplay d = make_desc(rx.feed_url(4), 1, 2);
    ASSERT_EQ(0, encode_start(&d));
    ASSERT_TRUE(rx.wait_closed(kWait));
    // No stop asked: the write error ends the thread.
    ASSERT_EQ(0, encode_wait(kWait));
    encode_stats st;
    encode_get_stats(&st);
    EXPECT_LT(st.last_error, 0);
    FeedContents feed = feed_demux(rx.body());
    EXPECT_GE(feed.frames.size(), 3u);
}

TEST_F(FeedTest, StalledServerIsGivenUpAfterTheTimeOut)
{
    encode_options o = {300, 1, 0};
    encode_set_options(&o);
    wavein_set_backend("sine-unpaced");
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Stall, "127.0.0.2", 0, 0, 4096)) << rx.error();
    startplay d = make_desc(rx.feed_url(5), 1, 2);
    ASSERT_EQ(0, encode_start(&d));
    ASSERT_TRUE(rx.wait_connected(kWait));
    ASSERT_EQ(0, encode_wait(kWait));
    encode_stats st;
    encode_get_stats(&st);
    EXPECT_LT(st.last_error, 0);
    EXPECT_GT(st.frames_encoded, 0);
}

TEST_F(FeedTest, StopWhileTheServerStallsEndsWithoutWaitingForTheTimeOut)
{
    encode_options o = {600000, 1, 0};   // far longer than any wait below
    encode_set_options(&o);
    wavein_set_backend("sine-unpaced");
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Stall, "127.0.0.2", 0, 0, 4096)) << rx.error();
    startplay d = make_desc(rx.feed_url(6), 1, 2);
    ASSERT_EQ(0, encode_start(&d));
    ASSERT_TRUE(rx.wait_connected(kWait));
    // Let the socket buffers fill so the writer blocks.
    encode_stats st = {}, prev = {};
    for (int i = 0; i < 200; i++) {
        prev = st;
        av_usleep(20000);
        encode_get_stats(&st);
        if (i > 5 && st.frames_encoded == prev.frames_encoded)
            break;
    }
    EXPECT_EQ(0, encode_stop());
    EXPECT_EQ(0, encode_wait(kWait));
}

// The full road: the broadcast-server peer registers the core, orders
// encoding with startenc (an empty output name: the core builds the feed
// address from the server address, its HTTP port and the terminal id) and
// ends it with stopenc; the feed reaches the receiver at that port.
TEST_F(FeedTest, ServerOrdersEncodingThroughTheCoreAndTheFeedArrives)
{
    using namespace std::chrono_literals;
    wavein_set_backend("sine");
    ASSERT_TRUE(rx.start(FeedReceiver::Mode::Accept)) << rx.error();
    EncServedCore served;
    ASSERT_NO_FATAL_FAILURE(served.start(rx.port()));
    ASSERT_TRUE(served.wait_heart(-1, 0, 10s));

    ASSERT_TRUE(served.order(CMD_STARTENC));
    ASSERT_TRUE(rx.wait_body(286 * 4, kWait));
    EXPECT_EQ("POST /feed9.ffm HTTP/1.1", rx.request_line());
    EXPECT_EQ(5, playerctrl_get_workstate());

    ASSERT_TRUE(served.order(CMD_STOPENC));
    ASSERT_TRUE(rx.wait_closed(kWait));
    EXPECT_EQ(0, encode_wait(kWait));
    EXPECT_EQ(0, playerctrl_get_workstate());
    FeedContents feed = feed_demux(rx.body());
    EXPECT_EQ(AVERROR_EOF, feed.ret);
    EXPECT_GE(feed.frames.size(), 3u);
}

// A startenc whose output address names another host behind a user part
// (or in a form the media library reads its own way): the feed goes to the
// server's feed input, never to that host, whose input listens on the same
// port on 127.0.0.3. An address whose host cannot be pointed at the server
// is refused, and a protocol that would carry the feed to addresses of its
// own (tee) is not opened: the start fails either way.
TEST_F(FeedTest, FeedNamingAnotherHostBehindAUserPartReachesOnlyTheServer)
{
    using namespace std::chrono_literals;
    wavein_set_backend("sine");
    const struct {
        const char *form;
        bool reaches;   // the feed reaches the server's input
    } cases[] = {
        {"tcp://u:p@127.0.0.3:%d/feed1.ffm", true},
        {"http://u:p@127.0.0.3:%d/feed1.ffm", true},
        {"tcp://u:p@x@127.0.0.3:%d/feed1.ffm", true},
        {"tcp:u@127.0.0.3:%d/feed1.ffm", true},
        {"tee:x#|tcp://127.0.0.3:%d/feed1.ffm", false},
        {"tcp://u@[127.0.0.3]x:%d/feed1.ffm", false},   // no host to point at the server
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.form);
        FeedReceiver server, other;
        ASSERT_TRUE(server.start(FeedReceiver::Mode::Accept, "127.0.0.2")) << server.error();
        ASSERT_TRUE(other.start(FeedReceiver::Mode::Accept, "127.0.0.3", server.port())) << other.error();
        EncServedCore served;
        ASSERT_NO_FATAL_FAILURE(served.start(server.port()));
        ASSERT_TRUE(served.wait_heart(-1, 0, 10s));

        char url[128];
        snprintf(url, sizeof url, c.form, (int)server.port());
        startplay d = make_desc(url, 1, 2);
        ASSERT_TRUE(served.peer().send_command(CMD_STARTENC, &d, sizeof d));
        if (c.reaches) {
            // Until the feed connects to one of the two.
            for (int i = 0; i < kWait / 10 && server.connections() + other.connections() == 0; i++)
                usleep(10000);
            EXPECT_EQ(1, server.connections()) << "the feed did not reach the server";
            if (strncmp(url, "http:", 5) == 0) {
                EXPECT_TRUE(server.wait_request(kWait));
                EXPECT_EQ("POST /feed1.ffm HTTP/1.1", server.request_line());
            }
            ASSERT_TRUE(served.order(CMD_STOPENC));
            EXPECT_EQ(0, encode_wait(kWait));
        } else {
            // The start fails, or its run fails to open the output: either
            // way the failure path records command state 5.
            int cmdstate = 0;
            for (int i = 0; i < kWait / 10 && cmdstate != 5; i++) {
                usleep(10000);
                playerctrl_get_cmdstate(&cmdstate);
            }
            EXPECT_EQ(5, cmdstate) << "the start did not fail";
            EXPECT_EQ(0, encode_wait(kWait));
            EXPECT_EQ(0, playerctrl_get_workstate());
            EXPECT_EQ(0, server.connections());
        }
        EXPECT_EQ(0, other.connections()) << "the feed reached another host";
        server.stop();
        other.stop();
    }
}

}  // namespace
