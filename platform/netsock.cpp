// POSIX UDP socket layer: see netsock.h.
#include "platform/netsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/uio.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// IPv4 UDP over POSIX sockets. Addresses come from dotted text and a port; sockets are opened
// close-on-exec, and send and receive retry on EINTR. Receives report the sender's address as text
// and its port, plus the datagram's real length, so a caller can tell truncation by a length above
// its buffer. An eventfd serves as a wake descriptor: another thread signals it, netsock_wait
// returns NETSOCK_WAIT_WOKEN, and the waiter drains it before waiting again.
static int netsock_make_addr(const char *ip, int port, struct sockaddr_in *addr)
{
    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    // A port outside 0..65535 fails with addr already zeroed, e.g. 65536.
    if (port < 0 || port > 65535)
        return -1;
    addr->sin_port = htons((uint16_t)port);
    // A null or empty address means every local address, which binding wants.
    if (ip == nullptr || ip[0] == '\0') {
        addr->sin_addr.s_addr = htonl(INADDR_ANY);
        return 0;
    }
    return inet_pton(AF_INET, ip, &addr->sin_addr) == 1 ? 0 : -1;
}

int netsock_check_ipv4(const char *ip)
{
    struct in_addr a;
    if (ip == nullptr)
        return -1;
    return inet_pton(AF_INET, ip, &a) == 1 ? 0 : -1;
}

int netsock_udp_socket(void)
{
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

int netsock_bind(int fd, const char *bindaddr, int port)
{
    struct sockaddr_in addr;
    if (netsock_make_addr(bindaddr, port, &addr) < 0) {
        errno = EINVAL;
        return -1;
    }
    return bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
}

int netsock_open_udp(const char *bindaddr, int port)
{
    struct sockaddr_in addr;
    if (netsock_make_addr(bindaddr, port, &addr) < 0) {
        errno = EINVAL;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr)) < 0) {
        // Keeps bind's errno, which close could overwrite.
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

long netsock_sendto(int fd, const char *ip, int port, const void *buf, size_t len)
{
    struct sockaddr_in addr;
    // Empty is refused here because netsock_make_addr would turn it into the any-address.
    if (ip == nullptr || ip[0] == '\0' || netsock_make_addr(ip, port, &addr) < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL keeps a send error from raising SIGPIPE; it comes back as -1 and errno.
        n = sendto(fd, buf, len, MSG_NOSIGNAL, reinterpret_cast<struct sockaddr *>(&addr), sizeof(addr));
    } while (n < 0 && errno == EINTR);
    return (long)n;
}

long netsock_recvfrom(int fd, void *buf, size_t cap, char *ip, int *port, bool nonblock)
{
    struct sockaddr_in addr;
    socklen_t alen = sizeof(addr);
    memset(&addr, 0, sizeof(addr));
    ssize_t n;
    do {
        // With MSG_TRUNC the result is the datagram's full length: cap 100 and a 150-byte datagram
        // give 150, with 100 bytes stored.
        n = recvfrom(fd, buf, cap, MSG_TRUNC | (nonblock ? MSG_DONTWAIT : 0),
                     reinterpret_cast<struct sockaddr *>(&addr), &alen);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    if (ip != nullptr) {
        // ip must hold NETSOCK_ADDR_SIZE bytes.
        if (inet_ntop(AF_INET, &addr.sin_addr, ip, NETSOCK_ADDR_SIZE) == nullptr)
            ip[0] = '\0';
    }
    if (port != nullptr)
        *port = ntohs(addr.sin_port);
    return (long)n;
}

int netsock_recv_batch(int fd, netsock_dgram *dgrams, int n)
{
    // At most 64 datagrams a call, since the arrays live on the stack.
    enum { BATCH_MAX = 64 };
    if (dgrams == nullptr || n <= 0)
        return 0;
    if (n > BATCH_MAX)
        n = BATCH_MAX;
    struct mmsghdr msgs[BATCH_MAX];
    struct iovec iov[BATCH_MAX];
    struct sockaddr_in addrs[BATCH_MAX];
    for (int i = 0; i < n; i++) {
        iov[i].iov_base = dgrams[i].buf;
        iov[i].iov_len = dgrams[i].cap;
        memset(&msgs[i], 0, sizeof(msgs[i]));
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &addrs[i];
        msgs[i].msg_hdr.msg_namelen = sizeof(addrs[i]);
    }
    int got;
    do {
        got = recvmmsg(fd, msgs, (unsigned)n, MSG_DONTWAIT | MSG_TRUNC, nullptr);
    } while (got < 0 && errno == EINTR);
    // Nothing waiting counts as zero datagrams, not an error.
    if (got < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    for (int i = 0; i < got; i++) {
        // With MSG_TRUNC a datagram longer than its buffer reports its real length.
        long len = (long)msgs[i].msg_len;
        // A truncated datagram always reports more than its buffer: cap 512 gives at least 513.
        if ((msgs[i].msg_hdr.msg_flags & MSG_TRUNC) && len <= (long)dgrams[i].cap)
            len = (long)dgrams[i].cap + 1;
        dgrams[i].len = len;
        if (inet_ntop(AF_INET, &addrs[i].sin_addr, dgrams[i].ip, NETSOCK_ADDR_SIZE) == nullptr)
            dgrams[i].ip[0] = '\0';
        dgrams[i].port = ntohs(addrs[i].sin_port);
    }
    return got;
}

int netsock_local_port(int fd)
{
    struct sockaddr_in addr;
    socklen_t alen = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<struct sockaddr *>(&addr), &alen) < 0)
        return -1;
    return ntohs(addr.sin_port);
}

void netsock_close(int fd)
{
    if (fd >= 0)
        close(fd);
}

int netsock_wake_create(void)
{
    // Non-blocking, so a drain with nothing signalled returns at once.
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void netsock_wake_signal(int wakefd)
{
    if (wakefd < 0)
        return;
    // Each write adds one to the counter; a single read returns the sum and zeroes it, so one
    // drain clears any number of signals.
    uint64_t one = 1;
    ssize_t r = write(wakefd, &one, sizeof(one));
    (void)r;
}

void netsock_wake_drain(int wakefd)
{
    if (wakefd < 0)
        return;
    uint64_t value;
    ssize_t r = read(wakefd, &value, sizeof(value));
    (void)r;
}

int netsock_wait(int fd, int wakefd, int timeout_ms)
{
    struct pollfd fds[2];
    int nfds = 0;
    int sockidx = -1, wakeidx = -1;
    // A negative descriptor is left out, so either one can be waited on alone.
    if (fd >= 0) {
        fds[nfds].fd = fd;
        fds[nfds].events = POLLIN;
        fds[nfds].revents = 0;
        sockidx = nfds++;
    }
    if (wakefd >= 0) {
        fds[nfds].fd = wakefd;
        fds[nfds].events = POLLIN;
        fds[nfds].revents = 0;
        wakeidx = nfds++;
    }
    int r;
    do {
        r = poll(fds, (nfds_t)nfds, timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return NETSOCK_WAIT_ERROR;
    if (r == 0)
        return NETSOCK_WAIT_TIMEOUT;
    // A wake wins over waiting data, and is not drained here.
    if (wakeidx >= 0 && (fds[wakeidx].revents & POLLIN))
        return NETSOCK_WAIT_WOKEN;
    if (sockidx >= 0 && fds[sockidx].revents != 0) {
        // POLLERR counts as readable, so the next receive reports the socket's error; hang-up or
        // an invalid descriptor alone is an error.
        if (fds[sockidx].revents & (POLLIN | POLLERR))
            return NETSOCK_WAIT_READABLE;
        return NETSOCK_WAIT_ERROR;
    }
    return NETSOCK_WAIT_ERROR;
}

const char *netsock_strerror(int errnum, char *buf, size_t size)
{
    if (buf == nullptr || size == 0)
        return "";
    const char *text = strerror_r(errnum, buf, size);
    // The GNU strerror_r may return its own string instead of filling buf, so it is copied in and
    // buf is always returned.
    if (text != buf)
        snprintf(buf, size, "%s", text);
    return buf;
}
