// Generator sources of the wave input: a WAVEIN_SINE_HZ sine of peak
// WAVEIN_SINE_PEAK on every channel, paced to real time ("sine") or as fast
// as it is read ("sine-unpaced"). Sample n of the paced generator is due at
// epoch + (n + 1) / rate; the epoch is taken at the first read and published
// for latency measurements. Used only by the capture thread of its handle.
#include "platform/wavein.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

extern std::atomic<int64_t> wavein_generator_epoch;

struct wavein_source {
    wavein_format fmt;
    bool paced;
    bool started;
    int64_t next;            // index of the next frame to produce
    timespec epoch_mono;     // CLOCK_MONOTONIC time of frame 0
};

static int64_t mono_us(const timespec &t)
{
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int open_common(wavein_source **out, const wavein_format *fmt, bool paced)
{
    wavein_source *s = new (std::nothrow) wavein_source;
    if (!s)
        return WAVEIN_ERR_NOMEM;
    memset(s, 0, sizeof(*s));
    s->fmt = *fmt;
    s->paced = paced;
    *out = s;
    return WAVEIN_OK;
}

static int sine_open(wavein_source **out, const wavein_format *fmt, const char *)
{
    return open_common(out, fmt, true);
}

static int sine_unpaced_open(wavein_source **out, const wavein_format *fmt, const char *)
{
    return open_common(out, fmt, false);
}

static void fill(wavein_source *s, char *buf, int frames)
{
    const unsigned ch = s->fmt.channels;
    for (int i = 0; i < frames; i++) {
        int16_t v = wavein_generator_sample(s->next + i, s->fmt.samples_per_sec);
        uint8_t b[2] = {(uint8_t)(v & 0xff), (uint8_t)((uint16_t)v >> 8)};
        for (unsigned c = 0; c < ch; c++)
            memcpy(buf + ((size_t)i * ch + c) * 2, b, 2);
    }
    s->next += frames;
}

static int sine_read(wavein_source *s, char *buf, int len, int timeout_ms)
{
    int frames = len / s->fmt.block_align;
    if (frames <= 0)
        return 0;
    if (!s->started) {
        timespec rt;
        clock_gettime(CLOCK_MONOTONIC, &s->epoch_mono);
        clock_gettime(CLOCK_REALTIME, &rt);
        wavein_generator_epoch = (int64_t)rt.tv_sec * 1000000 + rt.tv_nsec / 1000;
        s->started = true;
    }
    if (s->paced) {
        const int64_t rate = s->fmt.samples_per_sec;
        // Wait until every wanted frame is due, or the time-out.
        int64_t due_us = mono_us(s->epoch_mono) + (s->next + frames) * 1000000 / rate;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        int64_t limit_us = mono_us(now) + (int64_t)timeout_ms * 1000;
        int64_t wake_us = due_us < limit_us ? due_us : limit_us;
        if (wake_us > mono_us(now)) {
            timespec wake = {(time_t)(wake_us / 1000000), (long)(wake_us % 1000000) * 1000};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
            }
            clock_gettime(CLOCK_MONOTONIC, &now);
        }
        int64_t due_frames = (mono_us(now) - mono_us(s->epoch_mono)) * rate / 1000000;
        int64_t avail = due_frames - s->next;
        if (avail <= 0)
            return 0;
        if (avail < frames)
            frames = (int)avail;
    }
    fill(s, buf, frames);
    return frames * s->fmt.block_align;
}

static void sine_close(wavein_source *s)
{
    delete s;
}

const wavein_source_ops wavein_sine_ops = {sine_open, sine_read, nullptr, sine_close, 1};
const wavein_source_ops wavein_sine_unpaced_ops = {sine_unpaced_open, sine_read, nullptr, sine_close, 0};
