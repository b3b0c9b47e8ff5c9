// FFM, the live-feed format, with 286-byte packets: the muxer the live encoder
// writes to the server's feed and the demuxer that reads such a stream back.
//
// Stream layout (big-endian unless noted, times in microseconds): a header
// block (tag "FFM1", packet size 286, write index, stream count, total bit
// rate, one record per stream, zero bytes up to the next multiple of 286),
// then data packets of 286 bytes: a 14-byte packet header and 272 payload
// bytes holding frame headers (16 bytes, 20 with a pts-dts difference) and
// frame data, frames running across packets as needed.
//
// The muxer copies every frame once into the packet buffer of its context and
// flushes the output after each 286-byte packet. One context per output or
// input; it belongs to the thread that drives that output or input.
#ifndef KORVANE_ENCODER_FFM_H
#define KORVANE_ENCODER_FFM_H

#include "encoder/formatregistry.h"

#include <cstddef>
#include <cstdint>

#define FFM_PACKET_SIZE 286                     // bytes of every block
#define FFM_HEADER_SIZE 14                      // packet header
#define FFM_PAYLOAD_SIZE (FFM_PACKET_SIZE - FFM_HEADER_SIZE)   // 272
#define FFM_PACKET_ID 0x666D                    // sync word of a data packet
#define FFM_FRAME_HEADER_SIZE 16                // 20 with the pts-dts difference
#define FFM_FLAG_KEY_FRAME 0x01
#define FFM_FLAG_PTS_DIFF 0x02
#define FFM_FIRST_PACKET_BIT 0x8000             // frame offset of the stream's first packet
#define FFM_GLOBAL_HEADER 0x400000              // codec flag: extradata follows the record
#define FFM_RC_EQ_SIZE 128

// Header block start (24 bytes).
struct ffm_file_header {
    uint8_t tag[4];             // "FFM1"
    uint8_t packet_size[4];     // 286
    uint8_t write_index[8];     // end of the live data in a feed file, 0: none
    uint8_t nb_streams[4];
    uint8_t bit_rate[4];        // sum of the streams' bit rates
};
static_assert(sizeof(ffm_file_header) == 24, "ffm header");
static_assert(offsetof(ffm_file_header, write_index) == 8, "ffm header");
static_assert(offsetof(ffm_file_header, nb_streams) == 16, "ffm header");
static_assert(offsetof(ffm_file_header, bit_rate) == 20, "ffm header");

// Stream record of an audio stream (33 bytes).
struct ffm_audio_record {
    uint8_t codec_id[4];
    uint8_t codec_type;         // 0 video, 1 audio
    uint8_t bit_rate[4];
    uint8_t quality[4];
    uint8_t flags[4];
    uint8_t flags2[4];
    uint8_t debug[4];
    uint8_t sample_rate[4];
    uint8_t channels[2];        // little-endian
    uint8_t frame_size[2];      // little-endian
};
static_assert(sizeof(ffm_audio_record) == 33, "ffm audio record");
static_assert(offsetof(ffm_audio_record, bit_rate) == 5, "ffm audio record");
static_assert(offsetof(ffm_audio_record, sample_rate) == 25, "ffm audio record");
static_assert(offsetof(ffm_audio_record, channels) == 29, "ffm audio record");
static_assert(offsetof(ffm_audio_record, frame_size) == 31, "ffm audio record");

// Data packet header (14 bytes).
struct ffm_packet_header {
    uint8_t sync[2];            // 0x666D
    uint8_t fill[2];            // zero bytes at the end of the payload
    uint8_t dts[8];             // dts of the first frame beginning in the packet
    uint8_t frame_offset[2];    // offset of that frame's header from the packet start,
                                // 0: none; bit 15 in the first packet
};
static_assert(sizeof(ffm_packet_header) == FFM_HEADER_SIZE, "ffm packet header");
static_assert(offsetof(ffm_packet_header, dts) == 4, "ffm packet header");
static_assert(offsetof(ffm_packet_header, frame_offset) == 12, "ffm packet header");

// Frame header (16 bytes, 20 with the pts-dts difference).
struct ffm_frame_header {
    uint8_t stream_index;
    uint8_t flags;              // FFM_FLAG_*
    uint8_t size[3];
    uint8_t duration[3];
    uint8_t pts[8];
    uint8_t pts_dts_diff[4];    // only with FFM_FLAG_PTS_DIFF
};
static_assert(sizeof(ffm_frame_header) == FFM_FRAME_HEADER_SIZE + 4, "ffm frame header");
static_assert(offsetof(ffm_frame_header, size) == 2, "ffm frame header");
static_assert(offsetof(ffm_frame_header, duration) == 5, "ffm frame header");
static_assert(offsetof(ffm_frame_header, pts) == 8, "ffm frame header");
static_assert(offsetof(ffm_frame_header, pts_dts_diff) == 16, "ffm frame header");

// Every field of a stream record, as written and as read back. The muxer takes
// it from the stream's parameters and encoder context; the demuxer keeps what it
// read (the fields AVCodecParameters has no room for included).
struct ffm_stream_record {
    int32_t codec_id;
    int codec_type;                 // 0 video, 1 audio
    int32_t bit_rate;
    int32_t quality;
    int32_t flags;
    int32_t flags2;
    int32_t debug;
    // audio
    int32_t sample_rate;
    int channels;
    int frame_size;
    // video
    int32_t time_base_num, time_base_den;
    int width, height, gop_size;
    int32_t pix_fmt;
    int qmin, qmax, max_qdiff;
    float qcompress, qblur;         // written x 10000, truncated
    int32_t bit_rate_tolerance;
    char rc_eq[FFM_RC_EQ_SIZE];
    int32_t rc_max_rate, rc_min_rate, rc_buffer_size;
    double i_quant_factor, b_quant_factor, i_quant_offset, b_quant_offset;
    int32_t dct_algo, strict_std_compliance, max_b_frames, luma_elim_threshold,
            chroma_elim_threshold, mpeg_quant, intra_dc_precision, me_method,
            mb_decision, nsse_weight, frame_skip_cmp;
    double rc_buffer_aggressivity;
    uint32_t codec_tag;
    int thread_count;
};

// Private data of the muxer and the demuxer (zeroed at open).
struct FFMContext {
    int64_t write_index;            // reading: end of the live data (0: none)
    int64_t file_size;              // reading: size of the input
    int32_t read_state;             // reading: 0 frame header next, 1 frame data next
    uint8_t header[20];             // reading: the frame header being read
    int32_t first_packet;           // 1 until the first packet is written or read
    int32_t packet_size;            // 286
    int32_t frame_offset;           // writing: frame offset of the packet being filled
    int64_t dts;                    // dts of the packet being filled or read
    uint8_t *packet_ptr;            // next byte of packet
    uint8_t *packet_end;            // end of the payload in packet
    uint8_t packet[FFM_PACKET_SIZE];    // payload being filled or read (272 used)
    ffm_stream_record rec[FMTREG_MAX_STREAMS];  // reading: the records read
};

extern const fmtreg_muxer ffm_muxer;
extern const fmtreg_demuxer ffm_demuxer;

// Reading: the record of stream index as read from the header, or NULL.
const ffm_stream_record *ffm_get_stream_record(const fmtreg_input *s, int index);
// Writing: the record the muxer writes for a stream (exposed for tests).
void ffm_record_from_stream(const fmtreg_stream *st, ffm_stream_record *rec);

#endif
