// Database fixture for console tests. Each test process gets a private
// database (named "kt_<pid>") on the test server, so test binaries running
// in parallel do not see each other's rows; QGlobal::databaseName points
// the console at it.
//
// Environment (scripts/test.sh sets it; a missing variable makes ready()
// false and the test must FAIL, never skip):
//   KORVANE_TEST_DB_HOST, KORVANE_TEST_DB_PORT, KORVANE_TEST_DB_SOCKET (may
//   be empty), KORVANE_TEST_DB_USER, KORVANE_TEST_DB_PASSWORD,
//   KORVANE_TEST_SCHEMA (tests/schema.sql); the sample is
//   KORVANE_TEST_SAMPLE or else "sample.sql" beside the schema.
//
//   QtDbFixture db;                       // one per test class
//   void init() { QVERIFY2(db.reload(), qPrintable(db.error())); }
//   db.writeAccountFile("database.ini");  // account file for the console
//   db.connectConsole();                  // g_global.db connected to it
//   db.exec("UPDATE ...");  db.scalar("SELECT ...");
#ifndef KORVANE_QT_DBFIXTURE_H
#define KORVANE_QT_DBFIXTURE_H

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <mysql.h>

class QtDbFixture
{
public:
    QtDbFixture();
    ~QtDbFixture();
    QtDbFixture(const QtDbFixture &) = delete;
    QtDbFixture &operator=(const QtDbFixture &) = delete;

    // False (with error()) when the environment is incomplete.
    bool ready() const { return envOk; }
    QString error() const { return lastError; }

    // Drops and recreates every table of the private database from the
    // schema, then loads the sample (unless withSample is false). Points
    // QGlobal::databaseName at the private database and closes g_global.db,
    // so each test case starts unconnected.
    bool reload(bool withSample = true);

    // Runs statements (several separated by ";" allowed) on the fixture's
    // own connection.
    bool exec(const QByteArray &sql);
    // The first column of the first row; an invalid QVariant for NULL or no
    // row; `ok` false on error.
    QVariant scalar(const QByteArray &sql, bool *ok = nullptr);

    // A connection of another client (the broadcast server, another
    // console) to the private database over TCP, or null (with error());
    // the caller closes it with mysql_close.
    MYSQL *openConnection();
    // Runs statements (several separated by ";" allowed) on `m`, results
    // discarded; false with the server's text in *error on a failure.
    static bool run(MYSQL *m, const QByteArray &sql, QString *error = nullptr);

    // Writes a database account file (group "database": user, password,
    // port, each value as written after its "=") with mode 0600. port < 0:
    // the test server's port. `more` is added as it stands (lines of the
    // same group, e.g. "readtimeout=3\n").
    bool writeAccountFile(const QString &path, int port = -1, const QByteArray &more = QByteArray()) const;
    // g_global.setDBHost(host()) and connectDB(), with the account file
    // written to g_global.dbAccountPath first (port and more as for
    // writeAccountFile: e.g. a relay's port and short timeouts).
    bool connectConsole(int port = -1, const QByteArray &more = QByteArray());

    QByteArray host() const { return hostName; }
    int port() const { return portNumber; }
    QByteArray user() const { return userName; }
    QByteArray password() const { return passwordText; }
    QByteArray databaseName() const { return dbName; }

private:
    bool connectAdmin();
    bool runFile(const QString &path);
    bool runAll(const QByteArray &sql);

    bool envOk = false;
    QString lastError;
    QByteArray hostName, userName, passwordText, socketPath, dbName;
    int portNumber = 0;
    QString schemaPath, samplePath;
    MYSQL *admin = nullptr;
    bool created = false;
};

// Two other clients for tests of what others may do while a box of the
// console is up: `holder` keeps a lock the console's statement waits for,
// `other` writes `probe` (waiting 3 s at most for a lock) and notes in
// `seen` what it met. Both are closed with the record.
struct QtDbOtherClients {
    MYSQL *holder = nullptr, *other = nullptr;
    QByteArray probe;
    QStringList seen;
    QtDbOtherClients() = default;
    QtDbOtherClients(const QtDbOtherClients &) = delete;
    QtDbOtherClients &operator=(const QtDbOtherClients &) = delete;
    ~QtDbOtherClients();
    // Opens `other` and, with a non-empty `lockSql`, `holder`, which runs
    // it; false with the reason in *error.
    bool open(QtDbFixture &fixture, const QByteArray &lockSql, QString *error);
};

#endif
