// Data-request service of the work-state machine: a loop that asks for data
// by writing one datareq packet (17 bytes: magic 0xFF55, command 35, length
// 0, state 0, the next sequence number, the terminal id, trailer 'Z') to an
// output connection of the media library every period, until it is woken
// or the library reports an interrupt.
//
// The state (flag, mutex, condition) is created by playerctrl_datareq_init
// and released by playerctrl_datareq_release; the loop runs on its caller's
// thread, the wake-up may come from any other.
#pragma once

struct AVIOContext;

#define PLAYERCTRL_DATAREQ_PERIOD_MS 3000

// Zeroes the state and creates the mutex and the condition; 0 or -1.
int playerctrl_datareq_init(void);
// Releases them; 0.
int playerctrl_datareq_release(void);
// Sets the data-request flag and wakes the loop; 0.
int playerctrl_datareq_wakeup(void);
// One pause of the period, ended early by the wake-up; 0.
int playerctrl_datareq_pause(void);
// The stream player's context: none in this system (null).
void *playerctrl_datareq_get_player(void);
// Whether the stream player is ready for data: always 0 here.
int playerctrl_datareq_is_ready(void);
// Writes a datareq packet to out, then pauses, until the flag is set (0)
// or a write fails, the library's interrupt included (-1).
int playerctrl_datareq_loop(AVIOContext *out);
// The period of the loop and of the pause in milliseconds (default 3000).
void playerctrl_datareq_set_period(int ms);
