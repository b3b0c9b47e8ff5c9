// Capture device "dicap": 16-bit PCM from the wave input (platform/wavein.h),
// handed out block by block as packets stamped with the wall-clock time of
// their arrival (pts in microseconds since 1970, dts unset). Registered in
// the program's device list (formatregistry.h) by dicap_register, which
// avcommon_init calls; opened by name with fmtreg_find_demuxer("dicap").
//
// Parameters read at open (fmtreg_input_params): sample_rate (0: 16000) and
// channel_select (the device's channel count, 0: 2), both written back; the
// stream is labelled with the channel count the device records. Blocks are
// DICAP_BLOCK_SIZE bytes. The queue between the wave input's thread and the
// reader holds at most a bounded number of blocks. When it is full and the
// source is real time, the oldest block is dropped and counted, and the
// frames lost are carried by the next block (dicap_take_gap) so the reader
// can keep its timeline; an unpaced source waits for room instead, losing
// nothing. A read waits at most the read time-out and then
// returns AVERROR(EAGAIN); once the wave input has ended (a raw file's end)
// and the queue is empty it returns AVERROR_EOF; after close, -1.
// Only one device can be open at a time (its two capture buffers are module
// statics); a second open fails with AVERROR(EBUSY).
#pragma once

#include <cstdint>

struct fmtreg_demuxer;
struct fmtreg_input;

#define DICAP_BLOCK_SIZE 4096
#define DICAP_DEFAULT_QUEUE_MAX 64        // blocks (about 4 s at 16000 Hz stereo)
#define DICAP_DEFAULT_READ_TIMEOUT_MS 1000

// The device's format record ("dicap").
extern const fmtreg_demuxer dicap_demuxer;

// Appends "[file:line]text" to "log.txt" (owner-only, never through a link,
// at most LOGDIAG_MAX_BYTES); returns 0. Kept for field
// diagnostics; the device itself logs nothing.
int di_log_write(const char *text, const char *file, int line);

// Registers the device; returns 0 or a negative AVERROR.
int dicap_register(void);

// Queue bound (blocks, at least 1) and read time-out (ms, at least 1) of the
// devices opened from now on. Values below 1 restore the defaults.
void dicap_set_limits(int queue_max, int read_timeout_ms);

struct dicap_stats {
    int64_t queued;        // blocks waiting for the reader now
    int64_t delivered;     // blocks handed to the reader
    int64_t dropped;       // blocks dropped because the queue was full
    uint64_t overruns;     // frames the wave input lost for want of a buffer
};
// Frames per channel lost (dropped from the full queue, or lost by the wave
// input for want of a buffer) just before the blocks read since the last
// call; the count is reset. 0 for any other input. Reader's thread only.
int64_t dicap_take_gap(fmtreg_input *s);

// Counters of an open device; -1 when s is not an open dicap input.
int dicap_get_stats(fmtreg_input *s, dicap_stats *st);
