// Further operations of the configuration store (configmgr_): the play-key
// copy-out, the version number and refresh, the volume handed to the audio
// control, and two entry points kept for the store's life cycle. They work
// on the record of webhandle.cpp through configmgr_get_config, on the
// caller's thread, like the other single-field operations.
#pragma once

#include <cstddef>

// Copies the play-key password into buf (size bytes, terminated); 0 or -1.
int configmgr_get_playkey(char *buf, size_t size);
// Copies the bare version number ("V2.2.0") into buf; returns 1024.
int configmgr_get_version_number(char *buf, size_t size);
// Formats "<version>:<date>[<time>]\n"; when it differs from the status's
// version text, stores it there and sets changed to 1. Returns 0.
int configmgr_refresh_version(void);
// Hands the volume divided by 5 (0..20) to the audio control; returns 0.
int configmgr_apply_volume(void);
// Nothing to release: does nothing.
void configmgr_release(void);
// The store is always ready: returns 0.
int configmgr_check_ready(void);
