// QDBManager: the console's one connection to the server's database
// "audioserver" (MariaDB Connector/C), used on the GUI thread only. At most
// one prepared statement is open at a time. Every step that fails shows a
// Critical box through QGlobal::messageBox and returns 0.
//
// Statement pattern (every caller follows it):
//   1. statement text in a zero-filled 255-byte buffer; only integers are
//      ever printed into it;
//   2. one zero-filled MYSQL_BIND per "?": integers MYSQL_TYPE_LONG on an
//      int32 (bindInt), texts MYSQL_TYPE_STRING on a 255-byte array with
//      length (bindText into a TextParam);
//   3. one zero-filled MYSQL_BIND per result column (integers into int32
//      with bindInt, texts into 255-byte arrays, buffer_length 255, with
//      bindTextResult);
//   4. prepare(), execute();
//   5. queries: bindResult(), numRows() when needed, fetch() per row;
//      changes: affectedRows();
//   6. closeStmt() on every path.
//
// Result columns are handled explicitly after every fetch:
//   - a NULL value clears its buffer (0 for a number, "" for a text) and
//     sets the caller's is_null indicator when one is given, so no value of
//     an earlier row is ever left behind;
//   - a text longer than its buffer is cut to the buffer (at a UTF-8
//     character boundary, NUL-terminated), the row is still delivered, and
//     rowTruncated() reports it; the fetch loop does not end early.
// No bound value, password or digest is ever written to a log.
//
// Faults of the server never hang the console or flood it with boxes:
//   - connect, read and write time-outs (setTimeouts, defaults 5, 10 and
//     10 seconds) bound every call into the client library;
//   - a lost connection (server gone, lost during a query, killed, shut
//     down, or a time-out) is marked closed at once. Nothing is retried on
//     its own: the failed step returns 0 like any other failure;
//   - only the log-in's connect (connectDB) waits on the GUI thread, as the
//     operator asked. After it, every new session comes from a QDBConnector
//     that connects and sets the session up from the event loop, whatever
//     the server does meanwhile (refuses, cuts, stays silent, greets late,
//     cannot be reached). From a lost connection until then the console has
//     no session: a statement inside a RefreshScope fails at once, one of an
//     operator's action waits at most kCheckMs for the connect on its way
//     (or starts one) and fails after that. A session the connector has
//     ready replaces the lost one from the event loop, quietly, but never
//     while a box is up (a step waits behind it for the operator) nor while
//     a transaction is open;
//   - statements run inside a RefreshScope (the timed refreshes, the
//     terminal selector's own loads) show at most one box per failing
//     statement, and one box for a whole outage: a trouble already shown is
//     only logged until the statement (or a connect) succeeds again. The
//     operator's own actions always get their boxes, and an outage the
//     operator has been told of is not told again by a refresh.
//   - statements run inside a PressScope (one press of the operator that
//     reads or writes several times) show one box for the whole press:
//     the first failure's; the page's own message follows it. A press that
//     comes right behind a refresh's box on the lost connection (made while
//     the refresh held the window waiting on the lost session) shows none
//     for its failed reconnect: that box was its message;
//   - the connection's character set is utf8mb4, so texts outside the Basic
//     Multilingual Plane keep their characters.
//
// Statements the console gives up on end on the server too. The server
// does not notice a connection its client stopped listening to while a
// statement of it waits for a lock: it would go on waiting, keep every row
// its transaction holds, and once it got the lock carry out a write the
// operator was told had failed. So:
//   - every session carries limits of its own, set at connect: the
//     statement ends on the server (max_statement_time on MariaDB,
//     max_execution_time for queries on MySQL) and waits for a row or table
//     lock (innodb_lock_wait_timeout, lock_wait_timeout) for less time than
//     the console waits for its answer. Such an end is an ordinary failed
//     statement: the connection stays, and a transaction is rolled back by
//     its caller. A session that sits idle inside a transaction for one
//     read time-out (less kEndSeconds) is ended by the server and its
//     transaction undone, so a console whose link goes silent
//     mid-transaction, or whose machine dies, holds no row for the other
//     consoles longer than that; a session idle between two transactions
//     keeps going. MariaDB 10.3 and later take idle_transaction_timeout,
//     set at connect (nothing more per transaction). A server that refuses
//     it (MySQL 8, older MariaDB) gets the same bound from wait_timeout:
//     its ordinary value is read at connect, begin() lowers it before the
//     START TRANSACTION, and commit() and rollback() put it back once the
//     transaction has ended (also after a failed COMMIT); a session whose
//     value cannot be put back is closed, so none with the lowered value
//     outlives its transaction. Only the time between two statements
//     counts, and nothing of the console waits there. Any other setting
//     the server does not know is skipped with a log line;
//   - the library waits for an answer kEndSeconds less than the read and
//     write time-outs, and when it gives up anyway (the server slow or
//     stalled, the network cut) the lost session is ended from a second
//     connection (KILL CONNECTION) before the failure is reported; the
//     server then undoes its transaction. The session is found by a user
//     lock with a random name that it takes at connect, so a restarted
//     server, whose session numbers start anew, never has another client's
//     session ended. The second connection has kEndSeconds in all to reach
//     the server, find the session and end it (so a hung, unreachable or
//     slow server freezes the console no longer than the time-out), then up
//     to kEndWaitMs for the session to leave the server's process list,
//     which it does only after its transaction has been undone;
//   - a lost session that could not be ended then (no second connection,
//     no answer in time, any failure of the ending) is remembered by its
//     lock (at most kLostKept, the oldest given up first) and ended later
//     by QDBSessionEnder, beside the console's session and never on it:
//     from a side connection of its own, in the library's non-blocking
//     steps driven from the event loop, each step (the connect, finding the
//     holder of the lock, the KILL, each look at the process list) bounded
//     by the read time-out, the wait for the session to leave the process
//     list polled from a timer (kEndWaitMs, or the read time-out when
//     longer). Nothing of it waits on the window, and a new session is
//     taken up and used at once, whatever the ending does. The holder of
//     each lock is ended, never another session and never the console's
//     current one. A lock nobody holds any more (the session ended by
//     itself, or with a restarted server) is forgotten with an info line;
//     an ending that fails or runs out is tried again after a back-off
//     (1 s, doubling up to 30 s) and at once when the console takes up a
//     new session, until the lock is free. Closing the database (or
//     pointing it at another server) drops an ending on its way; what it
//     had to end is taken up again with the next session.
//
// Transactions: begin() starts one (connecting first when needed),
// commit() or rollback() ends it. While one is open a lost connection is not
// replaced: prepare() fails instead of running the statement outside the
// transaction.
// A transaction holds row locks that the broadcast server and other consoles
// wait for, so nothing waits for the operator while one is open: the boxes of
// its failures are held (see QGlobal::messageBox) and shown when it has
// ended, and transactionEnded() says when that is. A transaction that cannot
// be ended by a ROLLBACK (a lost connection, a ROLLBACK that fails) ends by
// closing the connection. By then its session on the server has been ended
// (above), so other writers wait for its rows no longer than the console
// waited for its statement. A server that cannot be reached at that moment
// keeps the session, and its rows, until the ender gets through to it
// (above).
#ifndef KORVANE_QDBMANAGER_H
#define KORVANE_QDBMANAGER_H

#include "qdbconnector.h"
#include "qdbsessionender.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <mysql.h>

#include <functional>
#include <vector>

class QDBManager : public QObject
{
    Q_OBJECT

public:
    // Size of every text buffer bound to a statement (parameter or result).
    static constexpr unsigned long kTextBuffer = 255;
    // Size of the user and password members: 255 bytes and a NUL.
    static constexpr int kAccountText = 256;
    // Time-outs in seconds when none are set.
    static constexpr unsigned int kDefaultConnectTimeout = 5;
    static constexpr unsigned int kDefaultReadTimeout = 10;
    static constexpr unsigned int kDefaultWriteTimeout = 10;
    // Seconds of the read and write time-outs kept back for ending a lost
    // session on the server (the second connection's time-outs), and how
    // long it waits for the session to be gone once the server took the
    // KILL. Time-outs of 1 s keep nothing back.
    static constexpr unsigned int kEndSeconds = 1;
    static constexpr int kEndWaitMs = QDBSessionEnder::kEndWaitMs;
    // Lost sessions remembered for ending later, at most.
    static constexpr int kLostKept = QDBSessionEnder::kKept;
    // How long an operator's statement waits for a new session before it
    // fails, and how soon a session put off by a box or a transaction is
    // taken up again.
    static constexpr int kCheckMs = 1000;
    static constexpr int kReconnectRetryMs = 500;

    // While one exists, the manager's failures are those of a timed
    // refresh: a trouble already shown is not shown again (see above).
    // Scopes nest.
    class RefreshScope
    {
    public:
        explicit RefreshScope(QDBManager &db);
        ~RefreshScope();
        RefreshScope(const RefreshScope &) = delete;
        RefreshScope &operator=(const RefreshScope &) = delete;

    private:
        QDBManager &m_db;
    };

    // While one exists, the manager's failures are those of one press of
    // the operator: the first failure shows its box, every later one of the
    // same press is only logged (the page then says in its own words what
    // could not be done). Unlike a refresh, a press always gets that one
    // box, whatever was shown before, except right behind a refresh's box
    // on the lost connection, with no refresh or statement in between: the
    // press was made while that refresh held the window on the lost
    // session, and a failed reconnect of the press is the same message
    // (logged only). Scopes nest; the outermost one is the press.
    class PressScope
    {
    public:
        explicit PressScope(QDBManager &db);
        ~PressScope();
        PressScope(const PressScope &) = delete;
        PressScope &operator=(const PressScope &) = delete;

    private:
        QDBManager &m_db;
    };

    // A text parameter: a 255-byte buffer holding at most 254 bytes and a
    // NUL, with the length the library reads.
    struct TextParam {
        char data[kTextBuffer];
        unsigned long length;
    };

    // Zero-fills `b` and binds it to the 32-bit integer `value`
    // (MYSQL_TYPE_LONG), with the optional NULL and length indicators.
    static void bindInt(MYSQL_BIND &b, int *value, my_bool *isNull = nullptr,
                        unsigned long *length = nullptr);
    // Zero-fills `t` and `b`, copies at most 254 bytes of `text` into `t`
    // and binds `b` to it as a MYSQL_TYPE_STRING parameter.
    static void bindText(MYSQL_BIND &b, TextParam &t, const QByteArray &text);
    // Zero-fills `b` and binds it as a MYSQL_TYPE_STRING result into the
    // caller's `buffer` (buffer_length 255), with the optional length and
    // NULL indicators.
    static void bindTextResult(MYSQL_BIND &b, char *buffer, unsigned long *length,
                               my_bool *isNull);

    QDBManager();
    ~QDBManager() override;

    // Connection parameters for the next session; host and dbname are
    // cut to 15 characters, user and passwd to 255 bytes (callers refuse
    // longer ones). A null text is taken as empty (a null unixSocket means
    // none).
    void setParams(const char *host, const char *user, const char *passwd,
                   const char *dbname, unsigned int port, const char *unixSocket,
                   unsigned long clientFlag);

    // Time-outs in seconds for the next session; 0 keeps the default.
    void setTimeouts(unsigned int connectSeconds, unsigned int readSeconds,
                     unsigned int writeSeconds);
    // How long, in milliseconds, the server lets a statement of the next
    // connection run, and in seconds how long it lets it wait for a lock:
    // both below the read time-out less kEndSeconds.
    unsigned int statementLimitMs() const;
    unsigned int lockWaitSeconds() const;
    // How long, in seconds, the server lets a session sit idle inside a
    // transaction before it ends it: the read time-out less kEndSeconds. A
    // step that waits on something else with a transaction open (the
    // broadcast server's list) ends its wait well within it.
    unsigned int idleTransactionSeconds() const;

    // The log-in's connect: on this thread, within the connect time-out.
    // The session it opens is kept from then on (see above).
    int connectDB();
    int closeDB();

    int prepare(const char *sql, unsigned long length, MYSQL_BIND *params, int count);
    int execute();
    int bindResult(MYSQL_BIND *results, int count);
    int numRows();
    bool fetch();
    int affectedRows();
    int closeStmt();
    int query(const char *sql);

    // See "Transactions" above. rollback() shows nothing of its own: the
    // failure that led to it has been said already (and its box is shown
    // once the transaction has ended). A failed commit() rolls back.
    int begin();
    int commit();
    void rollback();
    bool inTransaction() const { return m_transaction; }

    // The AUTO_INCREMENT id generated by the last execution of the current
    // statement (mysql_stmt_insert_id); 0 when there is none.
    unsigned long long insertId();
    // True when the row of the last successful fetch() had a value longer
    // than its result buffer (the buffer holds the cut text).
    bool rowTruncated() const { return m_truncated; }
    // True when the last fetch() ended with an error rather than at the end
    // of the rows.
    bool fetchFailed() const { return m_fetchError; }
    bool isConnected() const { return connected != 0; }

signals:
    // A transaction has ended (committed, rolled back or gone with its
    // connection); boxes held while it was open may be shown now.
    void transactionEnded();
    // A new session has been taken up after a lost one.
    void sessionTakenUp();

public:
    MYSQL *mysql;            // the session's handle; null when there is none
    MYSQL_STMT *stmt;
    MYSQL_RES *meta;
    char host[16];
    char user[kAccountText];
    char passwd[kAccountText];
    char dbname[16];
    unsigned int port;
    const char *unixSocket;
    unsigned long clientFlag;
    int connected;
    unsigned int connectTimeout;
    unsigned int readTimeout;
    unsigned int writeTimeout;

private:
    // Per result column: where the caller's value goes and the indicators
    // the library fills. The library keeps pointers into `columns`, so it is
    // only resized in bindResult() before mysql_stmt_bind_result().
    struct Column {
        enum_field_types type;
        void *buffer;
        unsigned long bufferLength;
        my_bool *callerIsNull;   // caller's indicator, or null
        unsigned long *callerLength;  // caller's length indicator, or null
        my_bool isNull;
        my_bool error;
        unsigned long length;
    };
    void fixupRow();
    void freeMeta();
    void dropStatement();
    // Marks the open transaction ended and says so (transactionEnded).
    void endTransaction();
    // On a server without the limit on idle transactions: the session's
    // wait_timeout lowered to the limit (begin) or put back to its ordinary
    // value (after the transaction). Nothing where the server has the limit.
    // Failing, it has said nothing: false, and the connection is marked
    // lost (noteError) or, when still up, closed (with the lowered value
    // the server would end it between two statements).
    bool setWaitTimeout(bool lowered);
    // Closes the connection's handle (the server undoes an open transaction
    // of it at once); the next prepare() connects anew.
    void closeHandle();
    // Shows a failed step's Critical box, or inside a RefreshScope only the
    // first box of a trouble not yet shown. `libraryText` marks the client
    // library's own (untranslated) text, which a refresh only logs.
    void fail(const QString &text, bool libraryText = false);
    // After a failed library call: a lost connection is marked closed, and
    // a session this side gave up on is ended on the server first
    // (endLostSession). Returns true when the connection was lost.
    bool noteError(unsigned int error);
    using LostSession = QDBLostSession;
    // Runs one statement of an ending within the deadline: 0 or the error
    // number; *timedOut when the deadline passed first.
    using EndStatement = std::function<unsigned int(const QByteArray &sql, const QDeadlineTimer &deadline,
                                                    QByteArray *value, bool *isNull, bool *timedOut)>;
    // Ends the holder of each session's lock with `run`, finding and ending
    // them all within `reach`, then waits up to kEndWaitMs for them to
    // leave the process list, and logs a line for each. Never ends session
    // `self`. Returns the sessions whose ending failed; *linkLost says that
    // the connection `run` uses failed or ran out of time.
    std::vector<LostSession> endSessions(const std::vector<LostSession> &sessions, const EndStatement &run,
                                         const QDeadlineTimer &reach, unsigned long self, bool *linkLost);
    // Ends the lost session on the server from a second connection and
    // waits until it is gone (see above); logs what it could not do and
    // hands a session it could not end to the ender.
    void endLostSession();
    // Where the server is and the account, for side connections.
    QDBServer server() const;
    // What the connector needs for a session, and the ender for its side
    // connections.
    QDBSessionParams sessionParams() const;
    QDBEndParams endParams() const;
    // True when there is a session, or now is one: before the log-in by its
    // connect; after it by taking one the connector has ready, waiting for
    // one (an operator's action, kCheckMs) or only asking for one (a
    // refresh). Otherwise false, after the box that says so.
    bool ensureSession();
    // Makes the connector's ready session this manager's; lost sessions
    // not ended yet are tried again (beside it).
    void adopt();
    // The connector has a session ready: taken up unless a box or a
    // transaction says not now.
    void sessionReady();

    QDBConnector m_connector;
    QDBSessionEnder m_ender;  // lost sessions not ended yet
    QTimer m_reconnect;      // a session put off by a box or a transaction
    std::vector<Column> m_columns;
    std::vector<MYSQL_BIND> m_resultBinds;
    char m_socketPath[108];
    // Name of the user lock the current session holds, "" when it has none
    // (the server refused it): that session cannot be found to be ended.
    QByteArray m_sessionLock;
    bool m_initialised;      // mysql_init done and mysql_close still owed
    bool m_truncated;
    bool m_fetchError;
    bool m_transaction;      // begin() done, commit() or rollback() owed
    // The session's ordinary wait_timeout in seconds where the server
    // refused the limit on idle transactions (0: it took it).
    unsigned int m_ordinaryWait = 0;
    bool m_wanted;           // connected since the last closeDB(): a lost session is replaced
    // Refresh reporting (GUI thread): nesting depth of RefreshScope, the
    // troubles shown and not yet cleared (a statement text, or the empty
    // key for the connection), the current statement's text, and whether
    // the current operation has shown its box already.
    int m_refreshDepth;
    QSet<QByteArray> m_shownTroubles;
    QByteArray m_currentSql;
    bool m_operationReported;
    // One press of the operator (PressScope): nesting depth, and whether
    // the press has shown its box.
    int m_pressDepth = 0;
    bool m_pressReported = false;
    // Refreshes and statements outside a press, counted; whether the last
    // box was a refresh's on the lost connection, and at which count; and
    // whether the current press came right behind it (see PressScope).
    quint64 m_activity = 0;
    quint64 m_lossToldAt = 0;
    bool m_lossTold = false;
    bool m_pressAfterLossBox = false;
};

#endif
