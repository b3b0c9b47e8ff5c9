// UDP control channel: socket, receive path and the UDP thread (see udpclient.h).
//
// Threads: the UDP thread owns s_recvbuf, runs every receive and dispatch and
// sends announce and heartbeats; the GUI thread sends the console's requests.
// Opening, sending and closing the socket happen under s_sock_lock, so a send
// never meets a socket that is being closed. The UDP thread's waits poll the
// socket together with a wake descriptor, so udpclient_stop ends a wait at once.
#include "core/udpclient.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/playerctrl.h"
#include "core/servercmd.h"
#include "core/targetcmd.h"
#include "platform/netsock.h"

// Thread records of the core (run flags cleared by the console's shutdown).
pthreadmgr_thread udp_thread = {0, "udp"};
pthreadmgr_thread audio_thread = {0, "audio"};

// Identity record: serverip/port captured once under s_sock_lock, sock atomic.
static udpclient_ctx s_ctx = {UDPCLIENT_NAME, "", -1, -1, udpclient_recv, udpclient_open};
// Guards opening, sending on and closing the socket, and the peer capture.
static std::mutex s_sock_lock;
// Receive buffer of the UDP thread (bytes).
static uint8_t s_recvbuf[CMD_PACKET_BUFSIZE];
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
    if (netsock_bind(sock, configmgr_get_bindaddr(), port) < 0) {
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
        snprintf(s_ctx.serverip, sizeof(s_ctx.serverip), "%s", configmgr_get_serverip());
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

int udpclient_handle_datagram(const void *bytes, int n, const char *peerip, int peerport)
{
    if (bytes == nullptr || peerip == nullptr || n <= CMD_PACKET_HEADER)
        return 0;
    if (n > CMD_PACKET_BUFSIZE) {
        KLOG_ERROR("datagram of %d bytes from %s:%d is longer than the buffer\n", n, peerip, peerport);
        return -1;
    }
    // The packet is handled in a copy zeroed past the received bytes, so a
    // handler that reads beyond the declared data finds zeros, not stale data.
    cmd_packet pkt;
    memcpy(&pkt, bytes, (size_t)n);
    memset(reinterpret_cast<uint8_t *>(&pkt) + n, 0, sizeof(pkt) - (size_t)n);

    int length = pkt.length;
    if (n < length + CMD_PACKET_OVERHEAD || pkt.data[length] != CMD_PACKET_TRAILER) {
        KLOG_ERROR("n < cmd.length,:%d,%d\n", n, length);
        return -1;
    }
    configmgr_check_sequence(pkt.sequence);

    int port = s_ctx.port.load();
    if (port == -1 || peerport != port || strcmp(peerip, s_ctx.serverip) != 0) {
        KLOG_ERROR("recv data from ip:%s, port:%d is not our server: %s, %d\n", peerip, peerport, s_ctx.serverip,
                   port);
        return -1;
    }
    configmgr_reset_heartmiss();
    if (pkt.magic == CMD_MAGIC_TARGET)
        targetcmd_dispatch(peerip, port, &pkt);
    else
        servercmd_dispatch(peerip, port, &pkt);
    return 0;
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
    for (;;) {
        int r = netsock_wait(sock, wakefd, period_ms);
        if (r == NETSOCK_WAIT_WOKEN) {
            netsock_wake_drain(wakefd);
            return -1;
        }
        if (r != NETSOCK_WAIT_READABLE)
            return -1;
        s_ctx.recv();
    }
}

// The status packet of announce and heartbeats, command cmd.
static void udpclient_build_status(cmd_packet *pkt, int cmd)
{
    memset(pkt, 0, sizeof(*pkt));
    pkt->cmd = (uint16_t)cmd;
    pkt->length = sizeof(terminal_status);
    pkt->state = 0;
    memcpy(pkt->data, configmgr_get_status(), sizeof(terminal_status));
}

int udpclient_send_announce(void)
{
    terminal_status *st = configmgr_get_status();
    configmgr_set_terminalid(-1);
    st->workstate = (uint8_t)playerctrl_get_workstate();
    KLOG_INFO("terminaltype :%d,terminalid:%d, %d,%d\n ", st->terminaltype, -1, -1, st->workstate);
    cmd_packet pkt;
    udpclient_build_status(&pkt, CMD_HEART);
    udpclient_send_packet(configmgr_get_serverip(), configmgr_get_ctrlport(), &pkt);
    return 0;
}

int udpclient_heart_cmd(void)
{
    return (configmgr_get_heartstate() == 2 && configmgr_get_terminalid() > 0) ? CMD_HEART : CMD_SYNCTERMINAL;
}

int udpclient_send_heart_to(const char *ip, int port)
{
    terminal_status *st = configmgr_get_status();
    st->workstate = (uint8_t)playerctrl_get_workstate();
    st->port = configmgr_get_dataport();
    cmd_packet pkt;
    udpclient_build_status(&pkt, udpclient_heart_cmd());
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
    udpclient_send_announce();
    pthreadmgr_enter(thread);
    while (thread->flag.load() == 1) {
        udpclient_wait(udpclient_current_period());
        udpclient_send_heart(s_ctx.port.load());
    }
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
    netsock_wake_signal(udpclient_wakefd());
    return 0;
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
}
