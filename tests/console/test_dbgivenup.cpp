// What happens on the server when the console gives up on a statement, on
// the real test server with short time-outs and another client holding a
// row the statement needs:
//   - the statement ends on the server before the console reports the
//     failure: a take-back's rows are free while its box is up, and a
//     start's compare-and-set that was reported failed never lands later;
//     both when the session's own limits end it and when they are off and
//     the console ends the session from a second connection;
//   - the limits every session gets, from the read time-out, and a setting
//     the server does not know, which is skipped with a log line.
#include <QMessageBox>
#include <QtTest>

#include "qglobal.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_workdir.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Warnings and infos logged while one exists.
class LogCapture
{
public:
    LogCapture() { previous = qInstallMessageHandler(&LogCapture::handler); current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    QStringList lines;

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (current && (type == QtWarningMsg || type == QtInfoMsg))
            current->lines << text;
        if (current && current->previous)
            current->previous(type, context, text);
    }
    static LogCapture *current;
    QtMessageHandler previous = nullptr;
};
LogCapture *LogCapture::current = nullptr;

// The first column of the first row of `sql` on `m`; "" for NULL or none,
// "error: ..." on a failure.
QString value(MYSQL *m, const QByteArray &sql)
{
    if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())) != 0)
        return QStringLiteral("error: ") + QString::fromUtf8(mysql_error(m));
    MYSQL_RES *res = mysql_store_result(m);
    if (!res)
        return QStringLiteral("error: no result (%1)").arg(QString::fromUtf8(mysql_error(m)));
    MYSQL_ROW row = mysql_fetch_row(res);
    const QString out = row && row[0] ? QString::fromUtf8(row[0]) : QString();
    mysql_free_result(res);
    return out;
}

} // namespace

class TestDbGivenUp : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture fixture;
    QByteArray plainUser, plainPassword;

    QByteArray plainAccounts() const
    {
        return "'" + plainUser + "'@'127.0.0.1', '" + plainUser + "'@'localhost'";
    }
    bool writePlainAccount()
    {
        QFile f(g_global.dbAccountPath);
        const QByteArray text = "[database]\nuser=" + plainUser + "\npassword=" + plainPassword
            + "\nport=" + QByteArray::number(fixture.port()) + "\n";
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size()
            && f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // "idle" once session `id` sleeps or is gone within `graceMs`; "busy"
    // while it still runs a statement (or is being ended) on the server
    // then. A statement the server ended sends its error before the session
    // has put its bookkeeping away: a moment's grace, far below the lock
    // waits a statement still running would show.
    static QString sessionState(MYSQL *m, unsigned long id, int graceMs)
    {
        const QByteArray sql = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = "
            + QByteArray::number(qulonglong(id)) + " AND COMMAND <> 'Sleep'";
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            const QString n = value(m, sql);
            if (n == "0")
                return QStringLiteral("idle");
            // The look itself failed (a loaded server): look again while
            // the grace lasts.
            if (n.startsWith(QLatin1String("error")) && clock.elapsed() < graceMs) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            if (n != "1" || clock.elapsed() >= graceMs)
                return n == "1" ? QStringLiteral("busy") : n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture.ready(), qPrintable(fixture.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
        plainUser = "kt_gu_" + QByteArray::number(static_cast<qint64>(getpid()));
        plainPassword = "Plain#" + plainUser;
        const QByteArray rights = "GRANT SELECT, INSERT, UPDATE, DELETE ON `" + fixture.databaseName() + "`.* TO ";
        QVERIFY2(fixture.exec("DROP USER IF EXISTS " + plainAccounts() + ";"
                              "CREATE USER '" + plainUser + "'@'127.0.0.1' IDENTIFIED BY '" + plainPassword + "';"
                              "CREATE USER '" + plainUser + "'@'localhost' IDENTIFIED BY '" + plainPassword + "';"
                              + rights + "'" + plainUser + "'@'127.0.0.1';"
                              + rights + "'" + plainUser + "'@'localhost'"),
                 qPrintable(fixture.error()));
    }
    void cleanupTestCase()
    {
        g_global.db.closeDB();
        fixture.exec("DROP USER IF EXISTS " + plainAccounts());
        work.leave();
    }
    void cleanup() { g_global.db.closeDB(); }

    // The console's time-outs are 2 s; another client holds a row that a
    // statement of the console needs, for longer than that. Whether the
    // session's limits end the statement ("server") or, with the limits
    // off, the console ends its lost session ("kill"): at each box the
    // console's session runs nothing on the server and another client can
    // write the rows the failed operation had touched; once the holder lets
    // go, nothing of the failed operation lands.
    void givenUpStatementsEndOnTheServer_data()
    {
        QTest::addColumn<QByteArray>("operation");   // "emergency", "file" (take-backs) or "start"
        QTest::addColumn<bool>("limitsOff");
        QTest::addColumn<bool>("plainAccount");
        QTest::addColumn<QByteArray>("holder");      // the other client's lock, kept past the boxes
        QTest::addColumn<QByteArray>("probe");       // a third client's write while a box is up
        QTest::addColumn<QString>("after");

        const QByteArray emergency = "START TRANSACTION; SELECT * FROM terminaloftask WHERE taskid = 1 FOR UPDATE";
        const QByteArray file = "START TRANSACTION; SELECT * FROM mediaoftask WHERE taskid = 50 FOR UPDATE";
        const QByteArray start = "START TRANSACTION; SELECT state FROM task WHERE taskid = 1 FOR UPDATE";
        const QByteArray probe = "UPDATE task SET taskname = CONCAT(taskname, '+') WHERE taskid = ";
        for (bool off : {false, true}) {
            const char *how = off ? "ended from a second connection" : "ended by the session's limits";
            QTest::addRow("emergency take-back, %s", how) << QByteArray("emergency") << off << false
                << emergency << probe + "1" << "1: state 3 terminals [2,3]";
            QTest::addRow("file broadcast take-back, %s", how) << QByteArray("file") << off << false
                << file << probe + "50" << "50: state 3 terminals [1,3]";
            QTest::addRow("start's compare-and-set, %s", how) << QByteArray("start") << off << false
                << start << QByteArray() << "1: state 0 terminals []";
        }
        // An account with rights on the tables only, as a site gives the
        // console: it may still end a session of its own.
        QTest::newRow("start's compare-and-set, ended from a second connection, table rights only")
            << QByteArray("start") << true << true << start << QByteArray() << "1: state 0 terminals []";
    }
    void givenUpStatementsEndOnTheServer()
    {
        QFETCH(QByteArray, operation);
        QFETCH(bool, limitsOff);
        QFETCH(bool, plainAccount);
        QFETCH(QByteArray, holder);
        QFETCH(QByteArray, probe);
        QFETCH(QString, after);

        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        if (operation != "start")
            QVERIFY(fixture.exec("UPDATE task SET state = 3 WHERE taskid = 1;"
                                 "INSERT INTO terminaloftask (taskid,terminalid) VALUES (1,2),(1,3);"
                                 "INSERT INTO task (taskid,taskname,state,tasktype) VALUES (50,'f',3,6);"
                                 "INSERT INTO terminaloftask (taskid,terminalid) VALUES (50,1),(50,3);"
                                 "INSERT INTO mediaoftask (mediaid,taskid) VALUES (1,50)"));
        if (plainAccount)
            QVERIFY(writePlainAccount());
        else
            QVERIFY(fixture.writeAccountFile(g_global.dbAccountPath));
        g_global.setDBHost(fixture.host().constData());
        g_global.db.setTimeouts(0, 2, 2);
        QCOMPARE(g_global.db.connectDB(), 1);
        QCOMPARE(QByteArray(g_global.db.user), plainAccount ? plainUser : fixture.user());
        if (limitsOff)
            QCOMPARE(g_global.db.query("SET SESSION max_statement_time = 0, innodb_lock_wait_timeout = 100,"
                                       " lock_wait_timeout = 100"),
                     1);
        const unsigned long session = mysql_thread_id(g_global.db.mysql);

        // Per box, `seen` gets its text, what the console's session does and
        // what the probe met.
        static QtDbOtherClients *current = nullptr;
        static unsigned long consoleSession = 0;
        QtDbOtherClients c;
        c.probe = probe;
        QString error;
        QVERIFY2(c.open(fixture, holder, &error), qPrintable(error));
        consoleSession = session;
        current = &c;
        BoxRecorder boxes;
        const QGlobal::BoxHook recorder = QGlobal::boxHook;
        QGlobal::boxHook = [](bool, int icon, const QString &, const QString &text) {
            QString line = QStringLiteral("%1 %2: session %3")
                               .arg(icon == QMessageBox::Critical ? "Critical" : "other", text,
                                    sessionState(current->other, consoleSession, 2000));
            if (!current->probe.isEmpty()) {
                QString error;
                line += QtDbFixture::run(current->other, current->probe, &error) ? QStringLiteral(", written")
                                                                                 : ", " + error;
            }
            current->seen << line;
            return 0;
        };
        bool result = true;
        if (operation == "emergency")
            result = g_global.takeBackStart(1, 0, {2, 3});
        else if (operation == "file")
            result = g_global.deleteTask(50, TASKSTATE_START);
        else
            result = g_global.changeTaskState(1, 0, TASKSTATE_START);
        QGlobal::boxHook = recorder;
        current = nullptr;

        // The holder lets go: whatever the console's session still had to
        // do would land now.
        QVERIFY(QtDbFixture::run(c.holder, "ROLLBACK"));
        sessionState(c.other, session, 30000);
        const int id = operation == "file" ? 50 : 1;
        const QByteArray n = QByteArray::number(id);
        const QString state = QStringLiteral("%1: state %2 terminals [%3]").arg(id).arg(
            fixture.scalar("SELECT state FROM task WHERE taskid = " + n).toString(),
            fixture.scalar("SELECT GROUP_CONCAT(terminalid ORDER BY terminalid) FROM terminaloftask "
                           "WHERE taskid = " + n).toString());
        const QString seen = c.seen.join(" | ") + " / then " + state;
        QVERIFY(!result);
        QVERIFY2(!c.seen.isEmpty(), qPrintable(seen));
        QVERIFY2(seen.contains("mysql_stmt_execute(), failed"), qPrintable(seen));
        const QString expected = probe.isEmpty() ? QStringLiteral(": session idle")
                                                 : QStringLiteral(": session idle, written");
        for (const QString &box : c.seen)
            QVERIFY2(box.startsWith("Critical ") && box.endsWith(expected), qPrintable(seen));
        QVERIFY(!g_global.db.inTransaction());
        QCOMPARE(state, after);
        if (operation == "file")
            QCOMPARE(fixture.scalar("SELECT COUNT(*) FROM mediaoftask WHERE taskid = 50").toInt(), 1);

        // The console goes on: its next statement runs (on a new
        // connection after a lost one).
        int read = -1;
        QVERIFY(g_global.getTaskState(id, &read));
        QCOMPARE(read, operation == "start" ? 0 : 3);
    }

    // Every session the console opens gets limits below the read time-out
    // less the second kept back for ending a lost session; MariaDB knows no
    // max_execution_time (MySQL's), which is skipped with one log line, and
    // the console connects all the same without a box.
    void sessionLimits_data()
    {
        QTest::addColumn<uint>("readTimeout");
        QTest::addColumn<QString>("limits");   // max_statement_time, innodb_lock_wait_timeout, lock_wait_timeout
        QTest::newRow("default") << 0u << "8.500000 8 8";
        QTest::newRow("3 s") << 3u << "1.500000 1 1";
        QTest::newRow("2 s") << 2u << "0.500000 1 1";
        QTest::newRow("1 s") << 1u << "0.500000 1 1";
    }
    void sessionLimits()
    {
        QFETCH(uint, readTimeout);
        QFETCH(QString, limits);
        QVERIFY(fixture.writeAccountFile(g_global.dbAccountPath));
        g_global.setDBHost(fixture.host().constData());
        g_global.db.setTimeouts(0, readTimeout, 0);
        BoxRecorder boxes;
        LogCapture log;
        QCOMPARE(g_global.db.connectDB(), 1);
        QCOMPARE(boxes.count(), 0);
        MYSQL *m = g_global.db.mysql;
        QVERIFY(value(m, "SELECT VERSION()").contains("MariaDB"));
        QCOMPARE(value(m, "SELECT CONCAT_WS(' ', @@max_statement_time, @@innodb_lock_wait_timeout,"
                          " @@lock_wait_timeout)"),
                 limits);
        const QStringList skipped = log.lines.filter("max_execution_time");
        QCOMPARE(skipped.size(), 1);
        QVERIFY2(skipped.first().contains("does not take"), qPrintable(skipped.first()));
        QCOMPARE(log.lines.size(), 1);

        // A new connection to the same server: the same limits, and the
        // unknown setting is not said again.
        g_global.db.closeDB();
        QCOMPARE(g_global.db.connectDB(), 1);
        m = g_global.db.mysql;
        QCOMPARE(value(m, "SELECT @@innodb_lock_wait_timeout"), limits.section(' ', 1, 1));
        QCOMPARE(log.lines.size(), 1);
        QCOMPARE(boxes.count(), 0);
    }
};

QTEST_MAIN(TestDbGivenUp)
#include "test_dbgivenup.moc"
