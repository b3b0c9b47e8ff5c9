// System control: every command text is handed to the command runner, which
// in the console program is the shell and in test binaries refuses unless a
// test installed a recording runner. sysctrl_system runs on the thread of
// its caller until the command ends; sysctrl_system_bounded and the restarts
// hold their caller at most the runner's time limit (the UDP thread).
//
// Values from outside (addresses, names, dates, terminal numbers, paths) are
// checked before a command is composed, and paths from settings go into a
// command as one quoted word, so no value can change what a command does.
// The media folder and the rsync password file are settings (guarded by
// sysctrl_lock: set at start-up or by tests, read by the caller's thread).
#include "core/sysctrl.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/log.h"
#include "core/playerctrl.h"
#include "core/profilerw.h"
#include "core/webhandle.h"
#include "platform/cmdrunner.h"

#define SYSCTRL_PATH_SIZE 512

// One path setting: the value set through the setter, or, when none was
// set, "config.ini" key or the default.
struct sysctrl_setting {
    const char *key;
    const char *def;
    char value[SYSCTRL_PATH_SIZE];
    bool set;
};

// Settings (any thread, guarded by sysctrl_lock).
static std::mutex sysctrl_lock;
static sysctrl_setting sysctrl_media_dir = {SYSCTRL_MEDIA_DIR_KEY, SYSCTRL_DEFAULT_MEDIA_DIR, "", false};
static sysctrl_setting sysctrl_rsync_pass = {SYSCTRL_RSYNC_PASSWORD_FILE_KEY, SYSCTRL_DEFAULT_RSYNC_PASSWORD_FILE, "",
                                             false};
// Clock of the restart check (tests replace it; guarded by sysctrl_lock).
static time_t (*sysctrl_clock)(void) = nullptr;

static int sysctrl_log_status(const char *command, int status)
{
    KLOG_INFO("%s return :%d\n", command ? command : "", status);
    return status;
}

int sysctrl_system(const char *command)
{
    return sysctrl_log_status(command, cmdrunner_run(command));
}

int sysctrl_system_bounded(const char *command)
{
    return sysctrl_log_status(command, cmdrunner_run_bounded(command));
}

int sysctrl_system_reboot(const char *reason)
{
    KLOG_ERROR("system reboot:%s\n", reason ? reason : "");
    cmdrunner_run_bounded("reboot");
    return 0;
}

int sysctrl_reboot(const char *reason)
{
    KLOG_ERROR("system reboot:%s\n", reason ? reason : "");
    cmdrunner_run_bounded("reboot");
    return 0;
}

int sysctrl_read_file(const char *path, void *buf, size_t size)
{
    FILE *f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        KLOG_ERROR("open %s is error\n ", path ? path : "");
        return -1;
    }
    size_t n = buf ? std::fread(buf, 1, size, f) : 0;
    int result = (int)n;
    if (!buf || std::ferror(f)) {
        KLOG_ERROR("read %s is error,%d\n ", path, -1);
        result = -1;
    }
    std::fclose(f);
    return result;
}

// Characters a POSIX shell takes literally inside a word.
static bool sysctrl_is_plain(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_./:@%+,-", c) != nullptr;
}

int sysctrl_quote_word(const char *text, char *buf, size_t size)
{
    if (!text || !text[0] || !buf || size == 0)
        return -1;
    bool plain = true;
    for (const char *p = text; *p; p++)
        plain = plain && sysctrl_is_plain(*p);
    size_t n = 0;
    auto put = [&](const char *s) {
        size_t len = std::strlen(s);
        if (n + len >= size)
            return false;
        std::memcpy(buf + n, s, len);
        n += len;
        return true;
    };
    bool ok = true;
    if (plain) {
        ok = put(text);
    } else {
        // Runs of other characters go inside single quotes, where the shell
        // takes everything literally; a quote itself goes as \'.
        bool open = false;
        for (const char *p = text; ok && *p; p++) {
            if (*p == '\'') {
                ok = (!open || put("'")) && put("\\'");
                open = false;
            } else {
                char one[2] = {*p, '\0'};
                ok = (open || put("'")) && put(one);
                open = true;
            }
        }
        ok = ok && (!open || put("'"));
    }
    buf[ok ? n : 0] = '\0';
    return ok ? 0 : -1;
}

static int sysctrl_store_setting(sysctrl_setting *s, const char *value)
{
    if (!value || !value[0] || std::strlen(value) >= SYSCTRL_PATH_SIZE)
        return -1;
    std::lock_guard<std::mutex> guard(sysctrl_lock);
    std::snprintf(s->value, sizeof s->value, "%s", value);
    s->set = true;
    return 0;
}

static char *sysctrl_load_setting(sysctrl_setting *s, char *buf, size_t size)
{
    std::lock_guard<std::mutex> guard(sysctrl_lock);
    char value[SYSCTRL_PATH_SIZE] = "";
    const char *file = configmgr_get_config_file();
    if (s->set)
        std::snprintf(value, sizeof value, "%s", s->value);
    else if (!file || profilerw_read_string(CONFIGMGR_SECTION, s->key, value, sizeof value, file) <= 0)
        std::snprintf(value, sizeof value, "%s", s->def);
    std::snprintf(buf, size, "%s", value);
    return buf;
}

int sysctrl_set_media_dir(const char *dir)
{
    return sysctrl_store_setting(&sysctrl_media_dir, dir);
}

int sysctrl_set_rsync_password_file(const char *path)
{
    return sysctrl_store_setting(&sysctrl_rsync_pass, path);
}

char *sysctrl_get_media_dir(char *buf, size_t size)
{
    return sysctrl_load_setting(&sysctrl_media_dir, buf, size);
}

char *sysctrl_get_rsync_password_file(char *buf, size_t size)
{
    return sysctrl_load_setting(&sysctrl_rsync_pass, buf, size);
}

static bool sysctrl_is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A date the clock can take: years 1970..2099, a real day of the month,
// 24-hour time with seconds 0..59.
static bool sysctrl_date_in_range(const sysctrl_date *d)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (d->year < 1970 || d->year > 2099 || d->month < 1 || d->month > 12)
        return false;
    int last = days[d->month - 1] + (d->month == 2 && sysctrl_is_leap(d->year) ? 1 : 0);
    return d->day >= 1 && d->day <= last && d->hour <= 23 && d->minute <= 59 && d->second <= 59;
}

int sysctrl_set_date(const sysctrl_date *date)
{
    if (!date)
        return -1;
    if (!sysctrl_date_in_range(date)) {
        KLOG_ERROR("date:%04d-%02d-%02d %02d:%02d:%02d is error\n", date->year, date->month, date->day, date->hour,
                   date->minute, date->second);
        return -1;
    }
    char command[128];
    std::snprintf(command, sizeof command, "date %02d%02d%02d%02d%04d.%02d;hwclock --systohc", date->month, date->day,
                  date->hour, date->minute, date->year, date->second);
    return cmdrunner_run(command);
}

int sysctrl_update_time(const char *text)
{
    bool ok = text && text[0] && text[0] != '-' && std::strlen(text) < 128;
    for (const char *p = text; ok && *p; p++)
        ok = (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
             *p == '.' || *p == ':' || *p == '-';
    if (!ok) {
        KLOG_ERROR("update time:%s is error\n", text ? text : "");
        return -1;
    }
    char command[160];
    std::snprintf(command, sizeof command, "/usr/sbin/updatetime %s", text);
    return cmdrunner_run(command);
}

int sysctrl_sync_media(int terminal, const char *serverip)
{
    struct in_addr addr;
    if (terminal < 0 || !serverip || inet_pton(AF_INET, serverip, &addr) != 1) {
        KLOG_ERROR("sync media:%d,%s is error\n", terminal, serverip ? serverip : "");
        return -1;
    }
    char passfile[SYSCTRL_PATH_SIZE], mediadir[SYSCTRL_PATH_SIZE];
    sysctrl_get_rsync_password_file(passfile, sizeof passfile);
    sysctrl_get_media_dir(mediadir, sizeof mediadir);
    // The destination ends in '/' so rsync fills the folder itself.
    size_t len = std::strlen(mediadir);
    if (len + 1 < sizeof mediadir && mediadir[len - 1] != '/') {
        mediadir[len] = '/';
        mediadir[len + 1] = '\0';
    }
    char qpass[2 * SYSCTRL_PATH_SIZE + 8], qdir[2 * SYSCTRL_PATH_SIZE + 8];
    if (sysctrl_quote_word(passfile, qpass, sizeof qpass) != 0 || sysctrl_quote_word(mediadir, qdir, sizeof qdir) != 0) {
        KLOG_ERROR("sync media:%s,%s is error\n", passfile, mediadir);
        return -1;
    }
    char command[sizeof qpass + sizeof qdir + 128];
    std::snprintf(command, sizeof command, "rsync -rt --delete --password-file=%s %s::terminal%d %s", qpass, serverip,
                  terminal, qdir);
    return sysctrl_system(command);
}

int sysctrl_check_date(void)
{
    time_t (*clock)(void);
    {
        std::lock_guard<std::mutex> guard(sysctrl_lock);
        clock = sysctrl_clock;
    }
    time_t now = clock ? clock() : time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local))
        return 0;
    if (local.tm_mday >= 2 && playerctrl_get_workstate() == 0) {
        KLOG_ERROR("system reboot:%s\n", "sysctrl_check_date");
        cmdrunner_run("reboot");
    }
    return 0;
}

int sysctrl_link_webconfig(void)
{
    sysctrl_system("rm -f /home/etc/boa");
    sysctrl_system("ln -s /home/etc/tonedeck-V1.3.0.cfg /var/www/config.cgi");
    return 0;
}

char *sysctrl_cut_pattern(const char *text, const char *pattern, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    out[0] = '\0';
    if (!text)
        return out;
    char copy[128];
    std::snprintf(copy, sizeof copy, "%s", text);
    size_t len = std::strlen(copy);
    size_t plen = pattern ? std::strlen(pattern) : 0;
    char result[128];
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        if (plen > 0 && i + plen < len && std::strncmp(copy + i, pattern, plen) == 0) {
            i += plen;
            continue;
        }
        result[n++] = copy[i++];
    }
    result[n] = '\0';
    size_t keep = n < 19 ? n : 19;
    if (keep >= size)
        keep = size - 1;
    std::memcpy(out, result, keep);
    out[keep] = '\0';
    return out;
}

void sysctrl_set_clock_for_test(time_t (*now)(void))
{
    std::lock_guard<std::mutex> guard(sysctrl_lock);
    sysctrl_clock = now;
}

void sysctrl_reset_for_test(void)
{
    std::lock_guard<std::mutex> guard(sysctrl_lock);
    sysctrl_clock = nullptr;
    sysctrl_media_dir.set = false;
    sysctrl_rsync_pass.set = false;
}
