// libFuzzer target: the FFM demuxer on arbitrary bytes, read as a seekable
// file and as a stream, with a seek in between. Any input must end in a clean
// error or the end of the data, never a crash, a hang or a leak.
#include "encoder/ffm.h"
#include "encoder/formatregistry.h"

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// In-memory file behind the AVIO callbacks; pos stays within 0..size because read_cb advances by
// at most the bytes left and seek_cb refuses anything outside.
struct Mem {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

int read_cb(void *opaque, uint8_t *buf, int size)
{
    Mem *m = static_cast<Mem *>(opaque);
    // Copies the request capped to the bytes left; at the end it reports AVERROR_EOF rather than a
    // zero-length read.
    size_t n = std::min<size_t>((size_t)size, m->size - m->pos);
    if (n == 0)
        return AVERROR_EOF;
    memcpy(buf, m->data + m->pos, n);
    m->pos += n;
    return (int)n;
}

int64_t seek_cb(void *opaque, int64_t off, int whence)
{
    Mem *m = static_cast<Mem *>(opaque);
    if (whence == AVSEEK_SIZE)
        return (int64_t)m->size;
    // AVSEEK_FORCE is cleared so whence compares against the plain SEEK_* values.
    whence &= ~AVSEEK_FORCE;
    int64_t p = whence == SEEK_SET ? off : whence == SEEK_CUR ? (int64_t)m->pos + off
                                                               : (int64_t)m->size + off;
    // A position equal to size is allowed, which places the reader at the end.
    if (p < 0 || p > (int64_t)m->size)
        return AVERROR(EINVAL);
    m->pos = (size_t)p;
    return p;
}

void run(const uint8_t *data, size_t size, bool seekable)
{
    Mem m = {data, size, 0};
    uint8_t *buf = static_cast<uint8_t *>(av_malloc(4096));
    // Read-only context; without seek_cb the demuxer sees a non-seekable stream.
    AVIOContext *pb = avio_alloc_context(buf, 4096, 0, &m, read_cb, nullptr,
                                         seekable ? seek_cb : nullptr);
    if (!pb) {
        av_free(buf);
        return;
    }
    fmtreg_input *in = nullptr;
    if (fmtreg_input_open(&in, "fuzz.ffm", &ffm_demuxer, nullptr, pb) == 0) {
        AVPacket *pkt = av_packet_alloc();
        for (int i = 0; i < 2000; i++) {
            int ret = fmtreg_read_packet(in, pkt);
            if (ret < 0)
                break;
            av_packet_unref(pkt);
            // After the ninth packet, seeks to a time taken big-endian from the last 8 input
            // bytes, with the seek flag from the last byte's low bit.
            if (i == 8 && seekable && size >= 8) {
                int64_t t = (int64_t)AV_RB64(data + size - 8);
                if (fmtreg_seek(in, 0, t, data[size - 1] & 1) < 0)
                    break;
            }
        }
        av_packet_free(&pkt);
        fmtreg_input_close(&in);
    }
    // Frees pb->buffer, not buf, because AVIO may have replaced the buffer it was given.
    av_freep(&pb->buffer);
    avio_context_free(&pb);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(data, size, true);
    run(data, size, false);
    return 0;
}
