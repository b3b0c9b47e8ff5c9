// Capture device "dicap" (see dicap.h).
//
// Two threads meet here. The encoder thread opens, reads and closes the
// device. The wave input's capture thread runs di_wavein_callback for every
// recorded block: it copies the block into a new packet, appends it to the
// queue under the mutex, sets the manual-reset event and hands the buffer
// straight back to the wave input. The reader takes packets from the head
// under the mutex, resetting the event before it waits (with a time-out) and
// after each packet it takes, and looks at the queue after every wake-up, so
// no block is missed. running/stopping are atomics: written by the encoder
// thread (and stopping by the close notice), read by the callback.
//
// A real-time source (a sound card, the paced sources) cannot wait: when the
// queue is full the oldest block is dropped and its frames are carried, as a
// gap, by the next one. An unpaced source loses nothing by waiting, so its
// callback waits for room instead (until half the queue is free, so the two
// threads hand over in batches). Nothing is allocated per block once
// running: block data comes from a buffer pool (the reader's packet returns
// its buffer when it is freed) and queue nodes are recycled through a free
// list under the mutex, so the two threads never contend in the allocator.
#include "encoder/dicap.h"
#include "core/logdiag.h"
#include "encoder/formatregistry.h"
#include "platform/event.h"
#include "platform/wavein.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/time.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

struct di_node {
    AVPacket *pkt;
    di_node *next;
    int64_t gap;                   // frames lost just before this block
};

// Private data of an open device (zeroed by the registry at open).
struct di_ctx {
    int32_t running;               // atomic: 1 from open until close
    int32_t stopping;              // atomic: 1 once close has begun
    std::mutex *mutex;             // guards the queue fields below
    std::condition_variable *room; // the reader took a block (unpaced sources wait on it)
    platform_event *event;         // manual reset: set after an append
    wavein_handle *wavein;
    wavein_header *header1, *header2;
    char *buffer1, *buffer2;
    di_node *queue;                // head: the reader takes from here
    di_node *queue_tail;           // the callback appends here
    di_node *free_nodes;           // recycled nodes with blank packets
    AVBufferPool *pool;            // block data (callback gets, packets give back)
    int realtime;                  // the source cannot wait for room
    int64_t queued, delivered, dropped;
    uint64_t lost_seen;            // wave-input frames lost, as far as counted (callback)
    int64_t last_gap;              // frames lost before the block read last (reader)
    int queue_max;                 // bound of queued blocks
    int read_timeout_ms;
    int device_channels;
};

// The capture buffers and headers; one device at a time (di_busy).
static char di_buffer1[DICAP_BLOCK_SIZE];
static char di_buffer2[DICAP_BLOCK_SIZE];
static wavein_header di_header1, di_header2;
// 1 while a device is open; set by open, cleared by close (encoder thread).
static std::atomic<int> di_busy{0};
// Mutex and event of the open device, beside the context (encoder thread at
// open, the close notice at close).
static std::mutex *di_mutex;
static std::condition_variable *di_room;
static platform_event *di_event;
// Limits for the next open (dicap_set_limits, any thread).
static std::atomic<int> di_queue_max{DICAP_DEFAULT_QUEUE_MAX};
static std::atomic<int> di_read_timeout_ms{DICAP_DEFAULT_READ_TIMEOUT_MS};

static int load(const int32_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static void store(int32_t *p, int v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

void dicap_set_limits(int queue_max, int read_timeout_ms)
{
    di_queue_max = queue_max >= 1 ? queue_max : DICAP_DEFAULT_QUEUE_MAX;
    di_read_timeout_ms = read_timeout_ms >= 1 ? read_timeout_ms : DICAP_DEFAULT_READ_TIMEOUT_MS;
}

static void free_node(di_node *n)
{
    av_packet_free(&n->pkt);
    delete n;
}

static void release_handles(di_ctx *ctx)
{
    delete di_mutex;
    di_mutex = nullptr;
    delete di_room;
    di_room = nullptr;
    ctx->room = nullptr;
    if (di_event)
        event_destroy(di_event);
    di_event = nullptr;
    ctx->mutex = nullptr;
    ctx->event = nullptr;
}

static void di_wavein_callback(wavein_handle *h, unsigned msg, void *instance,
                               wavein_header *hdr, uintptr_t)
{
    di_ctx *ctx = static_cast<di_ctx *>(instance);
    switch (msg) {
    case WAVEIN_MSG_DATA: {
        if (load(&ctx->stopping))
            return;   // the buffer stays with us during close
        const int n = (int)hdr->bytes_recorded;
        di_node *node = nullptr;
        if (n > 0) {
            std::unique_lock<std::mutex> lock(*ctx->mutex);
            while (!ctx->realtime && ctx->queued >= ctx->queue_max && !load(&ctx->stopping))
                ctx->room->wait_for(lock, std::chrono::milliseconds(100));
            if (load(&ctx->stopping))
                return;
            if ((node = ctx->free_nodes) != nullptr)
                ctx->free_nodes = node->next;
        }
        if (n > 0 && !node) {
            node = new (std::nothrow) di_node{av_packet_alloc(), nullptr, 0};
            if (node && !node->pkt) {
                free_node(node);
                node = nullptr;
            }
        }
        AVBufferRef *buf = node ? av_buffer_pool_get(ctx->pool) : nullptr;
        if (node && !buf) {
            free_node(node);   // no memory: the block is dropped
            node = nullptr;
        }
        if (node) {
            AVPacket *pkt = node->pkt;
            pkt->buf = buf;
            pkt->data = buf->data;
            pkt->size = n;
            pkt->pts = av_gettime();
            memcpy(pkt->data, hdr->data, (size_t)n);
            memset(pkt->data + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
            node->next = nullptr;
            // Frames the wave input lost for want of a buffer came before it.
            const uint64_t lost = wavein_lost_frames(h);
            node->gap = (int64_t)(lost - ctx->lost_seen);
            ctx->lost_seen = lost;
            std::lock_guard<std::mutex> lock(*ctx->mutex);
            if (ctx->queue_tail)
                ctx->queue_tail->next = node;
            else
                ctx->queue = node;
            ctx->queue_tail = node;
            if (++ctx->queued > ctx->queue_max) {
                // The oldest block goes; the next one carries the gap.
                di_node *old = ctx->queue;
                ctx->queue = old->next;
                ctx->queue->gap += old->gap + old->pkt->size / (ctx->device_channels * 2);
                ctx->queued--;
                ctx->dropped++;
                av_packet_unref(old->pkt);
                old->next = ctx->free_nodes;
                ctx->free_nodes = old;
            }
            event_set(ctx->event);
        }
        wavein_add_buffer(h, hdr);
        return;
    }
    case WAVEIN_MSG_CLOSE:
        wavein_unprepare_header(h, ctx->header1);
        wavein_unprepare_header(h, ctx->header2);
        release_handles(ctx);
        store(&ctx->stopping, 0);
        return;
    case WAVEIN_MSG_OPEN:
        return;
    default:
        printf("message si error");
        return;
    }
}

static void free_queue(di_ctx *ctx)
{
    for (di_node **list : {&ctx->queue, &ctx->free_nodes}) {
        while (*list) {
            di_node *n = *list;
            *list = n->next;
            free_node(n);
        }
    }
    ctx->queue_tail = nullptr;
    ctx->queued = 0;
    av_buffer_pool_uninit(&ctx->pool);   // freed once the reader's packets are gone
}

static int di_read_header(fmtreg_input *s, fmtreg_input_params *ap)
{
    di_ctx *ctx = static_cast<di_ctx *>(s->priv_data);
    int expected = 0;
    if (!di_busy.compare_exchange_strong(expected, 1))
        return AVERROR(EBUSY);

    if (ap->channel_select <= 0)
        ap->channel_select = 2;
    if (ap->sample_rate <= 0)
        ap->sample_rate = 16000;
    const int channels = ap->channel_select;
    const int rate = ap->sample_rate;

    fmtreg_stream *st = fmtreg_input_new_stream(s, 0);
    if (!st) {
        di_busy = 0;
        return AVERROR(ENOMEM);
    }

    memset(di_buffer1, 0, sizeof di_buffer1);
    memset(di_buffer2, 0, sizeof di_buffer2);
    ctx->buffer1 = di_buffer1;
    ctx->buffer2 = di_buffer2;
    ctx->header1 = &di_header1;
    ctx->header2 = &di_header2;
    ctx->queue = ctx->queue_tail = ctx->free_nodes = nullptr;
    ctx->queue_max = di_queue_max;
    ctx->read_timeout_ms = di_read_timeout_ms;
    ctx->device_channels = channels;

    // The recording format describes what is recorded, so byte rate and
    // block alignment follow the channel count.
    wavein_format fmt = {};
    fmt.format_tag = WAVEIN_FORMAT_PCM;
    fmt.channels = (uint16_t)channels;
    fmt.samples_per_sec = (uint32_t)rate;
    fmt.block_align = (uint16_t)(channels * 2);
    fmt.avg_bytes_per_sec = (uint32_t)rate * fmt.block_align;
    fmt.bits_per_sample = 16;

    // Mutex and event before the wave input, so no callback can see them
    // missing.
    if (di_mutex || di_event)
        release_handles(ctx);
    di_mutex = new (std::nothrow) std::mutex;
    di_room = new (std::nothrow) std::condition_variable;
    di_event = event_create(true, false);
    ctx->mutex = di_mutex;
    ctx->room = di_room;
    ctx->event = di_event;
    ctx->pool = av_buffer_pool_init(DICAP_BLOCK_SIZE + AV_INPUT_BUFFER_PADDING_SIZE, nullptr);
    if (!di_mutex || !di_room || !di_event || !ctx->pool) {
        av_buffer_pool_uninit(&ctx->pool);
        release_handles(ctx);
        di_busy = 0;
        return AVERROR(EIO);
    }
    if (wavein_open(&ctx->wavein, &fmt, di_wavein_callback, ctx) != WAVEIN_OK) {
        av_buffer_pool_uninit(&ctx->pool);
        release_handles(ctx);
        di_busy = 0;
        return AVERROR(EIO);
    }

    ctx->realtime = wavein_is_realtime(ctx->wavein);
    wavein_header *hdrs[2] = {ctx->header1, ctx->header2};
    char *bufs[2] = {ctx->buffer1, ctx->buffer2};
    for (int i = 0; i < 2; i++) {
        memset(hdrs[i], 0, sizeof(wavein_header));
        hdrs[i]->data = bufs[i];
        hdrs[i]->buffer_length = DICAP_BLOCK_SIZE;
        hdrs[i]->loops = 1;
        wavein_prepare_header(ctx->wavein, hdrs[i]);
    }
    wavein_add_buffer(ctx->wavein, ctx->header1);
    wavein_add_buffer(ctx->wavein, ctx->header2);

    AVCodecParameters *par = st->par;
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_PCM_S16LE;
    par->format = AV_SAMPLE_FMT_S16;
    par->sample_rate = rate;
    av_channel_layout_uninit(&par->ch_layout);
    av_channel_layout_default(&par->ch_layout, channels);
    par->bits_per_coded_sample = 16;
    par->bits_per_raw_sample = 16;
    par->block_align = channels * 2;
    par->bit_rate = (int64_t)channels * rate * 16;
    fmtreg_stream_set_pts_info(st, 64, 1, 1000000);

    store(&ctx->running, 1);
    store(&ctx->stopping, 0);
    if (wavein_start(ctx->wavein) != WAVEIN_OK) {
        store(&ctx->running, 0);
        store(&ctx->stopping, 1);
        wavein_reset(ctx->wavein);
        wavein_close(ctx->wavein);
        ctx->wavein = nullptr;
        free_queue(ctx);
        di_busy = 0;
        return AVERROR(EIO);
    }
    return 0;
}

static int di_read_packet(fmtreg_input *s, AVPacket *pkt)
{
    di_ctx *ctx = static_cast<di_ctx *>(s->priv_data);
    if (!load(&ctx->running))
        return -1;
    const int64_t deadline = av_gettime_relative() + (int64_t)ctx->read_timeout_ms * 1000;
    std::unique_lock<std::mutex> lock(*ctx->mutex);
    while (!ctx->queue) {
        if (wavein_is_ended(ctx->wavein))
            return AVERROR_EOF;
        event_reset(ctx->event);
        lock.unlock();
        int64_t left_us = deadline - av_gettime_relative();
        if (left_us <= 0)
            return AVERROR(EAGAIN);
        event_wait(ctx->event, (int)((left_us + 999) / 1000));
        lock.lock();
    }
    di_node *node = ctx->queue;
    ctx->queue = node->next;
    if (!ctx->queue)
        ctx->queue_tail = nullptr;
    ctx->queued--;
    ctx->delivered++;
    ctx->last_gap += node->gap;
    av_packet_move_ref(pkt, node->pkt);
    node->next = ctx->free_nodes;
    ctx->free_nodes = node;
    event_reset(ctx->event);
    // A waiting source is woken once half the queue is free, not per block.
    if (!ctx->realtime && ctx->queued == ctx->queue_max / 2)
        ctx->room->notify_one();
    lock.unlock();
    pkt->stream_index = 0;
    return pkt->size;
}

static int di_read_close(fmtreg_input *s)
{
    di_ctx *ctx = static_cast<di_ctx *>(s->priv_data);
    if (!ctx || !ctx->wavein)
        return 0;
    store(&ctx->running, 0);
    {
        // A callback waiting for room sees the stop at once.
        std::lock_guard<std::mutex> lock(*ctx->mutex);
        store(&ctx->stopping, 1);
        ctx->room->notify_all();
    }
    wavein_reset(ctx->wavein);
    if (wavein_close(ctx->wavein) != WAVEIN_OK) {
        // Cannot happen after the reset; keep the handles rather than free
        // what a callback could still use.
        fprintf(stderr, "dicap: wave input refused to close\n");
    }
    ctx->wavein = nullptr;
    free_queue(ctx);
    di_busy = 0;
    return 0;
}

int64_t dicap_take_gap(fmtreg_input *s)
{
    if (!s || s->iformat != &dicap_demuxer || !s->priv_data)
        return 0;
    di_ctx *ctx = static_cast<di_ctx *>(s->priv_data);
    int64_t gap = ctx->last_gap;
    ctx->last_gap = 0;
    return gap;
}

int dicap_get_stats(fmtreg_input *s, dicap_stats *st)
{
    if (!s || !st || s->iformat != &dicap_demuxer || !s->priv_data)
        return -1;
    di_ctx *ctx = static_cast<di_ctx *>(s->priv_data);
    if (!ctx->mutex)
        return -1;
    std::lock_guard<std::mutex> lock(*ctx->mutex);
    st->queued = ctx->queued;
    st->delivered = ctx->delivered;
    st->dropped = ctx->dropped;
    st->overruns = wavein_overruns(ctx->wavein);
    return 0;
}

// Log line of the device's own, to "log.txt"; nothing calls it.
int di_log_write(const char *text, const char *file, int line)
{
    char buf[256];
    snprintf(buf, sizeof buf, "[%s:%d]%s", file, line, text);
    // Never through a link, owner-only, and no larger than the core's
    // diagnostics files.
    log_append_bounded("log.txt", buf, strlen(buf), LOGDIAG_MAX_BYTES);
    return 0;
}

const fmtreg_demuxer dicap_demuxer = {
    "dicap",                    // name
    "WAVA video capture",       // long name
    nullptr,                    // extensions
    (int)sizeof(di_ctx),        // private data
    FMTREG_FLAG_NOFILE,         // flags
    0,                          // raw codec id
    nullptr,                    // probe: opened by name only
    di_read_header,
    di_read_packet,
    di_read_close,
    nullptr,                    // seek
};

int dicap_register(void)
{
    return fmtreg_register_device(&dicap_demuxer);
}
