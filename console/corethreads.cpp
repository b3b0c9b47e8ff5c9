#include "corethreads.h"

#include "core/udpclient.h"

void stopCoreThreads()
{
    audio_thread.flag.store(0);
    udpclient_stop(&udp_thread);
}
