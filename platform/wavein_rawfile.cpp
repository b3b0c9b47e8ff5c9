// Raw-file sources of the wave input: interleaved 16-bit little-endian PCM
// in the device's format. "file" delivers it paced to real time, as a sound
// card would (frame n is due at the first read + (n + 1) / rate);
// "file-unpaced" as fast as buffers come back. The input ends at the end of
// the file (a trailing partial frame is dropped). Used only by the capture
// thread of its handle.
#include "platform/wavein.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <new>

struct wavein_source {
    FILE *f;
    unsigned align;
    uint32_t rate;
    bool paced;
    bool started;
    int64_t next;            // index of the next frame to deliver
    int64_t epoch_us;        // CLOCK_MONOTONIC time of frame 0
};

static int64_t mono_now_us(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static int open_common(wavein_source **out, const wavein_format *fmt, const char *path, bool paced)
{
    if (!path || !*path)
        return WAVEIN_ERR_BADDEVICE;
    FILE *f = fopen(path, "rbe");
    if (!f)
        return WAVEIN_ERR_BADDEVICE;
    wavein_source *s = new (std::nothrow) wavein_source{};
    if (!s) {
        fclose(f);
        return WAVEIN_ERR_NOMEM;
    }
    s->f = f;
    s->align = fmt->block_align;
    s->rate = fmt->samples_per_sec;
    s->paced = paced;
    *out = s;
    return WAVEIN_OK;
}

static int file_open(wavein_source **out, const wavein_format *fmt, const char *path)
{
    return open_common(out, fmt, path, true);
}

static int file_unpaced_open(wavein_source **out, const wavein_format *fmt, const char *path)
{
    return open_common(out, fmt, path, false);
}

// Frames due now, waiting at most timeout_ms for the first of want frames.
static int64_t frames_due(wavein_source *s, int64_t want, int timeout_ms)
{
    if (!s->started) {
        s->epoch_us = mono_now_us();
        s->started = true;
    }
    const int64_t due_us = s->epoch_us + (s->next + want) * 1000000 / s->rate;
    const int64_t limit_us = mono_now_us() + (int64_t)timeout_ms * 1000;
    const int64_t wake_us = due_us < limit_us ? due_us : limit_us;
    timespec wake = {(time_t)(wake_us / 1000000), (long)(wake_us % 1000000) * 1000};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
    }
    int64_t avail = (mono_now_us() - s->epoch_us) * s->rate / 1000000 - s->next;
    return avail < want ? avail : want;
}

static int file_read(wavein_source *s, char *buf, int len, int timeout_ms)
{
    int64_t frames = len / s->align;
    if (frames <= 0)
        return 0;
    if (s->paced && (frames = frames_due(s, frames, timeout_ms)) <= 0)
        return 0;
    size_t got = fread(buf, 1, (size_t)frames * s->align, s->f);
    got -= got % s->align;
    if (got == 0)
        return ferror(s->f) ? -EIO : WAVEIN_READ_END;
    s->next += (int64_t)(got / s->align);
    return (int)got;
}

static void file_close(wavein_source *s)
{
    if (!s)
        return;
    fclose(s->f);
    delete s;
}

const wavein_source_ops wavein_file_ops = {file_open, file_read, nullptr, file_close, 1};
const wavein_source_ops wavein_file_unpaced_ops = {file_unpaced_open, file_read, nullptr, file_close, 0};
