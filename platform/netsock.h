// POSIX UDP socket layer of the core.
//
// IPv4 datagram sockets opened with SOCK_CLOEXEC, addresses parsed with
// inet_pton and formatted with inet_ntop, waits through poll with a wake
// descriptor (an eventfd) so that another thread can end a wait at once.
#pragma once

#include <cstddef>
#include <cstdint>

#define NETSOCK_ADDR_SIZE 16   // "255.255.255.255" and its NUL

// A new IPv4 datagram socket (SOCK_CLOEXEC); -1 with errno set.
int netsock_udp_socket(void);
// Binds fd to bindaddr (NULL or "" = all addresses) at port; 0, or -1 with
// errno set (EINVAL for an address that does not parse).
int netsock_bind(int fd, const char *bindaddr, int port);

// Opens a UDP socket bound to bindaddr (dotted IPv4 text; NULL or "" = all
// addresses) at port. Returns the descriptor, or -1 with errno set; an
// invalid bindaddr gives -1 with errno EINVAL.
int netsock_open_udp(const char *bindaddr, int port);

// Sends len bytes to ip:port. Returns the bytes sent, or -1 (errno set; an
// invalid address text gives EINVAL).
long netsock_sendto(int fd, const char *ip, int port, const void *buf, size_t len);

// Receives one datagram into buf. Returns its real length (which exceeds cap
// when it was truncated), or -1 (errno set). The sender's dotted address goes
// to ip (NETSOCK_ADDR_SIZE bytes) and its port to *port. Does not block when
// nonblock is set.
long netsock_recvfrom(int fd, void *buf, size_t cap, char *ip, int *port, bool nonblock);

// One datagram of a batch receive: the caller gives buf and cap; len is the
// datagram's real length (above cap when it was truncated), ip and port its
// sender.
struct netsock_dgram {
    void *buf;
    size_t cap;
    long len;
    char ip[NETSOCK_ADDR_SIZE];
    int port;
};
// Receives, without blocking, up to n datagrams that are waiting (one
// system call). Returns how many were received, 0 when none was waiting, -1
// on another error (errno set).
int netsock_recv_batch(int fd, netsock_dgram *dgrams, int n);

// Local port of a bound socket, -1 on failure.
int netsock_local_port(int fd);

void netsock_close(int fd);

// Wake descriptor: created once, signalled by any thread, drained by the waiter.
int netsock_wake_create(void);
void netsock_wake_signal(int wakefd);
void netsock_wake_drain(int wakefd);

enum { NETSOCK_WAIT_TIMEOUT = 0, NETSOCK_WAIT_READABLE = 1, NETSOCK_WAIT_WOKEN = 2, NETSOCK_WAIT_ERROR = -1 };
// Waits up to timeout_ms (negative: no limit) for fd to become readable or
// wakefd (may be -1) to be signalled. fd may be -1 (only the wake counts).
int netsock_wait(int fd, int wakefd, int timeout_ms);

// Checks an IPv4 dotted text; 0 when it parses, -1 otherwise.
int netsock_check_ipv4(const char *ip);

// The system's error text of errnum into buf (thread-safe); returns buf.
const char *netsock_strerror(int errnum, char *buf, size_t size);
