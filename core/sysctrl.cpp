// System control: every command text is handed to the command runner, which
// in the console program is the shell and in test binaries refuses unless a
// test installed a recording runner. No state of its own; runs on the thread
// of its caller.
#include "core/sysctrl.h"

#include <cstdio>

#include "core/log.h"
#include "platform/cmdrunner.h"

int sysctrl_system(const char *command)
{
    int status = cmdrunner_run_bounded(command);
    KLOG_INFO("%s return :%d\n", command ? command : "", status);
    return status;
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

int sysctrl_set_date(const sysctrl_date *date)
{
    if (!date)
        return -1;
    char command[128];
    std::snprintf(command, sizeof command, "date %02d%02d%02d%02d%04d.%02d;hwclock --systohc",
                  date->month, date->day, date->hour, date->minute, date->year, date->second);
    return cmdrunner_run(command);
}
