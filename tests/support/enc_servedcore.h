// The whole road for encoder tests: the terminal core registered with a
// broadcast-server peer on loopback, its UDP thread running. The peer gives
// the terminal id 9 and names httpport (a feed receiver's) in its heart
// replies, so an encode order without an output name feeds that receiver.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/serverpeer.h"

// The encoder as a feed test starts it: the media library registered, no
// capture limits, the given connection time-out and the other options at
// their defaults. Returns avcommon_init's result.
int enc_feed_setup(int io_timeout_ms = 5000);
// Ends a feed test: stops the encoder and waits for it (at most wait_ms),
// then puts the capture backend, the capture limits and the options back.
// Returns encode_wait's result.
int enc_feed_teardown(int wait_ms);

// What the terminal sent, as the peer recorded it: a status (heartbeat or
// sync) and the work state it carries; the index of the first stop-play from
// index from on (-1: none), and the work state it names.
bool enc_is_status(const serverpeer::Received &r);
int enc_status_workstate(const serverpeer::Received &r);
long enc_find_stopplay(const std::vector<serverpeer::Received> &recs, size_t from);
int enc_stopplay_workstate(const serverpeer::Received &r);

class EncServedCore {
public:
    static constexpr int32_t kTerminalId = 9;

    EncServedCore() = default;
    // Stops the UDP thread, then the peer, and puts the work state back.
    ~EncServedCore();
    EncServedCore(const EncServedCore &) = delete;
    EncServedCore &operator=(const EncServedCore &) = delete;

    // Starts the peer and the core (heartbeats every 20 ms; with debug the
    // core writes its log, see log_text); call inside ASSERT_NO_FATAL_FAILURE.
    void start(int httpport, bool debug = false);
    // The core's log so far ("" without debug).
    std::string log_text() const;
    // Waits for a heartbeat of the terminal among the records from index
    // from on, one whose work state is workstate (any when -1).
    bool wait_heart(int workstate, size_t from, std::chrono::milliseconds timeout);
    // Sends cmd (startenc, stopenc) with an encode descriptor that names no
    // output: the task type, codec 1, everything else zero.
    bool order(uint16_t cmd, int tasktype = 5);

    serverpeer::Peer &peer() { return *peer_; }

private:
    std::unique_ptr<serverpeer::Peer> peer_;
    std::unique_ptr<serverpeer::CoreSetup> core_;
};
