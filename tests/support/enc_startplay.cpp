// Start descriptors for encoder tests (see enc_startplay.h).
#include "support/enc_startplay.h"

#include <cstdio>
#include <cstring>

startplay enc_make_startplay(const std::string &url, int codec, int channels, int rate, int tasktype)
{
    startplay d;
    memset(&d, 0, sizeof d);
    d.tasktype = (uint8_t)tasktype;
    d.samplerate = (uint16_t)rate;
    d.channels = (uint8_t)channels;
    d.codec = (uint8_t)codec;
    // Default bit rate channels x rate x 4; for example, 2 channels at 8000 Hz give 64000.
    d.bitrate = channels * rate * 4;
    // snprintf cuts a URL longer than the field and always terminates it.
    snprintf(d.filename, sizeof d.filename, "%s", url.c_str());
    snprintf(d.name, sizeof d.name, "1");
    return d;
}

startplay enc_make_networkplay(int tasktype)
{
    startplay d;
    // Zeroed first, so only the task type, the stream type and the file name are set.
    memset(&d, 0, sizeof d);
    d.tasktype = (uint8_t)tasktype;
    d.streamtype = STREAMTYPE_NETWORK;
    snprintf(d.filename, sizeof d.filename, "http://127.0.0.2:1/stream");
    return d;
}
