// Test audio frames for the encoder tests (see enc_audio.h).
#include "support/enc_audio.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}
#include <cmath>

// Sets the frame's sample count, format, layout and rate from enc before av_frame_get_buffer,
// which sizes its buffers from those fields. Sample i is wave(n0 + i), so calls with n0 advanced
// by frame_size each time continue the waveform across frames.
int enc_fill_s16_frame(AVFrame *f, const AVCodecContext *enc, int64_t n0,
                       double (*wave)(int64_t n, int rate, int ch))
{
    const int ch = enc->ch_layout.nb_channels;
    f->nb_samples = enc->frame_size;
    f->format = enc->sample_fmt;
    av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
    f->sample_rate = enc->sample_rate;
    int ret = av_frame_get_buffer(f, 0);
    if (ret < 0)
        return ret;
    for (int i = 0; i < f->nb_samples; i++)
        for (int c = 0; c < ch; c++) {
            // Scales full scale 1.0 to 32767 and rounds to nearest; for example, 0.5 gives
            // lrint(16383.5) = 16384 under the default rounding mode.
            int16_t v = (int16_t)lrint(32767 * wave(n0 + i, enc->sample_rate, c));
            // Planar formats keep channel c in its own plane extended_data[c]. Interleaved ones
            // put all channels in data[0] at i * ch + c, so stereo sample 3 of channel 1 sits at
            // index 7.
            if (av_sample_fmt_is_planar(enc->sample_fmt))
                reinterpret_cast<int16_t *>(f->extended_data[c])[i] = v;
            else
                reinterpret_cast<int16_t *>(f->data[0])[i * ch + c] = v;
        }
    return 0;
}
