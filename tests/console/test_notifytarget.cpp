// Where the task notification goes, with the real main window against the
// test database: to the address read from serverbaseparam.ip (read again
// when it is not known, e.g. after a failed reading when the window opened),
// never to the login's address; a start whose target cannot be read is taken
// back with a message naming the cause and sends nothing; the send uses the
// target the start checked; the list pages' refresh reads no database. Two peers listen for
// notifications on port 8886: the broadcast server at the address of the
// table, and another at the login's address.
#include <QtTest>

#include "displayinfo.h"
#include "qemergencypage.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"
#include "support/qt_pagesteps.h"
#include "support/serverpeer.h"

#include <QListWidget>
#include <QScopeGuard>

#include <string>

#include <mysql.h>

using namespace std::chrono_literals;

// The cause a refused start names.
static const char *const TARGET_UNREAD = "The address of the broadcast server could not be read from the database.";

class TestNotifyTarget : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture db;
    serverpeer::Peer *server = nullptr;   // at serverbaseparam.ip
    serverpeer::Peer *login = nullptr;    // at the login's address
    BoxRecorder *boxes = nullptr;
    QMainDialog *window = nullptr;

    QMainPage *mainPage() const { return window->mainPage(); }
    void go(int row) { mainPage()->iconList()->setCurrentRow(row); }
    void tick() { QMetaObject::invokeMethod(window, "timeupdate", Qt::DirectConnection); }
    int pressEmergency()
    {
        int result = -1;
        QMetaObject::invokeMethod(mainPage()->emergencyPage(), "slotstartemgbtclicked", Qt::DirectConnection,
                                  Q_RETURN_ARG(int, result));
        return result;
    }
    bool setTableIp(const std::string &ip)
    {
        return db.exec(QByteArray("UPDATE serverbaseparam SET ip = '") + ip.c_str() + "'");
    }
    static QStringList received(serverpeer::Peer *peer) { return receivedTasks(peer); }
    QString sent() { return QStringLiteral("server [%1] login [%2]").arg(received(server).join(", "), received(login).join(", ")); }
    int emergencyState() { return db.scalar("SELECT state FROM task WHERE taskid = 1").toInt(); }
    void openWindow()
    {
        window = new QMainDialog();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
        g_global.loadSkinImages();
        // No core runs here: a display-list refresh ends after a short wait.
        displayinfo_set_list_wait(20);
        serverpeer::Options options;
        options.taskport = DISPLAYINFO_TASK_PORT;
        options.moveiftaken = true;
        options.answerheart = false;
        options.ip = "127.0.8.41";
        server = new serverpeer::Peer(options);
        QVERIFY(server->start());
        options.ip = "127.0.8.42";
        login = new serverpeer::Peer(options);
        QVERIFY(login->start());
        QVERIFY(server->ip() != login->ip());
    }
    void cleanupTestCase()
    {
        delete server;
        delete login;
        g_global.db.closeDB();
        work.leave();
    }
    void init()
    {
        QVERIFY2(db.reload(), qPrintable(db.error()));
        QVERIFY(setTableIp(server->ip()));
        QVERIFY(db.connectConsole());
        // The login took this address (the database's and the core's).
        g_global.setServerIp(login->ip().c_str());
        // No target read by an earlier case.
        displayinfo_forget_target();
        boxes = new BoxRecorder;
        g_global.createTabTerminalInfo();
        QVERIFY(g_global.tabTerminalInfo);
        server->clear();
        login->clear();
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        delete boxes;
        boxes = nullptr;
    }

    // The target could not be read when the window opened: the start reads
    // it then, and tells the broadcast server, not the login's address.
    void startAfterFailedReadAtOpen()
    {
        QVERIFY(db.exec("DROP TABLE IF EXISTS serverbaseparam_away; RENAME TABLE serverbaseparam TO serverbaseparam_away"));
        openWindow();
        QVERIFY(boxes->count() > 0);
        QVERIFY(db.exec("RENAME TABLE serverbaseparam_away TO serverbaseparam"));
        go(QMainPage::EmergencyIndex);
        boxes->clear();
        QCOMPARE(pressEmergency(), 1);
        QCOMPARE(boxes->texts(), QStringList());
        QCOMPARE(emergencyState(), 3);
        QCOMPARE(sent(), QStringLiteral("server [task?state=3&id=1] login []"));
    }

    // The target cannot be read at the start either: the start is taken
    // back with one message naming the cause, and nothing is sent anywhere.
    void unreadableTargetRefusesStart_data()
    {
        QTest::addColumn<QByteArray>("fault");
        QTest::newRow("table missing") << QByteArray("RENAME TABLE serverbaseparam TO serverbaseparam_away");
        QTest::newRow("no row") << QByteArray("DELETE FROM serverbaseparam");
        QTest::newRow("no address") << QByteArray("UPDATE serverbaseparam SET ip = 'server.local'");
        QTest::newRow("text too long")
            << QByteArray("ALTER TABLE serverbaseparam MODIFY NAME VARCHAR(400) NOT NULL DEFAULT '';"
                          "UPDATE serverbaseparam SET NAME = REPEAT('n', 300)");
    }
    void unreadableTargetRefusesStart()
    {
        QFETCH(QByteArray, fault);
        QVERIFY2(db.exec(fault), qPrintable(db.error()));
        openWindow();
        go(QMainPage::EmergencyIndex);
        boxes->clear();
        // While the operator reads why, nothing of the start is on the
        // server: it was refused before it wrote, not written and taken back.
        QList<int> statesWhileSaid;
        boxes->whileShown = [&] {
            if (boxes->texts().last() == QString::fromLatin1(TARGET_UNREAD))
                statesWhileSaid << emergencyState();
        };
        const auto unhook = qScopeGuard([&] { boxes->whileShown = nullptr; });
        QCOMPARE(pressEmergency(), 0);
        const QStringList texts = boxes->texts();
        QCOMPARE(texts.count(QString::fromLatin1(TARGET_UNREAD)), 1);
        QCOMPARE(statesWhileSaid, QList<int>{0});
        QVERIFY2(!texts.isEmpty() && texts.last() == QStringLiteral("Start task error!"), qPrintable(texts.join(" | ")));
        QCOMPARE(emergencyState(), 0);
        QCOMPARE(sent(), QStringLiteral("server [] login []"));
    }

    // The broadcast server moved a moment before the press (another client
    // wrote its new address while the address read with the window's
    // figures still counts as recent): the start goes to the address the
    // row holds at its COMMIT.
    void startGoesToTheAddressAtItsCommit()
    {
        QVERIFY(setTableIp("127.0.8.43"));
        openWindow();
        QCOMPARE(boxes->count(), 0);
        go(QMainPage::EmergencyIndex);
        QVERIFY(displayinfo_read_target());
        QCOMPARE(displayinfo_target(), QByteArray("127.0.8.43"));
        QVERIFY(setTableIp(server->ip()));
        QTest::qWait(1000);
        QCOMPARE(pressEmergency(), 1);
        QCOMPARE(sent(), QStringLiteral("server [task?state=3&id=1] login []"));
    }

    // The list pages (task list, terminal information) read nothing from
    // the database: their timed refresh neither fails nor waits when the
    // server's row or the database itself is gone, and says nothing.
    void listPageRefreshReadsNoDatabase_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("databaseGone");   // else the server's row
        QTest::newRow("task list, row gone") << int(QMainPage::TaskListIndex) << false;
        QTest::newRow("terminal information, row gone") << int(QMainPage::TerminalInfoIndex) << false;
        QTest::newRow("task list, database gone") << int(QMainPage::TaskListIndex) << true;
        QTest::newRow("terminal information, database gone") << int(QMainPage::TerminalInfoIndex) << true;
    }
    void listPageRefreshReadsNoDatabase()
    {
        QFETCH(int, page);
        QFETCH(bool, databaseGone);
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port()));
        g_global.setServerIp(login->ip().c_str());
        openWindow();
        QCOMPARE(boxes->count(), 0);
        go(page);
        if (databaseGone)
            proxy.setMode(DbProxy::Down);
        else
            QVERIFY(db.exec("DROP TABLE IF EXISTS serverbaseparam_away; RENAME TABLE serverbaseparam TO serverbaseparam_away"));
        const auto restore = qScopeGuard([&] {
            if (!databaseGone)
                db.exec("RENAME TABLE serverbaseparam_away TO serverbaseparam");
        });
        const unsigned long session = mysql_thread_id(g_global.db.mysql);
        tick();
        tick();
        QCOMPARE(boxes->texts(), QStringList());
        QVERIFY(g_global.db.isConnected());
        QCOMPARE(mysql_thread_id(g_global.db.mysql), session);
        delete window;
        window = nullptr;
        g_global.db.closeDB();
    }

    // The notification goes to the target the start read inside its
    // transaction: it is not read again at the send, where a failed reading
    // would leave a written start unannounced.
    void sendUsesCheckedTarget()
    {
        displayinfo_set_target(server->ip().c_str());
        QVERIFY(db.exec("DROP TABLE IF EXISTS serverbaseparam_away; RENAME TABLE serverbaseparam TO serverbaseparam_away"));
        const auto back = qScopeGuard([&] { db.exec("RENAME TABLE serverbaseparam_away TO serverbaseparam"); });
        QTest::qWait(5);
        const char text[] = "task?state=3&id=7";
        QCOMPARE(displayinfo_send_to_server(text, int(sizeof text - 1)), 1);
        QCOMPARE(boxes->texts(), QStringList());
        QCOMPARE(sent(), QStringLiteral("server [task?state=3&id=7] login []"));
    }
};

QTEST_MAIN(TestNotifyTarget)
#include "test_notifytarget.moc"
