// QDBSessionEnder: ends the console's lost sessions on the server, beside
// the console's own session and never on it, from the event loop.
//
// A lost session is one the console gave up on (a time-out, a cut link)
// while the server may still run it, its transaction holding rows. Its
// first ending, at the moment of the loss, is QDBManager's (inside the
// failed statement's own wait); one that could not be ended then is
// remembered here by the user lock it took at connect (a random name), at
// most kKept of them, the oldest given up first (with a log line).
//
// An attempt ends all the remembered ones from a side connection of its own
// (QDBSideConnection), in the client library's non-blocking steps, each
// waited for from the event loop (QDBSocketWaiter) and bounded by the read
// time-out (the connect by the connect time-out plus the read time-out): a
// slow server still gets through, a silent one costs the attempt, never the
// window. For each session:
//   - IS_USED_LOCK(its lock): NULL means nobody holds it any more (the
//     session ended by itself, or a restarted server): forgotten with an
//     info line;
//   - otherwise its holder, and only it, is ended (KILL CONNECTION), unless
//     it is the console's current session (asked for at the moment of the
//     KILL): that one is never ended;
// then the ended ones are looked for in the server's process list, every
// kCheckEveryMs from a timer, for at most kEndWaitMs or the read time-out,
// whichever is longer: gone, one info line each ("has ended on the
// server"); still there when the wait ran out, a warning (the server is
// still undoing its work) and forgotten.
// A session whose step fails or runs out of time stays remembered (a
// warning, "could not be ended"), and so do those after it in the attempt
// when the link is gone; a session ended whose going could not be seen
// stays too (found gone at the next attempt). The next attempt comes after
// a back-off (kFirstRetryMs, doubling up to kLastRetryMs) and at once when
// the console takes up a new session (tryNow), until nothing is remembered.
// stop() drops an attempt on its way (its socket shut down, nothing waited
// for) and the next; what is remembered stays for the next tryNow().
// GUI thread only.
#ifndef KORVANE_QDBSESSIONENDER_H
#define KORVANE_QDBSESSIONENDER_H

#include "qdbsideconnection.h"
#include "qdbsocketwaiter.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>
#include <vector>

// A lost session, found on the server by the user lock it holds.
struct QDBLostSession {
    QByteArray lock;
    unsigned long id = 0;   // its session number, for the log
};

// Where the server is and the bounds of each step, in seconds.
struct QDBEndParams {
    QDBServer server;
    unsigned int connectTimeout = 0;
    unsigned int readTimeout = 0;
};

class QDBSessionEnder : public QObject
{
    Q_OBJECT

public:
    static constexpr int kKept = 16;
    static constexpr int kEndWaitMs = 2000;
    static constexpr int kCheckEveryMs = 50;
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLastRetryMs = 30000;

    // `params` is asked at the start of each attempt; `self` at each KILL
    // for the console's current session (0: none).
    QDBSessionEnder(std::function<QDBEndParams()> params, std::function<unsigned long()> self,
                    QObject *parent = nullptr);
    ~QDBSessionEnder() override;

    // Remembers `session` and has it ended after the back-off.
    void remember(const QDBLostSession &session);
    // The console took up a new session: an attempt now (unless one is on
    // its way), the back-off from its start.
    void tryNow();
    void stop();

    int remembered() const { return int(m_lost.size()); }
    bool isRunning() const { return m_phase != Idle; }

private:
    enum Phase { Idle, Connecting, Asking, Killing, Checking, Pausing };

    void attempt();
    // Starts the step `phase` (a statement `sql`, or the connect when empty).
    void step(Phase phase, const QByteArray &sql = QByteArray());
    void follow(int status);
    void stepDone();
    void askNext();
    void checkGone();
    // The link is gone (or a step ran out): the attempt ends, the session
    // at hand and the ones after it are kept.
    void linkFailed(unsigned int error, bool outOfTime);
    // Ends the attempt: what is left gets the back-off.
    void finish();
    void forget(const QByteArray &lock);
    // The next attempt after the back-off, which doubles each time (none
    // when nothing is left).
    void scheduleNext();
    // How long the ended sessions are looked for in the process list.
    qint64 leaveMs() const;

    std::function<QDBEndParams()> m_params;
    std::function<unsigned long()> m_self;
    // Remembered, the oldest first.
    std::vector<QDBLostSession> m_lost;
    // The attempt on its way: the sessions it ends, the one at hand, the
    // ones ended (with their holder) and the wait for them to go.
    std::vector<QDBLostSession> m_batch;
    size_t m_next = 0;
    std::vector<std::pair<QDBLostSession, qulonglong>> m_killed;
    QByteArray m_checkSql;
    QDeadlineTimer m_leave;
    QDBEndParams m_bounds;
    Phase m_phase = Idle;
    QDBSideConnection m_side;
    QDBSocketWaiter m_waiter;
    QTimer m_stepTimer;      // the step on its way, at most
    QTimer m_pause;          // between two looks at the process list
    QTimer m_retry;          // the next attempt
    int m_retryMs = kFirstRetryMs;
};

#endif
