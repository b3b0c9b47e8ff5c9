// QDBSocketWaiter: waits from the event loop for what a non-blocking call
// of the client library (MYSQL_OPT_NONBLOCK) asks for: its connection's
// socket readable or writable (socket notifiers), or the library's own
// time-out (a timer). It holds nothing: the event loop runs meanwhile, and
// happened() says what came, once per wait.
// One wait at a time; GUI thread only. Used by QDBConnector (the console's
// sessions) and QDBSessionEnder (the ending of lost sessions).
#ifndef KORVANE_QDBSOCKETWAITER_H
#define KORVANE_QDBSOCKETWAITER_H

#include <QObject>
#include <QTimer>

#include <mysql.h>

class QSocketNotifier;

class QDBSocketWaiter : public QObject
{
    Q_OBJECT

public:
    explicit QDBSocketWaiter(QObject *parent = nullptr);
    ~QDBSocketWaiter() override;

    // Waits for what `status` (MYSQL_WAIT_* bits of a call on `m`) asks;
    // new notifiers when `m`'s socket is not the one waited on before.
    void wait(MYSQL *m, int status);
    // Stops waiting; the notifiers stay for the next wait on their socket.
    void disarm();
    // Stops waiting and lets go of the socket (before it is closed).
    void drop();

signals:
    // What a wait met (MYSQL_WAIT_READ, _WRITE or _TIMEOUT); the waiter is
    // disarmed by then.
    void happened(int events);

private:
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer m_libraryTimer;   // the library's own time-out of the current wait
};

#endif
