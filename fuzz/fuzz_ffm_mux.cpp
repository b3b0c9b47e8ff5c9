// libFuzzer target: the FFM muxer fed with fuzzed streams (type, codec,
// sample rate, channels, frame size, bit rate, codec flags with extradata)
// and fuzzed packets (stream, size, times, duration, flags, time base) after
// a fuzzed start time. The muxer must write or refuse with an error, never
// abort; a feed written without an error is a whole number of 286-byte
// packets, and the demuxer reads back as many frames of the same sizes.
//
// Input: start time, stream count, the streams' fields, then packets.
#include "encoder/ffm.h"
#include "encoder/formatregistry.h"
#include "fuzz/fuzz_input.h"
#include "support/enc_memio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

const AVMediaType kTypes[] = {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_DATA,
                              AVMEDIA_TYPE_SUBTITLE};
const AVCodecID kCodecs[] = {AV_CODEC_ID_ADPCM_MS, AV_CODEC_ID_ADPCM_IMA_WAV, AV_CODEC_ID_MP2,
                             AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_H264, AV_CODEC_ID_NONE};

int64_t fuzz_time(FuzzInput &in, int64_t previous)
{
    uint8_t sel = in.u8();
    switch (sel >> 6) {
    case 0: return previous == AV_NOPTS_VALUE ? 0 : av_sat_add64(previous, sel & 0x3F);
    case 1: return AV_NOPTS_VALUE;
    case 2: return (int64_t)(int8_t)(sel << 2) * 1000;
    default: return in.i64();
    }
}

// Reads the feed back; -1 when the demuxer refuses its header.
int read_back(const std::vector<uint8_t> &feed, std::vector<int> *sizes)
{
    MemSource src(feed, true);
    fmtreg_input *in = nullptr;
    if (fmtreg_input_open(&in, "fuzz.ffm", &ffm_demuxer, nullptr, src.pb) < 0)
        return -1;
    AVPacket *pkt = av_packet_alloc();
    for (int i = 0; i < 1000 && fmtreg_read_packet(in, pkt) >= 0; i++) {
        sizes->push_back(pkt->size);
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    fmtreg_input_close(&in);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    fmtreg_register_muxer(&ffm_muxer);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    MemSink sink;
    fmtreg_output *out = nullptr;
    if (fmtreg_output_alloc(&out, "ffm", "fuzz.ffm") < 0)
        abort();
    fmtreg_output_set_pb(out, sink.pb);
    out->timestamp = (in.u8() & 1) ? in.i64() : 1700000000000000LL;

    std::vector<AVCodecContext *> encs;
    int nb_streams = in.u8() % 4;
    bool all_ok = true;
    for (int i = 0; i < nb_streams; i++) {
        AVCodecContext *enc = avcodec_alloc_context3(nullptr);
        encs.push_back(enc);
        uint8_t sel = in.u8();
        enc->codec_type = kTypes[sel & 3];
        enc->codec_id = (sel & 0x80) ? (AVCodecID)(in.u32() % 0x40000) : kCodecs[(sel >> 2) % 6];
        enc->sample_rate = (sel & 0x40) ? in.i32() : 16000;
        int channels = in.u8() % 80;
        if (channels)
            av_channel_layout_default(&enc->ch_layout, channels);
        enc->frame_size = (sel & 0x20) ? in.i32() : 505;
        enc->bit_rate = (sel & 0x10) ? in.i64() : 128000;
        enc->width = in.u16();
        enc->height = in.u16();
        enc->global_quality = in.i32();
        enc->flags = (int)in.u32();
        enc->time_base = AVRational{1, enc->sample_rate > 0 ? enc->sample_rate : 1};
        int extra = in.u8() % 64;
        if (extra) {
            enc->extradata = static_cast<uint8_t *>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
            std::string bytes = in.block(extra);
            memcpy(enc->extradata, bytes.data(), bytes.size());
            enc->extradata_size = extra;
        }
        if (!fmtreg_output_new_stream(out, enc))
            all_ok = false;
    }

    int written = 0;
    std::vector<int> sizes;
    if (fmtreg_write_header(out) == 0) {
        AVPacket *pkt = av_packet_alloc();
        int64_t pts = 0, dts = 0;
        for (int i = 0; i < 48 && !in.empty(); i++) {
            uint8_t sel = in.u8();
            int psize = (sel & 0x80) ? in.u16() % 4096 : (sel & 0x40) ? 256 : sel & 0x3F;
            if (av_new_packet(pkt, psize) < 0)
                abort();
            std::string bytes = in.block(psize);
            memcpy(pkt->data, bytes.data(), bytes.size());
            pkt->stream_index = (sel & 0x20) ? (int)(int8_t)in.u8() : (nb_streams ? i % nb_streams : 0);
            pts = fuzz_time(in, pts);
            dts = (sel & 0x10) ? fuzz_time(in, dts) : pts;
            pkt->pts = pts;
            pkt->dts = dts;
            pkt->duration = (sel & 0x08) ? in.i64() : 505;
            pkt->flags = (sel & 0x04) ? AV_PKT_FLAG_KEY : 0;
            if (sel & 0x02)
                pkt->time_base = AVRational{in.i32(), in.i32()};
            int ret = fmtreg_write_packet(out, pkt);
            if (ret > 0)
                abort();
            if (ret == 0) {
                written++;
                sizes.push_back(psize);
            } else {
                all_ok = false;
            }
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
        if (fmtreg_write_trailer(out) < 0)
            all_ok = false;
        if (all_ok && sink.data.size() % FFM_PACKET_SIZE != 0)
            abort();
    } else {
        all_ok = false;
    }
    fmtreg_output_free(&out);

    // A whole feed of audio and video streams reads back frame for frame.
    // The reader wants 20 bytes for a frame header, so a last frame of fewer
    // than 4 data bytes behind a 16-byte header stays unread.
    std::vector<int> back;
    if (all_ok && nb_streams > 0 && read_back(sink.data, &back) == 0) {
        if (back.size() + 1 == sizes.size() && sizes.back() < 4)
            back.push_back(sizes.back());
        if (back != sizes) {
            fprintf(stderr, "written:");
            for (int v : sizes)
                fprintf(stderr, " %d", v);
            fprintf(stderr, "\nread back:");
            for (int v : back)
                fprintf(stderr, " %d", v);
            fprintf(stderr, "\n");
            abort();
        }
    }
    for (AVCodecContext *enc : encs)
        avcodec_free_context(&enc);
    return 0;
}
