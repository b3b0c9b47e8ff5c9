// UDP control channel figures:
//  - datagrams validated and dispatched per second through the receive path
//    (one thread, no sockets), for an accepted command, a heart reply and a
//    refused datagram;
//  - the same through the real socket path: one thread polls the core's
//    control socket and receives while another floods it from 127.0.0.3
//    (refused) or from the server's address and port (accepted); datagrams
//    handled per second of the receiving thread's CPU time (one core), one
//    receive per poll (the old path) next to the drain the UDP thread uses
//    (batched receives until the socket is empty);
//  - time to fetch a display list of 1,024 entries from the server peer over
//    loopback (34 chunks), next to the floor of 34 round trips of a bare UDP
//    echo of the same size measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "core/playerctrl.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/netsock.h"
#include "tests/support/serverpeer.h"

namespace {

const int kListEntries = 1024;
const int kChunks = (kListEntries + DISPLAYLIST_MAXITEMS - 1) / DISPLAYLIST_MAXITEMS;  // 34

// ---- receive path without sockets -------------------------------------------------

void receive_path(benchmark::State &state, const std::vector<uint8_t> &datagram)
{
    configmgr_reset_for_test();
    udpclient_reset_for_test();
    playerctrl_reset_for_test();
    configmgr_set_config_file("/nonexistent/korvane/config.ini");
    configmgr_init();  // debug 0: nothing is logged
    udpclient_set_peer_for_test("127.0.0.2", 8888);
    std::vector<uint8_t> d = datagram;
    int32_t seq = 1;
    for (auto _ : state) {
        memcpy(&d[8], &seq, 4);
        seq++;
        benchmark::DoNotOptimize(udpclient_handle_datagram(d.data(), (int)d.size(), "127.0.0.2", 8888));
    }
    state.SetItemsProcessed(state.iterations());
    udpclient_reset_for_test();
    configmgr_reset_for_test();
}

void BM_ReceiveDispatchDatareq(benchmark::State &state)
{
    receive_path(state, serverpeer::make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0));
}
BENCHMARK(BM_ReceiveDispatchDatareq);

void BM_ReceiveDispatchHeartReply(benchmark::State &state)
{
    terminal_status st;
    memset(&st, 0, sizeof(st));
    st.port = 8090;
    receive_path(state, serverpeer::make_datagram(CMD_MAGIC_SERVER, CMD_HEART, &st, sizeof(st), 0, 0, 7));
}
BENCHMARK(BM_ReceiveDispatchHeartReply);

void BM_ReceiveRefusedTrailer(benchmark::State &state)
{
    std::vector<uint8_t> d = serverpeer::make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, std::string(1380, 'x').data(),
                                                       1380);
    d.back() = 'Y';
    receive_path(state, d);
}
BENCHMARK(BM_ReceiveRefusedTrailer);

// ---- receive path through the socket, under a flood ------------------------------

// Floods 127.0.0.1:port from a socket bound to fromip:fromport with copies of
// datagram, 64 per sendmmsg, until stop is set.
void flood(const std::string &fromip, int fromport, int port, const std::vector<uint8_t> &datagram,
           const std::atomic<bool> &stop)
{
    int fd = netsock_open_udp(fromip.c_str(), fromport);
    if (fd < 0)
        return;
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(0x7f000001);
    enum { N = 64 };
    struct mmsghdr msgs[N];
    struct iovec iov;
    iov.iov_base = const_cast<uint8_t *>(datagram.data());
    iov.iov_len = datagram.size();
    memset(msgs, 0, sizeof(msgs));
    for (int i = 0; i < N; i++) {
        msgs[i].msg_hdr.msg_iov = &iov;
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_name = &to;
        msgs[i].msg_hdr.msg_namelen = sizeof(to);
    }
    while (!stop.load(std::memory_order_relaxed))
        sendmmsg(fd, msgs, N, 0);
    netsock_close(fd);
}

// One receiving thread (this one) against one flooding thread. drain: the
// UDP thread's batched drain after each poll; else one receive per poll.
void socket_path(benchmark::State &state, bool drain, bool from_server)
{
    serverpeer::Peer peer;
    if (!peer.start_with_free_core_port()) {
        state.SkipWithError("cannot start the server peer");
        return;
    }
    int64_t handled = 0;
    {
        serverpeer::CoreSetup core(peer.ip(), peer.port(), "127.0.0.1", 0);
        playerctrl_reset_for_test();
        // The peer must not read the datagrams sent from its own address.
        int sock = udpclient_open(0);
        std::string fromip = from_server ? peer.ip() : "127.0.0.3";
        int fromport = from_server ? peer.port() : 0;
        if (from_server)
            peer.stop();
        if (sock < 0) {
            state.SkipWithError("cannot open the control socket");
            return;
        }
        std::vector<uint8_t> d = serverpeer::make_datagram(CMD_MAGIC_SERVER, CMD_DATAREQ, nullptr, 0);
        std::atomic<bool> stop{false};
        std::thread flooder(flood, fromip, fromport, peer.port(), std::cref(d), std::cref(stop));
        for (auto _ : state) {
            // Let the flood fill the socket's buffer, then empty it (bounded,
            // since the flood goes on): poll and receive calls included.
            state.PauseTiming();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            state.ResumeTiming();
            int64_t round = 0;
            while (round < 4096 && netsock_wait(sock, -1, 0) == NETSOCK_WAIT_READABLE) {
                if (drain) {
                    int refused = 0;
                    int accepted = udpclient_drain(sock, &refused);
                    round += accepted + refused;
                } else {
                    udpclient_recv();
                    round++;
                }
            }
            handled += round;
        }
        stop.store(true);
        flooder.join();
    }
    // Per second of the receiving thread's CPU time: datagrams one core handles.
    state.SetItemsProcessed(handled);
    state.counters["per_round"] = benchmark::Counter((double)handled / (double)state.iterations());
}

void BM_SocketFloodRefusedOnePerPoll(benchmark::State &state) { socket_path(state, false, false); }
void BM_SocketFloodRefusedDrain(benchmark::State &state) { socket_path(state, true, false); }
void BM_SocketFloodAcceptedOnePerPoll(benchmark::State &state) { socket_path(state, false, true); }
void BM_SocketFloodAcceptedDrain(benchmark::State &state) { socket_path(state, true, true); }
BENCHMARK(BM_SocketFloodRefusedOnePerPoll)->MinTime(1.0);
BENCHMARK(BM_SocketFloodRefusedDrain)->MinTime(1.0);
BENCHMARK(BM_SocketFloodAcceptedOnePerPoll)->MinTime(1.0);
BENCHMARK(BM_SocketFloodAcceptedDrain)->MinTime(1.0);

// ---- display list over loopback ---------------------------------------------------

std::mutex g_lock;
std::condition_variable g_cond;
int g_complete = 0;  // lists completed (guarded by g_lock)

int store_chunk(const displaylist_data *chunk)
{
    if (chunk->offset + chunk->count >= chunk->total) {
        std::lock_guard<std::mutex> guard(g_lock);
        g_complete++;
        g_cond.notify_all();
    }
    return 0;
}

void BM_DisplayList1024FromPeer(benchmark::State &state)
{
    serverpeer::Peer peer;
    if (!peer.start_with_free_core_port()) {
        state.SkipWithError("cannot start the server peer");
        return;
    }
    std::vector<serverpeer::Item> items;
    for (int i = 0; i < kListEntries; i++)
        items.push_back({"terminal " + std::to_string(i), (uint8_t)(i & 1), i + 1});
    peer.set_list(DISPLAYLIST_TERMINAL, items);
    {
        serverpeer::CoreSetup core(peer.ip(), peer.port(), "127.0.0.1", 0);
        playerctrl_reset_for_test();
        servercmd_set_displaylist_handler(store_chunk);
        udpclient_start(&udp_thread);
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (configmgr_get_terminalid() < 1 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (configmgr_get_terminalid() < 1) {
            state.SkipWithError("the core did not register");
        } else {
            for (auto _ : state) {
                state.PauseTiming();
                peer.clear();  // keeps the peer's records from growing across iterations
                state.ResumeTiming();
                std::unique_lock<std::mutex> guard(g_lock);
                int before = g_complete;
                guard.unlock();
                udpclient_request_displaylist(DISPLAYLIST_TERMINAL);
                guard.lock();
                if (!g_cond.wait_for(guard, std::chrono::seconds(10), [&] { return g_complete > before; })) {
                    state.SkipWithError("list not complete");
                    break;
                }
            }
        }
        servercmd_set_displaylist_handler(nullptr);
    }
    state.counters["chunks"] = kChunks;
}
BENCHMARK(BM_DisplayList1024FromPeer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Floor: 34 round trips of a 1,397-byte datagram between two bare sockets.
void BM_BareEcho34RoundTrips(benchmark::State &state)
{
    int a = netsock_open_udp("127.0.0.1", 0);
    int b = netsock_open_udp("127.0.0.2", 0);
    if (a < 0 || b < 0) {
        state.SkipWithError("cannot open sockets");
        netsock_close(a);
        netsock_close(b);
        return;
    }
    int pa = netsock_local_port(a), pb = netsock_local_port(b);
    std::atomic<bool> stop{false};
    std::thread echo([&] {
        std::vector<uint8_t> buf(2048);
        char ip[NETSOCK_ADDR_SIZE];
        int port;
        while (!stop.load()) {
            if (netsock_wait(b, -1, 100) != NETSOCK_WAIT_READABLE)
                continue;
            long n = netsock_recvfrom(b, buf.data(), buf.size(), ip, &port, true);
            if (n > 0)
                netsock_sendto(b, ip, port, buf.data(), (size_t)n);
        }
    });
    std::vector<uint8_t> msg(CMD_PACKET_OVERHEAD + sizeof(displaylist_data), 1), in(2048);
    for (auto _ : state) {
        for (int i = 0; i < kChunks; i++) {
            netsock_sendto(a, "127.0.0.2", pb, msg.data(), msg.size());
            netsock_wait(a, -1, 5000);
            netsock_recvfrom(a, in.data(), in.size(), nullptr, nullptr, true);
        }
    }
    stop.store(true);
    echo.join();
    netsock_close(a);
    netsock_close(b);
    (void)pa;
    state.counters["round_trips"] = kChunks;
}
BENCHMARK(BM_BareEcho34RoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
