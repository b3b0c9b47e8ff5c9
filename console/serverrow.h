// serverrow: the broadcast server's row of table serverbaseparam, read in
// one place for everything the console takes from it: the System
// Information page's figures and the task notification's target.
//
// A reading is good only when it read the server's row whole: a failed
// database step, no row at all, or a row with a text longer than its buffer
// (the row is not read whole, and a row after it cannot stand for it) is a
// failed reading, of which nothing is taken. With several rows the last one
// is the server's. A good reading whose address is a well-formed IPv4
// address makes it the notification target (displayinfo_set_target).
// GUI thread only (through g_global.db).
#ifndef KORVANE_CONSOLE_SERVERROW_H
#define KORVANE_CONSOLE_SERVERROW_H

#include <QByteArray>
#include <QString>

// How a reading went.
enum class ServerRowRead {
    Whole,     // the server's row read whole
    Failed,    // a database step failed (the database layer has said so)
    NoRow,     // the table holds no row
    Cut        // a row could not be read whole
};

// The figures of the row as the page shows them.
struct ServerRow {
    enum { Texts = 9 };
    bool normal = false;       // workstate nonzero (a NULL state is not)
    // connection count, task count, bandwidth, name, address, UDP port,
    // HTTP port, most connections, most bandwidth: "" for NULL
    QString texts[Texts];
    QByteArray ip;             // the address when it is a well-formed IPv4 address, else ""
    int controlPort = 0;       // the second udpport column when 1..65535, else 0
};

// Reads the row into *row (untouched unless Whole).
ServerRowRead serverrow_read(ServerRow *row);

#endif
