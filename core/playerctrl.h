// Work-state machine of the terminal core: what the terminal is doing (idle,
// playing a server stream, talking, encoding, paging, local play), the
// command state the server last reported, and the play figures. The work
// state changes only through playerctrl_set_workstate, which logs every
// transition with the caller's name and applies the entered state's effects.
//
// Entered by the UDP thread (command handlers, heartbeat reads) and by the
// GUI thread (the console's stop); the whole state is guarded by one
// recursive lock, so a transition is atomic as a whole.
#pragma once

#include <cstdint>

#include "core/playtypes.h"

struct powerctrl_data;

#define PLAYERCTRL_TEXT_SIZE 260
#define PLAYERCTRL_SPEECH_TIMEOUT 2000

// Play modes: who holds the output.
enum {
    PLAYMODE_LOCAL = 0,     // local file play
    PLAYMODE_NETWORK = 1,   // network stream play
    PLAYMODE_ENCODER = 2,   // encoder, paging or file stream
    PLAYMODE_FREE = 3,
};

// The module state (one static instance, zero at start).
struct playerctrl_state {
    int16_t workstate;      // current terminal_workstate
    int16_t cmdstate;       // cmd_error code, 0 = none
    int16_t playmode;       // PLAYMODE_*
    int16_t switchword;     // local file play refused while nonzero
    int32_t pause;          // pause value of the playctrl command
    int32_t startflag;      // 0 while an encoder start is in progress; only logged
    int32_t duration;       // duration of the current file stream
    int32_t position;       // play position in seconds (0: no stream player)
    int16_t volume;         // play volume 0..100
    int16_t lastwork;       // local work to resume after a server play: 7, 8 or 0
    int16_t lastvolume;     // volume to restore with it
    int16_t lastprogress;   // progress percent of the remembered file play
    int32_t lastduration;   // duration of the remembered file play
    int16_t hare;           // power option remembered by the power control
    uint8_t powervolume;    // volume remembered by the power control
    int16_t model;          // terminal model (0 in this system)
    int32_t speechid;       // id of the pending speech request
    int32_t speechtimeout;  // ticks left for the answer to our speech request
    int16_t apsleep;        // sleep countdown
    char localfile[PLAYERCTRL_TEXT_SIZE];   // path of the local file play
    char netstream[PLAYERCTRL_TEXT_SIZE];   // address of the last network stream
    char filestream[PLAYERCTRL_TEXT_SIZE];  // address of the last file stream
    startplay pagingresp;   // descriptor kept by the paging responsion
};

// The central setter. Entering a state other than the one a running
// encoder's start entered first asks that encoder to stop (see
// playerctrl.cpp): a work state never outlives its feed's agreement.
int playerctrl_set_workstate(const char *caller, int state);
int playerctrl_get_workstate(void);
int playerctrl_set_cmdstate(int code);
int playerctrl_get_cmdstate(int *out);
int playerctrl_set_pause(int value);
int playerctrl_get_pause(void);
int playerctrl_get_duration(void);
int playerctrl_get_progress(void);

int playerctrl_start_timerplay(startplay *desc);
int playerctrl_stop_timerplay(const startplay *desc);
int playerctrl_start_definencode(startplay *desc);
int playerctrl_start_defaultencode(int tasktype);
int playerctrl_stop_encode(void);
// The console's stop: ends any running encoder, whatever the state; when the
// state was that encoder's, the stop is reported where the state reports one
// and the terminal goes idle.
int playerctrl_stop_play(void);
// Called by the encoder thread when run ended without a stop (see
// playerctrl.cpp): while the work state is still the one the run's start
// entered (any state), the console stop of that state tells the server
// (stop-play where that state reports one), the command state becomes 5 and
// the work state 0. Returns 0.
int playerctrl_encode_failed(unsigned run);
// Called by the UDP thread when it ends (the console is closing): a running
// encoder is asked to stop, in any state; when the work state is still its
// run's own, the run ends as an end the server did not order does (as
// above), while the control socket is still open. Returns 1 when a run was
// ended that way, else 0.
int playerctrl_close(void);
int playerctrl_powerctrl(const powerctrl_data *rec);
int playerctrl_tick(int *state);
int playerctrl_check_file(void);

// Speech request and answer, paging, local play and prompts.
int playerctrl_request_speech(int32_t id);
int playerctrl_set_speechrequest(int32_t id);
int playerctrl_responsion_speech(int answer);
int playerctrl_start_pagingpreempt(startplay *desc);
int playerctrl_start_pagingresponsion(const startplay *desc);
int playerctrl_start_localplay(void);
int playerctrl_stop_localplay(void);
int playctrl_start_localfileplay(const char *path, int volume, int state);
int playerctrl_play_errorprompt(int code);
int playerctrl_set_model(int model);

// Further operations of the machine. AP sleep: the setter logs and arms the
// countdown, the count-down lowers a nonzero value by 1 and returns it.
int playerctrl_set_apsleep(int value);
int playerctrl_countdown_apsleep(void);
int playerctrl_get_hare(void);
// Clears the play figures duration and position.
int playerctrl_reset_counters(void);
// Pause report: in work state 3 keeps value and reports it to the server
// (playctrl kind 2); in work state 8 only keeps it; otherwise nothing.
int playerctrl_report_pause(int value);
// Starts a network play of tasktype paused, without the setter: work state
// tasktype, play mode network, start flag 1, pause 1.
int playerctrl_start_pausedplay(int tasktype);
// Seek request: there is no stream player to seek; returns 0.
int playerctrl_seek(int position);

// A copy of the whole state (tests and diagnostics).
void playerctrl_get_state(playerctrl_state *out);

// Tests only: the encoder entry points the machine calls (null restores
// encode_start / encode_stop), and a reset to the zero state.
typedef int (*playerctrl_encode_start_fn)(startplay *desc);
typedef int (*playerctrl_encode_stop_fn)(void);
void playerctrl_set_encoder_for_test(playerctrl_encode_start_fn start, playerctrl_encode_stop_fn stop);
void playerctrl_reset_for_test(void);
