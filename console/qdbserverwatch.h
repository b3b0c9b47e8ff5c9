// QDBServerWatch: finds out, without holding the GUI thread, whether a
// database server that stopped answering answers again.
//
// QDBManager starts the watch when the server has let a wait run out (a
// connect, or the second connection that ends a lost session) and asks it
// before every connect: while it watches, the server counts as silent. The
// watch then keeps one probe on its way: a real log-in with the console's
// account on a side connection (QDBSideConnection), driven from the event
// loop by socket notifiers and timers. A probe that has not got through
// after kProbeMs is dropped; one that failed, or was dropped, is followed by
// the next one, kRetryMs after its own start at the earliest. The first
// probe that the server answers
// (logged in, or refused by the server itself) ends the watch and emits
// answered().
//
// An operator's action need not wait for the next probe: check() tries the
// server at once, for a bounded time, on the calling thread.
//
// Each probe is a full log-in, not a bare look at the server's greeting:
// a server counts the connections that end in the middle of their
// handshake against the client's host (max_connect_errors), and one
// connection that logs in clears that count again. Probes are few (one
// every kProbeMs at most while the server is silent) and are ended with the
// library's quit once logged in.
// GUI thread only.
#ifndef KORVANE_QDBSERVERWATCH_H
#define KORVANE_QDBSERVERWATCH_H

#include "qdbsideconnection.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;

class QDBServerWatch : public QObject
{
    Q_OBJECT

public:
    // How long one probe may take, and the least time from the start of one
    // probe to the start of the next.
    static constexpr int kProbeMs = 20000;
    static constexpr int kRetryMs = 2000;

    // `server` says where the server is and how to log in, at each probe.
    explicit QDBServerWatch(std::function<QDBServer()> server, QObject *parent = nullptr);
    ~QDBServerWatch() override;

    // True from watch() until the server answers or stop().
    bool isWatching() const { return m_watching; }
    // The server has not answered: probe it until it does. Nothing when
    // already watching.
    void watch();
    void stop();
    // Tries the server now, for at most `ms` milliseconds; true when it
    // answers (the watch then ends, without answered()).
    bool check(int ms);

signals:
    // A probe got an answer; the watch has ended.
    void answered();

private:
    void probe();
    // Waits for what the probe's library call asks, or ends the probe.
    void follow(int status);
    void resumeProbe(int events);
    void probeAgain();
    void dropProbeNotifiers();
    void dropProbe();

    std::function<QDBServer()> m_server;
    std::unique_ptr<QDBSideConnection> m_probe;
    QSocketNotifier *m_read = nullptr;
    QSocketNotifier *m_write = nullptr;
    QTimer m_libraryTimer;   // the library's own time-out of the current wait
    QTimer m_probeTimer;     // kProbeMs for the whole probe
    QTimer m_retryTimer;     // the pause before the next probe
    QElapsedTimer m_probeStarted;
    bool m_watching = false;
};

#endif
