// Command table of the terminals' own packets (magic 0xFF55) and the
// handlers behind it, with the mp3 state that follows another terminal.
#pragma once

#include "core/servercmd.h"

// Dispatch an accepted packet over the target table (UDP thread only).
int targetcmd_dispatch(const char *peer, int port, cmd_packet *packet);
