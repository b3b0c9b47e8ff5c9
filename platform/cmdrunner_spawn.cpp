// Starting a command's process: what the program holds stays with it.
//
// The console holds descriptors a command must not keep: the database
// client's socket (opened without close-on-exec by the client library), the
// lock file a start script hands down to the console, and whatever a library
// opens without the flag. A command may outlive the console (a media sync, a
// script the server ordered), and anything it inherits stays open as long as
// it runs: the database keeps a connection nobody closes, and the start
// script finds its lock held. So the child closes every descriptor above the
// standard three before it runs the program.
//
// Signals are the command's own too. A signal the console ignores stays
// ignored across exec (the database client library ignores SIGPIPE in the
// whole process), and a writer that ignores SIGPIPE never ends when its
// reader goes: "yes | head -n1" would spin for good. So every signal starts
// at its default action with none blocked, whatever the console's
// dispositions and the starting thread's mask, as from a login shell.
#include "platform/cmdrunner.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int cmdrunner_spawn(const char *path, char *const argv[])
{
    if (!path || !argv || !argv[0])
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    // Every signal back to its default action. sigfillset leaves out the two
    // the C library keeps for its threads (32 and 33), which the spawn would
    // then hand on ignored; a set with every bit set names them too.
    sigset_t none, all;
    sigemptyset(&none);
    std::memset(&all, 0xff, sizeof all);
    pid_t pid = -1;
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &all);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Nothing runs unless every step of the set-up took.
    if (rc == 0)
        rc = posix_spawn(&pid, path, &actions, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

int cmdrunner_spawn_shell(const char *shell, const char *command)
{
    if (!shell || !command)
        return -1;
    char arg0[] = "sh";
    char arg1[] = "-c";
    char *argv[] = {arg0, arg1, const_cast<char *>(command), nullptr};
    return cmdrunner_spawn(shell, argv);
}

int cmdrunner_claim_std_streams(void)
{
    int rc = 0;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // The lowest free number is this one, the ones below being open.
        const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            rc = -1;
            break;
        }
        if (opened != fd) {
            // Not expected; never keep a stray descriptor.
            close(opened);
            rc = -1;
            break;
        }
    }
    return rc;
}
