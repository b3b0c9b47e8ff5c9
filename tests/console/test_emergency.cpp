// Emergency page against the test database and a broadcast-server peer
// that runs what it is told to start (its task list, asked for through the
// console's own terminal core, lists the started tasks): the emergency
// task's state, its terminal rows, the notification, and each refusal with
// its message; a task the database holds as started and no server runs;
// and a second console (a connection of the test's own) whose start or
// take-back lands between this console's reading of the state and its
// writing of it.
#include <QtTest>

#include "displayinfo.h"
#include "qemergencypage.h"
#include "qglobal.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_coresetup.h"
#include "support/serverpeer.h"

#include <QListWidget>
#include <QMessageBox>

#include <mysql.h>

#include <atomic>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace std::chrono_literals;

// The peer's address: 127.0.8.6 unless another run on this machine holds its
// task port there (then one of this process's own: moveiftaken).
static std::string peerIp = "127.0.8.6";

class TestEmergency : public QObject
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

    // The notifications received so far: a marker sent last arrives after
    // every earlier one.
    QStringList notifications()
    {
        const char marker[] = "marker";
        const size_t before = peer->tasks().size();
        displayinfo_set_target(peerIp.c_str());
        if (displayinfo_send_to_server(marker, int(strlen(marker))) != 1 || !peer->wait_tasks(before + 1, 10s))
            return {"marker lost"};
        QStringList out;
        for (const serverpeer::Task &t : peer->tasks()) {
            if (t.text != marker)
                out << QString::fromStdString(t.text);
        }
        peer->clear();
        return out;
    }

    // The broadcast server's address in its row, where each start reads it.
    bool setTableIp(const std::string &ip)
    {
        return db.exec(QByteArray("UPDATE serverbaseparam SET ip = '") + ip.c_str() + "'");
    }

    QStringList taskTerminals(int taskid)
    {
        QStringList out;
        const QVariant rows = db.scalar(QStringLiteral("SELECT GROUP_CONCAT(terminalid ORDER BY terminalid) "
                                                       "FROM terminaloftask WHERE taskid = %1").arg(taskid).toUtf8());
        if (rows.isValid())
            out = rows.toString().split(',');
        return out;
    }

    void selectTerminal(int id, int groupid)
    {
        for (TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
            if (t->id == id && t->groupid == groupid)
                t->item->setSelected(true);
        }
    }

    // A connection of another console to the test database (null on error).
    MYSQL *otherConsole()
    {
        MYSQL *m = db.openConnection();
        if (!m)
            qWarning("%s", qPrintable(db.error()));
        return m;
    }
    static bool run(MYSQL *m, const QByteArray &sql)
    {
        QString error;
        if (!QtDbFixture::run(m, sql, &error)) {
            qWarning("other console: %s: %s", sql.constData(), qPrintable(error));
            return false;
        }
        return true;
    }
    static int count(MYSQL *m, const QByteArray &sql)
    {
        if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())))
            return -1;
        MYSQL_RES *res = mysql_store_result(m);
        if (!res)
            return -1;
        MYSQL_ROW row = mysql_fetch_row(res);
        const int n = row && row[0] ? std::atoi(row[0]) : -1;
        mysql_free_result(res);
        return n;
    }
    QString pressOutcome(const BoxRecorder &boxes, int result)
    {
        return QStringLiteral("press %1 [%2] state %3 terminals [%4] sent [%5]")
            .arg(result)
            .arg(boxes.texts().join(", "))
            .arg(db.scalar("SELECT state FROM task WHERE taskid = 1").toInt())
            .arg(taskTerminals(1).join(","))
            .arg(notifications().join(", "));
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
        db.exec("SET SESSION sql_mode = DEFAULT");
        QVERIFY2(db.reload(true), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = new QTabTerminalInfo();
        QVERIFY(setTableIp(peerIp));
        // The server runs nothing yet, and answers.
        peer->set_list(DISPLAYLIST_TASK, {});
        peer->set_serve_lists(true);
        peer->clear();
    }

    void start_data()
    {
        QTest::addColumn<QByteArray>("setup");
        QTest::addColumn<bool>("selectSome");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("icon");
        QTest::addColumn<int>("startedTask");
        QTest::addColumn<QStringList>("terminals");
        QTest::addColumn<QStringList>("sent");

        QTest::newRow("no terminal selected") << QByteArray() << false << 1 << QStringList() << 0
                                              << 1 << QStringList() << QStringList{"task?state=3&id=1"};
        QTest::newRow("terminals selected") << QByteArray() << true << 1 << QStringList() << 0 << 1
                                            << QStringList({"1", "4"}) << QStringList{"task?state=3&id=1"};
        QTest::newRow("no emergency task") << QByteArray("DELETE FROM task") << true << 0
                                           << QStringList{"No emergency task!"} << int(QMessageBox::Warning)
                                           << -1 << QStringList() << QStringList();
        // Started in the database by a console that never told the server
        // (it died, or lost its link at the COMMIT): nothing plays it, and
        // the press gets it running, once.
        const QByteArray started("UPDATE task SET state = 3 WHERE taskid = 1");
        QTest::newRow("started, the server runs nothing")
            << started << true << 1
            << QStringList{"The broadcast server was not running the emergency task: it has been started."}
            << int(QMessageBox::Information) << 1 << QStringList({"1", "4"}) << QStringList{"task?state=3&id=1"};
        // The server's list holds it: it runs.
        QTest::newRow("started, the server runs it")
            << started + "; RUNS" << true << 0 << QStringList{"The emergency task is running already!"}
            << int(QMessageBox::Warning) << 1 << QStringList() << QStringList();
        // The server does not answer: not known to run.
        QTest::newRow("started, the server silent")
            << started + "; SILENT" << true << 0
            << QStringList{"The database holds the emergency task as running, and the broadcast server did not "
                           "answer."}
            << int(QMessageBox::Critical) << 1 << QStringList() << QStringList();
        QTest::newRow("second emergency task")
            << QByteArray("INSERT INTO task (taskid, taskname, state, tasktype) VALUES (9, 'second', 0, 7)")
            << true << 1 << QStringList() << 0 << 1 << QStringList({"1", "4"})
            << QStringList{"task?state=3&id=1"};
        QTest::newRow("task id 0")
            << QByteArray("SET SESSION sql_mode = 'NO_AUTO_VALUE_ON_ZERO'; DELETE FROM task;"
                          "INSERT INTO task (taskid, taskname, state, tasktype) VALUES (0, 'zero', 0, 7)")
            << true << 1 << QStringList() << 0 << 0 << QStringList() << QStringList();
        QTest::newRow("database failure") << QByteArray("DROP TABLE task") << true << 0
                                          << QStringList() << int(QMessageBox::Critical) << -1
                                          << QStringList() << QStringList();
    }

    void start()
    {
        QFETCH(QByteArray, setup);
        QFETCH(bool, selectSome);
        QFETCH(int, result);
        QFETCH(QStringList, messages);
        QFETCH(int, icon);
        QFETCH(int, startedTask);
        QFETCH(QStringList, terminals);
        QFETCH(QStringList, sent);

        if (setup.endsWith("; RUNS")) {
            setup.chop(6);
            peer->set_list(DISPLAYLIST_TASK, {{"emergency", 0, 1}});
        } else if (setup.endsWith("; SILENT")) {
            setup.chop(8);
            peer->set_serve_lists(false);
        }
        if (!setup.isEmpty())
            QVERIFY(db.exec(setup));
        if (selectSome) {
            selectTerminal(1, 0);   // twice: "All Terminal" and a group tab
            selectTerminal(1, 3);
            selectTerminal(4, 0);   // offline terminals get their row too
        }
        BoxRecorder boxes;
        QCOMPARE(pressStart(), result);

        if (QByteArray(QTest::currentDataTag()) == "database failure") {
            // A task that could not be read is no missing task: the database
            // manager's own box, then the page's, which says just that.
            QVERIFY(boxes.count() >= 2);
            QVERIFY2(!boxes.texts().contains(QStringLiteral("No emergency task!")), qPrintable(boxes.texts().join(" | ")));
            QCOMPARE(boxes.texts().last(), QStringLiteral("The emergency task could not be read."));
            QCOMPARE(boxes.at(0).icon, int(QMessageBox::Critical));
            QCOMPARE(boxes.at(boxes.count() - 1).icon, int(QMessageBox::Critical));
        } else {
            QCOMPARE(boxes.texts(), messages);
            if (!messages.isEmpty())
                QCOMPARE(boxes.at(0).icon, icon);
        }
        if (startedTask >= 0) {
            QCOMPARE(db.scalar(QStringLiteral("SELECT state FROM task WHERE taskid = %1")
                                   .arg(startedTask).toUtf8()).toInt(), 3);
            QCOMPARE(taskTerminals(startedTask), terminals);
        }
        if (QByteArray(QTest::currentDataTag()) == "second emergency task")
            QCOMPARE(db.scalar("SELECT state FROM task WHERE taskid = 9").toInt(), 0);
        QCOMPARE(notifications(), sent);
    }

    // The broadcast server silent while the press holds the task's row: the
    // press gives up on it before the database server would end its idle
    // transaction (two seconds with a read time-out of three), so the
    // operator gets the press's own message only, and the session goes on.
    void silentServerWithinTheIdleBound()
    {
        QVERIFY(db.connectConsole(-1, "readtimeout=3\nwritetimeout=3\n"));
        const unsigned long session = mysql_thread_id(g_global.db.mysql);
        QVERIFY(db.exec("UPDATE task SET state = 3 WHERE taskid = 1"));
        peer->set_serve_lists(false);
        BoxRecorder boxes;
        QCOMPARE(pressStart(), 0);
        QCOMPARE(boxes.texts(), QStringList{"The database holds the emergency task as running, and the broadcast "
                                            "server did not answer."});
        QVERIFY(g_global.db.isConnected());
        QCOMPARE(mysql_thread_id(g_global.db.mysql), session);
        QCOMPARE(notifications(), QStringList());
        g_global.db.closeDB();
    }

    // The database away at the press: its own box says so, and the page
    // does not call the task missing; nothing is started or sent. Back,
    // the next press starts the task.
    void startWithTheDatabaseAway()
    {
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port()));
        proxy.setMode(DbProxy::Down);
        BoxRecorder boxes;
        QCOMPARE(pressStart(), 0);
        QVERIFY(boxes.count() >= 1);
        QCOMPARE(boxes.at(0).icon, int(QMessageBox::Critical));
        QVERIFY2(!boxes.texts().contains(QStringLiteral("No emergency task!")), qPrintable(boxes.texts().join(" | ")));
        QCOMPARE(db.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 0);
        QCOMPARE(notifications(), QStringList());

        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), 30000);
        boxes.clear();
        QCOMPARE(pressStart(), 1);
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(notifications(), QStringList{"task?state=3&id=1"});
        g_global.db.closeDB();
    }

    // A start whose state or terminal rows cannot all be written (the link
    // lost once a statement has run on the server, its answer with it; or
    // another client's lock, which the console waits for at most its lock
    // wait) is taken back whole: "Start task error!" after the database's
    // own box, the task in its earlier state without this press's rows,
    // nothing announced; the next press with the database well starts the
    // emergency. A COMMIT whose answer was lost has written the start whole:
    // once the console is back it is announced (the shared task is never
    // reset: it may be another console's start by then), the operator is
    // told that it runs, and the next press finds it running.
    void startRowFails_data()
    {
        QTest::addColumn<QByteArray>("text");       // the statement the link is lost at
        QTest::addColumn<int>("at");                // DbProxy::SeverAt
        QTest::addColumn<QByteArray>("lock");       // or another client's lock
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("announced");        // once back, the start is announced

        const QString untouched = QStringLiteral("press 0 [.., Start task error!] state 0 terminals [] sent []");
        QTest::newRow("state write, link lost after it ran")
            << QByteArray("UPDATE task SET state") << int(DbProxy::AfterItsRun) << QByteArray() << untouched << false;
        QTest::newRow("terminal row, link lost after it ran")
            << QByteArray("INSERT INTO terminaloftask") << int(DbProxy::AfterItsRun) << QByteArray() << untouched
            << false;
        QTest::newRow("commit, link lost after it ran")
            << QByteArray("COMMIT") << int(DbProxy::AfterIt) << QByteArray()
            << QStringLiteral("press 0 [.., Start task error!] state 3 terminals [1,4] sent []") << true;
        QTest::newRow("task row locked by another client")
            << QByteArray() << 0 << QByteArray("START TRANSACTION; SELECT * FROM task WHERE taskid = 1 FOR UPDATE")
            << untouched << false;
        QTest::newRow("terminaloftask locked by another client")
            << QByteArray() << 0 << QByteArray("LOCK TABLES terminaloftask WRITE") << untouched << false;
    }
    void startRowFails()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, at);
        QFETCH(QByteArray, lock);
        QFETCH(QString, left);
        QFETCH(bool, announced);

        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port(), "readtimeout=3\nwritetimeout=3\n"));
        MYSQL *other = nullptr;
        if (!lock.isEmpty()) {
            other = otherConsole();
            QVERIFY(other);
            QVERIFY(run(other, lock));
        } else {
            proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, text, DbProxy::SeverAt(at));
        }
        selectTerminal(1, 0);
        selectTerminal(4, 0);
        BoxRecorder boxes;
        const int result = pressStart();
        if (other) {
            run(other, "ROLLBACK; UNLOCK TABLES");
            mysql_close(other);
        }
        proxy.setMode(DbProxy::Relay);
        // The database's own box first, then the page's.
        QString outcome = pressOutcome(boxes, result);
        if (boxes.count() >= 2 && boxes.at(0).icon == int(QMessageBox::Critical))
            outcome.replace(boxes.texts().mid(0, boxes.count() - 1).join(", "), "..");
        QCOMPARE(outcome, left);
        boxes.clear();

        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), 30000);
        if (announced) {
            // Once the console has a session again the start it wrote is
            // announced, and the operator told it runs; the next press
            // finds it running.
            QTRY_VERIFY_WITH_TIMEOUT(peer->tasks().size() >= 1, 30000);
            QCOMPARE(pressOutcome(boxes, 0), QStringLiteral("press 0 [The emergency task is running!] state 3 "
                                                            "terminals [1,4] sent [task?state=3&id=1]"));
            QCOMPARE(boxes.at(0).icon, int(QMessageBox::Information));
            boxes.clear();
            QCOMPARE(pressOutcome(boxes, pressStart()),
                     QStringLiteral("press 0 [The emergency task is running already!] state 3 terminals [1,4] "
                                    "sent []"));
            g_global.db.closeDB();
            return;
        }
        // Nothing of that press is left, and the next press, with the
        // database well, starts the emergency.
        QCOMPARE(QStringLiteral("state %1 terminals [%2]")
                     .arg(db.scalar("SELECT state FROM task WHERE taskid = 1").toInt())
                     .arg(taskTerminals(1).join(",")),
                 QStringLiteral("state 0 terminals []"));
        boxes.clear();
        QCOMPARE(pressOutcome(boxes, pressStart()),
                 QStringLiteral("press 1 [] state 3 terminals [1,4] sent [task?state=3&id=1]"));
        g_global.db.closeDB();
    }

    // A notification that cannot be sent leaves the task as the press found
    // it: its earlier state and only the terminal rows it had before (rows of
    // earlier starts stay, even one for the same terminal). Pressing again,
    // with no hand-made repair, starts it; once started, a further press is
    // refused and sends nothing.
    void notificationFails()
    {
        QVERIFY(db.exec("UPDATE task SET state = 2 WHERE taskid = 1;"
                        "INSERT INTO terminaloftask (taskid, terminalid) VALUES (1, 2)"));
        selectTerminal(2, 0);
        selectTerminal(3, 0);
        QVERIFY(setTableIp("255.255.255.255"));   // a sending that fails
        BoxRecorder boxes;
        QCOMPARE(pressStart(), 0);
        QCOMPARE(boxes.texts(), QStringList{"Start task error!"});
        QCOMPARE(boxes.at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(db.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 2);
        QCOMPARE(taskTerminals(1), QStringList{"2"});
        QCOMPARE(notifications(), QStringList());

        // The next press goes out once the address is good.
        boxes.clear();
        QVERIFY(setTableIp(peerIp));
        QCOMPARE(pressStart(), 1);
        QCOMPARE(boxes.count(), 0);
        QCOMPARE(notifications(), QStringList{"task?state=3&id=1"});
        QCOMPARE(db.scalar("SELECT state FROM task WHERE taskid = 1").toInt(), 3);
        QCOMPARE(taskTerminals(1), QStringList({"2", "2", "3"}));

        // Now it runs: refused, saying so; nothing written or sent.
        QCOMPARE(pressStart(), 0);
        QCOMPARE(boxes.texts(), QStringList{"The emergency task is running already!"});
        QCOMPARE(taskTerminals(1), QStringList({"2", "2", "3"}));
        QCOMPARE(notifications(), QStringList());
    }

    // The notification cannot be sent and the take-back that follows fails
    // (the link lost at one of its statements, its answer with it): the
    // start is noted as one whose COMMIT went unanswered, and once the
    // console has a session again (and a target it can send to) it is
    // announced. No press is left facing a started task nobody was told of.
    void takeBackFails_data()
    {
        QTest::addColumn<QByteArray>("text");       // the take-back's statement the link is lost at
        QTest::addColumn<int>("at");
        QTest::newRow("terminal row delete ran, answer lost")
            << QByteArray("DELETE FROM terminaloftask") << int(DbProxy::AfterItsRun);
        QTest::newRow("terminal row delete never arrived")
            << QByteArray("DELETE FROM terminaloftask") << int(DbProxy::BeforeIt);
    }
    void takeBackFails()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, at);
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port(), "readtimeout=3\nwritetimeout=3\n"));
        proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, text, DbProxy::SeverAt(at));
        selectTerminal(1, 0);
        selectTerminal(4, 0);
        QVERIFY(setTableIp("255.255.255.255"));   // a sending that fails
        BoxRecorder boxes;
        const int result = pressStart();
        QCOMPARE(result, 0);
        QCOMPARE(boxes.texts().last(), QStringLiteral("Start task error!"));
        QVERIFY(setTableIp(peerIp));
        proxy.setMode(DbProxy::Relay);
        boxes.clear();
        QTRY_VERIFY_WITH_TIMEOUT(boxes.texts().contains(QStringLiteral("The emergency task is running!")), 60000);
        QCOMPARE(pressOutcome(boxes, 0), QStringLiteral("press 0 [The emergency task is running!] state 3 "
                                                        "terminals [1,4] sent [task?state=3&id=1]"));
        g_global.db.closeDB();
    }

    // Two consoles press start at about the same time and both
    // notifications fail (both go to serverbaseparam.ip). Console A, a
    // connection of the test's own, holds the task row locked with its
    // write uncommitted while this console (C) presses: C's locking read of
    // the state waits for A's write, and A's write is committed as soon as
    // C waits (or C's press is over). C reads what A committed: A's
    // take-back (the task free: C starts it) or A's start, which A never
    // told the server (the server lists nothing: C starts it too). Whatever
    // the order, no task may be left started that no server was told of: C
    // takes back what it wrote, the task ends in the state A left it in, C
    // has sent nothing, and the next press (with a good address) starts the
    // task and tells the server.
    void twoConsolesInterleaved_data()
    {
        QTest::addColumn<QByteArray>("before");     // A's committed steps before C's press
        QTest::addColumn<QByteArray>("pinned");     // A's write, committed while C waits
        QTest::addColumn<QByteArray>("after");      // A's steps after C's press
        QTest::addColumn<QString>("pressed");       // C's press

        const QString takenBack = QStringLiteral("press 0 [Start task error!] state 0 terminals [] sent []");
        // A's start, then its take-back under way when C reads.
        QTest::newRow("A's take-back lands before C's read")
            << QByteArray("UPDATE task SET state = 3 WHERE taskid = 1")
            << QByteArray("UPDATE task SET state = 0 WHERE taskid = 1") << QByteArray() << takenBack;
        // A's start lands before C's read, unannounced; A then takes it back.
        QTest::newRow("A's start lands before C's read")
            << QByteArray() << QByteArray("UPDATE task SET state = 3 WHERE taskid = 1")
            << QByteArray("UPDATE task SET state = 0 WHERE taskid = 1 AND state = 3") << takenBack;
    }
    void twoConsolesInterleaved()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, pinned);
        QFETCH(QByteArray, after);
        QFETCH(QString, pressed);

        // C's read and write time-outs outlast the wait for A's commit.
        g_global.db.setTimeouts(5, 60, 60);
        QVERIFY(g_global.db.connectDB() == 1);
        const unsigned long consoleC = mysql_thread_id(g_global.db.mysql);
        MYSQL *a = otherConsole();
        QVERIFY(a);
        if (!before.isEmpty())
            QVERIFY(run(a, before));
        QVERIFY(run(a, "START TRANSACTION"));
        QVERIFY(run(a, pinned));

        std::atomic<bool> pressOver(false);
        std::atomic<bool> sawWait(false);
        std::thread committer([&] {
            // C's locking read of the state waits for A's write.
            const QByteArray waiting = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = "
                + QByteArray::number(qulonglong(consoleC)) + " AND INFO LIKE 'SELECT state FROM task%FOR UPDATE'";
            QElapsedTimer clock;
            clock.start();
            while (!pressOver && clock.elapsed() < 30000) {
                const int n = count(a, waiting);
                if (n > 0) {
                    sawWait = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            run(a, "COMMIT");
        });

        selectTerminal(2, 0);
        selectTerminal(3, 0);
        QVERIFY(setTableIp("255.255.255.255"));   // a sending that fails
        BoxRecorder boxes;
        const int result = pressStart();
        pressOver = true;
        committer.join();
        if (!after.isEmpty())
            QVERIFY(run(a, after));
        mysql_close(a);
        qInfo("console C %s", sawWait ? "read the state while A's write was pending"
                                      : "did not read the state");

        // The next press, with a good address, starts the task.
        QString outcome = pressOutcome(boxes, result);
        boxes.clear();
        QVERIFY(setTableIp(peerIp));
        const int next = pressStart();
        outcome += QStringLiteral(" | next ") + pressOutcome(boxes, next);
        QCOMPARE(outcome, pressed + QStringLiteral(" | next press 1 [] state 3 terminals [2,3] "
                                                   "sent [task?state=3&id=1]"));
    }
};

QTEST_MAIN(TestEmergency)
#include "test_emergency.moc"
