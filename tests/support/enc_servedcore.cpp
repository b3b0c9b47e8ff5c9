// The core registered with a broadcast-server peer (see enc_servedcore.h).
#include "support/enc_servedcore.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/playtypes.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"
#include "encoder/dicap.h"
#include "platform/wavein.h"

// Runs in order: register the library, clear the capture limits, set the options. An init failure
// is only returned after the options are set, so the caller has to check the result.
int enc_feed_setup(int io_timeout_ms)
{
    int ret = avcommon_init();
    dicap_set_limits(0, 0);
    encode_options o = {io_timeout_ms, 1, 0};
    encode_set_options(&o);
    return ret;
}

// Stops first so that encode_wait has an ending encoder to wait for. The backend, the limits and
// the 5000 ms options are restored even when the wait times out, so the next test starts from the
// same state.
int enc_feed_teardown(int wait_ms)
{
    encode_stop();
    int ret = encode_wait(wait_ms);
    wavein_set_backend(nullptr);
    dicap_set_limits(0, 0);
    encode_options o = {5000, 1, 0};
    encode_set_options(&o);
    return ret;
}

// A packet counts as a status only when its length is exactly a terminal_status, which lets
// enc_status_workstate read inside the payload.
bool enc_is_status(const serverpeer::Received &r)
{
    return r.valid && (r.packet.cmd == CMD_HEART || r.packet.cmd == CMD_SYNCTERMINAL) &&
           r.packet.length == sizeof(terminal_status);
}

int enc_status_workstate(const serverpeer::Received &r)
{
    // Reads the single work-state byte at its offset in the raw payload rather than copying the
    // struct.
    return r.packet.data[offsetof(terminal_status, workstate)];
}

// Linear scan from index from; a from at or past the end returns -1.
long enc_find_stopplay(const std::vector<serverpeer::Received> &recs, size_t from)
{
    for (size_t i = from; i < recs.size(); i++)
        if (recs[i].valid && recs[i].packet.cmd == CMD_STOPPLAY)
            return (long)i;
    return -1;
}

int enc_stopplay_workstate(const serverpeer::Received &r)
{
    // The stop-play payload is read as a startplay, and its tasktype byte gives the work state.
    return r.packet.data[offsetof(startplay, tasktype)];
}

// The core is torn down first, so its UDP thread has stopped talking before the peer goes; the
// player state is reset last, ready for the next test.
EncServedCore::~EncServedCore()
{
    core_.reset();   // stops and joins the UDP thread
    peer_.reset();
    playerctrl_reset_for_test();
}

// The ASSERT macros return from this void function on failure and skip the later steps. The peer
// must run before the core is built from its ip and port, and the reset and periods come before
// udpclient_start.
void EncServedCore::start(int httpport, bool debug)
{
    serverpeer::Options opt;
    opt.firstid = kTerminalId;
    opt.httpport = httpport;
    peer_ = std::make_unique<serverpeer::Peer>(opt);
    ASSERT_TRUE(peer_->start_with_free_core_port());
    core_ = std::make_unique<serverpeer::CoreSetup>(peer_->ip(), peer_->port(), "127.0.0.1", debug ? 1 : 0);
    playerctrl_reset_for_test();
    udpclient_set_periods(20, 40);
    ASSERT_EQ(0, udpclient_start(&udp_thread));
}

std::string EncServedCore::log_text() const
{
    return core_ ? core_->log_text() : std::string();
}

bool EncServedCore::wait_heart(int workstate, size_t from, std::chrono::milliseconds timeout)
{
    // Only records from index from on are checked, so heartbeats recorded before an order cannot
    // satisfy a wait for its effect; a negative workstate accepts any heartbeat of this terminal.
    return peer_->wait_for(
        [workstate, from](const std::vector<serverpeer::Received> &recs) {
            for (size_t i = from; i < recs.size(); i++) {
                const serverpeer::Received &r = recs[i];
                if (r.valid && r.packet.cmd == CMD_HEART && r.packet.terminalid == kTerminalId &&
                    (workstate < 0 || r.packet.data[offsetof(terminal_status, workstate)] == workstate))
                    return true;
            }
            return false;
        },
        timeout);
}

bool EncServedCore::order(uint16_t cmd, int tasktype)
{
    startplay d;
    // Zeroing clears the padding and every field not set below, so the descriptor names no output
    // file.
    memset(&d, 0, sizeof d);
    d.tasktype = (uint8_t)tasktype;
    d.codec = 1;
    return peer_->send_command(cmd, &d, sizeof d);
}
