// Raw ADPCM formats "stm" and "ymh": registration, bits per sample, the
// muxer writing exactly the packet bytes, the demuxer's packet sizes, times
// and seek, and round trips through the library's ADPCM encoders/decoders.
#include "encoder/formatregistry.h"
#include "encoder/rawadpcm.h"
#include "support/enc_audio.h"
#include "support/enc_memio.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/opt.h>
}
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Fixture: empties the format registry and registers only the raw ADPCM formats, so every test
// sees just "ymh" and "stm" and nothing left over from another suite. The order and count checks
// in RegistrationNamesAndOrder rely on this reset.
class RawAdpcm : public ::testing::Test {
protected:
    void SetUp() override
    {
        fmtreg_unregister_all();
        ASSERT_EQ(rawadpcm_register(), 0);
    }
};

// Plain test without the fixture, since rawadpcm_get_bits_per_sample needs no registry. The last
// row holds codecs with no fixed bits per sample (MP2, NONE, IMA QT), for which the function must
// give 0.
TEST(RawAdpcmBits, BitsPerCodedSample)
{
    const struct {
        AVCodecID id;
        int bits;
    } table[] = {
        {AV_CODEC_ID_PCM_S16LE, 16}, {AV_CODEC_ID_PCM_S16BE, 16}, {AV_CODEC_ID_PCM_U16LE, 16},
        {AV_CODEC_ID_PCM_U16BE, 16}, {AV_CODEC_ID_PCM_S16LE_PLANAR, 16},
        {AV_CODEC_ID_PCM_S8, 8}, {AV_CODEC_ID_PCM_U8, 8}, {AV_CODEC_ID_PCM_MULAW, 8},
        {AV_CODEC_ID_PCM_ALAW, 8}, {AV_CODEC_ID_PCM_ZORK, 8},
        {AV_CODEC_ID_PCM_S24LE, 24}, {AV_CODEC_ID_PCM_S24BE, 24}, {AV_CODEC_ID_PCM_U24LE, 24},
        {AV_CODEC_ID_PCM_U24BE, 24}, {AV_CODEC_ID_PCM_S24DAUD, 24},
        {AV_CODEC_ID_PCM_S32LE, 32}, {AV_CODEC_ID_PCM_S32BE, 32}, {AV_CODEC_ID_PCM_U32LE, 32},
        {AV_CODEC_ID_PCM_U32BE, 32}, {AV_CODEC_ID_PCM_F32BE, 32}, {AV_CODEC_ID_PCM_F32LE, 32},
        {AV_CODEC_ID_PCM_F64BE, 64}, {AV_CODEC_ID_PCM_F64LE, 64},
        {AV_CODEC_ID_ADPCM_IMA_WAV, 4}, {AV_CODEC_ID_ADPCM_MS, 4}, {AV_CODEC_ID_ADPCM_CT, 4},
        {AV_CODEC_ID_ADPCM_YAMAHA, 4}, {AV_CODEC_ID_ADPCM_SBPRO_4, 4},
        {AV_CODEC_ID_ADPCM_SBPRO_3, 3},
        {AV_CODEC_ID_ADPCM_G726, 2}, {AV_CODEC_ID_ADPCM_SBPRO_2, 2},
        {AV_CODEC_ID_MP2, 0}, {AV_CODEC_ID_NONE, 0}, {AV_CODEC_ID_ADPCM_IMA_QT, 0},
    };
    // avcodec_get_name puts the codec's name into the failure message, so a wrong row is easy to
    // find.
    for (const auto &t : table)
        EXPECT_EQ(rawadpcm_get_bits_per_sample(t.id), t.bits) << avcodec_get_name(t.id);
}

// The same function is given both sample formats and codec IDs. ADPCM IMA WAV, MS and Yamaha give
// 16, while G726, the planar S16P and NONE give 0.
TEST(RawAdpcmBits, BitsPerSampleFormat)
{
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_SAMPLE_FMT_U8), 8);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_SAMPLE_FMT_S16), 16);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_SAMPLE_FMT_S32), 32);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_SAMPLE_FMT_FLT), 32);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_SAMPLE_FMT_DBL), 64);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_CODEC_ID_ADPCM_IMA_WAV), 16);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_CODEC_ID_ADPCM_MS), 16);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_CODEC_ID_ADPCM_YAMAHA), 16);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_CODEC_ID_ADPCM_G726), 0);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_SAMPLE_FMT_NONE), 0);
    EXPECT_EQ(rawadpcm_get_bits_per_sample_format(AV_SAMPLE_FMT_S16P), 0);
}

// Iteration returns the muxers and demuxers in registration order, ymh first and then stm, and
// then null. Each long name has two spaces before "format". g726_muxer exists as an object but is
// never registered.
TEST_F(RawAdpcm, RegistrationNamesAndOrder)
{
    unsigned it = 0;
    EXPECT_EQ(fmtreg_muxer_iterate(&it), &ymh_muxer);
    EXPECT_EQ(fmtreg_muxer_iterate(&it), &stm_muxer);
    EXPECT_EQ(fmtreg_muxer_iterate(&it), nullptr);
    it = 0;
    EXPECT_EQ(fmtreg_demuxer_iterate(&it), &ymh_demuxer);
    EXPECT_EQ(fmtreg_demuxer_iterate(&it), &stm_demuxer);
    EXPECT_STREQ(stm_muxer.long_name, "adpcm stm  format");
    EXPECT_STREQ(ymh_demuxer.long_name, "adpcm ymh  format");
    EXPECT_STREQ(g726_muxer.long_name, "adpcm g726  format");
    EXPECT_EQ(stm_muxer.audio_codec, AV_CODEC_ID_ADPCM_IMA_WAV);
    EXPECT_EQ(ymh_demuxer.raw_codec_id, AV_CODEC_ID_ADPCM_MS);
    EXPECT_EQ(stm_demuxer.read_probe, nullptr);
    // By name or extension; "g726" is not registered.
    EXPECT_EQ(fmtreg_guess_muxer(nullptr, "/tmp/a.stm", nullptr), &stm_muxer);
    EXPECT_EQ(fmtreg_guess_muxer(nullptr, "/tmp/a.ymh", nullptr), &ymh_muxer);
    EXPECT_EQ(fmtreg_guess_muxer("g726", "/tmp/a.g726", nullptr), nullptr);
    EXPECT_EQ(fmtreg_find_demuxer("g726"), nullptr);
    // Registering a muxer that is already in the registry returns 0, and the count loop below
    // proves it was not added a second time.
    EXPECT_EQ(fmtreg_register_muxer(&stm_muxer), 0);    // again: no duplicate
    it = 0;
    int n = 0;
    while (fmtreg_muxer_iterate(&it))
        n++;
    EXPECT_EQ(n, 2);
}

// "g726" selects no output at all: not ours, and not the media library's
// muxer of that name either; by name or by extension.
TEST_F(RawAdpcm, G726SelectsNoOutput)
{
    // The upper-case extension checks that matching ignores case and still finds no muxer.
    struct Case {
        const char *format, *file;
    } cases[] = {{"g726", nullptr}, {"g726", "/tmp/a.raw"}, {nullptr, "/tmp/a.g726"}, {nullptr, "/tmp/A.G726"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format ? c.format : "-") + " " + (c.file ? c.file : "-"));
        fmtreg_output *oc = nullptr;
        // A refused allocation returns AVERROR_MUXER_NOT_FOUND and leaves the output pointer null.
        EXPECT_EQ(AVERROR_MUXER_NOT_FOUND, fmtreg_output_alloc(&oc, c.format, c.file));
        EXPECT_EQ(nullptr, oc);
        fmtreg_output_free(&oc);
    }
    // The names next to it still work.
    fmtreg_output *oc = nullptr;
    ASSERT_EQ(0, fmtreg_output_alloc(&oc, nullptr, "/tmp/a.stm"));
    EXPECT_EQ(&stm_muxer, oc->oformat);
    fmtreg_output_free(&oc);
}

// Opens the library's encoder for id with its first sample format and a time base of 1/rate. The
// block_size option of 256 makes each packet one 256-byte block. The caller frees the context with
// avcodec_free_context.
AVCodecContext *open_encoder(AVCodecID id, int rate, int channels)
{
    const AVCodec *c = avcodec_find_encoder(id);
    AVCodecContext *enc = avcodec_alloc_context3(c);
    enc->sample_rate = rate;
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->sample_fmt = c->sample_fmts[0];
    enc->time_base = AVRational{1, rate};
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "block_size", "256", 0);
    EXPECT_EQ(avcodec_open2(enc, c, &opts), 0);
    av_dict_free(&opts);
    return enc;
}

// Test signal at half of full scale, at 300 Hz on channel 0 and 500 Hz on channel 1, evaluated at
// sample n. The decoded check below scales it by 32767 to use it as the reference.
double sine(int64_t n, int rate, int ch)
{
    return 0.5 * std::sin(2 * M_PI * (300.0 + 200.0 * ch) * (double)n / rate);
}

// Encodes blocks frames of frame_size samples each, and each frame starts where the last one
// ended. The encoder is never flushed, so the round trip relies on each frame giving its packet
// straight away. The caller owns the returned packets and frees each one.
std::vector<AVPacket *> encode_sine(AVCodecContext *enc, int blocks)
{
    std::vector<AVPacket *> out;
    AVFrame *f = av_frame_alloc();
    for (int b = 0; b < blocks; b++) {
        // The start sample b * frame_size keeps the sine continuous across block boundaries.
        EXPECT_EQ(enc_fill_s16_frame(f, enc, (int64_t)b * enc->frame_size, sine), 0);
        f->pts = (int64_t)b * enc->frame_size;
        EXPECT_EQ(avcodec_send_frame(enc, f), 0);
        av_frame_unref(f);
        AVPacket *p = av_packet_alloc();
        // Each received packet stays in the vector and a fresh one is allocated for the next
        // receive. The single unused packet left after the loop is freed below.
        while (avcodec_receive_packet(enc, p) == 0) {
            out.push_back(p);
            p = av_packet_alloc();
        }
        av_packet_free(&p);
    }
    av_frame_free(&f);
    return out;
}

struct RoundTrip {
    const char *format;
    AVCodecID codec;
    int rate;
    int channels;
};

// Inherits from RawAdpcm so that each parameter set also gets the registry reset in SetUp.
class RawRoundTrip : public RawAdpcm, public ::testing::WithParamInterface<RoundTrip> {};

// The encoder's 256-byte blocks give a file of 256-byte blocks; reading it
// back gives the same blocks, stamped with their sample position, which the
// library's decoder turns back into the sine.
TEST_P(RawRoundTrip, WriteReadDecode)
{
    const RoundTrip &rt = GetParam();
    AVCodecContext *enc = open_encoder(rt.codec, rt.rate, rt.channels);
    std::vector<AVPacket *> pkts = encode_sine(enc, 8);
    ASSERT_EQ(pkts.size(), 8u);

    MemSink sink;
    fmtreg_output *out = nullptr;
    // No format name is given, so the muxer is chosen by the file extension and then checked by
    // name.
    ASSERT_EQ(fmtreg_output_alloc(&out, nullptr, (std::string("/tmp/x.") + rt.format).c_str()), 0);
    ASSERT_STREQ(fmtreg_output_format_name(out), rt.format);
    fmtreg_output_set_pb(out, sink.pb);
    ASSERT_NE(fmtreg_output_new_stream(out, enc), nullptr);
    ASSERT_EQ(fmtreg_write_header(out), 0);
    std::vector<uint8_t> expect;
    for (AVPacket *p : pkts) {
        ASSERT_EQ(fmtreg_write_packet(out, p), 0);
        expect.insert(expect.end(), p->data, p->data + p->size);
    }
    ASSERT_EQ(fmtreg_write_trailer(out), 0);
    fmtreg_output_free(&out);
    EXPECT_EQ(sink.data, expect);
    // sink.writes records the size of each write. Eight writes of 256 bytes mean each packet goes
    // out as one write, with no header or trailer bytes.
    EXPECT_EQ(sink.writes, std::vector<int>(8, 256));

    MemSource src(sink.data);
    fmtreg_input *in = nullptr;
    fmtreg_input_params ap = {};
    ap.sample_rate = rt.rate;
    ap.channels = rt.channels;
    // A raw file carries no header, so the sample rate and channel count come from ap. The demuxer
    // is chosen from the name "x.stm", and the next line checks which one was found.
    ASSERT_EQ(fmtreg_input_open(&in, (std::string("x.") + rt.format).c_str(), nullptr, &ap, src.pb), 0);
    ASSERT_EQ(in->iformat, fmtreg_find_demuxer(rt.format));
    const AVCodecParameters *par = in->streams[0]->par;
    EXPECT_EQ(par->codec_id, rt.codec);
    EXPECT_EQ(par->bits_per_coded_sample, 4);
    // Stereo streams get a block alignment of 1 and mono streams get 0.
    EXPECT_EQ(par->block_align, rt.channels == 2 ? 1 : 0);
    EXPECT_EQ(in->streams[0]->time_base.den, rt.rate);

    const AVCodec *dc = avcodec_find_decoder(rt.codec);
    AVCodecContext *dec = avcodec_alloc_context3(dc);
    avcodec_parameters_to_context(dec, par);
    // The block alignment is set after copying the parameters. This makes the decoder treat each
    // 256-byte packet as one block.
    dec->block_align = 256;
    ASSERT_EQ(avcodec_open2(dec, dc, nullptr), 0);
    AVPacket *p = av_packet_alloc();
    AVFrame *f = av_frame_alloc();
    std::vector<int16_t> pcm;
    int k = 0;
    int ret;
    while ((ret = fmtreg_read_packet(in, p)) >= 0) {
        ASSERT_EQ(p->size, 256);
        // The time is counted in samples per channel: 256 bytes are 2048 bits, or 512 four-bit
        // samples. For stereo that gives 256 per packet, for mono 512, so k = 3 in stereo is 768.
        EXPECT_EQ(p->pts, (int64_t)k * 256 * 8 / (4 * rt.channels));
        EXPECT_EQ(memcmp(p->data, pkts[k]->data, 256), 0);
        ASSERT_EQ(avcodec_send_packet(dec, p), 0);
        while (avcodec_receive_frame(dec, f) == 0) {
            // Samples are gathered interleaved whether the decoder gives planar or packed frames,
            // so index i holds channel i % channels.
            for (int i = 0; i < f->nb_samples; i++)
                for (int c = 0; c < rt.channels; c++)
                    pcm.push_back(av_sample_fmt_is_planar((AVSampleFormat)f->format)
                                      ? reinterpret_cast<int16_t *>(f->extended_data[c])[i]
                                      : reinterpret_cast<int16_t *>(f->data[0])[i * rt.channels + c]);
            av_frame_unref(f);
        }
        av_packet_unref(p);
        k++;
    }
    // The end of the data shows up as AVERROR(EIO), not as AVERROR_EOF.
    EXPECT_EQ(ret, AVERROR(EIO));
    EXPECT_EQ(k, 8);
    ASSERT_EQ(pcm.size(), (size_t)8 * enc->frame_size * rt.channels);
    double sig = 0, err = 0;
    for (size_t i = 0; i < pcm.size(); i++) {
        double ref = 32767 * sine((int64_t)(i / rt.channels), rt.rate, (int)(i % rt.channels));
        sig += ref * ref;
        err += (pcm[i] - ref) * (pcm[i] - ref);
    }
    // Signal-to-noise ratio in decibels. Over 20 dB means the error power is under 1% of the
    // signal power.
    EXPECT_GT(10 * std::log10(sig / err), 20.0);

    av_frame_free(&f);
    av_packet_free(&p);
    avcodec_free_context(&dec);
    fmtreg_input_close(&in);
    for (AVPacket *q : pkts)
        av_packet_free(&q);
    avcodec_free_context(&enc);
}

INSTANTIATE_TEST_SUITE_P(Formats, RawRoundTrip,
                         ::testing::Values(RoundTrip{"stm", AV_CODEC_ID_ADPCM_IMA_WAV, 16000, 2},
                                           RoundTrip{"stm", AV_CODEC_ID_ADPCM_IMA_WAV, 8000, 1},
                                           RoundTrip{"ymh", AV_CODEC_ID_ADPCM_MS, 16000, 2},
                                           RoundTrip{"ymh", AV_CODEC_ID_ADPCM_MS, 8000, 1}));

TEST_F(RawAdpcm, StereoPacketTimesAndSeek)
{
    // Each byte holds its 256-byte block index, so the first byte of a packet shows which block
    // was read. 200 blocks give 51200 bytes.
    std::vector<uint8_t> d(256 * 200);
    for (size_t i = 0; i < d.size(); i++)
        d[i] = (uint8_t)(i / 256);
    MemSource src(d);
    fmtreg_input *in = nullptr;
    fmtreg_input_params ap = {};
    ap.sample_rate = 16000;
    ap.channels = 2;
    ASSERT_EQ(fmtreg_input_open(&in, "a.stm", &stm_demuxer, &ap, src.pb), 0);
    AVPacket *p = av_packet_alloc();
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(fmtreg_read_packet(in, p), 256);
        EXPECT_EQ(p->pts, 256 * k);          // k x 256 x 8 / (4 x 2)
        EXPECT_EQ(p->pos, 256 * k);
        av_packet_unref(p);
    }
    // One second at 1/16000, no bit rate: a = 1, r = 16000 -> byte 16000.
    ASSERT_EQ(fmtreg_seek(in, 0, 16000, 0), 0);
    // After the seek the stream's current time equals the requested 16000.
    EXPECT_EQ(in->streams[0]->cur_dts, 16000);
    ASSERT_EQ(fmtreg_read_packet(in, p), 256);
    EXPECT_EQ(p->pos, 16000);
    EXPECT_EQ(p->pts, 16000);
    // Byte 16000 lies in block 62, since 16000 / 256 = 62.5 and the cast cuts it to 62.
    EXPECT_EQ(p->data[0], (uint8_t)(16000 / 256));
    av_packet_unref(p);
    // A negative time counts as 0.
    ASSERT_EQ(fmtreg_seek(in, 0, -5, FMTREG_SEEK_BACKWARD), 0);
    ASSERT_EQ(fmtreg_read_packet(in, p), 256);
    EXPECT_EQ(p->pos, 0);
    av_packet_free(&p);
    fmtreg_input_close(&in);
}

// A forced codec replaces the ADPCM default. For 16-bit stereo PCM the block alignment is 2 bytes
// times 2 channels, which is 4.
TEST_F(RawAdpcm, ForcedCodecSetsAlignmentAndTimes)
{
    MemSource src(std::vector<uint8_t>(4096, 7));
    fmtreg_input *in = nullptr;
    fmtreg_input_params ap = {};
    ap.sample_rate = 8000;
    ap.channels = 2;
    ap.audio_codec_id = AV_CODEC_ID_PCM_S16LE;
    ASSERT_EQ(fmtreg_input_open(&in, "a.stm", &stm_demuxer, &ap, src.pb), 0);
    EXPECT_EQ(in->streams[0]->par->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(in->streams[0]->par->block_align, 4);
    AVPacket *p = av_packet_alloc();
    // With this forced codec the packets are 1024 bytes, not the 256 seen for ADPCM.
    ASSERT_EQ(fmtreg_read_packet(in, p), 1024);
    av_packet_unref(p);
    ASSERT_EQ(fmtreg_read_packet(in, p), 1024);
    EXPECT_EQ(p->pts, 256);                  // 1024 x 8 / (16 x 2)
    av_packet_free(&p);
    fmtreg_input_close(&in);
}

TEST_F(RawAdpcm, TimesAreWholeSamplesRoundedDown)
{
    // The position in samples per channel is cut, never rounded up, where
    // a packet does not end on a whole sample frame.
    struct Case {
        const char *what;
        AVCodecID forced;
        int channels;
        int64_t pts;   // of the packet at byte 256
    } cases[] = {
        {"sb 2.6-bit mono", AV_CODEC_ID_ADPCM_SBPRO_3, 1, 682},   // 2048 / 3 = 682.67
        {"4-bit, three channels", AV_CODEC_ID_NONE, 3, 170},      // 2048 / 12 = 170.67
    };
    for (const Case &c : cases) {
        MemSource src(std::vector<uint8_t>(2048, 3));
        fmtreg_input *in = nullptr;
        fmtreg_input_params ap = {};
        ap.sample_rate = 8000;
        ap.channels = c.channels;
        ap.audio_codec_id = c.forced;
        ASSERT_EQ(fmtreg_input_open(&in, "a.stm", &stm_demuxer, &ap, src.pb), 0) << c.what;
        AVPacket *p = av_packet_alloc();
        ASSERT_EQ(fmtreg_read_packet(in, p), 256) << c.what;
        EXPECT_EQ(p->pts, 0) << c.what;
        av_packet_unref(p);
        ASSERT_EQ(fmtreg_read_packet(in, p), 256) << c.what;
        EXPECT_EQ(p->pos, 256) << c.what;
        EXPECT_EQ(p->pts, c.pts) << c.what;
        // The demuxer stamps dts with the same value as pts.
        EXPECT_EQ(p->dts, c.pts) << c.what;
        av_packet_free(&p);
        fmtreg_input_close(&in);
    }
}

TEST_F(RawAdpcm, ChannelsZeroMeansOne)
{
    MemSource src(std::vector<uint8_t>(1000, 1));
    fmtreg_input *in = nullptr;
    fmtreg_input_params ap = {};
    ap.sample_rate = 8000;
    // ap.channels is left at 0 from the zero initializer, and the demuxer is given explicitly
    // instead of by extension.
    ASSERT_EQ(fmtreg_input_open(&in, "a.ymh", &ymh_demuxer, &ap, src.pb), 0);
    EXPECT_EQ(in->streams[0]->par->ch_layout.nb_channels, 1);
    // Mono 4-bit has block alignment 0: read in 256-byte packets all the same.
    AVPacket *p = av_packet_alloc();
    ASSERT_EQ(fmtreg_read_packet(in, p), 256);
    av_packet_unref(p);
    ASSERT_EQ(fmtreg_read_packet(in, p), 256);
    EXPECT_EQ(p->pts, 512);                  // 256 x 8 / 4
    av_packet_free(&p);
    fmtreg_input_close(&in);
}

}  // namespace
