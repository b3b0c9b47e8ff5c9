// The real command runner of the console program: runs a command text with
// /bin/sh -c on a child process and waits for it, like system(), without
// touching the caller's signal dispositions. The child gets only the standard
// streams, and default signal actions (cmdrunner_spawn). Linked into the
// program only.
#include "platform/cmdrunner.h"

// Runs command on /bin/sh and returns its wait status, -1 when it could not
// be started. Runs on the caller's thread.
static int cmdrunner_shell(const char *command, void *ctx)
{
    (void)ctx;
    return cmdrunner_spawn_shell("/bin/sh", command);
}

int cmdrunner_install_shell(void)
{
    cmdrunner_install(cmdrunner_shell, nullptr);
    return 0;
}
