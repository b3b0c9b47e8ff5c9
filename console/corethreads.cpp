/*
 * Sets up the terminal core's configuration after the login, and at shutdown clears its thread run
 * flags without waiting for the threads.
 */
#include "corethreads.h"

#include "core/udpclient.h"
#include "core/webhandle.h"

void configureCore(const char *serverIp, int sourceId, int volume)
{
    configmgr_init();
    configmgr_set_login(serverIp, sourceId);
    configmgr_set_volume(volume);
}

void stopCoreThreads()
{
    audio_thread.flag.store(0);
    udpclient_stop(&udp_thread);
}
