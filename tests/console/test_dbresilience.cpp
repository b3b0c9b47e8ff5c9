// The console against a database that hangs, goes away, comes back or
// lacks a table, on the real test server. Hanging and restarting is played
// by a relay (support/qt_dbproxy.h) between the console and the shared
// server, which itself is never stopped; killing a connection hits only the
// console's own; the dropped table lives in this process's private database.
//   - time-outs: a server that accepts and never answers, and one that
//     stops answering mid-session, fail within the time-outs of
//     "database.ini" with their messages;
//   - recovery: after the server went away (relay cut, or KILL CONNECTION)
//     the console is back on a new session by itself; during the outage the
//     timed refreshes show one message, an operator's action still gets its
//     own, and a failed write is not repeated;
//   - a silent server (it accepts connections and never answers) is waited
//     for once: the refreshes after the first failed statement fail at once
//     and say nothing more, an operator's action fails within a short check
//     with the boxes its page shows, and when the server answers again the
//     console is back on it (a new session) without anybody touching it;
//   - a slow server: one write holds the window for its read time-out and
//     little more, however slowly the second connection that ends the lost
//     session would get through;
//   - connects that fail late (the server's machine gone), go nowhere (a
//     balancer's dead backend) or get their greeting late: no refresh waits
//     for them, an action waits its short check, and the console is back on
//     a session by itself;
//   - an account the server refuses for a while: no session until one gets
//     through, and back by itself;
//   - a session lost inside a transaction while the server could not be
//     reached keeps its rows only until the server can be reached again:
//     then it is ended from a connection of its own, and no other client's
//     session is; when that fails again, later (more of this in
//     test_dblostsessions.cpp);
//   - a refresh inside an action's box puts no new session under it;
//   - a missing group table: one message, and the terminals still show;
//   - four-byte UTF-8 ("bell 🔔") round-trips;
//   - the account: a missing "database.ini" or key is named at login
//     without a connection attempt, and long passwords are not cut.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTabWidget>
#include <QTimer>
#include <QtTest>

#include "displayinfo.h"
#include "qconfigdialog.h"
#include "qdbmanager.h"
#include "qemergencypage.h"
#include "qfileconfigpage.h"
#include "qfilebroadcastpage.h"
#include "qfilelistwidget.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qtablefileitem.h"
#include "qfiletableview.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"

#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

const char *const kSamplePassword = "Korvane#2024";
// Terminals of the sample that the selector shows (types 0, 6, 7, 8, 10
// and 12 are left out).
const QStringList kSampleTerminals{"Hall A1", "Hall A2", "Corridor B1", "Corridor B2", "操场广播", "Gate"};

// Generous bound for an operation under time-outs of 2 s (connect) and 3 s
// (read, write): far below the 30 s for which the relay stays frozen.
const qint64 kBoundMs = 15000;
// How soon the console must be back on a session by itself once the server
// answers again.
const int kBackMs = 30000;
// Bound for a refresh or a check that must not wait for a connect (one that
// does waits 2 s or more in these tests).
const qint64 kQuickMs = 2000;

// For the silent server: a connect time-out far longer than the read
// time-out, so that waiting it once per statement stands out from any
// slowness of the machine.
const int kLongConnectSeconds = 8;
const int kReadSeconds = 3;
const int kEmergencyPage = 2;
// What StartEMG shows when the server cannot be reached: the database's one
// box for the press, then the page's, which calls the task unread, never
// missing.
// The link to the server severed under the live session (nothing relayed
// either way any more), every new connection cut at once.
const int kSevered = -1;
const QStringList kUnreachableStart{"Unable to establish a database connection.",
                                    "The emergency task could not be read."};

qint64 timed(const std::function<void()> &step)
{
    QElapsedTimer clock;
    clock.start();
    step();
    return clock.elapsed();
}

} // namespace

class TestDbResilience : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture fixture;
    BoxRecorder *boxes = nullptr;
    QMainDialog *window = nullptr;
    QByteArray longUser;

    // The account file, through the relay, with short time-outs: the
    // connect time-out given, and kReadSeconds to read and write.
    void writeAccount(int port, int connectSeconds = 2)
    {
        QVERIFY(fixture.writeAccountFile(g_global.dbAccountPath, port));
        QFile f(g_global.dbAccountPath);
        QVERIFY(f.open(QIODevice::Append));
        QVERIFY(f.write("connecttimeout=" + QByteArray::number(connectSeconds) + "\nreadtimeout="
                        + QByteArray::number(kReadSeconds) + "\nwritetimeout="
                        + QByteArray::number(kReadSeconds) + "\n") > 0);
    }
    bool connectVia(int port, int connectSeconds = 2)
    {
        writeAccount(port, connectSeconds);
        g_global.setDBHost(fixture.host().constData());
        return g_global.db.connectDB() == 1;
    }
    // The main window on a page of the main page whose refresh reads the
    // database (0, file broadcast: the terminal selector refreshes).
    void openWindow(int page = 0)
    {
        g_global.createTabTerminalInfo();
        QVERIFY(g_global.tabTerminalInfo);
        window = new QMainDialog();
        window->mainPage()->iconList()->setCurrentRow(page);
    }
    // The console through `proxy` (started here) with the window on the
    // emergency page, refreshed once without a box.
    bool openEmergencyVia(DbProxy &proxy, int connectSeconds)
    {
        if (!proxy.start() || !connectVia(proxy.port(), connectSeconds))
            return false;
        openWindow(kEmergencyPage);
        tick();
        return boxes->count() == 0;
    }
    // An account of this test's own with `password`, on both the addresses
    // the server sees the console from, written to the account file.
    bool ownAccount(const QByteArray &password)
    {
        const QByteArray who = "'" + longUser + "'@'127.0.0.1', '" + longUser + "'@'localhost'";
        if (!fixture.exec("DROP USER IF EXISTS " + who)
            || !fixture.exec("CREATE USER '" + longUser + "'@'127.0.0.1' IDENTIFIED BY '" + password + "'; "
                             "CREATE USER '" + longUser + "'@'localhost' IDENTIFIED BY '" + password + "'; "
                             "GRANT ALL ON `" + fixture.databaseName() + "`.* TO '" + longUser + "'@'127.0.0.1'; "
                             "GRANT ALL ON `" + fixture.databaseName() + "`.* TO '" + longUser + "'@'localhost'")) {
            qWarning("%s", qPrintable(fixture.error()));
            return false;
        }
        QFile::remove(g_global.dbAccountPath);
        {
            QSettings s(g_global.dbAccountPath, QSettings::IniFormat);
            s.setValue("database/user", QString::fromUtf8(longUser));
            s.setValue("database/password", QString::fromUtf8(password));
            s.setValue("database/port", fixture.port());
        }
        return QFile::setPermissions(g_global.dbAccountPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Gives this test's own account `password` on the server.
    bool setOwnPassword(const QByteArray &password)
    {
        return fixture.exec("SET PASSWORD FOR '" + longUser + "'@'127.0.0.1' = PASSWORD('" + password + "'); "
                            "SET PASSWORD FOR '" + longUser + "'@'localhost' = PASSWORD('" + password + "')");
    }
    void tick() { QMetaObject::invokeMethod(window, "timeupdate", Qt::DirectConnection); }
    void pressStart()
    {
        QMetaObject::invokeMethod(window->mainPage()->emergencyPage(), "slotstartemgbtclicked",
                                  Qt::DirectConnection);
    }
    QByteArray taskStates()
    {
        return fixture.scalar("SELECT GROUP_CONCAT(state ORDER BY taskid) FROM task").toByteArray();
    }
    QStringList tabTexts(int tab) const
    {
        QStringList out;
        const QList<GroupTab *> *tabs = g_global.tabTerminalInfo->groupTabList();
        if (tab >= tabs->size())
            return out;
        QListWidget *list = tabs->at(tab)->list;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    int taskRows() { return fixture.scalar("SELECT COUNT(*) FROM task").toInt(); }

private slots:
    void initTestCase()
    {
        QVERIFY2(fixture.ready(), qPrintable(fixture.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
        g_global.loadSkinImages();
        displayinfo_set_list_wait(20);
        longUser = "kt_lp_" + QByteArray::number(static_cast<qint64>(getpid()));
    }
    void cleanupTestCase()
    {
        fixture.exec("DROP USER IF EXISTS '" + longUser + "'@'127.0.0.1', '" + longUser + "'@'localhost'");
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

    // A server that accepts and never answers: the login's connect gives up
    // after the connect time-out with its message.
    void connectTimesOut()
    {
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        proxy.setMode(DbProxy::Frozen, 30);
        writeAccount(proxy.port());
        g_global.setDBHost(fixture.host().constData());
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(g_global.db.connectDB(), 0);
        const qint64 took = clock.elapsed();
        QVERIFY2(took < kBoundMs, qPrintable(QString("connect took %1 ms").arg(took)));
        QCOMPARE(boxes->texts(), QStringList{"Unable to establish a database connection."});
        QVERIFY(!g_global.db.isConnected());
    }

    // The server stops answering in the middle of a session: a write and a
    // read each fail within the read time-out, with their messages, and
    // neither the write nor anything else is repeated once it answers again.
    void operationsTimeOut()
    {
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port()));
        QCOMPARE(boxes->count(), 0);
        const int tasksBefore = taskRows();

        proxy.setMode(DbProxy::Frozen, 30);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!g_global.createTask(TASKTYPE_TEMPTASK));
        qint64 took = clock.elapsed();
        qInfo("the write took %lld ms", took);
        QVERIFY2(took < kBoundMs, qPrintable(QString("the write took %1 ms").arg(took)));
        qInfo("boxes: %s", qPrintable(boxes->texts().join(" | ")));
        QVERIFY(boxes->count() >= 1);
        for (const RecordedBox &b : boxes->boxes)
            QCOMPARE(b.icon, int(QMessageBox::Critical));
        boxes->clear();

        int id = 0;
        clock.restart();
        QVERIFY(!g_global.getMaxTaskId(&id));
        took = clock.elapsed();
        qInfo("the read took %lld ms", took);
        qInfo("boxes: %s", qPrintable(boxes->texts().join(" | ")));
        QVERIFY2(took < kBoundMs, qPrintable(QString("the read took %1 ms").arg(took)));
        QVERIFY(boxes->count() >= 1);
        boxes->clear();

        proxy.setMode(DbProxy::Relay);
        QVERIFY(g_global.createTask(TASKTYPE_TEMPTASK));
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(taskRows(), tasksBefore + 1);
    }

    // The server goes away and comes back: one message for the whole
    // outage from the timed refreshes, the operator's own action still gets
    // its message and is not repeated, and once the server is back the
    // console is on a new session by itself, without a restart.
    void outageAndRecovery()
    {
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port()));
        openWindow();
        tick();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(0), kSampleTerminals);
        const int tasksBefore = taskRows();

        proxy.setMode(DbProxy::Down);
        for (int i = 0; i < 3; ++i)
            tick();
        QCOMPARE(boxes->count(), 1);
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(tabTexts(0), kSampleTerminals);   // a failed refresh removes nothing

        // The operator's own action during the outage: its message.
        QVERIFY(!g_global.createTask(TASKTYPE_TEMPTASK));
        QVERIFY(boxes->count() >= 2);
        boxes->clear();
        tick();
        QCOMPARE(boxes->count(), 0);   // the outage has been reported already

        // Back: the console is on a new session by itself, and the next
        // refresh shows what changed meanwhile.
        proxy.setMode(DbProxy::Relay);
        QVERIFY(fixture.exec("INSERT INTO terminal (id, terminalname, netstate, devicestate, taskstate, typeid, mac)"
                             " VALUES (40, 'Back again', 1, 1, 0, 1, '00:1a:2b:3c:4d:40')"));
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), kBackMs);
        tick();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(0), kSampleTerminals + QStringList{"Back again"});
        // The write that failed during the outage was never repeated.
        QCOMPARE(taskRows(), tasksBefore);

        // A second outage is reported again.
        proxy.setMode(DbProxy::Down);
        tick();
        tick();
        QCOMPARE(boxes->count(), 1);
        boxes->clear();

        // An outage the operator met first is not told again by the refreshes.
        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), kBackMs);
        tick();
        QCOMPARE(boxes->count(), 0);
        proxy.setMode(DbProxy::Down);
        QVERIFY(!g_global.createTask(TASKTYPE_TEMPTASK));
        QVERIFY(boxes->count() >= 1);
        boxes->clear();
        tick();
        tick();
        QCOMPARE(boxes->count(), 0);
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
        QVERIFY(openEmergencyVia(proxy, kLongConnectSeconds));
        const QStringList shown = tabTexts(0);
        QVERIFY(!shown.isEmpty());
        const QByteArray states = taskStates();
        const unsigned long session = mysql_thread_id(g_global.db.mysql);

        proxy.setMode(DbProxy::Frozen, 300);
        qint64 took = timed([&] { operatorFirst ? pressStart() : tick(); });
        qInfo("the first step took %lld ms; boxes: %s", took, qPrintable(boxes->texts().join(" | ")));
        QVERIFY2(took < kLongConnectSeconds * 1000, qPrintable(QString("the first step took %1 ms").arg(took)));
        if (operatorFirst) {
            QVERIFY(boxes->count() >= 2);
            QCOMPARE(boxes->texts().last(), QString("The emergency task could not be read."));
        } else {
            QCOMPARE(boxes->count(), 1);
        }
        boxes->clear();

        for (int i = 0; i < 3; ++i) {
            took = timed([&] { tick(); });
            qInfo("refresh %d took %lld ms", i + 1, took);
            QVERIFY2(took < kLongConnectSeconds * 1000 / 2, qPrintable(QString("a refresh took %1 ms").arg(took)));
        }
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(0), shown);   // a failed refresh removes nothing

        took = timed([&] { pressStart(); });
        qInfo("the start took %lld ms", took);
        QVERIFY2(took < kLongConnectSeconds * 1000 / 2, qPrintable(QString("the start took %1 ms").arg(took)));
        QCOMPARE(boxes->texts(), kUnreachableStart);
        boxes->clear();
        tick();
        QCOMPARE(boxes->count(), 0);

        // The server answers again; nobody touches the console.
        QVERIFY(fixture.exec("INSERT INTO terminal (id, terminalname, netstate, devicestate, taskstate, typeid, mac)"
                             " VALUES (40, 'Back again', 1, 1, 0, 1, '00:1a:2b:3c:4d:40')"));
        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), kBackMs);
        QVERIFY(mysql_thread_id(g_global.db.mysql) != session);
        QCOMPARE(boxes->count(), 0);
        tick();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(0), shown + QStringList{"Back again"});
        QCOMPARE(taskStates(), states);   // no failed press landed
    }

    // One press during an outage (the server gone, or silent, or the link
    // severed under the live session with every reconnect failing): one box
    // of the database for the press, then the page's own word, at every
    // press; the media chooser never opens on media it could not read. A
    // press made while a timed refresh held the window on the severed
    // session (it runs once the refresh has shown its box) is the same: the
    // lost connection and the press's failed reconnect are one message.
    void onePressOneBox_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("mode");   // a DbProxy::Mode, or kSevered
        QTest::addColumn<bool>("refreshFirst");
        QTest::addColumn<QString>("pageText");
        const QString emg = QStringLiteral("The emergency task could not be read.");
        const QString media = QStringLiteral("The media could not be read.");
        QTest::newRow("emergency, server gone") << kEmergencyPage << int(DbProxy::Down) << false << emg;
        QTest::newRow("emergency, server silent") << kEmergencyPage << int(DbProxy::Frozen) << false << emg;
        QTest::newRow("emergency, link severed") << kEmergencyPage << kSevered << false << emg;
        QTest::newRow("emergency, link severed under a refresh") << kEmergencyPage << kSevered << true << emg;
        QTest::newRow("file broadcast, server gone") << 0 << int(DbProxy::Down) << false << media;
        QTest::newRow("file broadcast, server silent") << 0 << int(DbProxy::Frozen) << false << media;
        QTest::newRow("file broadcast, link severed") << 0 << kSevered << false << media;
        QTest::newRow("file broadcast, link severed under a refresh") << 0 << kSevered << true << media;
    }
    void onePressOneBox()
    {
        QFETCH(int, page);
        QFETCH(int, mode);
        QFETCH(bool, refreshFirst);
        QFETCH(QString, pageText);
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port()));
        openWindow(page);
        tick();
        QCOMPARE(boxes->count(), 0);
        g_global.tabTerminalInfo->groupTabList()->at(0)->list->item(0)->setSelected(true);

        // A chooser that opens all the same is counted and closed.
        int choosersOpened = 0;
        QTimer closer;
        connect(&closer, &QTimer::timeout, this, [&choosersOpened] {
            if (auto *chooser = qobject_cast<QFileListWidget *>(QApplication::activeModalWidget())) {
                ++choosersOpened;
                chooser->reject();
            }
        });
        closer.start(50);

        if (mode == kSevered)
            proxy.setPlan({{DbProxy::CutLate, 0}}, DbProxy::SeverOpen);
        else
            proxy.setMode(static_cast<DbProxy::Mode>(mode), 300);
        for (int press = 1; press <= 2; ++press) {
            if (refreshFirst && press == 1)
                tick();
            if (page == kEmergencyPage)
                pressStart();
            else
                QMetaObject::invokeMethod(window->mainPage()->filebroadcastPage(), "slotstartFBbtclicked",
                                          Qt::DirectConnection);
            qInfo("press %d: %d boxes: %s", press, boxes->count(),
                  qPrintable(boxes->texts().join(" | ")));
            QCOMPARE(boxes->count(), 2);
            QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
            QCOMPARE(boxes->texts().last(), pageText);
            boxes->clear();
        }
        QCOMPARE(choosersOpened, 0);
    }

    // The media deletion's two passes (files, then rows) are one press: in
    // an outage the operator's question, then one database box.
    void mediaDeleteOnePressOneBox()
    {
        QVERIFY(fixture.exec("DELETE FROM mediaoftask WHERE mediaid = 90; DELETE FROM media WHERE id = 90; "
                             "INSERT INTO media (id,name,filename,typeid) VALUES (90,'gone','/nonexistent/g.mp3','mp3')"));
        const auto dropMedia = qScopeGuard([this] { fixture.exec("DELETE FROM media WHERE id = 90"); });
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port()));
        QFileConfigPage page;
        QStandardItemModel *m = page.fileTable()->fileModel();
        for (int r = 0; r < m->rowCount(); ++r)
            if (static_cast<QTableFileItem *>(m->item(r))->id == 90)
                page.fileTable()->selectionModel()->select(m->index(r, 0), QItemSelectionModel::Select);
        QCOMPARE(page.fileTable()->selectionModel()->selectedIndexes().size(), 1);
        QCOMPARE(boxes->count(), 0);

        proxy.setMode(DbProxy::Down, 300);
        boxes->script({0});
        int ran = 0;
        QVERIFY(QMetaObject::invokeMethod(&page, "slotdeletebtclicked", Qt::DirectConnection,
                                          Q_RETURN_ARG(int, ran)));
        qInfo("delete: %d boxes: %s", boxes->count(), qPrintable(boxes->texts().join(" | ")));
        QCOMPARE(boxes->count(), 2);
        QVERIFY(boxes->at(0).question);
        QCOMPARE(boxes->at(1).icon, int(QMessageBox::Critical));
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
        QVERIFY(connectVia(proxy.port(), kLongConnectSeconds));
        const int tasksBefore = taskRows();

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
        QCOMPARE(taskRows(), tasksBefore + 1);
    }

    // The server's machine goes away: a connect no longer fails at once but
    // after about 3 s, as "no route to host" does. Once the first statement
    // has met the loss, the refreshes come back at once with no new box,
    // however late the connects on their way fail, and an operator's action
    // comes back within its short check with the boxes of a server it
    // cannot reach. When the machine is back, so is the console, by itself.
    void lateFailingConnects_data()
    {
        QTest::addColumn<bool>("liveSession");
        // Under a live session: the session hangs, the connect that ends it
        // fails at once (the address is known to be gone), later ones late.
        QTest::newRow("machine unplugged") << true;
        // Shut down first (sessions cut, connects refused), then gone.
        QTest::newRow("shut down, then gone") << false;
    }
    void lateFailingConnects()
    {
        QFETCH(bool, liveSession);
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(openEmergencyVia(proxy, kLongConnectSeconds));
        const QStringList shown = tabTexts(0);
        const QByteArray states = taskStates();

        if (liveSession)
            proxy.setPlan({{DbProxy::CutLate, 0}}, DbProxy::HangOpen);
        else
            proxy.setMode(DbProxy::Down);
        qint64 took = timed([&] { tick(); });
        qInfo("the first refresh took %lld ms", took);
        QVERIFY2(took < kBoundMs, qPrintable(QString("the first refresh took %1 ms").arg(took)));
        QCOMPARE(boxes->count(), 1);
        boxes->clear();

        // From now on every connect fails after 3 s; let one do so.
        proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::HangOpen);
        QTest::qWait(3500);
        for (int i = 0; i < 4; ++i) {
            took = timed([&] { tick(); });
            qInfo("refresh %d took %lld ms", i + 1, took);
            QVERIFY2(took < kQuickMs, qPrintable(QString("a refresh took %1 ms").arg(took)));
            QTest::qWait(1000);   // the window's event loop between two refreshes
        }
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(0), shown);

        took = timed([&] { pressStart(); });
        qInfo("the start took %lld ms", took);
        QVERIFY2(took < kQuickMs + 500, qPrintable(QString("the start took %1 ms").arg(took)));
        QCOMPARE(boxes->texts(), kUnreachableStart);
        boxes->clear();

        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), kBackMs);
        tick();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(taskStates(), states);   // no failed press landed
    }

    // Connects that reach something that never answers: a balancer one of
    // whose two backends died (every second connection goes nowhere), or a
    // server whose greeting comes later than the connect time-out (stuck
    // resolving its clients' names). The console's session is cut; the
    // console is back on a lasting session by itself, and no refresh
    // meanwhile waits for a connect.
    void connectsThatHang_data()
    {
        QTest::addColumn<int>("deadEvery");   // 0: every greeting late instead
        QTest::newRow("balancer with a dead backend") << 2;
        QTest::newRow("greeting after the connect time-out") << 0;
    }
    void connectsThatHang()
    {
        QFETCH(int, deadEvery);
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(openEmergencyVia(proxy, 2));
        const QStringList shown = tabTexts(0);
        const unsigned long session = mysql_thread_id(g_global.db.mysql);
        QVERIFY(fixture.exec("INSERT INTO terminal (id, terminalname, netstate, devicestate, taskstate, typeid, mac)"
                             " VALUES (40, 'Back again', 1, 1, 0, 1, '00:1a:2b:3c:4d:40')"));

        if (deadEvery)
            proxy.setPlan({{DbProxy::Relayed, 0}, {DbProxy::Dead, 0}}, DbProxy::CutOpen);
        else
            proxy.setPlan({{DbProxy::Relayed, 5000}}, DbProxy::CutOpen);
        qint64 took = timed([&] { tick(); });
        qInfo("the first refresh took %lld ms", took);
        QVERIFY2(took < kBoundMs, qPrintable(QString("the first refresh took %1 ms").arg(took)));
        QCOMPARE(boxes->count(), 1);

        QElapsedTimer clock;
        clock.start();
        qint64 slowest = 0;
        while (!g_global.db.isConnected() && clock.elapsed() < 60000) {
            slowest = qMax(slowest, timed([&] { tick(); }));
            QTest::qWait(500);
        }
        qInfo("on a session after %lld ms; the slowest refresh meanwhile took %lld ms", clock.elapsed(), slowest);
        QVERIFY(g_global.db.isConnected());
        QVERIFY2(slowest < kQuickMs, qPrintable(QString("a refresh took %1 ms").arg(slowest)));
        const unsigned long back = mysql_thread_id(g_global.db.mysql);
        QVERIFY(back != session);

        // A lasting one: the refreshes use it and it stays.
        for (int i = 0; i < 3; ++i) {
            tick();
            QTest::qWait(200);
        }
        QVERIFY(g_global.db.isConnected());
        QCOMPARE(mysql_thread_id(g_global.db.mysql), back);
        QCOMPARE(tabTexts(0), shown + QStringList{"Back again"});
        QCOMPARE(boxes->count(), 1);
    }

    // The link to the server goes away while the console's session is inside
    // a transaction: on the server the session stays, holding its row, and
    // neither its close nor the second connection that would end it gets
    // through. Once the server can be reached again, the lost one is ended
    // and the console is back on a new session: gone from the process list,
    // its row free for another writer at once. Only the holder of the lost
    // session's lock is ended: another client of the same account, with a
    // lock named like a console's and a row of its own in a transaction,
    // goes on, also when an administrator ended the lost session meanwhile
    // (nothing is left to end, and nothing is said of it).
    void lostSessionEndedOnceReachable_data()
    {
        QTest::addColumn<bool>("endedMeanwhile");
        QTest::newRow("the lost session still on the server") << false;
        QTest::newRow("the lost session ended by an administrator meanwhile") << true;
    }
    void lostSessionEndedOnceReachable()
    {
        QFETCH(bool, endedMeanwhile);
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port()));
        MYSQL *other = fixture.openConnection();
        MYSQL *writer = fixture.openConnection();
        const auto closeClients = qScopeGuard([&] {
            mysql_close(other);
            mysql_close(writer);
        });
        QVERIFY2(other && writer, qPrintable(fixture.error()));
        QVERIFY(QtDbFixture::run(other, "DO GET_LOCK('korvane-0123456789abcdef0123456789abcdef', 0);"
                                        " START TRANSACTION; UPDATE terminal SET terminalname = 'Other' WHERE id = 2"));
        QVERIFY(QtDbFixture::run(writer, "SET SESSION innodb_lock_wait_timeout = 2"));
        const QByteArray otherSession = QByteArray::number(qulonglong(mysql_thread_id(other)));

        QDBManager &db = g_global.db;
        // As on a server without a limit on idle transactions, which keeps
        // the lost session and its row until the console ends it.
        QVERIFY(db.query("SET SESSION idle_transaction_timeout = 0"));
        QVERIFY(db.begin());
        QVERIFY(db.query("UPDATE terminal SET terminalname = 'Console' WHERE id = 1"));
        const QByteArray lost = QByteArray::number(qulonglong(mysql_thread_id(db.mysql)));
        const QByteArray listed = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ";

        // The link goes away: connects fail after 3 s.
        proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
        QVERIFY(!db.query("UPDATE terminal SET terminalname = 'Console' WHERE id = 3"));
        db.rollback();
        QVERIFY(!db.isConnected());
        QCOMPARE(fixture.scalar(listed + lost).toInt(), 1);   // still there with its row
        boxes->clear();
        if (endedMeanwhile)
            QVERIFY(fixture.exec("KILL CONNECTION " + lost));

        QTest::failOnWarning(QRegularExpression("could not be ended|still runs on the server"));
        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(db.isConnected(), kBackMs);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.scalar(listed + lost).toInt(), 0, kBackMs);
        QString error;
        const qint64 took = timed([&] {
            QVERIFY2(QtDbFixture::run(writer, "UPDATE terminal SET terminalname = 'Writer' WHERE id = 1", &error),
                     qPrintable(error));
        });
        QVERIFY2(took < kQuickMs, qPrintable(QString("the write took %1 ms").arg(took)));

        // The other client's session is the one it had, still inside its
        // transaction.
        QCOMPARE(fixture.scalar(listed + otherSession).toInt(), 1);
        QVERIFY(QtDbFixture::run(other, "COMMIT"));
        QCOMPARE(fixture.scalar("SELECT terminalname FROM terminal WHERE id = 2").toString(), QString("Other"));
        // The console's new session works.
        int state = -1;
        QVERIFY(g_global.getTaskState(1, &state));
        QCOMPARE(boxes->count(), 0);
    }

    // The link goes away again just as the console takes up its next
    // session, and every ending meanwhile fails (the ending's connections
    // lose their link as they ask for the lost session): the lost session
    // stays remembered, the new session is taken up all the same (nothing
    // of the ending runs on it), and once the server can be reached for
    // good the lost session is ended.
    void lostSessionKeptWhenEndingFailsAgain()
    {
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QVERIFY(connectVia(proxy.port()));
        MYSQL *writer = fixture.openConnection();
        const auto closeWriter = qScopeGuard([&] { mysql_close(writer); });
        QVERIFY2(writer, qPrintable(fixture.error()));
        QVERIFY(QtDbFixture::run(writer, "SET SESSION innodb_lock_wait_timeout = 2"));
        QDBManager &db = g_global.db;
        // As on a server without a limit on idle transactions, which keeps
        // the lost session and its row until the console ends it.
        QVERIFY(db.query("SET SESSION idle_transaction_timeout = 0"));
        QVERIFY(db.begin());
        QVERIFY(db.query("UPDATE terminal SET terminalname = 'Console' WHERE id = 1"));
        const QByteArray lost = QByteArray::number(qulonglong(mysql_thread_id(db.mysql)));
        const QByteArray listed = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + lost;

        proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
        QVERIFY(!db.query("UPDATE terminal SET terminalname = 'Console' WHERE id = 3"));
        // The transaction is still open: a new session is made ready, and
        // not taken up until it has ended. The endings meanwhile fail.
        proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::KeepOpen, "IS_USED_LOCK");
        const QByteArray ready = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '"
            + fixture.databaseName() + "' AND COMMAND = 'Sleep' AND TIME >= 1 AND ID NOT IN (" + lost + ", "
            + QByteArray::number(qulonglong(mysql_thread_id(writer))) + ")";
        QTRY_VERIFY_WITH_TIMEOUT(fixture.scalar(ready).toInt() >= 1, kBackMs);
        proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
        const int accepted = proxy.accepted();
        db.rollback();
        // Taken up and kept; the ending then on its way fails too.
        QTRY_VERIFY_WITH_TIMEOUT(db.isConnected(), kBackMs);
        QTRY_VERIFY_WITH_TIMEOUT(proxy.accepted() > accepted, kBackMs);
        QVERIFY(db.isConnected());
        QCOMPARE(fixture.scalar(listed).toInt(), 1);

        proxy.setMode(DbProxy::Relay);
        QTRY_VERIFY_WITH_TIMEOUT(db.isConnected(), kBackMs);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.scalar(listed).toInt(), 0, kBackMs);
        QString error;
        QVERIFY2(QtDbFixture::run(writer, "UPDATE terminal SET terminalname = 'Writer' WHERE id = 1", &error),
                 qPrintable(error));
    }

    // A refresh that runs while an action's box is up (the box's own event
    // loop runs the timers) puts no new session under that action: the
    // console stays without one until the boxes are answered, then is back
    // on one by itself.
    void refreshInsideBox()
    {
        QVERIFY(fixture.connectConsole());
        openWindow(kEmergencyPage);
        tick();
        QCOMPARE(boxes->count(), 0);
        const unsigned long session = mysql_thread_id(g_global.db.mysql);
        QVERIFY(fixture.exec("KILL CONNECTION " + QByteArray::number(qulonglong(session))));

        QStringList during;
        bool inside = false;
        boxes->whileShown = [&] {
            if (inside)
                return;
            inside = true;
            QTest::qWait(1500);   // the operator reads the box; a new session could be ready by now
            tick();
            during << (g_global.db.isConnected() ? "a session" : "no session");
            inside = false;
        };
        pressStart();
        boxes->whileShown = nullptr;
        qInfo("boxes: %s; while each was up: %s", qPrintable(boxes->texts().join(" | ")),
              qPrintable(during.join(", ")));
        QVERIFY(!boxes->texts().isEmpty());
        QCOMPARE(boxes->texts().last(), QString("The emergency task could not be read."));
        QCOMPARE(during, QStringList(boxes->count(), "no session"));

        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), kBackMs);
        QVERIFY(mysql_thread_id(g_global.db.mysql) != session);
    }

    // The server kills the console's connection (as a restart does): the
    // console is on a new session by itself, and the refreshes show again.
    void killedConnectionRecovers()
    {
        writeAccount(fixture.port());
        g_global.setDBHost(fixture.host().constData());
        QCOMPARE(g_global.db.connectDB(), 1);
        openWindow();
        const unsigned long id = mysql_thread_id(g_global.db.mysql);
        QVERIFY(fixture.exec("KILL CONNECTION " + QByteArray::number(static_cast<qulonglong>(id))));
        tick();
        QVERIFY2(boxes->count() <= 1, qPrintable(boxes->texts().join(" | ")));
        boxes->clear();
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), kBackMs);
        QVERIFY(fixture.exec("UPDATE terminal SET terminalname = 'Hall A1 renamed' WHERE id = 1"));
        tick();
        tick();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(0).first(), QString("Hall A1 renamed"));
        QVERIFY(mysql_thread_id(g_global.db.mysql) != id);
    }

    // Without its group table the selector still shows every terminal,
    // with one message at start-up and none from later refreshes.
    void missingGroupTable()
    {
        QVERIFY(fixture.exec("DROP TABLE serverplaystream"));
        QVERIFY(fixture.connectConsole());
        openWindow();
        QVERIFY2(boxes->count() <= 1, qPrintable(boxes->texts().join(" | ")));
        QCOMPARE(tabTexts(0), kSampleTerminals);
        QCOMPARE(g_global.tabTerminalInfo->tabWidget()->count(), 1);
        QCOMPARE(g_global.tabTerminalInfo->tabWidget()->tabText(0), QString("All Terminal"));
        const int shown = boxes->count();
        tick();
        tick();
        QCOMPARE(boxes->count(), shown);
        QCOMPARE(tabTexts(0), kSampleTerminals);

        // With the table back, the groups come back too.
        QVERIFY(fixture.exec("CREATE TABLE serverplaystream (streamid INT NOT NULL, name VARCHAR(64) NOT NULL"
                             " DEFAULT '', PRIMARY KEY (streamid)) DEFAULT CHARSET=utf8mb4;"
                             " INSERT INTO serverplaystream VALUES (1, 'Hall')"));
        tick();
        QCOMPARE(boxes->count(), shown);
        QCOMPARE(g_global.tabTerminalInfo->tabWidget()->count(), 2);
        QCOMPARE(tabTexts(1), (QStringList{"Hall A1", "Hall A2"}));
    }

    // Characters outside the Basic Multilingual Plane survive a write and a
    // read through the console's connection.
    void fourByteText()
    {
        QVERIFY(fixture.connectConsole());
        const QByteArray name = QString::fromUtf8("bell 🔔").toUtf8();
        QDBManager &db = g_global.db;
        const char *insert = "INSERT INTO media (name, filename, typeid) VALUES (?, 'bell.mp3', 'mp3')";
        QDBManager::TextParam param;
        MYSQL_BIND params[1];
        QDBManager::bindText(params[0], param, name);
        QVERIFY(db.prepare(insert, static_cast<unsigned long>(std::strlen(insert)), params, 1));
        QVERIFY(db.execute());
        db.closeStmt();
        QCOMPARE(fixture.scalar("SELECT name FROM media WHERE filename = 'bell.mp3'").toString(),
                 QString::fromUtf8("bell 🔔"));

        QVERIFY(fixture.exec("INSERT INTO media (name, filename, typeid) VALUES ('🎵 march', 'march.mp3', 'mp3')"));
        const char *select = "SELECT name FROM media WHERE filename = 'march.mp3'";
        char text[QDBManager::kTextBuffer] = {};
        unsigned long length = 0;
        my_bool isNull = 0;
        MYSQL_BIND result[1];
        QDBManager::bindTextResult(result[0], text, &length, &isNull);
        QVERIFY(db.prepare(select, static_cast<unsigned long>(std::strlen(select)), nullptr, 0));
        QVERIFY(db.execute());
        QVERIFY(db.bindResult(result, 1));
        QVERIFY(db.fetch());
        db.closeStmt();
        QCOMPARE(QString::fromUtf8(text), QString::fromUtf8("🎵 march"));
        QCOMPARE(boxes->count(), 0);
    }

    // A missing account file or key is named at login, before any attempt
    // to connect (the relay counts connections).
    void missingAccount_data()
    {
        QTest::addColumn<QByteArray>("file");   // empty: no file at all
        QTest::addColumn<QString>("named");
        QTest::newRow("no file") << QByteArray() << "database.ini";
        QTest::newRow("no user") << QByteArray("[database]\npassword=x\n") << "user";
        QTest::newRow("no password") << QByteArray("[database]\nuser=korvane\n") << "password";
    }
    void missingAccount()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, named);
        DbProxy proxy(fixture.host(), fixture.port());
        QVERIFY(proxy.start());
        QFile::remove(g_global.dbAccountPath);
        if (!file.isEmpty()) {
            QFile f(g_global.dbAccountPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file + "port=" + QByteArray::number(proxy.port()) + "\n");
            f.close();
            QFile::setPermissions(g_global.dbAccountPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        QConfigDialog dlg;
        dlg.show();
        dlg.ipaddrEdit->setText(QString::fromUtf8(fixture.host()));
        dlg.userEdit->setText("operator");
        dlg.passwdEdit->setText(kSamplePassword);
        dlg.confirmButton->click();
        QCOMPARE(boxes->count(), 1);
        QVERIFY2(boxes->at(0).text.contains(named), qPrintable(boxes->at(0).text));
        QVERIFY2(boxes->at(0).text.contains("database.ini"), qPrintable(boxes->at(0).text));
        QCOMPARE(proxy.accepted(), 0);
        QVERIFY(dlg.isVisible());
        QVERIFY(!g_global.db.isConnected());
    }

    // The server refuses the console's account for a while (its password
    // changed under a running console, the session ended): the console has
    // no session until a connect of its own gets through, the refreshes
    // meanwhile fail at once with no new box, and once the account works
    // again the console is back by itself.
    void accountRefused()
    {
        QVERIFY(ownAccount("first-pass"));
        g_global.setDBHost(fixture.host().constData());
        QCOMPARE(g_global.db.connectDB(), 1);
        openWindow(kEmergencyPage);
        tick();
        QCOMPARE(boxes->count(), 0);
        const unsigned long session = mysql_thread_id(g_global.db.mysql);

        QVERIFY(setOwnPassword("other-pass"));
        QVERIFY(fixture.exec("KILL CONNECTION " + QByteArray::number(qulonglong(session))));
        tick();
        QCOMPARE(boxes->count(), 1);
        for (int i = 0; i < 3; ++i) {
            QTest::qWait(2500);   // a refused connect is tried again every 2 s
            const qint64 took = timed([&] { tick(); });
            QVERIFY2(took < kQuickMs, qPrintable(QString("a refresh took %1 ms").arg(took)));
            QVERIFY(!g_global.db.isConnected());
        }
        QCOMPARE(boxes->count(), 1);

        QVERIFY(setOwnPassword("first-pass"));
        QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), kBackMs);
        QVERIFY(mysql_thread_id(g_global.db.mysql) != session);
        tick();
        QCOMPARE(boxes->count(), 1);
    }

    // Database passwords of 40 and 255 bytes reach the server uncut.
    void longPassword_data()
    {
        QTest::addColumn<int>("length");
        QTest::newRow("40 bytes") << 40;
        QTest::newRow("255 bytes") << 255;
    }
    void longPassword()
    {
        QFETCH(int, length);
        QByteArray password;
        for (int i = 0; i < length; ++i)
            password += "abcdefghijklmnopqrstuvwxyz0123456789"[i % 36];
        QVERIFY(ownAccount(password));

        QConfigDialog dlg;
        dlg.ipaddrEdit->setText(QString::fromUtf8(fixture.host()));
        dlg.userEdit->setText("operator");
        dlg.passwdEdit->setText(kSamplePassword);
        dlg.confirmButton->click();
        QVERIFY2(boxes->count() == 0, qPrintable(boxes->texts().join(" | ")));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
    }
};

QTEST_MAIN(TestDbResilience)
#include "test_dbresilience.moc"
