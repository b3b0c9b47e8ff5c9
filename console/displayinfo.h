// displayinfo: the console's bridge to its terminal core.
//
// The core's UDP thread stores every display-list chunk the server sends into
// the display-list store of g_global (displayinfo_store_displaylist); the
// console's pages ask for a list and get it when it has come, on the GUI
// thread, through DisplayListWatch and DisplayListFeed.
// The task notification is one UDP datagram to the server's port 8886, sent
// from a socket of the bridge's own (GUI thread only), to the address read
// from the server's row of serverbaseparam and to no other. That address is
// read by each start inside its transaction and by the System Information
// page with its figures, never by the other pages' refreshes.
// The remaining
// functions are thin wrappers over core requests used by the pages.
#ifndef KORVANE_CONSOLE_DISPLAYINFO_H
#define KORVANE_CONSOLE_DISPLAYINFO_H

#include <QByteArray>
#include <QList>
#include <QString>

struct displaylist_data;
struct selectlist_data;
struct DisplayListStore;

// Display lists the console asks the server for.
enum {
    DISPLAYINFO_MAX_TOTAL = 1024,     // most rows the store keeps of one list
    DISPLAYINFO_MAX_CHUNK = 31,       // most entries one chunk carries
    DISPLAYINFO_TASK_PORT = 8886      // server port of the task notification
};

// One row as the pages copy it out of the store.
struct DisplayInfoEntry {
    QString name;
    int id = 0;
    int flag = 0;   // the flag byte widened with its sign
};

// Stores one chunk (UDP thread). 1 for a well-formed chunk (taken into the
// answer being collected, or passed over when it does not go on with it:
// displayliststore.h), 0 refused; a chunk that completes an answer calls the
// store's completion hook.
int displayinfo_store_displaylist(const displaylist_data *chunk);

// The same on a given store (displayinfo_store.cpp, Qt Core only).
int displayinfo_store_chunk(DisplayListStore *store, const displaylist_data *chunk);
// Appends the rows of the last whole answer of list `listno` (none before
// the first): from row 0 up to the first empty name, never past its total.
// An answer being collected meanwhile is not read. The caller holds
// store->mutex.
void displayinfo_copy_rows(const DisplayListStore *store, int listno, QList<DisplayInfoEntry> *out);

// How long a requested list may go without any of its answer, in
// milliseconds (default 5000): counted from the request and again from each
// chunk that takes the answer further in order, within the answer's bound
// (DisplayListWatch::answerBound); until then the request counts as on its
// way, after it as not answered.
void displayinfo_set_list_wait(int ms);
int displayinfo_list_wait();
// How often an open list asks again, in milliseconds (default 10000, the main
// window's refresh period): a chooser whose request was not answered asks
// again this long after the list's last request.
void displayinfo_set_list_refresh(int ms);
int displayinfo_list_refresh();

// Writes "task?state=%d&id=%d" into buf (at least 32 bytes); returns 1.
int displayinfo_format_taskstate(char *buf, int state, int id);
// Sends the first len bytes of buf as one datagram to the notification
// target, port 8886: the target as it stands, which the start read inside
// its transaction (displayinfo_take_target); it is never read here, so the
// database failing after a start's COMMIT cannot keep the start from being
// announced. When no target is known, nothing is sent and the operator is
// told why (one box). 1 sent; 0 not sent (a failed send closes the socket
// and the next call opens a new one).
int displayinfo_send_to_server(const char *buf, int len);

// The notification target: the broadcast server's address as last read
// from serverbaseparam.ip (serverrow_read), never the login's address
// (QGlobal::serverIp: the database's and the core's server). GUI thread.
//
// Takes `ip` as the target, read now (the reader of the server's row; tests).
void displayinfo_set_target(const QByteArray &ip);
// The target, "" when none has been read.
QByteArray displayinfo_target();
// No target known any more (tests).
void displayinfo_forget_target();
// Reads the target from the server's row now, quietly as a refresh does (a
// database trouble already shown is not shown again). True when the row was
// read whole with a well-formed address, which is then the target.
bool displayinfo_read_target();
// Reads the target from the server's row now, as a step of the operator's
// press: a start reads it inside its own transaction, so that it announces
// itself to the server's address as it stands at the COMMIT (another client
// may have moved the server a moment before). False, after a box that says
// why (the database layer's own first, as for any step of the press), when
// the row could not be read whole with a well-formed address; the start is
// then undone.
bool displayinfo_take_target();

int displayinfo_stop_call();
int displayinfo_stop_speech();
int displayinfo_send_selectlist(int type, selectlist_data *list);
int displayinfo_request_speech(int terminalid);
int displayinfo_dummy();

// The notification socket, -1 when none is open (tests only).
int displayinfo_notify_socket();

#endif
