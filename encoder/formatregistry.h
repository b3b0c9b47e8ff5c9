// Registry of the program's own stream formats and devices.
//
// The program adds its own muxers ("ffm", "stm", "ymh", the header-less
// "rtp"), demuxers ("ffm", "stm", "ymh") and its capture device ("dicap") to
// what the media library offers. They are written against the public
// AVIOContext/AVPacket/AVCodecParameters API and kept here, in a registry of
// our own that is consulted before the library's: an output chosen by name or
// by file name gets our muxer when one matches and the library's otherwise.
//
// A format is a table of callbacks (fmtreg_muxer, fmtreg_demuxer); a device is
// a demuxer with FMTREG_FLAG_NOFILE registered in the device list, which is
// searched before the demuxers. The callbacks get our own contexts
// (fmtreg_output, fmtreg_input) that carry the AVIOContext, the streams with
// their AVCodecParameters and the format's private data.
//
// Threads: registration runs once at start-up (avcommon_init, GUI thread);
// look-ups may come from any thread; the tables are guarded by a mutex. One
// fmtreg_output/fmtreg_input belongs to one thread at a time.
//
// Errors are negative AVERROR codes; functions return 0 on success.
#ifndef KORVANE_ENCODER_FORMATREGISTRY_H
#define KORVANE_ENCODER_FORMATREGISTRY_H

#include <cstdint>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}
#include <cstdint>

#define FMTREG_MAX_STREAMS 16          // streams per context
#define FMTREG_MAX_FORMATS 32          // entries per table (muxers, demuxers, devices)

// Format flags (fmtreg_muxer::flags, fmtreg_demuxer::flags).
#define FMTREG_FLAG_NOFILE        0x0001  // no AVIOContext: the url is only a label
#define FMTREG_FLAG_NOTIMESTAMPS  0x0080  // muxer: packets need no timestamps
#define FMTREG_FLAG_GENERIC_INDEX 0x0100  // demuxer: seeks by byte position (raw formats)

// Seek flags (fmtreg_seek, read_seek).
#define FMTREG_SEEK_BACKWARD 1

// Probe scores.
#define FMTREG_PROBE_SCORE_MAX 100

// Context flags (fmtreg_output::flags, fmtreg_input::flags).
#define FMTREG_CTX_NONBLOCK 0x0004

struct fmtreg_output;
struct fmtreg_input;

// One stream of an output or an input.
struct fmtreg_stream {
    int index;                      // position in the context's stream table
    int id;                         // format-specific id
    AVCodecParameters *par;         // owned by the stream
    const AVCodecContext *enc;      // muxing: the encoder context the stream was made
                                    // from (not owned, may be NULL); formats read
                                    // codec-context fields AVCodecParameters lacks
    AVRational time_base;           // set by the format's header step
    int pts_wrap_bits;              // 32 or 64
    int64_t cur_dts;                // reading: dts after a seek; writing: last dts
                                    // (AV_NOPTS_VALUE when none)
    int64_t next_dts;               // writing: dts of the next packet without times
};

// Input parameters handed to a demuxer's or device's read_header; a device may
// write back the defaults it applied (sample rate, channel selection).
struct fmtreg_input_params {
    int sample_rate;                // Hz, 0: format default
    int channels;                   // channel count the stream is labelled with
    int channel_select;             // device channel count, 0: device default
    enum AVCodecID audio_codec_id;  // forced audio codec, AV_CODEC_ID_NONE: none
};

struct fmtreg_muxer {
    const char *name;
    const char *long_name;
    const char *mime_type;          // may be NULL
    const char *extensions;         // comma-separated, may be NULL
    int priv_data_size;             // bytes of zeroed private data made per output
    enum AVCodecID audio_codec;     // default audio codec
    enum AVCodecID video_codec;     // default video codec
    int flags;                      // FMTREG_FLAG_*
    int (*write_header)(fmtreg_output *s);                  // may be NULL
    int (*write_packet)(fmtreg_output *s, AVPacket *pkt);
    int (*write_trailer)(fmtreg_output *s);                 // may be NULL
    void (*deinit)(fmtreg_output *s);                       // may be NULL: frees what the
                                                            // muxer holds, also after a failure
};

struct fmtreg_demuxer {
    const char *name;
    const char *long_name;
    const char *extensions;         // comma-separated, may be NULL
    int priv_data_size;             // bytes of zeroed private data made per input
    int flags;                      // FMTREG_FLAG_*
    int raw_codec_id;               // value for raw formats (the stream's codec)
    int (*read_probe)(const AVProbeData *p);                // may be NULL: never probed
    int (*read_header)(fmtreg_input *s, fmtreg_input_params *ap);
    int (*read_packet)(fmtreg_input *s, AVPacket *pkt);
    int (*read_close)(fmtreg_input *s);                     // may be NULL
    int (*read_seek)(fmtreg_input *s, int stream_index, int64_t timestamp, int flags); // may be NULL
};

// Output: either one of our muxers (oformat) or the library's (lib).
struct fmtreg_output {
    const fmtreg_muxer *oformat;    // ours, NULL when the library's muxer is used
    AVFormatContext *lib;           // the library's muxer context, NULL for ours
    AVIOContext *pb;                // where our muxers write
    void *priv_data;                // oformat->priv_data_size zeroed bytes
    unsigned nb_streams;
    fmtreg_stream *streams[FMTREG_MAX_STREAMS];
    char url[1024];
    int64_t timestamp;              // microseconds added to every time the ffm muxer
                                    // writes (the wall clock at the encoder's start)
    int64_t max_delay;              // microseconds, 0: none
    int64_t preload;                // microseconds
    int flags;                      // FMTREG_CTX_*
    int header_written;
    int own_pb;                     // pb opened by fmtreg_output_open_io, closed at free
};

// Input: one of our demuxers or devices.
struct fmtreg_input {
    const fmtreg_demuxer *iformat;
    AVIOContext *pb;                // NULL for FMTREG_FLAG_NOFILE formats
    void *priv_data;                // iformat->priv_data_size zeroed bytes
    unsigned nb_streams;
    fmtreg_stream *streams[FMTREG_MAX_STREAMS];
    char url[1024];
    int flags;                      // FMTREG_CTX_*
    int64_t data_offset;            // byte offset of the first packet (raw formats: 0)
    int own_pb;                     // pb opened by fmtreg_input_open, closed at close
};

// ---- Registration and look-up -------------------------------------------
// Registering the same descriptor again is a no-op (returns 0); a full table
// gives AVERROR(ENOMEM). Devices are searched before demuxers.
int fmtreg_register_muxer(const fmtreg_muxer *m);
int fmtreg_register_demuxer(const fmtreg_demuxer *d);
int fmtreg_register_device(const fmtreg_demuxer *d);
const fmtreg_muxer *fmtreg_find_muxer(const char *name);
const fmtreg_demuxer *fmtreg_find_demuxer(const char *name);   // devices, then demuxers
// Chooses our muxer by short name, else by the file name's extension, else by
// MIME type; NULL when none of ours matches (the library is not consulted).
const fmtreg_muxer *fmtreg_guess_muxer(const char *short_name, const char *filename,
                                       const char *mime_type);
// Best-scoring demuxer of ours for the probe data (score > 0), or NULL.
const fmtreg_demuxer *fmtreg_probe_demuxer(const AVProbeData *pd, int *score);
// Iteration in registration order: *opaque starts at 0.
const fmtreg_muxer *fmtreg_muxer_iterate(unsigned *opaque);
const fmtreg_demuxer *fmtreg_demuxer_iterate(unsigned *opaque);
const fmtreg_demuxer *fmtreg_device_iterate(unsigned *opaque);
// Tests only: empties every table.
void fmtreg_unregister_all(void);

// ---- Output ---------------------------------------------------------------
// Makes an output for format_name (ours first, then the library's) or, when
// format_name is NULL, for the file name (our extensions first, then
// av_guess_format). AVERROR_MUXER_NOT_FOUND when nothing matches.
int fmtreg_output_alloc(fmtreg_output **ps, const char *format_name, const char *filename);
// Opens url for writing with avio_open2 and keeps it (closed at free).
int fmtreg_output_open_io(fmtreg_output *s, const char *url, int avio_flags,
                          const AVIOInterruptCB *int_cb, AVDictionary **options);
// Uses an AVIOContext the caller opened and keeps (not closed at free).
void fmtreg_output_set_pb(fmtreg_output *s, AVIOContext *pb);
// New stream; its parameters are copied from enc when enc is not NULL (enc
// must outlive the output). NULL when out of memory or streams.
fmtreg_stream *fmtreg_output_new_stream(fmtreg_output *s, const AVCodecContext *enc);
int fmtreg_write_header(fmtreg_output *s);
// Writes one packet. Times are in pkt->time_base when that is set (num > 0),
// else in the stream's time base; a packet without dts takes its pts, one
// without either the stream's next dts (previous dts + duration).
int fmtreg_write_packet(fmtreg_output *s, AVPacket *pkt);
int fmtreg_write_trailer(fmtreg_output *s);
// Frees the output and its streams; closes pb only when the output opened it.
void fmtreg_output_free(fmtreg_output **ps);
const char *fmtreg_output_format_name(const fmtreg_output *s);

// ---- Input ----------------------------------------------------------------
// Opens an input with fmt (NULL: probe our demuxers on pb, or on url opened for
// reading). FMTREG_FLAG_NOFILE formats get no pb. A pb given by the caller is
// not closed at close. ap may be NULL (all zero).
int fmtreg_input_open(fmtreg_input **ps, const char *url, const fmtreg_demuxer *fmt,
                      fmtreg_input_params *ap, AVIOContext *pb);
// For read_header: a new stream with the given id, or NULL.
fmtreg_stream *fmtreg_input_new_stream(fmtreg_input *s, int id);
// Reads one packet (stream_index set by the demuxer); negative AVERROR at the
// end or on errors.
int fmtreg_read_packet(fmtreg_input *s, AVPacket *pkt);
int fmtreg_seek(fmtreg_input *s, int stream_index, int64_t timestamp, int flags);
void fmtreg_input_close(fmtreg_input **ps);

// Sets a stream's time base (num/den) and timestamp width.
void fmtreg_stream_set_pts_info(fmtreg_stream *st, int pts_wrap_bits, int num, int den);

#endif
