// displayinfo: the console's bridge to its terminal core.
//
// Threads: displayinfo_store_displaylist runs on the core's UDP thread and is
// the only writer of the display-list store; everything else runs on the GUI
// thread. Every access to the store is under its mutex.
#include "displayinfo.h"

#include "qglobal.h"
#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/udpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// How long a requested display list may go without a chunk of its answer,
// in ms (GUI thread; tests lower it).
static std::atomic<int> s_list_wait_ms{5000};

// How often an open chooser asks again, in ms (GUI thread; tests lower it).
static std::atomic<int> s_list_refresh_ms{10000};

// Task notification socket, -1 when none is open (GUI thread only).
static int displayinfo_socket = -1;

int displayinfo_store_displaylist(const displaylist_data *chunk)
{
    return displayinfo_store_chunk(g_global.displayListStore(), chunk);
}

void displayinfo_set_list_wait(int ms)
{
    s_list_wait_ms.store(ms < 0 ? 0 : ms);
}

int displayinfo_list_wait()
{
    return s_list_wait_ms.load();
}

void displayinfo_set_list_refresh(int ms)
{
    s_list_refresh_ms.store(ms < 0 ? 0 : ms);
}

int displayinfo_list_refresh()
{
    return s_list_refresh_ms.load();
}

int displayinfo_format_taskstate(char *buf, int state, int id)
{
    // 32 bytes hold the text for any two 32-bit integers up to state 999.
    snprintf(buf, 32, "task?state=%d&id=%d", state, id);
    return 1;
}

static void close_notify_socket()
{
    if (displayinfo_socket >= 0) {
        shutdown(displayinfo_socket, SHUT_RDWR);
        close(displayinfo_socket);
        displayinfo_socket = -1;
    }
}

int displayinfo_send_to_server(const char *buf, int len)
{
    if (buf == nullptr || len < 0)
        return 0;

    char ip[sizeof(g_global.serverIp)];
    memcpy(ip, g_global.serverIp, sizeof(ip));
    ip[sizeof(ip) - 1] = 0;
    sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_port = htons(DISPLAYINFO_TASK_PORT);
    if (inet_pton(AF_INET, ip, &to.sin_addr) != 1)
        return 0;

    if (displayinfo_socket < 0) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        linger lg;
        lg.l_onoff = 1;
        lg.l_linger = 5;
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
        displayinfo_socket = fd;
    }

    ssize_t n = sendto(displayinfo_socket, buf, static_cast<size_t>(len), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    if (n != len) {
        close_notify_socket();
        return 0;
    }
    return 1;
}

int displayinfo_stop_call()
{
    playerctrl_stop_play();
    return 1;
}

int displayinfo_stop_speech()
{
    playerctrl_stop_play();
    return 1;
}

int displayinfo_send_selectlist(int type, selectlist_data *list)
{
    udpclient_send_selectlist(type, list);
    return 1;
}

int displayinfo_request_speech(int terminalid)
{
    udpclient_send_selectitem(SELECT_SPEECH, 4, terminalid);
    return 1;
}

int displayinfo_dummy()
{
    return 0;
}

int displayinfo_notify_socket()
{
    return displayinfo_socket;
}
