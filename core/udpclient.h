// UDP control channel of the terminal core.
//
// One UDP socket, bound at the control port, talks to the configured server.
// The UDP thread (udpclient_thread) announces the terminal, then alternates
// between waiting for datagrams (3 s while unregistered or busy, 5 s else)
// and sending a heartbeat. Only datagrams accepted from the server start the
// quiet period again; refused ones never delay a heartbeat. Every received
// datagram passes the validity test and the peer check; then, the server's
// alone, the sequence check, before it is routed to
// targetcmd_dispatch (magic 0xFF55) or servercmd_dispatch (any other magic).
// The GUI thread sends its requests through the same socket; the socket,
// the sequence counter and the run flags are shared atomically.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cmdpacket.h"
#include "core/webhandle.h"
#include "platform/pthreadmgr.h"

#include <atomic>

#define UDPCLIENT_NAME "QZ-terminal"
#define UDPCLIENT_WAIT_UNREGISTERED_MS 3000  // quiet period while unregistered or busy
#define UDPCLIENT_WAIT_REGISTERED_MS 5000    // quiet period while registered and idle
#define UDPCLIENT_BATCH 32                   // datagrams taken from the socket per system call
#define UDPCLIENT_DRAIN_ROUNDS 4             // batches per drain before the wait looks at the clock
#define UDPCLIENT_REFUSALS_LOGGED 20         // refused datagrams logged per second; the rest are counted

// The client's identity record (one static instance).
struct udpclient_ctx {
    char name[32];                 // "QZ-terminal"
    char serverip[32];             // peer address, captured when the socket is first opened
    std::atomic<int> port;         // peer port and local port; -1 until first opened
    std::atomic<int> sock;         // the socket, -1 while none is open
    int (*recv)(void);             // udpclient_recv
    int (*open)(int);              // udpclient_open
};

// The core's thread records: the UDP thread's (name "udp") and "audio" (no
// thread is started on it; the console's shutdown clears its flag).
extern pthreadmgr_thread udp_thread;
extern pthreadmgr_thread audio_thread;

udpclient_ctx *udpclient_get_ctx(void);

// Sets the record's run flag to 1 and starts udpclient_thread on it.
int udpclient_start(pthreadmgr_thread *thread);
// Clears the record's run flag and ends the current wait at once. The thread
// then ends a running feed (playerctrl_close: the server is told), sends its
// last heartbeat, closes the socket and ends; join it with pthreadmgr_join.
int udpclient_stop(pthreadmgr_thread *thread);
// The UDP thread.
int udpclient_thread(pthreadmgr_thread *thread);

// Results of udpclient_shutdown.
enum {
    UDPCLIENT_SHUTDOWN_DONE = 0,        // every thread of the core has ended (or none ran)
    UDPCLIENT_SHUTDOWN_UDP_LEFT = 1,    // the UDP thread still runs at the time-out
    UDPCLIENT_SHUTDOWN_ENCODER_LEFT = 2,  // the encoder thread still runs at the time-out
};
// The console's shutdown of the core, within timeout_ms in all: clears the
// run flags of udp_thread and audio_thread and joins the UDP thread (which on
// its way out ends a running feed as an end the server did not order, so the
// server gets a stop-play and a last heartbeat saying idle before the socket
// closes), then joins the encoder thread (its feed connection closed). A
// thread still running at the time-out is left behind (the result says
// which): the caller must then end the process without destroying anything
// that thread reaches.
int udpclient_shutdown(int timeout_ms);

int udpclient_open(int unused);
int udpclient_open_port(int port);
int udpclient_sendto(const char *ip, int port, const void *buf, int len);
int udpclient_send_packet(const char *ip, int port, cmd_packet *pkt);
// Waits up to period_ms and handles the datagrams that arrive meanwhile. A
// datagram accepted from the server starts a whole period again; refused
// ones do not. Returns -1 (the period passed, or the wait was ended).
int udpclient_wait(int period_ms);
// Receives and routes one datagram; 0 handled or ignored, -1 refused or none.
int udpclient_recv(void);
// Receives and routes what is waiting on sock without blocking (at most
// UDPCLIENT_DRAIN_ROUNDS batches). Returns the number of datagrams accepted
// from the server; the number refused goes to *refused (may be null).
int udpclient_drain(int sock, int *refused);

// The whole receive path on one datagram already received: n is its real
// length (as recvfrom with MSG_TRUNC reports it), peerip the sender's dotted
// address, peerport its port. Validity test, peer check, sequence check,
// then routing to the dispatchers; a refused datagram changes no state. Returns 0 when the datagram was handled or
// ignored (16 bytes or fewer), -1 when it was refused.
int udpclient_handle_datagram(const void *bytes, int n, const char *peerip, int peerport);

int udpclient_send_announce(void);
int udpclient_send_heart(int port);
int udpclient_send_heart_to(const char *ip, int port);
// The heartbeat command for the present state: 0 or 14.
int udpclient_heart_cmd(void);
// The quiet period the UDP thread waits now (milliseconds): the short one
// while unregistered (id -1) or busy (work state not 0), else the long one.
int udpclient_current_period(void);

// Requests of the console.
int udpclient_request_displaylist(int type);
int udpclient_send_selectlist(int type, selectlist_data *list);
int udpclient_send_selectitem(int type, uint8_t code, int32_t terminalid);
int udpclient_send_taskctrl(int32_t ctrl, int32_t id, int32_t args, int32_t value);
int udpclient_send_status(void);
int udpclient_send_cmd(int cmd, const void *data, int length);

// Reports of the work-state machine.
int udpclient_send_playctrl(int32_t kind, int32_t value);
int udpclient_send_stopplay(int state);
int udpclient_send_speechresponsion(int32_t requestid, int32_t result);

// Settings: the two quiet periods of the UDP thread (milliseconds; values
// below 1 restore the defaults).
void udpclient_set_periods(int unregistered_ms, int registered_ms);

// Tests only: captures ip:port as the server without opening the socket
// (a later send opens it at that port).
void udpclient_set_peer_for_test(const char *ip, int port);

// Tests only: closes the socket and forgets the captured peer, the periods
// and any pending wake.
void udpclient_reset_for_test(void);
