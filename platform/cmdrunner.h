// The one way the terminal core runs a command of the operating system: the
// server's "speech" command text, the restart and the network script.
//
// A runner is a function that runs one command text and returns its status
// (as the C library's system() reports it), or -1 when it could not run it.
// Test binaries and the engine library have no real runner: until one is
// installed, cmdrunner_run logs the command, refuses it and returns -1. The
// console program installs the shell runner at start-up through
// cmdrunner_install_shell (platform/cmdrunner_program.cpp, linked into the
// program only). Tests install a recording runner with cmdrunner_install.
//
// cmdrunner_run calls the runner on the caller's thread and blocks it until
// the command has ended. cmdrunner_run_bounded is for threads that must not
// be held by a command (the UDP thread): the runner is called on a thread of
// its own, the caller waits at most a time limit, and a command that runs
// longer is left to end in the background, where its status is logged. At
// most CMDRUNNER_MAX_RUNNING commands run at once; more are refused.
#pragma once

typedef int (*cmdrunner_fn)(const char *command, void *ctx);

// Commands that may run at once on their own threads.
#define CMDRUNNER_MAX_RUNNING 8
// Default time limit of cmdrunner_run_bounded (milliseconds).
#define CMDRUNNER_DEFAULT_LIMIT_MS 300
// Result of cmdrunner_run_bounded for a command still running at the limit.
#define CMDRUNNER_RUNNING (-2)

// Installs fn (called with ctx); a null fn restores the refusing default.
// Commands already running keep the runner they started with.
void cmdrunner_install(cmdrunner_fn fn, void *ctx);

// Runs a command text through the installed runner. Returns the runner's
// status, or -1 when the command is refused (no runner, null text).
int cmdrunner_run(const char *command);

// Runs a command text through the installed runner on a thread of its own
// and waits for it at most the time limit (cmdrunner_set_limit). Returns its
// status when it ended in time, CMDRUNNER_RUNNING when it goes on in the
// background, -1 when it is refused (no runner, null text, too many running).
int cmdrunner_run_bounded(const char *command);

// The time limit of cmdrunner_run_bounded in milliseconds; values below 0
// restore the default. 0 never waits.
void cmdrunner_set_limit(int limit_ms);

// Commands started by cmdrunner_run_bounded that have not ended yet.
int cmdrunner_running(void);

// Waits up to timeout_ms until every command started by
// cmdrunner_run_bounded has ended; 0 when none runs, -1 at the time-out.
int cmdrunner_wait_idle(int timeout_ms);

// Nonzero while a runner other than the refusing default is installed.
int cmdrunner_is_installed(void);

// Installs the real runner (/bin/sh -c, started by cmdrunner_spawn).
// Defined in cmdrunner_program.cpp, which only the console program links;
// call it once at start-up.
int cmdrunner_install_shell(void);

// Starts the program at `path` with `argv` (null-terminated) and the
// console's environment, and waits for it on the caller's thread. Returns
// its wait status, or -1 when it could not be started or waited for. The
// program gets the caller's standard input, output and error and no other
// descriptor, whatever was opened without close-on-exec (the database
// client's socket, a lock file handed down by a script), and every signal
// at its default action with none blocked, whatever the console ignores
// (the database client ignores SIGPIPE) and the calling thread blocks. The
// real runner starts /bin/sh through it; nothing else in the program calls it.
int cmdrunner_spawn(const char *path, char *const argv[]);

// Runs `command` as the shell runner does, "sh -c COMMAND", with the shell
// program at `shell`, through cmdrunner_spawn. Returns its wait status, -1
// when it could not be started. The program's runner passes /bin/sh.
int cmdrunner_spawn_shell(const char *shell, const char *command);

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file, socket or lock opened later takes a standard stream's
// number (and reaches a command as its input or output). Call first thing
// in main(). Returns 0, or -1 when one could not be opened.
int cmdrunner_claim_std_streams(void);
