// libFuzzer target: the raw ADPCM demuxers ("stm", "ymh" and the unregistered
// "g726") over fuzzed parameters (sample rate, channels, a forced codec, a bit
// rate) and data, read as a seekable file and as a stream, with seeks to
// fuzzed times in between. Every read must end in a clean error or the end of
// the data, and every packet must lie within the data with whole-sample times.
//
// Input: format, parameter selectors, up to four seeks (packet index, time,
// flags), then the stream's bytes.
#include "encoder/formatregistry.h"
#include "encoder/rawadpcm.h"
#include "fuzz/fuzz_input.h"
#include "support/enc_memio.h"

extern "C" {
#include <libavutil/log.h>
}
#include <cstdlib>
#include <vector>

namespace {

const fmtreg_demuxer *const kFormats[] = {&stm_demuxer, &ymh_demuxer, &g726_demuxer};
const int kRates[] = {8000, 16000, 22050, 44100, 1, 48000, 192000, INT32_MAX};
const AVCodecID kCodecs[] = {
    AV_CODEC_ID_NONE, AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_ADPCM_G726,
    AV_CODEC_ID_ADPCM_YAMAHA, AV_CODEC_ID_PCM_S16LE, AV_CODEC_ID_PCM_F64BE, AV_CODEC_ID_MP3,
};

struct Seek {
    int at;   // packet index after which to seek
    int64_t t;
    int flags;
};

void run(const fmtreg_demuxer *fmt, const fmtreg_input_params &params, int64_t bit_rate,
         const std::vector<Seek> &seeks, const std::vector<uint8_t> &data, bool seekable)
{
    MemSource src(data, seekable);
    fmtreg_input_params ap = params;
    fmtreg_input *in = nullptr;
    if (fmtreg_input_open(&in, "fuzz.raw", fmt, &ap, src.pb) < 0)
        return;
    if (bit_rate)
        in->streams[0]->par->bit_rate = bit_rate;
    AVPacket *pkt = av_packet_alloc();
    size_t next = 0;
    for (int i = 0; i < 64; i++) {
        while (next < seeks.size() && seeks[next].at == i) {
            if (fmtreg_seek(in, 0, seeks[next].t, seeks[next].flags) > 0)
                abort();
            next++;
        }
        int ret = fmtreg_read_packet(in, pkt);
        if (ret < 0)
            break;
        if (pkt->size <= 0 || (size_t)pkt->size > data.size() || pkt->stream_index != 0)
            abort();
        if (pkt->pts != pkt->dts)
            abort();
        if (pkt->pts != AV_NOPTS_VALUE &&
            (pkt->pts < 0 || pkt->pts > (int64_t)data.size() * 8))
            abort();
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    fmtreg_input_close(&in);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    const fmtreg_demuxer *fmt = kFormats[in.u8() % 3];
    fmtreg_input_params ap = {};
    uint8_t sel = in.u8();
    ap.sample_rate = (sel & 0x80) ? in.i32() : kRates[sel % 8];
    sel = in.u8();
    ap.channels = (sel & 0x80) ? in.i32() : sel % 9;
    sel = in.u8();
    ap.audio_codec_id = (sel & 0x80) ? (AVCodecID)(in.u32() % 0x40000) : kCodecs[sel % 8];
    sel = in.u8();
    int64_t bit_rate = (sel & 0x80) ? in.i64() : (sel & 0x40) ? (int64_t)(sel & 0x3F) * 8000 : 0;
    std::vector<Seek> seeks(in.u8() % 5);
    int at = 0;
    for (Seek &s : seeks) {
        at += in.u8() % 8;
        s.at = at;
        s.t = in.i64();
        s.flags = in.u8() & 1;
    }
    std::string bytes = in.block(1 << 16);
    std::vector<uint8_t> stream(bytes.begin(), bytes.end());
    run(fmt, ap, bit_rate, seeks, stream, true);
    run(fmt, ap, bit_rate, seeks, stream, false);
    return 0;
}
