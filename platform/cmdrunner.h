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
// Installing and running may happen on any thread; the runner itself is
// called without a lock held, on the caller's thread, and blocks it until
// the command has ended.
#pragma once

typedef int (*cmdrunner_fn)(const char *command, void *ctx);

// Installs fn (called with ctx); a null fn restores the refusing default.
void cmdrunner_install(cmdrunner_fn fn, void *ctx);

// Runs a command text through the installed runner. Returns the runner's
// status, or -1 when the command is refused (no runner, null text).
int cmdrunner_run(const char *command);

// Nonzero while a runner other than the refusing default is installed.
int cmdrunner_is_installed(void);

// Installs the real runner (/bin/sh -c). Defined in cmdrunner_program.cpp,
// which only the console program links; call it once at start-up.
int cmdrunner_install_shell(void);
