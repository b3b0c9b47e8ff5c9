// Feed connection (see feedconn.h).
//
// Every wait is a poll of at most FEEDCONN_SLICE_MS that also watches for
// input from the server, so a reply, a close or a reset is seen while the
// writer waits for room as well as between writes, and a stop (the
// interrupt callback) is seen within one slice.
#include "encoder/feedconn.h"

#include "core/log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/time.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#define FEEDCONN_SLICE_MS 100           // longest single poll
#define FEEDCONN_IO_BUFFER 4096         // AVIOContext buffer (one write per flush)

struct feedconn {
    int fd;
    int timeout_ms;
    AVIOInterruptCB int_cb;
    AVIOContext *pb;
    int error;                          // first failure, kept for every later write
    char status[FEEDCONN_STATUS_MAX + 1];
};

bool feedconn_is_http(const char *url)
{
    return url && av_strncasecmp(url, "http://", 7) == 0;
}

static int interrupted(const feedconn *c)
{
    return c->int_cb.callback && c->int_cb.callback(c->int_cb.opaque);
}

// Keeps the first line of what the server sent, bounded and printable.
static void keep_status(feedconn *c, const char *buf, size_t n)
{
    size_t k = 0;
    for (size_t i = 0; i < n && k < FEEDCONN_STATUS_MAX; i++) {
        unsigned char ch = (unsigned char)buf[i];
        if (ch == '\r' || ch == '\n')
            break;
        c->status[k++] = (ch >= 0x20 && ch < 0x7f) ? (char)ch : '?';
    }
    c->status[k] = '\0';
}

// The server sent something, closed or reset: the feed is refused.
static int take_reply(feedconn *c)
{
    char buf[512];
    ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return 0;
    if (n > 0) {
        keep_status(c, buf, (size_t)n);
        KLOG_ERROR("feed refused by the server: '%s'\n", c->status);
        return AVERROR(ECONNREFUSED);
    }
    if (n == 0) {
        KLOG_ERROR("feed closed by the server\n");
        return AVERROR_EOF;
    }
    int err = errno;
    char text[128];
    KLOG_ERROR("feed connection lost: %s\n", strerror_r(err, text, sizeof text));
    return AVERROR(err);
}

static int fail(feedconn *c, int err)
{
    if (c->error == 0)
        c->error = err;
    return c->error;
}

// Sends len bytes before the deadline (monotonic microseconds).
static int send_all(feedconn *c, const uint8_t *buf, size_t len, int64_t deadline)
{
    while (len > 0) {
        pollfd p = {c->fd, POLLOUT | POLLIN, 0};
        int64_t left_ms = (deadline - av_gettime_relative()) / 1000;
        if (left_ms <= 0) {
            KLOG_ERROR("feed write timed out after %d ms\n", c->timeout_ms);
            return AVERROR(ETIMEDOUT);
        }
        int r = poll(&p, 1, left_ms < FEEDCONN_SLICE_MS ? (int)left_ms : FEEDCONN_SLICE_MS);
        if (r < 0 && errno != EINTR)
            return AVERROR(errno);
        if (interrupted(c))
            return AVERROR_EXIT;
        if (r <= 0)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            int e = take_reply(c);
            if (e < 0)
                return e;
        }
        if (!(p.revents & POLLOUT))
            continue;
        ssize_t n = send(c->fd, buf, len, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            int err = errno;
            int e = take_reply(c);   // a reply or close explains the error best
            if (e < 0)
                return e;
            char text[128];
            KLOG_ERROR("feed write failed: %s\n", strerror_r(err, text, sizeof text));
            return AVERROR(err);
        }
        buf += n;
        len -= (size_t)n;
    }
    return 0;
}

static int write_cb(void *opaque, uint8_t *buf, int size)
{
    feedconn *c = static_cast<feedconn *>(opaque);
    if (c->error)
        return c->error;
    int r = send_all(c, buf, (size_t)size, av_gettime_relative() + (int64_t)c->timeout_ms * 1000);
    return r < 0 ? fail(c, r) : size;
}

// Splits "http://HOST[:PORT][/PATH]". The name comes from the server's
// command: a blank or control byte, which could end the request line or add
// header lines, refuses it.
static int parse_url(const char *url, char *host, size_t hsize, char *port, size_t psize, const char **path)
{
    for (const unsigned char *q = reinterpret_cast<const unsigned char *>(url); *q; q++)
        if (*q <= 0x20 || *q == 0x7f)
            return AVERROR(EINVAL);
    const char *p = url + 7;
    const char *end = p + strcspn(p, "/?");
    const char *colon = (const char *)memchr(p, ':', (size_t)(end - p));
    const char *hend = colon ? colon : end;
    if (hend == p || (size_t)(hend - p) >= hsize)
        return AVERROR(EINVAL);
    memcpy(host, p, (size_t)(hend - p));
    host[hend - p] = '\0';
    if (colon) {
        size_t n = (size_t)(end - colon - 1);
        if (n == 0 || n >= psize || strspn(colon + 1, "0123456789") < n)
            return AVERROR(EINVAL);
        memcpy(port, colon + 1, n);
        port[n] = '\0';
    } else {
        av_strlcpy(port, "80", psize);
    }
    *path = *end ? end : "/";
    return 0;
}

// Connects a non-blocking socket to host:port before the deadline.
static int connect_to(feedconn *c, const char *host, const char *port, const feedconn_options *o,
                      int64_t deadline)
{
    addrinfo hints = {}, *ai = nullptr;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    int r = getaddrinfo(host, port, &hints, &ai);
    if (r != 0 || !ai)
        return AVERROR(EHOSTUNREACH);
    int ret = 0;
    c->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c->fd < 0) {
        ret = AVERROR(errno);
        goto done;
    }
    if (o->sndbuf > 0)
        setsockopt(c->fd, SOL_SOCKET, SO_SNDBUF, &o->sndbuf, sizeof o->sndbuf);
    if (o->tcp_nodelay) {
        int one = 1;
        setsockopt(c->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (connect(c->fd, ai->ai_addr, ai->ai_addrlen) < 0 && errno != EINPROGRESS) {
        ret = AVERROR(errno);
        goto done;
    }
    for (;;) {
        pollfd p = {c->fd, POLLOUT, 0};
        int64_t left_ms = (deadline - av_gettime_relative()) / 1000;
        if (left_ms <= 0) {
            ret = AVERROR(ETIMEDOUT);
            goto done;
        }
        int n = poll(&p, 1, left_ms < FEEDCONN_SLICE_MS ? (int)left_ms : FEEDCONN_SLICE_MS);
        if (n < 0 && errno != EINTR) {
            ret = AVERROR(errno);
            goto done;
        }
        if (interrupted(c)) {
            ret = AVERROR_EXIT;
            goto done;
        }
        if (n > 0)
            break;
    }
    {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            err = errno;
        if (err)
            ret = AVERROR(err);
    }
done:
    freeaddrinfo(ai);
    return ret;
}

int feedconn_open(feedconn **pc, const char *url, const feedconn_options *o, const AVIOInterruptCB *int_cb)
{
    if (!pc || !o || !feedconn_is_http(url) || o->timeout_ms <= 0)
        return AVERROR(EINVAL);
    *pc = nullptr;
    char host[256], port[8], head[2048];
    const char *path = nullptr;
    int ret = parse_url(url, host, sizeof host, port, sizeof port, &path);
    if (ret < 0)
        return ret;
    int n = snprintf(head, sizeof head,
                     "POST %s HTTP/1.1\r\n"
                     "User-Agent: %s\r\n"
                     "Accept: */*\r\n"
                     "Connection: close\r\n"
                     "Host: %s%s%s\r\n"
                     "\r\n",
                     path, LIBAVFORMAT_IDENT, host, strcmp(port, "80") ? ":" : "", strcmp(port, "80") ? port : "");
    if (n < 0 || (size_t)n >= sizeof head)
        return AVERROR(EINVAL);

    feedconn *c = static_cast<feedconn *>(av_mallocz(sizeof(feedconn)));
    if (!c)
        return AVERROR(ENOMEM);
    c->fd = -1;
    c->timeout_ms = o->timeout_ms;
    if (int_cb)
        c->int_cb = *int_cb;
    uint8_t *iobuf = nullptr;
    const int64_t deadline = av_gettime_relative() + (int64_t)o->timeout_ms * 1000;
    if ((ret = connect_to(c, host, port, o, deadline)) < 0)
        goto fail;
    if ((ret = send_all(c, reinterpret_cast<const uint8_t *>(head), (size_t)n, deadline)) < 0)
        goto fail;
    iobuf = static_cast<uint8_t *>(av_malloc(FEEDCONN_IO_BUFFER));
    c->pb = iobuf ? avio_alloc_context(iobuf, FEEDCONN_IO_BUFFER, 1, c, nullptr, write_cb, nullptr) : nullptr;
    if (!c->pb) {
        av_free(iobuf);
        ret = AVERROR(ENOMEM);
        goto fail;
    }
    *pc = c;
    return 0;
fail:
    feedconn_close(&c);
    return ret;
}

AVIOContext *feedconn_pb(feedconn *c)
{
    return c ? c->pb : nullptr;
}

int feedconn_check(feedconn *c)
{
    if (!c)
        return AVERROR(EINVAL);
    if (c->error)
        return c->error;
    pollfd p = {c->fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
        return 0;
    int r = take_reply(c);
    return r < 0 ? fail(c, r) : 0;
}

const char *feedconn_status(const feedconn *c)
{
    return c ? c->status : "";
}

void feedconn_close(feedconn **pc)
{
    if (!pc || !*pc)
        return;
    feedconn *c = *pc;
    if (c->pb) {
        av_freep(&c->pb->buffer);
        avio_context_free(&c->pb);
    }
    if (c->fd >= 0)
        close(c->fd);
    av_free(c);
    *pc = nullptr;
}
