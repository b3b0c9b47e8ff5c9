// Header-less "rtp" muxer against a loopback UDP receiver (127.0.0.2): the
// payload cut per codec, payload bytes without an RTP header, no RTCP, and
// the header's refusals.
#include "encoder/formatregistry.h"
#include "encoder/rtpraw.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}
#include <arpa/inet.h>
#include <cstdarg>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <dirent.h>
#include <set>
#include "encoder/rawadpcm.h"

namespace {

// A UDP receiver on 127.0.0.2 (port p) with a second socket on p + 1, where
// an RTP muxer would send its RTCP reports.
struct Receiver {
    // fd receives the data and rtcp sits on port + 1. Each is -1 while not bound.
    int fd = -1, rtcp = -1;
    int port = 0;

    // Port 0 lets the kernel pick a free port. The function returns -1 and closes the socket if
    // bind fails.
    static int bind_udp(int port)
    {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    Receiver()
    {
        // Up to 50 tries to find a port p where p + 1 is also free. Port 65535 has no neighbour,
        // so that try is repeated too. If every try fails, rtcp stays -1, and the fixture's SetUp
        // asserts against that.
        for (int tries = 0; tries < 50 && rtcp < 0; tries++) {
            // The data socket from the last failed try is closed before a new one is bound.
            if (fd >= 0)
                close(fd);
            fd = bind_udp(0);
            sockaddr_in a = {};
            socklen_t len = sizeof a;
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
            port = ntohs(a.sin_port);
            if (port < 65535)
                rtcp = bind_udp(port + 1);
        }
    }
    ~Receiver()
    {
        close(fd);
        close(rtcp);
    }
    // The next datagram on sock, or an empty vector after timeout_ms.
    static std::vector<uint8_t> recv_one(int sock, int timeout_ms)
    {
        pollfd p = {sock, POLLIN, 0};
        // An empty vector means nothing arrived before the timeout.
        if (poll(&p, 1, timeout_ms) != 1)
            return {};
        // 65536 bytes hold any UDP datagram. A failed or empty recv also gives an empty vector.
        std::vector<uint8_t> buf(65536);
        ssize_t n = recv(sock, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? (size_t)n : 0);
        return buf;
    }
    std::string url() const { return "udp://127.0.0.2:" + std::to_string(port); }
};

// A codec context with no codec attached, never opened, holding only the parameters the muxer
// reads.
AVCodecContext *audio_ctx(AVCodecID id, int rate, int channels)
{
    AVCodecContext *c = avcodec_alloc_context3(nullptr);
    c->codec_type = AVMEDIA_TYPE_AUDIO;
    c->codec_id = id;
    c->sample_rate = rate;
    av_channel_layout_default(&c->ch_layout, channels);
    c->time_base = AVRational{1, rate};
    return c;
}

// Fills the payload with a byte pattern that depends on the seed, so received datagrams can be
// compared byte by byte. pts and dts are 0.
AVPacket *packet(int size, int seed)
{
    AVPacket *p = av_packet_alloc();
    av_new_packet(p, size);
    for (int i = 0; i < size; i++)
        p->data[i] = (uint8_t)(i * 7 + seed);
    p->pts = p->dts = 0;
    return p;
}

// Only the rtp muxer is registered. SetUp fails the test if the receiver could not bind both of
// its sockets.
class RtpRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        fmtreg_unregister_all();
        ASSERT_EQ(fmtreg_register_muxer(&rtpraw_muxer), 0);
        ASSERT_GE(rx.rtcp, 0);
    }
    // Opens "rtp" on the receiver's address with one stream of enc.
    fmtreg_output *open(AVCodecContext *enc)
    {
        fmtreg_output *out = nullptr;
        EXPECT_EQ(fmtreg_output_alloc(&out, "rtp", rx.url().c_str()), 0);
        EXPECT_EQ(fmtreg_output_open_io(out, rx.url().c_str(), AVIO_FLAG_WRITE, nullptr, nullptr), 0);
        // A UDP output gets a maximum packet size of 1472. Less the 12 bytes the muxer keeps back,
        // that leaves the 1460-byte payload limit seen in the PCM test.
        EXPECT_EQ(out->pb->max_packet_size, 1472);
        EXPECT_NE(fmtreg_output_new_stream(out, enc), nullptr);
        return out;
    }
    Receiver rx;
};

// Each ADPCM packet of 256 bytes leaves unchanged as exactly one datagram. This holds for mono and
// stereo and for IMA WAV, MS and Yamaha.
TEST_F(RtpRaw, AdpcmBlockLeavesAsOneDatagramOfItsBytes)
{
    const struct {
        AVCodecID codec;
        int channels;
    } cases[] = {
        {AV_CODEC_ID_ADPCM_IMA_WAV, 2}, {AV_CODEC_ID_ADPCM_MS, 2},
        {AV_CODEC_ID_ADPCM_IMA_WAV, 1}, {AV_CODEC_ID_ADPCM_YAMAHA, 1},
    };
    for (const auto &c : cases) {
        AVCodecContext *enc = audio_ctx(c.codec, 16000, c.channels);
        fmtreg_output *out = open(enc);
        ASSERT_EQ(fmtreg_write_header(out), 0);
        EXPECT_EQ(out->streams[0]->time_base.den, 16000);
        AVPacket *p = packet(256, c.channels);
        testing::internal::CaptureStdout();
        ASSERT_EQ(fmtreg_write_packet(out, p), 0);
        // The muxer prints one line to stdout per packet with its size. The test captures that
        // line and compares it.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "rtp_write_packet:256\n");
        std::vector<uint8_t> d = Receiver::recv_one(rx.fd, 2000);
        ASSERT_EQ(d.size(), 256u);
        EXPECT_EQ(memcmp(d.data(), p->data, 256), 0);
        ASSERT_EQ(fmtreg_write_trailer(out), 0);
        fmtreg_output_free(&out);
        av_packet_free(&p);
        avcodec_free_context(&enc);
    }
    // Nothing else: no RTCP report, no header-only datagram.
    EXPECT_TRUE(Receiver::recv_one(rx.fd, 200).empty());
    EXPECT_TRUE(Receiver::recv_one(rx.rtcp, 50).empty());
}

// PCM packets are cut into payloads of at most 1460 bytes, each a whole number of sample frames.
// 16-bit stereo has 4-byte frames, and 1460 divides evenly, giving 1460 + 1460 + 80 = 3000. For U8
// with three channels, 1460 / 3 is cut to 486 frames, or 1458 bytes, and 42 bytes remain.
TEST_F(RtpRaw, PcmIsCutIntoWholeSamplesOfTheMaximumPayload)
{
    const struct {
        AVCodecID codec;
        int channels;
        int size;
        std::vector<size_t> datagrams;
    } cases[] = {
        {AV_CODEC_ID_PCM_S16LE, 2, 3000, {1460, 1460, 80}},
        {AV_CODEC_ID_PCM_S16BE, 1, 2922, {1460, 1460, 2}},
        {AV_CODEC_ID_PCM_MULAW, 1, 1461, {1460, 1}},
        {AV_CODEC_ID_PCM_U8, 3, 1500, {1458, 42}},       // 1460 rounded down to 3-byte frames
    };
    for (const auto &c : cases) {
        AVCodecContext *enc = audio_ctx(c.codec, 8000, c.channels);
        fmtreg_output *out = open(enc);
        ASSERT_EQ(fmtreg_write_header(out), 0);
        AVPacket *p = packet(c.size, 3);
        testing::internal::CaptureStdout();
        ASSERT_EQ(fmtreg_write_packet(out, p), 0);
        // The per-packet stdout line is captured here only to keep it off the console.
        testing::internal::GetCapturedStdout();
        std::vector<uint8_t> all;
        for (size_t want : c.datagrams) {
            std::vector<uint8_t> d = Receiver::recv_one(rx.fd, 2000);
            EXPECT_EQ(d.size(), want) << avcodec_get_name(c.codec);
            all.insert(all.end(), d.begin(), d.end());
        }
        // The datagrams joined in order must give back the whole packet.
        ASSERT_EQ(all.size(), (size_t)c.size);
        EXPECT_EQ(memcmp(all.data(), p->data, c.size), 0);
        fmtreg_write_trailer(out);
        fmtreg_output_free(&out);
        av_packet_free(&p);
        avcodec_free_context(&enc);
    }
    EXPECT_TRUE(Receiver::recv_one(rx.fd, 200).empty());
    EXPECT_TRUE(Receiver::recv_one(rx.rtcp, 50).empty());
}

TEST_F(RtpRaw, PacketOfPartSamplesIsRefused)
{
    AVCodecContext *enc = audio_ctx(AV_CODEC_ID_PCM_S16LE, 8000, 2);
    fmtreg_output *out = open(enc);
    ASSERT_EQ(fmtreg_write_header(out), 0);
    AVPacket *p = packet(257, 0);
    testing::internal::CaptureStdout();
    // 257 bytes are not a whole number of 4-byte stereo frames, so the packet is refused and
    // nothing is sent.
    EXPECT_EQ(fmtreg_write_packet(out, p), AVERROR(EINVAL));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Receiver::recv_one(rx.fd, 100).empty());
    fmtreg_output_free(&out);
    av_packet_free(&p);
    avcodec_free_context(&enc);
}

// Collects messages at error level and more severe, since those have lower level numbers. A
// message longer than 511 characters is cut off by vsnprintf.
std::string g_log;
void log_cb(void *, int level, const char *fmt, va_list vl)
{
    if (level > AV_LOG_ERROR)
        return;
    char buf[512];
    vsnprintf(buf, sizeof buf, fmt, vl);
    g_log += buf;
}

TEST_F(RtpRaw, HeaderRefusals)
{
    // The log is not cleared between blocks, so each find only proves the message appeared at some
    // point in or before its block.
    av_log_set_callback(log_cb);
    g_log.clear();
    {   // two streams
        AVCodecContext *enc = audio_ctx(AV_CODEC_ID_PCM_S16LE, 8000, 1);
        fmtreg_output *out = open(enc);
        // A second stream built from the same context, so the header sees two streams.
        ASSERT_NE(fmtreg_output_new_stream(out, enc), nullptr);
        EXPECT_EQ(fmtreg_write_header(out), AVERROR(EINVAL));
        fmtreg_output_free(&out);
        avcodec_free_context(&enc);
    }
    {   // a codec not in the list
        AVCodecContext *enc = audio_ctx(AV_CODEC_ID_VORBIS, 8000, 1);
        fmtreg_output *out = open(enc);
        EXPECT_EQ(fmtreg_write_header(out), AVERROR(EINVAL));
        EXPECT_NE(g_log.find("Unsupported codec"), std::string::npos);
        fmtreg_output_free(&out);
        avcodec_free_context(&enc);
    }
    {   // AMR in stereo
        AVCodecContext *enc = audio_ctx(AV_CODEC_ID_AMR_NB, 8000, 2);
        fmtreg_output *out = open(enc);
        EXPECT_EQ(fmtreg_write_header(out), AVERROR(EINVAL));
        EXPECT_NE(g_log.find("Only mono is supported"), std::string::npos);
        fmtreg_output_free(&out);
        avcodec_free_context(&enc);
    }
    {   // codecs whose payloaders are not offered
        AVCodecContext *enc = audio_ctx(AV_CODEC_ID_AAC, 8000, 2);
        fmtreg_output *out = open(enc);
        // AAC is refused with AVERROR_PATCHWELCOME, not AVERROR(EINVAL) as for the other refusals.
        EXPECT_EQ(fmtreg_write_header(out), AVERROR_PATCHWELCOME);
        fmtreg_output_free(&out);
        avcodec_free_context(&enc);
    }
    {   // an audio stream without channels has no sample size
        AVCodecContext *enc = audio_ctx(AV_CODEC_ID_PCM_S16LE, 8000, 1);
        // Uninitializing the layout leaves zero channels.
        av_channel_layout_uninit(&enc->ch_layout);
        fmtreg_output *out = open(enc);
        EXPECT_EQ(fmtreg_write_header(out), AVERROR(EINVAL));
        fmtreg_output_free(&out);
        avcodec_free_context(&enc);
    }
    av_log_set_callback(av_log_default_callback);
    // None of the refused headers sent anything to the receiver.
    EXPECT_TRUE(Receiver::recv_one(rx.fd, 100).empty());
}

// Outputs that are not UDP: a maximum packet size of 12 or less fails.
struct Rec {
    std::vector<std::vector<uint8_t>> writes;
    AVIOContext *pb;
    static int write_cb(void *opaque, uint8_t *buf, int size)
    {
        static_cast<Rec *>(opaque)->writes.emplace_back(buf, buf + size);
        return size;
    }
    explicit Rec(int max_packet_size)
    {
        pb = avio_alloc_context(static_cast<uint8_t *>(av_malloc(4096)), 4096, 1, this, nullptr, write_cb, nullptr);
        // Set after allocation. The muxer takes the payload limit from this value, here
        // max_packet_size less 12.
        pb->max_packet_size = max_packet_size;
    }
    ~Rec()
    {
        // The buffer is freed through pb->buffer, the one the context holds at that point, before
        // the context itself is freed.
        av_freep(&pb->buffer);
        avio_context_free(&pb);
    }
};

TEST_F(RtpRaw, SmallMaximumPacketSizeFails)
{
    // Both 0 and 12 leave no room for payload, and the header fails with AVERROR(EIO).
    for (int m : {0, 12}) {
        Rec rec(m);
        AVCodecContext *enc = audio_ctx(AV_CODEC_ID_PCM_S16LE, 8000, 1);
        fmtreg_output *out = nullptr;
        ASSERT_EQ(fmtreg_output_alloc(&out, "rtp", nullptr), 0);
        fmtreg_output_set_pb(out, rec.pb);
        ASSERT_NE(fmtreg_output_new_stream(out, enc), nullptr);
        EXPECT_EQ(fmtreg_write_header(out), AVERROR(EIO));
        fmtreg_output_free(&out);
        avcodec_free_context(&enc);
    }
}

TEST_F(RtpRaw, MpegAudioIsAggregatedAndFragmented)
{
    Rec rec(100);   // maximum payload 88
    AVCodecContext *enc = audio_ctx(AV_CODEC_ID_MP2, 44100, 2);
    fmtreg_output *out = nullptr;
    ASSERT_EQ(fmtreg_output_alloc(&out, "rtp", nullptr), 0);
    fmtreg_output_set_pb(out, rec.pb);
    ASSERT_NE(fmtreg_output_new_stream(out, enc), nullptr);
    ASSERT_EQ(fmtreg_write_header(out), 0);
    // MPEG audio uses a 90000 Hz clock instead of the sample rate.
    EXPECT_EQ(out->streams[0]->time_base.den, 90000);
    AVPacket *a = packet(30, 1), *b = packet(30, 2), *c = packet(30, 3), *big = packet(200, 4);
    testing::internal::CaptureStdout();
    for (AVPacket *p : {a, b, c, big})
        ASSERT_EQ(fmtreg_write_packet(out, p), 0);
    testing::internal::GetCapturedStdout();
    // a and b together behind a zero header; c alone when big arrives; big in
    // fragments of 84 bytes behind headers with their offsets.
    ASSERT_EQ(rec.writes.size(), 5u);
    // 4-byte zero header plus a and b at 30 bytes each gives 64. Adding c would need 4 + 90 = 94
    // bytes, which is past 88.
    EXPECT_EQ(rec.writes[0].size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(rec.writes[0].begin(), rec.writes[0].begin() + 4), std::vector<uint8_t>(4, 0));
    EXPECT_EQ(memcmp(rec.writes[0].data() + 4, a->data, 30), 0);
    EXPECT_EQ(memcmp(rec.writes[0].data() + 34, b->data, 30), 0);
    // c alone behind its header: 4 + 30 = 34.
    EXPECT_EQ(rec.writes[1].size(), 34u);
    // big takes 88 - 4 = 84 bytes per fragment. Its 200 bytes split as 84 + 84 + 32, which gives
    // writes of 88, 88 and 36.
    EXPECT_EQ(rec.writes[2].size(), 88u);
    EXPECT_EQ(rec.writes[3].size(), 88u);
    EXPECT_EQ(rec.writes[4].size(), 36u);
    // The fragment offset is read big-endian from header bytes 2 and 3.
    EXPECT_EQ(rec.writes[3][2] * 256 + rec.writes[3][3], 84);
    EXPECT_EQ(rec.writes[4][2] * 256 + rec.writes[4][3], 168);
    // The last fragment carries bytes 168 to 199 of big, 32 bytes.
    EXPECT_EQ(memcmp(rec.writes[4].data() + 4, big->data + 168, 32), 0);
    fmtreg_write_trailer(out);
    fmtreg_output_free(&out);
    for (AVPacket *p : {a, b, c, big})
        av_packet_free(&p);
    avcodec_free_context(&enc);
}

// The UDP sockets the program opens for its outputs and inputs get 65536
// bytes to send and 131072 to receive (the kernel reports twice the size
// asked for), unless the caller asks for a size itself.
std::set<int> udp_fds()
{
    std::set<int> out;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return out;
    while (dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        int type = 0;
        socklen_t len = sizeof type;
        if (fd > 2 && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM)
            out.insert(fd);
    }
    closedir(d);
    return out;
}

// Reads the option from the first datagram socket that was not in before, in ascending descriptor
// order. Returns -1 if no new socket appeared.
int new_udp_buffer(const std::set<int> &before, int opt)
{
    for (int fd : udp_fds()) {
        if (before.count(fd))
            continue;
        int v = 0;
        socklen_t len = sizeof v;
        getsockopt(fd, SOL_SOCKET, opt, &v, &len);
        return v;
    }
    return -1;
}

TEST_F(RtpRaw, UdpSocketsGetTheProgramsBufferSizes)
{
    const std::string url = "udp://127.0.0.2:" + std::to_string(rx.port);
    {
        std::set<int> before = udp_fds();
        fmtreg_output *out = nullptr;
        ASSERT_EQ(0, fmtreg_output_alloc(&out, "rtp", url.c_str()));
        ASSERT_EQ(0, fmtreg_output_open_io(out, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr));
        // 65536 asked for, and the kernel reports it doubled as 131072.
        EXPECT_EQ(2 * 65536, new_udp_buffer(before, SO_SNDBUF));
        fmtreg_output_free(&out);
    }
    {
        // A size the caller chose is kept.
        std::set<int> before = udp_fds();
        fmtreg_output *out = nullptr;
        AVDictionary *opts = nullptr;
        av_dict_set(&opts, "buffer_size", "8192", 0);
        ASSERT_EQ(0, fmtreg_output_alloc(&out, "rtp", url.c_str()));
        ASSERT_EQ(0, fmtreg_output_open_io(out, url.c_str(), AVIO_FLAG_WRITE, nullptr, &opts));
        av_dict_free(&opts);
        // buffer_size 8192 in the options overrides the default and is reported as 16384.
        EXPECT_EQ(2 * 8192, new_udp_buffer(before, SO_SNDBUF));
        fmtreg_output_free(&out);
    }
    {
        // Reading: a free port of 127.0.0.2, taken over by the input.
        Receiver spare;
        const int port = spare.port;
        close(spare.fd);
        spare.fd = -1;
        const std::string in_url = "udp://127.0.0.2:" + std::to_string(port);
        std::set<int> before = udp_fds();
        fmtreg_input *in = nullptr;
        fmtreg_input_params ap = {};
        ap.sample_rate = 16000;
        ap.channels = 2;
        ap.audio_codec_id = AV_CODEC_ID_NONE;
        // No AVIO context is passed, so the input opens the UDP URL itself and creates the socket
        // being measured.
        ASSERT_EQ(0, fmtreg_input_open(&in, in_url.c_str(), &stm_demuxer, &ap, nullptr));
        // The receive default of 131072 is reported doubled as 262144.
        EXPECT_EQ(2 * 131072, new_udp_buffer(before, SO_RCVBUF));
        fmtreg_input_close(&in);
    }
}

}  // namespace
