// Feed receiver (see feedreceiver.h): poll-driven thread with a wake pipe.
#include "feedreceiver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Wall-clock microseconds; 12 s and 500 µs give 12000500, the unit of Arrival::time_us.
static int64_t now_us()
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

FeedReceiver::~FeedReceiver()
{
    stop();
}

bool FeedReceiver::start(Mode mode, const char *addr, uint16_t port, size_t close_after, int rcvbuf)
{
    // Settings are stored before the thread starts, so run and serve read them without the mutex.
    // Early failures leave listen_fd_ open for stop to close.
    mode_ = mode;
    addr_ = addr;
    close_after_ = close_after;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        error_ = std::string("socket: ") + strerror(errno);
        return false;
    }
    int one = 1;
    // SO_REUSEADDR lets a fixed port be bound again soon after an earlier test released it.
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Set on the listener before listen so that accepted sockets inherit it; a small buffer makes
    // the client's writes block sooner.
    if (rcvbuf > 0)
        setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, addr, &sa.sin_addr) != 1) {
        error_ = "bad address";
        return false;
    }
    if (bind(listen_fd_, (sockaddr *)&sa, sizeof sa) < 0) {
        error_ = std::string("bind: ") + strerror(errno);
        return false;
    }
    socklen_t len = sizeof sa;
    // With port 0 the kernel chooses the port; getsockname reads it back for port() and feed_url.
    getsockname(listen_fd_, (sockaddr *)&sa, &len);
    port_ = ntohs(sa.sin_port);
    if (mode == Mode::Refuse)
        return true;   // bound, never listening: connects are reset
    if (listen(listen_fd_, mode == Mode::Unanswered ? 0 : 4) < 0) {
        error_ = std::string("listen: ") + strerror(errno);
        return false;
    }
    if (mode == Mode::Unanswered) {
        // A backlog of 0 holds one connection: ours. Later SYNs are dropped.
        filler_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (filler_fd_ < 0 || connect(filler_fd_, (sockaddr *)&sa, sizeof sa) < 0) {
            error_ = std::string("filler: ") + strerror(errno);
            return false;
        }
        return true;   // no thread: nothing is ever accepted
    }
    // The read end is polled next to the sockets, and the byte stop writes wakes both run and
    // serve. O_NONBLOCK keeps that write from blocking.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) < 0) {
        error_ = std::string("pipe: ") + strerror(errno);
        return false;
    }
    thread_ = std::thread(&FeedReceiver::run, this);
    return true;
}

void FeedReceiver::stop()
{
    // Only a running thread has a wake pipe to write to; the Refuse and Unanswered modes start
    // none.
    if (thread_.joinable()) {
        char c = 1;
        (void)!write(wake_[1], &c, 1);
        thread_.join();
    }
    // Every descriptor is closed and set to -1, so a second stop, such as the destructor's after
    // an explicit one, closes nothing twice.
    for (int *fd : {&listen_fd_, &filler_fd_, &wake_[0], &wake_[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::string FeedReceiver::feed_url(int id) const
{
    return "http://" + addr_ + ":" + std::to_string(port_) + "/feed" + std::to_string(id) + ".ffm";
}

void FeedReceiver::run()
{
    for (;;) {
        // Waits with no time-out on the listener and the wake pipe together.
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake byte is never read, so the pipe stays readable and every later poll, in serve
        // as well, sees it too.
        if (p[1].revents)
            return;
        if (p[0].revents & POLLIN) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // closed_ is cleared for each new connection, so wait_closed waits for the end of
                // this one.
                connections_++;
                closed_ = false;
                cond_.notify_all();
            }
            // One connection at a time: serve returns only when it ends, and later connects wait
            // in the backlog meanwhile.
            serve(fd);
            bool woken = false;
            pollfd w = {wake_[0], POLLIN, 0};
            // A zero-time-out poll tells whether serve ended because of stop; if it did, the
            // thread exits instead of accepting again.
            if (poll(&w, 1, 0) > 0)
                woken = true;
            if (woken)
                return;
        }
    }
}

// Reads one connection until it ends, stop is asked, or the mode closes it.
void FeedReceiver::serve(int fd)
{
    std::string head;
    bool in_body = false, replied = false;
    char buf[65536];
    for (;;) {
        // Slow applies only once the head is read, so the request itself arrives at full speed.
        const bool slow = mode_ == Mode::Slow && in_body;
        // With no events asked for, poll still reports hang-up and errors but never readability.
        // Stall therefore never reads, and Slow returns after its 1 s time-out to take one byte.
        pollfd p[2] = {{fd, (short)(mode_ == Mode::Stall || slow ? 0 : POLLIN), 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, slow ? 1000 : -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[1].revents)
            break;
        if (mode_ == Mode::Stall) {
            if (p[0].revents & (POLLHUP | POLLERR))
                break;   // the client went away
            continue;    // never read; only a stop ends it
        }
        // A hang-up or error ends the connection without reading further.
        if (p[0].revents & (POLLHUP | POLLERR))
            break;
        // Slow mode takes one byte without waiting; when none is there, recv fails with EAGAIN and
        // the loop polls again.
        ssize_t n = recv(fd, buf, slow ? 1 : sizeof buf, slow ? MSG_DONTWAIT : 0);
        if (n < 0 && slow && (errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // 0 means the client closed, and any other error also ends the connection.
        if (n <= 0)
            break;
        int64_t t = now_us();
        const char *data = buf;
        size_t len = (size_t)n;
        // The guard lives to the end of the loop body, so both continue and break release it.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!in_body) {
            head.append(data, len);
            // The head collects across reads until the blank line. "GET / HTTP/1.1\r\nHost:
            // x\r\n\r\nAB" gives the request line "GET / HTTP/1.1", the header "Host: x" and the
            // body "AB".
            size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            std::string rest = head.substr(end + 4);
            head.resize(end);
            size_t pos = 0;
            bool first = true;
            // After the resize the last line has no CRLF, so nl becomes npos there and the loop
            // stops; empty lines are not kept as headers.
            while (pos <= head.size()) {
                size_t nl = head.find("\r\n", pos);
                std::string line = head.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
                if (first)
                    request_line_ = line;
                else if (!line.empty())
                    headers_.push_back(line);
                first = false;
                if (nl == std::string::npos)
                    break;
                pos = nl + 2;
            }
            have_request_ = true;
            in_body = true;
            // Body bytes that came in the same read as the head are the first arrival; end is the
            // running body size after this read.
            body_.insert(body_.end(), rest.begin(), rest.end());
            if (!rest.empty())
                arrivals_.push_back({body_.size(), t, connections_});
        } else if (keep_body_) {
            body_.insert(body_.end(), data, data + len);
            arrivals_.push_back({body_.size(), t, connections_});
        } else {
            // When the body is only counted, no arrivals are recorded.
            counted_ += len;
        }
        cond_.notify_all();
        // Compares kept plus counted bytes, so close_after works in either keep mode; with
        // close_after 0 it holds as soon as the head is complete.
        const bool enough = body_.size() + counted_ >= close_after_;
        if (mode_ == Mode::Pause && enough && !replied) {
            replied = true;   // once
            pollfd w = {wake_[0], POLLIN, 0};
            // The mutex is released during the pause so that waiters and accessors are not
            // blocked, and it is taken back because the guard unlocks it at the end of the body.
            mutex_.unlock();
            // A stop during the pause ends the connection at once instead of after pause_ms.
            const bool woken = poll(&w, 1, pause_ms_) > 0;
            mutex_.lock();
            if (woken)
                break;
        }
        if (mode_ == Mode::Close && enough)
            break;
        if (mode_ == Mode::Reset && enough) {
            // Lingering on with a time of 0 makes close send RST instead of FIN.
            linger l = {1, 0};   // close with a reset
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        if ((mode_ == Mode::Reply || mode_ == Mode::ReplyClose) && enough && !replied) {
            replied = true;
            (void)!send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
            if (mode_ == Mode::ReplyClose)
                shutdown(fd, SHUT_WR);   // the reply, then the end of our side
        }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock after the close, so wait_closed returns only once the descriptor is gone.
    closed_ = true;
    cond_.notify_all();
}

bool FeedReceiver::wait_request(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate checks it before waiting and after every wake, so a condition
    // already met returns at once; it returns false on time-out.
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return have_request_; });
}

bool FeedReceiver::wait_body(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [&] { return body_.size() + counted_ >= n; });
}

bool FeedReceiver::wait_closed(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // connections_ > 0 keeps this from being true before any connection was accepted.
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                          [this] { return connections_ > 0 && closed_; });
}

bool FeedReceiver::wait_connected(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return connections_ > 0; });
}

std::string FeedReceiver::request_line()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return request_line_;
}

std::vector<std::string> FeedReceiver::headers()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return headers_;
}

std::string FeedReceiver::header(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string &h : headers_) {
        // The name must be followed at once by a colon and is matched without regard to case, so
        // "Content" does not match "Content-Type". Spaces after the colon are skipped, and "Host:
        // a" gives "a".
        if (h.size() > name.size() && h[name.size()] == ':' &&
            strncasecmp(h.c_str(), name.c_str(), name.size()) == 0) {
            size_t v = name.size() + 1;
            while (v < h.size() && h[v] == ' ')
                v++;
            return h.substr(v);
        }
    }
    return "";
}

std::vector<uint8_t> FeedReceiver::body()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return body_;
}

std::vector<FeedReceiver::Arrival> FeedReceiver::arrivals()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return arrivals_;
}

size_t FeedReceiver::body_size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts kept and counted bytes, so it works in either keep mode.
    return body_.size() + counted_;
}

int FeedReceiver::connections()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

// ---- Reading a received feed back ------------------------------------------

#include "encoder/ffm.h"
#include "encoder/formatregistry.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

namespace {
// Reads from a vector the caller owns, which must outlive the context that uses it.
struct MemReader {
    const std::vector<uint8_t> *buf;
    size_t pos;
};

int mem_read(void *opaque, uint8_t *dst, int size)
{
    MemReader *m = static_cast<MemReader *>(opaque);
    // pos never exceeds the size because mem_seek rejects positions past the end.
    size_t left = m->buf->size() - m->pos;
    if (left == 0)
        return AVERROR_EOF;
    size_t n = std::min(left, (size_t)size);
    memcpy(dst, m->buf->data() + m->pos, n);
    m->pos += n;
    return (int)n;
}

int64_t mem_seek(void *opaque, int64_t offset, int whence)
{
    MemReader *m = static_cast<MemReader *>(opaque);
    if (whence == AVSEEK_SIZE)
        return (int64_t)m->buf->size();
    // Any whence other than SEEK_CUR or SEEK_END gives base 0. For 50 bytes, SEEK_END with -10
    // gives 40.
    int64_t base = whence == SEEK_CUR ? (int64_t)m->pos : whence == SEEK_END ? (int64_t)m->buf->size() : 0;
    int64_t p = base + offset;
    if (p < 0 || p > (int64_t)m->buf->size())
        return AVERROR(EINVAL);
    m->pos = (size_t)p;
    return p;
}
}  // namespace

FeedContents feed_demux(const std::vector<uint8_t> &body)
{
    FeedContents out;
    fmtreg_register_demuxer(&ffm_demuxer);
    MemReader m = {&body, 0};
    const int bufsize = 4096;
    uint8_t *iobuf = static_cast<uint8_t *>(av_malloc(bufsize));
    // Read-only, seekable context over body; m lives in this frame, so the context is freed before
    // returning.
    AVIOContext *pb = avio_alloc_context(iobuf, bufsize, 0, &m, mem_read, nullptr, mem_seek);
    fmtreg_input *in = nullptr;
    out.ret = fmtreg_input_open(&in, "feed.ffm", &ffm_demuxer, nullptr, pb);
    // Only stream 0's parameters are reported.
    if (out.ret >= 0 && in->nb_streams > 0) {
        const AVCodecParameters *par = in->streams[0]->par;
        out.codec_id = par->codec_id;
        out.sample_rate = par->sample_rate;
        out.channels = par->ch_layout.nb_channels;
        out.frame_size = par->frame_size;
        AVPacket *pkt = av_packet_alloc();
        for (;;) {
            // The loop ends only on a negative result, so after any read out.ret holds the
            // demuxer's final error code.
            out.ret = fmtreg_read_packet(in, pkt);
            if (out.ret < 0)
                break;
            // The packet's bytes are copied because unref releases them; pts and pos are kept for
            // each frame.
            out.frames.push_back({std::vector<uint8_t>(pkt->data, pkt->data + pkt->size), pkt->pts, pkt->pos});
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    fmtreg_input_close(&in);
    // The buffer is freed through the context's field before the context, because
    // avio_context_free leaves it alone.
    if (pb)
        av_freep(&pb->buffer);
    avio_context_free(&pb);
    return out;
}

bool feed_decode(const FeedContents &feed, std::vector<int16_t> *samples)
{
    // A codec id without a decoder, or no channels, returns false before anything is allocated.
    const AVCodec *codec = avcodec_find_decoder((AVCodecID)feed.codec_id);
    if (!codec || feed.channels <= 0)
        return false;
    bool ok = true;
    AVCodecContext *dec = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    dec->sample_rate = feed.sample_rate;
    av_channel_layout_default(&dec->ch_layout, feed.channels);
    // The block alignment is taken from the first frame's size (256 when there are no frames) and
    // used for every frame.
    dec->block_align = feed.frames.empty() ? 256 : (int)feed.frames[0].data.size();
    dec->bits_per_coded_sample = 4;   // what the feed's ADPCM codecs use
    if (avcodec_open2(dec, codec, nullptr) < 0)
        ok = false;
    // ok stops the loop at the first failure; samples already decoded stay in samples.
    for (size_t i = 0; ok && i < feed.frames.size(); i++) {
        if (av_new_packet(pkt, (int)feed.frames[i].data.size()) < 0) {
            ok = false;
            break;
        }
        memcpy(pkt->data, feed.frames[i].data.data(), pkt->size);
        if (avcodec_send_packet(dec, pkt) < 0)
            ok = false;
        av_packet_unref(pkt);
        // Drains every frame the packet produced; receive returns nonzero when the decoder needs
        // more input.
        while (ok && avcodec_receive_frame(dec, frame) == 0) {
            const int ch = frame->ch_layout.nb_channels;
            const bool planar = av_sample_fmt_is_planar((AVSampleFormat)frame->format);
            for (int n = 0; n < frame->nb_samples; n++)
                for (int c = 0; c < ch; c++) {
                    int16_t v;
                    // Each sample is 2 bytes: planar at 2n in plane c, interleaved at 2(n * ch +
                    // c). For stereo interleaved, sample 5 of channel 1 starts at byte 22.
                    const uint8_t *src = planar ? frame->extended_data[c] + 2 * n
                                                : frame->extended_data[0] + 2 * (n * ch + c);
                    // memcpy reads the sample without needing int16 alignment.
                    memcpy(&v, src, 2);
                    samples->push_back(v);
                }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    return ok;
}
