// Diagnostics helpers (see logdiag.h). The time mark is the only state,
// guarded by logdiag_lock; the rest runs on the caller's thread.
#include "core/logdiag.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "core/log.h"

// Time mark of log_time_print (any thread, guarded by logdiag_lock).
static std::mutex logdiag_lock;
// Zero until log_time_mark first runs, so a print before any mark measures the time since the
// epoch.
static struct timeval logdiag_mark;

void log_hexdump(const char *title, const void *buf, int len)
{
    const unsigned char *p = static_cast<const unsigned char *>(buf);
    std::printf("\n|-----------------------------------------------------\n");
    std::printf("%s", title ? title : "");
    std::printf(":%d\n", len);
    // A null buffer prints only the heading. The break follows indices 16, 32 and so on, so the
    // first row holds 17 pairs (0 to 16) and later rows 16.
    for (int i = 0; p && i < len; i++) {
        std::printf("%02x", p[i]);
        if (i != 0 && i % 16 == 0)
            std::printf("\n");
    }
    // No closing newline is printed; the flush makes the dump appear even while stdout is
    // buffered.
    std::fflush(stdout);
}

int log_read_file(const char *path, void *buf, size_t size)
{
    if (!path || !buf)
        return 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t total = 0;
    // Retries an interrupted read and stops at end of file or on an error, returning what was read
    // so far; buf is not NUL-terminated and a larger file is cut at size.
    while (total < size) {
        ssize_t n = read(fd, static_cast<char *>(buf) + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        total += (size_t)n;
    }
    close(fd);
    return (int)total;
}

void log_time_mark(void)
{
    std::lock_guard<std::mutex> guard(logdiag_lock);
    gettimeofday(&logdiag_mark, nullptr);
}

static int logdiag_second_of_day(const struct timeval *tv)
{
    struct tm local;
    time_t t = tv->tv_sec;
    localtime_r(&t, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

void log_time_print(const char *text)
{
    struct timeval now, mark;
    gettimeofday(&now, nullptr);
    {
        std::lock_guard<std::mutex> guard(logdiag_lock);
        mark = logdiag_mark;
    }
    // Seconds and microseconds are combined before splitting: mark 10.900000, now 12.100000 gives
    // 2000000 - 800000 = 1200000 us, printed as (1,200000).
    long long us = (long long)(now.tv_sec - mark.tv_sec) * 1000000 + (now.tv_usec - mark.tv_usec);
    std::printf("%s\t(second of day: %d.%ds) (%d,%d)\n", text ? text : "", logdiag_second_of_day(&now),
                (int)(now.tv_usec / 1000), (int)(us / 1000000), (int)(us % 1000000));
}

void log_time_print_day(const char *text)
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    std::printf("%s    (second of day: %d.%ds)\n", text ? text : "", logdiag_second_of_day(&now),
                (int)(now.tv_usec / 1000));
}

// Opens path for appending: never through a link, created 0600.
static int logdiag_open_append(const char *path)
{
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

static int logdiag_write_all(int fd, const char *p, size_t len)
{
    // write may take fewer bytes than asked, so the loop advances past each partial write until
    // len reaches 0; 0 bytes written counts as a failure.
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

int log_append_raw(const char *path, const void *buf, size_t len)
{
    if (!path || (!buf && len > 0))
        return -1;
    int fd = logdiag_open_append(path);
    if (fd < 0)
        return -1;
    int rc = logdiag_write_all(fd, static_cast<const char *>(buf), len) == 0 ? (int)len : -1;
    close(fd);
    return rc;
}

int log_append_bounded(const char *path, const void *buf, size_t len, long max)
{
    if (!path || (!buf && len > 0))
        return -1;
    int fd = logdiag_open_append(path);
    if (fd < 0)
        return -1;
    struct stat st;
    int rc = -1;
    // The whole entry is refused rather than cut: with size 4194300, len 10 and max 4194304,
    // 4194310 exceeds max and nothing is written. Unlike log_write, nothing is rotated.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size + (off_t)len <= (off_t)max)
        rc = logdiag_write_all(fd, static_cast<const char *>(buf), len) == 0 ? (int)len : -1;
    close(fd);
    return rc;
}

char *log_minute_stamp(char *buf, size_t size)
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    std::snprintf(buf, size, "%d%d%d-%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min);
    return buf;
}

int log_write_always(const char *logname, const char *text, int level)
{
    if (!logname || !text)
        return -1;
    char path[1024];
    const char *folder = log_get_folder();
    if (folder && folder[0])
        std::snprintf(path, sizeof path, "%s/%s.log", folder, logname);
    else
        std::snprintf(path, sizeof path, "%s.log", logname);
    char line[LOG_TEXT_SIZE + 64];
    char stamp[32];
    int n = level != 0 ? std::snprintf(line, sizeof line, "%s:%s\n", log_minute_stamp(stamp, sizeof stamp), text)
                       : std::snprintf(line, sizeof line, "%s\n", text);
    // snprintf returns the untruncated length, so a cut line is clamped to 2111 bytes (the buffer
    // minus its NUL) and loses its newline; an encoding error writes nothing.
    size_t len = n < 0 ? 0 : (size_t)n >= sizeof line ? sizeof line - 1 : (size_t)n;

    // The file stops growing at LOGDIAG_MAX_BYTES rather than rotating, so once it is full every
    // later call returns -1.
    return log_append_bounded(path, line, len, LOGDIAG_MAX_BYTES) < 0 ? -1 : 0;
}
