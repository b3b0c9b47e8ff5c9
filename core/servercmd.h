// Command table of the broadcast server's commands (packets whose magic is
// not the terminals' own) and the handlers behind it.
#pragma once

#include <cstdint>

struct cmd_packet;

// A handler gets the sender's dotted address text, the sender's port and
// the received packet (in the UDP thread's receive buffer, may be rewritten
// in place and sent back).
typedef int (*cmdtable_handler)(const char *peer, int port, cmd_packet *packet);

// One row of a command table; rows that hold no command are all zero.
struct cmdtable_entry {
    char name[256];
    int32_t code;
    cmdtable_handler handler;
    int32_t reply;
};

enum { CMDTABLE_ROWS = 39 };

// Dispatch an accepted packet over the server table (UDP thread only).
int servercmd_dispatch(const char *peer, int port, cmd_packet *packet);
