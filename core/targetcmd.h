// Command table of the terminals' own packets (magic 0xFF55) and the
// handlers behind it. Particular to it: the heart exchange between
// terminals, by which this terminal follows another terminal's work state
// (the mp3 state) and answers with an echo of its own, and the paging
// request that starts a paging reception elsewhere.
//
// Everything runs on the UDP thread; the mp3 state is touched only there.
#pragma once

#include "core/servercmd.h"
#include "core/webhandle.h"

extern const cmdtable_entry targetcmd_table[CMDTABLE_ROWS];

// Dispatch an accepted packet over the target table (UDP thread only).
int targetcmd_dispatch(const char *peer, int port, cmd_packet *packet);

int targetcmd_handle_heart(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_speech(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_playkey(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_startplay(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_stopplay(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_startenc(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_stopenc(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_file(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_playctrl(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_displaylist(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_selectitem(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_speechcall(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_speechresponsion(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_setterminal(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_powerctrl(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_startlocal(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_sync(const char *peer, int port, cmd_packet *packet);
int targetcmd_handle_datareq(const char *peer, int port, cmd_packet *packet);

// Follows the other terminal's state from its heart status.
int targetcmd_update_mp3state(const char *peer, int port, const terminal_status *status);

// Sends the paging request (a startplay of task type 22) to peer, or to the
// configured server when peer is null, at port, or the control port when 0.
int targetcmd_send_paging(const char *peer, int port);

int targetcmd_get_mp3state(void);
// The followed terminal's play name into buf (at most 9 characters).
void targetcmd_get_mp3name(char *buf, size_t size);

// Tests only: mp3 state back to 0 and empty.
void targetcmd_reset_for_test(void);
