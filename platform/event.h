// Events: a small stand-in for the Windows event objects the capture device
// was written against. A manual-reset event stays set until it is reset and
// wakes every waiter; an auto-reset event wakes one waiter and clears itself.
// Every wait takes a time-out. Any thread may set, reset or wait.
#pragma once

struct platform_event;

// New event, or nullptr when out of memory.
platform_event *event_create(bool manual_reset, bool initially_set);
void event_destroy(platform_event *ev);
void event_set(platform_event *ev);
void event_reset(platform_event *ev);
// Waits until the event is set or timeout_ms milliseconds passed (a negative
// time-out is taken as 0). Returns 0 when the event was set, 1 on time-out.
int event_wait(platform_event *ev, int timeout_ms);
