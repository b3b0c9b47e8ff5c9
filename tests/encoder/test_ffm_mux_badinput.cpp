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
};

// Stream bit rates whose sum passes 64 bits: the header's total saturates.
TEST_F(FfmMuxBadInput, HugeStreamBitRatesGiveTheLargestTotal)
{
    for (int64_t rate : {INT64_MAX, INT64_MIN, INT64_MAX / 2 + 1}) {
        MemSink sink;
        fmtreg_output *out = nullptr;
        ASSERT_EQ(fmtreg_output_alloc(&out, "ffm", nullptr), 0);
        fmtreg_output_set_pb(out, sink.pb);
        for (int i = 0; i < 2; i++) {
            fmtreg_stream *st = fmtreg_output_new_stream(out, nullptr);
            ASSERT_NE(st, nullptr);
            st->par->codec_type = AVMEDIA_TYPE_AUDIO;
            st->par->codec_id = AV_CODEC_ID_ADPCM_MS;
            st->par->sample_rate = 16000;
            st->par->bit_rate = rate;
        }
        EXPECT_EQ(fmtreg_write_header(out), 0) << rate;
        ASSERT_EQ(sink.data.size(), (size_t)FFM_PACKET_SIZE);
        EXPECT_EQ((int32_t)AV_RB32(sink.data.data() + 20), rate > 0 ? INT32_MAX : INT32_MIN) << rate;
        fmtreg_output_free(&out);
    }
}

}  // namespace
