// Diagnostics helpers of the log module that the program does not use in
// normal operation: a hex dump and time prints on standard output, a
// whole-file read, a raw append, a minute stamp and a log writer that does
// not look at the debug switch. Files are opened without following links,
// created owner-only (0600); the unconditional log stops growing at
// LOGDIAG_MAX_BYTES.
#pragma once

#include <cstddef>

#define LOGDIAG_MAX_BYTES (4L * 1024 * 1024)

// Prints a bar, the title, ":<len>" and the bytes as hexadecimal pairs on
// standard output, a line break after every byte whose index is a nonzero
// multiple of 16.
void log_hexdump(const char *title, const void *buf, int len);
// Reads the whole file (at most size bytes) into buf; the bytes read, 0 when
// the file cannot be opened.
int log_read_file(const char *path, void *buf, size_t size);
// Remembers the current time as the mark of log_time_print.
void log_time_mark(void);
// Prints text with the second of the day and the seconds and microseconds
// since the mark; the second form without the mark.
void log_time_print(const char *text);
void log_time_print_day(const char *text);
// Appends len raw bytes to path; the bytes written, or -1.
int log_append_raw(const char *path, const void *buf, size_t len);
// Appends len bytes to the regular file path while it stays within max
// bytes: the bytes written, or -1 (not a regular file, full, write error).
int log_append_bounded(const char *path, const void *buf, size_t len, long max);
// "<year><month><day>-<hh>:<mm>" of the local time into buf; returns buf.
char *log_minute_stamp(char *buf, size_t size);
// Appends "<minute stamp>:<text>\n" (nonzero level) or "<text>\n" (level 0)
// to "<log folder>/<logname>.log" whatever the debug switch says; 0, or -1
// when the file cannot be written or has reached LOGDIAG_MAX_BYTES.
int log_write_always(const char *logname, const char *text, int level);
