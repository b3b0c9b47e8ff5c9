// What a file broadcast or emergency start leaves behind when one of its
// rows cannot be written, and whether the next press starts: the real pages
// and media chooser, the test database behind the relay of the tests, and
// the broadcast-server peer receiving the task notifications.
//
//   bench_dbstarts [--timeout S] [--rounds N]
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests). The console reaches it through the relay
// with read and write time-outs of S seconds (default 10, the console's
// own). Each case is one press with a fault, then one press with the
// database well (after the console has a session again). The peer's
// address is the broadcast server's in the database (serverbaseparam.ip),
// where the console reads the target of its notifications; it lists the
// tasks it was told to start, as a broadcast server does. The faults:
//   lost at TEXT    the link is lost once the statement with TEXT has run
//                   on the server (its answer goes with the link: the
//                   relay severs it, the server keeps the session until the
//                   console ends it); for a COMMIT, once it was sent;
//   lock TABLE      another client holds a lock on the table (LOCK TABLES,
//                   or for the emergency task's row SELECT ... FOR UPDATE)
//                   while the console presses; released after the press.
// Per case it prints the press's result and boxes, what the press left (the
// task's state, its media and terminal rows), the notifications the server
// got for it (and those sent once the console had a session again, when
// it settled a start whose COMMIT may have landed), and whether the next
// press started whole and announced. The
// totals: tasks left in state 3 with missing rows, notifications for a
// start reported failed, and after each press reported failed whether the
// next one started. A case whose fault was
// never met (the console never sent that statement) says so.
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

#include "displayinfo.h"
#include "qemergencypage.h"
#include "qfilebroadcastpage.h"
#include "qfilelistwidget.h"
#include "qfiletableview.h"
#include "qglobal.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"
#include "support/serverpeer.h"

#include <mysql.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Case {
    bool emergency;
    const char *text;        // lost at this statement, or null
    DbProxy::SeverAt at;
    const char *lock;        // another client's lock, or null
};

const Case kCases[] = {
    {true, "UPDATE task SET state", DbProxy::AfterItsRun, nullptr},
    {true, "INSERT INTO terminaloftask", DbProxy::AfterItsRun, nullptr},
    {true, "COMMIT", DbProxy::AfterIt, nullptr},
    {true, nullptr, DbProxy::BeforeIt, "START TRANSACTION; SELECT * FROM task WHERE taskid = 1 FOR UPDATE"},
    {true, nullptr, DbProxy::BeforeIt, "LOCK TABLES terminaloftask WRITE"},
    {false, "INSERT INTO task", DbProxy::AfterItsRun, nullptr},
    {false, "INSERT INTO mediaoftask", DbProxy::AfterItsRun, nullptr},
    {false, "INSERT INTO terminaloftask", DbProxy::AfterItsRun, nullptr},
    {false, "COMMIT", DbProxy::AfterIt, nullptr},
    {false, nullptr, DbProxy::BeforeIt, "LOCK TABLES task WRITE"},
    {false, nullptr, DbProxy::BeforeIt, "LOCK TABLES mediaoftask WRITE"},
    {false, nullptr, DbProxy::BeforeIt, "LOCK TABLES terminaloftask WRITE"},
};

QtDbFixture *fixture;
serverpeer::Peer *peer;

int number(const QByteArray &sql)
{
    return fixture->scalar(sql).toInt();
}

// Notifications received since the last call (a marker sent last from a
// socket of the bench's own arrives after every earlier one).
int notifications()
{
    std::vector<serverpeer::Task> got;
    if (!peer->tasks_until_marker(&got, std::chrono::seconds(10)))
        std::fprintf(stderr, "bench_dbstarts: the marker did not reach the peer in 10 s\n");
    peer->clear();
    return int(got.size());
}

void selectTerminals()
{
    for (TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
        if ((t->id == 1 || t->id == 4) && t->groupid == 0)
            t->item->setSelected(true);
    }
}

int press(QWidget *page, bool emergency)
{
    if (!emergency) {
        QTimer::singleShot(0, page, [page] {
            auto *chooser = page->findChild<QFileListWidget *>();
            if (!chooser)
                return;
            QStandardItemModel *model = chooser->table()->fileModel();
            chooser->table()->selectionModel()->select(model->index(0, 0),
                                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
            chooser->confirmButton()->click();
            if (chooser->isVisible())
                chooser->reject();
        });
    }
    int result = -1;
    QMetaObject::invokeMethod(page, emergency ? "slotstartemgbtclicked" : "slotstartFBbtclicked",
                              Qt::DirectConnection, Q_RETURN_ARG(int, result));
    return result;
}

// The newest task the case is about: the emergency task, or the newest
// file broadcast task (0: none).
int caseTask(bool emergency)
{
    return emergency ? 1 : number("SELECT IFNULL(MAX(taskid), 0) FROM task WHERE tasktype = 6");
}

struct Left {
    int state = -1;
    int media = 0;
    int terminals = 0;
    bool missing = false;   // state 3 with a row missing
};

Left leftBy(bool emergency)
{
    Left l;
    const int id = caseTask(emergency);
    if (id == 0)
        return l;
    const QByteArray tid = QByteArray::number(id);
    l.state = number("SELECT state FROM task WHERE taskid = " + tid);
    l.media = number("SELECT COUNT(*) FROM mediaoftask WHERE taskid = " + tid);
    l.terminals = number("SELECT COUNT(DISTINCT terminalid) FROM terminaloftask WHERE taskid = " + tid);
    l.missing = l.state == 3 && (l.terminals < 2 || (!emergency && l.media < 1));
    return l;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int timeout = 10;
    int rounds = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--timeout"))
            timeout = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
    }
    QtWorkDir work;
    QtDbFixture db;
    fixture = &db;
    if (!db.ready() || !work.enter()) {
        std::fprintf(stderr, "bench_dbstarts: no test database (%s)\n", qPrintable(db.error()));
        return 2;
    }
    serverpeer::Options options;
    options.ip = "127.0.9.42";
    options.taskport = DISPLAYINFO_TASK_PORT;
    options.moveiftaken = true;
    options.answerheart = false;
    options.runtasks = true;
    serverpeer::Peer thePeer(options);
    peer = &thePeer;
    if (!peer->start())
        return 2;
    g_global.init();
    g_global.loadSkinImages();

    int missing = 0, toldFailed = 0, nextStarted = 0, failedPresses = 0, met = 0, total = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Case &c : kCases) {
            ++total;
            // The sample's server row names the peer; nothing runs.
            if (!db.reload(true)
                || !db.exec(QByteArray("UPDATE serverbaseparam SET ip = '") + peer->ip().c_str() + "'"))
                return 2;
            peer->set_list(DISPLAYLIST_TASK, {});
            DbProxy proxy(db.host(), db.port());
            if (!proxy.start())
                return 2;
            db.writeAccountFile(g_global.dbAccountPath, proxy.port(),
                                "readtimeout=" + QByteArray::number(timeout) + "\nwritetimeout="
                                    + QByteArray::number(timeout) + "\n");
            g_global.setDBHost(db.host().constData());
            g_global.db.connectDB();
            g_global.tabTerminalInfo = new QTabTerminalInfo();
            QWidget *page = c.emergency ? static_cast<QWidget *>(new QEmergencyPage())
                                        : static_cast<QWidget *>(new QFilebroadcastPage());
            g_global.tabTerminalInfo->tabWidget()->setParent(page);
            selectTerminals();
            const int tasksBefore = number("SELECT COUNT(*) FROM task");
            MYSQL *other = nullptr;
            if (c.lock) {
                other = db.openConnection();
                QtDbFixture::run(other, c.lock);
            } else {
                proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, c.text, c.at);
            }
            const int acceptedBefore = proxy.accepted();
            BoxRecorder boxes;
            QElapsedTimer clock;
            clock.start();
            const int result = press(page, c.emergency);
            const qint64 ms = clock.elapsed();
            if (other) {
                QtDbFixture::run(other, "ROLLBACK; UNLOCK TABLES");
                mysql_close(other);
            }
            // The fault was met when the press failed or lost its session.
            const bool faultMet = boxes.count() > 0 || proxy.accepted() > acceptedBefore;
            proxy.setMode(DbProxy::Relay);
            const Left left = leftBy(c.emergency);
            const bool noTask = !c.emergency && number("SELECT COUNT(*) FROM task") == tasksBefore;
            const int sent = notifications();
            const bool reportedFailed = boxes.count() > 0;
            met += faultMet;
            missing += left.missing;
            toldFailed += reportedFailed ? sent : 0;

            QElapsedTimer wait;
            wait.start();
            while (!g_global.db.isConnected() && wait.elapsed() < 30000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // What the console announced once it had a session again (a
            // start whose COMMIT may have landed is settled then).
            const int settled = notifications();
            const QString said = boxes.texts().join(" / ");
            boxes.clear();
            const int next = press(page, c.emergency);
            const Left after = leftBy(c.emergency);
            const int nextSent = notifications();
            const bool started = next == 1 && boxes.count() == 0 && after.state == 3 && !after.missing
                && nextSent == 1;
            // The next press counts after a press reported failed (after
            // one that started, the task runs and is not started again).
            failedPresses += reportedFailed;
            nextStarted += reportedFailed && started;

            std::printf("%-9s %-33s press %d in %5lld ms [%s]%s | left: %s state %d, media %d, "
                        "terminals %d%s | notified %d%s | next press %s\n",
                        c.emergency ? "emergency" : "file",
                        qPrintable(c.text ? QStringLiteral("lost at %1").arg(QString::fromLatin1(c.text))
                                          : QStringLiteral("lock %1").arg(QString::fromLatin1(c.lock).section(' ', 0, 3))),
                        result, static_cast<long long>(ms), qPrintable(said),
                        faultMet ? "" : " (fault not met)", noTask ? "no new task," : "", left.state, left.media,
                        left.terminals, left.missing ? " MISSING ROWS" : "", sent,
                        settled ? qPrintable(QStringLiteral(" (then %1 with the next session)").arg(settled)) : "",
                        started ? "started" : "did not start");
            std::fflush(stdout);
            delete page;
            delete g_global.tabTerminalInfo;
            g_global.tabTerminalInfo = nullptr;
            g_global.db.closeDB();
        }
    }
    std::printf("cases %d (fault met in %d): tasks left in state 3 with missing rows %d; notifications for a "
                "start reported failed %d; after a press reported failed, the next press started %d of %d\n",
                total, met, missing, toldFailed, nextStarted, failedPresses);
    return 0;
}
