// Lost sessions ended beside the console's own, on the real test server
// behind a relay (support/qt_dbproxy.h). A session is lost inside a
// transaction holding a row, and its first ending (inside the failed
// statement's own wait) cannot get through; then
//   - the server answers every statement late (1.1 s; or the link goes and
//     comes back 1.2 s late): the console takes up a new session and keeps
//     it, an operator's read works on it, and the lost session is ended
//     later from a connection of its own, its row free for another writer;
//   - the link goes during a later ending (before its KILL reaches the
//     server, or right after it): the console's own session is not touched
//     and works, the lost session stays remembered and is taken up again
//     once the server can be reached, until its lock is free;
//   - the database is closed while an ending is on its way: the ending goes
//     with it cleanly, and the next session has the lost one ended.
// The older cases (a session ended once the server is reachable, one kept
// when the ending fails again) are in test_dbresilience.cpp.
#include <QRegularExpression>
#include <QtTest>

#include "qdbmanager.h"
#include "qglobal.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"

#include <mutex>
#include <utility>

namespace {

// The console's time-outs in these tests: 2 s to connect, 3 s to read and
// write (so the library waits 2 s for an answer).
const QByteArray kTimeouts = "connecttimeout=2\nreadtimeout=3\nwritetimeout=3\n";
// Generous bounds for what happens by itself on a loaded machine.
const int kBackMs = 60000;

// The log lines of the console, kept for the test to look at; every line
// still reaches the test framework's own handler.
std::mutex logLock;
QStringList logLines;
QtMessageHandler earlierHandler = nullptr;

void keepLine(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        std::lock_guard<std::mutex> guard(logLock);
        logLines << text;
    }
    if (earlierHandler)
        earlierHandler(type, context, text);
}

// True when a line said since `from` contains `text`.
bool saidSince(int from, const QString &text)
{
    std::lock_guard<std::mutex> guard(logLock);
    for (int i = from; i < logLines.size(); ++i) {
        if (logLines.at(i).contains(text))
            return true;
    }
    return false;
}

int linesSoFar()
{
    std::lock_guard<std::mutex> guard(logLock);
    return int(logLines.size());
}

} // namespace

class TestDbLostSessions : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture fixture;
    BoxRecorder *boxes = nullptr;
    // A second writer, who waits 2 s at most for a locked row.
    MYSQL *writer = nullptr;

    // The console's session (0: none).
    static unsigned long session()
    {
        return g_global.db.isConnected() && g_global.db.mysql ? mysql_thread_id(g_global.db.mysql) : 0;
    }
    bool listed(const QByteArray &id)
    {
        return fixture.scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + id).toInt() == 1;
    }
    // The console through `proxy` holds row 1 in a transaction; `loseIt`
    // then makes the link fail under it, the next statement fails and the
    // transaction is rolled back, as the console's callers do. Returns the
    // lost session's number ("" on a failure).
    QByteArray loseSessionInTransaction(DbProxy &proxy, const std::function<void()> &loseIt)
    {
        if (!proxy.start() || !fixture.writeAccountFile(g_global.dbAccountPath, proxy.port(), kTimeouts)
            || !g_global.setDBHost(fixture.host().constData()) || g_global.db.connectDB() != 1)
            return QByteArray();
        QDBManager &db = g_global.db;
        // As on a server without a limit on idle transactions, which keeps
        // the lost session and its row until the console ends it.
        if (!db.query("SET SESSION idle_transaction_timeout = 0") || !db.begin()
            || !db.query("UPDATE terminal SET terminalname = 'Console' WHERE id = 1"))
            return QByteArray();
        const QByteArray lost = QByteArray::number(qulonglong(mysql_thread_id(db.mysql)));
        loseIt();
        const bool failed = !db.query("UPDATE terminal SET terminalname = 'Console' WHERE id = 3");
        db.rollback();
        boxes->clear();
        return failed && !db.isConnected() ? lost : QByteArray();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture.ready(), qPrintable(fixture.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
        earlierHandler = qInstallMessageHandler(keepLine);
    }
    void cleanupTestCase()
    {
        qInstallMessageHandler(earlierHandler);
        g_global.db.closeDB();
        work.leave();
    }
    void init()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        boxes = new BoxRecorder;
        writer = fixture.openConnection();
        QVERIFY2(writer, qPrintable(fixture.error()));
        QVERIFY(QtDbFixture::run(writer, "SET SESSION innodb_lock_wait_timeout = 2"));
    }
    void cleanup()
    {
        g_global.db.closeDB();
        if (writer)
            mysql_close(std::exchange(writer, nullptr));
        delete boxes;
        boxes = nullptr;
        QFile::remove(g_global.dbAccountPath);
    }

    // A server that answers every statement late, after a session lost in a
    // transaction whose first ending did not get through in time: the
    // console takes up a new session and keeps it (nothing of the ending
    // runs on it, so nothing of the ending can cost it), an operator's read
    // works on it, and the lost session is ended from a connection of its
    // own: gone from the server, its row free for a second writer at once.
    void slowServerAfterLostSession_data()
    {
        QTest::addColumn<bool>("linkGone");
        QTest::addColumn<int>("lateMs");
        QTest::newRow("the server answers 1.1 s late") << false << 1100;
        QTest::newRow("the link gone, back 1.2 s late") << true << 1200;
    }
    void slowServerAfterLostSession()
    {
        QFETCH(bool, linkGone);
        QFETCH(int, lateMs);
        DbProxy proxy(fixture.host(), fixture.port());
        const int from = linesSoFar();
        const QByteArray lost = loseSessionInTransaction(proxy, [&] {
            // Slowed down, the open session hangs and a second connection
            // gets its greeting after the first ending's 1 s; a link gone
            // lets nothing through.
            if (linkGone)
                proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
            else
                proxy.slowDown(lateMs);
        });
        QVERIFY(!lost.isEmpty());
        QVERIFY(saidSince(from, "session " + QString::fromLatin1(lost) + " could not be ended"));
        QVERIFY(listed(lost));
        if (linkGone)
            proxy.slowDown(lateMs);

        // A new session, taken up and kept.
        QTRY_VERIFY_WITH_TIMEOUT(session() != 0, kBackMs);
        const unsigned long mine = session();
        int id = -1;
        QVERIFY(g_global.getMaxTaskId(&id));
        QCOMPARE(boxes->texts(), QStringList());

        QTRY_VERIFY_WITH_TIMEOUT(!listed(lost), kBackMs);
        QString error;
        QVERIFY2(QtDbFixture::run(writer, "UPDATE terminal SET terminalname = 'Writer' WHERE id = 1", &error),
                 qPrintable(error));
        QVERIFY(saidSince(from, "session " + QString::fromLatin1(lost) + " has ended on the server"));
        QCOMPARE(session(), mine);
        QVERIFY(g_global.getMaxTaskId(&id));
        QCOMPARE(session(), mine);
        QCOMPARE(boxes->texts(), QStringList());
    }

    // The link goes while a later ending runs: before its KILL reaches the
    // server (the lost session goes on) or right after it (the session is
    // ended, and the ending cannot see it go). Only the ending's connection
    // meets it: the console's own session is untouched and works. The lost
    // session stays remembered, and once the server can be reached it is
    // taken up again until its lock is free: ended then, or found gone.
    void linkGoesDuringEnding_data()
    {
        QTest::addColumn<QByteArray>("severOn");
        QTest::addColumn<QString>("afterwards");
        QTest::newRow("before the KILL") << QByteArray("KILL") << "has ended on the server";
        QTest::newRow("after the KILL") << QByteArray("PROCESSLIST") << "is no longer on the server";
    }
    void linkGoesDuringEnding()
    {
        QFETCH(QByteArray, severOn);
        QFETCH(QString, afterwards);
        DbProxy proxy(fixture.host(), fixture.port());
        const QByteArray lost = loseSessionInTransaction(proxy, [&] {
            proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
        });
        QVERIFY(!lost.isEmpty());

        // From now on every connection goes as soon as it sends the text:
        // the console's own sessions never send it.
        const int from = linesSoFar();
        proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::KeepOpen, severOn);
        QTRY_VERIFY_WITH_TIMEOUT(session() != 0, kBackMs);
        const unsigned long mine = session();
        const QString failedLine = "session " + QString::fromLatin1(lost) + " could not be ended";
        QTRY_VERIFY_WITH_TIMEOUT(saidSince(from, failedLine), kBackMs);
        QCOMPARE(listed(lost), severOn == "KILL");
        int id = -1;
        QVERIFY(g_global.getMaxTaskId(&id));
        QCOMPARE(session(), mine);
        QCOMPARE(boxes->texts(), QStringList());

        const int back = linesSoFar();
        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(saidSince(back, "session " + QString::fromLatin1(lost) + " " + afterwards), kBackMs);
        QVERIFY(!listed(lost));
        QString error;
        QVERIFY2(QtDbFixture::run(writer, "UPDATE terminal SET terminalname = 'Writer' WHERE id = 1", &error),
                 qPrintable(error));
        QCOMPARE(session(), mine);
        QCOMPARE(boxes->texts(), QStringList());
    }

    // The database is closed while an ending waits for a server that never
    // answers: the ending goes with it (nothing of it is left to fire), the
    // lost session stays remembered, and the next log-in's session has it
    // ended at once.
    void closingDropsEndingOnItsWay()
    {
        DbProxy proxy(fixture.host(), fixture.port());
        const QByteArray lost = loseSessionInTransaction(proxy, [&] {
            proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
        });
        QVERIFY(!lost.isEmpty());
        // Every connection from now on goes nowhere: the console's connect
        // on its way, and the ending's.
        const int accepted = proxy.accepted();
        proxy.setPlan({{DbProxy::Dead, 0}});
        QTRY_VERIFY_WITH_TIMEOUT(proxy.accepted() >= accepted + 2, kBackMs);
        const int from = linesSoFar();
        g_global.db.closeDB();
        QTest::qWait(500);
        QVERIFY(!saidSince(from, "session " + QString::fromLatin1(lost)));

        proxy.setMode(DbProxy::Relay);
        QCOMPARE(g_global.db.connectDB(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!listed(lost), kBackMs);
        QTRY_VERIFY_WITH_TIMEOUT(saidSince(from, "session " + QString::fromLatin1(lost) + " has ended on the server"),
                                 kBackMs);
        QCOMPARE(boxes->texts(), QStringList());
    }
};

QTEST_MAIN(TestDbLostSessions)
#include "test_dblostsessions.moc"
