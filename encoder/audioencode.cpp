// Live encoder (see audioencode.h for the threads and the state).
//
// encode_start (serialised by encode_start_lock; called by the work-state
// machine with its lock held, so it does no network I/O) opens the capture
// device and makes the output and the encoder (encode_open_output), then
// starts the encoder thread. From then until the state is -1 again the input
// and output contexts, both stream states and the work buffers belong to the
// encoder thread. The thread connects the output (the HTTP feed through
// feedconn, files through avio), reads capture packets, decodes them to PCM,
// converts them (SwrContext) into the encoder's layout and format when they
// differ, queues samples in an AVAudioFifo and encodes whole ADPCM frames of
// 256-byte blocks, stamped with the count of samples encoded plus the samples
// the capture dropped, into the FFM muxer. A read, encode or write error, a
// refusal by the server and the end of the input end the loop like a stop
// does; the thread then writes the trailer, closes everything and sets the
// state to -1. An end that no stop asked for is reported to the work-state
// machine (playerctrl_encode_failed) after that, so the terminal goes back
// to idle; the report names its run, and a start made meanwhile wins.
//
// The feed connection has a bounded send buffer, a per-write time-out and an
// interrupt callback that gives up on a blocked write once a stop has been
// pending for ENCODE_STOP_GRACE_US, so a stalled server cannot hold the
// thread.
#include "encoder/audioencode.h"

#include "core/log.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "encoder/avcommon.h"
#include "encoder/dicap.h"
#include "encoder/encopts.h"
#include "encoder/feedconn.h"
#include "encoder/formatregistry.h"
#include "platform/pthreadmgr.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
}

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#define ENCODE_BLOCK_SIZE 256                // ADPCM block alignment of the feed
#define ENCODE_STOP_GRACE_US 500000          // a stop waits this long for a blocked write
#define ENCODE_START_WAIT_MS 3000            // a start waits this long for a stopping thread
#define ENCODE_DROP_LOG_US 10000000          // at most one drop line per 10 s
#define ENCODE_MIN_SNDBUF 4096               // bytes
// Library protocols an output may use: those that connect only to the host
// of the address as the work-state machine pointed it (at the server), and
// local files. Protocols that open addresses of their own (tee, crypto, ...)
// are refused.
#define ENCODE_OUTPUT_PROTOCOLS "file,tcp,udp,rtp"

// Input side of the stream (encoder thread while running).
struct encode_input_state {
    int32_t file_index;
    int32_t index;
    fmtreg_stream *stream;        // the capture input's first stream
    AVCodecContext *decoder;      // PCM decoder of that stream
    int32_t discard;
    int32_t decoding_needed;
    int64_t next_pts;             // microseconds, AV_NOPTS_VALUE at start
    int64_t pts;                  // microseconds
    int32_t is_start;
};

// Output side of the stream (encoder thread while running).
struct encode_output_state {
    int32_t file_index;
    int32_t index;
    int32_t source_index;
    fmtreg_stream *stream;        // the output's only stream
    AVCodecContext *encoder;      // ADPCM encoder
    int32_t encoding_needed;
    int32_t frame_number;
    encode_input_state *sync_input;
    int32_t resample_needed;      // sample rates differ
    SwrContext *resampler;        // rate, layout and format conversion, made on first need
    int32_t reformat_pair;        // encoder format + 5 x decoder format; -6: none
    AVAudioFifo *fifo;            // samples waiting for a whole encoder frame
    int64_t samples_encoded;      // timestamps of the feed, in 1/sample rate
};

// Thread record; its flag is the encoder state (-1 idle, 1 running, 0 stop).
static pthreadmgr_thread encode_thread{{ENCODE_STATE_IDLE}, "audioencode"};
// Serialises encode_start (any thread that starts the encoder).
static std::mutex encode_start_lock;
// Stream states and contexts: encode_start, then the encoder thread.
static encode_input_state encode_ist;
static encode_output_state encode_ost;
static fmtreg_input *encode_ic;
static fmtreg_output *encode_oc;
static feedconn *encode_conn;       // the HTTP feed, opened by the encoder thread
static int encode_sndbuf;           // its send buffer in bytes (set by encode_start)
static int64_t encode_drop_logged;  // monotonic us of the last drop line (encoder thread)
// Run number of the last successful start (written under encode_start_lock),
// and the thread bodies that have not yet returned (any thread reads).
static std::atomic<unsigned> encode_run_id{0};
static std::atomic<int> encode_alive{0};
// Work buffers, made on first use and kept for the process (encoder thread).
static AVFrame *encode_decoded;     // decoder output
static AVFrame *encode_frame;       // one encoder frame taken from the fifo
static AVPacket *encode_pkt;        // encoder output
static AVPacket *encode_inpkt;      // packet read from the device
static uint8_t **encode_conv;       // conversion output
static int encode_conv_samples;     // its capacity in samples per channel
static int encode_conv_channels;
static AVSampleFormat encode_conv_fmt = AV_SAMPLE_FMT_NONE;
// Settings (any thread) and the time a stop was asked (monotonic us, 0 none).
static std::atomic<int> encode_io_timeout_ms{5000};
static std::atomic<int> encode_tcp_nodelay{1};
static std::atomic<int> encode_sndbuf_ms{2000};
static std::atomic<int64_t> encode_stop_time{0};
// Counters of the current or last run (encoder thread writes, others read).
static std::atomic<int64_t> stat_packets{0}, stat_frames{0}, stat_bytes{0}, stat_dropped{0};
static std::atomic<int> stat_error{0};

static int encode_state(void)
{
    return encode_thread.flag.load();
}

static int encode_interrupt(void *)
{
    int64_t t = encode_stop_time.load();
    return encode_state() == ENCODE_STATE_STOPPING && t != 0 &&
           av_gettime_relative() - t > ENCODE_STOP_GRACE_US;
}

static const char *errtext(int err, char *buf, size_t size)
{
    av_strerror(err, buf, size);
    return buf;
}

// ---- Closing ---------------------------------------------------------------

static void encode_close_input(fmtreg_input **ic)
{
    KLOG_INFO("close input stream\n");
    avcodec_free_context(&encode_ist.decoder);
    fmtreg_input_close(ic);
}

static void encode_close_output(fmtreg_output **oc)
{
    KLOG_INFO("close output file\n");
    avcodec_free_context(&encode_ost.encoder);
    fmtreg_output_free(oc);   // streams, private data and an avio connection
    feedconn_close(&encode_conn);
}

// ---- Stream set-up ---------------------------------------------------------

static int encode_open_encoder(encode_output_state *ost)
{
    AVCodecContext *enc = ost->encoder;
    const AVCodec *codec = avcodec_find_encoder(enc->codec_id);
    if (!codec) {
        KLOG_ERROR("Encoder (codec id %d) not found for output stream #%d.%d,error\n", enc->codec_id,
                   ost->file_index, ost->index);
        return -1;
    }
    // Interleaved 16-bit where the encoder takes it, else its own format.
    enc->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    for (const AVSampleFormat *f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; f++)
        if (*f == AV_SAMPLE_FMT_S16)
            enc->sample_fmt = AV_SAMPLE_FMT_S16;
    AVDictionary *opts = nullptr;
    av_dict_set_int(&opts, "block_size", ENCODE_BLOCK_SIZE, 0);
    int r = avcodec_open2(enc, codec, &opts);
    av_dict_free(&opts);
    if (r < 0) {
        KLOG_ERROR("Error encoder for o #%d.%d \n", ost->file_index, ost->index);
        return -1;
    }
    KLOG_INFO("bit_rate:%d, %s, %d,\n", (int)enc->bit_rate, codec->name, enc->frame_size);
    return 0;
}

static int encode_init_stream(encode_output_state *ost, encode_input_state *ist, fmtreg_input *ic,
                              fmtreg_output *oc)
{
    (void)ic;
    AVCodecContext *dec = ist->decoder, *enc = ost->encoder;
    ost->file_index = 0;
    ost->index = 0;
    ost->stream = oc->streams[0];
    ost->source_index = 0;
    ost->sync_input = ist;
    KLOG_INFO("rate:%d=%d, %d=%d\n", (int)dec->bit_rate, (int)enc->bit_rate, dec->sample_rate,
              enc->sample_rate);
    ost->reformat_pair = -6;
    ost->resample_needed = dec->sample_rate != enc->sample_rate;
    enc->sample_rate = dec->sample_rate;
    enc->time_base = AVRational{1, dec->sample_rate};
    ist->decoding_needed = 1;
    ost->encoding_needed = 1;
    if (encode_open_encoder(ost) < 0) {
        KLOG_ERROR(" failure\n");
        return -1;
    }
    // The fifo holds samples in the encoder's layout and format.
    ost->fifo = av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, 1024);
    if (!ost->fifo) {
        KLOG_ERROR("opne fifo is falie\n");
        return -1;
    }
    // The stream describes the opened encoder (block alignment, frame size).
    fmtreg_stream *st = ost->stream;
    if (avcodec_parameters_from_context(st->par, enc) < 0) {
        KLOG_ERROR("Could not alloc stream\n");
        return -1;
    }
    st->enc = enc;
    st->time_base = enc->time_base;
    KLOG_INFO("rate:%d,%d,%d\n", dec->sample_rate, enc->sample_rate, enc->frame_size);
    return 0;
}

static void encode_print_streams(fmtreg_output *oc, encode_output_state *ost, encode_input_state *ist)
{
    const AVCodecParameters *par = ost->stream->par;
    KLOG_INFO("Output #0, %s, to '%s': Audio: %s, %d Hz, %d channels, %d kb/s\n",
              fmtreg_output_format_name(oc), oc->url, avcodec_get_name(par->codec_id), par->sample_rate,
              par->ch_layout.nb_channels, (int)(par->bit_rate / 1000));
    KLOG_INFO(" Stream #%d.%d -> #%d.%d", ist->file_index, ist->index, ost->file_index, ost->index);
}

// ---- Encoding --------------------------------------------------------------

static int encode_write_frame(fmtreg_output *oc, AVPacket *pkt, AVCodecContext *enc)
{
    (void)enc;
    int r = fmtreg_write_packet(oc, pkt);
    if (r < 0) {
        char buf[128];
        KLOG_ERROR("%d,%d,%s\n", r, pkt->size, errtext(r, buf, sizeof buf));
        stat_error = r;
        return -1;
    }
    stat_frames++;
    stat_bytes += pkt->size;
    return 0;
}

// Encodes one frame (or flushes with none) and writes every packet out.
static int encode_send(fmtreg_output *oc, encode_output_state *ost, AVFrame *frame)
{
    AVCodecContext *enc = ost->encoder;
    int r = avcodec_send_frame(enc, frame);
    if (r < 0) {
        KLOG_ERROR("Audio encoding failed\n");
        stat_error = r;
        return -1;
    }
    for (;;) {
        r = avcodec_receive_packet(enc, encode_pkt);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0) {
            KLOG_ERROR("Audio encoding failed\n");
            stat_error = r;
            return -1;
        }
        // Our own times: the count of samples encoded before this frame.
        encode_pkt->stream_index = ost->index;
        encode_pkt->time_base = enc->time_base;
        encode_pkt->flags |= AV_PKT_FLAG_KEY;
        r = encode_write_frame(oc, encode_pkt, enc);
        av_packet_unref(encode_pkt);
        if (r < 0) {
            KLOG_ERROR("error\n");
            return -1;
        }
    }
}

// Makes sure the conversion buffer holds n samples per channel.
static int encode_conv_reserve(int n, int channels, AVSampleFormat fmt)
{
    if (encode_conv && n <= encode_conv_samples && channels == encode_conv_channels && fmt == encode_conv_fmt)
        return 0;
    if (encode_conv)
        av_freep(&encode_conv[0]);
    av_freep(&encode_conv);
    encode_conv_samples = 0;
    if (av_samples_alloc_array_and_samples(&encode_conv, nullptr, channels, n, fmt, 0) < 0) {
        KLOG_ERROR("cmalloc audio_out2 is error\n");
        return -1;
    }
    encode_conv_samples = n;
    encode_conv_channels = channels;
    encode_conv_fmt = fmt;
    return 0;
}

// Converts one decoded frame, queues it and encodes every whole frame.
static int encode_audio(fmtreg_output *oc, encode_output_state *ost, encode_input_state *ist, AVFrame *in)
{
    AVCodecContext *dec = ist->decoder, *enc = ost->encoder;
    uint8_t **data = in->extended_data;
    int count = in->nb_samples;

    const int channels_differ = av_channel_layout_compare(&dec->ch_layout, &enc->ch_layout) != 0;
    const int pair = enc->sample_fmt + 5 * dec->sample_fmt;
    if (channels_differ)
        ost->resample_needed = 1;
    const bool convert = ost->resample_needed || dec->sample_fmt != enc->sample_fmt;
    if (convert && (!ost->resampler || ost->reformat_pair != pair)) {
        swr_free(&ost->resampler);
        int r = swr_alloc_set_opts2(&ost->resampler, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                    &dec->ch_layout, dec->sample_fmt, dec->sample_rate, 0, nullptr);
        if (r < 0 || swr_init(ost->resampler) < 0) {
            swr_free(&ost->resampler);
            KLOG_ERROR("Can not resample %d channels @ %d Hz to %d channels @ %d Hz\n",
                       dec->ch_layout.nb_channels, dec->sample_rate, enc->ch_layout.nb_channels,
                       enc->sample_rate);
            return -1;
        }
        ost->reformat_pair = pair;
    }
    if (convert) {
        int out = swr_get_out_samples(ost->resampler, count);
        if (out < 0 || encode_conv_reserve(out > 0 ? out : 1, enc->ch_layout.nb_channels, enc->sample_fmt) < 0)
            return -1;
        count = swr_convert(ost->resampler, encode_conv, encode_conv_samples,
                            (const uint8_t **)in->extended_data, in->nb_samples);
        if (count < 0) {
            KLOG_ERROR("av_audio_convert() failed\n");
            return -1;
        }
        data = encode_conv;
    }
    if (count == 0)
        return 0;

    if (av_audio_fifo_write(ost->fifo, (void **)data, count) < count) {
        KLOG_ERROR("av_fifo_realloc2() failed\n");
        return -1;
    }
    const int frame_size = enc->frame_size > 1 ? enc->frame_size : av_audio_fifo_size(ost->fifo);
    while (av_audio_fifo_size(ost->fifo) >= frame_size && frame_size > 0) {
        AVFrame *f = encode_frame;
        if (f->nb_samples != frame_size || f->format != enc->sample_fmt ||
            av_channel_layout_compare(&f->ch_layout, &enc->ch_layout) != 0) {
            av_frame_unref(f);
            f->nb_samples = frame_size;
            f->format = enc->sample_fmt;
            f->sample_rate = enc->sample_rate;
            if (av_channel_layout_copy(&f->ch_layout, &enc->ch_layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
                KLOG_ERROR("Audio encoding failed\n");
                return -1;
            }
        }
        if (av_frame_make_writable(f) < 0 || av_audio_fifo_read(ost->fifo, (void **)f->data, frame_size) < frame_size) {
            KLOG_ERROR("Audio encoding failed\n");
            return -1;
        }
        f->pts = ost->samples_encoded;
        ost->samples_encoded += frame_size;
        if (encode_send(oc, ost, f) < 0)
            return -1;
    }
    return 0;
}

static int encode_output_packet(encode_input_state *ist, fmtreg_output *oc, encode_output_state *ost,
                                AVPacket *pkt)
{
    AVCodecContext *dec = ist->decoder;
    if (ist->next_pts == AV_NOPTS_VALUE)
        ist->next_pts = ist->pts;
    if (!pkt)
        return 0;   // the PCM decoder holds nothing back; a partial frame is dropped
    if (pkt->dts != AV_NOPTS_VALUE)
        ist->next_pts = ist->pts = av_rescale_q(pkt->dts, ist->stream->time_base, AVRational{1, 1000000});
    ist->pts = ist->next_pts;
    int r = avcodec_send_packet(dec, pkt);
    if (r < 0) {
        stat_error = r;
        return -1;
    }
    for (;;) {
        r = avcodec_receive_frame(dec, encode_decoded);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return 0;
        if (r < 0) {
            stat_error = r;
            return -1;
        }
        int channels = dec->ch_layout.nb_channels;
        int64_t bytes = (int64_t)encode_decoded->nb_samples * channels * 2;
        if (dec->sample_rate > 0 && channels > 0)
            ist->next_pts += bytes * 500000 / ((int64_t)dec->sample_rate * channels);
        r = ost->encoding_needed ? encode_audio(oc, ost, ist, encode_decoded) : 0;
        av_frame_unref(encode_decoded);
        if (r < 0)
            return -1;
    }
}

// The capture lost gap samples (at the decoder's rate) before the packet
// just read. Samples still waiting in the fifo come from before the gap and
// can no longer fill a frame in their place: they are dropped too, so the next
// frame starts exactly where its samples belong on the feed's timeline.
static void encode_skip_gap(encode_output_state *ost, encode_input_state *ist, int64_t gap)
{
    AVCodecContext *dec = ist->decoder, *enc = ost->encoder;
    stat_dropped += gap;
    if (dec->sample_rate > 0)
        ist->next_pts += av_rescale(gap, 1000000, dec->sample_rate);
    int64_t skip = av_rescale(gap, enc->sample_rate, dec->sample_rate > 0 ? dec->sample_rate : 1);
    skip += av_audio_fifo_size(ost->fifo);
    av_audio_fifo_reset(ost->fifo);
    ost->samples_encoded += skip;
    const int64_t now = av_gettime_relative();
    if (encode_drop_logged == 0 || now - encode_drop_logged >= ENCODE_DROP_LOG_US) {
        encode_drop_logged = now;
        KLOG_WARN("capture dropped %lld samples (%lld in all)\n", (long long)gap, (long long)stat_dropped.load());
    }
}

static int encode_read_loop(encode_output_state *ost, encode_input_state *ist, fmtreg_output *oc,
                            fmtreg_input *ic)
{
    while (encode_state() == ENCODE_STATE_RUNNING) {
        int r = encode_conn ? feedconn_check(encode_conn) : 0;
        if (r < 0) {
            stat_error = r;   // the server refused the feed (logged)
            return -1;
        }
        r = fmtreg_read_packet(ic, encode_inpkt);
        if (r == AVERROR(EAGAIN))
            continue;   // the device's wait timed out: look at the state again
        if (r == AVERROR_EOF) {
            KLOG_INFO("end of input\n");
            stat_error = r;
            return 0;
        }
        if (r < 0) {
            KLOG_ERROR("read data  is error\n");
            stat_error = r;
            return -1;
        }
        stat_packets++;
        const int64_t gap = dicap_take_gap(ic);
        if (gap > 0)
            encode_skip_gap(ost, ist, gap);
        r = encode_output_packet(ist, oc, ost, encode_inpkt);
        av_packet_unref(encode_inpkt);
        if (r < 0) {
            KLOG_ERROR("Error while  #%d.%d\n", ist->file_index, ist->index);
            return -1;
        }
    }
    return 0;
}

static bool encode_alloc_buffers(void)
{
    if (!encode_decoded)
        encode_decoded = av_frame_alloc();
    if (!encode_frame)
        encode_frame = av_frame_alloc();
    if (!encode_pkt)
        encode_pkt = av_packet_alloc();
    if (!encode_inpkt)
        encode_inpkt = av_packet_alloc();
    return encode_decoded && encode_frame && encode_pkt && encode_inpkt;
}

// Connects the output: the HTTP feed through our own connection (watched
// for refusals, bounded send buffer), anything else through avio with the
// protocols of ENCODE_OUTPUT_PROTOCOLS.
static int encode_connect_output(fmtreg_output *oc)
{
    AVIOInterruptCB cb = {encode_interrupt, nullptr};
    const int timeout_ms = encode_io_timeout_ms.load();
    int r;
    if (feedconn_is_http(oc->url)) {
        feedconn_options o = {timeout_ms, encode_sndbuf, encode_tcp_nodelay.load()};
        if ((r = feedconn_open(&encode_conn, oc->url, &o, &cb)) >= 0)
            fmtreg_output_set_pb(oc, feedconn_pb(encode_conn));
    } else {
        AVDictionary *opts = nullptr;
        av_dict_set_int(&opts, "rw_timeout", (int64_t)timeout_ms * 1000, 0);
        av_dict_set(&opts, "protocol_whitelist", ENCODE_OUTPUT_PROTOCOLS, 0);
        r = fmtreg_output_open_io(oc, oc->url, AVIO_FLAG_WRITE, &cb, &opts);
        av_dict_free(&opts);
    }
    if (r < 0) {
        KLOG_ERROR("Could not open '%s'\n", oc->url);
        KLOG_ERROR("open output file error\n");
    }
    return r;
}

int encode_main_encode(void)
{
    fmtreg_output *oc = encode_oc;
    fmtreg_input *ic = encode_ic;
    const unsigned run = encode_run_id.load();
    KLOG_INFO("%s\n", fmtreg_output_format_name(oc));
    int r = encode_connect_output(oc);
    if (r >= 0) {
        r = fmtreg_write_header(oc);
        encode_print_streams(oc, &encode_ost, &encode_ist);
        if (r < 0)
            KLOG_ERROR("av_write_header %d\n", r);
    }
    if (r < 0) {
        stat_error = r;
    } else {
        const AVCodecContext *enc = encode_ost.encoder;
        printf("[%s:%d] %s()\nopen output :%s,%d,%d,%d,%d,%d,%d,%x\n", __FILE__, __LINE__, "encode_main_encode",
               enc->codec->name, enc->ch_layout.nb_channels, enc->sample_rate, (int)enc->bit_rate,
               enc->bits_per_coded_sample, enc->frame_size, enc->block_align, enc->codec_tag);
        fflush(stdout);
        encode_read_loop(&encode_ost, &encode_ist, oc, ic);
        encode_output_packet(&encode_ist, oc, &encode_ost, nullptr);
        r = fmtreg_write_trailer(oc);
        if (r < 0 && stat_error == 0)
            stat_error = r;
    }
    // Running still means nobody asked for this end: claim it, so a stop
    // arriving now finds nothing to stop and the end is reported below.
    int expected = ENCODE_STATE_RUNNING;
    const bool unordered = encode_thread.flag.compare_exchange_strong(expected, ENCODE_STATE_STOPPING);
    av_audio_fifo_free(encode_ost.fifo);
    encode_ost.fifo = nullptr;
    swr_free(&encode_ost.resampler);
    encode_close_input(&encode_ic);
    encode_close_output(&encode_oc);
    KLOG_INFO("here:\n");
    encode_thread.flag.store(ENCODE_STATE_IDLE);   // the statics are free now
    if (unordered)
        playerctrl_encode_failed(run);
    return 0;
}

static int encode_thread_entry(pthreadmgr_thread *)
{
    encode_main_encode();
    encode_alive--;   // last: the start may join this thread now
    return 0;
}

// ---- Start and stop --------------------------------------------------------

static int encode_fail(void)
{
    playerctrl_stop_play();
    return -1;
}

// Collects the thread of an earlier run (encode_start_lock held, state -1).
// One still reporting its end waits for the work-state machine, which may be
// our caller: it is let go rather than joined.
static void encode_collect_thread(void)
{
    if (!encode_thread.started.load())
        return;
    if (encode_alive.load() == 0) {
        pthreadmgr_join(&encode_thread);
        return;
    }
    int expected = 1;
    if (encode_thread.started.compare_exchange_strong(expected, 0))
        pthread_detach(encode_thread.handle);
}

// Waits (bounded) for a thread asked to stop to become idle; returns the state.
static int encode_wait_idle(int timeout_ms)
{
    const int64_t end = av_gettime_relative() + (int64_t)timeout_ms * 1000;
    int state;
    while ((state = encode_state()) == ENCODE_STATE_STOPPING && av_gettime_relative() < end)
        av_usleep(2000);
    return state;
}

// Send buffer for about encode_sndbuf_ms of the feed the descriptor asks for
// (4-bit ADPCM in 286-byte packets of 256-byte blocks); 0: the system's.
static int encode_feed_sndbuf(const startplay *d)
{
    const int ms = encode_sndbuf_ms.load();
    if (ms <= 0)
        return 0;
    const int64_t rate = d->samplerate > 0 ? d->samplerate : 16000;
    const int64_t channels = d->channels > 0 ? d->channels : 2;
    const int64_t bytes_per_s = rate * channels / 2 * 286 / 256;
    const int64_t n = bytes_per_s * ms / 1000;
    return n < ENCODE_MIN_SNDBUF ? ENCODE_MIN_SNDBUF : n > (1 << 24) ? (1 << 24) : (int)n;
}

int encode_open_output(fmtreg_output **poc, startplay *d, AVCodecContext **penc)
{
    fmtreg_output *oc = nullptr;
    AVCodecContext *enc = nullptr;
    const AVCodec *codec;
    *poc = nullptr;
    *penc = nullptr;
    if (!strstr(d->filename, "ffm")) {
        KLOG_ERROR("file name:'%s'  is error : \n", d->filename);
        return -1;
    }
    if (fmtreg_output_alloc(&oc, nullptr, d->filename) < 0 || !oc) {
        KLOG_ERROR("find output format is faile\n");
        return -1;
    }
    codec = avcodec_find_encoder(avcommon_get_codecid(d->codec));
    if (!fmtreg_output_new_stream(oc, nullptr) || !(enc = avcodec_alloc_context3(codec))) {
        KLOG_ERROR("Could not alloc stream\n");
        fmtreg_output_free(&oc);
        return -1;
    }
    enc->codec_type = AVMEDIA_TYPE_AUDIO;
    // Named audio options, when a caller collected any; the fields below are
    // set after them and win.
    set_context_opts(enc, encopts_get_codec_opts(AVMEDIA_TYPE_AUDIO), ENCOPTS_FLAG_AUDIO | ENCOPTS_FLAG_ENCODING);
    enc->codec_id = avcommon_get_codecid(d->codec);
    enc->sample_rate = d->samplerate;
    enc->time_base = AVRational{1, d->samplerate > 0 ? d->samplerate : 1};
    enc->thread_count = 1;
    av_channel_layout_uninit(&enc->ch_layout);
    av_channel_layout_default(&enc->ch_layout, d->channels);
    enc->sample_fmt = AV_SAMPLE_FMT_S16;
    enc->bit_rate = d->bitrate;
    oc->timestamp = av_gettime();
    oc->preload = 200000;
    oc->max_delay = 700000;
    oc->flags |= FMTREG_CTX_NONBLOCK;
    *poc = oc;
    *penc = enc;
    return 0;
}

// Opens the capture device and its PCM decoder; 0 or -1 (logged).
static int encode_open_input(startplay *d)
{
    fmtreg_input_params ap = {};
    ap.sample_rate = d->samplerate;
    ap.channels = d->channels;
    ap.channel_select = 0;
    ap.audio_codec_id = AV_CODEC_ID_PCM_S16LE;
    const fmtreg_demuxer *ifmt = fmtreg_find_demuxer("dicap");
    if (!ifmt || fmtreg_input_open(&encode_ic, d->name, ifmt, &ap, nullptr) < 0) {
        encode_ic = nullptr;
        KLOG_ERROR("open input file:%s error\n", d->name);
        return -1;
    }
    encode_ic->flags |= FMTREG_CTX_NONBLOCK;
    fmtreg_stream *st = encode_ic->streams[0];
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_PCM_S16LE);
    AVCodecContext *dec = codec ? avcodec_alloc_context3(codec) : nullptr;
    encode_ist.decoder = dec;   // freed by encode_close_input
    if (!dec || avcodec_parameters_to_context(dec, st->par) < 0 ||
        (dec->thread_count = 1, avcodec_open2(dec, codec, nullptr) < 0)) {
        KLOG_ERROR("avcodec_open:%d\n", AV_CODEC_ID_PCM_S16LE);
        return -1;
    }
    dec->pkt_timebase = st->time_base;
    KLOG_INFO("Input #0, dicap, from '%s': Audio: pcm_s16le, %d Hz, %d channels\n", d->name,
              st->par->sample_rate, st->par->ch_layout.nb_channels);
    KLOG_INFO("exit\n");
    encode_ist.stream = st;
    encode_ist.pts = 0;
    encode_ist.next_pts = AV_NOPTS_VALUE;
    encode_ist.is_start = 1;
    return 0;
}

// The start's steps, under encode_start_lock: 0 started or dropped, -1 failed.
static int encode_start_locked(startplay *d)
{
    const char *failure = "open input file error\n";
    // Texts from the wire end inside their fields.
    d->filename[sizeof d->filename - 1] = '\0';
    d->name[sizeof d->name - 1] = '\0';
    KLOG_INFO("%d,%d, %d, %d, %d, %d\n", d->tasktype, d->samplerate, d->channels, (int)d->bitrate, d->codec,
              d->aux);
    // A run asked to stop is ending: give it a bounded while.
    int state = encode_wait_idle(ENCODE_START_WAIT_MS);
    if (state == ENCODE_STATE_RUNNING) {
        KLOG_ERROR("encode is busy %d\n", state);
        return 0;
    }
    if (state != ENCODE_STATE_IDLE) {
        KLOG_ERROR("encode is busy %d\n", state);
        return -1;   // the old run did not end: say so
    }
    encode_collect_thread();

    encode_ist = encode_input_state{};
    encode_ost = encode_output_state{};
    encode_ic = nullptr;
    encode_oc = nullptr;
    encode_conn = nullptr;
    encode_drop_logged = 0;
    stat_packets = 0;
    stat_frames = 0;
    stat_bytes = 0;
    stat_dropped = 0;
    stat_error = 0;
    encode_stop_time = 0;
    KLOG_INFO("%s,%d,%d, %d, %d, %d\n", d->name, d->tasktype, d->samplerate, d->channels, d->codec, d->aux);
    if (!encode_alloc_buffers() || encode_open_input(d) < 0)
        goto fail;

    KLOG_INFO("entry:%s\n", d->filename);
    failure = "open output file error\n";
    if (encode_open_output(&encode_oc, d, &encode_ost.encoder) < 0) {
        KLOG_ERROR("%s,%d\n", d->filename, -1);
        goto fail;
    }
    KLOG_INFO("exit:%d\n", 0);
    encode_sndbuf = encode_feed_sndbuf(d);
    failure = "open output stream is error\n";
    if (encode_init_stream(&encode_ost, &encode_ist, encode_ic, encode_oc) < 0)
        goto fail;
    KLOG_INFO("encode init is OK:\n");
    encode_run_id++;
    encode_alive++;
    encode_thread.flag.store(ENCODE_STATE_RUNNING);
    if (pthreadmgr_create(&encode_thread, encode_thread_entry) == 0)
        return 0;
    encode_alive--;
    encode_thread.flag.store(ENCODE_STATE_IDLE);

fail:
    av_audio_fifo_free(encode_ost.fifo);
    encode_ost.fifo = nullptr;
    encode_close_input(&encode_ic);
    encode_close_output(&encode_oc);
    KLOG_ERROR("%s", failure);
    return -1;
}

int encode_start(startplay *pstartplay)
{
    if (!pstartplay) {
        KLOG_INFO("pstartplay is NULL \n");
        return -1;
    }
    int r;
    {
        std::lock_guard<std::mutex> guard(encode_start_lock);
        r = encode_start_locked(pstartplay);
    }
    // Reported without our lock: the work-state machine takes its own.
    return r < 0 ? encode_fail() : r;
}

int encode_stop(void)
{
    KLOG_INFO("stop play:%d\n", encode_state());
    int expected = ENCODE_STATE_RUNNING;
    if (encode_thread.flag.compare_exchange_strong(expected, ENCODE_STATE_STOPPING)) {
        encode_stop_time = av_gettime_relative();
        KLOG_INFO("pthreadmgr_wait\n");
    }
    return 0;
}

int encode_run(void)
{
    std::unique_lock<std::mutex> guard(encode_start_lock);
    if (!encode_oc || !encode_ic || encode_state() != ENCODE_STATE_IDLE)
        return -1;   // nothing opened by a start, or a thread owns it
    encode_thread.flag.store(ENCODE_STATE_RUNNING);
    guard.unlock();
    encode_main_encode();
    KLOG_INFO("send singe\n");
    return 0;
}

int encode_get_state(void)
{
    return encode_state();
}

int encode_wait(int timeout_ms)
{
    const int64_t end = av_gettime_relative() + (int64_t)timeout_ms * 1000;
    while (encode_state() != ENCODE_STATE_IDLE || encode_alive.load() != 0) {
        if (av_gettime_relative() >= end)
            return -1;
        av_usleep(2000);
    }
    std::lock_guard<std::mutex> guard(encode_start_lock);
    pthreadmgr_join(&encode_thread);
    return 0;
}

int encode_is_current_run(unsigned run)
{
    return encode_run_id.load() == run;
}

unsigned encode_current_run(void)
{
    return encode_run_id.load();
}

void encode_get_options(encode_options *opts)
{
    opts->io_timeout_ms = encode_io_timeout_ms.load();
    opts->tcp_nodelay = encode_tcp_nodelay.load();
    opts->sndbuf_ms = encode_sndbuf_ms.load();
}

void encode_set_options(const encode_options *opts)
{
    encode_io_timeout_ms = opts->io_timeout_ms > 0 ? opts->io_timeout_ms : 5000;
    encode_tcp_nodelay = opts->tcp_nodelay ? 1 : 0;
    encode_sndbuf_ms = opts->sndbuf_ms == 0 ? 2000 : opts->sndbuf_ms;
}

void encode_get_stats(encode_stats *st)
{
    st->packets_read = stat_packets.load();
    st->frames_encoded = stat_frames.load();
    st->bytes_encoded = stat_bytes.load();
    st->dropped_samples = stat_dropped.load();
    st->last_error = stat_error.load();
}

// A packet's 16-bit sample count: half its size when it holds more than 4
// bytes, else 0.
int encode_sample_count(const AVPacket *pkt)
{
    return pkt && pkt->data && pkt->size > 4 ? pkt->size / 2 : 0;
}
