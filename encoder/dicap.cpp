// Capture device "dicap" (see dicap.h). Work in progress.
#include "encoder/dicap.h"
#include "encoder/formatregistry.h"

static int di_read_header(fmtreg_input *, fmtreg_input_params *) { return AVERROR(ENOSYS); }
static int di_read_packet(fmtreg_input *, AVPacket *) { return -1; }
static int di_read_close(fmtreg_input *) { return 0; }

const fmtreg_demuxer dicap_demuxer = {
    "dicap", "WAVA video capture", nullptr, 0, FMTREG_FLAG_NOFILE, 0,
    nullptr, di_read_header, di_read_packet, di_read_close, nullptr,
};

int dicap_register(void)
{
    return fmtreg_register_device(&dicap_demuxer);
}
