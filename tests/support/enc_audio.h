// Test audio for encoder tests: one frame of an encoder's sample format and
// frame size filled with a waveform given as a function of the sample
// number, the rate and the channel (full scale 1.0), as 16-bit samples,
// planar or interleaved as the format asks.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <cstdint>

// Sets f up for enc and fills it with 32767 * wave(n0 + i, rate, channel).
// Returns 0, or the library's negative error when no buffer could be had.
int enc_fill_s16_frame(AVFrame *f, const AVCodecContext *enc, int64_t n0,
                       double (*wave)(int64_t n, int rate, int ch));
