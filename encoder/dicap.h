// Capture device "dicap": 16-bit PCM from the wave input (platform/wavein.h),
// handed out block by block as packets stamped with the wall-clock time of
// their arrival. Registered in the program's device list (formatregistry.h)
// by dicap_register, which avcommon_init calls.
#pragma once

#include <cstdint>

struct fmtreg_demuxer;
struct fmtreg_input;

// The device's format record ("dicap").
extern const fmtreg_demuxer dicap_demuxer;

// Registers the device; returns 0 or a negative AVERROR.
int dicap_register(void);
