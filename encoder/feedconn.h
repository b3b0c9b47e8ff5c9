// Feed connection: the HTTP POST that carries the live feed to the broadcast
// server, on a socket of our own so the encoder can watch it.
//
// feedconn_open connects (bounded by the time-out, given up when the
// interrupt callback says so), sends the request head and hands back an
// AVIOContext whose writes go straight to the socket; the body is the FFM
// stream itself, without chunk framing. The socket's send buffer is bounded
// (sndbuf bytes), so a server that stops reading blocks the writer within a
// few seconds of feed, and every write that cannot finish within the time-out
// fails with AVERROR(ETIMEDOUT). The server answers nothing while it takes a
// feed: any byte it sends before the end (a reply of any status, garbage),
// its closing of the connection and a reset all mean the feed is refused; the
// writes and feedconn_check notice it, log one error line with the reply's
// status line (bounded and made printable) and fail with
// AVERROR(ECONNREFUSED), AVERROR_EOF or AVERROR(ECONNRESET).
//
// A connection belongs to one thread (the encoder thread) from open to close.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
}

struct feedconn;

struct feedconn_options {
    int timeout_ms;      // connect and each write; > 0
    int sndbuf;          // socket send buffer in bytes, 0: the system's default
    int tcp_nodelay;     // 1: Nagle's algorithm off
};

// Longest status line kept and logged, in bytes.
#define FEEDCONN_STATUS_MAX 120

// Opens url ("http://HOST[:PORT]/PATH") for a feed. 0, or a negative AVERROR.
int feedconn_open(feedconn **pc, const char *url, const feedconn_options *opts,
                  const AVIOInterruptCB *int_cb);
// The connection's writer (owned by the connection).
AVIOContext *feedconn_pb(feedconn *c);
// Looks, without waiting, whether the server sent anything or closed: 0 when
// not, else the negative AVERROR of the refusal (logged once).
int feedconn_check(feedconn *c);
// The status line of the server's reply ("" when none came).
const char *feedconn_status(const feedconn *c);
// Flushes nothing; closes the socket and frees everything.
void feedconn_close(feedconn **pc);

// True when url names an HTTP feed (the feed connection is used for it).
bool feedconn_is_http(const char *url);
