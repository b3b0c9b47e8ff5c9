// QDBManager: see qdbmanager.h for the statement pattern and for how NULL
// values and over-long texts reach the caller.
//
// The connection handle is embedded. After mysql_init it is owed a
// mysql_close, whether the connect succeeded or not; `initialised` tracks
// that, so a new connect or the destructor closes the earlier handle
// exactly once and a failed connect leaks nothing. A handle whose connect
// failed is kept until then: the statement functions on it fail with the
// library's own error text, as they would on a lost connection.
#include "qdbmanager.h"

#include "qglobal.h"

#include <QMessageBox>
#include <QtGlobal>

#include <cstring>

namespace {

// Copies at most 15 characters of `src` (null reads as empty) into a
// 16-byte member.
void copyParam(char (&dst)[16], const char *src)
{
    std::memset(dst, 0, sizeof dst);
    if (src)
        std::strncpy(dst, src, sizeof dst - 1);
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

QDBManager::QDBManager()
    : stmt(nullptr), meta(nullptr), port(0), unixSocket(nullptr), clientFlag(0),
      connected(0), initialised(false), truncated(false), fetchError(false)
{
    std::memset(&mysql, 0, sizeof mysql);
    std::memset(host, 0, sizeof host);
    std::memset(user, 0, sizeof user);
    std::memset(passwd, 0, sizeof passwd);
    std::memset(dbname, 0, sizeof dbname);
    std::memset(socketPath, 0, sizeof socketPath);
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
    copyParam(host, host_);
    copyParam(user, user_);
    copyParam(passwd, passwd_);
    copyParam(dbname, dbname_);
    port = port_;
    std::memset(socketPath, 0, sizeof socketPath);
    if (unixSocket_ && unixSocket_[0]) {
        std::strncpy(socketPath, unixSocket_, sizeof socketPath - 1);
        unixSocket = socketPath;
    } else {
        unixSocket = nullptr;
    }
    clientFlag = clientFlag_;
}

int QDBManager::connectDB()
{
    // A statement of an earlier connection cannot outlive it.
    freeMeta();
    if (stmt) {
        mysql_stmt_free_result(stmt);
        mysql_stmt_close(stmt);
        stmt = nullptr;
    }
    if (initialised) {
        mysql_close(&mysql);
        initialised = false;
    }
    connected = 0;

    if (!mysql_init(&mysql)) {
        g_global.messageBox(tr("Unable to establish a database connection."), QMessageBox::Critical);
        return 0;
    }
    initialised = true;
    if (!mysql_real_connect(&mysql, host, user, passwd, dbname, port, unixSocket, clientFlag)) {
        // The error number only: the library's text names the account.
        qWarning("QDBManager: connect failed (client error %u)", mysql_errno(&mysql));
        g_global.messageBox(tr("Unable to establish a database connection."), QMessageBox::Critical);
        return 0;
    }
    mysql_query(&mysql, "SET NAMES utf8");
    connected = 1;
    return 1;
}

int QDBManager::closeDB()
{
    freeMeta();
    if (stmt) {
        mysql_stmt_free_result(stmt);
        mysql_stmt_close(stmt);
        stmt = nullptr;
    }
    if (initialised)
        mysql_close(&mysql);
    initialised = false;
    connected = 0;
    return 1;
}

int QDBManager::prepare(const char *sql, unsigned long length, MYSQL_BIND *params, int count)
{
    if (!sql) {
        g_global.messageBox(tr("SQL string is null!."), QMessageBox::Critical);
        return 0;
    }
    if (!connected)
        connectDB();
    // One statement at a time: a caller that skipped closeStmt loses its
    // statement here rather than leaking it.
    if (stmt) {
        freeMeta();
        mysql_stmt_free_result(stmt);
        mysql_stmt_close(stmt);
        stmt = nullptr;
    }
    if (!initialised) {
        // mysql_init itself failed: there is no handle to make a statement on.
        g_global.messageBox(tr("mysql_stmt_init(), out of memory"), QMessageBox::Critical);
        return 0;
    }
    stmt = mysql_stmt_init(&mysql);
    if (!stmt) {
        g_global.messageBox(tr("mysql_stmt_init(), out of memory"), QMessageBox::Critical);
        return 0;
    }
    if (mysql_stmt_prepare(stmt, sql, length)) {
        g_global.messageBox(QString::fromUtf8(mysql_stmt_error(stmt)), QMessageBox::Critical);
        g_global.messageBox(tr("mysql_stmt_prepare is error!"), QMessageBox::Critical);
        return 0;
    }
    if (!params || count == 0)
        return 1;
    if (count < 0 || static_cast<unsigned long>(count) != mysql_stmt_param_count(stmt)) {
        g_global.messageBox(tr("invalid parameter count returned by MySQL"), QMessageBox::Critical);
        return 0;
    }
    if (mysql_stmt_bind_param(stmt, params)) {
        g_global.messageBox(tr("mysql_stmt_bind_param() failed"), QMessageBox::Critical);
        return 0;
    }
    return 1;
}

int QDBManager::execute()
{
    if (!stmt || mysql_stmt_execute(stmt)) {
        if (stmt)
            qWarning("QDBManager: execute failed (server error %u)", mysql_stmt_errno(stmt));
        g_global.messageBox(tr("mysql_stmt_execute(), failed"), QMessageBox::Critical);
        return 0;
    }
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
        g_global.messageBox(tr("mysql_stmt_result_metadata(), returned no meta information"),
                            QMessageBox::Critical);
        return 0;
    }
    if (!results || count <= 0) {
        freeMeta();
        g_global.messageBox(tr("invalid argument for bind result"), QMessageBox::Critical);
        return 0;
    }
    if (static_cast<unsigned int>(count) != mysql_num_fields(meta)) {
        freeMeta();
        g_global.messageBox(tr("invalid column count returned by MySQL"), QMessageBox::Critical);
        return 0;
    }
    freeMeta();

    // The library reports NULL, length and truncation into our records;
    // fixupRow() hands them on to the caller's buffers and indicators.
    columns.assign(static_cast<size_t>(count), Column());
    resultBinds.assign(results, results + count);
    for (int i = 0; i < count; ++i) {
        Column &c = columns[static_cast<size_t>(i)];
        c.type = results[i].buffer_type;
        c.buffer = results[i].buffer;
        c.bufferLength = results[i].buffer_length;
        c.callerIsNull = results[i].is_null;
        c.callerLength = results[i].length;
        c.isNull = 0;
        c.error = 0;
        c.length = 0;
        MYSQL_BIND &b = resultBinds[static_cast<size_t>(i)];
        b.is_null = &c.isNull;
        b.length = &c.length;
        b.error = &c.error;
    }
    if (mysql_stmt_bind_result(stmt, resultBinds.data())) {
        g_global.messageBox(tr("mysql_stmt_bind_result() failed"), QMessageBox::Critical);
        return 0;
    }
    if (mysql_stmt_store_result(stmt)) {
        g_global.messageBox(tr("mysql_stmt_store_result() failed"), QMessageBox::Critical);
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
    for (Column &c : columns) {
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
                truncated = true;
            } else {
                text[c.length] = 0;
            }
        } else if (c.error) {
            // A number that does not fit its buffer.
            truncated = true;
        }
        if (c.callerIsNull)
            *c.callerIsNull = c.isNull;
        if (c.callerLength)
            *c.callerLength = c.length;
    }
}

bool QDBManager::fetch()
{
    truncated = false;
    fetchError = false;
    if (!stmt) {
        fetchError = true;
        return false;
    }
    int rc = mysql_stmt_fetch(stmt);
    if (rc == 0 || rc == MYSQL_DATA_TRUNCATED) {
        fixupRow();
        if (truncated)
            qWarning("QDBManager: a value of the fetched row was longer than its buffer and was cut");
        return true;
    }
    if (rc != MYSQL_NO_DATA) {
        fetchError = true;
        qWarning("QDBManager: fetch failed (error %u)", mysql_stmt_errno(stmt));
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
    if (failed) {
        g_global.messageBox(tr("failed while closing the statement"), QMessageBox::Critical);
        return 0;
    }
    return 1;
}

int QDBManager::query(const char *sql)
{
    if (!sql || !connected || mysql_query(&mysql, sql)) {
        g_global.messageBox(tr("mysql_query(), failed"), QMessageBox::Critical);
        return 0;
    }
    return 1;
}
