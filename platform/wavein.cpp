// Wave input over the sources of wavein_*.cpp (see wavein.h).
//
// One capture thread per handle, started by wavein_start and joined by
// wavein_reset/wavein_close. It takes the head of the buffer queue, fills it
// from the source in reads of at most WAVEIN_POLL_MS, and when the buffer is
// full takes it off the queue and passes it to the callback without holding
// the lock. The queue, the run flag and the counters are guarded by the
// handle's mutex; the header being filled is touched only by the capture
// thread until it is passed back. The backend setting is guarded by its own
// mutex.
#include "platform/wavein.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

struct wavein_handle {
    wavein_format fmt{};
    const wavein_source_ops *ops = nullptr;
    wavein_source *src = nullptr;
    wavein_callback cb = nullptr;
    void *instance = nullptr;

    std::mutex mutex;                 // guards everything below
    std::condition_variable cond;     // a buffer was queued, or stop asked
    wavein_header *queue_head = nullptr;
    wavein_header *queue_tail = nullptr;
    bool running = false;             // capture thread asked to run
    std::thread thread;               // capture thread, joinable while started
    std::atomic<int> ended{0};        // the source ended
    std::atomic<uint64_t> overruns{0};
};

// Backend setting given by wavein_set_backend ("" = none); any thread.
static std::mutex backend_mutex;
static std::string backend_override;

// Generator epoch, microseconds since 1970 (wavein_generator_epoch_us).
std::atomic<int64_t> wavein_generator_epoch{0};

void wavein_set_backend(const char *setting)
{
    std::lock_guard<std::mutex> lock(backend_mutex);
    backend_override = setting ? setting : "";
}

static std::string current_backend(void)
{
    {
        std::lock_guard<std::mutex> lock(backend_mutex);
        if (!backend_override.empty())
            return backend_override;
    }
    const char *env = getenv("KORVANE_WAVEIN");
    if (env && *env)
        return env;
    return "alsa";
}

void wavein_get_backend(char *buf, unsigned size)
{
    if (!buf || size == 0)
        return;
    std::string s = current_backend();
    snprintf(buf, size, "%s", s.c_str());
}

int64_t wavein_generator_epoch_us(void)
{
    return wavein_generator_epoch.load();
}

int16_t wavein_generator_sample(int64_t n, uint32_t rate)
{
    if (rate == 0)
        return 0;
    // Phase from integer arithmetic, so long runs keep full precision.
    int64_t step = (n % rate) * WAVEIN_SINE_HZ % rate;
    double v = WAVEIN_SINE_PEAK * std::sin(2.0 * M_PI * (double)step / (double)rate);
    return (int16_t)std::lrint(v);
}

// Picks the source for a setting; *arg points into setting after "name:".
static const wavein_source_ops *pick_source(const std::string &setting, std::string *arg)
{
    std::string name = setting, rest;
    size_t colon = setting.find(':');
    if (colon != std::string::npos) {
        name = setting.substr(0, colon);
        rest = setting.substr(colon + 1);
    }
    *arg = rest;
    if (name == "alsa")
        return &wavein_alsa_ops;
    if (name == "sine" && rest.empty())
        return &wavein_sine_ops;
    if (name == "sine-unpaced" && rest.empty())
        return &wavein_sine_unpaced_ops;
    if (name == "file" && !rest.empty())
        return &wavein_file_ops;
    if (name == "file-unpaced" && !rest.empty())
        return &wavein_file_unpaced_ops;
    return nullptr;
}

static bool format_ok(const wavein_format *f)
{
    return f->format_tag == WAVEIN_FORMAT_PCM && f->bits_per_sample == 16 &&
           f->channels >= 1 && f->channels <= 8 &&
           f->samples_per_sec >= 1 && f->samples_per_sec <= 384000 &&
           f->block_align == f->channels * 2u &&
           f->avg_bytes_per_sec == f->samples_per_sec * f->block_align;
}

int wavein_open(wavein_handle **ph, const wavein_format *fmt, wavein_callback cb, void *instance)
{
    if (!ph || !fmt || !cb)
        return WAVEIN_ERR_INVALPARAM;
    *ph = nullptr;
    if (!format_ok(fmt))
        return WAVEIN_ERR_BADFORMAT;
    std::string arg;
    const wavein_source_ops *ops = pick_source(current_backend(), &arg);
    if (!ops)
        return WAVEIN_ERR_BADDEVICE;
    wavein_handle *h = new (std::nothrow) wavein_handle;
    if (!h)
        return WAVEIN_ERR_NOMEM;
    h->fmt = *fmt;
    h->ops = ops;
    h->cb = cb;
    h->instance = instance;
    int r = ops->open(&h->src, fmt, arg.c_str());
    if (r != WAVEIN_OK) {
        delete h;
        return r;
    }
    *ph = h;
    cb(h, WAVEIN_MSG_OPEN, instance, nullptr, 0);
    return WAVEIN_OK;
}

int wavein_prepare_header(wavein_handle *h, wavein_header *hdr)
{
    if (!h || !hdr || !hdr->data || hdr->buffer_length == 0)
        return WAVEIN_ERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(h->mutex);
    if (hdr->flags & WAVEIN_HDR_INQUEUE)
        return WAVEIN_ERR_STILLRECORDING;
    hdr->flags |= WAVEIN_HDR_PREPARED;
    return WAVEIN_OK;
}

int wavein_unprepare_header(wavein_handle *h, wavein_header *hdr)
{
    if (!h || !hdr)
        return WAVEIN_ERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(h->mutex);
    if (hdr->flags & WAVEIN_HDR_INQUEUE)
        return WAVEIN_ERR_STILLRECORDING;
    hdr->flags &= ~WAVEIN_HDR_PREPARED;
    return WAVEIN_OK;
}

int wavein_add_buffer(wavein_handle *h, wavein_header *hdr)
{
    if (!h || !hdr)
        return WAVEIN_ERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(h->mutex);
    if (!(hdr->flags & WAVEIN_HDR_PREPARED))
        return WAVEIN_ERR_UNPREPARED;
    if (hdr->flags & WAVEIN_HDR_INQUEUE)
        return WAVEIN_ERR_STILLRECORDING;
    hdr->flags = (hdr->flags & ~WAVEIN_HDR_DONE) | WAVEIN_HDR_INQUEUE;
    hdr->bytes_recorded = 0;
    hdr->next = nullptr;
    if (h->queue_tail)
        h->queue_tail->next = hdr;
    else
        h->queue_head = hdr;
    h->queue_tail = hdr;
    h->cond.notify_all();
    return WAVEIN_OK;
}

// Takes the head off the queue; the caller holds the mutex.
static wavein_header *pop_head(wavein_handle *h)
{
    wavein_header *hdr = h->queue_head;
    if (!hdr)
        return nullptr;
    h->queue_head = hdr->next;
    if (!h->queue_head)
        h->queue_tail = nullptr;
    hdr->next = nullptr;
    hdr->flags = (hdr->flags & ~WAVEIN_HDR_INQUEUE) | WAVEIN_HDR_DONE;
    return hdr;
}

static void capture_thread(wavein_handle *h)
{
    const uint32_t align = h->fmt.block_align;
    // Frames that found no buffer are read into this and counted as lost.
    char scratch[4096];
    for (;;) {
        wavein_header *hdr = nullptr;
        {
            std::unique_lock<std::mutex> lock(h->mutex);
            if (!h->running)
                return;
            hdr = h->queue_head;
        }
        if (!hdr) {
            // No buffer: keep the source drained, as a sound card would.
            int want = (int)(sizeof(scratch) / align * align);
            int r = h->ops->read(h->src, scratch, want, WAVEIN_POLL_MS);
            if (r > 0)
                h->overruns += (uint64_t)r / align;
            if (r < 0) {
                h->ended = 1;
                return;
            }
            continue;
        }
        uint32_t room = hdr->buffer_length - hdr->bytes_recorded;
        room -= room % align;
        int r = room ? h->ops->read(h->src, hdr->data + hdr->bytes_recorded, (int)room, WAVEIN_POLL_MS)
                     : 0;
        if (r > 0)
            hdr->bytes_recorded += (uint32_t)r;
        bool full = hdr->buffer_length - hdr->bytes_recorded < align;
        bool end = r < 0;
        if (full || (end && hdr->bytes_recorded > 0)) {
            {
                std::lock_guard<std::mutex> lock(h->mutex);
                pop_head(h);
            }
            h->cb(h, WAVEIN_MSG_DATA, h->instance, hdr, 0);
        }
        if (end) {
            h->ended = 1;
            return;
        }
    }
}

int wavein_start(wavein_handle *h)
{
    if (!h)
        return WAVEIN_ERR_INVALPARAM;
    std::lock_guard<std::mutex> lock(h->mutex);
    if (h->running || h->ended)
        return WAVEIN_OK;
    if (h->thread.joinable())
        return WAVEIN_ERR_ERROR;
    h->running = true;
    try {
        h->thread = std::thread(capture_thread, h);
    } catch (...) {
        h->running = false;
        return WAVEIN_ERR_NOMEM;
    }
    return WAVEIN_OK;
}

int wavein_reset(wavein_handle *h)
{
    if (!h)
        return WAVEIN_ERR_INVALPARAM;
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        h->running = false;
        h->cond.notify_all();
    }
    // The capture thread's reads are bounded by WAVEIN_POLL_MS.
    if (h->thread.joinable())
        h->thread.join();
    for (;;) {
        wavein_header *hdr;
        {
            std::lock_guard<std::mutex> lock(h->mutex);
            hdr = pop_head(h);
        }
        if (!hdr)
            break;
        h->cb(h, WAVEIN_MSG_DATA, h->instance, hdr, 0);
    }
    return WAVEIN_OK;
}

int wavein_close(wavein_handle *h)
{
    if (!h)
        return WAVEIN_ERR_INVALPARAM;
    {
        std::lock_guard<std::mutex> lock(h->mutex);
        if (h->queue_head)
            return WAVEIN_ERR_STILLRECORDING;
        h->running = false;
    }
    if (h->thread.joinable())
        h->thread.join();
    h->ops->close(h->src);
    h->src = nullptr;
    h->cb(h, WAVEIN_MSG_CLOSE, h->instance, nullptr, 0);
    delete h;
    return WAVEIN_OK;
}

int wavein_is_ended(wavein_handle *h)
{
    return h ? h->ended.load() : 1;
}

int wavein_is_realtime(wavein_handle *h)
{
    return h && h->ops ? h->ops->realtime : 1;
}

uint64_t wavein_lost_frames(wavein_handle *h)
{
    return h ? h->overruns.load() : 0;
}

uint64_t wavein_overruns(wavein_handle *h)
{
    if (!h)
        return 0;
    uint64_t lost = h->ops->lost ? h->ops->lost(h->src) : 0;
    return h->overruns.load() + lost;
}
