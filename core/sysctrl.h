// System control of the terminal core: runs the server's command text and
// the network script, restarts the machine on command, reads small files,
// and the machine operations of the network set-up (web configuration link,
// clock, media sync, monthly restart check).
// Every command goes through the command runner (platform/cmdrunner.h) and
// runs on the caller's thread (the UDP thread for the command handlers).
// Values that reach a command are checked before the text is composed; a
// refused value is logged and nothing runs.
#pragma once

#include <cstddef>
#include <ctime>

// Runs a command text on the caller's thread until it ends; logs it with its
// status and returns the status. For steps that must run one after another.
int sysctrl_system(const char *command);

// The same for threads that must not be held by a command (the UDP thread):
// waits at most the runner's time limit; a longer command goes on in the
// background and CMDRUNNER_RUNNING is returned.
int sysctrl_system_bounded(const char *command);

// Restart on request; reason is the calling handler's name. Both log the
// reason at error level and run "reboot"; return 0.
int sysctrl_system_reboot(const char *reason);
int sysctrl_reboot(const char *reason);

// Reads up to size bytes of a file into buf; the count, or -1.
int sysctrl_read_file(const char *path, void *buf, size_t size);

// Writes text into buf as one shell word: unchanged when it holds only
// characters the shell leaves alone, else in single quotes. 0, or -1 when
// text is null or empty or buf is too small.
int sysctrl_quote_word(const char *text, char *buf, size_t size);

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

// Sets the system clock and the hardware clock; returns the status. A date
// out of range (year 1970..2099, a real day of its month, 24-hour time) is
// logged and refused with -1.
int sysctrl_set_date(const sysctrl_date *date);

// Runs the time update tool with text (an address or name: letters, digits,
// '.', ':', '-', not starting with '-'); returns the status, -1 when refused.
int sysctrl_update_time(const char *text);

// Mirrors the server's module "terminal<n>" into the media folder with
// rsync, deleting what the server no longer has; the tool's password file
// and the media folder are settings. Returns the status; -1 when the
// terminal number is negative or the address does not parse.
int sysctrl_sync_media(int terminal, const char *serverip);

// Monthly restart check: from the 2nd day of the month on, while the
// terminal is idle, logs the restart and runs "reboot". Returns 0.
int sysctrl_check_date(void);

// Links the web configuration page to the terminal's configuration file;
// returns 0.
int sysctrl_link_webconfig(void);

// Copies text (at most its first 127 characters) without the occurrences of
// pattern, except one that ends the text, and hands back at most the first
// 19 characters of the result in out (size bytes). Returns out.
char *sysctrl_cut_pattern(const char *text, const char *pattern, char *out, size_t size);

// Settings. A value set here wins; otherwise the "config.ini" key (group
// "config"), else the default. -1 for a null, empty or too long value.
#define SYSCTRL_DEFAULT_MEDIA_DIR "/home/media/data"
#define SYSCTRL_MEDIA_DIR_KEY "mediadir"
#define SYSCTRL_DEFAULT_RSYNC_PASSWORD_FILE "/home/etc/rsync.pas"
#define SYSCTRL_RSYNC_PASSWORD_FILE_KEY "rsyncpassfile"
int sysctrl_set_media_dir(const char *dir);
int sysctrl_set_rsync_password_file(const char *path);
// The current value into buf; returns buf.
char *sysctrl_get_media_dir(char *buf, size_t size);
char *sysctrl_get_rsync_password_file(char *buf, size_t size);

// Tests only: the clock of the restart check (null: the system's) and the
// settings back to their defaults.
void sysctrl_set_clock_for_test(time_t (*now)(void));
void sysctrl_reset_for_test(void);
