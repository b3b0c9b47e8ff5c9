// Bad input to every demuxer of ours: truncated and garbage streams,
// impossible header values, corrupt packets, zero divisors. Each must end in a
// clear negative error (or the end of the data), never a crash or a hang.
#include "encoder/ffm.h"
#include "encoder/formatregistry.h"
#include "encoder/rawadpcm.h"
#include "support/enc_memio.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}
#include <cstring>
#include <functional>
#include <vector>

namespace {

const int64_t kT0 = 1000000;

void put_header(std::vector<uint8_t> &d, int nb_streams, int codec_type, int rate, int channels)
{
    d.assign(FFM_PACKET_SIZE, 0);
    memcpy(d.data(), "FFM1", 4);
    AV_WB32(d.data() + 4, FFM_PACKET_SIZE);
    AV_WB32(d.data() + 16, (uint32_t)nb_streams);
    uint8_t *r = d.data() + 24;
    AV_WB32(r, AV_CODEC_ID_ADPCM_IMA_WAV);
    r[4] = (uint8_t)codec_type;
    AV_WB32(r + 25, (uint32_t)rate);
    AV_WL16(r + 29, (uint16_t)channels);
    AV_WL16(r + 31, 249);
}

// Appends one data packet with the given header fields and payload byte.
void put_packet(std::vector<uint8_t> &d, int fill, int64_t dts, int frame_offset, uint8_t payload)
{
    size_t at = d.size();
    d.resize(at + FFM_PACKET_SIZE, payload);
    AV_WB16(d.data() + at, FFM_PACKET_ID);
    AV_WB16(d.data() + at + 2, (unsigned)fill);
    AV_WB64(d.data() + at + 4, (uint64_t)dts);
    AV_WB16(d.data() + at + 12, (unsigned)frame_offset);
}

// Writes a 16-byte frame header into the payload of packet k at offset off.
void put_frame(std::vector<uint8_t> &d, int k, int off, int stream, int size, int64_t pts)
{
    uint8_t *f = d.data() + FFM_PACKET_SIZE * k + FFM_HEADER_SIZE + off;
    f[0] = (uint8_t)stream;
    f[1] = FFM_FLAG_KEY_FRAME;
    AV_WB24(f + 2, (unsigned)size);
    AV_WB24(f + 5, 0);
    AV_WB64(f + 8, (uint64_t)pts);
}

// A valid feed: one stereo stream, n packets each holding one 256-byte frame.
std::vector<uint8_t> valid_feed(int n)
{
    std::vector<uint8_t> d;
    put_header(d, 1, 1, 16000, 2);
    for (int k = 1; k <= n; k++) {
        put_packet(d, 0, kT0 + k, k == 1 ? 0x800E : 0x000E, (uint8_t)k);
        put_frame(d, k, 0, 0, 256, kT0 + k);
    }
    return d;
}

struct ReadResult {
    int open = 0;
    int packets = 0;
    int last = 0;
};

ReadResult read_ffm(std::vector<uint8_t> d, bool seekable = true)
{
    ReadResult r;
    MemSource src(std::move(d), seekable);
    fmtreg_input *in = nullptr;
    r.open = fmtreg_input_open(&in, "bad.ffm", &ffm_demuxer, nullptr, src.pb);
    if (r.open < 0)
        return r;
    AVPacket *p = av_packet_alloc();
    for (int i = 0; i < 10000; i++) {
        r.last = fmtreg_read_packet(in, p);
        if (r.last < 0)
            break;
        r.packets++;
        av_packet_unref(p);
    }
    av_packet_free(&p);
    fmtreg_input_close(&in);
    return r;
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};

TEST_F(BadInput, FfmValidFeedReadsToTheEnd)
{
    ReadResult r = read_ffm(valid_feed(5));
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.packets, 5);
    EXPECT_EQ(r.last, AVERROR_EOF);
    r = read_ffm(valid_feed(5), false);
    EXPECT_EQ(r.packets, 5);
    EXPECT_LT(r.last, 0);
}

TEST_F(BadInput, FfmEveryTruncationEndsInAnError)
{
    const std::vector<uint8_t> full = valid_feed(4);
    testing::internal::CaptureStdout();
    for (size_t n = 0; n < full.size(); n++) {
        for (bool seekable : {true, false}) {
            ReadResult r = read_ffm(std::vector<uint8_t>(full.begin(), full.begin() + n), seekable);
            if (r.open < 0)
                continue;
            EXPECT_LE(r.packets, (int)(n / FFM_PACKET_SIZE)) << n;
            EXPECT_LT(r.last, 0) << n;
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(BadInput, FfmGarbageIsRefusedOrEndsInAnError)
{
    uint32_t x = 12345;
    testing::internal::CaptureStdout();
    for (int round = 0; round < 50; round++) {
        std::vector<uint8_t> d(286 * 6);
        for (auto &b : d) {
            x = x * 1103515245u + 12345u;
            b = (uint8_t)(x >> 16);
        }
        EXPECT_LT(read_ffm(d).open, 0);
        // A valid header followed by garbage.
        std::vector<uint8_t> v = valid_feed(1);
        v.resize(FFM_PACKET_SIZE);
        v.insert(v.end(), d.begin(), d.end());
        ReadResult r = read_ffm(v);
        EXPECT_EQ(r.open, 0);
        EXPECT_LT(r.last, 0);
    }
    testing::internal::GetCapturedStdout();
}

struct HeaderCase {
    const char *what;
    std::function<void(std::vector<uint8_t> &)> corrupt;
};

TEST_F(BadInput, FfmImpossibleHeaderValuesAreRefused)
{
    const HeaderCase cases[] = {
        {"tag", [](std::vector<uint8_t> &d) { d[3] = '2'; }},
        {"packet size 0", [](std::vector<uint8_t> &d) { AV_WB32(d.data() + 4, 0); }},
        {"packet size 4096", [](std::vector<uint8_t> &d) { AV_WB32(d.data() + 4, 4096); }},
        {"write index below the first packet", [](std::vector<uint8_t> &d) { AV_WB64(d.data() + 8, 5); }},
        {"negative write index", [](std::vector<uint8_t> &d) { AV_WB64(d.data() + 8, UINT64_MAX); }},
        {"write index past the end", [](std::vector<uint8_t> &d) { AV_WB64(d.data() + 8, 286 * 100); }},
        {"stream count", [](std::vector<uint8_t> &d) { AV_WB32(d.data() + 16, 0xFFFFFFFF); }},
        {"codec type", [](std::vector<uint8_t> &d) { d[28] = 7; }},
        {"sample rate 0", [](std::vector<uint8_t> &d) { AV_WB32(d.data() + 49, 0); }},
        {"negative sample rate", [](std::vector<uint8_t> &d) { AV_WB32(d.data() + 49, 0x80000000u); }},
        {"no channels", [](std::vector<uint8_t> &d) { AV_WL16(d.data() + 53, 0); }},
        {"65535 channels", [](std::vector<uint8_t> &d) { AV_WL16(d.data() + 53, 0xFFFF); }},
        {"huge extradata", [](std::vector<uint8_t> &d) {
             AV_WB32(d.data() + 37, FFM_GLOBAL_HEADER);
             AV_WB32(d.data() + 57, 0xFFFFFFF0u);
         }},
        {"extradata past the end", [](std::vector<uint8_t> &d) {
             AV_WB32(d.data() + 37, FFM_GLOBAL_HEADER);
             AV_WB32(d.data() + 57, 100000);
         }},
        {"video with time base 0", [](std::vector<uint8_t> &d) {
             d[28] = 0;
             AV_WB32(d.data() + 49, 0);
         }},
    };
    testing::internal::CaptureStdout();
    for (const HeaderCase &c : cases) {
        std::vector<uint8_t> d = valid_feed(3);
        c.corrupt(d);
        ReadResult r = read_ffm(d);
        EXPECT_LT(r.open, 0) << c.what;
        EXPECT_EQ(r.packets, 0) << c.what;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ffm_read_header"), std::string::npos);
}

TEST_F(BadInput, FfmCorruptPacketsGiveErrors)
{
    {   // fill larger than the payload
        std::vector<uint8_t> d = valid_feed(2);
        AV_WB16(d.data() + 286 + 2, 300);
        EXPECT_EQ(read_ffm(d).last, AVERROR_INVALIDDATA);
    }
    {   // first frame offset inside the packet header
        std::vector<uint8_t> d = valid_feed(2);
        AV_WB16(d.data() + 286 + 12, 0x8005);
        EXPECT_EQ(read_ffm(d).last, AVERROR_INVALIDDATA);
    }
    {   // frame offset beyond the packet
        std::vector<uint8_t> d = valid_feed(2);
        AV_WB16(d.data() + 286 + 12, 0xFFFF);
        EXPECT_EQ(read_ffm(d).last, AVERROR_INVALIDDATA);
    }
    {   // frame offset past the payload end (fill)
        std::vector<uint8_t> d = valid_feed(2);
        AV_WB16(d.data() + 286 + 2, 260);
        AV_WB16(d.data() + 286 + 12, 0x8000 | 100);
        EXPECT_EQ(read_ffm(d).last, AVERROR_INVALIDDATA);
    }
    {   // stream index beyond the stream count
        std::vector<uint8_t> d = valid_feed(2);
        put_frame(d, 1, 0, 3, 256, kT0);
        ReadResult r = read_ffm(d);
        EXPECT_EQ(r.packets, 0);
        EXPECT_EQ(r.last, AVERROR_INVALIDDATA);
    }
    {   // a frame larger than the file: not there yet
        std::vector<uint8_t> d = valid_feed(2);
        put_frame(d, 1, 0, 0, 0xFFFFFF, kT0);
        EXPECT_EQ(read_ffm(d).last, AVERROR(EAGAIN));
        EXPECT_LT(read_ffm(d, false).last, 0);
    }
    {   // a pts that cannot take the pts-dts difference
        std::vector<uint8_t> d = valid_feed(2);
        put_frame(d, 1, 0, 0, 252, INT64_MIN);
        d[286 + 14 + 1] |= FFM_FLAG_PTS_DIFF;
        AV_WB32(d.data() + 286 + 14 + 16, 7);
        EXPECT_EQ(read_ffm(d).last, AVERROR_INVALIDDATA);
    }
}

// After a resync the reader used to go back two packets to look for a frame
// start, landing before the sync word it had just found, and loop forever.
TEST_F(BadInput, FfmResyncWithoutFrameStartTerminatesAndFindsTheFrame)
{
    std::vector<uint8_t> d;
    put_header(d, 1, 1, 16000, 2);
    d.resize(d.size() + FFM_PACKET_SIZE, 0);            // packet 1: no sync word
    put_packet(d, 0, kT0, 0, 0);                        // packets 2, 3: no frame begins
    put_packet(d, 0, kT0, 0, 0);
    put_packet(d, FFM_PAYLOAD_SIZE - 116, kT0 + 5, 0x800E, 0);  // packet 4: a frame
    put_frame(d, 4, 0, 0, 100, kT0 + 5);
    ReadResult r = read_ffm(d);
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.packets, 1);
    EXPECT_LT(r.last, 0);

    // Only packets without a frame start after the junk: a clean error.
    d.resize(FFM_PACKET_SIZE * 4);
    r = read_ffm(d);
    EXPECT_EQ(r.packets, 0);
    EXPECT_LT(r.last, 0);
}

// A ring file (write index set) whose packets carry no payload used to wrap
// around for ever.
TEST_F(BadInput, FfmRingOfEmptyPacketsTerminates)
{
    std::vector<uint8_t> d;
    put_header(d, 1, 1, 16000, 2);
    AV_WB64(d.data() + 8, FFM_PACKET_SIZE * 3);
    for (int k = 1; k <= 4; k++)
        put_packet(d, FFM_PAYLOAD_SIZE, kT0 + k, 0x800E, 0);
    ReadResult r = read_ffm(d);
    EXPECT_EQ(r.open, 0);
    EXPECT_EQ(r.packets, 0);
    EXPECT_LT(r.last, 0);
}

TEST_F(BadInput, FfmSeekOnBrokenTimesTerminates)
{
    for (int64_t t : {INT64_MIN, (int64_t)0, kT0, INT64_MAX}) {
        std::vector<uint8_t> d = valid_feed(6);
        for (int k = 1; k <= 6; k++)   // equal and reversed packet times
            AV_WB64(d.data() + 286 * k + 4, (uint64_t)(k < 3 ? kT0 : kT0 - k));
        MemSource src(d, true);
        fmtreg_input *in = nullptr;
        ASSERT_EQ(fmtreg_input_open(&in, "x", &ffm_demuxer, nullptr, src.pb), 0);
        EXPECT_EQ(fmtreg_seek(in, 0, t, 0), 0);
        EXPECT_EQ(fmtreg_seek(in, 0, t, FMTREG_SEEK_BACKWARD), 0);
        fmtreg_input_close(&in);
    }
    // A streamed input cannot seek.
    MemSource src(valid_feed(2), false);
    fmtreg_input *in = nullptr;
    ASSERT_EQ(fmtreg_input_open(&in, "x", &ffm_demuxer, nullptr, src.pb), 0);
    EXPECT_EQ(fmtreg_seek(in, 0, kT0, 0), AVERROR(ENOSYS));
    fmtreg_input_close(&in);
}

// Packet times spread over the whole 64-bit range: the seek's interpolation
// must not overflow, and still lands on the packet before (backward) or after
// the wanted time. Regression input: fuzz/corpus/fuzz_ffm_demux/seek_extreme_times.ffm.
TEST_F(BadInput, FfmSeekOverExtremeTimesLandsBesideTheTime)
{
    const int64_t dts[] = {INT64_MIN + 10, -2000, -1000, 1000, 2000, INT64_MAX - 10};
    std::vector<uint8_t> d = valid_feed(6);
    for (int k = 1; k <= 6; k++)
        AV_WB64(d.data() + 286 * k + 4, (uint64_t)dts[k - 1]);
    struct Case {
        int64_t t;
        int flags;
        int packet;   // the packet read first after the seek
    } cases[] = {
        {0, FMTREG_SEEK_BACKWARD, 3}, {0, 0, 4}, {1000, 0, 4}, {1000, FMTREG_SEEK_BACKWARD, 4},
        {INT64_MIN, FMTREG_SEEK_BACKWARD, 1}, {INT64_MAX, 0, 6}, {-1500, FMTREG_SEEK_BACKWARD, 2},
    };
    for (const Case &c : cases) {
        MemSource src(d, true);
        fmtreg_input *in = nullptr;
        ASSERT_EQ(fmtreg_input_open(&in, "x", &ffm_demuxer, nullptr, src.pb), 0);
        EXPECT_EQ(fmtreg_seek(in, 0, c.t, c.flags), 0);
        AVPacket *p = av_packet_alloc();
        ASSERT_EQ(fmtreg_read_packet(in, p), 0) << c.t;
        EXPECT_EQ(p->pts - kT0, c.packet) << "time " << c.t << " flags " << c.flags;
        av_packet_free(&p);
        fmtreg_input_close(&in);
    }
}

// ---- raw ADPCM ----

int open_raw(const fmtreg_demuxer *fmt, std::vector<uint8_t> d, fmtreg_input_params ap,
             std::function<void(fmtreg_input *)> body)
{
    MemSource src(std::move(d), true);
    fmtreg_input *in = nullptr;
    int ret = fmtreg_input_open(&in, "x.stm", fmt, &ap, src.pb);
    if (ret < 0)
        return ret;
    body(in);
    fmtreg_input_close(&in);
    return 0;
}

fmtreg_input_params params(int rate, int channels, AVCodecID forced = AV_CODEC_ID_NONE)
{
    fmtreg_input_params ap = {};
    ap.sample_rate = rate;
    ap.channels = channels;
    ap.audio_codec_id = forced;
    return ap;
}

TEST_F(BadInput, RawImpossibleParametersAreRefused)
{
    for (const fmtreg_demuxer *fmt : {&stm_demuxer, &ymh_demuxer, &g726_demuxer}) {
        auto nothing = [](fmtreg_input *) { FAIL(); };
        EXPECT_EQ(open_raw(fmt, {}, params(0, 2), nothing), AVERROR(EINVAL));
        EXPECT_EQ(open_raw(fmt, {}, params(-8000, 2), nothing), AVERROR(EINVAL));
        EXPECT_EQ(open_raw(fmt, {}, params(16000, -1), nothing), AVERROR(EINVAL));
        EXPECT_EQ(open_raw(fmt, {}, params(16000, 100000), nothing), AVERROR(EINVAL));
    }
}

TEST_F(BadInput, RawEmptyTruncatedAndZeroDivisorStreams)
{
    auto read_all = [](fmtreg_input *in, std::vector<int> *sizes, int *last) {
        AVPacket *p = av_packet_alloc();
        while ((*last = fmtreg_read_packet(in, p)) >= 0) {
            sizes->push_back(p->size);
            av_packet_unref(p);
        }
        av_packet_free(&p);
    };
    std::vector<int> sizes;
    int last = 0;
    ASSERT_EQ(open_raw(&stm_demuxer, {}, params(16000, 2), [&](fmtreg_input *in) { read_all(in, &sizes, &last); }), 0);
    EXPECT_TRUE(sizes.empty());
    EXPECT_EQ(last, AVERROR(EIO));

    sizes.clear();
    ASSERT_EQ(open_raw(&ymh_demuxer, std::vector<uint8_t>(300, 1), params(16000, 2),
                       [&](fmtreg_input *in) { read_all(in, &sizes, &last); }), 0);
    EXPECT_EQ(sizes, (std::vector<int>{256, 44}));
    EXPECT_EQ(last, AVERROR(EIO));

    // A forced codec without a fixed sample size: no times, no division by 0.
    ASSERT_EQ(open_raw(&stm_demuxer, std::vector<uint8_t>(600, 1), params(16000, 2, AV_CODEC_ID_MP3),
                       [&](fmtreg_input *in) {
                           AVPacket *p = av_packet_alloc();
                           ASSERT_GT(fmtreg_read_packet(in, p), 0);
                           EXPECT_EQ(p->pts, AV_NOPTS_VALUE);
                           av_packet_free(&p);
                           EXPECT_EQ(fmtreg_seek(in, 0, 100, 0), AVERROR(EINVAL));
                       }), 0);
    // Mono 4-bit: block alignment 0, so seeking has no unit.
    ASSERT_EQ(open_raw(&stm_demuxer, std::vector<uint8_t>(600, 1), params(8000, 1),
                       [&](fmtreg_input *in) {
                           EXPECT_EQ(in->streams[0]->par->block_align, 0);
                           EXPECT_EQ(fmtreg_seek(in, 0, 100, 0), AVERROR(EINVAL));
                       }), 0);
    // Huge times and bit rates do not overflow.
    ASSERT_EQ(open_raw(&stm_demuxer, std::vector<uint8_t>(600, 1), params(16000, 2),
                       [&](fmtreg_input *in) {
                           EXPECT_LT(fmtreg_seek(in, 0, INT64_MAX, 0), 0);
                           in->streams[0]->par->bit_rate = INT64_MAX;
                           EXPECT_LT(fmtreg_seek(in, 0, 5, 0), 0);
                       }), 0);
    // A time whose byte position does not fit 64 bits, on a stream of 2-byte
    // blocks (regression input fuzz/corpus/fuzz_raw_adpcm/seek_rescale_overflow).
    ASSERT_EQ(open_raw(&ymh_demuxer, std::vector<uint8_t>(600, 1), params(16000, 4),
                       [&](fmtreg_input *in) {
                           ASSERT_EQ(in->streams[0]->par->block_align, 2);
                           in->streams[0]->par->bit_rate = INT64_MAX / 2;
                           EXPECT_EQ(fmtreg_seek(in, 0, (int64_t)1 << 40, 0), AVERROR(EINVAL));
                           EXPECT_EQ(fmtreg_seek(in, 0, (int64_t)1 << 40, FMTREG_SEEK_BACKWARD), AVERROR(EINVAL));
                       }), 0);
}

}  // namespace
