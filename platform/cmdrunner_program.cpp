// The real command runner of the console program: runs a command text with
// /bin/sh -c on a child process and waits for it, like system(), without
// touching the caller's signal dispositions. Linked into the program only.
#include "platform/cmdrunner.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

// Runs command on /bin/sh and returns its wait status, -1 when it could not
// be started. Runs on the caller's thread.
static int cmdrunner_shell(const char *command, void *ctx)
{
    (void)ctx;
    pid_t pid;
    char arg0[] = "sh";
    char arg1[] = "-c";
    char *argv[] = {arg0, arg1, const_cast<char *>(command), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int cmdrunner_install_shell(void)
{
    cmdrunner_install(cmdrunner_shell, nullptr);
    return 0;
}
