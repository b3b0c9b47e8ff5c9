// System control of the terminal core: runs the server's command text and
// the network script, restarts the machine on command, reads small files.
// Every command goes through the command runner (platform/cmdrunner.h) and
// runs on the caller's thread (the UDP thread for the command handlers).
#pragma once

#include <cstddef>

// Runs a command text; logs it with its status and returns the status.
int sysctrl_system(const char *command);

// Restart on request; reason is the calling handler's name. Both log the
// reason at error level and run "reboot"; return 0.
int sysctrl_system_reboot(const char *reason);
int sysctrl_reboot(const char *reason);

// Reads up to size bytes of a file into buf; the count, or -1.
int sysctrl_read_file(const char *path, void *buf, size_t size);

// Date record of sysctrl_set_date.
struct sysctrl_date {
    unsigned char reserved0;
    unsigned char second;
    unsigned char minute;
    unsigned char hour;
    unsigned char day;
    unsigned char month;
    unsigned short year;
};
static_assert(sizeof(sysctrl_date) == 8, "sysctrl_date is 8 bytes");

// Sets the system clock and the hardware clock; returns the status.
int sysctrl_set_date(const sysctrl_date *date);
