// Wave input: the small recording interface the capture device is written
// against (open, prepare a header, add a buffer, start, reset, close,
// unprepare, with a function callback), over interchangeable sources.
//
// The caller hands buffers to the device (wavein_add_buffer); the device's
// capture thread fills them in order and passes each full buffer back through
// the callback with WAVEIN_MSG_DATA. wavein_reset stops recording and passes
// every buffer still queued back the same way (bytes_recorded may be short).
// wavein_close sends WAVEIN_MSG_CLOSE and frees the handle; it refuses while
// buffers are still queued. Callbacks run on the capture thread, or on the
// thread calling wavein_reset/wavein_close; they may call wavein_add_buffer.
//
// Sources, chosen by a setting when a device is opened: the setting given to
// wavein_set_backend, else the environment variable KORVANE_WAVEIN, else
// "alsa". Values:
//   alsa | alsa:DEVICE   ALSA capture ("default" device unless named)
//   sine                 generator: WAVEIN_SINE_HZ sine on every channel,
//                        paced to real time
//   sine-unpaced         the same generator as fast as buffers come back
//   file:PATH            raw interleaved 16-bit little-endian PCM from a file,
//                        paced to real time as a sound card would deliver
//                        it; the input ends at the end of the file
//   file-unpaced:PATH    the same file as fast as buffers come back
//                        (benchmarks)
// The unpaced sources are not real time (wavein_is_realtime): a caller may
// hold their buffers as long as it likes without losing anything.
// Every wait inside the layer is bounded (WAVEIN_POLL_MS), so reset and close
// return promptly whatever the source does.
#pragma once

#include <cstdint>

// Callback messages.
enum {
    WAVEIN_MSG_OPEN = 1,   // from wavein_open
    WAVEIN_MSG_CLOSE = 2,  // from wavein_close
    WAVEIN_MSG_DATA = 3,   // a buffer is done (param1: its header)
};

// Results.
enum {
    WAVEIN_OK = 0,
    WAVEIN_ERR_ERROR = 1,           // unspecified failure
    WAVEIN_ERR_BADDEVICE = 2,       // the source cannot be opened
    WAVEIN_ERR_NOMEM = 7,
    WAVEIN_ERR_INVALPARAM = 11,
    WAVEIN_ERR_BADFORMAT = 32,
    WAVEIN_ERR_STILLRECORDING = 33, // close while buffers are queued
    WAVEIN_ERR_UNPREPARED = 34,     // header not prepared
};

#define WAVEIN_FORMAT_PCM 1

// Recording format: only 16-bit PCM, block_align = channels x 2.
struct wavein_format {
    uint16_t format_tag;          // WAVEIN_FORMAT_PCM
    uint16_t channels;            // 1..8
    uint32_t samples_per_sec;     // 1..384000
    uint32_t avg_bytes_per_sec;   // samples_per_sec x block_align
    uint16_t block_align;         // bytes per frame
    uint16_t bits_per_sample;     // 16
};

// Header flags.
enum {
    WAVEIN_HDR_DONE = 0x01,
    WAVEIN_HDR_PREPARED = 0x02,
    WAVEIN_HDR_INQUEUE = 0x10,
};

struct wavein_header {
    char *data;                   // the caller's buffer
    uint32_t buffer_length;       // its size in bytes
    uint32_t bytes_recorded;      // filled by the device
    uintptr_t user;               // the caller's
    uint32_t flags;               // WAVEIN_HDR_*
    uint32_t loops;
    wavein_header *next;          // the device's queue link
    uintptr_t reserved;
};

struct wavein_handle;

typedef void (*wavein_callback)(wavein_handle *h, unsigned msg, void *instance,
                                wavein_header *param1, uintptr_t param2);

int wavein_open(wavein_handle **ph, const wavein_format *fmt, wavein_callback cb, void *instance);
int wavein_prepare_header(wavein_handle *h, wavein_header *hdr);
int wavein_unprepare_header(wavein_handle *h, wavein_header *hdr);
int wavein_add_buffer(wavein_handle *h, wavein_header *hdr);
int wavein_start(wavein_handle *h);
int wavein_reset(wavein_handle *h);
int wavein_close(wavein_handle *h);

// 1 once the source has ended (end of file, or a source error): no more
// buffers will be filled. 0 while recording can go on.
int wavein_is_ended(wavein_handle *h);
// Frames the source delivered that found no queued buffer and were lost,
// plus the overruns the source itself reported (ALSA: one per overrun).
uint64_t wavein_overruns(wavein_handle *h);
// Frames the source delivered that found no queued buffer and were lost
// (counted before the next buffer is filled; any thread).
uint64_t wavein_lost_frames(wavein_handle *h);
// 1 when the source delivers in real time (it cannot wait for its reader),
// 0 for the unpaced sources, which lose nothing by waiting.
int wavein_is_realtime(wavein_handle *h);

// Source setting for devices opened from now on; nullptr returns to the
// environment variable / default. The text is copied.
void wavein_set_backend(const char *setting);
// The setting a device opened now would use (copied into buf).
void wavein_get_backend(char *buf, unsigned size);

// Generator: frequency and peak of its sine, and the wall-clock time
// (microseconds since 1970) of sample 0 of the generator started last.
#define WAVEIN_SINE_HZ 1000
#define WAVEIN_SINE_PEAK 16000
int64_t wavein_generator_epoch_us(void);
// Sample n (per channel) of the generator at the given rate.
int16_t wavein_generator_sample(int64_t n, uint32_t rate);

// Longest single wait inside the layer, in milliseconds.
#define WAVEIN_POLL_MS 100

// ---- Sources (used by wavein.cpp) ------------------------------------------
struct wavein_source;
enum { WAVEIN_READ_END = -1000 };   // read: the source has ended
struct wavein_source_ops {
    // Opens the source for the format; arg is the text after "name:" (may be
    // empty). Returns WAVEIN_OK or a WAVEIN_ERR_* code.
    int (*open)(wavein_source **out, const wavein_format *fmt, const char *arg);
    // Fills up to len bytes (a multiple of block_align), waiting at most
    // timeout_ms. Returns the bytes filled (0 when nothing came in time),
    // WAVEIN_READ_END at the end, or another negative value on errors.
    int (*read)(wavein_source *src, char *buf, int len, int timeout_ms);
    // Frames lost inside the source (overruns), 0 when it has none.
    uint64_t (*lost)(wavein_source *src);
    void (*close)(wavein_source *src);
    int realtime;   // 1: delivers at the pace of time (a card, the paced
                    // sources); 0: as fast as it is read
};
extern const wavein_source_ops wavein_alsa_ops;
extern const wavein_source_ops wavein_sine_ops;
extern const wavein_source_ops wavein_sine_unpaced_ops;
extern const wavein_source_ops wavein_file_ops;
extern const wavein_source_ops wavein_file_unpaced_ops;
