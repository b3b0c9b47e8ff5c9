// QDBSideConnection: a short-lived connection to the database server beside
// the console's own session, used to end a session the console gave up on.
//
// It runs the client library's non-blocking calls (MYSQL_OPT_NONBLOCK), so
// no wait depends on the library's whole-second time-outs: open() and
// statement() wait on the socket with poll() until a deadline of the
// caller's, which several steps can share; when it passes first the step
// fails with timedOut() set.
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

    bool isOpen() const { return m_open; }
    // The last failure: the library's error number (0 when none), and
    // whether it was this object's deadline that ended the step.
    unsigned int error() const { return m_error; }
    bool timedOut() const { return m_timedOut; }

    void close();

private:
    // The connect in steps: start() begins it, with the library's own
    // time-out for each of its waits; while the returned status is not 0,
    // wait for what it asks and call resume() with what happened. At 0 the
    // connect is over: isOpen() says how it went.
    int start(const QDBServer &server, unsigned int timeoutSeconds);
    int resume(int events);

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
    unsigned int m_error = 0;
    bool m_timedOut = false;
};

// Waits until what a non-blocking call's `status` asks for happens on `m`'s
// socket (or the library's own time-out, MYSQL_WAIT_TIMEOUT, runs out), or
// the deadline passes; returns the MYSQL_WAIT_* events, or -1 for the
// deadline.
int qdb_wait_for(MYSQL *m, int status, const QDeadlineTimer &deadline);

// Runs `sql` on `m` (a connection opened with MYSQL_OPT_NONBLOCK) within
// the deadline and hands back the first column of the first row as
// QDBSideConnection::statement() does. Returns 0 or the error number; when
// the deadline passes first the statement is abandoned (the connection's
// socket shut down: the connection is of no further use), CR_SERVER_LOST is
// returned and *timedOut set.
unsigned int qdb_statement(MYSQL *m, const QByteArray &sql, const QDeadlineTimer &deadline,
                           QByteArray *value = nullptr, bool *isNull = nullptr, bool *timedOut = nullptr);

// The first column of the first row of `result` into `value` ("" and, when
// `isNull` is given, true for a NULL or no row); frees `result`.
void qdb_first_value(MYSQL_RES *result, QByteArray *value, bool *isNull);

#endif
