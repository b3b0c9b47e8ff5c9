// QDBConnector: opens the console's database sessions. QDBManager asks it
// for a session whenever it has none.
//
// A session is a connection that has logged in and been set up: character
// set utf8mb4, the session's user lock (a random name that lets a lost
// session be found and ended from a second connection) and its limits
// (statement time and lock waits below the console's read time-out, and
// how long it may sit idle inside a transaction). A server that refuses the
// limit on idle transactions is asked instead for the session's ordinary
// wait_timeout, which QDBManager lowers while a transaction is open. The
// whole of it runs on the client library's non-blocking calls
// (MYSQL_OPT_NONBLOCK), in steps: each step says what the library waits for
// (the socket readable or writable, or its own time-out), and the connector
// waits for that either
//   - from the event loop (socket notifiers and timers): a connect in the
//     background, which holds nothing, or
//   - on the calling thread with poll(), for a bounded time: an operator's
//     action waiting a moment for the connect on its way, or the log-in,
//     which waits for its connect as the operator asked.
// Once set up, the session is handed over (take()); the statements on it
// use the library's ordinary blocking calls, which the non-blocking option
// leaves working.
//
// In the background, from want() until a session is ready:
//   - one connect at a time; each has kBudgetMs at least (the connect
//     time-out when that is longer) for all of it, greeting and set-up
//     included, so a server slow to greet still gets through;
//   - one that failed is followed by the next kRetryMs after its own start
//     at the earliest: a server that refuses is not asked in a loop, one
//     that let a connect wait (and may have just come back) is asked again
//     at once;
//   - the first failure of an outage is logged (error numbers only, never
//     the account), and so is the session that ends it.
// GUI thread only.
#ifndef KORVANE_QDBCONNECTOR_H
#define KORVANE_QDBCONNECTOR_H

#include "qdbsideconnection.h"
#include "qdbsocketwaiter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <mysql.h>

#include <functional>
#include <utility>
#include <vector>

// What a session needs: where the server is, the account and database, the
// library's waits (seconds) and the limits the session sets on the server.
struct QDBSessionParams {
    QDBServer server;
    const char *dbname = nullptr;
    unsigned int connectTimeout = 0;   // the log-in's connect; the background's is longer
    unsigned int readTimeout = 0;
    unsigned int writeTimeout = 0;
    unsigned int statementLimitMs = 0;
    unsigned int lockWaitSeconds = 0;
    unsigned int idleTransactionSeconds = 0;   // the server ends a session idle this long in a transaction
};

// Errors after which a connection is of no further use.
bool qdb_connection_lost(unsigned int error);

class QDBConnector : public QObject
{
    Q_OBJECT

public:
    static constexpr int kBudgetMs = 20000;
    static constexpr int kRetryMs = 2000;

    explicit QDBConnector(std::function<QDBSessionParams()> params, QObject *parent = nullptr);
    ~QDBConnector() override;

    // Keeps a connect on its way in the background until a session is
    // ready. Nothing when one is on its way, pausing before the next, or
    // ready.
    void want();
    // For an operator's action: waits on this thread, at most `ms`, for the
    // connect on its way (one is started at once when none is). True when a
    // session is ready; otherwise the connect goes on in the background.
    bool wait(int ms);
    // For the log-in: drops whatever is on its way and connects on this
    // thread, each wait bounded by the library's time-outs (the connect
    // time-out for reaching and greeting). True when a session is ready.
    // Nothing follows a failure.
    bool connectNow();
    // Drops the connect on its way, the pause before the next and a session
    // not yet taken; want() ends.
    void stop();
    // The server or account changed: settings the old server did not know
    // are tried again.
    void forgetServer() { m_unknownSettings.clear(); }

    bool isReady() const { return m_phase == Ready; }
    // The ready session, with the name of the user lock it holds ("" when
    // the server would not give it one) and, when the server refused the
    // limit on idle transactions, the session's ordinary wait_timeout in
    // seconds (0: the server takes the limit); the caller owns the handle
    // (to be ended with mysql_close). Null when none is ready.
    MYSQL *take(QByteArray *lockName, unsigned int *ordinaryWait = nullptr);
    // The error number of the last failed connect (0: none).
    unsigned int error() const { return m_error; }

signals:
    // A background connect has a session ready (take() it).
    void ready();

private:
    enum Phase { Idle, Connecting, Querying, Storing, Ready };

    // A background connect's library time-out for reaching and greeting,
    // and its budget for all of it.
    unsigned int backgroundSeconds() const;
    qint64 budgetMs() const;
    // Starts a connect whose every wait, greeting included, the library
    // bounds by `connectSeconds`; returns what it waits for first.
    int begin(unsigned int connectSeconds);
    // Resumes the current step with `events` and goes on through the
    // set-up as far as it can without waiting; returns what it waits for
    // next, 0 when the connect is over (Ready, or Idle after a failure).
    int resume(int events);
    int advance(int status);
    // The next set-up statement (or Ready when all are done).
    int nextStatement();
    // A set-up statement failed: false when the connection is lost with it.
    bool statementFailed(unsigned int error);
    void statementDone(const QByteArray &value, bool isNull);
    // Ends the connect on its way at once (its socket shut down first).
    void abandon();
    void failed(unsigned int error, bool outOfTime);
    // Background: waits for what `status` asks, or handles the end.
    void follow(int status);
    void onBudget();

    std::function<QDBSessionParams()> m_params;
    MYSQL *m_mysql = nullptr;          // the connect on its way or the ready session
    MYSQL *m_connectResult = nullptr;
    Phase m_phase = Idle;
    int m_status = 0;                  // what the step on its way waits for
    int m_step = 0;                    // the set-up statement on its way
    int m_queryFailed = 0;
    MYSQL_RES *m_result = nullptr;
    QByteArray m_lockName;             // asked for by this connect
    QByteArray m_sessionLock;          // granted: "" until then, or when refused
    // The session's settings (name, value), the set-up statements after the lock.
    std::vector<std::pair<QByteArray, QByteArray>> m_settings;
    QDBSessionParams m_session;        // of the connect on its way
    QSet<QByteArray> m_unknownSettings;
    // This connect's limit on idle transactions was refused (or skipped as
    // unknown): the session's wait_timeout is read after the settings.
    bool m_idleRefused = false;
    unsigned int m_ordinaryWait = 0;   // read then, in seconds
    bool m_background = false;         // driven from the event loop
    bool m_wanted = false;
    bool m_outage = false;             // a background connect failed since the last session
    int m_tries = 0;
    unsigned int m_error = 0;
    QElapsedTimer m_started;
    QDBSocketWaiter m_waiter;          // the current step's wait, from the event loop
    QTimer m_budgetTimer;              // the whole background connect
    QTimer m_retryTimer;               // the pause before the next
};

#endif
