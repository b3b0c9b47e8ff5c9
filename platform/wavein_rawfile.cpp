// Raw-file source of the wave input: interleaved 16-bit little-endian PCM
// in the device's format, read as fast as buffers come back; the input ends
// at the end of the file (a trailing partial frame is dropped). Used only by
// the capture thread of its handle.
#include "platform/wavein.h"

#include <cerrno>
#include <cstdio>
#include <new>

struct wavein_source {
    FILE *f;
    unsigned align;
};

static int file_open(wavein_source **out, const wavein_format *fmt, const char *path)
{
    if (!path || !*path)
        return WAVEIN_ERR_BADDEVICE;
    FILE *f = fopen(path, "rbe");
    if (!f)
        return WAVEIN_ERR_BADDEVICE;
    wavein_source *s = new (std::nothrow) wavein_source;
    if (!s) {
        fclose(f);
        return WAVEIN_ERR_NOMEM;
    }
    s->f = f;
    s->align = fmt->block_align;
    *out = s;
    return WAVEIN_OK;
}

static int file_read(wavein_source *s, char *buf, int len, int)
{
    size_t want = (size_t)len / s->align * s->align;
    if (want == 0)
        return 0;
    size_t got = fread(buf, 1, want, s->f);
    got -= got % s->align;
    if (got == 0)
        return ferror(s->f) ? -EIO : WAVEIN_READ_END;
    return (int)got;
}

static void file_close(wavein_source *s)
{
    if (!s)
        return;
    fclose(s->f);
    delete s;
}

const wavein_source_ops wavein_file_ops = {file_open, file_read, nullptr, file_close};
