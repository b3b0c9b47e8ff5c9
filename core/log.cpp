// Log writer: see log.h.
//
// Threads: GUI, UDP and encoder threads all log. A message is formatted in a
// buffer on the caller's stack (log_message) and appended by log_write while
// s_log_lock is held, from open to close, so entries never interleave.
//
// The file is opened without following a link, created with mode 0600 and
// refused when it is not a regular file. When an entry would take it past
// the size limit it is renamed to "<name>.log.1" (replacing the previous
// one) and a new file is begun, so the log never holds more than about twice
// the limit.
#include "core/log.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "core/webhandle.h"

// Serialises the appends of all threads (held from open to close).
static std::mutex s_log_lock;
// Folder of the log file, "" for the working directory; guarded by s_log_lock.
static char s_log_folder[512];
// Size limit of the log file in bytes before it is rotated; guarded by s_log_lock.
static long s_log_limit = LOG_DEFAULT_LIMIT;

static const char *log_prefix(int level)
{
    switch (level) {
    case LOG_LEVEL_ERROR: return "XXXX";
    case LOG_LEVEL_INFO:
    case LOG_LEVEL_INFO2: return "====";
    case LOG_LEVEL_WARNING: return "****";
    default: return "";
    }
}

static const char *log_basename(const char *file)
{
    const char *slash = strrchr(file, '/');
    return slash ? slash + 1 : file;
}

void log_datestamp(char *buf, size_t size)
{
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    snprintf(buf, size, "%d%d%d-%02d:%02d:%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
             tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

// Opens path for appending an entry of about need bytes: no link followed,
// created 0600, a regular file only, rotated first when the entry would take
// it past the limit. The descriptor, or -1. s_log_lock held.
static int log_open_locked(const char *path, size_t need)
{
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    for (int attempt = 0; attempt < 2; attempt++) {
        int fd = open(path, flags, 0600);
        if (fd < 0)
            return -1;
        struct stat st;
        if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return -1;
        }
        if (attempt > 0 || st.st_size == 0 || st.st_size + (long long)need <= s_log_limit) {
            if ((st.st_mode & 0777) != 0600)
                fchmod(fd, 0600);
            int fl = fcntl(fd, F_GETFL);
            if (fl >= 0)
                fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
            return fd;
        }
        close(fd);
        char previous[1100];
        snprintf(previous, sizeof(previous), "%s.1", path);
        if (rename(path, previous) < 0)
            return -1;
    }
    return -1;
}

int log_enabled(void)
{
    terminal_config *cfg = configmgr_get_config();
    return cfg != nullptr && __atomic_load_n(&cfg->debug, __ATOMIC_RELAXED) != 0;
}

void log_write(const char *logname, const char *text, int level)
{
    terminal_config *cfg = configmgr_get_config();
    if (cfg == nullptr || __atomic_load_n(&cfg->debug, __ATOMIC_RELAXED) == 0)
        return;
    if (logname == nullptr || text == nullptr)
        return;

    char stamp[64] = "";
    if (level != 0)
        log_datestamp(stamp, sizeof(stamp));

    std::lock_guard<std::mutex> guard(s_log_lock);
    char name[128];
    snprintf(name, sizeof(name), "%s.log", logname);
    char path[sizeof(s_log_folder) + sizeof(name) + 1];
    if (s_log_folder[0] != '\0')
        snprintf(path, sizeof(path), "%s/%s", s_log_folder, name);
    else
        snprintf(path, sizeof(path), "%s", name);

    int fd = log_open_locked(path, strlen(text) + sizeof(stamp) + 2);
    if (fd < 0)
        return;
    FILE *fp = fdopen(fd, "a");
    if (fp == nullptr) {
        close(fd);
        return;
    }
    if (level != 0)
        fprintf(fp, "%s:%s\n", stamp, text);
    else
        fprintf(fp, "%s\n", text);
    fclose(fp);
}

void log_message(int level, const char *file, int line, const char *fmt, ...)
{
    terminal_config *cfg = configmgr_get_config();
    if (cfg == nullptr || __atomic_load_n(&cfg->debug, __ATOMIC_RELAXED) == 0)
        return;
    char text[LOG_TEXT_SIZE];
    int head = snprintf(text, sizeof(text), "%s[%s:%d]", log_prefix(level), log_basename(file), line);
    if (head < 0)
        return;
    if ((size_t)head < sizeof(text)) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text + head, sizeof(text) - (size_t)head, fmt, ap);
        va_end(ap);
    }
    log_write(LOG_NAME, text, level);
}

int log_set_folder(const char *folder)
{
    if (folder == nullptr)
        folder = "";
    size_t len = strlen(folder);
    if (len >= sizeof(s_log_folder))
        return -1;
    std::lock_guard<std::mutex> guard(s_log_lock);
    memcpy(s_log_folder, folder, len + 1);
    return 0;
}

const char *log_get_folder(void)
{
    return s_log_folder;
}

void log_set_limit(long bytes)
{
    std::lock_guard<std::mutex> guard(s_log_lock);
    s_log_limit = bytes > 0 ? bytes : LOG_DEFAULT_LIMIT;
}

long log_get_limit(void)
{
    std::lock_guard<std::mutex> guard(s_log_lock);
    return s_log_limit;
}

static int64_t log_now_ns(void)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool log_budget_take(log_budget *b, long *left_out)
{
    if (left_out != nullptr)
        *left_out = 0;
    if (b == nullptr || !log_enabled())
        return false;
    std::lock_guard<std::mutex> guard(b->lock);
    int64_t now = log_now_ns();
    if (now - b->window >= 1000000000LL) {
        if (left_out != nullptr)
            *left_out = b->left_out;
        b->left_out = 0;
        b->window = now;
        b->logged = 0;
    }
    if (b->logged < b->per_second) {
        b->logged++;
        return true;
    }
    b->left_out++;
    return false;
}

long log_budget_left_out(log_budget *b)
{
    if (b == nullptr || !log_enabled())
        return 0;
    std::lock_guard<std::mutex> guard(b->lock);
    if (b->left_out == 0 || log_now_ns() - b->window < 1000000000LL)
        return 0;
    long n = b->left_out;
    b->left_out = 0;
    return n;
}

void log_budget_reset(log_budget *b)
{
    std::lock_guard<std::mutex> guard(b->lock);
    b->window = 0;
    b->logged = 0;
    b->left_out = 0;
}

void log_reset_for_test(void)
{
    std::lock_guard<std::mutex> guard(s_log_lock);
    s_log_folder[0] = '\0';
    s_log_limit = LOG_DEFAULT_LIMIT;
}
