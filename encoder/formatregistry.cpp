// Registry of the program's own stream formats and devices: the tables, the
// look-ups and the generic output/input contexts that call a format's
// callbacks. See formatregistry.h for how it fits with the media library.
#include "encoder/formatregistry.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}
#include <cstring>
#include <mutex>

// Registration tables, in registration order. Written by the register
// functions (start-up, GUI thread), read from any thread; guarded by g_lock.
static std::mutex g_lock;
// Each table holds borrowed pointers to descriptors; only the first count entries are live.
static const fmtreg_muxer *g_muxers[FMTREG_MAX_FORMATS];
static unsigned g_nb_muxers;
static const fmtreg_demuxer *g_demuxers[FMTREG_MAX_FORMATS];
static unsigned g_nb_demuxers;
static const fmtreg_demuxer *g_devices[FMTREG_MAX_FORMATS];
static unsigned g_nb_devices;

// Shared by the three register functions. A null or unnamed entry is refused before locking, and
// the same pointer registered twice succeeds without a second copy. ENOMEM comes once
// FMTREG_MAX_FORMATS entries are held. Two descriptors with one name are both kept, and the
// look-ups return the earlier one.
template <typename T>
static int add_entry(const T **table, unsigned *count, const T *entry)
{
    if (!entry || !entry->name)
        return AVERROR(EINVAL);
    std::lock_guard<std::mutex> guard(g_lock);
    for (unsigned i = 0; i < *count; i++)
        if (table[i] == entry)
            return 0;
    if (*count >= FMTREG_MAX_FORMATS)
        return AVERROR(ENOMEM);
    table[(*count)++] = entry;
    return 0;
}

int fmtreg_register_muxer(const fmtreg_muxer *m)
{
    // fmtreg_write_packet calls write_packet without a check, so it is required. A null m falls
    // through to add_entry, which returns EINVAL.
    if (m && !m->write_packet)
        return AVERROR(EINVAL);
    return add_entry(g_muxers, &g_nb_muxers, m);
}

int fmtreg_register_demuxer(const fmtreg_demuxer *d)
{
    // fmtreg_input_open and fmtreg_read_packet call both callbacks unchecked, so a demuxer lacking
    // either is refused.
    if (d && (!d->read_header || !d->read_packet))
        return AVERROR(EINVAL);
    return add_entry(g_demuxers, &g_nb_demuxers, d);
}

int fmtreg_register_device(const fmtreg_demuxer *d)
{
    if (d && (!d->read_header || !d->read_packet))
        return AVERROR(EINVAL);
    return add_entry(g_devices, &g_nb_devices, d);
}

// Only the counts are reset. The descriptors are not owned, and the pointers left in the arrays
// are never read, because every loop stops at its count.
void fmtreg_unregister_all(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_nb_muxers = g_nb_demuxers = g_nb_devices = 0;
}

const fmtreg_muxer *fmtreg_find_muxer(const char *name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    for (unsigned i = 0; i < g_nb_muxers; i++)
        if (!strcmp(g_muxers[i]->name, name))
            return g_muxers[i];
    return nullptr;
}

const fmtreg_demuxer *fmtreg_find_demuxer(const char *name)
{
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    // Devices are searched first, so a device shadows a demuxer of the same name.
    for (unsigned i = 0; i < g_nb_devices; i++)
        if (!strcmp(g_devices[i]->name, name))
            return g_devices[i];
    for (unsigned i = 0; i < g_nb_demuxers; i++)
        if (!strcmp(g_demuxers[i]->name, name))
            return g_demuxers[i];
    return nullptr;
}

const fmtreg_muxer *fmtreg_guess_muxer(const char *short_name, const char *filename,
                                       const char *mime_type)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Precedence is short name, then file extension, then MIME type, and the earliest registered
    // muxer wins within each. A short name that matches nothing still falls through to the
    // extension test.
    if (short_name)
        for (unsigned i = 0; i < g_nb_muxers; i++)
            if (!strcmp(g_muxers[i]->name, short_name))
                return g_muxers[i];
    if (filename)
        for (unsigned i = 0; i < g_nb_muxers; i++)
            if (g_muxers[i]->extensions && av_match_ext(filename, g_muxers[i]->extensions))
                return g_muxers[i];
    if (mime_type)
        for (unsigned i = 0; i < g_nb_muxers; i++)
            if (g_muxers[i]->mime_type && g_muxers[i]->mime_type[0] &&
                !strcmp(g_muxers[i]->mime_type, mime_type))
                return g_muxers[i];
    return nullptr;
}

static const fmtreg_demuxer *demuxer_by_extension(const char *filename)
{
    if (!filename)
        return nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    for (unsigned i = 0; i < g_nb_demuxers; i++)
        if (g_demuxers[i]->extensions && av_match_ext(filename, g_demuxers[i]->extensions))
            return g_demuxers[i];
    return nullptr;
}

// Keeps the highest score. The strict greater-than keeps the earlier demuxer on ties, and if no
// score is above 0 the result is null with score 0. NOFILE demuxers are skipped because they read
// no bytes. read_probe runs under g_lock, so a probe function must not call back into the
// registry.
const fmtreg_demuxer *fmtreg_probe_demuxer(const AVProbeData *pd, int *score)
{
    const fmtreg_demuxer *best = nullptr;
    int best_score = 0;
    std::lock_guard<std::mutex> guard(g_lock);
    for (unsigned i = 0; i < g_nb_demuxers; i++) {
        if (!g_demuxers[i]->read_probe || (g_demuxers[i]->flags & FMTREG_FLAG_NOFILE))
            continue;
        int sc = g_demuxers[i]->read_probe(pd);
        if (sc > best_score) {
            best_score = sc;
            best = g_demuxers[i];
        }
    }
    if (score)
        *score = best_score;
    return best;
}

// opaque is the caller's cursor; it starts at 0 and advances on each hit, and a null return ends
// the walk. The lock is held only per call, so an unregister between calls ends the walk early.
template <typename T>
static const T *iterate(const T *const *table, unsigned count, unsigned *opaque)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!opaque || *opaque >= count)
        return nullptr;
    return table[(*opaque)++];
}

const fmtreg_muxer *fmtreg_muxer_iterate(unsigned *opaque)
{
    return iterate(g_muxers, g_nb_muxers, opaque);
}

const fmtreg_demuxer *fmtreg_demuxer_iterate(unsigned *opaque)
{
    return iterate(g_demuxers, g_nb_demuxers, opaque);
}

const fmtreg_demuxer *fmtreg_device_iterate(unsigned *opaque)
{
    return iterate(g_devices, g_nb_devices, opaque);
}

// Non-positive terms leave the stream unchanged. The fraction is reduced, so 2/1000 is stored as
// 1/500.
void fmtreg_stream_set_pts_info(fmtreg_stream *st, int pts_wrap_bits, int num, int den)
{
    if (!st || num <= 0 || den <= 0)
        return;
    int n = 0, d = 0;
    av_reduce(&n, &d, num, den, INT32_MAX);
    st->time_base = AVRational{n, d};
    st->pts_wrap_bits = pts_wrap_bits;
}

// A time_base of 0/1 marks an unset base, which the num > 0 tests elsewhere rely on. cur_dts stays
// AV_NOPTS_VALUE until the first packet is written, and next_dts 0 becomes the dts of a first
// packet that carries no times.
static fmtreg_stream *stream_alloc(unsigned index, int id)
{
    fmtreg_stream *st = static_cast<fmtreg_stream *>(av_mallocz(sizeof(fmtreg_stream)));
    if (!st)
        return nullptr;
    st->par = avcodec_parameters_alloc();
    if (!st->par) {
        av_free(st);
        return nullptr;
    }
    st->index = (int)index;
    st->id = id;
    st->time_base = AVRational{0, 1};
    st->pts_wrap_bits = 64;
    st->cur_dts = AV_NOPTS_VALUE;
    st->next_dts = 0;
    return st;
}

// Null slots are skipped and the count is reset, so a repeated call frees nothing twice.
static void streams_free(fmtreg_stream **streams, unsigned *nb)
{
    for (unsigned i = 0; i < *nb; i++) {
        if (!streams[i])
            continue;
        avcodec_parameters_free(&streams[i]->par);
        av_freep(&streams[i]);
    }
    *nb = 0;
}

// ---- Output ---------------------------------------------------------------

// Formats the program defines but keeps out of use: their names and
// extensions select nothing, neither ours nor the library's format of that name.
static const char *const g_withheld[] = {"g726"};

// A given format name is compared alone, and its filename extension is ignored. Only without a
// name does the extension count, so out.g726 with no format name is withheld.
static bool withheld(const char *format_name, const char *filename)
{
    for (const char *name : g_withheld) {
        if (format_name && !strcmp(format_name, name))
            return true;
        if (!format_name && filename && av_match_ext(filename, name))
            return true;
    }
    return false;
}

// Socket buffers of the library's UDP protocol for what the program sends
// and receives (the header-less rtp muxer's payloads): 65536 bytes to send,
// 131072 to receive, unless the caller chose a size.
#define FMTREG_UDP_SNDBUF 65536
#define FMTREG_UDP_RCVBUF 131072

// Applies only to URLs that begin with udp: in any case, and only when the caller has not set
// buffer_size. A write open gets the send size; any other open gets the receive size.
static int udp_buffer_options(const char *url, int avio_flags, AVDictionary **options)
{
    if (!url || av_strncasecmp(url, "udp:", 4) != 0 || av_dict_get(*options, "buffer_size", nullptr, 0))
        return 0;
    return av_dict_set_int(options, "buffer_size",
                           (avio_flags & AVIO_FLAG_WRITE) ? FMTREG_UDP_SNDBUF : FMTREG_UDP_RCVBUF, 0);
}

// The registry is tried first, and a library output context is made only when it has no match, so
// s->lib is set exactly when s->oformat is null. A long filename is truncated to the size of
// s->url.
int fmtreg_output_alloc(fmtreg_output **ps, const char *format_name, const char *filename)
{
    if (!ps)
        return AVERROR(EINVAL);
    *ps = nullptr;
    if (withheld(format_name, filename))
        return AVERROR_MUXER_NOT_FOUND;
    const fmtreg_muxer *ours = format_name ? fmtreg_find_muxer(format_name)
                                           : fmtreg_guess_muxer(nullptr, filename, nullptr);
    fmtreg_output *s = static_cast<fmtreg_output *>(av_mallocz(sizeof(fmtreg_output)));
    if (!s)
        return AVERROR(ENOMEM);
    if (filename)
        av_strlcpy(s->url, filename, sizeof s->url);
    if (ours) {
        s->oformat = ours;
        // The private block is zeroed, which ffm_write_trailer relies on if the header was never
        // written.
        if (ours->priv_data_size > 0) {
            s->priv_data = av_mallocz(ours->priv_data_size);
            if (!s->priv_data) {
                av_free(s);
                return AVERROR(ENOMEM);
            }
        }
    } else {
        int ret = avformat_alloc_output_context2(&s->lib, nullptr, format_name, filename);
        if (ret < 0 || !s->lib) {
            av_free(s);
            return ret < 0 ? ret : AVERROR_MUXER_NOT_FOUND;
        }
    }
    *ps = s;
    return 0;
}

// Refuses a second open while pb is set. When the caller passes no options, a local dictionary
// carries the UDP buffer size and is freed afterwards. The opened context is owned, so
// fmtreg_output_free closes it, and it is mirrored into the library context.
int fmtreg_output_open_io(fmtreg_output *s, const char *url, int avio_flags,
                          const AVIOInterruptCB *int_cb, AVDictionary **options)
{
    if (!s || !url || s->pb)
        return AVERROR(EINVAL);
    AVIOContext *pb = nullptr;
    AVDictionary *own = nullptr;
    AVDictionary **opts = options ? options : &own;
    int ret = udp_buffer_options(url, avio_flags, opts);
    if (ret >= 0)
        ret = avio_open2(&pb, url, avio_flags, int_cb, opts);
    av_dict_free(&own);
    if (ret < 0)
        return ret;
    s->pb = pb;
    s->own_pb = 1;
    if (s->lib)
        s->lib->pb = pb;
    return 0;
}

// The caller keeps ownership: with own_pb 0, fmtreg_output_free will not close this context.
void fmtreg_output_set_pb(fmtreg_output *s, AVIOContext *pb)
{
    if (!s)
        return;
    s->pb = pb;
    s->own_pb = 0;
    if (s->lib)
        s->lib->pb = pb;
}

// Streams are refused once the header is written, and both index and id equal the stream's
// position. enc is kept as a pointer, so it must stay valid until write_header, where
// ffm_record_from_stream reads it. In library mode a matching library stream keeps the indexes
// aligned; its parameters are copied only at write_header.
fmtreg_stream *fmtreg_output_new_stream(fmtreg_output *s, const AVCodecContext *enc)
{
    if (!s || s->header_written || s->nb_streams >= FMTREG_MAX_STREAMS)
        return nullptr;
    fmtreg_stream *st = stream_alloc(s->nb_streams, (int)s->nb_streams);
    if (!st)
        return nullptr;
    if (enc) {
        if (avcodec_parameters_from_context(st->par, enc) < 0) {
            avcodec_parameters_free(&st->par);
            av_free(st);
            return nullptr;
        }
        st->enc = enc;
        st->time_base = enc->time_base;
    }
    if (s->lib && !avformat_new_stream(s->lib, nullptr)) {
        avcodec_parameters_free(&st->par);
        av_free(st);
        return nullptr;
    }
    s->streams[s->nb_streams++] = st;
    return st;
}

// The I/O context's error, after our muxer's write calls (which return nothing).
static int pb_error(fmtreg_output *s)
{
    if (s->pb && s->pb->error < 0)
        return s->pb->error;
    return 0;
}

// Library mode copies each stream's parameters and any set time base into the library streams. It
// then reads the time bases back after avformat_write_header, because the library may change them
// and later packets are rescaled to them.
int fmtreg_write_header(fmtreg_output *s)
{
    int ret;
    if (!s || s->header_written)
        return AVERROR(EINVAL);
    if (s->lib) {
        for (unsigned i = 0; i < s->nb_streams; i++) {
            AVStream *lst = s->lib->streams[i];
            if ((ret = avcodec_parameters_copy(lst->codecpar, s->streams[i]->par)) < 0)
                return ret;
            if (s->streams[i]->time_base.num > 0)
                lst->time_base = s->streams[i]->time_base;
        }
        s->lib->max_delay = (int)FFMIN(s->max_delay, (int64_t)INT_MAX);
        if ((ret = avformat_write_header(s->lib, nullptr)) < 0)
            return ret;
        for (unsigned i = 0; i < s->nb_streams; i++) {
            s->streams[i]->time_base = s->lib->streams[i]->time_base;
            s->streams[i]->pts_wrap_bits = 64;
        }
        s->header_written = 1;
        return 0;
    }
    // Our muxers need an I/O context unless they are flagged NOFILE.
    if (!s->pb && !(s->oformat->flags & FMTREG_FLAG_NOFILE))
        return AVERROR(EINVAL);
    if (s->oformat->write_header && (ret = s->oformat->write_header(s)) < 0)
        return ret;
    // Errors inside the muxer's avio writes show only through pb->error, so it is checked even
    // after a successful callback.
    if ((ret = pb_error(s)) < 0)
        return ret;
    s->header_written = 1;
    return 0;
}

int fmtreg_write_packet(fmtreg_output *s, AVPacket *pkt)
{
    int ret;
    if (!s || !pkt || !s->header_written)
        return AVERROR(EINVAL);
    if (pkt->stream_index < 0 || (unsigned)pkt->stream_index >= s->nb_streams)
        return AVERROR(EINVAL);
    fmtreg_stream *st = s->streams[pkt->stream_index];

    // Times into the stream's time base, missing ones filled in. The caller's
    // packet is restored afterwards.
    const int64_t pts0 = pkt->pts, dts0 = pkt->dts, dur0 = pkt->duration;
    const AVRational tb0 = pkt->time_base;
    // Rescales only when both time bases are set and differ: pts 48000 in 1/48000 becomes 1000000
    // in 1/1000000. A packet without a time base is taken to be already in the stream's base.
    if (pkt->time_base.num > 0 && pkt->time_base.den > 0 && st->time_base.num > 0 &&
        av_cmp_q(pkt->time_base, st->time_base) != 0)
        av_packet_rescale_ts(pkt, pkt->time_base, st->time_base);
    // A missing dts takes pts, or else the end of the previous packet written; a missing pts then
    // takes dts.
    if (pkt->dts == AV_NOPTS_VALUE)
        pkt->dts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : st->next_dts;
    if (pkt->pts == AV_NOPTS_VALUE)
        pkt->pts = pkt->dts;
    pkt->time_base = st->time_base;

    if (s->lib) {
        // The library gets a clone because av_interleaved_write_frame takes over the packet it
        // receives, which leaves the caller's packet and its data intact.
        AVPacket *copy = av_packet_clone(pkt);
        ret = copy ? av_interleaved_write_frame(s->lib, copy) : AVERROR(ENOMEM);
        av_packet_free(&copy);
    } else {
        ret = s->oformat->write_packet(s, pkt);
        if (ret >= 0)
            ret = pb_error(s);
    }
    if (ret >= 0) {
        st->cur_dts = pkt->dts;
        // next_dts saturates and ignores non-positive durations; dts 1000 with duration 20 gives
        // 1020.
        st->next_dts = av_sat_add64(pkt->dts, pkt->duration > 0 ? pkt->duration : 0);
    }
    pkt->pts = pts0;
    pkt->dts = dts0;
    pkt->duration = dur0;
    pkt->time_base = tb0;
    // Positive results from the callbacks are reported as 0.
    return ret < 0 ? ret : 0;
}

int fmtreg_write_trailer(fmtreg_output *s)
{
    int ret = 0;
    if (!s || !s->header_written)
        return AVERROR(EINVAL);
    if (s->lib) {
        ret = av_write_trailer(s->lib);
    } else {
        if (s->oformat->write_trailer)
            ret = s->oformat->write_trailer(s);
        if (s->pb) {
            avio_flush(s->pb);
            if (ret >= 0)
                ret = pb_error(s);
        }
    }
    // This flag is cleared even on failure, so a second trailer call returns EINVAL.
    s->header_written = 0;
    return ret;
}

// deinit runs first, while priv_data and the streams still exist. The library context's pb is
// detached before that context is freed, because pb belongs to s and is closed below only when
// own_pb is set.
void fmtreg_output_free(fmtreg_output **ps)
{
    if (!ps || !*ps)
        return;
    fmtreg_output *s = *ps;
    if (s->oformat && s->oformat->deinit && s->priv_data)
        s->oformat->deinit(s);
    streams_free(s->streams, &s->nb_streams);
    if (s->lib) {
        s->lib->pb = nullptr;
        avformat_free_context(s->lib);
    }
    if (s->own_pb)
        avio_closep(&s->pb);
    av_freep(&s->priv_data);
    av_freep(ps);
}

const char *fmtreg_output_format_name(const fmtreg_output *s)
{
    if (!s)
        return nullptr;
    if (s->oformat)
        return s->oformat->name;
    return s->lib && s->lib->oformat ? s->lib->oformat->name : nullptr;
}

// ---- Input ----------------------------------------------------------------

// Probes our demuxers on the first bytes of pb and returns to where it was.
static const fmtreg_demuxer *probe_pb(AVIOContext *pb, const char *url)
{
    // Reads up to 2048 bytes into a zeroed buffer that carries the probe padding past buf_size. A
    // read error leaves the probes an empty buffer.
    const int probe_size = 2048;
    uint8_t *buf = static_cast<uint8_t *>(av_mallocz(probe_size + AVPROBE_PADDING_SIZE));
    if (!buf)
        return nullptr;
    int64_t start = avio_tell(pb);
    int n = avio_read(pb, buf, probe_size);
    if (n < 0)
        n = 0;
    AVProbeData pd = {};
    pd.filename = url ? url : "";
    pd.buf = buf;
    pd.buf_size = n;
    int score = 0;
    const fmtreg_demuxer *fmt = fmtreg_probe_demuxer(&pd, &score);
    av_free(buf);
    // pb is moved back to where probing began, so the chosen demuxer reads from there; if that
    // seek fails, no format is returned.
    if (avio_seek(pb, start, SEEK_SET) < 0)
        return nullptr;
    return fmt;
}

// Picks the format given, else a probe of the content, else the file extension. A NOFILE format
// passed in skips all I/O and goes straight to read_header. A context is opened from url only when
// the caller gives none, and only that context is closed on failure or by fmtreg_input_close.
int fmtreg_input_open(fmtreg_input **ps, const char *url, const fmtreg_demuxer *fmt,
                      fmtreg_input_params *ap, AVIOContext *pb)
{
    int ret;
    if (!ps)
        return AVERROR(EINVAL);
    *ps = nullptr;
    // These defaults are used when the caller passes null: all fields zero, and no audio codec.
    fmtreg_input_params zero = {};
    zero.audio_codec_id = AV_CODEC_ID_NONE;
    if (!ap)
        ap = &zero;

    fmtreg_input *s = static_cast<fmtreg_input *>(av_mallocz(sizeof(fmtreg_input)));
    if (!s)
        return AVERROR(ENOMEM);
    if (url)
        av_strlcpy(s->url, url, sizeof s->url);

    if (!fmt || !(fmt->flags & FMTREG_FLAG_NOFILE)) {
        if (!pb) {
            if (!url) {
                av_free(s);
                return AVERROR(EINVAL);
            }
            AVDictionary *opts = nullptr;
            ret = udp_buffer_options(url, AVIO_FLAG_READ, &opts);
            if (ret >= 0)
                ret = avio_open2(&pb, url, AVIO_FLAG_READ, nullptr, &opts);
            av_dict_free(&opts);
            if (ret < 0) {
                av_free(s);
                return ret;
            }
            s->own_pb = 1;
        }
        s->pb = pb;
        if (!fmt)
            fmt = probe_pb(pb, url);
        if (!fmt)
            fmt = demuxer_by_extension(url);
        if (!fmt) {
            ret = AVERROR_INVALIDDATA;
            goto fail;
        }
        // Reached only by a format found by extension, because probing skips NOFILE demuxers and a
        // NOFILE format passed in never enters this block.
        if (fmt->flags & FMTREG_FLAG_NOFILE) {
            ret = AVERROR(EINVAL);
            goto fail;
        }
    }
    s->iformat = fmt;
    if (fmt->priv_data_size > 0) {
        s->priv_data = av_mallocz(fmt->priv_data_size);
        if (!s->priv_data) {
            ret = AVERROR(ENOMEM);
            goto fail;
        }
    }
    if ((ret = fmt->read_header(s, ap)) < 0)
        goto fail;
    *ps = s;
    return 0;

// Releases everything made here, including any streams read_header added. A pb supplied by the
// caller stays open, since own_pb is 0 for it.
fail:
    streams_free(s->streams, &s->nb_streams);
    if (s->own_pb)
        avio_closep(&s->pb);
    av_freep(&s->priv_data);
    av_free(s);
    return ret;
}

fmtreg_stream *fmtreg_input_new_stream(fmtreg_input *s, int id)
{
    if (!s || s->nb_streams >= FMTREG_MAX_STREAMS)
        return nullptr;
    fmtreg_stream *st = stream_alloc(s->nb_streams, id);
    if (!st)
        return nullptr;
    s->streams[s->nb_streams++] = st;
    return st;
}

// A packet whose stream index the demuxer never created is dropped. Each good packet is stamped
// with its stream's time base so callers can rescale it.
int fmtreg_read_packet(fmtreg_input *s, AVPacket *pkt)
{
    if (!s || !pkt)
        return AVERROR(EINVAL);
    int ret = s->iformat->read_packet(s, pkt);
    if (ret < 0)
        return ret;
    if (pkt->stream_index < 0 || (unsigned)pkt->stream_index >= s->nb_streams) {
        av_packet_unref(pkt);
        return AVERROR_INVALIDDATA;
    }
    pkt->time_base = s->streams[pkt->stream_index]->time_base;
    return ret;
}

int fmtreg_seek(fmtreg_input *s, int stream_index, int64_t timestamp, int flags)
{
    if (!s)
        return AVERROR(EINVAL);
    // ENOSYS means the demuxer cannot seek at all; EINVAL means the stream index is out of range.
    if (!s->iformat->read_seek)
        return AVERROR(ENOSYS);
    if (stream_index < 0 || (unsigned)stream_index >= s->nb_streams)
        return AVERROR(EINVAL);
    return s->iformat->read_seek(s, stream_index, timestamp, flags);
}

// read_close runs before the streams, priv_data and pb are released, so it can still use them.
void fmtreg_input_close(fmtreg_input **ps)
{
    if (!ps || !*ps)
        return;
    fmtreg_input *s = *ps;
    if (s->iformat && s->iformat->read_close)
        s->iformat->read_close(s);
    streams_free(s->streams, &s->nb_streams);
    if (s->own_pb)
        avio_closep(&s->pb);
    av_freep(&s->priv_data);
    av_freep(ps);
}
