// Handler-shaped functions outside the tables (see servercmd_spare.h).
// Run on the caller's thread; no state of their own.
#include "core/servercmd_spare.h"

#include "core/cmdpacket.h"
#include "core/log.h"
#include "core/playerctrl.h"
#include "core/servercmd.h"

int servercmd_handle_none(const char *peer, int port, cmd_packet *packet)
{
    (void)peer;
    (void)port;
    (void)packet;
    return 0;
}

int servercmd_handle_data(const char *peer, int port, cmd_packet *packet)
{
    (void)peer;
    (void)port;
    if (!packet)
        return -1;
    char text[sizeof packet->data + 1];
    servercmd_copy_text(packet, text, sizeof text);
    KLOG_PLAIN("datalength :%d,%s, %d\n", packet->length, text, packet->state);
    return 0;
}

int servercmd_handle_state(const char *peer, int port, cmd_packet *packet)
{
    (void)peer;
    (void)port;
    if (!packet)
        return -1;
    KLOG_INFO("%d\n", packet->cmd);
    if (packet->state != 0)
        playerctrl_set_cmdstate(packet->state);
    return 0;
}
