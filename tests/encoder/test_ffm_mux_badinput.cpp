// The FFM muxer on stream parameters and packets nobody should hand it:
// it writes what the layout can hold or refuses with an error, never
// overflows. Regression inputs of the fuzz target: fuzz/corpus/fuzz_ffm_mux.
#include "encoder/ffm.h"
#include "encoder/formatregistry.h"
#include "support/enc_memio.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}

namespace {

class FfmMuxBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_QUIET);
        ASSERT_EQ(fmtreg_register_muxer(&ffm_muxer), 0);
    }
    // An FFM output writing into sink with streams ADPCM MS audio streams;
    // null when the muxer refuses it.
    static fmtreg_output *open_feed(MemSink &sink, int streams)
    {
        fmtreg_output *out = nullptr;
        if (fmtreg_output_alloc(&out, "ffm", nullptr) != 0)
            return nullptr;
        fmtreg_output_set_pb(out, sink.pb);
        for (int i = 0; i < streams; i++) {
            fmtreg_stream *st = fmtreg_output_new_stream(out, nullptr);
            if (!st) {
                fmtreg_output_free(&out);
                return nullptr;
            }
            st->par->codec_type = AVMEDIA_TYPE_AUDIO;
            st->par->codec_id = AV_CODEC_ID_ADPCM_MS;
        }
        return out;
    }
};

// Stream bit rates whose sum passes 64 bits: the header's total saturates.
TEST_F(FfmMuxBadInput, HugeStreamBitRatesGiveTheLargestTotal)
{
    for (int64_t rate : {INT64_MAX, INT64_MIN, INT64_MAX / 2 + 1}) {
        MemSink sink;
        fmtreg_output *out = open_feed(sink, 2);
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 2; i++) {
            out->streams[i]->par->sample_rate = 16000;
            out->streams[i]->par->bit_rate = rate;
        }
        EXPECT_EQ(fmtreg_write_header(out), 0) << rate;
        ASSERT_EQ(sink.data.size(), (size_t)FFM_PACKET_SIZE);
        EXPECT_EQ((int32_t)AV_RB32(sink.data.data() + 20), rate > 0 ? INT32_MAX : INT32_MIN) << rate;
        fmtreg_output_free(&out);
    }
}

// Packets whose times the frame header cannot carry are refused and leave
// nothing in the feed; the packets around them are written as usual.
TEST_F(FfmMuxBadInput, TimesTheFrameHeaderCannotCarryAreRefused)
{
    const int64_t start = 1700000000000000LL;
    const struct {
        int64_t pts, dts;
        int ret;
        int packets;   // data packets written
    } cases[] = {
        {100, 100, 0, 1},                                    // 16-byte header + 256 bytes
        {100 + (int64_t)UINT32_MAX, 100, 0, 2},              // largest difference, 20-byte header
        {101 + (int64_t)UINT32_MAX, 100, AVERROR(EINVAL), 0},   // difference past 32 bits
        {INT64_MIN + 1, 21, AVERROR(EINVAL), 0},             // pts before dts
        {INT64_MAX - start + 1, INT64_MAX - start + 1, AVERROR(EINVAL), 0},   // past 64 bits
        {INT64_MAX - start, INT64_MAX - start, 0, 1},
    };
    for (const auto &c : cases) {
        MemSink sink;
        fmtreg_output *out = open_feed(sink, 1);
        ASSERT_NE(out, nullptr);
        out->timestamp = start;
        ASSERT_EQ(fmtreg_write_header(out), 0);
        AVPacket *p = av_packet_alloc();
        ASSERT_EQ(av_new_packet(p, 256), 0);
        p->pts = c.pts;
        p->dts = c.dts;
        EXPECT_EQ(fmtreg_write_packet(out, p), c.ret) << c.pts << " " << c.dts;
        EXPECT_EQ(fmtreg_write_trailer(out), 0);
        EXPECT_EQ(sink.data.size(), (size_t)FFM_PACKET_SIZE * (1 + c.packets)) << c.pts;
        av_packet_free(&p);
        fmtreg_output_free(&out);
    }
}

// A duration that carries the next packet's time past 64 bits: the next
// time saturates, and a packet without times after it is still written.
TEST_F(FfmMuxBadInput, HugeDurationSaturatesTheNextTime)
{
    MemSink sink;
    fmtreg_output *out = open_feed(sink, 1);
    ASSERT_NE(out, nullptr);
    fmtreg_stream *st = out->streams[0];
    ASSERT_EQ(fmtreg_write_header(out), 0);
    AVPacket *p = av_packet_alloc();
    ASSERT_EQ(av_new_packet(p, 16), 0);
    p->pts = p->dts = 1000;
    p->duration = INT64_MAX;
    EXPECT_EQ(fmtreg_write_packet(out, p), 0);
    EXPECT_EQ(st->next_dts, INT64_MAX);
    p->pts = p->dts = AV_NOPTS_VALUE;
    p->duration = 0;
    EXPECT_EQ(fmtreg_write_packet(out, p), 0);
    EXPECT_EQ(st->cur_dts, INT64_MAX);
    av_packet_free(&p);
    fmtreg_output_free(&out);
}

}  // namespace
