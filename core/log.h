// Log writer of the terminal core and the encoder.
//
// log_write appends one message to "<folder>/<logname>.log" while the debug
// switch of the configuration record is nonzero; the file is opened (never
// through a link, mode 0600) and closed for every message, and rotated to
// one previous file at a size limit. Any thread may log: the KLOG_* macros format a
// message into a buffer on the caller's stack and log_write appends it under
// one lock, so each message is one unit and entries never interleave.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

enum log_level {
    LOG_LEVEL_WARNING = -1,  // "****"
    LOG_LEVEL_PLAIN = 0,     // no prefix, no date stamp
    LOG_LEVEL_INFO = 1,      // "===="
    LOG_LEVEL_INFO2 = 2,     // "====" (volume and some play-control messages)
    LOG_LEVEL_ERROR = 3,     // "XXXX"
};

#define LOG_NAME "serverlog"
#define LOG_TEXT_SIZE 2048
// Size at which the log file is rotated to "<name>.log.1" (bytes).
#define LOG_DEFAULT_LIMIT (4L * 1024 * 1024)

// Appends text to the log named logname (".log" added) with the date stamp
// for a nonzero level. Does nothing while the debug switch is 0.
void log_write(const char *logname, const char *text, int level);

// Nonzero while the debug switch lets messages through.
int log_enabled(void);

// Formats prefix, "[file:line]" and the text (cut to LOG_TEXT_SIZE - 1 bytes)
// and hands it to log_write with LOG_NAME. Use through the macros below.
void log_message(int level, const char *file, int line, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));

#define KLOG_ERROR(...) log_message(LOG_LEVEL_ERROR, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_INFO(...) log_message(LOG_LEVEL_INFO, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_INFO2(...) log_message(LOG_LEVEL_INFO2, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_WARN(...) log_message(LOG_LEVEL_WARNING, __FILE__, __LINE__, __VA_ARGS__)
#define KLOG_PLAIN(...) log_message(LOG_LEVEL_PLAIN, __FILE__, __LINE__, __VA_ARGS__)

// The folder the log file is written in ("" = the working directory).
// Returns -1 when the folder text is too long.
int log_set_folder(const char *folder);
const char *log_get_folder(void);

// Size limit of the log file in bytes (values below 1 restore the default):
// an entry that would take the file past it first renames the file to
// "<name>.log.1", replacing the previous one. "config.ini" key "logsize" (KiB).
void log_set_limit(long bytes);
long log_get_limit(void);

// The date stamp "%d%d%d-%02d:%02d:%02d" of the local time into buf.
void log_datestamp(char *buf, size_t size);

// A budget for entries that a sender can make us repeat at will (refused
// datagrams, sequence gaps): at most per_second of them are logged in each
// second, the others are only counted, and their number is handed back once
// the second is over, for the caller to log as one entry. Any thread.
struct log_budget {
    explicit log_budget(int n) : per_second(n) {}
    std::mutex lock;
    const int per_second;
    int64_t window = 0;  // start of the current second (steady clock, ns); guarded by lock
    int logged = 0;      // entries logged in it; guarded by lock
    long left_out = 0;   // entries not logged since the last count was handed back; guarded by lock
};

// Whether one more entry may be logged now (never while the debug switch is
// 0, and then nothing is counted). *left_out gets the number of entries left
// out in the seconds before, to be logged first, or 0.
bool log_budget_take(log_budget *b, long *left_out);
// The number of entries left out in a second that is over, handed back once
// (0: none, or the second is not over yet).
long log_budget_left_out(log_budget *b);
// Back to a fresh budget (tests).
void log_budget_reset(log_budget *b);

// Tests only: back to the working directory.
void log_reset_for_test(void);
