/*
 * Gives each test process its own scratch MariaDB database through the C client API. The
 * constructor reads the connection settings from the environment; reload() opens an admin session,
 * creates kt_<pid> once and loads the schema, optionally the sample, into it, and the destructor
 * drops it. exec() and scalar() run statements on the admin session, while openConnection() opens
 * separate clients, two of which QtDbOtherClients keeps.
 */
#include "qt_dbfixture.h"

#include "qglobal.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

// Sets *missing when the variable is unset but never clears it, so one flag gathers every absent
// name; a set but empty variable counts as present.
QByteArray env(const char *name, bool *missing)
{
    if (!qEnvironmentVariableIsSet(name)) {
        *missing = true;
        return QByteArray();
    }
    return qgetenv(name);
}

} // namespace

QtDbFixture::QtDbFixture()
{
    bool missing = false;
    hostName = env("KORVANE_TEST_DB_HOST", &missing);
    const QByteArray portText = env("KORVANE_TEST_DB_PORT", &missing);
    userName = env("KORVANE_TEST_DB_USER", &missing);
    passwordText = env("KORVANE_TEST_DB_PASSWORD", &missing);
    schemaPath = QString::fromLocal8Bit(env("KORVANE_TEST_SCHEMA", &missing));
    socketPath = qgetenv("KORVANE_TEST_DB_SOCKET");
    if (missing) {
        lastError = QStringLiteral("database test environment missing: set KORVANE_TEST_DB_HOST, "
                                   "KORVANE_TEST_DB_PORT, KORVANE_TEST_DB_USER, "
                                   "KORVANE_TEST_DB_PASSWORD and KORVANE_TEST_SCHEMA "
                                   "(scripts/test.sh does)");
        return;
    }
    // toInt() gives 0 for text that is not a number, which the client library takes as its default
    // port.
    portNumber = portText.toInt();
    samplePath = qEnvironmentVariableIsSet("KORVANE_TEST_SAMPLE")
        ? qEnvironmentVariable("KORVANE_TEST_SAMPLE")
        : QFileInfo(schemaPath).absolutePath() + QStringLiteral("/sample.sql");
    // One name per process, e.g. pid 4321 gives kt_4321, so test binaries running at once never
    // share a database.
    dbName = "kt_" + QByteArray::number(static_cast<qint64>(getpid()));
    envOk = true;
}

QtDbFixture::~QtDbFixture()
{
    g_global.db.closeDB();
    if (admin) {
        // created is also set when CREATE DATABASE IF NOT EXISTS found the database already there,
        // so such a database is dropped too.
        if (created)
            runAll("DROP DATABASE IF EXISTS `" + dbName + "`");
        mysql_close(admin);
    }
}

bool QtDbFixture::connectAdmin()
{
    // Opened once and reused; a failed attempt leaves admin null, so the next call tries again.
    if (admin)
        return true;
    admin = mysql_init(nullptr);
    if (!admin) {
        lastError = QStringLiteral("mysql_init failed");
        return false;
    }
    const char *sock = socketPath.isEmpty() ? nullptr : socketPath.constData();
    // Over the socket when there is one, else TCP to the test server.
    if (!mysql_real_connect(admin, sock ? nullptr : hostName.constData(), userName.constData(),
                            passwordText.constData(), nullptr,
                            static_cast<unsigned int>(portNumber), sock,
                            CLIENT_MULTI_STATEMENTS)) {
        lastError = QStringLiteral("fixture cannot connect to the test database: %1")
                        .arg(QString::fromUtf8(mysql_error(admin)));
        mysql_close(admin);
        admin = nullptr;
        return false;
    }
    mysql_set_character_set(admin, "utf8mb4");
    return true;
}

bool QtDbFixture::runAll(const QByteArray &sql)
{
    QString error;
    if (run(admin, sql, &error))
        return true;
    lastError = QStringLiteral("fixture SQL failed: %1").arg(error);
    return false;
}

bool QtDbFixture::runFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        lastError = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    return runAll(file.readAll());
}

bool QtDbFixture::reload(bool withSample)
{
    if (!envOk)
        return false;
    g_global.db.closeDB();
    if (!connectAdmin())
        return false;
    if (!created) {
        if (!runAll("CREATE DATABASE IF NOT EXISTS `" + dbName + "` CHARACTER SET utf8mb4"))
            return false;
        created = true;
    }
    if (mysql_select_db(admin, dbName.constData())) {
        lastError = QStringLiteral("cannot select %1").arg(QString::fromUtf8(dbName));
        return false;
    }
    if (!runFile(schemaPath))
        return false;
    if (withSample && !runFile(samplePath))
        return false;
    QGlobal::databaseName = dbName;
    return true;
}

MYSQL *QtDbFixture::openConnection()
{
    MYSQL *m = mysql_init(nullptr);
    // Unlike connectAdmin(), this always uses TCP and goes straight into dbName, so reload() must
    // have created the database first; the caller owns the handle, or gets null with error() set.
    if (m && !mysql_real_connect(m, hostName.constData(), userName.constData(), passwordText.constData(),
                                 dbName.constData(), static_cast<unsigned int>(portNumber), nullptr,
                                 CLIENT_MULTI_STATEMENTS)) {
        lastError = QStringLiteral("another client cannot connect: %1").arg(QString::fromUtf8(mysql_error(m)));
        mysql_close(m);
        m = nullptr;
    }
    return m;
}

bool QtDbFixture::run(MYSQL *m, const QByteArray &sql, QString *error)
{
    bool ok = mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())) == 0;
    // Walks every result of a multi-statement text: mysql_next_result() returns 0 when another
    // follows, -1 when none is left and a positive value when a later statement failed.
    while (ok) {
        if (MYSQL_RES *res = mysql_store_result(m))
            mysql_free_result(res);
        const int next = mysql_next_result(m);
        if (next == -1)
            break;
        ok = next == 0;
    }
    if (!ok && error)
        *error = QString::fromUtf8(mysql_error(m));
    return ok;
}

bool QtDbFixture::exec(const QByteArray &sql)
{
    // runAll() uses admin without checking it, so the session is opened here first.
    return (admin || connectAdmin()) && runAll(sql);
}

QVariant QtDbFixture::scalar(const QByteArray &sql, bool *ok)
{
    if (ok)
        *ok = false;
    if (!admin && !connectAdmin())
        return QVariant();
    if (mysql_real_query(admin, sql.constData(), static_cast<unsigned long>(sql.size()))) {
        lastError = QString::fromUtf8(mysql_error(admin));
        return QVariant();
    }
    MYSQL_RES *res = mysql_store_result(admin);
    if (!res) {
        lastError = QString::fromUtf8(mysql_error(admin));
        return QVariant();
    }
    QVariant value;
    MYSQL_ROW row = mysql_fetch_row(res);
    // A SQL NULL or an empty result gives an invalid QVariant with *ok still true; any other value
    // comes back as a QString whatever its SQL type.
    if (row && row[0]) {
        unsigned long *lengths = mysql_fetch_lengths(res);
        value = QString::fromUtf8(row[0], static_cast<int>(lengths[0]));
    }
    mysql_free_result(res);
    // Remaining results are drained so that the admin session accepts its next query.
    while (mysql_next_result(admin) == 0) {
        MYSQL_RES *more = mysql_store_result(admin);
        if (more)
            mysql_free_result(more);
    }
    if (ok)
        *ok = true;
    return value;
}

bool QtDbFixture::writeAccountFile(const QString &path, int port, const QByteArray &more) const
{
    // Written raw, as an operator writes it: the console takes each value
    // exactly as it stands after the "=".
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    // For example user tester, password pw and port -1 with a fixture port of 3307 give the lines
    // [database], user=tester, password=pw, port=3307, then more.
    const QByteArray text = "[database]\nuser=" + userName + "\npassword=" + passwordText
        + "\nport=" + QByteArray::number(port < 0 ? portNumber : port) + "\n" + more;
    const bool written = file.write(text) == text.size() && file.flush();
    file.close();
    // The removal above lets NewOnly succeed, and the permissions are set once more so the file
    // ends owner-only however the umask applied at creation.
    return written && QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool QtDbFixture::connectConsole(int port, const QByteArray &more)
{
    if (!writeAccountFile(g_global.dbAccountPath, port, more))
        return false;
    return g_global.setDBHost(hostName.constData()) && g_global.db.connectDB() == 1;
}

QtDbOtherClients::~QtDbOtherClients()
{
    for (MYSQL *m : {holder, other})
        if (m)
            mysql_close(m);
}

bool QtDbOtherClients::open(QtDbFixture &fixture, const QByteArray &lockSql, QString *error)
{
    other = fixture.openConnection();
    // A 3 s lock wait makes a statement on other that meets a lock fail soon instead of waiting
    // the server's default.
    if (!other || !QtDbFixture::run(other, "SET SESSION innodb_lock_wait_timeout = 3", error)) {
        // When the SET fails, run() has already filled *error; only a failed connection takes the
        // fixture's message.
        if (!other)
            *error = fixture.error();
        return false;
    }
    // With no lockSql only other is opened and holder stays null.
    if (lockSql.isEmpty())
        return true;
    holder = fixture.openConnection();
    if (!holder) {
        *error = fixture.error();
        return false;
    }
    // holder stays open until the destructor, so whatever lockSql leaves in its session lasts
    // beyond this call.
    return QtDbFixture::run(holder, lockSql, error);
}
