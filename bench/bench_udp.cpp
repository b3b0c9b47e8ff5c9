// UDP control channel figures:
//  - datagrams validated and dispatched per second through the receive path
//    (one thread, no sockets), for an accepted command, a heart reply and a
//    refused datagram;
//  - time to fetch a display list of 1,024 entries from the server peer over
//    loopback (34 chunks), next to the floor of 34 round trips of a bare UDP
//    echo of the same size measured in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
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
