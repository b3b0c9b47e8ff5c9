// Header-less "rtp" muxer: the payload cutting of an RTP muxer for samples
// (PCM, mu-law, A-law and the ADPCM codecs), MPEG audio, MPEG transport
// stream and raw chunks, each payload written without an RTP header and
// flushed on its own (one datagram on a UDP output). No RTCP is ever sent.
// The video, AMR and AAC payloaders are not offered: the system never sends
// those codecs, and the header refuses them after its checks.
#include "encoder/rtpraw.h"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}
#include <cstdio>
#include <cstring>

#define TS_PACKET_SIZE 188

// Accepts more codecs than have payloaders. The video, AMR and AAC ids pass here so that the
// header's checks run, and are then refused further down.
static bool codec_accepted(enum AVCodecID id)
{
    switch (id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_MPEG4:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_YAMAHA:
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_MPEG2TS:
        return true;
    default:
        return false;
    }
}

// Bytes of one sample frame for the sample paths, 0 for other codecs.
static int sample_size(const AVCodecParameters *par)
{
    int ch = par->ch_layout.nb_channels;
    switch (par->codec_id) {
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_YAMAHA:
        return 2 * ch;
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
        return ch;
    default:
        return 0;
    }
}

// Writes buf as one payload with no RTP header and flushes it. The sequence, packet and octet
// counters advance even when the write fails; the AVIOContext's recorded error is returned. marker
// is not used.
int rtpraw_send_data(fmtreg_output *s, const uint8_t *buf, int len, int marker)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s->priv_data);
    avio_write(s->pb, buf, len);
    avio_flush(s->pb);
    rtp->seq++;
    rtp->packet_count++;
    rtp->octet_count += (uint32_t)len;
    return s->pb->error < 0 ? s->pb->error : 0;
}

// Needs exactly one stream and a pb with a max_packet_size, for example a UDP output. The buffer
// is sized to that packet, and the usable payload is the packet minus RTPRAW_HEADER_SIZE.
static int rtp_write_header(fmtreg_output *s)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s->priv_data);
    if (s->nb_streams != 1)
        return AVERROR(EINVAL);
    fmtreg_stream *st = s->streams[0];
    const AVCodecParameters *par = st->par;

    if (!codec_accepted(par->codec_id)) {
        av_log(nullptr, AV_LOG_ERROR, "Unsupported codec %x\n", (unsigned)par->codec_id);
        return AVERROR(EINVAL);
    }
    int m = s->pb ? s->pb->max_packet_size : 0;
    if (m <= RTPRAW_HEADER_SIZE)
        return AVERROR(EIO);
    // Frees a buffer left by an earlier call, so running the header again does not leak it.
    av_freep(&rtp->buf);
    rtp->buf = static_cast<uint8_t *>(av_malloc(m));
    if (!rtp->buf)
        return AVERROR(ENOMEM);
    rtp->max_payload_size = m - RTPRAW_HEADER_SIZE;

    rtp->max_frames_per_packet = 0;
    // Example for audio: max_delay 100000 us at 8000 Hz with a frame_size of 160 gives 100000 x
    // 8000 / (160 x 1000000) = 5 frames.
    if (s->max_delay > 0) {
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            if (par->frame_size == 0 || par->sample_rate <= 0)
                av_log(nullptr, AV_LOG_ERROR, "Cannot respect max delay: frame size = 0\n");
            else
                rtp->max_frames_per_packet =
                    (int)av_rescale_rnd(s->max_delay, par->sample_rate,
                                        (int64_t)1000000 * par->frame_size, AV_ROUND_DOWN);
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            AVRational tb = st->enc ? st->enc->time_base : st->time_base;
            if (tb.num > 0 && tb.den > 0)
                rtp->max_frames_per_packet = (int)av_rescale_q(s->max_delay, AVRational{1, 1000000}, tb);
        }
    }
    // MP2, MP3 and MPEG-TS return below with this 90 kHz time base still set. Other audio is
    // switched to 1/sample_rate further on.
    fmtreg_stream_set_pts_info(st, 32, 1, 90000);

    switch (par->codec_id) {
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        // Reserves 4 bytes at the front of buf for the header that rtp_send_mpegaudio writes.
        rtp->buf_ptr = rtp->buf + 4;
        return 0;
    case AV_CODEC_ID_MPEG2TS: {
        // Rounds the payload down to whole 188-byte transport packets. Example: 1460 gives 7 x 188
        // = 1316.
        int n = (rtp->max_payload_size / TS_PACKET_SIZE) * TS_PACKET_SIZE;
        if (n < TS_PACKET_SIZE)
            n = TS_PACKET_SIZE;
        if (n > m) // the buffer holds at most m bytes
            return AVERROR(EINVAL);
        rtp->max_payload_size = n;
        rtp->buf_ptr = rtp->buf;
        return 0;
    }
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
        // These checks still run, but the codec is refused after them.
        if (!rtp->max_frames_per_packet)
            rtp->max_frames_per_packet = 12;
        if (1 + rtp->max_frames_per_packet + (par->codec_id == AV_CODEC_ID_AMR_NB ? 31 : 61) >
            rtp->max_payload_size) {
            av_log(nullptr, AV_LOG_ERROR, "RTP max payload size too small for AMR\n");
            return AVERROR(EINVAL);
        }
        if (par->ch_layout.nb_channels != 1) {
            av_log(nullptr, AV_LOG_ERROR, "Only mono is supported\n");
            return AVERROR(EINVAL);
        }
        break;
    default:
        break;
    }
    rtp->num_frames = 0;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
        if (par->sample_rate <= 0)
            return AVERROR(EINVAL);
        fmtreg_stream_set_pts_info(st, 32, 1, par->sample_rate);
    }
    // Resets the write position, which may have been left at buf + 4 by an earlier header call.
    rtp->buf_ptr = rtp->buf;

    switch (par->codec_id) {
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_H263:
    case AV_CODEC_ID_H263P:
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_AMR_NB:
    case AV_CODEC_ID_AMR_WB:
    case AV_CODEC_ID_AAC:
        av_log(nullptr, AV_LOG_ERROR, "rtp: no payloader for codec %x\n", (unsigned)par->codec_id);
        return AVERROR_PATCHWELCOME;
    default:
        break;
    }
    // MP2 and MP3 already returned above, so the exclusion here has no effect on them. What it
    // does is refuse sample codecs whose layout has no channels.
    int ss = sample_size(par);
    if (ss == 0 && par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id != AV_CODEC_ID_MP2 &&
        par->codec_id != AV_CODEC_ID_MP3)
        return AVERROR(EINVAL);         // no channels: no sample size
    // Ensures chunk in rtp_send_samples is at least one sample frame and therefore never 0.
    if (ss > rtp->max_payload_size)
        return AVERROR(EINVAL);         // not one sample frame fits a payload
    return 0;
}

// Sends whole sample frames of s bytes, as many as fit in each payload.
static int rtp_send_samples(fmtreg_output *s1, const uint8_t *buf1, int size, int s)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s1->priv_data);
    int ret;

    if (size % s) {
        av_log(nullptr, AV_LOG_ERROR, "rtp: packet of %d bytes is not whole samples of %d\n", size, s);
        return AVERROR(EINVAL);
    }
    int chunk = (rtp->max_payload_size / s) * s;
    while (size > 0) {
        int len = size < chunk ? size : chunk;
        // Each chunk is copied into buf before it is sent, so one payload never holds more than
        // max_payload_size bytes.
        rtp->buf_ptr = rtp->buf;
        memcpy(rtp->buf_ptr, buf1, len);
        if ((ret = rtpraw_send_data(s1, rtp->buf, len, 0)) < 0)
            return ret;
        buf1 += len;
        size -= len;
    }
    return 0;
}

// MPEG audio behind a 4-byte header: frames aggregated, large ones fragmented.
static int rtp_send_mpegaudio(fmtreg_output *s1, const uint8_t *buf1, int size)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s1->priv_data);
    int ret;
    int len = (int)(rtp->buf_ptr - rtp->buf);

    // Sends the frames already collected first, so that a fragmented frame never shares a payload
    // with them.
    if (len + size > rtp->max_payload_size && len > 4) {
        if ((ret = rtpraw_send_data(s1, rtp->buf, len, 0)) < 0)
            return ret;
        rtp->buf_ptr = rtp->buf + 4;
    }
    // Example: a 3000-byte frame with max_payload_size 1400 goes out as 1396, 1396 and 208 bytes
    // at offsets 0, 1396 and 2792. The offset is stored big-endian in header bytes 2 and 3, and
    // bytes 0 and 1 are zero.
    if (size > rtp->max_payload_size - 4) {
        int offset = 0;
        while (size > 0) {
            len = rtp->max_payload_size - 4;
            if (len > size)
                len = size;
            rtp->buf[0] = 0;
            rtp->buf[1] = 0;
            AV_WB16(rtp->buf + 2, (unsigned)offset);
            memcpy(rtp->buf + 4, buf1, len);
            if ((ret = rtpraw_send_data(s1, rtp->buf, len + 4, 0)) < 0)
                return ret;
            size -= len;
            buf1 += len;
            offset += len;
        }
    } else {
        // The header is zeroed only when the first frame of a new payload arrives.
        if (rtp->buf_ptr == rtp->buf + 4)
            memset(rtp->buf, 0, 4);
        memcpy(rtp->buf_ptr, buf1, size);
        rtp->buf_ptr += size;
    }
    return 0;
}

// Fills buf across calls up to max_payload_size, which is a whole number of transport packets, and
// sends it when full. The loop runs while at least 188 bytes remain.
static int rtp_send_mpegts_raw(fmtreg_output *s1, const uint8_t *buf1, int size)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s1->priv_data);
    int ret;
    while (size >= TS_PACKET_SIZE) {
        int len = rtp->max_payload_size - (int)(rtp->buf_ptr - rtp->buf);
        if (len > size)
            len = size;
        memcpy(rtp->buf_ptr, buf1, len);
        buf1 += len;
        size -= len;
        rtp->buf_ptr += len;
        int out_len = (int)(rtp->buf_ptr - rtp->buf);
        if (out_len >= rtp->max_payload_size) {
            if ((ret = rtpraw_send_data(s1, rtp->buf, out_len, 0)) < 0)
                return ret;
            rtp->buf_ptr = rtp->buf;
        }
    }
    return 0;
}

// The fallback for the accepted codecs that have no special path, such as MPEG-4 video. It sends
// slices of the caller's data directly, without copying them into buf.
static int rtp_send_raw(fmtreg_output *s1, const uint8_t *buf1, int size)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s1->priv_data);
    int ret;
    while (size > 0) {
        int len = size < rtp->max_payload_size ? size : rtp->max_payload_size;
        if ((ret = rtpraw_send_data(s1, buf1, len, 0)) < 0)
            return ret;
        buf1 += len;
        size -= len;
    }
    return 0;
}

static int rtp_write_packet(fmtreg_output *s, AVPacket *pkt)
{
    const AVCodecParameters *par = s->streams[0]->par;
    const uint8_t *buf = pkt->data;
    int size = pkt->size;

    printf("rtp_write_packet:%d\n", size);
    // An empty packet is allowed and sends nothing, but a non-empty one must have data.
    if (size < 0 || (size > 0 && !buf))
        return AVERROR(EINVAL);
    switch (par->codec_id) {
    case AV_CODEC_ID_PCM_S16BE:
    case AV_CODEC_ID_PCM_S16LE:
    case AV_CODEC_ID_PCM_U16BE:
    case AV_CODEC_ID_PCM_U16LE:
    case AV_CODEC_ID_ADPCM_IMA_WAV:
    case AV_CODEC_ID_ADPCM_MS:
    case AV_CODEC_ID_ADPCM_YAMAHA:
    case AV_CODEC_ID_PCM_S8:
    case AV_CODEC_ID_PCM_U8:
    case AV_CODEC_ID_PCM_MULAW:
    case AV_CODEC_ID_PCM_ALAW:
        // The header has already ensured that sample_size is above 0 and no larger than the
        // payload.
        return rtp_send_samples(s, buf, size, sample_size(par));
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
        return rtp_send_mpegaudio(s, buf, size);
    case AV_CODEC_ID_MPEG2TS:
        return rtp_send_mpegts_raw(s, buf, size);
    default:
        return rtp_send_raw(s, buf, size);
    }
}

// Frees only the buffer. av_freep sets the pointer to NULL, so a later rtp_deinit frees nothing
// twice.
static int rtp_write_trailer(fmtreg_output *s)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s->priv_data);
    av_freep(&rtp->buf);
    rtp->buf_ptr = nullptr;
    return 0;
}

static void rtp_deinit(fmtreg_output *s)
{
    RTPRawContext *rtp = static_cast<RTPRawContext *>(s->priv_data);
    av_freep(&rtp->buf);
    rtp->buf_ptr = nullptr;
}

// The zeroed private data starts with buf as NULL. There is no extension or MIME type, so the
// muxer is chosen only by the name "rtp". A flags value of 0 means packets need timestamps.
extern const fmtreg_muxer rtpraw_muxer = {
    "rtp",
    "RTP output format",
    nullptr,
    nullptr,
    (int)sizeof(RTPRawContext),
    AV_CODEC_ID_PCM_MULAW,
    AV_CODEC_ID_NONE,
    0,
    rtp_write_header,
    rtp_write_packet,
    rtp_write_trailer,
    rtp_deinit,
};
