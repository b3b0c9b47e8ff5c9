// Raw ADPCM stream formats: "stm" (ADPCM IMA WAV) and "ymh" (ADPCM MS), bare
// sequences of ADPCM blocks without header or trailer, each with a muxer and a
// demuxer; "g726" (ADPCM G.726) is defined but never registered. Also the
// bits-per-sample answers the raw formats and the encoder's packet path use
// in place of the library's (ADPCM codecs 4 bits, G.726 2 bits).
// No state: the formats keep nothing between calls.
#ifndef KORVANE_ENCODER_RAWADPCM_H
#define KORVANE_ENCODER_RAWADPCM_H

#include "encoder/formatregistry.h"

#define RAWADPCM_PACKET_BLOCKS 256   // a packet read is block alignment x 256 bytes

extern const fmtreg_muxer stm_muxer;
extern const fmtreg_demuxer stm_demuxer;
extern const fmtreg_muxer ymh_muxer;
extern const fmtreg_demuxer ymh_demuxer;
extern const fmtreg_muxer g726_muxer;       // not registered
extern const fmtreg_demuxer g726_demuxer;   // not registered

// Registers, in this order, the "ymh" muxer and demuxer and the "stm" muxer and
// demuxer. Returns 0 or a negative AVERROR.
int rawadpcm_register(void);

// Bits per coded sample of a codec (0 for codecs without a fixed size).
int rawadpcm_get_bits_per_sample(enum AVCodecID codec_id);
// Bits per sample of a sample format (U8 8, S16 16, S32 and FLT 32, DBL 64);
// 16 when given the codec id of ADPCM IMA WAV, MS or Yamaha; else 0.
int rawadpcm_get_bits_per_sample_format(int sample_fmt);

#endif
