// FFM feed format: golden bytes of the feed the live encoder produces (ADPCM
// IMA WAV and MS from the library's encoders with 256-byte blocks, 8 and
// 16 kHz, mono and stereo), the 286-byte flushes, the packet and frame fields,
// and round trips through our demuxer and the library's ADPCM decoders.
#include "encoder/ffm.h"
#include "encoder/formatregistry.h"
#include "encoder/rawadpcm.h"
#include "support/enc_audio.h"
#include "support/enc_memio.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/crc.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
}
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Every feed time the tests expect is this start plus the packet's sample time in microseconds,
// because the muxer adds the output context's timestamp to each packet's time.
const int64_t kStart = 1700000000000000LL;  // the output context's timestamp (us)

// The signal for both the encoders and the SNR reference: half of full scale, 440 Hz on channel 0
// and 660 Hz on channel 1, so a swap of the two channels shows up as noise in snr_db.
double sine(int64_t n, int rate, int ch)
{
    return 0.5 * std::sin(2 * M_PI * (440.0 + 220.0 * ch) * (double)n / rate);
}

// The library's ADPCM encoder with 256-byte blocks.
AVCodecContext *open_encoder(AVCodecID id, int rate, int channels)
{
    // Returns nullptr when the library was built without this encoder; every test asserts on that
    // before using the context.
    const AVCodec *c = avcodec_find_encoder(id);
    if (!c)
        return nullptr;
    AVCodecContext *enc = avcodec_alloc_context3(c);
    enc->sample_rate = rate;
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_fmt = c->sample_fmts[0];
    enc->time_base = AVRational{1, rate};
    // The nominal ADPCM rate of 4 bits per sample, e.g. 2 * 16000 * 4 = 128000 for 16 kHz stereo;
    // the header test expects this value at bytes 20 and 29.
    enc->bit_rate = (int64_t)channels * rate * 4;
    AVDictionary *opts = nullptr;
    // With 256-byte blocks the samples per block follow from the block layout: IMA WAV mono is
    // (256 - 4) * 2 + 1 = 505, IMA WAV stereo is (256 - 8) * 8 / 8 + 1 = 249, MS mono is (256 - 7)
    // * 2 + 2 = 500, and MS stereo is (256 - 14) + 2 = 244, as in kFeeds.
    av_dict_set(&opts, "block_size", "256", 0);
    int ret = avcodec_open2(enc, c, &opts);
    av_dict_free(&opts);
    // avcodec_free_context sets enc to null, so a failed open returns nullptr.
    if (ret < 0)
        avcodec_free_context(&enc);
    return enc;
}

// Encodes `blocks` frames of the sine; returns the packets (times in 1/rate).
std::vector<AVPacket *> encode_sine(AVCodecContext *enc, int blocks)
{
    // Each frame is sent and then drained. The test needs exactly one 256-byte packet per block,
    // and no flush frame is sent, so nothing trails the last block.
    std::vector<AVPacket *> out;
    AVFrame *f = av_frame_alloc();
    int64_t n0 = 0;
    for (int b = 0; b < blocks; b++) {
        EXPECT_EQ(enc_fill_s16_frame(f, enc, n0, sine), 0);
        // pts counts samples per channel in units of 1/rate; n0 advances by the frame's
        // nb_samples, so block k starts at k * frame_size.
        f->pts = n0;
        n0 += f->nb_samples;
        EXPECT_EQ(avcodec_send_frame(enc, f), 0);
        av_frame_unref(f);
        AVPacket *p = av_packet_alloc();
        while (avcodec_receive_packet(enc, p) == 0) {
            // The packet carries the encoder's 1/rate time base so that the muxer can rescale it
            // to microseconds.
            p->time_base = enc->time_base;
            out.push_back(p);
            p = av_packet_alloc();
        }
        // The last packet allocated never received data; it is freed here.
        av_packet_free(&p);
    }
    av_frame_free(&f);
    return out;
}

// Clears the vector after freeing so that no freed pointer stays in it.
void free_packets(std::vector<AVPacket *> &v)
{
    for (AVPacket *p : v)
        av_packet_free(&p);
    v.clear();
}

// The standard little-endian IEEE CRC-32 starting from 0, compared against the golden values in
// kFeeds.
uint32_t crc32(const std::vector<uint8_t> &d)
{
    return av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0, d.data(), d.size());
}

struct FeedCase {
    AVCodecID codec;
    int rate;
    int channels;
    int frame_size;     // samples per channel in one 256-byte block
    uint32_t crc;       // of the whole feed of kBlocks blocks
};
// Twelve blocks make a feed of 13 * 286 bytes: the header block plus one packet per block.
const int kBlocks = 12;

// Golden feeds: header block + kBlocks packets each.
const FeedCase kFeeds[] = {
    {AV_CODEC_ID_ADPCM_IMA_WAV, 8000, 1, 505, 0x1431ad21},
    {AV_CODEC_ID_ADPCM_IMA_WAV, 8000, 2, 249, 0x7879deda},
    {AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 1, 505, 0x83a72a63},
    {AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 2, 249, 0xa8f0b414},
    {AV_CODEC_ID_ADPCM_MS, 8000, 1, 500, 0x276971a2},
    {AV_CODEC_ID_ADPCM_MS, 8000, 2, 244, 0x47f95205},
    {AV_CODEC_ID_ADPCM_MS, 16000, 1, 500, 0xd9c390fe},
    {AV_CODEC_ID_ADPCM_MS, 16000, 2, 244, 0x5d1388f0},
};

// Writes the feed the live encoder writes: one ADPCM stream through our muxer.
std::vector<uint8_t> write_feed(AVCodecContext *enc, std::vector<AVPacket *> &pkts,
                                std::vector<int> *writes)
{
    // MemSink keeps the bytes and the size of each write, so the tests can check that every flush
    // is one whole feed packet. The URL only names the feed; the output goes to the sink's pb.
    MemSink sink;
    fmtreg_output *out = nullptr;
    EXPECT_EQ(fmtreg_output_alloc(&out, "ffm", "http://127.0.0.1:8090/feed1.ffm"), 0);
    fmtreg_output_set_pb(out, sink.pb);
    EXPECT_NE(fmtreg_output_new_stream(out, enc), nullptr);
    // Set after the stream exists and before the header is written; from here on it is the base of
    // every dts and pts in the feed.
    out->timestamp = kStart;
    EXPECT_EQ(fmtreg_write_header(out), 0);
    for (AVPacket *p : pkts)
        EXPECT_EQ(fmtreg_write_packet(out, p), 0);
    EXPECT_EQ(fmtreg_write_trailer(out), 0);
    fmtreg_output_free(&out);
    if (writes)
        *writes = sink.writes;
    return sink.data;
}

class FfmFeed : public ::testing::TestWithParam<FeedCase> {
protected:
    // The registry is emptied and only the FFM muxer and demuxer are registered, so probing an
    // input can only pick FFM.
    void SetUp() override
    {
        fmtreg_unregister_all();
        ASSERT_EQ(fmtreg_register_muxer(&ffm_muxer), 0);
        ASSERT_EQ(fmtreg_register_demuxer(&ffm_demuxer), 0);
    }
};

TEST_P(FfmFeed, GoldenHeaderPacketsAndFlushes)
{
    const FeedCase &fc = GetParam();
    AVCodecContext *enc = open_encoder(fc.codec, fc.rate, fc.channels);
    ASSERT_NE(enc, nullptr);
    // The timestamp checks below use the table's frame_size, so the encoder's value must match it
    // first.
    ASSERT_EQ(enc->frame_size, fc.frame_size);
    std::vector<AVPacket *> pkts = encode_sine(enc, kBlocks);
    ASSERT_EQ((int)pkts.size(), kBlocks);
    for (AVPacket *p : pkts)
        ASSERT_EQ(p->size, 256);

    std::vector<int> writes;
    std::vector<uint8_t> feed = write_feed(enc, pkts, &writes);

    // Every flush is one 286-byte packet; no trailer packet after whole frames.
    ASSERT_EQ(feed.size(), (size_t)FFM_PACKET_SIZE * (kBlocks + 1));
    for (int w : writes)
        EXPECT_EQ(w, FFM_PACKET_SIZE);

    // Header block: 24 + 33 bytes, then zeros.
    const uint8_t *h = feed.data();
    // The header mixes byte orders: sizes, counts, rates and the codec id are big-endian, while
    // channels (53) and frame_size (55) are little-endian.
    EXPECT_EQ(memcmp(h, "FFM1", 4), 0);
    EXPECT_EQ(AV_RB32(h + 4), 286u);
    EXPECT_EQ(AV_RB64(h + 8), 0u);
    EXPECT_EQ(AV_RB32(h + 16), 1u);
    EXPECT_EQ(AV_RB32(h + 20), (uint32_t)(fc.channels * fc.rate * 4));
    EXPECT_EQ(AV_RB32(h + 24), (uint32_t)fc.codec);
    EXPECT_EQ(h[28], 1);
    EXPECT_EQ(AV_RB32(h + 29), (uint32_t)(fc.channels * fc.rate * 4));
    EXPECT_EQ(AV_RB32(h + 49), (uint32_t)fc.rate);
    EXPECT_EQ(AV_RL16(h + 53), fc.channels);
    EXPECT_EQ(AV_RL16(h + 55), fc.frame_size);
    for (int i = 57; i < FFM_PACKET_SIZE; i++)
        ASSERT_EQ(h[i], 0) << "header byte " << i;

    // Data packets: one whole frame each, frame offset 14 (bit 15 in the
    // first), no fill, packet dts = frame pts = start + sample time.
    for (int k = 0; k < kBlocks; k++) {
        // Data packet k follows the header block, so it starts at 286 * (k + 1).
        const uint8_t *p = feed.data() + FFM_PACKET_SIZE * (k + 1);
        EXPECT_EQ(AV_RB16(p), 0x666D);
        EXPECT_EQ(AV_RB16(p + 2), 0);
        // The frame offset is 14 because the frame starts right after the packet header; the
        // 0x8000 bit is set only in the first data packet.
        EXPECT_EQ(AV_RB16(p + 12), k == 0 ? 0x800E : 0x000E);
        // av_rescale rounds to nearest. For example, block 1 of IMA 16 kHz stereo is 249 * 1000000
        // / 16000 = 15562.5 us, which becomes kStart + 15563.
        int64_t t = kStart + av_rescale(k * (int64_t)fc.frame_size, 1000000, fc.rate);
        EXPECT_EQ((int64_t)AV_RB64(p + 4), t);
        // Frame header: byte 0 is 0 for the only stream, byte 1 holds the flags, bytes 2 to 4 hold
        // the 24-bit size, bytes 8 to 15 hold the pts, and the data starts at 16.
        const uint8_t *fh = p + 14;
        EXPECT_EQ(fh[0], 0);
        EXPECT_EQ(fh[1], FFM_FLAG_KEY_FRAME);
        EXPECT_EQ(AV_RB24(fh + 2), 256u);
        EXPECT_EQ((int64_t)AV_RB64(fh + 8), t);
        EXPECT_EQ(memcmp(fh + 16, pkts[k]->data, 256), 0);
    }

    // On a mismatch the actual CRC is printed in hex next to the expected one.
    EXPECT_EQ(crc32(feed), fc.crc) << std::hex << crc32(feed);
    free_packets(pkts);
    avcodec_free_context(&enc);
}

// Reads every packet of a feed with our demuxer.
int read_all(const std::vector<uint8_t> &feed, std::vector<AVPacket *> *out,
             const ffm_stream_record *rec_out = nullptr, int *nb_streams = nullptr)
{
    // Returns the result of the last read, so a feed read to its end gives AVERROR_EOF. An open
    // failure returns its error and leaves out untouched. rec_out receives a copy of stream 0's
    // record.
    MemSource src(feed);
    fmtreg_input *in = nullptr;
    int ret = fmtreg_input_open(&in, "feed.ffm", nullptr, nullptr, src.pb);
    if (ret < 0)
        return ret;
    // No format is passed to the open, so this checks that probing chose the FFM demuxer.
    EXPECT_EQ(in->iformat, &ffm_demuxer);
    if (nb_streams)
        *nb_streams = (int)in->nb_streams;
    if (rec_out)
        memcpy(const_cast<ffm_stream_record *>(rec_out), ffm_get_stream_record(in, 0), sizeof *rec_out);
    for (;;) {
        AVPacket *p = av_packet_alloc();
        ret = fmtreg_read_packet(in, p);
        if (ret < 0) {
            av_packet_free(&p);
            break;
        }
        out->push_back(p);
    }
    fmtreg_input_close(&in);
    return ret;
}

// Decodes ADPCM packets with the library's decoder; returns interleaved samples.
std::vector<int16_t> decode(AVCodecID id, int rate, int channels, const std::vector<AVPacket *> &pkts)
{
    std::vector<int16_t> pcm;
    const AVCodec *c = avcodec_find_decoder(id);
    AVCodecContext *dec = avcodec_alloc_context3(c);
    dec->sample_rate = rate;
    av_channel_layout_default(&dec->ch_layout, channels);
    // block_align must equal the encoder's 256-byte block, or the decoder would split the packets
    // wrongly.
    dec->block_align = 256;
    dec->bits_per_coded_sample = rawadpcm_get_bits_per_sample(id);
    EXPECT_EQ(avcodec_open2(dec, c, nullptr), 0);
    AVFrame *f = av_frame_alloc();
    for (AVPacket *p : pkts) {
        EXPECT_EQ(avcodec_send_packet(dec, p), 0);
        while (avcodec_receive_frame(dec, f) == 0) {
            for (int i = 0; i < f->nb_samples; i++)
                for (int ch = 0; ch < channels; ch++) {
                    // Interleaves the output whether the decoder gives planar or packed samples,
                    // so that it lines up with the reference in snr_db.
                    const int16_t *s = av_sample_fmt_is_planar((AVSampleFormat)f->format)
                                           ? reinterpret_cast<int16_t *>(f->extended_data[ch]) + i
                                           : reinterpret_cast<int16_t *>(f->data[0]) + i * channels + ch;
                    pcm.push_back(*s);
                }
            av_frame_unref(f);
        }
    }
    av_frame_free(&f);
    avcodec_free_context(&dec);
    return pcm;
}

double snr_db(const std::vector<int16_t> &pcm, int rate, int channels)
{
    // Rebuilds the reference from the interleaved index: i / channels is the sample number and i %
    // channels the channel. The 1e-9 keeps an exact decode from dividing by zero.
    double sig = 0, err = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        double ref = 32767 * sine((int64_t)(i / channels), rate, (int)(i % channels));
        sig += ref * ref;
        err += (pcm[i] - ref) * (pcm[i] - ref);
    }
    return 10 * std::log10(sig / (err + 1e-9));
}

TEST_P(FfmFeed, RoundTripThroughDemuxerAndDecoder)
{
    const FeedCase &fc = GetParam();
    AVCodecContext *enc = open_encoder(fc.codec, fc.rate, fc.channels);
    ASSERT_NE(enc, nullptr);
    std::vector<AVPacket *> pkts = encode_sine(enc, kBlocks);
    std::vector<uint8_t> feed = write_feed(enc, pkts, nullptr);

    std::vector<AVPacket *> back;
    ffm_stream_record rec;
    EXPECT_EQ(read_all(feed, &back, &rec), AVERROR_EOF);   // end of a file without write index
    ASSERT_EQ(back.size(), pkts.size());
    for (size_t i = 0; i < back.size(); i++) {
        ASSERT_EQ(back[i]->size, pkts[i]->size);
        EXPECT_EQ(memcmp(back[i]->data, pkts[i]->data, pkts[i]->size), 0);
        int64_t t = kStart + av_rescale((int64_t)i * fc.frame_size, 1000000, fc.rate);
        EXPECT_EQ(back[i]->pts, t);
        EXPECT_EQ(back[i]->dts, t);
        EXPECT_TRUE(back[i]->flags & AV_PKT_FLAG_KEY);
        // The demuxer gives times in microseconds, the unit of the feed's timestamps.
        EXPECT_EQ(back[i]->time_base.den, 1000000);
    }
    EXPECT_EQ(rec.codec_id, (int32_t)fc.codec);
    EXPECT_EQ(rec.sample_rate, fc.rate);
    EXPECT_EQ(rec.channels, fc.channels);
    EXPECT_EQ(rec.frame_size, fc.frame_size);

    std::vector<int16_t> pcm = decode(fc.codec, fc.rate, fc.channels, back);
    // Each block decodes to frame_size samples per channel, e.g. 12 * 249 * 2 = 5976 values for
    // IMA 16 kHz stereo.
    ASSERT_EQ(pcm.size(), (size_t)kBlocks * fc.frame_size * fc.channels);
    EXPECT_GT(snr_db(pcm, fc.rate, fc.channels), 20.0);

    free_packets(back);
    free_packets(pkts);
    avcodec_free_context(&enc);
}

INSTANTIATE_TEST_SUITE_P(Feeds, FfmFeed, ::testing::ValuesIn(kFeeds));

class FfmFormat : public ::testing::Test {
protected:
    void SetUp() override
    {
        fmtreg_unregister_all();
        ASSERT_EQ(fmtreg_register_muxer(&ffm_muxer), 0);
        ASSERT_EQ(fmtreg_register_demuxer(&ffm_demuxer), 0);
    }
};

// Each packet is filled with its own byte value, so a demuxed payload can be matched to the packet
// it came from.
AVPacket *make_packet(int size, int64_t pts, int64_t dts, uint8_t fill)
{
    AVPacket *p = av_packet_alloc();
    av_new_packet(p, size);
    memset(p->data, fill, size);
    p->pts = pts;
    p->dts = dts;
    p->duration = 10;
    p->flags = AV_PKT_FLAG_KEY;
    p->time_base = AVRational{1, 1000000};
    return p;
}

TEST_F(FfmFormat, PtsDtsDifferenceShiftsFramesAndTrailerFills)
{
    AVCodecContext *enc = open_encoder(AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 2);
    ASSERT_NE(enc, nullptr);
    std::vector<AVPacket *> pkts;
    // pts runs 500 ahead of dts. This sets FFM_FLAG_PTS_DIFF and adds a 4-byte difference, so each
    // frame header grows to 20 bytes.
    for (int i = 0; i < 3; i++)
        pkts.push_back(make_packet(256, 1000 * i + 500, 1000 * i, (uint8_t)(i + 1)));
    std::vector<int> writes;
    std::vector<uint8_t> feed = write_feed(enc, pkts, &writes);
    for (int w : writes)
        EXPECT_EQ(w, FFM_PACKET_SIZE);
    // 3 frames of 20 + 256 bytes = 828 payload bytes: 4 packets, the last with fill.
    ASSERT_EQ(feed.size(), (size_t)FFM_PACKET_SIZE * 5);
    // Each packet has 272 bytes of payload. Frame 1 (276 bytes) leaves 4 bytes in p2, and frame 2
    // then ends 8 bytes into p3. Frame 3 fits 264 bytes in p3 and leaves 12 for p4, so 828 = 3 *
    // 272 + 12.
    const uint8_t *p1 = feed.data() + 286, *p2 = p1 + 286, *p3 = p2 + 286, *p4 = p3 + 286;
    EXPECT_EQ(AV_RB16(p1 + 12), 0x800E);
    EXPECT_EQ(p1[14 + 1], FFM_FLAG_KEY_FRAME | FFM_FLAG_PTS_DIFF);
    // The pts minus dts difference is stored at bytes 16 to 19 of the frame header.
    EXPECT_EQ(AV_RB32(p1 + 14 + 16), 500u);
    EXPECT_EQ(AV_RB16(p2 + 12), 14 + 4);           // frame 2 begins after 4 bytes of frame 1
    EXPECT_EQ((int64_t)AV_RB64(p2 + 4), kStart + 1000);
    EXPECT_EQ(AV_RB16(p3 + 12), 14 + 8);
    EXPECT_EQ(AV_RB16(p4 + 12), 0);                // no frame begins in the last packet
    // No frame begins in p4, yet its dts is frame 3's, the last frame begun before it.
    EXPECT_EQ((int64_t)AV_RB64(p4 + 4), kStart + 2000);
    EXPECT_EQ(AV_RB16(p4 + 2), 272 - 12);          // fill after the last 12 bytes

    std::vector<AVPacket *> back;
    EXPECT_EQ(read_all(feed, &back), AVERROR_EOF);
    ASSERT_EQ(back.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(back[i]->pts, kStart + 1000 * i + 500);
        EXPECT_EQ(back[i]->dts, kStart + 1000 * i);
        EXPECT_EQ(back[i]->duration, 10);
        ASSERT_EQ(back[i]->size, 256);
        EXPECT_EQ(back[i]->data[0], i + 1);
        EXPECT_EQ(back[i]->data[255], i + 1);
    }
    free_packets(back);
    free_packets(pkts);
    avcodec_free_context(&enc);
}

TEST_F(FfmFormat, VideoRecordRoundTripsEveryField)
{
    AVCodecContext *v = avcodec_alloc_context3(nullptr);
    v->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codec_id = AV_CODEC_ID_MPEG1VIDEO;
    v->bit_rate = 200000;
    v->global_quality = 7;
    v->flags = FFM_GLOBAL_HEADER;
    v->time_base = AVRational{1, 25};
    v->width = 352;
    v->height = 288;
    v->gop_size = 12;
    v->pix_fmt = AV_PIX_FMT_YUV420P;
    v->qmin = 2;
    v->qmax = 31;
    v->max_qdiff = 3;
    v->qcompress = 0.5f;
    v->qblur = 0.25f;
    v->rc_max_rate = 300000;
    v->i_quant_factor = -0.8;
    v->max_b_frames = 2;
    v->thread_count = 1;
    static const uint8_t extra[5] = {1, 2, 3, 4, 5};
    // The extradata gets the library's input padding, as the library expects of extradata it
    // reads.
    v->extradata = static_cast<uint8_t *>(av_mallocz(5 + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(v->extradata, extra, 5);
    v->extradata_size = 5;

    MemSink sink;
    fmtreg_output *out = nullptr;
    // No format name is given, so the muxer is chosen from the ".ffm" ending of the file name.
    ASSERT_EQ(fmtreg_output_alloc(&out, nullptr, "x.ffm"), 0);
    EXPECT_STREQ(fmtreg_output_format_name(out), "ffm");
    fmtreg_output_set_pb(out, sink.pb);
    ASSERT_NE(fmtreg_output_new_stream(out, v), nullptr);
    ASSERT_EQ(fmtreg_write_header(out), 0);
    AVPacket *p = make_packet(40, 0, 0, 9);
    ASSERT_EQ(fmtreg_write_packet(out, p), 0);
    ASSERT_EQ(fmtreg_write_trailer(out), 0);
    fmtreg_output_free(&out);

    std::vector<AVPacket *> back;
    ffm_stream_record r;
    EXPECT_EQ(read_all(sink.data, &back, &r), AVERROR_EOF);
    ASSERT_EQ(back.size(), 1u);
    // 0 is the library's value for AVMEDIA_TYPE_VIDEO.
    EXPECT_EQ(r.codec_type, 0);
    EXPECT_EQ(r.codec_id, AV_CODEC_ID_MPEG1VIDEO);
    EXPECT_EQ(r.bit_rate, 200000);
    EXPECT_EQ(r.quality, 7);
    EXPECT_EQ(r.time_base_num, 1);
    EXPECT_EQ(r.time_base_den, 25);
    EXPECT_EQ(r.width, 352);
    EXPECT_EQ(r.height, 288);
    EXPECT_EQ(r.gop_size, 12);
    EXPECT_EQ(r.pix_fmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(r.qmin, 2);
    EXPECT_EQ(r.qmax, 31);
    EXPECT_EQ(r.max_qdiff, 3);
    EXPECT_FLOAT_EQ(r.qcompress, 0.5f);
    EXPECT_FLOAT_EQ(r.qblur, 0.25f);
    // rc_eq and rc_buffer_aggressivity are never set on the context, yet these values are expected
    // in the record.
    EXPECT_STREQ(r.rc_eq, "tex^qComp");
    EXPECT_EQ(r.rc_max_rate, 300000);
    EXPECT_FLOAT_EQ((float)r.i_quant_factor, -0.8f);
    EXPECT_EQ(r.max_b_frames, 2);
    EXPECT_DOUBLE_EQ(r.rc_buffer_aggressivity, 1.0);
    EXPECT_EQ(r.thread_count, 1);
    free_packets(back);
    av_packet_free(&p);

    // A second open names the demuxer outright and checks that the extradata and the width reach
    // the stream's codec parameters.
    MemSource src(sink.data);
    fmtreg_input *in = nullptr;
    ASSERT_EQ(fmtreg_input_open(&in, "x", &ffm_demuxer, nullptr, src.pb), 0);
    ASSERT_EQ(in->streams[0]->par->extradata_size, 5);
    EXPECT_EQ(memcmp(in->streams[0]->par->extradata, extra, 5), 0);
    EXPECT_EQ(in->streams[0]->par->width, 352);
    fmtreg_input_close(&in);
    avcodec_free_context(&v);
}

TEST_F(FfmFormat, OtherStreamTypesAreRefused)
{
    AVCodecContext *d = avcodec_alloc_context3(nullptr);
    d->codec_type = AVMEDIA_TYPE_SUBTITLE;
    MemSink sink;
    fmtreg_output *out = nullptr;
    ASSERT_EQ(fmtreg_output_alloc(&out, "ffm", nullptr), 0);
    fmtreg_output_set_pb(out, sink.pb);
    // Adding the subtitle stream succeeds; the refusal only comes when the header is written.
    ASSERT_NE(fmtreg_output_new_stream(out, d), nullptr);
    EXPECT_LT(fmtreg_write_header(out), 0);
    fmtreg_output_free(&out);
    avcodec_free_context(&d);
}

TEST_F(FfmFormat, PacketSizeOtherThan286IsRefused)
{
    AVCodecContext *enc = open_encoder(AV_CODEC_ID_ADPCM_MS, 16000, 2);
    std::vector<AVPacket *> pkts = encode_sine(enc, 2);
    std::vector<uint8_t> feed = write_feed(enc, pkts, nullptr);
    // Overwrites the packet-size field of the header (bytes 4 to 7) with 4096.
    AV_WB32(feed.data() + 4, 4096);
    std::vector<AVPacket *> back;
    testing::internal::CaptureStdout();
    // The demuxer refuses the header and prints the function name and the bad size to stdout, so
    // stdout is captured to check both.
    EXPECT_EQ(read_all(feed, &back), AVERROR_INVALIDDATA);
    std::string outtext = testing::internal::GetCapturedStdout();
    EXPECT_NE(outtext.find("ffm_read_header"), std::string::npos);
    EXPECT_NE(outtext.find(",4096"), std::string::npos);
    EXPECT_TRUE(back.empty());
    free_packets(pkts);
    avcodec_free_context(&enc);
}

TEST_F(FfmFormat, ProbeAndSeek)
{
    AVProbeData pd = {};
    uint8_t buf[8 + AVPROBE_PADDING_SIZE] = {'F', 'F', 'M', '1'};
    pd.buf = buf;
    pd.buf_size = 8;
    int score = 0;
    EXPECT_EQ(fmtreg_probe_demuxer(&pd, &score), &ffm_demuxer);
    // Four matching bytes are enough for a score one above FMTREG_PROBE_SCORE_MAX; once the fourth
    // byte changes, no demuxer matches.
    EXPECT_EQ(score, FMTREG_PROBE_SCORE_MAX + 1);
    buf[3] = '2';
    EXPECT_EQ(fmtreg_probe_demuxer(&pd, &score), nullptr);

    AVCodecContext *enc = open_encoder(AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 2);
    std::vector<AVPacket *> pkts = encode_sine(enc, 10);
    std::vector<uint8_t> feed = write_feed(enc, pkts, nullptr);
    MemSource src(feed);
    fmtreg_input *in = nullptr;
    ASSERT_EQ(fmtreg_input_open(&in, "x", nullptr, nullptr, src.pb), 0);
    // 6 * 249 = 1494 samples at 16 kHz is exactly 93375 us, so t6 is the pts of packet 6. The pts
    // of packet 7 is 1743 samples, 108937.5 us, which rounds to 108938.
    int64_t t6 = kStart + av_rescale(6 * 249, 1000000, 16000);
    ASSERT_EQ(fmtreg_seek(in, 0, t6, 0), 0);
    AVPacket *p = av_packet_alloc();
    ASSERT_EQ(fmtreg_read_packet(in, p), 0);
    EXPECT_EQ(p->pts, t6);
    EXPECT_EQ(memcmp(p->data, pkts[6]->data, 256), 0);
    av_packet_unref(p);
    // A time between two packets: backward gives the earlier one.
    ASSERT_EQ(fmtreg_seek(in, 0, t6 + 5, FMTREG_SEEK_BACKWARD), 0);
    ASSERT_EQ(fmtreg_read_packet(in, p), 0);
    EXPECT_EQ(p->pts, t6);
    av_packet_unref(p);
    // Forward gives the later one.
    ASSERT_EQ(fmtreg_seek(in, 0, t6 + 5, 0), 0);
    ASSERT_EQ(fmtreg_read_packet(in, p), 0);
    EXPECT_EQ(p->pts, kStart + av_rescale(7 * 249, 1000000, 16000));
    av_packet_free(&p);
    fmtreg_input_close(&in);
    free_packets(pkts);
    avcodec_free_context(&enc);
}

TEST_F(FfmFormat, WriteErrorsOfTheOutputAreReported)
{
    AVCodecContext *enc = open_encoder(AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 2);
    std::vector<AVPacket *> pkts = encode_sine(enc, 3);
    uint8_t *buf = static_cast<uint8_t *>(av_malloc(4096));
    int calls = 0;
    // The write callback counts its calls through opaque and fails from the third call on. Each
    // flush is one 286-byte write, so the header and packet 0 use calls 1 and 2, and the flush of
    // packet 1 is call 3, which returns EPIPE.
    AVIOContext *pb = avio_alloc_context(
        buf, 4096, 1, &calls, nullptr,
        [](void *opaque, uint8_t *, int size) -> int {
            return ++*static_cast<int *>(opaque) > 2 ? AVERROR(EPIPE) : size;
        },
        nullptr);
    fmtreg_output *out = nullptr;
    ASSERT_EQ(fmtreg_output_alloc(&out, "ffm", nullptr), 0);
    fmtreg_output_set_pb(out, pb);
    ASSERT_NE(fmtreg_output_new_stream(out, enc), nullptr);
    ASSERT_EQ(fmtreg_write_header(out), 0);
    EXPECT_EQ(fmtreg_write_packet(out, pkts[0]), 0);
    EXPECT_EQ(fmtreg_write_packet(out, pkts[1]), AVERROR(EPIPE));
    fmtreg_output_free(&out);
    // The buffer is freed through pb->buffer, not buf, because avio may have replaced it, and
    // avio_context_free does not free it.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
    free_packets(pkts);
    avcodec_free_context(&enc);
}

}  // namespace
