// Command runner seam: holds the installed runner; refuses every command
// while none is installed, so a test binary can never reach a shell.
//
// cmdrunner_lock guards the runner pair, the limit and the count of bounded
// commands; runners are always called outside it. A bounded command runs on
// a detached thread that owns a shared record with the caller: whichever of
// the two finishes last frees it. The caller waits on the record's condition
// until the command ends or the limit passes; a command left running logs its
// own status when it ends.
#include "platform/cmdrunner.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.h"

// The installed runner and its context; null = refuse (any thread, guarded).
static std::mutex cmdrunner_lock;
static cmdrunner_fn cmdrunner_current = nullptr;
static void *cmdrunner_ctx = nullptr;
// Time limit of bounded runs, milliseconds (guarded).
static int cmdrunner_limit_ms = CMDRUNNER_DEFAULT_LIMIT_MS;
// Bounded commands started and not yet ended (guarded); signalled on every
// end. Never destroyed: a command thread may still finish while the process
// exits.
static int cmdrunner_active = 0;
static std::condition_variable &cmdrunner_idle = *new std::condition_variable;

// One bounded command, shared by the caller and the thread that runs it.
struct cmdrunner_job {
    std::mutex lock;
    std::condition_variable done_cond;
    std::string command;
    cmdrunner_fn fn = nullptr;
    void *ctx = nullptr;
    bool done = false;       // the runner returned
    bool abandoned = false;  // the caller stopped waiting: the thread logs the status
    int status = -1;
};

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

// The installed runner, or -1 (logged) when the command cannot be run.
static int cmdrunner_take(const char *command, cmdrunner_fn *fn, void **ctx)
{
    {
        std::lock_guard<std::mutex> guard(cmdrunner_lock);
        *fn = cmdrunner_current;
        *ctx = cmdrunner_ctx;
    }
    if (!command) {
        KLOG_ERROR("no command text\n");
        return -1;
    }
    if (!*fn) {
        KLOG_ERROR("no command runner, refused:%s\n", command);
        return -1;
    }
    return 0;
}

int cmdrunner_run(const char *command)
{
    cmdrunner_fn fn;
    void *ctx;
    if (cmdrunner_take(command, &fn, &ctx) < 0)
        return -1;
    return fn(command, ctx);
}

static void cmdrunner_job_thread(std::shared_ptr<cmdrunner_job> job)
{
    int status = job->fn(job->command.c_str(), job->ctx);
    bool abandoned;
    {
        std::lock_guard<std::mutex> guard(job->lock);
        job->status = status;
        job->done = true;
        abandoned = job->abandoned;
        job->done_cond.notify_all();
    }
    if (abandoned)
        KLOG_INFO("%s return :%d\n", job->command.c_str(), status);
    // Let go of the record before the command counts as ended, so that once
    // cmdrunner_wait_idle returns no record is left to a thread.
    job.reset();
    std::lock_guard<std::mutex> guard(cmdrunner_lock);
    cmdrunner_active--;
    cmdrunner_idle.notify_all();
}

int cmdrunner_run_bounded(const char *command)
{
    auto job = std::make_shared<cmdrunner_job>();
    if (cmdrunner_take(command, &job->fn, &job->ctx) < 0)
        return -1;
    job->command = command;
    int limit;
    {
        std::lock_guard<std::mutex> guard(cmdrunner_lock);
        if (cmdrunner_active >= CMDRUNNER_MAX_RUNNING) {
            KLOG_ERROR("%d commands still running, refused:%s\n", cmdrunner_active, command);
            return -1;
        }
        cmdrunner_active++;
        limit = cmdrunner_limit_ms;
    }
    try {
        std::thread(cmdrunner_job_thread, job).detach();
    } catch (const std::exception &) {
        std::lock_guard<std::mutex> guard(cmdrunner_lock);
        cmdrunner_active--;
        cmdrunner_idle.notify_all();
        KLOG_ERROR("no thread for the command, refused:%s\n", command);
        return -1;
    }
    std::unique_lock<std::mutex> guard(job->lock);
    if (job->done_cond.wait_for(guard, std::chrono::milliseconds(limit), [&] { return job->done; }))
        return job->status;
    job->abandoned = true;
    guard.unlock();
    KLOG_INFO("still running after %d ms, goes on in the background:%s\n", limit, command);
    return CMDRUNNER_RUNNING;
}

void cmdrunner_set_limit(int limit_ms)
{
    std::lock_guard<std::mutex> guard(cmdrunner_lock);
    cmdrunner_limit_ms = limit_ms < 0 ? CMDRUNNER_DEFAULT_LIMIT_MS : limit_ms;
}

int cmdrunner_running(void)
{
    std::lock_guard<std::mutex> guard(cmdrunner_lock);
    return cmdrunner_active;
}

int cmdrunner_wait_idle(int timeout_ms)
{
    std::unique_lock<std::mutex> guard(cmdrunner_lock);
    bool idle = cmdrunner_idle.wait_for(guard, std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms),
                                        [] { return cmdrunner_active == 0; });
    return idle ? 0 : -1;
}
