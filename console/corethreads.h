#ifndef KORVANE_CORETHREADS_H
#define KORVANE_CORETHREADS_H

// The terminal core's configuration at start-up, after the login: the
// core's defaults and its own reading of "config.ini" (configmgr_init),
// then the login's server address and console number and the console's
// volume in place of what the core read, so that the core registers as this
// login took it even when config.ini could not keep it (or was changed).
void configureCore(const char *serverIp, int sourceId, int volume);

// Clears the run flags of the terminal core's threads (udp_thread and
// audio_thread) and wakes the UDP thread's wait, so it ends promptly.
// Called by the main window's destructor; calling it twice is harmless. It
// does not wait: main's shutdown (udpclient_shutdown) clears the same flags
// and awaits the core's threads.
void stopCoreThreads();

#endif
