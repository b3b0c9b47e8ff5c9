// Live encoder: the capture device's PCM, encoded as ADPCM, sent to the
// broadcast server as an FFM feed (the body of one HTTP POST).
//
// encode_start runs on the caller's thread (the core's UDP thread): it opens
// the capture device "dicap", the output and the encoder, then starts the
// encoder thread (encode_thread, name "audioencode") which reads, converts,
// encodes and writes until encode_stop asks it to end or an error ends it.
// The encoder state is the first field of encode_thread: -1 idle, 1 running,
// 0 stop asked. It is atomic: the UDP thread writes 1 and 0, the encoder
// thread writes -1 at its end and reads it before every packet.
#pragma once

#include <cstdint>

struct startplay;
struct fmtreg_output;
struct AVCodecContext;

// Encoder states (the first field of encode_thread).
enum {
    ENCODE_STATE_IDLE = -1,
    ENCODE_STATE_STOPPING = 0,
    ENCODE_STATE_RUNNING = 1,
};

// Starts the encoder with a filled descriptor. -1 when the pointer is null or
// a step fails (playerctrl_stop_play has then been called); 0 when started,
// and also 0 when the encoder is running (the request is then dropped). A run
// that was asked to stop and is still ending is waited for, at most a few
// seconds; when it does not end in that time the start fails (-1).
// No network I/O happens here: the encoder thread connects the output, and
// an output that cannot be connected ends the run like any other failure.
int encode_start(startplay *pstartplay);

// Makes the output for d->filename (a name without "ffm" is refused; the
// format is chosen by the name) with its one stream, and the encoder context
// for d, without opening any connection. 0, or -1 (logged) with nothing
// left allocated. The caller frees *enc and *oc.
int encode_open_output(fmtreg_output **oc, startplay *d, AVCodecContext **enc);

// 1 while run is the last run started (playerctrl_encode_failed uses it to
// ignore the report of a run that a newer start replaced).
int encode_is_current_run(unsigned run);
// The number of the last run started (0 before any): the work-state machine
// notes it as the owner of the state a start enters.
unsigned encode_current_run(void);

// Asks a running encoder to stop; returns 0 at once without waiting.
int encode_stop(void);

// The encoder thread's body; returns 0.
int encode_main_encode(void);

// Runs the body on the calling thread (state 1 during the run); returns 0.
int encode_run(void);

// Current encoder state (ENCODE_STATE_*).
int encode_get_state(void);

// Waits up to timeout_ms for the encoder to be idle (its thread's end,
// including the report of an unordered end, done) and joins its thread.
// 0 when idle (and joined), -1 on time-out. Used at shutdown and by tests.
int encode_wait(int timeout_ms);

// Feed connection settings. io_timeout_ms bounds every connect, read and
// write on the feed (a stalled server ends the encoder after it); tcp_nodelay
// turns Nagle's algorithm off on the feed socket; sndbuf_ms bounds the feed
// socket's send buffer to that much feed, so a server that stops reading
// blocks the writer (and the time-out fires) within seconds (0: the default,
// negative: the system's buffer). Take effect at the next encode_start.
struct encode_options {
    int io_timeout_ms;   // default 5000
    int tcp_nodelay;     // default 1
    int sndbuf_ms;       // default 2000
};
void encode_get_options(encode_options *opts);
void encode_set_options(const encode_options *opts);

// Counters of the last run, for diagnostics and tests.
struct encode_stats {
    int64_t packets_read;     // capture packets handled
    int64_t frames_encoded;   // ADPCM blocks written
    int64_t bytes_encoded;    // ADPCM bytes written
    int64_t dropped_samples;  // samples per channel the capture lost (the feed's
                              // times skip them)
    int last_error;           // negative AVERROR that ended the last run (AVERROR_EOF:
                              // the input ended), 0 after a stop
};
void encode_get_stats(encode_stats *st);
