#ifndef KORVANE_CORETHREADS_H
#define KORVANE_CORETHREADS_H

// Clears the run flags of the terminal core's threads (udp_thread and
// audio_thread) and wakes the UDP thread's wait, so it ends promptly.
// Called by main at shutdown and by the main window's destructor; calling
// it twice is harmless. It does not wait: main joins the UDP thread.
void stopCoreThreads();

#endif
