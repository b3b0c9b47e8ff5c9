// In-memory AVIOContext callbacks for the encoder tests (see enc_memio.h).
#include "support/enc_memio.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}
#include <algorithm>
#include <cstdio>
#include <cstring>

// Size of the buffer each context gets; the library gathers writes in it before it calls the write
// callback, so a sink's writes list the chunks the library hands over.
static const int kMemIoBufferSize = 4096;  // bytes of the AVIOContext buffer

static int memio_write_cb(void *opaque, uint8_t *buf, int size)
{
    MemSink *m = static_cast<MemSink *>(opaque);
    // Appends every byte handed over and records the chunk's size; returning size tells the
    // library the whole chunk was taken.
    m->data.insert(m->data.end(), buf, buf + size);
    m->writes.push_back(size);
    return size;
}

static int memio_read_cb(void *opaque, uint8_t *buf, int size)
{
    MemSource *m = static_cast<MemSource *>(opaque);
    // pos stays within data.size() because the seek rejects anything past the end, so the
    // subtraction cannot wrap; no bytes left means end of stream.
    size_t n = std::min<size_t>(size, m->data.size() - m->pos);
    if (n == 0)
        return AVERROR_EOF;
    memcpy(buf, m->data.data() + m->pos, n);
    m->pos += n;
    return (int)n;
}

static int64_t memio_seek_cb(void *opaque, int64_t off, int whence)
{
    MemSource *m = static_cast<MemSource *>(opaque);
    if (whence == AVSEEK_SIZE)
        return (int64_t)m->data.size();
    // AVSEEK_FORCE is a flag bit, so it is cleared before whence is compared; any value other than
    // SEEK_SET or SEEK_CUR takes the end-relative branch.
    whence &= ~AVSEEK_FORCE;
    int64_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? (int64_t)m->pos + off
                                                               : (int64_t)m->data.size() + off;
    // A seek exactly to the end is allowed. With 100 bytes, SEEK_END and off -10 put pos at 90,
    // while off +1 gives EINVAL.
    if (p < 0 || p > (int64_t)m->data.size())
        return AVERROR(EINVAL);
    m->pos = (size_t)p;
    return p;
}

static void memio_free(AVIOContext **pb)
{
    // The context's buffer is freed through the context's own field before the context itself,
    // because avio_context_free leaves the buffer alone.
    if (*pb)
        av_freep(&(*pb)->buffer);
    avio_context_free(pb);
}

MemSink::MemSink()
{
    uint8_t *buf = static_cast<uint8_t *>(av_malloc(kMemIoBufferSize));
    // Write-only context with only a write callback; its opaque is this, which is why the object
    // must stay where it was built.
    pb = avio_alloc_context(buf, kMemIoBufferSize, 1, this, nullptr, memio_write_cb, nullptr);
}

MemSink::~MemSink()
{
    memio_free(&pb);
}

MemSource::MemSource(std::vector<uint8_t> d, bool seekable) : data(std::move(d))
{
    uint8_t *buf = static_cast<uint8_t *>(av_malloc(kMemIoBufferSize));
    // Read-only context; without a seek callback the demuxer sees a stream it cannot seek in.
    pb = avio_alloc_context(buf, kMemIoBufferSize, 0, this, memio_read_cb, nullptr,
                            seekable ? memio_seek_cb : nullptr);
}

MemSource::~MemSource()
{
    memio_free(&pb);
}
