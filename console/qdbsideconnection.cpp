// QDBSideConnection: see qdbsideconnection.h.
//
// Every library call here is a *_start/*_cont pair of the non-blocking API.
// The library says what it waits for (MYSQL_WAIT_* bits); this file waits
// with poll() on the connection's socket, bounded by the caller's deadline
// and by the library's own time-out (MYSQL_WAIT_TIMEOUT), whichever comes
// first, and resumes the call with what happened.
#include "qdbsideconnection.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <utility>

int qdb_wait_for(MYSQL *m, int status, const QDeadlineTimer &deadline)
{
    pollfd p = {mysql_get_socket(m), 0, 0};
    if (status & MYSQL_WAIT_READ)
        p.events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE)
        p.events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT)
        p.events |= POLLPRI;
    for (;;) {
        const qint64 left = deadline.remainingTime();   // -1: none
        const qint64 library = (status & MYSQL_WAIT_TIMEOUT) ? qint64(mysql_get_timeout_value_ms(m)) : -1;
        const bool libraryFirst = library >= 0 && (left < 0 || library <= left);
        const qint64 wait = libraryFirst ? library : left;
        const int r = ::poll(&p, 1, wait < 0 ? -1 : int(qMin<qint64>(wait, INT_MAX)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r > 0) {
            int events = 0;
            if (p.revents & (POLLIN | POLLHUP | POLLERR))
                events |= status & MYSQL_WAIT_READ;
            if (p.revents & (POLLOUT | POLLHUP | POLLERR))
                events |= status & MYSQL_WAIT_WRITE;
            if (p.revents & POLLPRI)
                events |= status & MYSQL_WAIT_EXCEPT;
            return events ? events : status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE | MYSQL_WAIT_EXCEPT);
        }
        if (r == 0 && libraryFirst)
            return MYSQL_WAIT_TIMEOUT;
        if (r == 0 || deadline.hasExpired())
            return -1;
    }
}

void qdb_first_value(MYSQL_RES *result, QByteArray *value, bool *isNull)
{
    MYSQL_ROW row = mysql_fetch_row(result);
    if (value) {
        const bool none = !row || !row[0];
        *value = none ? QByteArray() : QByteArray(row[0]);
        if (isNull)
            *isNull = none;
    }
    mysql_free_result(result);
}

namespace {

// Ends an unfinished step of `m` at once: its socket is shut down and the
// step resumed until the library gives it up.
template <typename Resume>
void abandonStep(MYSQL *m, int status, Resume resume)
{
    const int fd = mysql_get_socket(m);
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
    // On a shut socket every read and write fails at once; the bound only
    // guards against a library that would not take the hint.
    for (int i = 0; status && i < 100; ++i)
        status = resume(status | MYSQL_WAIT_TIMEOUT);
}

// Runs the step of `m` whose status is `status` to its end with `resume`
// within the deadline; false when the deadline passed first (the step has
// then been abandoned).
template <typename Resume>
bool driveStep(MYSQL *m, int status, const QDeadlineTimer &deadline, Resume resume)
{
    while (status) {
        const int events = qdb_wait_for(m, status, deadline);
        if (events < 0) {
            abandonStep(m, status, resume);
            return false;
        }
        status = resume(events);
    }
    return true;
}

} // namespace

QDBSideConnection::~QDBSideConnection()
{
    close();
}

void QDBSideConnection::timedOutClose()
{
    m_open = false;
    m_timedOut = true;
    m_error = CR_SERVER_LOST;
    close();
}

template <typename Resume>
bool QDBSideConnection::drive(int status, const QDeadlineTimer &deadline, Resume resume)
{
    if (driveStep(&m_mysql, status, deadline, resume))
        return true;
    timedOutClose();
    return false;
}

int QDBSideConnection::start(const QDBServer &server, unsigned int connectSeconds, unsigned int readSeconds)
{
    close();
    m_error = 0;
    m_timedOut = false;
    if (!mysql_init(&m_mysql)) {
        m_error = CR_OUT_OF_MEMORY;
        return 0;
    }
    m_initialised = true;
    my_bool reconnect = 0;
    mysql_options(&m_mysql, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(&m_mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectSeconds);
    mysql_options(&m_mysql, MYSQL_OPT_READ_TIMEOUT, &readSeconds);
    mysql_options(&m_mysql, MYSQL_OPT_WRITE_TIMEOUT, &readSeconds);
    mysql_options(&m_mysql, MYSQL_OPT_RECONNECT, &reconnect);
    m_connectResult = nullptr;
    m_pending = mysql_real_connect_start(&m_connectResult, &m_mysql, server.host, server.user, server.passwd,
                                         nullptr, server.port, server.unixSocket, server.clientFlag);
    if (!m_pending)
        return resume(0);
    return m_pending;
}

int QDBSideConnection::resume(int events)
{
    if (m_statementStatus) {
        int status = 0;
        if (m_statement == Querying)
            status = mysql_real_query_cont(&m_queryFailed, &m_mysql, events);
        else
            status = mysql_store_result_cont(&m_result, &m_mysql, events);
        return advanceStatement(status);
    }
    if (m_pending)
        m_pending = mysql_real_connect_cont(&m_connectResult, &m_mysql, events);
    if (!m_pending && m_initialised && !m_open) {
        // Over: open, or failed with the library's error (the handle is
        // released by close() or the next start()).
        m_open = m_connectResult != nullptr;
        if (!m_open && !m_error)
            m_error = mysql_errno(&m_mysql) ? mysql_errno(&m_mysql) : CR_UNKNOWN_ERROR;
    }
    return m_pending;
}

bool QDBSideConnection::open(const QDBServer &server, const QDeadlineTimer &deadline)
{
    // The library's own time-out is only a backstop behind the deadline.
    const qint64 left = deadline.remainingTime();
    const unsigned int seconds = left < 0 ? 3600u : unsigned(qMin<qint64>(left / 1000 + 2, 3600));
    const int status = start(server, seconds, seconds);
    if (!drive(status, deadline, [this](int events) { return resume(events); }))
        return false;
    if (!m_open)
        close();
    return m_open;
}

int QDBSideConnection::statementStart(const QByteArray &sql)
{
    m_statementError = 0;
    m_value.clear();
    m_valueNull = true;
    if (!m_open) {
        m_statementError = m_error ? m_error : CR_SERVER_GONE_ERROR;
        return 0;
    }
    m_statement = Querying;
    m_queryFailed = 0;
    return advanceStatement(
        mysql_real_query_start(&m_queryFailed, &m_mysql, sql.constData(), static_cast<unsigned long>(sql.size())));
}

int QDBSideConnection::advanceStatement(int status)
{
    while (status == 0 && m_statement != NoStatement) {
        const unsigned int error = mysql_errno(&m_mysql) ? mysql_errno(&m_mysql) : CR_UNKNOWN_ERROR;
        if (m_statement == Querying) {
            if (m_queryFailed) {
                m_statementError = error;
                break;
            }
            m_statement = Storing;
            m_result = nullptr;
            status = mysql_store_result_start(&m_result, &m_mysql);
            continue;
        }
        if (m_result)
            qdb_first_value(std::exchange(m_result, nullptr), &m_value, &m_valueNull);
        else if (mysql_field_count(&m_mysql) != 0)
            m_statementError = error;
        break;
    }
    if (status == 0) {
        m_statement = NoStatement;
        if (m_statementError)
            m_error = m_statementError;
    }
    m_statementStatus = status;
    return status;
}

unsigned int QDBSideConnection::statementResult(QByteArray *value, bool *isNull) const
{
    if (value)
        *value = m_value;
    if (isNull)
        *isNull = m_valueNull;
    return m_statementError;
}

unsigned int QDBSideConnection::statement(const QByteArray &sql, const QDeadlineTimer &deadline,
                                          QByteArray *value, bool *isNull)
{
    const int status = statementStart(sql);
    if (!drive(status, deadline, [this](int events) { return resume(events); }))
        return m_error;
    return statementResult(value, isNull);
}

void QDBSideConnection::abandon()
{
    if (!m_initialised)
        return;
    const int status = m_statementStatus ? m_statementStatus : m_pending;
    if (status) {
        abandonStep(&m_mysql, status, [this](int events) { return resume(events); });
        m_pending = 0;
    }
    timedOutClose();
}

void QDBSideConnection::close()
{
    if (!m_initialised)
        return;
    if (m_statementStatus) {
        abandonStep(&m_mysql, m_statementStatus, [this](int events) { return resume(events); });
        m_open = false;
    }
    if (m_result) {
        mysql_free_result(m_result);
        m_result = nullptr;
    }
    m_statement = NoStatement;
    m_statementStatus = 0;
    if (m_pending) {
        abandonStep(&m_mysql, m_pending,
                    [this](int events) { return mysql_real_connect_cont(&m_connectResult, &m_mysql, events); });
        m_pending = 0;
        m_open = false;
    }
    m_initialised = false;
    if (m_open) {
        // Idle and open: the quit fits in the socket's empty buffer, so the
        // polite end does not wait on the server.
        m_open = false;
        int status = mysql_close_start(&m_mysql);
        const QDeadlineTimer shortly(200);
        while (status) {
            const int events = qdb_wait_for(&m_mysql, status, shortly);
            if (events < 0) {
                abandonStep(&m_mysql, status, [this](int e) { return mysql_close_cont(&m_mysql, e); });
                break;
            }
            status = mysql_close_cont(&m_mysql, events);
        }
        return;
    }
    mysql_close(&m_mysql);
}
