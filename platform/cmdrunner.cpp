// Command runner seam: holds the installed runner; refuses every command
// while none is installed, so a test binary can never reach a shell.
// cmdrunner_lock guards the runner pair; the runner is called outside it.
#include "platform/cmdrunner.h"

#include <mutex>

#include "core/log.h"

// The installed runner and its context; null = refuse (any thread, guarded).
static std::mutex cmdrunner_lock;
static cmdrunner_fn cmdrunner_current = nullptr;
static void *cmdrunner_ctx = nullptr;

void cmdrunner_install(cmdrunner_fn fn, void *ctx)
{
    std::lock_guard<std::mutex> guard(cmdrunner_lock);
    cmdrunner_current = fn;
    cmdrunner_ctx = fn ? ctx : nullptr;
}

int cmdrunner_is_installed(void)
{
    std::lock_guard<std::mutex> guard(cmdrunner_lock);
    return cmdrunner_current != nullptr;
}

int cmdrunner_run(const char *command)
{
    cmdrunner_fn fn;
    void *ctx;
    {
        std::lock_guard<std::mutex> guard(cmdrunner_lock);
        fn = cmdrunner_current;
        ctx = cmdrunner_ctx;
    }
    if (!command) {
        KLOG_ERROR("no command text\n");
        return -1;
    }
    if (!fn) {
        KLOG_ERROR("no command runner, refused:%s\n", command);
        return -1;
    }
    return fn(command, ctx);
}
