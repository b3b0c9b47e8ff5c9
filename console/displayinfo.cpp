// displayinfo: the console's bridge to its terminal core.
//
// Threads: displayinfo_store_displaylist runs on the core's UDP thread and is
// the only writer of the display-list store; everything else runs on the GUI
// thread. Every access to the store is under its mutex.
#include "displayinfo.h"

#include "qdbmanager.h"
#include "qglobal.h"
#include "serverrow.h"
#include "core/cmdpacket.h"
#include "core/playerctrl.h"
#include "core/udpclient.h"

#include <QCoreApplication>
#include <QMessageBox>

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

// The notification target (GUI thread only): the address last read from the
// server's row ("" none).
static QByteArray s_target;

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

void displayinfo_set_target(const QByteArray &ip)
{
    s_target = ip.left(15);
}

QByteArray displayinfo_target()
{
    return s_target;
}

void displayinfo_forget_target()
{
    s_target.clear();
}

bool displayinfo_read_target()
{
    // A reading on the side of what the operator asked for: a database
    // trouble is shown once, as the timed refresh shows it.
    QDBManager::RefreshScope quiet(g_global.db);
    ServerRow row;
    return serverrow_read(&row) == ServerRowRead::Whole && !row.ip.isEmpty();
}

bool displayinfo_take_target()
{
    ServerRow row;
    if (serverrow_read(&row) == ServerRowRead::Whole && !row.ip.isEmpty())
        return true;
    g_global.messageBox(QCoreApplication::translate(
                            "displayinfo", "The address of the broadcast server could not be read from the database."),
                        QMessageBox::Critical);
    return false;
}

int displayinfo_send_to_server(const char *buf, int len)
{
    if (buf == nullptr || len < 0)
        return 0;

    // Only to the address read from the server's row, as the start checked
    // it before it wrote its rows: no reading here, which could fail after
    // the rows are written and leave a start unannounced.
    if (s_target.isEmpty()) {
        g_global.messageBox(QCoreApplication::translate(
                                "displayinfo", "The address of the broadcast server could not be read from the database."),
                            QMessageBox::Critical);
        return 0;
    }
    char ip[16];
    memset(ip, 0, sizeof(ip));
    memcpy(ip, s_target.constData(), qMin<size_t>(static_cast<size_t>(s_target.size()), sizeof(ip) - 1));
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
