// Raw ADPCM formats "stm", "ymh" (and the unregistered "g726"): the muxer
// writes each packet's bytes as they are and flushes; the demuxer reads
// block alignment x 256 bytes per packet and stamps it with its position in
// samples per channel. Chosen by name or file extension only (no probe).
#include "encoder/rawadpcm.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

#define RAWADPCM_MAX_CHANNELS 64

// Feeds block alignment and packet timestamps in this file. A 0 result leaves raw_read_packet with
// no timestamps and makes pcm_read_seek fail. Example: 4-bit IMA WAV in stereo gives 4 x 2 / 8 = 1
// byte per block; in mono it gives 4 / 8 = 0.
int rawadpcm_get_bits_per_sample(enum AVCodecID codec_id)
{
    switch (codec_id) {
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_S16LE_PLANAR:
        return 16;
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_PCM_ZORK:
        return 8;
    case AV_CODEC_ID_PCM_S24LE:
    case AV_CODEC_ID_PCM_S24BE:
    case AV_CODEC_ID_PCM_U24LE:
    case AV_CODEC_ID_PCM_U24BE:
    case AV_CODEC_ID_PCM_S24DAUD:
        return 24;
    case AV_CODEC_ID_PCM_S32LE:
    case AV_CODEC_ID_PCM_S32BE:
    case AV_CODEC_ID_PCM_U32LE:
    case AV_CODEC_ID_PCM_U32BE:
    case AV_CODEC_ID_PCM_F32BE:
    case AV_CODEC_ID_PCM_F32LE:
        return 32;
    case AV_CODEC_ID_PCM_F64BE:
    case AV_CODEC_ID_PCM_F64LE:
        return 64;
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_CT:
    case AV_CODEC_ID_ADPCM_YAMAHA:
    case AV_CODEC_ID_ADPCM_SBPRO_4:
        return 4;
    case AV_CODEC_ID_ADPCM_SBPRO_3:
        return 3;
    case AV_CODEC_ID_ADPCM_G726:
    case AV_CODEC_ID_ADPCM_SBPRO_2:
        return 2;
    default:
        return 0;
    }
}

// Returns 16 for the three ADPCM codec ids as well as for S16, as the header describes. Any other
// value gives 0.
int rawadpcm_get_bits_per_sample_format(int sample_fmt)
{
    switch (sample_fmt) {
    case AV_SAMPLE_FMT_U8:
        return 8;
    case AV_SAMPLE_FMT_S16:
        return 16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
        return 32;
    case AV_SAMPLE_FMT_DBL:
        return 64;
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_YAMAHA:
        return 16;
    default:
        return 0;
    }
}

// Gives no framing and ignores timestamps. The flush after each packet passes the bytes straight
// to the AVIOContext, and any error the AVIOContext has recorded so far is returned.
static int raw_write_packet(fmtreg_output *s, AVPacket *pkt)
{
    if (pkt->size > 0)
        avio_write(s->pb, pkt->data, pkt->size);
    avio_flush(s->pb);
    return s->pb->error < 0 ? s->pb->error : 0;
}

// Builds the only stream, index 0, from the caller's parameters, because a raw file carries none.
// ap must not be NULL here, since its fields are read directly.
static int raw_read_header(fmtreg_input *s, fmtreg_input_params *ap)
{
    fmtreg_stream *st = fmtreg_input_new_stream(s, 0);
    if (!st)
        return AVERROR(ENOMEM);

    // The format's own codec is the default; a forced audio codec in ap replaces it.
    enum AVCodecID codec = (enum AVCodecID)s->iformat->raw_codec_id;
    if (ap->audio_codec_id != AV_CODEC_ID_NONE)
        codec = ap->audio_codec_id;
    // 0 channels means mono. Example: IMA WAV at 8000 Hz with 2 channels gives block_align 4 x 2 /
    // 8 = 1 and a time base of 1/8000.
    int channels = ap->channels ? ap->channels : 1;
    // The time base is 1 / sample rate: a rate of 0 has no time base.
    if (ap->sample_rate <= 0 || channels < 0 || channels > RAWADPCM_MAX_CHANNELS)
        return AVERROR(EINVAL);

    AVCodecParameters *par = st->par;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = codec;
    par->sample_rate = ap->sample_rate;
    // Clears any layout the stream already had before it takes the default order for the channel
    // count.
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, channels);
    par->bits_per_coded_sample = rawadpcm_get_bits_per_sample(codec);
    par->block_align = par->bits_per_coded_sample * channels / 8;
    fmtreg_stream_set_pts_info(st, 64, 1, ap->sample_rate);
    return 0;
}

// Each packet is 256 blocks, so packets from the same file are the same size apart from a shorter
// one at the end.
static int raw_read_packet(fmtreg_input *s, AVPacket *pkt)
{
    const AVCodecParameters *par = s->streams[0]->par;
    // A stream of less than 8 bits per sample frame (mono 4-bit ADPCM, G.726)
    // has block alignment 0; it is read in 256-byte packets all the same.
    int align = par->block_align > 0 ? par->block_align : 1;
    int64_t pos = avio_tell(s->pb);

    // A short read at the end still yields a packet. Only 0 bytes or an error counts as end or
    // failure, and both are reported as EIO.
    int ret = av_get_packet(s->pb, pkt, align * RAWADPCM_PACKET_BLOCKS);
    if (ret <= 0) {
        if (ret == 0)
            av_packet_unref(pkt);
        return AVERROR(EIO);
    }
    pkt->stream_index = 0;
    // The byte offset is turned into sample frames, which are time-base units because the time
    // base is 1/sample_rate. Example: mono 4-bit, pos 256 gives 256 x 8 / 4 = 512. Stereo 4-bit,
    // pos 512 gives 512.
    int64_t bits = (int64_t)par->bits_per_coded_sample * par->ch_layout.nb_channels;
    if (bits > 0 && pos >= 0) {
        pkt->pts = pkt->dts = av_rescale_rnd(pos, 8, bits, AV_ROUND_DOWN);   // whole samples
    } else {
        pkt->pts = pkt->dts = AV_NOPTS_VALUE;
    }
    return ret;
}

// Maps a timestamp to a byte position that lands on a block boundary, then seeks pb past
// data_offset. cur_dts is set to the time of the block actually reached.
static int pcm_read_seek(fmtreg_input *s, int stream_index, int64_t timestamp, int flags)
{
    fmtreg_stream *st = s->streams[stream_index];
    const AVCodecParameters *par = st->par;
    int64_t block_align = par->block_align;
    if (!block_align)
        block_align = (int64_t)rawadpcm_get_bits_per_sample(par->codec_id) *
                      par->ch_layout.nb_channels / 8;
    // A declared bit rate takes precedence; otherwise the byte rate is derived from blocks per
    // second.
    int64_t byte_rate = par->bit_rate > 0 ? par->bit_rate / 8 : block_align * par->sample_rate;
    if (block_align <= 0 || byte_rate <= 0 || st->time_base.num <= 0 || st->time_base.den <= 0)
        return AVERROR(EINVAL);
    // Guards the two products used as the numerator and the denominator of the rescale below.
    if (byte_rate > INT64_MAX / st->time_base.num ||
        (int64_t)st->time_base.den > INT64_MAX / block_align)
        return AVERROR(EINVAL);
    if (timestamp < 0)
        timestamp = 0;

    // The result counts blocks. A backward seek rounds down, so it lands at or before the target;
    // otherwise it rounds up. Example: stereo IMA at 8000 Hz, time base 1/8000, timestamp 4000
    // gives 4000 x 8000 / 8000 = 4000 blocks, which is 4000 bytes.
    int64_t pos = av_rescale_rnd(timestamp, byte_rate * st->time_base.num,
                                 st->time_base.den * block_align,
                                 (flags & FMTREG_SEEK_BACKWARD) ? AV_ROUND_DOWN : AV_ROUND_UP);
    // A position that does not fit comes back as INT64_MIN.
    if (pos < 0 || pos > INT64_MAX / block_align - s->data_offset)
        return AVERROR(EINVAL);
    pos *= block_align;
    // Converts the aligned position back to time, so cur_dts can be earlier or later than the
    // requested timestamp.
    st->cur_dts = av_rescale(pos, st->time_base.den, byte_rate * st->time_base.num);
    int64_t ret = avio_seek(s->pb, pos + s->data_offset, SEEK_SET);
    return ret < 0 ? (int)ret : 0;
}

// Positional fields: the short name doubles as the only extension. There is no MIME type, no
// private data, no video codec, no header, no trailer and no deinit.
#define RAW_MUXER(fmt, long_name, codec)                                        \
    extern const fmtreg_muxer fmt##_muxer = {                                   \
        #fmt, long_name, nullptr, #fmt, 0, codec, AV_CODEC_ID_NONE,             \
        FMTREG_FLAG_NOTIMESTAMPS, nullptr, raw_write_packet, nullptr, nullptr,  \
    };
// read_probe is NULL, so these demuxers are never probed. They are found only by name or
// extension.
#define RAW_DEMUXER(fmt, long_name, codec)                                      \
    extern const fmtreg_demuxer fmt##_demuxer = {                               \
        #fmt, long_name, #fmt, 0, FMTREG_FLAG_GENERIC_INDEX, codec, nullptr,    \
        raw_read_header, raw_read_packet, nullptr, pcm_read_seek,               \
    };

RAW_MUXER(stm, "adpcm stm  format", AV_CODEC_ID_ADPCM_IMA_WAV)
RAW_DEMUXER(stm, "adpcm stm  format", AV_CODEC_ID_ADPCM_IMA_WAV)
RAW_MUXER(ymh, "adpcm ymh  format", AV_CODEC_ID_ADPCM_MS)
RAW_DEMUXER(ymh, "adpcm ymh  format", AV_CODEC_ID_ADPCM_MS)
RAW_MUXER(g726, "adpcm g726  format", AV_CODEC_ID_ADPCM_G726)
RAW_DEMUXER(g726, "adpcm g726  format", AV_CODEC_ID_ADPCM_G726)

int rawadpcm_register(void)
{
    int ret;
    // Stops at the first failure. Entries registered before it stay registered, and calling again
    // is harmless because re-registering the same descriptor is a no-op.
    if ((ret = fmtreg_register_muxer(&ymh_muxer)) < 0 ||
        (ret = fmtreg_register_demuxer(&ymh_demuxer)) < 0 ||
        (ret = fmtreg_register_muxer(&stm_muxer)) < 0 ||
        (ret = fmtreg_register_demuxer(&stm_demuxer)) < 0)
        return ret;
    return 0;
}
