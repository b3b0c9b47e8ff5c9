// QDBManager: see qdbmanager.h for the statement pattern and for how NULL
// values and over-long texts reach the caller.
//
// The connection handle is embedded. After mysql_init it is owed a
// mysql_close, whether the connect succeeded or not; `m_initialised` tracks
// that, so a new connect or the destructor closes the earlier handle
// exactly once and a failed connect leaks nothing. A handle whose connect
// failed is kept until then: the statement functions on it fail with the
// library's own error text, as they would on a lost connection.
//
// A lost connection only clears `connected`; the handle and any open
// statement stay until a new session replaces them or closeDB() releases
// them, so a caller's closeStmt() after the failure is harmless. A new
// session never replaces them while a box is up: the step that showed it
// may still hold its statement.
// Before it is marked lost, a session this side gave up on is ended on the
// server from a second connection (endLostSession), inside the failed
// statement's own wait; one that could not be ended then is handed to the
// ender (QDBSessionEnder), which ends it from a connection of its own, from
// the event loop, whatever the console's session does meanwhile.
#include "qdbmanager.h"

#include "qdbsideconnection.h"
#include "qglobal.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QThread>
#include <QtGlobal>

#include <errmsg.h>
#include <mysqld_error.h>

#include <cstring>
#include <utility>

namespace {

// Key of the connection trouble among the shown troubles (statement texts
// are never empty).
const QByteArray kConnectionTrouble;

// Copies at most N-1 bytes of `src` (null reads as empty) into a member.
template <size_t N>
void copyParam(char (&dst)[N], const char *src)
{
    std::memset(dst, 0, N);
    if (src)
        std::strncpy(dst, src, N - 1);
}

// Losses where this side stopped waiting (a time-out, a cut connection)
// while the server may still run the session's statement. The others say
// the server ended the session itself.
bool isGivenUp(unsigned int error)
{
    return error == CR_SERVER_LOST || error == CR_SERVER_LOST_EXTENDED || error == CR_SERVER_GONE_ERROR;
}

// The time-out given to the client library: the configured one less the
// time kept back for ending a lost session.
unsigned int keptBack(unsigned int seconds)
{
    return seconds > QDBManager::kEndSeconds ? seconds - QDBManager::kEndSeconds : seconds;
}

// Size of a fixed-size result value, for clearing a NULL.
size_t fixedSize(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_TINY: return 1;
    case MYSQL_TYPE_SHORT: case MYSQL_TYPE_YEAR: return 2;
    case MYSQL_TYPE_LONG: case MYSQL_TYPE_INT24: case MYSQL_TYPE_FLOAT: return 4;
    case MYSQL_TYPE_LONGLONG: case MYSQL_TYPE_DOUBLE: return 8;
    default: return 0;
    }
}

bool isText(enum_field_types type)
{
    switch (type) {
    case MYSQL_TYPE_STRING: case MYSQL_TYPE_VAR_STRING: case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_BLOB: case MYSQL_TYPE_TINY_BLOB: case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB: case MYSQL_TYPE_DECIMAL: case MYSQL_TYPE_NEWDECIMAL:
        return true;
    default:
        return false;
    }
}

} // namespace

void QDBManager::bindInt(MYSQL_BIND &b, int *value, my_bool *isNull, unsigned long *length)
{
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_LONG;
    b.buffer = value;
    b.is_null = isNull;
    b.length = length;
}

void QDBManager::bindText(MYSQL_BIND &b, TextParam &t, const QByteArray &text)
{
    std::memset(&t, 0, sizeof t);
    size_t n = qMin<size_t>(static_cast<size_t>(text.size()), sizeof t.data - 1);
    std::memcpy(t.data, text.constData(), n);
    t.length = static_cast<unsigned long>(n);
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = t.data;
    b.buffer_length = sizeof t.data;
    b.length = &t.length;
}

void QDBManager::bindTextResult(MYSQL_BIND &b, char *buffer, unsigned long *length,
                                my_bool *isNull)
{
    std::memset(&b, 0, sizeof b);
    b.buffer_type = MYSQL_TYPE_STRING;
    b.buffer = buffer;
    b.buffer_length = kTextBuffer;
    b.length = length;
    b.is_null = isNull;
}

QDBManager::RefreshScope::RefreshScope(QDBManager &db)
    : m_db(db)
{
    if (m_db.m_refreshDepth++ == 0 && m_db.m_pressDepth == 0)
        ++m_db.m_activity;
}

QDBManager::RefreshScope::~RefreshScope()
{
    --m_db.m_refreshDepth;
}

QDBManager::PressScope::PressScope(QDBManager &db)
    : m_db(db)
{
    if (m_db.m_pressDepth++ == 0) {
        m_db.m_pressReported = false;
        // Right behind a refresh's box on the lost connection, with nothing
        // of the database in between: the press was made while that refresh
        // held the window, and the box is the press's word on the loss.
        m_db.m_pressAfterLossBox = m_db.m_lossTold && m_db.m_lossToldAt == m_db.m_activity && !m_db.connected;
        m_db.m_lossTold = false;
    }
}

QDBManager::PressScope::~PressScope()
{
    --m_db.m_pressDepth;
}

QDBManager::QDBManager()
    : stmt(nullptr), meta(nullptr), port(0), unixSocket(nullptr), clientFlag(0),
      connected(0), connectTimeout(kDefaultConnectTimeout), readTimeout(kDefaultReadTimeout),
      writeTimeout(kDefaultWriteTimeout), m_connector([this] { return sessionParams(); }),
      m_ender([this] { return endParams(); },
              [this] { return connected && mysql ? mysql_thread_id(mysql) : 0UL; }),
      m_initialised(false),
      m_truncated(false), m_fetchError(false), m_transaction(false), m_wanted(false), m_refreshDepth(0),
      m_operationReported(false)
{
    mysql = nullptr;
    std::memset(host, 0, sizeof host);
    std::memset(user, 0, sizeof user);
    std::memset(passwd, 0, sizeof passwd);
    std::memset(dbname, 0, sizeof dbname);
    std::memset(m_socketPath, 0, sizeof m_socketPath);
    m_reconnect.setSingleShot(true);
    connect(&m_connector, &QDBConnector::ready, this, &QDBManager::sessionReady);
    connect(&m_reconnect, &QTimer::timeout, this, &QDBManager::sessionReady);
}

QDBManager::~QDBManager()
{
    // closeDB shows no boxes, so it is safe at process exit.
    closeDB();
    std::memset(passwd, 0, sizeof passwd);
}

void QDBManager::setParams(const char *host_, const char *user_, const char *passwd_,
                           const char *dbname_, unsigned int port_, const char *unixSocket_,
                           unsigned long clientFlag_)
{
    // A session on its way was asked for with the old parameters, and what
    // was found out about the old server does not hold.
    m_connector.stop();
    m_connector.forgetServer();
    m_ender.stop();
    copyParam(host, host_);
    copyParam(user, user_);
    copyParam(passwd, passwd_);
    copyParam(dbname, dbname_);
    port = port_;
    std::memset(m_socketPath, 0, sizeof m_socketPath);
    if (unixSocket_ && unixSocket_[0]) {
        std::strncpy(m_socketPath, unixSocket_, sizeof m_socketPath - 1);
        unixSocket = m_socketPath;
    } else {
        unixSocket = nullptr;
    }
    clientFlag = clientFlag_;
}

void QDBManager::setTimeouts(unsigned int connectSeconds, unsigned int readSeconds,
                             unsigned int writeSeconds)
{
    connectTimeout = connectSeconds ? connectSeconds : kDefaultConnectTimeout;
    readTimeout = readSeconds ? readSeconds : kDefaultReadTimeout;
    writeTimeout = writeSeconds ? writeSeconds : kDefaultWriteTimeout;
}

void QDBManager::fail(const QString &text, bool libraryText)
{
    if (m_pressDepth > 0) {
        // One box per press: the first failure's. The library's own text
        // (which may quote a value) is left out; the step's box follows it.
        if (libraryText)
            return;
        if (m_pressReported) {
            qWarning("QDBManager: %s", qPrintable(text));
            return;
        }
        m_pressReported = true;
        if (m_pressAfterLossBox && !connected) {
            qWarning("QDBManager: %s (the lost connection's box has just been shown)", qPrintable(text));
            return;
        }
        if (!connected)
            m_shownTroubles.insert(kConnectionTrouble);
        g_global.messageBox(text, QMessageBox::Critical);
        return;
    }
    if (m_refreshDepth > 0) {
        const QByteArray trouble = connected ? m_currentSql : kConnectionTrouble;
        // Said already, for this operation or for this trouble.
        if (m_operationReported || m_shownTroubles.contains(trouble))
            return;
        // The library's own text goes to the log; the step's box follows.
        if (libraryText) {
            qWarning("QDBManager: %s", qPrintable(text));
            return;
        }
        m_shownTroubles.insert(trouble);
        m_operationReported = true;
        if (trouble == kConnectionTrouble) {
            m_lossTold = true;
            m_lossToldAt = m_activity;
        }
    } else if (!connected) {
        // The operator has just been told the database cannot be reached:
        // the timed refreshes need not say it again.
        m_shownTroubles.insert(kConnectionTrouble);
    }
    g_global.messageBox(text, QMessageBox::Critical);
}

QDBServer QDBManager::server() const
{
    QDBServer s;
    s.host = host;
    s.user = user;
    s.passwd = passwd;
    s.port = port;
    s.unixSocket = unixSocket;
    s.clientFlag = clientFlag;
    return s;
}

QDBEndParams QDBManager::endParams() const
{
    QDBEndParams p;
    p.server = server();
    p.connectTimeout = connectTimeout;
    p.readTimeout = readTimeout;
    return p;
}

QDBSessionParams QDBManager::sessionParams() const
{
    QDBSessionParams p;
    p.server = server();
    p.dbname = dbname;
    p.connectTimeout = connectTimeout;
    // The library's waits for one statement: the configured ones less the
    // time kept back for ending a lost session.
    p.readTimeout = keptBack(readTimeout);
    p.writeTimeout = keptBack(writeTimeout);
    p.statementLimitMs = statementLimitMs();
    p.lockWaitSeconds = lockWaitSeconds();
    // Nothing of the console waits between two statements of a transaction
    // (no box) but for a bounded look at the broadcast server's task list,
    // which ends well within this: one read time-out idle means it is gone.
    p.idleTransactionSeconds = idleTransactionSeconds();
    return p;
}

unsigned int QDBManager::idleTransactionSeconds() const
{
    return qMax(1u, keptBack(readTimeout));
}

bool QDBManager::setWaitTimeout(bool lowered)
{
    if (!m_ordinaryWait || !connected)
        return true;
    const QByteArray sql = "SET SESSION wait_timeout = "
        + QByteArray::number(lowered ? idleTransactionSeconds() : m_ordinaryWait);
    if (mysql_real_query(mysql, sql.constData(), static_cast<unsigned long>(sql.size())) == 0)
        return true;
    const unsigned int error = mysql_errno(mysql);
    qWarning("QDBManager: the session's wait_timeout could not be %s (error %u)",
             lowered ? "lowered for a transaction" : "put back after a transaction", error);
    if (!noteError(error))
        closeHandle();
    return false;
}

void QDBManager::adopt()
{
    closeHandle();
    mysql = m_connector.take(&m_sessionLock, &m_ordinaryWait);
    if (!mysql)
        return;
    m_initialised = true;
    connected = 1;
    m_shownTroubles.remove(kConnectionTrouble);
    m_lossTold = false;
    m_pressAfterLossBox = false;
    // Lost sessions not ended yet: from the ender's own connection, never
    // on this one.
    m_ender.tryNow();
    emit sessionTakenUp();
}

bool QDBManager::ensureSession()
{
    if (connected)
        return true;
    // Before the log-in: its connect, which says itself why it failed.
    if (!m_wanted)
        return connectDB() == 1;
    // A step that waits behind a box keeps what it had: no session is
    // swapped in under it from the box's event loop.
    if (g_global.boxShowing()) {
        m_connector.want();
    } else if (!m_connector.isReady()) {
        if (m_refreshDepth > 0)
            m_connector.want();
        else
            m_connector.wait(kCheckMs);
    }
    if (!g_global.boxShowing() && m_connector.isReady())
        adopt();
    if (!connected)
        fail(tr("Unable to establish a database connection."));
    return connected != 0;
}

void QDBManager::sessionReady()
{
    m_reconnect.stop();
    if (!m_connector.isReady())
        return;
    if (!m_wanted || connected) {
        m_connector.stop();
        return;
    }
    // Not under a step that waits behind a box, nor inside a transaction
    // (whose earlier writes went with the lost connection).
    if (m_transaction || g_global.boxShowing()) {
        m_reconnect.start(kReconnectRetryMs);
        return;
    }
    adopt();
}

unsigned int QDBManager::statementLimitMs() const
{
    // Half a second for the server's answer to come back in time (the
    // bound only keeps a time-out set beyond any sense from overflowing).
    return qMin(keptBack(readTimeout), 1000000u) * 1000 - 500;
}

unsigned int QDBManager::lockWaitSeconds() const
{
    return qMax(1u, statementLimitMs() / 1000);
}

bool QDBManager::noteError(unsigned int error)
{
    if (!qdb_connection_lost(error))
        return false;
    if (connected) {
        qWarning("QDBManager: the connection to the database was lost (client error %u)", error);
        if (isGivenUp(error))
            endLostSession();
    }
    connected = 0;
    // The next session is on its way at once, from the event loop; inside a
    // transaction too, to be taken up once it has ended.
    if (m_wanted)
        m_connector.want();
    return true;
}

void QDBManager::endLostSession()
{
    const unsigned long lost = mysql_thread_id(mysql);
    if (m_sessionLock.isEmpty()) {
        qWarning("QDBManager: session %lu cannot be ended from a second connection; the server's own "
                 "limits end its statement", lost);
        return;
    }
    const LostSession session{m_sessionLock, lost};
    // One deadline for reaching the server, finding the session and ending
    // it: the time kept back from the statement's own wait, so a server
    // that hangs, cannot be reached or answers slowly adds no more than that.
    const QDeadlineTimer reach(int(kEndSeconds) * 1000);
    QDBSideConnection side;
    if (!side.open(server(), reach)) {
        qWarning("QDBManager: session %lu could not be ended on the server: no second connection "
                 "(client error %u%s)", lost, side.error(), side.timedOut() ? ", no answer in time" : "");
        m_ender.remember(session);
        return;
    }
    const EndStatement run = [&side](const QByteArray &sql, const QDeadlineTimer &deadline, QByteArray *value,
                                     bool *isNull, bool *timedOut) {
        const unsigned int error = side.statement(sql, deadline, value, isNull);
        *timedOut = error && side.timedOut();
        return error;
    };
    bool linkLost = false;
    for (const LostSession &left : endSessions({session}, run, reach, 0, &linkLost))
        m_ender.remember(left);
}

std::vector<QDBManager::LostSession> QDBManager::endSessions(const std::vector<LostSession> &sessions,
                                                             const EndStatement &run, const QDeadlineTimer &reach,
                                                             unsigned long self, bool *linkLost)
{
    std::vector<LostSession> failed;
    std::vector<std::pair<LostSession, qulonglong>> killed;
    *linkLost = false;
    // The holder of a session's lock is the session (session numbers are
    // not given twice while the server runs, and the name is random); a
    // lock nobody holds has nothing left to end.
    for (const LostSession &s : sessions) {
        if (*linkLost) {
            failed.push_back(s);
            continue;
        }
        QByteArray value;
        bool none = true, late = false;
        unsigned int error = run("SELECT IS_USED_LOCK('" + s.lock + "')", reach, &value, &none, &late);
        bool ok = false;
        const qulonglong holder = value.toULongLong(&ok);
        if (!error && none) {
            qInfo("QDBManager: session %lu is no longer on the server", s.id);
            continue;
        }
        if (!error && (!ok || holder == self))
            error = CR_UNKNOWN_ERROR;   // no session number
        if (!error) {
            error = run("KILL CONNECTION " + QByteArray::number(holder), reach, nullptr, nullptr, &late);
            if (error == ER_NO_SUCH_THREAD)
                error = 0;
        }
        if (error) {
            qWarning("QDBManager: session %lu could not be ended on the server (error %u)", s.id, error);
            failed.push_back(s);
            *linkLost = late || qdb_connection_lost(error);
            continue;
        }
        killed.emplace_back(s, holder);
    }
    if (killed.empty())
        return failed;

    // Once ended, a session is gone from the process list only after the
    // server has undone its transaction and let go of its locks.
    QByteArray ids;
    for (const auto &k : killed)
        ids += (ids.isEmpty() ? "" : ",") + QByteArray::number(k.second);
    const QByteArray listed = "SELECT GROUP_CONCAT(ID) FROM information_schema.PROCESSLIST WHERE ID IN (" + ids + ")";
    const QDeadlineTimer leave(kEndWaitMs);
    QByteArray still;
    bool none = false, late = false;
    unsigned int error = *linkLost ? CR_SERVER_LOST : 0;
    while (!error) {
        error = run(listed, leave, &still, &none, &late);
        if (error || none || leave.hasExpired())
            break;
        QThread::msleep(5);
    }
    if (error)
        *linkLost = late || qdb_connection_lost(error);
    const QList<QByteArray> running = still.split(',');
    for (const auto &k : killed) {
        const LostSession &s = k.first;
        if (error && !late) {
            // Ended, as far as the server said; kept, to be sure.
            qWarning("QDBManager: session %lu could not be ended on the server (error %u)", s.id, error);
            failed.push_back(s);
        } else if (error || (!none && running.contains(QByteArray::number(k.second)))) {
            // Ended, still undoing its work when the wait ran out.
            qWarning("QDBManager: session %lu still runs on the server %d ms after it was ended", s.id, kEndWaitMs);
        } else {
            qInfo("QDBManager: session %lu has ended on the server", s.id);
        }
    }
    return failed;
}

// Releases the current statement without a word (its connection may be gone).
void QDBManager::dropStatement()
{
    freeMeta();
    if (stmt) {
        mysql_stmt_free_result(stmt);
        mysql_stmt_close(stmt);
        stmt = nullptr;
    }
}

void QDBManager::closeHandle()
{
    dropStatement();
    if (m_initialised)
        mysql_close(mysql);
    mysql = nullptr;
    m_initialised = false;
    connected = 0;
    m_sessionLock.clear();
    m_ordinaryWait = 0;
}

void QDBManager::endTransaction()
{
    if (!m_transaction)
        return;
    m_transaction = false;
    emit transactionEnded();
}

int QDBManager::connectDB()
{
    // A statement or transaction of an earlier connection cannot outlive it.
    closeHandle();
    endTransaction();
    m_reconnect.stop();
    if (!m_connector.connectNow()) {
        // The error number only: the library's text names the account.
        // Once per outage in a refresh.
        if (m_refreshDepth == 0 || !m_shownTroubles.contains(kConnectionTrouble))
            qWarning("QDBManager: connect failed (client error %u)", m_connector.error());
        // A session lost earlier is still wanted: the next comes from the
        // event loop.
        if (m_wanted)
            m_connector.want();
        fail(tr("Unable to establish a database connection."));
        return 0;
    }
    m_wanted = true;
    adopt();
    return 1;
}

int QDBManager::closeDB()
{
    // Nothing is said: this runs at exit too. The server undoes an open
    // transaction when its connection closes.
    m_connector.stop();
    m_reconnect.stop();
    // An ending on its way goes with it; what it had to end stays
    // remembered for the next session.
    m_ender.stop();
    m_wanted = false;
    closeHandle();
    m_transaction = false;
    return 1;
}

int QDBManager::prepare(const char *sql, unsigned long length, MYSQL_BIND *params, int count)
{
    if (m_refreshDepth == 0 && m_pressDepth == 0)
        ++m_activity;
    m_operationReported = false;
    m_currentSql = sql ? QByteArray(sql, static_cast<int>(strnlen(sql, length))) : QByteArray();
    if (!sql) {
        fail(tr("SQL string is null!."));
        return 0;
    }
    // Never a new session inside a transaction, whose earlier writes went
    // with the lost connection.
    if (!connected && m_transaction) {
        dropStatement();
        fail(tr("The connection to the database server was lost."));
        fail(tr("mysql_stmt_prepare is error!"));
        return 0;
    }
    if (!ensureSession()) {
        dropStatement();
        fail(tr("The connection to the database server was lost."));
        fail(tr("mysql_stmt_prepare is error!"));
        return 0;
    }
    // One statement at a time: a caller that skipped closeStmt loses its
    // statement here rather than leaking it.
    dropStatement();
    stmt = mysql_stmt_init(mysql);
    if (!stmt) {
        fail(tr("mysql_stmt_init(), out of memory"));
        return 0;
    }
    if (mysql_stmt_prepare(stmt, sql, length)) {
        if (noteError(mysql_stmt_errno(stmt)))
            fail(tr("The connection to the database server was lost."));
        else
            fail(QString::fromUtf8(mysql_stmt_error(stmt)), true);
        fail(tr("mysql_stmt_prepare is error!"));
        return 0;
    }
    if (!params || count == 0)
        return 1;
    if (count < 0 || static_cast<unsigned long>(count) != mysql_stmt_param_count(stmt)) {
        fail(tr("invalid parameter count returned by MySQL"));
        return 0;
    }
    if (mysql_stmt_bind_param(stmt, params)) {
        fail(tr("mysql_stmt_bind_param() failed"));
        return 0;
    }
    return 1;
}

int QDBManager::execute()
{
    if (!stmt || mysql_stmt_execute(stmt)) {
        if (stmt) {
            qWarning("QDBManager: execute failed (server error %u)", mysql_stmt_errno(stmt));
            noteError(mysql_stmt_errno(stmt));
        }
        fail(tr("mysql_stmt_execute(), failed"));
        return 0;
    }
    // This statement works (again): its trouble may be shown anew.
    m_shownTroubles.remove(m_currentSql);
    return 1;
}

void QDBManager::freeMeta()
{
    if (meta) {
        mysql_free_result(meta);
        meta = nullptr;
    }
}

int QDBManager::bindResult(MYSQL_BIND *results, int count)
{
    freeMeta();
    meta = stmt ? mysql_stmt_result_metadata(stmt) : nullptr;
    if (!meta) {
        if (stmt)
            noteError(mysql_stmt_errno(stmt));
        fail(tr("mysql_stmt_result_metadata(), returned no meta information"));
        return 0;
    }
    if (!results || count <= 0) {
        freeMeta();
        fail(tr("invalid argument for bind result"));
        return 0;
    }
    if (static_cast<unsigned int>(count) != mysql_num_fields(meta)) {
        freeMeta();
        fail(tr("invalid column count returned by MySQL"));
        return 0;
    }
    freeMeta();

    // The library reports NULL, length and truncation into our records;
    // fixupRow() hands them on to the caller's buffers and indicators.
    m_columns.assign(static_cast<size_t>(count), Column());
    m_resultBinds.assign(results, results + count);
    for (int i = 0; i < count; ++i) {
        Column &c = m_columns[static_cast<size_t>(i)];
        c.type = results[i].buffer_type;
        c.buffer = results[i].buffer;
        c.bufferLength = results[i].buffer_length;
        c.callerIsNull = results[i].is_null;
        c.callerLength = results[i].length;
        c.isNull = 0;
        c.error = 0;
        c.length = 0;
        MYSQL_BIND &b = m_resultBinds[static_cast<size_t>(i)];
        b.is_null = &c.isNull;
        b.length = &c.length;
        b.error = &c.error;
    }
    if (mysql_stmt_bind_result(stmt, m_resultBinds.data())) {
        fail(tr("mysql_stmt_bind_result() failed"));
        return 0;
    }
    if (mysql_stmt_store_result(stmt)) {
        noteError(mysql_stmt_errno(stmt));
        fail(tr("mysql_stmt_store_result() failed"));
        return 0;
    }
    return 1;
}

int QDBManager::numRows()
{
    return stmt ? static_cast<int>(mysql_stmt_num_rows(stmt)) : 0;
}

void QDBManager::fixupRow()
{
    for (Column &c : m_columns) {
        if (c.isNull) {
            if (c.buffer) {
                size_t n = fixedSize(c.type);
                if (n)
                    std::memset(c.buffer, 0, n);
                else if (c.bufferLength)
                    static_cast<char *>(c.buffer)[0] = 0;
            }
            c.length = 0;
        } else if (isText(c.type) && c.buffer && c.bufferLength) {
            char *text = static_cast<char *>(c.buffer);
            if (c.length >= c.bufferLength) {
                // Longer than the buffer: keep what fits with its NUL,
                // without splitting a UTF-8 character.
                size_t n = c.bufferLength - 1;
                while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
                    --n;
                text[n] = 0;
                m_truncated = true;
            } else {
                text[c.length] = 0;
            }
        } else if (c.error) {
            // A number that does not fit its buffer.
            m_truncated = true;
        }
        if (c.callerIsNull)
            *c.callerIsNull = c.isNull;
        if (c.callerLength)
            *c.callerLength = c.length;
    }
}

bool QDBManager::fetch()
{
    m_truncated = false;
    m_fetchError = false;
    if (!stmt) {
        m_fetchError = true;
        return false;
    }
    int rc = mysql_stmt_fetch(stmt);
    if (rc == 0 || rc == MYSQL_DATA_TRUNCATED) {
        fixupRow();
        if (m_truncated)
            qWarning("QDBManager: a value of the fetched row was longer than its buffer and was cut");
        return true;
    }
    if (rc != MYSQL_NO_DATA) {
        m_fetchError = true;
        qWarning("QDBManager: fetch failed (error %u)", mysql_stmt_errno(stmt));
        noteError(mysql_stmt_errno(stmt));
    }
    return false;
}

int QDBManager::affectedRows()
{
    return stmt ? static_cast<int>(mysql_stmt_affected_rows(stmt)) : 0;
}

unsigned long long QDBManager::insertId()
{
    return stmt ? mysql_stmt_insert_id(stmt) : 0;
}

int QDBManager::closeStmt()
{
    freeMeta();
    if (!stmt)
        return 1;
    mysql_stmt_free_result(stmt);
    my_bool failed = mysql_stmt_close(stmt);
    stmt = nullptr;
    // On a lost connection the statement is gone with it: nothing to say.
    if (failed && connected) {
        fail(tr("failed while closing the statement"));
        return 0;
    }
    return 1;
}

int QDBManager::query(const char *sql)
{
    if (m_refreshDepth == 0 && m_pressDepth == 0)
        ++m_activity;
    m_operationReported = false;
    m_currentSql = sql ? QByteArray(sql) : QByteArray();
    if (!sql || !connected || mysql_query(mysql, sql)) {
        if (sql && connected)
            noteError(mysql_errno(mysql));
        fail(tr("mysql_query(), failed"));
        return 0;
    }
    return 1;
}

int QDBManager::begin()
{
    if (m_transaction)
        rollback();   // a transaction left open is not continued
    if (!ensureSession())
        return 0;
    // A server without the limit on idle transactions ends a session left
    // idle inside one by its wait_timeout instead (see above): lowered here,
    // put back when the transaction has ended. One round trip more on such a
    // server only.
    if (!setWaitTimeout(true)) {
        fail(tr("mysql_query(), failed"));
        return 0;
    }
    if (!query("START TRANSACTION")) {
        setWaitTimeout(false);
        return 0;
    }
    m_transaction = true;
    return 1;
}

int QDBManager::commit()
{
    dropStatement();
    // A failed COMMIT leaves the transaction to the rollback (its box is
    // held until then).
    if (!query("COMMIT")) {
        rollback();
        return 0;
    }
    // Written: a session whose limit cannot be put back is only replaced.
    setWaitTimeout(false);
    endTransaction();
    return 1;
}

void QDBManager::rollback()
{
    if (!m_transaction)
        return;
    dropStatement();
    // A connection marked lost has had its session ended on the server
    // where it could be reached (noteError); closing the handle ends it
    // otherwise, as it ends one whose ROLLBACK failed.
    const bool undone = connected && mysql_query(mysql, "ROLLBACK") == 0;
    if (!undone) {
        if (connected)
            noteError(mysql_errno(mysql));
        closeHandle();
    } else {
        setWaitTimeout(false);
    }
    endTransaction();
}
