// QDBSideConnection: a short-lived connection to the database server beside
// the console's own session, used to end a session the console gave up on.
//
// It runs the client library's non-blocking calls (MYSQL_OPT_NONBLOCK), in
// steps that say what they wait for next (the socket readable or writable,
// or the library's own time-out). Two ways to drive them:
//   - open() and statement() wait on the socket with poll() until a
//     deadline of the caller's, which several steps can share; when it
//     passes first the step fails with timedOut() set (the first ending of
//     a lost session, inside the failed statement's own wait);
//   - start(), statementStart() and resume() leave the waiting to the
//     caller, who waits from its event loop (QDBSessionEnder, with a
//     QDBSocketWaiter) and ends a step that takes too long with abandon().
// close() (and the destructor) ends the connection at once: politely, with
// the library's quit, when it is open and idle; otherwise its socket is shut
// down first, so nothing waits on a server that does not answer.
// GUI thread only, like QDBManager.
#ifndef KORVANE_QDBSIDECONNECTION_H
#define KORVANE_QDBSIDECONNECTION_H

#include <QByteArray>
#include <QDeadlineTimer>

#include <errmsg.h>
#include <mysql.h>

// Where the server is and the account to log in with. The texts belong to
// the caller (QDBManager's copy) and must outlive the call they are given to.
struct QDBServer {
    const char *host = nullptr;
    const char *user = nullptr;
    const char *passwd = nullptr;
    unsigned int port = 0;
    const char *unixSocket = nullptr;
    unsigned long clientFlag = 0;
};

class QDBSideConnection
{
public:
    QDBSideConnection() = default;
    ~QDBSideConnection();
    QDBSideConnection(const QDBSideConnection &) = delete;
    QDBSideConnection &operator=(const QDBSideConnection &) = delete;

    // Connects (no database selected) within the deadline; false when it
    // failed or the deadline passed first (timedOut()). Any earlier
    // connection of this object is closed first.
    bool open(const QDBServer &server, const QDeadlineTimer &deadline);
    // Runs `sql` within the deadline and hands back the first column of the
    // first row when `value` is given ("" and, when `isNull` is given, true
    // for a NULL or no row). Returns 0, or the error number (CR_SERVER_LOST
    // when the deadline passed first, with timedOut() set).
    unsigned int statement(const QByteArray &sql, const QDeadlineTimer &deadline,
                           QByteArray *value = nullptr, bool *isNull = nullptr);

    // The same in steps, for a caller that waits itself. start() begins a
    // connect (any earlier connection closed first) whose waits the library
    // bounds by `connectSeconds` for reaching the server and `readSeconds`
    // for each answer; statementStart() begins `sql` on the open
    // connection. Each returns what the step waits for (MYSQL_WAIT_* bits);
    // while that is not 0, wait for it and call resume() with what
    // happened. At 0 the step is over: isOpen() says how a connect went,
    // statementResult() how a statement did.
    int start(const QDBServer &server, unsigned int connectSeconds, unsigned int readSeconds);
    int statementStart(const QByteArray &sql);
    int resume(int events);
    // The statement just over: 0 or its error number (the connection is of
    // no further use after a lost one, qdb_connection_lost), and its first
    // value as statement() hands it back.
    unsigned int statementResult(QByteArray *value = nullptr, bool *isNull = nullptr) const;
    // Ends the step on its way at once (the socket shut down first) and
    // closes the connection; error() is then CR_SERVER_LOST, with
    // timedOut() set.
    void abandon();
    // The library's handle while there is one (for its socket and its
    // time-out), else null.
    MYSQL *handle() { return m_initialised ? &m_mysql : nullptr; }

    bool isOpen() const { return m_open; }
    // The last failure: the library's error number (0 when none), and
    // whether it was this object's deadline that ended the step.
    unsigned int error() const { return m_error; }
    bool timedOut() const { return m_timedOut; }

    void close();

private:
    enum Statement { NoStatement, Querying, Storing };

    // Goes on through the statement's steps as far as it can without
    // waiting; returns what it waits for next (0: over).
    int advanceStatement(int status);
    // Runs the step whose status is `status` to its end with `resume`
    // within the deadline; false when the deadline passed first (the step
    // has then been ended, timedOut() is set and the connection is closed).
    template <typename Resume>
    bool drive(int status, const QDeadlineTimer &deadline, Resume resume);
    // The deadline ended the connection's last step: marks it so and closes.
    void timedOutClose();

    MYSQL m_mysql{};
    MYSQL *m_connectResult = nullptr;
    bool m_initialised = false;   // mysql_init done, mysql_close owed
    bool m_open = false;
    int m_pending = 0;            // status of an unfinished connect
    // The statement on its way (or just over): its step, what the library
    // set, and its outcome.
    Statement m_statement = NoStatement;
    int m_statementStatus = 0;
    int m_queryFailed = 0;
    MYSQL_RES *m_result = nullptr;
    unsigned int m_statementError = 0;
    QByteArray m_value;
    bool m_valueNull = true;
    unsigned int m_error = 0;
    bool m_timedOut = false;
};

// Waits until what a non-blocking call's `status` asks for happens on `m`'s
// socket (or the library's own time-out, MYSQL_WAIT_TIMEOUT, runs out), or
// the deadline passes; returns the MYSQL_WAIT_* events, or -1 for the
// deadline.
int qdb_wait_for(MYSQL *m, int status, const QDeadlineTimer &deadline);

// The first column of the first row of `result` into `value` ("" and, when
// `isNull` is given, true for a NULL or no row); frees `result`.
void qdb_first_value(MYSQL_RES *result, QByteArray *value, bool *isNull);

#endif
