// Media helpers (see avcommon.h). avcommon_init runs once on the GUI thread
// at start-up; the mappings and the address substitution run on the UDP
// thread and the encoder thread's start-up and keep no state. The sample
// gate keeps one run counter (g_gate_run) for whoever calls it.
#include "encoder/avcommon.h"

#include "core/log.h"
#include "core/playtypes.h"
#include "encoder/dicap.h"
#include "encoder/ffm.h"
#include "encoder/formatregistry.h"
#include "encoder/rawadpcm.h"
#include "encoder/rtpraw.h"

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Consecutive quiet samples seen by avcommon_gate_idle_samples, over calls
// and channels. Touched only by the gate's caller.
static int g_gate_run;

int avcommon_init(void)
{
    int ret;
    avdevice_register_all();
    // The capture device first, then our formats: ymh and stm, ffm, rtp.
    if ((ret = dicap_register()) < 0 ||
        (ret = rawadpcm_register()) < 0 ||
        (ret = fmtreg_register_muxer(&ffm_muxer)) < 0 ||
        (ret = fmtreg_register_demuxer(&ffm_demuxer)) < 0 ||
        (ret = fmtreg_register_muxer(&rtpraw_muxer)) < 0) {
        KLOG_ERROR("register formats is error,%d\n", ret);
        return -1;
    }
    return 0;
}

enum AVCodecID avcommon_get_codecid(int codec)
{
    return codec == 1 ? AV_CODEC_ID_ADPCM_IMA_WAV : AV_CODEC_ID_ADPCM_MS;
}

int avcommon_get_samplerate(int index)
{
    static const int rates[] = {16000, 22050, 24000, 32000, 44100, 8000};
    unsigned i = (unsigned)index;
    return i < sizeof rates / sizeof rates[0] ? rates[i] : 16000;
}

// Where the media library's connections (av_url_split) find the host of a
// stream address: the scheme runs to the first ':', which at most two '/'
// follow; the authority runs from there to the first '/', '?' or '#'; a user
// part runs to the authority's last '@'; a host that starts with '[' and
// whose ']' lies inside the authority is the text between them, with the
// port after "]:"; any other host runs to the first ':' (the port) or the
// end of the authority. Offsets into the address.
struct avcommon_authority {
    size_t start;      // the authority (and any user part)
    size_t host;       // the host as written (at its '[' when bracketed)
    size_t hostend;    // just past the host as written (past its ']')
    size_t name;       // the host name (inside the brackets)
    size_t namelen;
    size_t end;        // the end of the authority
};

// false for an address without a scheme (a plain file name: no host).
static bool avcommon_split_authority(const char *url, avcommon_authority *a)
{
    const char *colon = strchr(url, ':');
    if (!colon)
        return false;
    const char *p = colon + 1;
    for (int i = 0; i < 2 && *p == '/'; i++)
        p++;
    const char *end = p + strcspn(p, "/?#");
    const char *host = p;
    for (const char *q = p; q < end; q++)
        if (*q == '@')
            host = q + 1;
    const char *brk = *host == '[' ? (const char *)memchr(host, ']', (size_t)(end - host)) : nullptr;
    const char *name = host, *nameend, *hostend;
    if (brk) {
        name = host + 1;
        nameend = brk;
        hostend = brk + 1;
    } else {
        const char *col = (const char *)memchr(host, ':', (size_t)(end - host));
        nameend = hostend = col ? col : end;
    }
    a->start = (size_t)(p - url);
    a->host = (size_t)(host - url);
    a->hostend = (size_t)(hostend - url);
    a->name = (size_t)(name - url);
    a->namelen = (size_t)(nameend - name);
    a->end = (size_t)(end - url);
    return true;
}

int avcommon_replace_serverip(char *filename, const char *serverip)
{
    if (!filename || !serverip)
        return -1;
    if (strstr(filename, "multicast") || serverip[0] == '\0')
        return 0;
    // The server's address must read back as one whole host.
    if (serverip[strcspn(serverip, ":/?#@[]")] != '\0')
        return -1;
    avcommon_authority a;
    if (!avcommon_split_authority(filename, &a))
        return 0;   // a plain file name reaches no host
    // No host (the library would take a default one), or text between a
    // bracketed host and its port that the library skips: not ours to mend.
    if (a.namelen == 0 || (a.hostend < a.end && filename[a.hostend] != ':'))
        return -1;
    const size_t server_len = strlen(serverip);
    // Only a host that is the server's address, whole, stays: one that merely
    // holds its text (10.0.0.12 for 10.0.0.1) is another machine. A user part
    // never stays: the feed input takes none, and readers of the address
    // disagree about where it ends.
    if (a.host == a.start && a.namelen == server_len && strncmp(filename + a.name, serverip, server_len) == 0) {
        printf("filename:%s\n serverip:%s\n", filename, serverip);
        return 0;
    }
    // scheme part + server + port and what follows; the user part goes.
    const char *rest = filename + a.hostend;
    const size_t rest_len = strlen(rest);
    const size_t need = a.start + server_len + rest_len;
    if (need >= AVCOMMON_NAME_SIZE)
        return -1;
    char out[AVCOMMON_NAME_SIZE];
    memcpy(out, filename, a.start);
    memcpy(out + a.start, serverip, server_len);
    memcpy(out + a.start + server_len, rest, rest_len + 1);
    printf("new:%s\nold:%s\n", out, filename);
    memcpy(filename, out, need + 1);
    return 0;
}

static uint16_t clamp_u16(int64_t v)
{
    return v < 0 ? 0 : v > 65535 ? 65535 : (uint16_t)v;
}

static int32_t clamp_i32(int64_t v)
{
    return v < 0 ? 0 : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

int avcommon_probe_media(startplay *desc)
{
    if (!desc)
        return -1;
    AVFormatContext *ic = nullptr;
    char name[sizeof desc->filename + 1];
    memcpy(name, desc->filename, sizeof desc->filename);
    name[sizeof desc->filename] = 0;

    int ret = avformat_open_input(&ic, name, nullptr, nullptr);
    if (ret < 0) {
        KLOG_ERROR("Could not open '%s': %d\n", name, ret);
        return -1;
    }
    if (avformat_find_stream_info(ic, nullptr) < 0) {
        KLOG_ERROR("Could not find codec parameters from '%s'\n", name);
        avformat_close_input(&ic);
        return -1;
    }
    desc->duration = ic->duration == AV_NOPTS_VALUE ? 0 : clamp_i32(ic->duration / AV_TIME_BASE);
    desc->bitrate = clamp_i32(ic->bit_rate);
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVCodecParameters *par = ic->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        desc->samplerate = clamp_u16(par->sample_rate);
        int ch = par->ch_layout.nb_channels;
        desc->channels = (uint8_t)(ch < 0 ? 0 : ch > 255 ? 255 : ch);
        desc->bitrate = clamp_i32(par->bit_rate);
    }
    KLOG_INFO("av_close_input_file\n");
    avformat_close_input(&ic);
    return 0;
}

int avcommon_read_file(const char *path, void *unused, void *buf, size_t size)
{
    if (!path || (!buf && size))
        return -1;
    FILE *f = fopen(path, "rb");
    if (!f) {
        KLOG_ERROR("open %s is error\n ", path);
        return -1;
    }
    size_t n = fread(buf, 1, size, f);
    if (ferror(f)) {
        KLOG_ERROR("read %s is error,%d\n ", path, -1);
        fclose(f);
        return -1;
    }
    fclose(f);
    return (int)n;
}

char *avcommon_trim(char *text)
{
    if (!text)
        return text;
    size_t n = strlen(text);
    while (n > 0 && isspace((unsigned char)text[n - 1]))
        text[--n] = 0;
    size_t k = 0;
    while (k < n && isspace((unsigned char)text[k]))
        k++;
    if (k)
        memmove(text, text + k, n - k + 1);
    return text;
}

// Reads the next piece of a line: white space skipped, then at most
// AVCOMMON_INI_LINE characters up to the end of the line. 0 at the end.
static int ini_next_line(FILE *f, char *line)
{
    int c;
    while ((c = fgetc(f)) != EOF && isspace(c))
        ;
    if (c == EOF)
        return 0;
    int n = 0;
    do {
        line[n++] = (char)c;
    } while (n < AVCOMMON_INI_LINE && (c = fgetc(f)) != EOF && c != '\n');
    // The rest of a longer line is read as the next piece.
    line[n] = 0;
    return 1;
}

static size_t copy_value(char *value, size_t size, const char *src)
{
    size_t n = strlen(src);
    if (n > size - 1)
        n = size - 1;
    memcpy(value, src, n);
    value[n] = 0;
    return n;
}

// Looks key up in [section]; *found tells whether it was there. The value
// (or def) is copied into value. -1 when the file cannot be opened.
static int ini_lookup(const char *section, const char *key, const char *def, char *value,
                      size_t size, const char *file, int *found)
{
    FILE *f = fopen(file, "r");
    if (!f) {
        KLOG_ERROR("open file %s error!\n", file);
        return -1;
    }
    char line[AVCOMMON_INI_LINE + 1];
    int in_section = 0;
    *found = 0;
    while (ini_next_line(f, line)) {
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'))
            line[--n] = 0;
        avcommon_trim(line);
        n = strlen(line);
        if (n < 3)
            continue;
        if (line[0] == '[' && line[n - 1] == ']') {
            line[n - 1] = 0;
            in_section = !strcmp(avcommon_trim(line + 1), section);
            continue;
        }
        if (!in_section)
            continue;
        char *semi = strchr(line, ';');
        if (semi)
            *semi = 0;
        char *eq = strchr(line, '=');
        if (!eq)
            continue;
        *eq = 0;
        if (strcmp(avcommon_trim(line), key))
            continue;
        *found = 1;
        fclose(f);
        return (int)copy_value(value, size, avcommon_trim(eq + 1));
    }
    fclose(f);
    return (int)copy_value(value, size, def ? def : "");
}

int avcommon_read_ini_string(const char *section, const char *key, const char *def,
                             char *value, size_t size, const char *file)
{
    if (!section || !key || !def || !value || !size || !file) {
        KLOG_ERROR("param is NULL!\n");
        return -1;
    }
    int found;
    return ini_lookup(section, key, def, value, size, file, &found);
}

int avcommon_read_ini_int(const char *section, const char *key, int def, const char *file)
{
    if (!section || !key || !file) {
        KLOG_ERROR("param is NULL!\n");
        return 0;
    }
    char value[32];
    int found;
    int n = ini_lookup(section, key, "", value, sizeof value, file, &found);
    if (n < 0)
        return 0;
    if (!found || n == 0)
        return def;
    // atoi, without its undefined result for values out of range.
    long v = strtol(value, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int)v;
}

int avcommon_gate_idle_samples(short *samples, int len, int channels)
{
    static const short high[AVCOMMON_GATE_MAX_CHANNELS] = {-1100, -360};
    static const short low[AVCOMMON_GATE_MAX_CHANNELS] = {-1320, -580};
    static const short fill[AVCOMMON_GATE_MAX_CHANNELS] = {-1280, -542};

    if (!samples || len < 0 || channels < 1 || channels > AVCOMMON_GATE_MAX_CHANNELS)
        return -1;
    int frames = len / (int)(sizeof(short) * channels);
    for (int i = 0; i < frames; i++) {
        for (int j = 0; j < channels; j++) {
            short *x = &samples[i * channels + j];
            bool quiet = (*x > low[j] && *x < high[j]) || *x == 0;
            if (!quiet) {
                g_gate_run = 0;
                continue;
            }
            if (g_gate_run < INT32_MAX)
                g_gate_run++;
            if (g_gate_run > 48)
                *x = fill[j];
        }
    }
    return 0;
}

void avcommon_reset_gate(void)
{
    g_gate_run = 0;
}

int avcommon_open_device(void)
{
    return -1;
}

int avcommon_read_device(void)
{
    return -1;
}

int avcommon_flush(void)
{
    return 0;
}

int avcommon_check_ready(void)
{
    return 0;
}

void avcommon_release(void)
{
}
