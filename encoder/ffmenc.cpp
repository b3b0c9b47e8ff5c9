// FFM muxer with 286-byte packets. The header block goes out and is flushed at
// write_header; every frame is copied into the packet buffer of FFMContext and
// each full 286-byte packet is written and flushed at once, so the server gets
// each ADPCM block as soon as it is encoded. Runs on the thread that drives the
// output (the encoder thread).
#include "encoder/ffm.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}
#include <cstring>

// Old codec-context defaults for the record fields this library no longer has.
#define FFM_DEFAULT_RC_EQ "tex^qComp"
#define FFM_DEFAULT_ME_METHOD 5             // EPZS
#define FFM_DEFAULT_FRAME_SKIP_CMP 13       // DCTMAX
#define FFM_DEFAULT_RC_BUFFER_AGGRESSIVITY 1.0

// Saturates a 64-bit value into the 32-bit record and header fields: 5,000,000,000 becomes
// 2,147,483,647, and anything below INT32_MIN becomes INT32_MIN.
static int32_t clamp_i32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

// Fills a zeroed record from the stream's codec parameters, then overlays settings from its
// encoder context. Fields that no source sets stay zero from the memset, and the four default
// constants are written for every stream.
void ffm_record_from_stream(const fmtreg_stream *st, ffm_stream_record *rec)
{
    memset(rec, 0, sizeof *rec);
    const AVCodecParameters *par = st->par;
    const AVCodecContext *enc = st->enc;
    AVCodecContext *def = nullptr;
    // Without an encoder context, a temporary one is built from the parameters so the record still
    // gets the library's default encoder settings. If that allocation fails, enc stays null, the
    // overlay below is skipped and those fields stay zero.
    if (!enc) {
        // Defaults of a fresh codec context, with what the parameters say.
        def = avcodec_alloc_context3(nullptr);
        if (def)
            avcodec_parameters_to_context(def, par);
        enc = def;
    }
    rec->codec_id = (int32_t)par->codec_id;
    // The record only tells audio (1) from everything else (0); write_stream_record branches on
    // the parameters' own type, not on this field.
    rec->codec_type = par->codec_type == AVMEDIA_TYPE_AUDIO ? 1 : 0;
    rec->bit_rate = clamp_i32(par->bit_rate);
    rec->sample_rate = par->sample_rate;
    rec->channels = par->ch_layout.nb_channels;
    rec->frame_size = par->frame_size;
    rec->width = par->width;
    rec->height = par->height;
    rec->pix_fmt = par->format;
    rec->codec_tag = par->codec_tag;
    av_strlcpy(rec->rc_eq, FFM_DEFAULT_RC_EQ, sizeof rec->rc_eq);
    rec->me_method = FFM_DEFAULT_ME_METHOD;
    rec->frame_skip_cmp = FFM_DEFAULT_FRAME_SKIP_CMP;
    rec->rc_buffer_aggressivity = FFM_DEFAULT_RC_BUFFER_AGGRESSIVITY;
    // The stream's time base is the fallback. The encoder's replaces it below only when its
    // numerator is positive, so an unset encoder time base never reaches the record.
    rec->time_base_num = st->time_base.num;
    rec->time_base_den = st->time_base.den;
    if (enc) {
        rec->quality = enc->global_quality;
        rec->flags = enc->flags;
        rec->flags2 = enc->flags2;
        rec->debug = enc->debug;
        // Parameters win for frame_size; the encoder's value is used only when the parameters have
        // none, e.g. parameters 0 and encoder 1152 give 1152.
        if (enc->frame_size > 0 && rec->frame_size <= 0)
            rec->frame_size = enc->frame_size;
        if (enc->time_base.num > 0) {
            rec->time_base_num = enc->time_base.num;
            rec->time_base_den = enc->time_base.den;
        }
        rec->gop_size = enc->gop_size;
        rec->qmin = enc->qmin;
        rec->qmax = enc->qmax;
        rec->max_qdiff = enc->max_qdiff;
        rec->qcompress = enc->qcompress;
        rec->qblur = enc->qblur;
        rec->bit_rate_tolerance = enc->bit_rate_tolerance;
        rec->rc_max_rate = clamp_i32(enc->rc_max_rate);
        rec->rc_min_rate = clamp_i32(enc->rc_min_rate);
        rec->rc_buffer_size = enc->rc_buffer_size;
        rec->i_quant_factor = enc->i_quant_factor;
        rec->b_quant_factor = enc->b_quant_factor;
        rec->i_quant_offset = enc->i_quant_offset;
        rec->b_quant_offset = enc->b_quant_offset;
        rec->dct_algo = enc->dct_algo;
        rec->strict_std_compliance = enc->strict_std_compliance;
        rec->max_b_frames = enc->max_b_frames;
        rec->intra_dc_precision = enc->intra_dc_precision;
        rec->mb_decision = enc->mb_decision;
        rec->nsse_weight = enc->nsse_weight;
        rec->thread_count = enc->thread_count;
    }
    // def is null when the stream had its own context, so only the temporary context is freed
    // here.
    avcodec_free_context(&def);
}

// A double goes out as its IEEE bit pattern, big-endian.
static void write_double(AVIOContext *pb, double v)
{
    avio_wb64(pb, av_double2int(v));
}

// Serialises one stream's record, so the order and width of every write here define the layout.
// Audio fills the packed ffm_audio_record and writes it in one block; video is written field by
// field. ffm_write_header rejects other types before any byte is written, so the EINVAL branch is
// never reached from there.
static int write_stream_record(AVIOContext *pb, const fmtreg_stream *st)
{
    ffm_stream_record r;
    ffm_record_from_stream(st, &r);
    if (st->par->codec_type == AVMEDIA_TYPE_AUDIO) {
        ffm_audio_record a;
        AV_WB32(a.codec_id, (uint32_t)r.codec_id);
        a.codec_type = 1;
        AV_WB32(a.bit_rate, (uint32_t)r.bit_rate);
        AV_WB32(a.quality, (uint32_t)r.quality);
        AV_WB32(a.flags, (uint32_t)r.flags);
        AV_WB32(a.flags2, (uint32_t)r.flags2);
        AV_WB32(a.debug, (uint32_t)r.debug);
        AV_WB32(a.sample_rate, (uint32_t)r.sample_rate);
        AV_WL16(a.channels, (uint16_t)r.channels);
        AV_WL16(a.frame_size, (uint16_t)r.frame_size);
        avio_write(pb, reinterpret_cast<const unsigned char *>(&a), sizeof a);
    } else if (st->par->codec_type == AVMEDIA_TYPE_VIDEO) {
        avio_wb32(pb, (uint32_t)r.codec_id);
        avio_w8(pb, 0);
        avio_wb32(pb, (uint32_t)r.bit_rate);
        avio_wb32(pb, (uint32_t)r.quality);
        avio_wb32(pb, (uint32_t)r.flags);
        avio_wb32(pb, (uint32_t)r.flags2);
        avio_wb32(pb, (uint32_t)r.debug);
        avio_wb32(pb, (uint32_t)r.time_base_num);
        avio_wb32(pb, (uint32_t)r.time_base_den);
        avio_wb16(pb, (unsigned)r.width);
        avio_wb16(pb, (unsigned)r.height);
        avio_wb16(pb, (unsigned)r.gop_size);
        avio_wb32(pb, (uint32_t)r.pix_fmt);
        avio_w8(pb, (unsigned)r.qmin);
        avio_w8(pb, (unsigned)r.qmax);
        avio_w8(pb, (unsigned)r.max_qdiff);
        // Ratios go out as fixed point with four decimals: qcompress 0.5 is written as 5000, 0.25
        // as 2500.
        avio_wb16(pb, (unsigned)(int)(r.qcompress * 10000.0));
        avio_wb16(pb, (unsigned)(int)(r.qblur * 10000.0));
        avio_wb32(pb, (uint32_t)r.bit_rate_tolerance);
        avio_put_str(pb, r.rc_eq[0] ? r.rc_eq : FFM_DEFAULT_RC_EQ);
        avio_wb32(pb, (uint32_t)r.rc_max_rate);
        avio_wb32(pb, (uint32_t)r.rc_min_rate);
        avio_wb32(pb, (uint32_t)r.rc_buffer_size);
        write_double(pb, r.i_quant_factor);
        write_double(pb, r.b_quant_factor);
        write_double(pb, r.i_quant_offset);
        write_double(pb, r.b_quant_offset);
        avio_wb32(pb, (uint32_t)r.dct_algo);
        avio_wb32(pb, (uint32_t)r.strict_std_compliance);
        avio_wb32(pb, (uint32_t)r.max_b_frames);
        // ffm_record_from_stream never sets these three fields, so they go out as zero from its
        // memset.
        avio_wb32(pb, (uint32_t)r.luma_elim_threshold);
        avio_wb32(pb, (uint32_t)r.chroma_elim_threshold);
        avio_wb32(pb, (uint32_t)r.mpeg_quant);
        avio_wb32(pb, (uint32_t)r.intra_dc_precision);
        avio_wb32(pb, (uint32_t)r.me_method);
        avio_wb32(pb, (uint32_t)r.mb_decision);
        avio_wb32(pb, (uint32_t)r.nsse_weight);
        avio_wb32(pb, (uint32_t)r.frame_skip_cmp);
        write_double(pb, r.rc_buffer_aggressivity);
        avio_wb32(pb, r.codec_tag);
        avio_w8(pb, (unsigned)r.thread_count);
    } else {
        return AVERROR(EINVAL);
    }
    // Extradata follows only when the record's flags carry FFM_GLOBAL_HEADER. A flagged stream
    // without extradata still gets a zero length word.
    if (r.flags & FFM_GLOBAL_HEADER) {
        int n = st->par->extradata ? st->par->extradata_size : 0;
        avio_wb32(pb, (uint32_t)n);
        if (n > 0)
            avio_write(pb, st->par->extradata, n);
    }
    return 0;
}

// Writes the header block: the FFM1 tag and fixed fields, then one record per stream, zero-padded
// to a whole number of packets and flushed. It also resets the packet state that ffm_write_data
// and flush_packet share, so it must run before any packet.
static int ffm_write_header(fmtreg_output *s)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    AVIOContext *pb = s->pb;
    int ret;

    ffm->packet_size = FFM_PACKET_SIZE;

    int64_t bit_rate = 0;
    // This validation pass runs before any output, so an unsupported stream type leaves nothing
    // written. The total bit rate saturates instead of wrapping.
    for (unsigned i = 0; i < s->nb_streams; i++) {
        enum AVMediaType t = s->streams[i]->par->codec_type;
        if (t != AVMEDIA_TYPE_AUDIO && t != AVMEDIA_TYPE_VIDEO)
            return AVERROR(EINVAL);
        bit_rate = av_sat_add64(bit_rate, s->streams[i]->par->bit_rate);
    }

    ffm_file_header h;
    memcpy(h.tag, "FFM1", 4);
    AV_WB32(h.packet_size, FFM_PACKET_SIZE);
    AV_WB64(h.write_index, 0);
    AV_WB32(h.nb_streams, s->nb_streams);
    AV_WB32(h.bit_rate, (uint32_t)clamp_i32(bit_rate));
    avio_write(pb, reinterpret_cast<const unsigned char *>(&h), sizeof h);

    for (unsigned i = 0; i < s->nb_streams; i++) {
        fmtreg_stream *st = s->streams[i];
        if ((ret = write_stream_record(pb, st)) < 0)
            return ret;
        // Each stream's time base becomes 1/1000000, so fmtreg_write_packet rescales every packet
        // to microseconds before ffm_write_packet sees it.
        fmtreg_stream_set_pts_info(st, 64, 1, 1000000);
    }

    // Zero bytes up to the end of the header block.
    while (avio_tell(pb) % FFM_PACKET_SIZE)
        avio_w8(pb, 0);
    // pb->error is checked because the avio write calls report nothing themselves.
    avio_flush(pb);
    if (pb->error < 0)
        return pb->error;

    // Only FFM_PAYLOAD_SIZE bytes of frame data fit in the buffer; flush_packet builds the packet
    // header separately. first_packet flags the first packet written after the header.
    ffm->packet_ptr = ffm->packet;
    ffm->packet_end = ffm->packet + FFM_PAYLOAD_SIZE;
    ffm->frame_offset = 0;
    ffm->dts = 0;
    ffm->first_packet = 1;
    return 0;
}

// Writes the packet being filled, zero-filled, and flushes the output.
static int flush_packet(fmtreg_output *s)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    AVIOContext *pb = s->pb;
    // fill is the number of unused payload bytes, zeroed here and recorded in the header. It is 0
    // for a packet that ffm_write_data flushes full, and can be positive only for the trailer's
    // last packet.
    int fill = (int)(ffm->packet_end - ffm->packet_ptr);

    memset(ffm->packet_ptr, 0, fill);
    // Each packet must start at a multiple of packet_size, as the header padding arranges. If any
    // other write has moved pb off that grid, the packet is refused rather than written
    // misaligned.
    if (avio_tell(pb) % ffm->packet_size) {
        // Something else wrote to the output: the packet grid is lost.
        av_log(nullptr, AV_LOG_ERROR, "ffm: output position %" PRId64 " off the packet grid\n",
               avio_tell(pb));
        return AVERROR_BUG;
    }
    ffm_packet_header h;
    AV_WB16(h.sync, FFM_PACKET_ID);
    AV_WB16(h.fill, (unsigned)fill);
    AV_WB64(h.dts, (uint64_t)ffm->dts);
    // frame_offset is where the first frame starting in this packet begins, counted from the
    // packet start including FFM_HEADER_SIZE, or 0 if no frame starts here. dts is not reset, so a
    // packet with no frame start repeats the previous dts.
    AV_WB16(h.frame_offset, (unsigned)(ffm->frame_offset | (ffm->first_packet ? FFM_FIRST_PACKET_BIT : 0)));
    avio_write(pb, reinterpret_cast<const unsigned char *>(&h), sizeof h);
    avio_write(pb, ffm->packet, FFM_PAYLOAD_SIZE);
    avio_flush(pb);
    if (pb->error < 0)
        return pb->error;

    // The reset lets the next frame header claim the next packet's frame_offset and dts.
    // first_packet is set only for the first flush after write_header.
    ffm->packet_ptr = ffm->packet;
    ffm->frame_offset = 0;
    ffm->first_packet = 0;
    return 0;
}

// Copies bytes into the packet buffer, flushing every full packet. dts is the
// time of a frame that starts with these bytes (header set).
static int ffm_write_data(fmtreg_output *s, const uint8_t *buf, int size, int64_t dts, int header)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    int ret;

    // Only the first frame header in a packet sets frame_offset and dts: with 100 bytes already
    // queued, the offset is 100 + FFM_HEADER_SIZE. Later frames, and payload calls with header 0,
    // leave both alone.
    if (header && ffm->frame_offset == 0) {
        ffm->frame_offset = (int)(ffm->packet_ptr - ffm->packet) + FFM_HEADER_SIZE;
        ffm->dts = dts;
    }
    // Each pass copies at most the space left and flushes when the packet fills, so a frame larger
    // than the payload spans several packets. A flush error stops the copy midway.
    while (size > 0) {
        int len = (int)(ffm->packet_end - ffm->packet_ptr);
        if (len > size)
            len = size;
        memcpy(ffm->packet_ptr, buf, len);
        ffm->packet_ptr += len;
        buf += len;
        size -= len;
        if (ffm->packet_ptr >= ffm->packet_end && (ret = flush_packet(s)) < 0)
            return ret;
    }
    return 0;
}

static int ffm_write_packet(fmtreg_output *s, AVPacket *pkt)
{
    // The size must fit the 24-bit size field (at most 16,777,215 bytes), and the stream index
    // must fit the one-byte field.
    if (pkt->size < 0 || pkt->size > 0xFFFFFF || (pkt->size > 0 && !pkt->data))
        return AVERROR(EINVAL);
    if (pkt->stream_index < 0 || pkt->stream_index > 255)
        return AVERROR(EINVAL);

    // Times the feed cannot carry are refused: pts - dts goes into 32 bits
    // unsigned, and both times stay within 64 bits once the start is added.
    int64_t dts, pts;
    // pts >= dts is tested first, so the unsigned difference is exact even where the signed one
    // would overflow; pts 1000 and dts 400 give 600. The start time s->timestamp is added to both,
    // e.g. 5,000,000 plus dts 0 gives dts 5,000,000.
    if (pkt->pts < pkt->dts || (uint64_t)pkt->pts - (uint64_t)pkt->dts > UINT32_MAX ||
        __builtin_add_overflow(s->timestamp, pkt->dts, &dts) ||
        __builtin_add_overflow(s->timestamp, pkt->pts, &pts))
        return AVERROR(EINVAL);
    int64_t diff = pkt->pts - pkt->dts;
    // Duration is clamped into its 24-bit field: a negative value becomes 0, and 20,000,000
    // becomes 16,777,215.
    int64_t duration = pkt->duration < 0 ? 0 : pkt->duration > 0xFFFFFF ? 0xFFFFFF : pkt->duration;

    ffm_frame_header h;
    h.stream_index = (uint8_t)pkt->stream_index;
    h.flags = (pkt->flags & AV_PKT_FLAG_KEY) ? FFM_FLAG_KEY_FRAME : 0;
    AV_WB24(h.size, (unsigned)pkt->size);
    AV_WB24(h.duration, (unsigned)duration);
    AV_WB64(h.pts, (uint64_t)pts);
    int header_size = FFM_FRAME_HEADER_SIZE;
    if (pkt->pts != pkt->dts) {
        h.flags |= FFM_FLAG_PTS_DIFF;
        AV_WB32(h.pts_dts_diff, (uint32_t)diff);
        header_size += 4;
    }

    int ret;
    // The header call passes header 1, so a frame that begins a packet records its offset and dts
    // there; the data call passes 0.
    if ((ret = ffm_write_data(s, reinterpret_cast<const uint8_t *>(&h), header_size, dts, 1)) < 0)
        return ret;
    return ffm_write_data(s, pkt->data, pkt->size, dts, 0);
}

// Sends the pending partial packet, zero-padded, if it holds any byte. packet_ptr is null when
// write_header never ran, because the private block starts zeroed.
static int ffm_write_trailer(fmtreg_output *s)
{
    FFMContext *ffm = static_cast<FFMContext *>(s->priv_data);
    int ret;

    if (ffm->packet_ptr && ffm->packet_ptr > ffm->packet && (ret = flush_packet(s)) < 0)
        return ret;
    avio_flush(s->pb);
    return s->pb->error < 0 ? s->pb->error : 0;
}

// Positional initialiser, so the order must follow fmtreg_muxer's declaration. sizeof(FFMContext)
// gives the size of the zeroed private block that fmtreg_output_alloc creates.
extern const fmtreg_muxer ffm_muxer = {
    "ffm",
    "FFM (FFserver live feed) format",
    "",
    "ffm",
    (int)sizeof(FFMContext),
    AV_CODEC_ID_MP2,
    AV_CODEC_ID_MPEG1VIDEO,
    0,
    ffm_write_header,
    ffm_write_packet,
    ffm_write_trailer,
    nullptr,
};
