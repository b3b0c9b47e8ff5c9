// The console while its database server is silent (it accepts connections
// and never answers) or slow, on the real test server behind the relay of
// support/qt_dbproxy.h:
//   - once a statement has met the silence, the timed refreshes fail at once
//     and say nothing more, and an operator's action fails within a short
//     check, with the boxes its page shows for a server it cannot reach;
//   - when the server answers again, the console is back on it (a new
//     session) without anybody touching it, and nothing of the failed
//     presses has landed;
//   - a server that still answers, but late: one write holds the window for
//     its read time-out and little more, however slowly the second
//     connection that ends the lost session would get through.
// Time bounds are generous (loaded machines): they tell a wait of a connect
// time-out per statement from no wait at all.
#include <QElapsedTimer>
#include <QListWidget>
#include <QMessageBox>
#include <QtTest>

#include "displayinfo.h"
#include "qdbmanager.h"
#include "qemergencypage.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"

#include <functional>

namespace {

// A connect time-out far longer than the read time-out, so that waiting it
// once per statement stands out from any slowness of the machine.
const int kConnectSeconds = 8;
const int kReadSeconds = 3;
const int kEmergencyPage = 2;
// What StartEMG shows when the server cannot be reached.
const QStringList kUnreachableStart{"Unable to establish a database connection.",
                                    "The connection to the database server was lost.",
                                    "mysql_stmt_prepare is error!", "No emergency task!"};

qint64 timed(const std::function<void()> &step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return clock.elapsed();
}

} // namespace

class TestDbSilence : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture fixture;
    BoxRecorder *boxes = nullptr;
    QMainDialog *window = nullptr;

    bool connectVia(int port, int connectSeconds, int readSeconds)
    {
        if (!fixture.writeAccountFile(g_global.dbAccountPath, port))
            return false;
        QFile f(g_global.dbAccountPath);
        const QByteArray limits = "connecttimeout=" + QByteArray::number(connectSeconds) + "\nreadtimeout="
            + QByteArray::number(readSeconds) + "\nwritetimeout=" + QByteArray::number(readSeconds) + "\n";
        if (!f.open(QIODevice::Append) || f.write(limits) != limits.size())
            return false;
        f.close();
        g_global.setDBHost(fixture.host().constData());
        return g_global.db.connectDB() == 1;
    }
    void openWindow()
    {
        g_global.createTabTerminalInfo();
        QVERIFY(g_global.tabTerminalInfo);
        window = new QMainDialog();
        window->mainPage()->iconList()->setCurrentRow(kEmergencyPage);
    }
    void tick() { QMetaObject::invokeMethod(window, "timeupdate", Qt::DirectConnection); }
    void pressStart()
    {
        QMetaObject::invokeMethod(window->mainPage()->emergencyPage(), "slotstartemgbtclicked",
                                  Qt::DirectConnection);
    }
    QStringList terminals() const
    {
        QStringList out;
        QListWidget *list = g_global.tabTerminalInfo->groupTabList()->at(0)->list;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    QByteArray taskStates() { return fixture.scalar("SELECT GROUP_CONCAT(state ORDER BY taskid) FROM task").toByteArray(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture.ready(), qPrintable(fixture.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
        g_global.loadSkinImages();
        displayinfo_set_list_wait(20);
    }
    void cleanupTestCase()
    {
        g_global.db.closeDB();
        work.leave();
    }
    void init()
    {
        QVERIFY2(fixture.reload(), qPrintable(fixture.error()));
        boxes = new BoxRecorder;
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        g_global.db.closeDB();
        delete boxes;
        boxes = nullptr;
        QFile::remove(g_global.dbAccountPath);
    }

    // The server falls silent while the console shows the emergency page.
    // Whether a refresh or the operator's start meets it first, that first
    // step waits for the read time-out once; the refreshes after it fail at
    // once without a new box, and a start fails within its short check with
    // the boxes the page shows for a server it cannot reach. When the server
    // answers again the console reconnects by itself.
    void silentServer_data()
    {
        QTest::addColumn<bool>("operatorFirst");
        QTest::newRow("nobody acts") << false;
        QTest::newRow("the operator acts") << true;
    }
    void silentServer()
    {
        QFETCH(bool, operatorFirst);
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port(), kConnectSeconds, kReadSeconds));
        openWindow();
        tick();
        QCOMPARE(boxes->count(), 0);
        const QStringList shown = terminals();
        QVERIFY(!shown.isEmpty());
        const QByteArray states = taskStates();
        const unsigned long session = mysql_thread_id(&g_global.db.mysql);

        proxy.setMode(DbProxy::Frozen, 300);
        qint64 took = timed([&] { operatorFirst ? pressStart() : tick(); });
        qInfo("the first step took %lld ms; boxes: %s", took, qPrintable(boxes->texts().join(" | ")));
        QVERIFY2(took < kConnectSeconds * 1000, qPrintable(QString("the first step took %1 ms").arg(took)));
        if (operatorFirst) {
            QVERIFY(boxes->count() >= 2);
            QCOMPARE(boxes->texts().last(), QString("No emergency task!"));
        } else {
            QCOMPARE(boxes->count(), 1);
        }
        boxes->clear();

        for (int i = 0; i < 3; ++i) {
            took = timed([&] { tick(); });
            qInfo("refresh %d took %lld ms", i + 1, took);
            QVERIFY2(took < kConnectSeconds * 1000 / 2, qPrintable(QString("a refresh took %1 ms").arg(took)));
        }
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(terminals(), shown);   // a failed refresh removes nothing

        took = timed([&] { pressStart(); });
        qInfo("the start took %lld ms", took);
        QVERIFY2(took < kConnectSeconds * 1000 / 2, qPrintable(QString("the start took %1 ms").arg(took)));
        QCOMPARE(boxes->texts(), kUnreachableStart);
        boxes->clear();
        tick();
        QCOMPARE(boxes->count(), 0);

        // The server answers again; nobody touches the console.
        QVERIFY(fixture.exec("INSERT INTO terminal (id, terminalname, netstate, devicestate, taskstate, typeid, mac)"
                             " VALUES (40, 'Back again', 1, 1, 0, 1, '00:1a:2b:3c:4d:40')"));
        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), 30000);
        QVERIFY(mysql_thread_id(&g_global.db.mysql) != session);
        QCOMPARE(boxes->count(), 0);
        tick();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(terminals(), shown + QStringList{"Back again"});
        QCOMPARE(taskStates(), states);   // no failed press landed
    }

    // The server still answers, but late: the console's own session hangs
    // and every answer on a new connection comes 0.9 s late, so ending the
    // lost session would take several seconds. The write holds the window
    // for its read time-out plus at most the short wait for the session to
    // leave the server's process list.
    void slowServer()
    {
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port(), kConnectSeconds, kReadSeconds));
        const int tasksBefore = fixture.scalar("SELECT COUNT(*) FROM task").toInt();

        proxy.slowDown(900);
        bool written = true;
        const qint64 took = timed([&] { written = g_global.createTask(TASKTYPE_TEMPTASK); });
        qInfo("the write took %lld ms; boxes: %s", took, qPrintable(boxes->texts().join(" | ")));
        QVERIFY(!written);
        QVERIFY2(took <= kReadSeconds * 1000 + 2500, qPrintable(QString("the write took %1 ms").arg(took)));
        QVERIFY(boxes->count() >= 1);
        for (const RecordedBox &b : boxes->boxes)
            QCOMPARE(b.icon, int(QMessageBox::Critical));
        boxes->clear();

        // Back to normal: the operator's next write goes through, once.
        proxy.setMode(DbProxy::Relay);
        QVERIFY(g_global.createTask(TASKTYPE_TEMPTASK));
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(fixture.scalar("SELECT COUNT(*) FROM task").toInt(), tasksBefore + 1);
    }
};

QTEST_MAIN(TestDbSilence)
#include "test_dbsilence.moc"
