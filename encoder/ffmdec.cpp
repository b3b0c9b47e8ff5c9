// FFM demuxer with 286-byte packets. read_header parses the header block and
// the stream records; read_packet alternates between a frame header and its
// data (read_state), loading 286-byte packets as the payload runs out and
// resynchronising on the packet sync word. A feed file with a write index is
// read as a ring (the data after the write index wraps to the first packet).
// Every field read is checked before use; bad input gives a negative AVERROR.
#include "encoder/ffm.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/intfloat.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}
#include <cmath>
#include <cstdio>
#include <cstring>

// Upper bounds a stream record may declare: a sample rate or channel count outside them, or longer
// extradata, makes read_record fail with AVERROR_INVALIDDATA instead of reaching the codec
// parameters.
#define FFM_MAX_CHANNELS 64
#define FFM_MAX_SAMPLE_RATE (1 << 24)
#define FFM_MAX_EXTRADATA (1 << 20)

// Only the four-byte tag is checked; a match scores one above the registry's maximum.
static int ffm_probe(const AVProbeData *p)
{
    if (p->buf_size >= 4 && !memcmp(p->buf, "FFM1", 4))
        return FMTREG_PROBE_SCORE_MAX + 1;
    return 0;
}

// Keeps pos within the data packets, from the first (286) to the start of the last full one
// (file_size - 286). For file_size 2860 that range is 286..2574. A file under 572 bytes has hi
// below 286, so the second test wins and 286 comes back.
static int64_t clamp_pos(const FFMContext *ffm, int64_t pos)
{
    int64_t hi = ffm->file_size - FFM_PACKET_SIZE;
    if (pos > hi)
        pos = hi;
    if (pos < FFM_PACKET_SIZE)
        pos = FFM_PACKET_SIZE;
    return pos;
}

// The dts of the packet at pos (clamped into the data packets).
static int64_t get_dts(fmtreg_input *s, int64_t pos)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    AVIOContext *pb = s->pb;
    // The seek is not checked and neither is the sync word: the eight bytes after the sync and
    // fill fields (offset 4) are taken as the dts.
    avio_seek(pb, clamp_pos(ffm, pos), SEEK_SET);
    avio_skip(pb, 4);
    return (int64_t)avio_rb64(pb);
}

// A seekable feed file with a write index: find where the live data ends.
static void adjust_write_index(fmtreg_input *s)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    AVIOContext *pb = s->pb;
    // pos_max is the start of the next-to-last packet; pos_min 0 is clamped to the first data
    // packet by get_dts.
    int64_t pos_min = 0, pos_max = ffm->file_size - 2 * FFM_PACKET_SIZE;
    // get_dts moves the read position, so it is saved here and restored at end for read_header to
    // continue from.
    int64_t ptr = avio_tell(pb);

    // Fewer than three packets (the header block plus two) leaves the header's write index as it
    // is.
    if (pos_max < FFM_PACKET_SIZE)
        goto end;
    // The saturating subtraction keeps a dts near INT64_MIN from wrapping; a margin of 100000 us
    // (0.1 s) is allowed.
    if (av_sat_sub64(get_dts(s, pos_max), 100000) > get_dts(s, pos_min))
        goto end;   // the file has not wrapped: the live data ends at the write index
    ffm->write_index = FFM_PACKET_SIZE;
    {
        int64_t pts_start = get_dts(s, pos_max);
        if (av_sat_sub64(pts_start, 100000) <= get_dts(s, pos_min)) {
            for (;;) {
                // Midpoint rounded down to a packet boundary: pos_min 0 and pos_max 2860 give 2860
                // / 572 = 5, so 5 * 286 = 1430. The loop ends when the midpoint no longer moves
                // past pos_min.
                int64_t newpos = ((pos_max + pos_min) / (2 * FFM_PACKET_SIZE)) * FFM_PACKET_SIZE;
                if (newpos == pos_min)
                    break;
                int64_t newpts = get_dts(s, newpos);
                if (av_sat_sub64(newpts, 100000) <= pts_start) {
                    pos_max = newpos;
                    pts_start = newpts;
                } else {
                    pos_min = newpos;
                }
            }
            // The write index becomes 286 plus the pos_max the search ended on.
            ffm->write_index += pos_max;
        }
    }
end:
    avio_seek(pb, ptr, SEEK_SET);
}

static int read_record(AVIOContext *pb, fmtreg_stream *st, ffm_stream_record *r)
{
    AVCodecParameters *par = st->par;
    uint8_t b[33];

    // Zeroed first, so the fields of the other media type stay 0 in the kept record.
    memset(r, 0, sizeof *r);
    r->codec_id = (int32_t)avio_rb32(pb);
    r->codec_type = avio_r8(pb);
    r->bit_rate = (int32_t)avio_rb32(pb);
    r->quality = (int32_t)avio_rb32(pb);
    r->flags = (int32_t)avio_rb32(pb);
    r->flags2 = (int32_t)avio_rb32(pb);
    r->debug = (int32_t)avio_rb32(pb);
    // avio_rb32 and avio_r8 give no error of their own at the end of input, so end of file is
    // tested after each group of fields.
    if (avio_feof(pb))
        return AVERROR_INVALIDDATA;

    if (r->codec_type == 1) {
        // Audio tail: sample rate big-endian, then channels and frame size little-endian, two
        // bytes each.
        if (avio_read(pb, b, 8) != 8)
            return AVERROR_INVALIDDATA;
        r->sample_rate = (int32_t)AV_RB32(b);
        r->channels = AV_RL16(b + 4);
        r->frame_size = AV_RL16(b + 6);
        if (r->sample_rate <= 0 || r->sample_rate > FFM_MAX_SAMPLE_RATE ||
            r->channels < 1 || r->channels > FFM_MAX_CHANNELS)
            return AVERROR_INVALIDDATA;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->sample_rate = r->sample_rate;
        // Freed before the default layout is set, so any layout the stream already held is
        // released.
        av_channel_layout_uninit(&par->ch_layout);
        av_channel_layout_default(&par->ch_layout, r->channels);
        par->frame_size = r->frame_size;
    } else if (r->codec_type == 0) {
        char rc_eq[FFM_RC_EQ_SIZE];
        r->time_base_num = (int32_t)avio_rb32(pb);
        r->time_base_den = (int32_t)avio_rb32(pb);
        r->width = avio_rb16(pb);
        r->height = avio_rb16(pb);
        r->gop_size = avio_rb16(pb);
        r->pix_fmt = (int32_t)avio_rb32(pb);
        r->qmin = avio_r8(pb);
        r->qmax = avio_r8(pb);
        r->max_qdiff = avio_r8(pb);
        // Stored as the value times 10000, truncated: 5000 reads back as 0.5.
        r->qcompress = avio_rb16(pb) / 10000.0f;
        r->qblur = avio_rb16(pb) / 10000.0f;
        r->bit_rate_tolerance = (int32_t)avio_rb32(pb);
        // Reads up to the NUL, at most 4 * 286 bytes of input, keeping at most 127 characters plus
        // the terminator.
        if (avio_get_str(pb, 4 * FFM_PACKET_SIZE, rc_eq, sizeof rc_eq) < 0)
            return AVERROR_INVALIDDATA;
        av_strlcpy(r->rc_eq, rc_eq, sizeof r->rc_eq);
        r->rc_max_rate = (int32_t)avio_rb32(pb);
        r->rc_min_rate = (int32_t)avio_rb32(pb);
        r->rc_buffer_size = (int32_t)avio_rb32(pb);
        r->i_quant_factor = av_int2double(avio_rb64(pb));
        r->b_quant_factor = av_int2double(avio_rb64(pb));
        r->i_quant_offset = av_int2double(avio_rb64(pb));
        r->b_quant_offset = av_int2double(avio_rb64(pb));
        r->dct_algo = (int32_t)avio_rb32(pb);
        r->strict_std_compliance = (int32_t)avio_rb32(pb);
        r->max_b_frames = (int32_t)avio_rb32(pb);
        r->luma_elim_threshold = (int32_t)avio_rb32(pb);
        r->chroma_elim_threshold = (int32_t)avio_rb32(pb);
        r->mpeg_quant = (int32_t)avio_rb32(pb);
        r->intra_dc_precision = (int32_t)avio_rb32(pb);
        r->me_method = (int32_t)avio_rb32(pb);
        r->mb_decision = (int32_t)avio_rb32(pb);
        r->nsse_weight = (int32_t)avio_rb32(pb);
        r->frame_skip_cmp = (int32_t)avio_rb32(pb);
        r->rc_buffer_aggressivity = av_int2double(avio_rb64(pb));
        r->codec_tag = avio_rb32(pb);
        r->thread_count = avio_r8(pb);
        if (avio_feof(pb) || r->time_base_num <= 0 || r->time_base_den <= 0)
            return AVERROR_INVALIDDATA;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->width = r->width;
        par->height = r->height;
        // A pixel format with no descriptor becomes AV_PIX_FMT_NONE in the parameters; the record
        // keeps the raw number.
        par->format = av_pix_fmt_desc_get((enum AVPixelFormat)r->pix_fmt) ? r->pix_fmt : AV_PIX_FMT_NONE;
        par->codec_tag = r->codec_tag;
    } else {
        return AVERROR_INVALIDDATA;
    }
    // The same for the codec ID: an unknown ID gives AV_CODEC_ID_NONE, while r->codec_id holds
    // what was read.
    par->codec_id = avcodec_descriptor_get((enum AVCodecID)r->codec_id)
                        ? (enum AVCodecID)r->codec_id : AV_CODEC_ID_NONE;
    par->bit_rate = r->bit_rate;

    if (r->flags & FFM_GLOBAL_HEADER) {
        // Length prefix of the extradata. A zero length reads nothing; anything over 1 MiB is
        // rejected before allocation.
        uint32_t n = avio_rb32(pb);
        if (avio_feof(pb) || n > FFM_MAX_EXTRADATA)
            return AVERROR_INVALIDDATA;
        if (n > 0) {
            // Padded and zeroed, as decoders may read past extradata_size.
            par->extradata = static_cast<uint8_t *>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata)
                return AVERROR(ENOMEM);
            par->extradata_size = (int)n;
            if (avio_read(pb, par->extradata, (int)n) != (int)n)
                return AVERROR_INVALIDDATA;
        }
    }
    return 0;
}

static int ffm_read_header(fmtreg_input *s, fmtreg_input_params *ap)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    AVIOContext *pb = s->pb;
    ffm_file_header h;
    int ret = AVERROR_INVALIDDATA;
    int line = 0;

    // The 24-byte header is read straight into the struct; its static_asserts pin the layout, and
    // the big-endian fields are decoded with AV_RB*.
    if (avio_read(pb, reinterpret_cast<unsigned char *>(&h), sizeof h) != (int)sizeof h ||
        memcmp(h.tag, "FFM1", 4)) {
        line = __LINE__;
        goto fail;
    }
    ffm->packet_size = (int32_t)AV_RB32(h.packet_size);
    // This path leaves without going through fail and prints the size that was read.
    if (ffm->packet_size != FFM_PACKET_SIZE) {
        printf("%s,%d,%d\n", "ffm_read_header", __LINE__, ffm->packet_size);
        return AVERROR_INVALIDDATA;
    }
    ffm->write_index = (int64_t)AV_RB64(h.write_index);
    // A nonzero write index must point past the header block, to the first data packet or later.
    if (ffm->write_index < 0 || (ffm->write_index > 0 && ffm->write_index < FFM_PACKET_SIZE)) {
        line = __LINE__;
        goto fail;
    }
    // Without a known size, file_size is INT64_MAX. That disables ring wrapping at end of file,
    // turns ffm_read_seek into ENOSYS and removes the load limit in ffm_read_data.
    if (!(pb->seekable & AVIO_SEEKABLE_NORMAL) || avio_size(pb) < 0) {
        ffm->file_size = INT64_MAX;
    } else {
        ffm->file_size = avio_size(pb);
        if (ffm->write_index > ffm->file_size) {
            line = __LINE__;
            goto fail;
        }
        // Only a feed file with a write index is searched for its real end.
        if (ffm->write_index)
            adjust_write_index(s);
    }

    {
        uint32_t nb_streams = AV_RB32(h.nb_streams);
        if (nb_streams > FMTREG_MAX_STREAMS) {
            line = __LINE__;
            goto fail;
        }
        for (uint32_t i = 0; i < nb_streams; i++) {
            fmtreg_stream *st = fmtreg_input_new_stream(s, 0);
            if (!st) {
                ret = AVERROR(ENOMEM);
                line = __LINE__;
                goto fail;
            }
            // Packet times are in microseconds, matching the format's timestamps.
            fmtreg_stream_set_pts_info(st, 64, 1, 1000000);
            // Stream i's record is kept in rec[i] for ffm_get_stream_record.
            if ((ret = read_record(pb, st, &ffm->rec[i])) < 0) {
                line = __LINE__;
                goto fail;
            }
        }
    }

    // Skip to the first data packet.
    {
        int64_t pos = avio_tell(pb);
        // Bytes to the next multiple of 286: pos 300 gives 286 - 14 = 272, landing on 572; pos 572
        // gives 0.
        int64_t rest = (FFM_PACKET_SIZE - pos % FFM_PACKET_SIZE) % FFM_PACKET_SIZE;
        if (pos < 0 || (rest && avio_skip(pb, rest) < 0)) {
            ret = AVERROR_INVALIDDATA;
            line = __LINE__;
            goto fail;
        }
    }
    // An empty payload with first_packet set makes the first packet load enter at its frame
    // offset.
    ffm->packet_ptr = ffm->packet;
    ffm->packet_end = ffm->packet;
    ffm->frame_offset = 0;
    ffm->dts = 0;
    ffm->read_state = 0;
    ffm->first_packet = 1;
    return 0;

fail:
    printf("%s,%d\n", "ffm_read_header", line);
    // ret keeps a specific error (such as ENOMEM from allocation); otherwise the default is
    // AVERROR_INVALIDDATA.
    return ret < 0 ? ret : AVERROR_INVALIDDATA;
}

// 1 when size bytes can be read now; AVERROR_EOF at the end of a file
// without a write index; AVERROR(EAGAIN) when the data is not there yet.
static int ffm_is_avail_data(fmtreg_input *s, int size)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    // size counts payload bytes, and len is what is still buffered in the current packet.
    int64_t len = ffm->packet_end - ffm->packet_ptr;
    int64_t pos, avail;

    if (size <= len)
        return 1;
    pos = avio_tell(s->pb);
    if (!ffm->write_index) {
        if (pos == ffm->file_size)
            return AVERROR_EOF;
        avail = ffm->file_size - pos;
    } else {
        // In a ring, the reader standing at the write index has caught up with the writer, so it
        // waits with EAGAIN.
        if (pos == ffm->write_index)
            return AVERROR(EAGAIN);
        else if (pos < ffm->write_index)
            avail = ffm->write_index - pos;
        else
            avail = (ffm->file_size - pos) + (ffm->write_index - FFM_PACKET_SIZE);
    }
    if (avail < 0)
        return AVERROR_INVALIDDATA;
    // Whole packets are converted to payload: pos 572 and write index 1430 give 858 bytes, 3
    // packets, 816 payload bytes plus len.
    avail = (avail / FFM_PACKET_SIZE) * FFM_PAYLOAD_SIZE + len;
    return size <= avail ? 1 : AVERROR(EAGAIN);
}

// state starts with the two bytes already read. Bytes are shifted in one at a time until state
// equals the sync word; on success the stream is left just past the byte that made it match.
static int ffm_resync(fmtreg_input *s, uint32_t state)
{
    av_log(nullptr, AV_LOG_ERROR, "resyncing\n");
    while (state != FFM_PACKET_ID) {
        if (avio_feof(s->pb)) {
            av_log(nullptr, AV_LOG_ERROR, "cannot find FFM syncword\n");
            return AVERROR_INVALIDDATA;
        }
        state = (state << 8) | avio_r8(s->pb);
    }
    return 0;
}

// Copies size payload bytes into buf, loading packets as needed. header: the
// bytes start a frame header (a packet that begins a stream is entered at its
// frame offset). Returns the bytes read or a negative error.
static int ffm_read_data(fmtreg_input *s, uint8_t *buf, int size, int header)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    AVIOContext *pb = s->pb;
    const int size1 = size;
    int64_t last_pos = -1;
    // Packet loads allowed in one call: a ring file is passed at most once.
    int64_t loads_left = ffm->file_size == INT64_MAX ? INT64_MAX
                                                     : ffm->file_size / FFM_PACKET_SIZE + 2;

    while (size > 0) {
        int64_t len = ffm->packet_end - ffm->packet_ptr;
        if (len < 0)
            return AVERROR_INVALIDDATA;
        if (len == 0) {
            ffm_packet_header h;
            // A ring file wraps at its end to the first data packet.
            if (ffm->write_index && avio_tell(pb) == ffm->file_size)
                avio_seek(pb, FFM_PACKET_SIZE, SEEK_SET);
        retry_read:
            if (loads_left-- <= 0)
                return AVERROR_INVALIDDATA;
            // At end of input the loop stops, and the short count it returns is treated as invalid
            // data by the callers.
            if (avio_feof(pb))
                break;
            unsigned id = avio_rb16(pb);
            if (id != FFM_PACKET_ID) {
                if (ffm_resync(s, id) < 0)
                    return AVERROR_INVALIDDATA;
                // The position after a resync limits how far the step back below may go.
                last_pos = avio_tell(pb);
            }
            // The sync field is filled in by hand because the sync word was consumed above; the
            // other 12 header bytes and the 272-byte payload are read in place.
            AV_WB16(h.sync, FFM_PACKET_ID);
            if (avio_read(pb, h.fill, FFM_HEADER_SIZE - 2) != FFM_HEADER_SIZE - 2 ||
                avio_read(pb, ffm->packet, FFM_PAYLOAD_SIZE) != FFM_PAYLOAD_SIZE)
                return AVERROR_INVALIDDATA;
            int fill = AV_RB16(h.fill);
            int frame_offset = AV_RB16(h.frame_offset);
            ffm->dts = (int64_t)AV_RB64(h.dts);
            if (fill > FFM_PAYLOAD_SIZE)
                return AVERROR_INVALIDDATA;
            // The fill bytes at the end of the payload are excluded: fill 22 leaves 250 usable
            // bytes.
            ffm->packet_end = ffm->packet + (FFM_PAYLOAD_SIZE - fill);
            ffm->packet_ptr = ffm->packet;
            // After open, after a seek, or at a packet marked as a stream's first, reading must
            // begin at a frame header, so the frame offset decides the entry point.
            if (ffm->first_packet || (frame_offset & FFM_FIRST_PACKET_BIT)) {
                if (!frame_offset) {
                    // No frame begins here: go back for one that does, but
                    // never behind the point a resync found.
                    int64_t here = avio_tell(pb);
                    // Stepping back 572 bytes from the end of this packet reaches the start of the
                    // previous one. This is done only when that packet is a data packet, never the
                    // header block, and each retry uses up a load.
                    if (here >= 3LL * FFM_PACKET_SIZE) {
                        int64_t back = 2LL * FFM_PACKET_SIZE;
                        if (last_pos >= 0 && here - last_pos < back)
                            back = here - last_pos;
                        if (back > 0) {
                            avio_seek(pb, -back, SEEK_CUR);
                            goto retry_read;
                        }
                    }
                    // Nothing can be read from this packet; the empty payload and the return of 0
                    // bytes make the caller fail this read.
                    ffm->packet_end = ffm->packet_ptr;
                    return 0;
                }
                ffm->first_packet = 0;
                // The low 15 bits must point inside the packet and past its 14-byte header.
                if ((frame_offset & 0x7FFF) < FFM_HEADER_SIZE ||
                    (frame_offset & 0x7FFF) > FFM_PACKET_SIZE) {
                    ffm->packet_end = ffm->packet_ptr;
                    return AVERROR_INVALIDDATA;
                }
                // The offset is relative to the packet start, so the header is subtracted: offset
                // 30 gives payload byte 16.
                ffm->packet_ptr = ffm->packet + (frame_offset & 0x7FFF) - FFM_HEADER_SIZE;
                if (ffm->packet_ptr > ffm->packet_end) {
                    ffm->packet_end = ffm->packet_ptr = ffm->packet;
                    return AVERROR_INVALIDDATA;
                }
                // A data read has no frame header to enter at, so it stops here with the bytes
                // copied so far.
                if (!header)
                    break;
            }
            continue;
        }
        if (len > size)
            len = size;
        memcpy(buf, ffm->packet_ptr, (size_t)len);
        buf += len;
        ffm->packet_ptr += len;
        size -= (int)len;
        // The frame-header entry rule applies only until the first bytes are copied.
        header = 0;
    }
    return size1 - size;
}

static int ffm_read_packet(fmtreg_input *s, AVPacket *pkt)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    int ret, size, duration, flags;
    int64_t pts, dts;

    switch (ffm->read_state) {
    case 0:
        // The header's largest size (20 bytes) must be available before anything is consumed, so
        // EAGAIN leaves the reader unchanged for a retry.
        if ((ret = ffm_is_avail_data(s, FFM_FRAME_HEADER_SIZE + 4)) < 0)
            return ret;
        if (ffm_read_data(s, ffm->header, FFM_FRAME_HEADER_SIZE, 1) != FFM_FRAME_HEADER_SIZE)
            return AVERROR_INVALIDDATA;
        if ((ffm->header[1] & FFM_FLAG_PTS_DIFF) &&
            ffm_read_data(s, ffm->header + FFM_FRAME_HEADER_SIZE, 4, 0) != 4)
            return AVERROR_INVALIDDATA;
        // The header stays in ffm->header. If the frame data is not there yet, the next call
        // resumes at case 1 without reading the header again.
        ffm->read_state = 1;
        // fall through
    case 1:
        size = (int)AV_RB24(ffm->header + 2);
        if ((ret = ffm_is_avail_data(s, size)) < 0)
            return ret;
        // The stream index is checked before any packet memory is allocated; the state goes back
        // to reading a header.
        if ((unsigned)ffm->header[0] >= s->nb_streams) {
            av_log(nullptr, AV_LOG_ERROR, "invalid stream index %d\n", ffm->header[0]);
            ffm->read_state = 0;
            return AVERROR_INVALIDDATA;
        }
        if ((ret = av_new_packet(pkt, size)) < 0)
            return ret;
        pkt->stream_index = ffm->header[0];
        pkt->pos = avio_tell(s->pb);
        flags = ffm->header[1];
        if (flags & FFM_FLAG_KEY_FRAME)
            pkt->flags |= AV_PKT_FLAG_KEY;
        // Reset before reading, so that after a failed data read the next call begins with a new
        // frame header.
        ffm->read_state = 0;
        if (ffm_read_data(s, pkt->data, size, 0) != size) {
            av_packet_unref(pkt);
            return AVERROR_INVALIDDATA;
        }
        pts = (int64_t)AV_RB64(ffm->header + 8);
        dts = pts;
        if (flags & FFM_FLAG_PTS_DIFF) {
            uint32_t diff = AV_RB32(ffm->header + 16);
            // dts = pts - diff must not drop below INT64_MIN. For example pts 900000 with diff
            // 40000 gives dts 860000.
            if (pts < INT64_MIN + (int64_t)diff) {
                av_packet_unref(pkt);
                return AVERROR_INVALIDDATA;
            }
            dts = pts - (int64_t)diff;
        }
        duration = (int)AV_RB24(ffm->header + 5);
        pkt->pts = pts;
        pkt->dts = dts;
        pkt->duration = duration;
        return 0;
    // An unknown read_state returns 0 without filling pkt.
    default:
        return 0;
    }
}

static int ffm_read_seek(fmtreg_input *s, int stream_index, int64_t wanted, int flags)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    int64_t pos_min, pos_max, pos = 0;

    // Seeking needs a known file size, which a non-seekable input does not have.
    if (ffm->file_size == INT64_MAX)
        return AVERROR(ENOSYS);
    pos_min = FFM_PACKET_SIZE;
    pos_max = ffm->file_size - FFM_PACKET_SIZE;
    while (pos_min <= pos_max) {
        int64_t pts_min = get_dts(s, pos_min);
        int64_t pts_max = get_dts(s, pos_max);
        // Linear interpolation; equal or reversed times (a broken file) give
        // no divisor and fall back to the low end.
        double p = 0.0;
        // The times may span the whole 64-bit range: difference in double
        // (where two near times may round to no difference at all).
        double span = (double)pts_max - (double)pts_min;
        if (pts_max > pts_min && span > 0.0)
            p = (double)(pos_max - pos_min) * ((double)wanted - (double)pts_min) / span;
        // The negated test also catches NaN, which an infinite span or wanted value can produce.
        if (!(p >= 0.0))
            p = 0.0;
        if (p > (double)(pos_max - pos_min))
            p = (double)(pos_max - pos_min);
        pos = ((int64_t)p / FFM_PACKET_SIZE) * FFM_PACKET_SIZE;
        if (pos <= pos_min)
            pos = pos_min;
        else if (pos >= pos_max)
            pos = pos_max;
        int64_t pts = get_dts(s, pos);
        if (pts == wanted)
            goto found;
        else if (pts > wanted)
            pos_max = pos - FFM_PACKET_SIZE;
        else
            pos_min = pos + FFM_PACKET_SIZE;
    }
    // No exact match: pos_max is now the last packet before the time and
    // pos_min the first after it; a backward seek takes the earlier one.
    pos = (flags & FMTREG_SEEK_BACKWARD) ? pos_max : pos_min;
found:
    // Reader state is reset after the seek: first_packet makes the next load enter at a frame
    // header, and read_state restarts at a header.
    if (avio_seek(s->pb, clamp_pos(ffm, pos), SEEK_SET) < 0)
        return AVERROR(EIO);
    ffm->read_state = 0;
    ffm->packet_ptr = ffm->packet_end = ffm->packet;
    ffm->first_packet = 1;
    return 0;
}

const ffm_stream_record *ffm_get_stream_record(const fmtreg_input *s, int index)
{
    // The iformat check makes sure priv_data is an FFMContext before the cast.
    if (!s || s->iformat != &ffm_demuxer || index < 0 || (unsigned)index >= s->nb_streams)
        return nullptr;
    return &static_cast<const FFMContext *>(s->priv_data)->rec[index];
}

extern const fmtreg_demuxer ffm_demuxer = {
    "ffm",
    "FFM (FFserver live feed) format",
    nullptr,
    (int)sizeof(FFMContext),
    0,
    0,
    ffm_probe,
    ffm_read_header,
    ffm_read_packet,
    nullptr,
    ffm_read_seek,
};
