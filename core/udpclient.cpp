// UDP control channel: socket, receive path and the UDP thread (see udpclient.h).
//
// Threads: the UDP thread owns s_recvbuf and s_batch, runs every receive and
// dispatch and sends announce and heartbeats; the GUI thread sends the
// console's requests. Opening, sending and closing the socket happen under
// s_sock_lock, so a send never meets a socket that is being closed. The peer
// is captured once: serverip is written before port is stored, so a reader
// that loads a port other than -1 finds serverip complete.
//
// The wait: the UDP thread polls the socket together with a wake descriptor
// (udpclient_stop ends a wait at once) until a deadline. Each time the socket
// is readable it drains what is waiting in batches; only a datagram that
// passes every check (one from the server) moves the deadline to a whole
// period from now. A refused datagram leaves the deadline where it was, so
// no sender other than the server can hold back a heartbeat.
//
// A datagram is checked whole (size, length and trailer) and then for its
// sender; only one from the server counts in the sequence check, so a refused
// datagram changes nothing but the refusal count. Refusals are logged at
// most UDPCLIENT_REFUSALS_LOGGED a second, and the server's sequence gaps at
// most CONFIGMGR_GAPS_LOGGED a second; the rest are counted and the count
// is logged once the second is over, so no sender can flood the log.
#include "core/udpclient.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/playerctrl.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "encoder/audioencode.h"
#include "platform/netsock.h"

// Thread records of the core (run flags cleared by the console's shutdown).
pthreadmgr_thread udp_thread = {0, "udp"};
pthreadmgr_thread audio_thread = {0, "audio"};

// Identity record: serverip/port captured once under s_sock_lock, sock atomic.
static udpclient_ctx s_ctx = {UDPCLIENT_NAME, "", -1, -1, udpclient_recv, udpclient_open};
// Guards opening, sending on and closing the socket, and the peer capture.
static std::mutex s_sock_lock;
// Receive buffer of the UDP thread (bytes), for single receives.
static uint8_t s_recvbuf[CMD_PACKET_BUFSIZE];
// Batch receive buffers of the UDP thread's drain (bytes).
static uint8_t s_batchbuf[UDPCLIENT_BATCH][CMD_PACKET_BUFSIZE];
static netsock_dgram s_batch[UDPCLIENT_BATCH];
// Set by udpclient_stop, cleared when the thread starts: ends a drain early.
static std::atomic<bool> s_stopping{false};
// Refusals logged per second; the rest are counted (receive path, any thread).
static log_budget s_refusals(UDPCLIENT_REFUSALS_LOGGED);
// Quiet periods of the UDP thread, milliseconds (set by tests, read by the UDP thread).
static std::atomic<int> s_period_unregistered{UDPCLIENT_WAIT_UNREGISTERED_MS};
static std::atomic<int> s_period_registered{UDPCLIENT_WAIT_REGISTERED_MS};
// Wake descriptor that ends the UDP thread's wait (created once, never closed).
static int s_wakefd = -1;
static std::once_flag s_wake_once;

static int udpclient_wakefd(void)
{
    std::call_once(s_wake_once, [] { s_wakefd = netsock_wake_create(); });
    return s_wakefd;
}

udpclient_ctx *udpclient_get_ctx(void)
{
    return &s_ctx;
}

int udpclient_open_port(int port)
{
    char err[128];
    int sock = netsock_udp_socket();
    if (sock < 0) {
        int e = errno;
        KLOG_ERROR("socket :%d  is error:%s\n", sock, netsock_strerror(e, err, sizeof(err)));
        return -1;
    }
    char bindaddr[NETSOCK_ADDR_SIZE];
    configmgr_copy_bindaddr(bindaddr, sizeof(bindaddr));
    if (netsock_bind(sock, bindaddr, port) < 0) {
        int e = errno;
        KLOG_ERROR("bind %d port:%d , error:%s\n", sock, port, netsock_strerror(e, err, sizeof(err)));
        netsock_close(sock);
        return -1;
    }
    KLOG_INFO("port:%d is ok\n", port);
    return sock;
}

// Captures the peer on first use and opens the socket; s_sock_lock held.
static int udpclient_open_locked(void)
{
    if (s_ctx.port.load() == -1) {
        configmgr_copy_serverip(s_ctx.serverip, sizeof(s_ctx.serverip));
        s_ctx.port.store(configmgr_get_ctrlport());
        KLOG_PLAIN("ip:%s, port:%d\n", s_ctx.serverip, s_ctx.port.load());
    }
    int sock = s_ctx.sock.load();
    if (sock >= 0)
        return sock;
    sock = udpclient_open_port(s_ctx.port.load());
    s_ctx.sock.store(sock);
    return sock;
}

int udpclient_open(int unused)
{
    std::lock_guard<std::mutex> guard(s_sock_lock);
    return udpclient_open_locked();
}

int udpclient_sendto(const char *ip, int port, const void *buf, int len)
{
    if (ip == nullptr || buf == nullptr || len < 0)
        return -1;
    std::unique_lock<std::mutex> lock(s_sock_lock);
    int sock = s_ctx.sock.load();
    if (sock < 0) {
        sock = udpclient_open_locked();
        if (sock < 0) {
            lock.unlock();
            KLOG_ERROR("open port si error\n");
            return -1;
        }
    }
    long n = netsock_sendto(sock, ip, port, buf, (size_t)len);
    int e = errno;
    lock.unlock();
    if (n != len) {
        char err[128];
        KLOG_ERROR("send datato:%s:%d  failure:%s\n", ip, port, netsock_strerror(e, err, sizeof(err)));
        return -1;
    }
    return 0;
}

int udpclient_send_packet(const char *ip, int port, cmd_packet *pkt)
{
    if (pkt == nullptr)
        return -1;
    if (pkt->length > CMD_PACKET_MAXDATA) {
        KLOG_ERROR("cmd :%d ,data length > buffer\n", pkt->cmd);
        return -1;
    }
    pkt->magic = CMD_MAGIC_TARGET;
    pkt->data[pkt->length] = CMD_PACKET_TRAILER;
    pkt->terminalid = configmgr_get_terminalid();
    pkt->sequence = configmgr_next_sequence();
    return udpclient_sendto(ip, port, pkt, pkt->length + CMD_PACKET_OVERHEAD);
}

// Logs the count of refusals left out of the log once their second is over.
static void udpclient_refusals_tick(void)
{
    long n = log_budget_left_out(&s_refusals);
    if (n > 0)
        KLOG_ERROR("%ld more refused datagrams not logged\n", n);
}

// Whether this refusal may be logged (after the count of those left out in
// the seconds before, if any).
static bool udpclient_refusal_logged(void)
{
    long left_out;
    bool logged = log_budget_take(&s_refusals, &left_out);
    if (left_out > 0)
        KLOG_ERROR("%ld more refused datagrams not logged\n", left_out);
    return logged;
}

#define UDPCLIENT_REFUSE(...)                                                                               \
    do {                                                                                                     \
        if (udpclient_refusal_logged())                                                                      \
            KLOG_ERROR(__VA_ARGS__);                                                                         \
    } while (0)

enum { UDPCLIENT_IGNORED = 0, UDPCLIENT_ACCEPTED = 1, UDPCLIENT_REFUSED = -1 };

// The receive path on one datagram: ignored, refused, or accepted and routed.
static int udpclient_route(const void *bytes, int n, const char *peerip, int peerport)
{
    if (bytes == nullptr || peerip == nullptr || n <= CMD_PACKET_HEADER)
        return UDPCLIENT_IGNORED;
    if (n > CMD_PACKET_BUFSIZE) {
        UDPCLIENT_REFUSE("datagram of %d bytes from %s:%d is longer than the buffer\n", n, peerip, peerport);
        return UDPCLIENT_REFUSED;
    }
    // The packet is handled in a copy zeroed past the received bytes, so a
    // handler that reads beyond the declared data finds zeros, not stale data.
    cmd_packet pkt;
    memcpy(&pkt, bytes, (size_t)n);
    memset(reinterpret_cast<uint8_t *>(&pkt) + n, 0, sizeof(pkt) - (size_t)n);

    int length = pkt.length;
    if (n < length + CMD_PACKET_OVERHEAD || pkt.data[length] != CMD_PACKET_TRAILER) {
        UDPCLIENT_REFUSE("n < cmd.length,:%d,%d\n", n, length);
        return UDPCLIENT_REFUSED;
    }
    int port = s_ctx.port.load();
    if (port == -1 || peerport != port || strcmp(peerip, s_ctx.serverip) != 0) {
        UDPCLIENT_REFUSE("recv data from ip:%s, port:%d is not our server: %s, %d\n", peerip, peerport,
                         s_ctx.serverip, port);
        return UDPCLIENT_REFUSED;
    }
    // Only the server's own packets count in its sequence.
    configmgr_check_sequence(pkt.sequence);
    configmgr_reset_heartmiss();
    if (pkt.magic == CMD_MAGIC_TARGET)
        targetcmd_dispatch(peerip, port, &pkt);
    else
        servercmd_dispatch(peerip, port, &pkt);
    return UDPCLIENT_ACCEPTED;
}

int udpclient_handle_datagram(const void *bytes, int n, const char *peerip, int peerport)
{
    return udpclient_route(bytes, n, peerip, peerport) == UDPCLIENT_REFUSED ? -1 : 0;
}

int udpclient_recv(void)
{
    int sock = s_ctx.sock.load();
    if (sock < 0)
        return -1;
    char ip[NETSOCK_ADDR_SIZE] = "";
    int port = 0;
    long n = netsock_recvfrom(sock, s_recvbuf, sizeof(s_recvbuf), ip, &port, true);
    if (n <= 0)
        return -1;
    if (n > CMD_PACKET_BUFSIZE + 1)
        n = CMD_PACKET_BUFSIZE + 1;  // any size above the buffer is refused alike
    return udpclient_handle_datagram(s_recvbuf, (int)n, ip, port);
}

int udpclient_drain(int sock, int *refused)
{
    netsock_dgram *batch = s_batch;
    int accepted = 0, refusals = 0, rounds = 0;
    for (int i = 0; i < UDPCLIENT_BATCH; i++) {
        batch[i].buf = s_batchbuf[i];
        batch[i].cap = sizeof(s_batchbuf[i]);
    }
    // A few batches at most, so that a flood still lets the caller look at
    // the clock and the wake descriptor.
    while (rounds++ < UDPCLIENT_DRAIN_ROUNDS) {
        int got = netsock_recv_batch(sock, batch, UDPCLIENT_BATCH);
        if (got <= 0)
            break;
        for (int i = 0; i < got && !s_stopping.load(std::memory_order_relaxed); i++) {
            long n = batch[i].len;
            if (n > CMD_PACKET_BUFSIZE + 1)
                n = CMD_PACKET_BUFSIZE + 1;  // any size above the buffer is refused alike
            int r = udpclient_route(batch[i].buf, n > 0 ? (int)n : 0, batch[i].ip, batch[i].port);
            if (r == UDPCLIENT_ACCEPTED)
                accepted++;
            else if (r == UDPCLIENT_REFUSED)
                refusals++;
        }
        if (got < UDPCLIENT_BATCH || s_stopping.load(std::memory_order_relaxed))
            break;
    }
    if (refused != nullptr)
        *refused = refusals;
    return accepted;
}

int udpclient_wait(int period_ms)
{
    int wakefd = udpclient_wakefd();
    int sock = s_ctx.sock.load();
    if (sock < 0) {
        sock = s_ctx.open(0);
        if (sock < 0) {
            KLOG_ERROR("open :%s,ip:%s, port:%d si error\n", s_ctx.name, s_ctx.serverip, s_ctx.port.load());
            if (netsock_wait(-1, wakefd, period_ms) == NETSOCK_WAIT_WOKEN)
                netsock_wake_drain(wakefd);
            return -1;
        }
    }
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(period_ms > 0 ? period_ms : 0);
    auto deadline = clock::now() + period;
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0)
            break;
        int r = netsock_wait(sock, wakefd, (int)left);
        if (r == NETSOCK_WAIT_WOKEN) {
            netsock_wake_drain(wakefd);
            break;
        }
        if (r != NETSOCK_WAIT_READABLE)
            break;
        if (udpclient_drain(sock, nullptr) > 0)
            deadline = clock::now() + period;  // the server spoke: a fresh quiet period
        if (s_stopping.load(std::memory_order_relaxed))
            break;
    }
    udpclient_refusals_tick();
    configmgr_sequence_tick();
    return -1;
}

// The status packet of announce and heartbeats, command cmd: the status
// block stamped with the work state (and, for heartbeats, the data port).
static void udpclient_build_status(cmd_packet *pkt, int cmd, int workstate, bool heartbeat)
{
    memset(pkt, 0, sizeof(*pkt));
    pkt->cmd = (uint16_t)cmd;
    pkt->length = sizeof(terminal_status);
    pkt->state = 0;
    // The announce stamps the work state only; heartbeats add the data port.
    terminal_status st;
    configmgr_copy_status(workstate, heartbeat ? configmgr_get_dataport() : -1, &st);
    memcpy(pkt->data, &st, sizeof(st));
}

int udpclient_send_announce(void)
{
    configmgr_set_terminalid(-1);
    int workstate = playerctrl_get_workstate();
    cmd_packet pkt;
    udpclient_build_status(&pkt, CMD_HEART, workstate, false);
    terminal_status st;
    memcpy(&st, pkt.data, sizeof(st));
    KLOG_INFO("terminaltype :%d,terminalid:%d, %d,%d\n ", st.terminaltype, -1, -1, st.workstate);
    char server[sizeof(s_ctx.serverip)];
    configmgr_copy_serverip(server, sizeof(server));
    udpclient_send_packet(server, configmgr_get_ctrlport(), &pkt);
    return 0;
}

int udpclient_heart_cmd(void)
{
    return (configmgr_get_heartstate() == 2 && configmgr_get_terminalid() > 0) ? CMD_HEART : CMD_SYNCTERMINAL;
}

int udpclient_send_heart_to(const char *ip, int port)
{
    cmd_packet pkt;
    udpclient_build_status(&pkt, udpclient_heart_cmd(), playerctrl_get_workstate(), true);
    return udpclient_send_packet(ip, port, &pkt);
}

int udpclient_send_heart(int port)
{
    if (s_ctx.port.load() == -1)
        udpclient_open(0);  // captures the peer address
    if (port < 0)
        port = s_ctx.port.load();
    return udpclient_send_heart_to(s_ctx.serverip, port);
}

int udpclient_current_period(void)
{
    bool quick = configmgr_get_terminalid() == -1 || playerctrl_get_workstate() != 0;
    return quick ? s_period_unregistered.load() : s_period_registered.load();
}

int udpclient_thread(pthreadmgr_thread *thread)
{
    netsock_wake_drain(udpclient_wakefd());
    s_stopping.store(false);
    udpclient_send_announce();
    pthreadmgr_enter(thread);
    while (thread->flag.load() == 1) {
        udpclient_wait(udpclient_current_period());
        if (thread->flag.load() != 1)
            break;
        udpclient_send_heart(s_ctx.port.load());
    }
    // Leaving: a running feed ends (the server is told while the socket is
    // still open), then the last heartbeat carries the state that follows.
    playerctrl_close();
    udpclient_send_heart(s_ctx.port.load());
    {
        std::lock_guard<std::mutex> guard(s_sock_lock);
        int sock = s_ctx.sock.load();
        KLOG_INFO("close socket :%d\n", sock);
        if (sock >= 0)
            netsock_close(sock);
        s_ctx.sock.store(-1);
    }
    KLOG_INFO("exit\n");
    return 0;
}

int udpclient_start(pthreadmgr_thread *thread)
{
    if (thread == nullptr)
        return -1;
    thread->flag.store(1);
    return pthreadmgr_create(thread, udpclient_thread);
}

int udpclient_stop(pthreadmgr_thread *thread)
{
    if (thread == nullptr)
        return -1;
    thread->flag.store(0);
    s_stopping.store(true);
    netsock_wake_signal(udpclient_wakefd());
    return 0;
}

int udpclient_shutdown(int timeout_ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    audio_thread.flag.store(0);
    udpclient_stop(&udp_thread);
    if (pthreadmgr_join_timed(&udp_thread, timeout_ms) == 1)
        return UDPCLIENT_SHUTDOWN_UDP_LEFT;
    // The UDP thread asked a running encoder to stop on its way out; one it
    // did not see (no UDP thread ran) is asked here. Then the encoder's
    // thread is awaited in what is left of the bound.
    if (encode_get_state() == ENCODE_STATE_RUNNING)
        encode_stop();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (encode_wait(left.count() > 0 ? (int)left.count() : 0) < 0)
        return UDPCLIENT_SHUTDOWN_ENCODER_LEFT;
    return UDPCLIENT_SHUTDOWN_DONE;
}

void udpclient_set_periods(int unregistered_ms, int registered_ms)
{
    s_period_unregistered.store(unregistered_ms > 0 ? unregistered_ms : UDPCLIENT_WAIT_UNREGISTERED_MS);
    s_period_registered.store(registered_ms > 0 ? registered_ms : UDPCLIENT_WAIT_REGISTERED_MS);
}

void udpclient_set_peer_for_test(const char *ip, int port)
{
    std::lock_guard<std::mutex> guard(s_sock_lock);
    snprintf(s_ctx.serverip, sizeof(s_ctx.serverip), "%s", ip ? ip : "");
    s_ctx.port.store(port);
}

void udpclient_reset_for_test(void)
{
    std::lock_guard<std::mutex> guard(s_sock_lock);
    int sock = s_ctx.sock.load();
    if (sock >= 0)
        netsock_close(sock);
    s_ctx.sock.store(-1);
    s_ctx.port.store(-1);
    memset(s_ctx.serverip, 0, sizeof(s_ctx.serverip));
    s_period_unregistered.store(UDPCLIENT_WAIT_UNREGISTERED_MS);
    s_period_registered.store(UDPCLIENT_WAIT_REGISTERED_MS);
    netsock_wake_drain(udpclient_wakefd());
    s_stopping.store(false);
    log_budget_reset(&s_refusals);
}
