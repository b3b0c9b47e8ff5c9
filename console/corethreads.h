#ifndef KORVANE_CORETHREADS_H
#define KORVANE_CORETHREADS_H

// Clears the run flags of the terminal core's threads (udp_thread and
// audio_thread) and wakes the UDP thread's wait, so it ends promptly.
// Called by the main window's destructor; calling it twice is harmless. It
// does not wait: main's shutdown (udpclient_shutdown) clears the same flags
// and awaits the core's threads.
void stopCoreThreads();

#endif
