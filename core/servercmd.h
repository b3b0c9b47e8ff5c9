// Command table of the broadcast server's commands (packets whose magic is
// not the terminals' own, 0xFF55) and the handlers behind it, with the data
// records those commands carry.
//
// Everything here runs on the UDP thread, one accepted packet at a time;
// packets reach the dispatcher only after the receive path's validity,
// sequence and peer checks (core/udpclient.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/cmdpacket.h"

// A handler gets the sender's dotted address text, the sender's port and
// the received packet (may be rewritten in place and sent back).
typedef int (*cmdtable_handler)(const char *peer, int port, cmd_packet *packet);

// One row of a command table; rows that hold no command are all zero.
struct cmdtable_entry {
    char name[256];           // label, used in the log line of a row without handler
    int32_t code;             // compared with cmd_packet.cmd
    cmdtable_handler handler; // may be empty
    int32_t reply;            // nonzero: status reply to the sender after the handler
};

enum { CMDTABLE_ROWS = 39 };

// Data of command 15 (set terminal).
struct setterminal_data {
    int32_t subcommand;
    int32_t value;            // a volume, or for subcommand 12 the four low MAC bytes
};
static_assert(sizeof(setterminal_data) == 8, "setterminal_data is 8 bytes");
static_assert(offsetof(setterminal_data, subcommand) == 0, "setterminal_data layout");
static_assert(offsetof(setterminal_data, value) == 4, "setterminal_data layout");

// Data of command 29 (config terminal), 144 bytes.
struct configterminal_data {
    char name[32];            // terminal name
    char serverip[32];        // server address text
    char ip[32];              // our own address text
    char mac[32];             // MAC address text
    int32_t ctrlport;
    int32_t dataport;
    int32_t volume;
    int32_t priority;
};
static_assert(sizeof(configterminal_data) == 144, "configterminal_data is 144 bytes");
static_assert(offsetof(configterminal_data, name) == 0, "configterminal_data layout");
static_assert(offsetof(configterminal_data, serverip) == 32, "configterminal_data layout");
static_assert(offsetof(configterminal_data, ip) == 64, "configterminal_data layout");
static_assert(offsetof(configterminal_data, mac) == 96, "configterminal_data layout");
static_assert(offsetof(configterminal_data, ctrlport) == 128, "configterminal_data layout");
static_assert(offsetof(configterminal_data, dataport) == 132, "configterminal_data layout");
static_assert(offsetof(configterminal_data, volume) == 136, "configterminal_data layout");
static_assert(offsetof(configterminal_data, priority) == 140, "configterminal_data layout");

// Data of command 16 (power ctrl).
struct powerctrl_data {
    int32_t channel;
    int32_t opt;
    uint8_t flag;             // nonzero: remember opt and volume
    uint8_t volume;           // 0..100
    uint8_t reserved[2];
};
static_assert(sizeof(powerctrl_data) == 12, "powerctrl_data is 12 bytes");
static_assert(offsetof(powerctrl_data, channel) == 0, "powerctrl_data layout");
static_assert(offsetof(powerctrl_data, opt) == 4, "powerctrl_data layout");
static_assert(offsetof(powerctrl_data, flag) == 8, "powerctrl_data layout");
static_assert(offsetof(powerctrl_data, volume) == 9, "powerctrl_data layout");

// Where display-list chunks go: the console registers its store at start-up
// (displayinfo_store_displaylist). Returns 1 stored, 0 rejected. Without a
// registered store the chunks are not kept (the next chunk is still asked).
typedef int (*servercmd_displaylist_fn)(const displaylist_data *chunk);
void servercmd_set_displaylist_handler(servercmd_displaylist_fn fn);

// The table (constant) and the dispatcher.
extern const cmdtable_entry servercmd_table[CMDTABLE_ROWS];
int servercmd_dispatch(const char *peer, int port, cmd_packet *packet);

// Handlers of the server table.
int servercmd_handle_heart(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_speech(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_playkey(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_startplay(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_stopplay(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_startenc(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_stopenc(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_file(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_playctrl(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_selectitem(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_displaylist(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_speechcall(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_speechresponsion(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_setterminal(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_powerctrl(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_startlocal(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_config(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_localtask(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_updateinfo(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_datareq(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_pagingpreempt(const char *peer, int port, cmd_packet *packet);
int servercmd_handle_pagingresponsion(const char *peer, int port, cmd_packet *packet);

// Shared with the target table.
// Walks a table for the packet's command (see servercmd_dispatch).
int servercmd_dispatch_table(const cmdtable_entry *table, const char *peer, int port, cmd_packet *packet);
// The packet's text payload: up to its first NUL, never beyond the declared
// length or the data area; always terminated. Returns the text's length.
size_t servercmd_copy_text(const cmd_packet *packet, char *dst, size_t size);
// Set terminal, with the reason text a restart is logged with.
int servercmd_set_terminal(cmd_packet *packet, const char *reason);
// Speech answer in the given work state; caller names the setter's caller.
int servercmd_speech_answer(cmd_packet *packet, int workstate, const char *caller);
