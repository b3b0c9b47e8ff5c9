// ALSA source of the wave input: interleaved 16-bit capture from the
// "default" device (or the one named after "alsa:"), opened non-blocking so
// that every read waits at most its time-out (snd_pcm_wait). An overrun is
// recovered and its lost frames counted. Used only by the capture thread of
// its handle; the lost-frame counter is atomic for readers elsewhere.
#include "platform/wavein.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <new>
#include <string>

struct wavein_source {
    snd_pcm_t *pcm;
    unsigned align;
    bool started;
    std::atomic<uint64_t> lost{0};
};

static int alsa_open(wavein_source **out, const wavein_format *fmt, const char *arg)
{
    std::string dev = (arg && *arg) ? arg : "default";
    snd_pcm_t *pcm = nullptr;
    if (snd_pcm_open(&pcm, dev.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return WAVEIN_ERR_BADDEVICE;
    snd_pcm_hw_params_t *hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned rate = fmt->samples_per_sec;
    snd_pcm_uframes_t period = 1024, buffer = 8192;
    int dir = 0;
    if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
        snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) < 0 ||
        snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(pcm, hw, fmt->channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) < 0 ||
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0 ||
        snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) < 0 ||
        snd_pcm_hw_params(pcm, hw) < 0 || snd_pcm_prepare(pcm) < 0) {
        snd_pcm_close(pcm);
        return WAVEIN_ERR_BADFORMAT;
    }
    wavein_source *s = new (std::nothrow) wavein_source;
    if (!s) {
        snd_pcm_close(pcm);
        return WAVEIN_ERR_NOMEM;
    }
    s->pcm = pcm;
    s->align = fmt->block_align;
    s->started = false;
    *out = s;
    return WAVEIN_OK;
}

static int alsa_read(wavein_source *s, char *buf, int len, int timeout_ms)
{
    if (!s->started) {
        int r = snd_pcm_start(s->pcm);
        if (r < 0 && r != -EBADFD)
            return r;
        s->started = true;
    }
    snd_pcm_uframes_t frames = (snd_pcm_uframes_t)len / s->align;
    if (frames == 0)
        return 0;
    int w = snd_pcm_wait(s->pcm, timeout_ms);
    if (w == 0)
        return 0;
    snd_pcm_sframes_t n = snd_pcm_readi(s->pcm, buf, frames);
    if (n == -EAGAIN)
        return 0;
    if (n == -EPIPE || n == -ESTRPIPE || w < 0) {
        // Overrun or suspend: the device dropped what it could not hold.
        s->lost += 1;
        if (snd_pcm_recover(s->pcm, n < 0 ? (int)n : w, 1) < 0)
            return -EIO;
        s->started = false;
        return 0;
    }
    if (n < 0)
        return (int)n;
    return (int)(n * s->align);
}

static uint64_t alsa_lost(wavein_source *s)
{
    return s ? s->lost.load() : 0;
}

static void alsa_close(wavein_source *s)
{
    if (!s)
        return;
    snd_pcm_drop(s->pcm);
    snd_pcm_close(s->pcm);
    delete s;
}

const wavein_source_ops wavein_alsa_ops = {alsa_open, alsa_read, alsa_lost, alsa_close, 1};
