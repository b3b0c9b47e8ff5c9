// The "rtp" muxer without RTP headers: each packet is cut into payloads the
// way an RTP muxer cuts it, and each payload is written alone (no 12-byte RTP
// header, no RTCP reports) and flushed, so on a "udp://" output every payload
// is one datagram. Accepts the ADPCM codecs IMA WAV, MS and Yamaha and packs
// them like 16-bit PCM. One state per output, owned by the writing thread.
#ifndef KORVANE_ENCODER_RTPRAW_H
#define KORVANE_ENCODER_RTPRAW_H

#include "encoder/formatregistry.h"

#define RTPRAW_HEADER_SIZE 12   // the RTP header this muxer leaves out, still
                                // reserved in the payload size

// Private data of the muxer.
struct RTPRawContext {
    int max_payload_size;       // output's maximum packet size - 12
    uint8_t *buf;               // one payload being assembled
    uint8_t *buf_ptr;           // next byte of buf
    int max_frames_per_packet;  // from the output's maximum delay
    int num_frames;
    // Counters of the payloads sent (never transmitted).
    uint32_t timestamp;
    uint16_t seq;
    uint32_t packet_count;
    uint32_t octet_count;
};

extern const fmtreg_muxer rtpraw_muxer;

// Sends one payload: its bytes alone, then a flush.
int rtpraw_send_data(fmtreg_output *s, const uint8_t *buf, int len, int marker);

#endif
