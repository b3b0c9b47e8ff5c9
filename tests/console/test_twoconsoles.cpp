// Two consoles on one database: this console (A, the real emergency page)
// reaches the database through the test relay, and a second console (B, a
// connection of the test's own) starts the emergency the way the page does
// (the state from the one read to 3 and its terminal row, in one
// transaction). A's link is cut at its COMMIT: before the COMMIT reached the
// server, or after it ran there with its answer lost. Checked:
//   - whatever A left open on the server ends within about one read
//     time-out without A's help (its link stays silent, every new
//     connection of it is dead), so B's start goes through;
//   - once A is back, it never undoes what the database holds, and the
//     broadcast server (a peer that lists what it was told to start, as a
//     server does) hears of each start once: a task found started that the
//     server runs (B's start, announced by B) is not announced again; one
//     it does not run (A's own, its COMMIT landed unanswered) is announced
//     by A, however long A was away; either way the operator is told it
//     runs;
//   - the same on a server that does not take the limit on idle
//     transactions (the relay makes it refuse the variable): a console
//     silent inside its transaction is ended by the server within about
//     its read time-out;
//   - a session idle between two statements outside a transaction keeps
//     going, on such a server too, however its last transaction ended.
#include <QtTest>

#include "displayinfo.h"
#include "qemergencypage.h"
#include "qglobal.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_coresetup.h"
#include "support/qt_pagesteps.h"
#include "support/serverpeer.h"

#include <QListWidget>

#include <mysql.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

using namespace std::chrono_literals;

static std::string peerIp = "127.0.8.46";

class TestTwoConsoles : public QObject
{
    Q_OBJECT

private:
    QtCoreSetup core;
    QtDbFixture db;
    serverpeer::Peer *peer = nullptr;
    QEmergencyPage *page = nullptr;

    int pressStart()
    {
        int result = -1;
        QMetaObject::invokeMethod(page, "slotstartemgbtclicked", Qt::DirectConnection,
                                  Q_RETURN_ARG(int, result));
        return result;
    }
    void selectTerminal(int id)
    {
        for (TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
            if (t->id == id && t->groupid == 0)
                t->item->setSelected(true);
        }
    }
    QStringList received() { return receivedTasks(peer); }
    QString held()
    {
        return QStringLiteral("state %1 terminals [%2]")
            .arg(db.scalar("SELECT state FROM task WHERE taskid = 1").toInt())
            .arg(db.scalar("SELECT GROUP_CONCAT(terminalid ORDER BY terminalid) FROM terminaloftask "
                           "WHERE taskid = 1").toString());
    }
    // The first column of the first row as a number (-1 on any failure).
    static int scalarOf(MYSQL *m, const QByteArray &sql)
    {
        if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())))
            return -1;
        MYSQL_RES *r = mysql_store_result(m);
        MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
        const int value = row && row[0] ? std::atoi(row[0]) : -1;
        if (r)
            mysql_free_result(r);
        return value;
    }
    static bool query(MYSQL *m, const QByteArray &sql, QString *error)
    {
        if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size()))) {
            *error = QString::fromUtf8(mysql_error(m));
            return false;
        }
        if (MYSQL_RES *r = mysql_store_result(m))
            mysql_free_result(r);
        return true;
    }
    // B's press: the state read, then (unless it is 3) the state over the
    // one read and terminal 2's row in one transaction, and the broadcast
    // server told. It waits up to `lockWait` seconds for a row lock.
    // "started", "running already" or the failure.
    QString pressOnB(int lockWait)
    {
        MYSQL *b = db.openConnection();
        if (!b)
            return "no connection: " + db.error();
        QString error, outcome;
        const int state = query(b, "SET SESSION innodb_lock_wait_timeout = " + QByteArray::number(lockWait), &error)
            ? scalarOf(b, "SELECT state FROM task WHERE taskid = 1")
            : -1;
        if (state < 0) {
            outcome = "read failed " + error;
        } else if (state == TASKSTATE_START) {
            outcome = "running already";
        } else if (!query(b, "START TRANSACTION", &error)
                   || !query(b, "UPDATE task SET state = 3 WHERE taskid = 1 AND state = "
                                    + QByteArray::number(state), &error)) {
            outcome = "failed: " + error;
        } else if (mysql_affected_rows(b) != 1) {
            query(b, "ROLLBACK", &error);
            outcome = "lost the race";
        } else if (!query(b, "INSERT INTO terminaloftask (taskid, terminalid) VALUES (1, 2)", &error)
                   || !query(b, "COMMIT", &error)) {
            outcome = "failed: " + error;
        } else {
            const char started[] = "task?state=3&id=1";
            displayinfo_set_target(peerIp.c_str());
            outcome = displayinfo_send_to_server(started, int(std::strlen(started))) == 1 ? "started"
                                                                                            : "started, not sent";
        }
        mysql_close(b);
        return outcome;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        serverpeer::Options options;
        options.ip = peerIp;
        options.taskport = DISPLAYINFO_TASK_PORT;
        options.moveiftaken = true;
        options.runtasks = true;
        QVERIFY2(core.configure(options), qPrintable(core.error()));
        QVERIFY2(core.start(), qPrintable(core.error()));
        peer = core.peer();
        peerIp = peer->ip();
        page = new QEmergencyPage();
    }
    void cleanupTestCase()
    {
        delete page;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        g_global.db.closeDB();
        core.stop();
        peer = nullptr;
    }
    void init()
    {
        QVERIFY2(db.reload(true), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = new QTabTerminalInfo();
        QVERIFY(db.exec(QByteArray("UPDATE serverbaseparam SET ip = '") + peerIp.c_str() + "'"));
        peer->set_list(DISPLAYLIST_TASK, {});   // the server runs nothing yet
        peer->clear();
    }
    void cleanup() { g_global.db.closeDB(); }

    // A's link goes silent at its COMMIT and stays away (every new
    // connection of A dead, the KILL of its session among them); B presses
    // as soon as A's press has given up. Then, `away` seconds after A's
    // press, A's link comes back.
    void commitCut_data()
    {
        QTest::addColumn<int>("at");            // DbProxy::SeverAt of A's COMMIT
        QTest::addColumn<QString>("onB");       // B's press
        QTest::addColumn<QString>("afterB");    // the rows then
        QTest::addColumn<QString>("settled");   // the rows once A is back
        QTest::addColumn<int>("away");          // seconds from A's press to its link's return

        // The COMMIT never reached the server: A's transaction is undone by
        // the server, B starts and tells the server, and A, back, finds it
        // running there: the server hears of it once, from B.
        QTest::newRow("COMMIT lost on its way")
            << int(DbProxy::BeforeIt) << QStringLiteral("started") << QStringLiteral("state 3 terminals [2]")
            << QStringLiteral("state 3 terminals [2]") << 0;
        // The COMMIT ran: A's start is written, B finds it started, and A,
        // back, announces it (no server runs it) rather than taking it back.
        QTest::newRow("COMMIT ran, answer lost, away 15 s")
            << int(DbProxy::AfterIt) << QStringLiteral("running already")
            << QStringLiteral("state 3 terminals [1,4]") << QStringLiteral("state 3 terminals [1,4]") << 15;
        QTest::newRow("COMMIT ran, answer lost, away 120 s")
            << int(DbProxy::AfterIt) << QStringLiteral("running already")
            << QStringLiteral("state 3 terminals [1,4]") << QStringLiteral("state 3 terminals [1,4]") << 120;
    }
    void commitCut()
    {
        QFETCH(int, at);
        QFETCH(QString, onB);
        QFETCH(QString, afterB);
        QFETCH(QString, settled);
        QFETCH(int, away);

        QElapsedTimer sincePress;
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port(), "readtimeout=3\nwritetimeout=3\n"));
        const unsigned long sessionA = mysql_thread_id(g_global.db.mysql);
        proxy.setPlan({{DbProxy::Dead, 0}}, DbProxy::WatchOpen, "COMMIT", DbProxy::SeverAt(at));
        selectTerminal(1);
        selectTerminal(4);
        BoxRecorder boxes;
        sincePress.start();
        QCOMPARE(pressStart(), 0);
        QCOMPARE(boxes.texts().last(), QStringLiteral("Start task error!"));

        // B waits for A's row far longer than A's read time-out (3 s): a
        // lock A still held then would be held for good.
        QCOMPARE(pressOnB(40), onB);
        QCOMPARE(held(), afterB);
        // The server holds no transaction of A's (the view is the whole
        // server's: other tests' sessions are not counted).
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_mysql_thread_id = "
                           + QByteArray::number(qulonglong(sessionA))).toInt(), 0);

        // A back: the database keeps what it holds, and the server has been
        // told of it once, by B or by A; the operator learns that the
        // emergency runs.
        QTest::qWait(int(qMax<qint64>(0, away * 1000 - sincePress.elapsed())));
        boxes.clear();
        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(boxes.texts().contains(QStringLiteral("The emergency task is running!")), 60000);
        QCOMPARE(held(), settled);
        QCOMPARE(received(), QStringList{"task?state=3&id=1"});
        // A's next press finds it running; nothing written or sent.
        boxes.clear();
        QCOMPARE(pressStart(), 0);
        QCOMPARE(boxes.texts(), QStringList{"The emergency task is running already!"});
        QCOMPARE(held(), settled);
        QCOMPARE(received(), QStringList());
    }

    // A server that does not take the limit on idle transactions (the relay
    // makes it refuse the variable as unknown): A falls silent inside its
    // transaction, after its UPDATE of the task row (its link severed, so
    // not even its close reaches the server, and every new connection of it
    // dead). The server ends A's session all the same, within about A's
    // read time-out: B's start, waiting for the row at most two of them,
    // goes through.
    void silentInTransactionOnServerWithoutLimit()
    {
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(proxy.rewrite("idle_transaction_timeout", "idle_transaction_timeouX"));
        QVERIFY(db.connectConsole(proxy.port(), "readtimeout=3\nwritetimeout=3\n"));
        QVERIFY(g_global.db.begin());
        QVERIFY(g_global.db.query("UPDATE task SET state = 3 WHERE taskid = 1"));
        proxy.setPlan({{DbProxy::Dead, 0}}, DbProxy::SeverOpen);
        QCOMPARE(pressOnB(2 * 3), QStringLiteral("started"));
        QCOMPARE(held(), QStringLiteral("state 3 terminals [2]"));
    }

    // A session idle longer than the limit on idle transactions, between
    // two statements and outside a transaction (after one ended), keeps
    // going: no box, the same session, and a start then goes through. Also
    // on a server that does not take the limit, whichever way the
    // transaction ended.
    // A and B press at once; B presses as the console does (the task's row
    // locked, then its start lock, a look at the broadcast server's list
    // when it finds the task started, the notification, the lock let go).
    // A's database answers come late (600 ms each), so A's notification
    // leaves well after its COMMIT has landed: B, let in by the COMMIT,
    // would find a started task the server does not list yet and start it
    // again. Held by A's start lock until A has told the server, B finds it
    // listed: one start order in all.
    void pressesAtOnceOrderOneStart()
    {
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        proxy.slowDown(600);
        QVERIFY(db.connectConsole(proxy.port()));
        const QByteArray lockName = "korvane-start-" + QGlobal::databaseName.left(32) + "-1";
        const std::string target = peerIp;
        const int taskPort = peer->taskport();
        serverpeer::Peer *server = peer;
        QString onB;
        std::thread b([&] {
            MYSQL *m = db.openConnection();
            if (!m) {
                onB = "no connection";
                return;
            }
            QString error;
            // A's press is under way once its transaction holds the task's
            // row: B's look that skips locked rows then finds none.
            QElapsedTimer clock;
            clock.start();
            bool held = false;
            while (!held && clock.elapsed() < 30000) {
                query(m, "START TRANSACTION", &error);
                held = scalarOf(m, "SELECT COUNT(*) FROM (SELECT taskid FROM task WHERE taskid = 1 FOR UPDATE "
                                   "SKIP LOCKED) AS free") == 0;
                query(m, "ROLLBACK", &error);
                if (!held)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (!held) {
                onB = "A's press not seen";
                mysql_close(m);
                return;
            }
            int state = -1;
            if (!query(m, "START TRANSACTION", &error)
                || (state = scalarOf(m, "SELECT state FROM task WHERE taskid = 1 FOR UPDATE")) < 0
                || !query(m, "SELECT GET_LOCK('" + lockName + "', 30)", &error)) {
                onB = "failed: " + error;
            } else if (state != TASKSTATE_START) {
                onB = "not started";
            } else {
                const std::vector<serverpeer::Item> running = server->list(DISPLAYLIST_TASK);
                const bool listed = std::any_of(running.begin(), running.end(),
                                                [](const serverpeer::Item &it) { return it.id == 1; });
                onB = listed ? "listed" : "not listed: started again";
                if (!listed) {
                    sockaddr_in to = {};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(uint16_t(taskPort));
                    inet_pton(AF_INET, target.c_str(), &to.sin_addr);
                    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                    const char text[] = "task?state=3&id=1";
                    sendto(fd, text, sizeof text - 1, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
                    close(fd);
                }
            }
            query(m, "COMMIT", &error);
            query(m, "DO RELEASE_LOCK('" + lockName + "')", &error);
            mysql_close(m);
        });
        BoxRecorder boxes;
        const int result = pressStart();
        b.join();
        QCOMPARE(result, 1);
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(onB, QStringLiteral("listed"));
        QCOMPARE(received(), QStringList{"task?state=3&id=1"});
        g_global.db.closeDB();
    }

    void idleSessionKeepsGoing_data()
    {
        QTest::addColumn<bool>("limitRefused");
        QTest::addColumn<QString>("end");   // "COMMIT", "ROLLBACK", or a COMMIT the server refuses
        QTest::newRow("after a COMMIT") << false << QStringLiteral("COMMIT");
        QTest::newRow("no limit, after a COMMIT") << true << QStringLiteral("COMMIT");
        QTest::newRow("no limit, after a ROLLBACK") << true << QStringLiteral("ROLLBACK");
        QTest::newRow("no limit, after a failed COMMIT") << true << QStringLiteral("failed");
    }
    void idleSessionKeepsGoing()
    {
        QFETCH(bool, limitRefused);
        QFETCH(QString, end);
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        if (limitRefused)
            QVERIFY(proxy.rewrite("idle_transaction_timeout", "idle_transaction_timeouX"));
        QVERIFY(db.connectConsole(proxy.port(), "readtimeout=2\nwritetimeout=2\n"));
        const unsigned long session = mysql_thread_id(g_global.db.mysql);
        {
            BoxRecorder boxes;
            if (end == "failed")
                QVERIFY(proxy.rewrite("COMMIT", "COMMIX"));
            QVERIFY(g_global.db.begin());
            QVERIFY(g_global.db.query("UPDATE terminal SET terminalname = 'Console' WHERE id = 1"));
            QCOMPARE(end == "ROLLBACK" ? (g_global.db.rollback(), 0) : g_global.db.commit(), int(end == "COMMIT"));
            QCOMPARE(boxes.count(), int(end == "failed"));
            QVERIFY(proxy.rewrite());
        }
        QVERIFY(!g_global.db.inTransaction());
        QTest::qWait(3500);
        BoxRecorder boxes;
        QCOMPARE(pressStart(), 1);
        QCOMPARE(boxes.texts(), QStringList());
        QCOMPARE(mysql_thread_id(g_global.db.mysql), session);
        QCOMPARE(received(), QStringList{"task?state=3&id=1"});
    }
};

QTEST_MAIN(TestTwoConsoles)
#include "test_twoconsoles.moc"
