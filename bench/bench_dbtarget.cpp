// Where the task notifications go after the console failed to read the
// broadcast server's address when its window opened, as the operator lives
// it: the real main window with its own 10-second refresh, another client
// holding a lock on table serverbaseparam while the window opens, then a
// file broadcast and an emergency start some time later.
//
//   bench_dbtarget [--lock S] [--after S] [--readtimeout S]
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests). The console reaches it with a read and
// write time-out of --readtimeout seconds (default 2: the server then ends
// a statement that waits for a lock after 1 s), and the login's address is
// the database's. Two peers receive notifications on port 8886: the
// broadcast server at the address serverbaseparam.ip holds (127.0.9.41, or
// one of this process's own when another run holds it) and another at the
// login's address (127.0.9.42). Another client locks serverbaseparam
// (LOCK TABLES ... WRITE) just before the window opens and unlocks it --lock
// seconds later (default 2; a lock longer than --after holds at the starts
// too); --after seconds after the window opened (default 30) the operator
// starts a file broadcast (one terminal, one medium) and the emergency task. Prints the boxes of the window's opening
// and of the two starts, what each start returned, and how many
// notifications reached the broadcast server and how many went elsewhere.
#include "displayinfo.h"
#include "qemergencypage.h"
#include "qfilebroadcastpage.h"
#include "qfilelistwidget.h"
#include "qfiletableview.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_workdir.h"
#include "support/serverpeer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

static void waitFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The notifications `peer` received: a marker sent last arrives after every
// earlier one.
static int notifications(serverpeer::Peer *peer)
{
    std::vector<serverpeer::Task> got;
    peer->tasks_until_marker(&got, 10s);
    return static_cast<int>(got.size());
}

int main(int argc, char **argv)
{
    double lockS = 2, afterS = 30;
    int readTimeout = 2;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--lock"))
            lockS = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--after"))
            afterS = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--readtimeout"))
            readTimeout = atoi(argv[i + 1]);
        else {
            fprintf(stderr, "usage: bench_dbtarget [--lock S] [--after S] [--readtimeout S]\n");
            return 2;
        }
    }
    QApplication app(argc, argv);
    QtWorkDir work;
    QtDbFixture db;
    if (!db.ready() || !work.enter()) {
        fprintf(stderr, "set-up: %s %s\n", qPrintable(db.error()), qPrintable(work.error()));
        return 1;
    }
    g_global.init();
    g_global.loadSkinImages();

    serverpeer::Options options;
    options.taskport = DISPLAYINFO_TASK_PORT;
    options.moveiftaken = true;
    options.answerheart = false;
    options.ip = "127.0.9.41";
    serverpeer::Peer server(options);
    options.ip = "127.0.9.42";
    serverpeer::Peer login(options);
    if (!server.start() || !login.start()) {
        fprintf(stderr, "peers did not start\n");
        return 1;
    }
    if (!db.reload()
        || !db.exec(QByteArray("UPDATE serverbaseparam SET ip = '") + server.ip().c_str() + "'")
        || !db.writeAccountFile(g_global.dbAccountPath, -1,
                                QByteArray("readtimeout=") + QByteArray::number(readTimeout)
                                    + "\nwritetimeout=" + QByteArray::number(readTimeout) + "\n")
        || !g_global.setDBHost(db.host().constData()) || g_global.db.connectDB() != 1) {
        fprintf(stderr, "database: %s\n", qPrintable(db.error()));
        return 1;
    }
    // What the login dialog leaves behind: the typed address.
    g_global.setServerIp(login.ip().c_str());

    BoxRecorder boxes;
    g_global.createTabTerminalInfo();

    MYSQL *holder = db.openConnection();
    if (!holder || !QtDbFixture::run(holder, "LOCK TABLES serverbaseparam WRITE")) {
        fprintf(stderr, "lock: %s\n", qPrintable(db.error()));
        return 1;
    }
    std::thread unlock([holder, lockS] {
        std::this_thread::sleep_for(std::chrono::milliseconds(int(lockS * 1000)));
        QtDbFixture::run(holder, "UNLOCK TABLES");
    });
    QElapsedTimer since;
    since.start();
    auto *window = new QMainDialog();
    window->show();
    const qint64 opened = since.elapsed();
    printf("window opened in %lld ms with serverbaseparam locked for %.1f s (read time-out %d s): %d box(es)%s%s\n",
           static_cast<long long>(opened), lockS, readTimeout, boxes.count(), boxes.count() ? ": " : "",
           qPrintable(boxes.texts().join(" | ")));
    boxes.clear();

    waitFor(int(afterS * 1000) - int(since.elapsed()));

    // The file broadcast: one terminal, one medium, confirmed in the chooser.
    QMainPage *main = window->mainPage();
    main->iconList()->setCurrentRow(QMainPage::FileBroadcastIndex);
    QListWidget *all = g_global.tabTerminalInfo->groupTabList()->at(0)->list;
    if (all->count() > 0)
        all->item(0)->setSelected(true);
    QFilebroadcastPage *fb = main->filebroadcastPage();
    QTimer::singleShot(0, fb, [fb] {
        auto *chooser = fb->findChild<QFileListWidget *>();
        if (!chooser)
            return;
        QStandardItemModel *model = chooser->table()->fileModel();
        if (model->rowCount() > 0)
            chooser->table()->selectionModel()->select(model->index(0, 0), QItemSelectionModel::Select);
        chooser->confirmButton()->click();
        if (chooser->isVisible())
            chooser->reject();
    });
    int fbResult = -1;
    QMetaObject::invokeMethod(fb, "slotstartFBbtclicked", Qt::DirectConnection, Q_RETURN_ARG(int, fbResult));
    const QStringList fbBoxes = boxes.texts();
    boxes.clear();

    main->iconList()->setCurrentRow(QMainPage::EmergencyIndex);
    int emgResult = -1;
    QMetaObject::invokeMethod(main->emergencyPage(), "slotstartemgbtclicked", Qt::DirectConnection,
                              Q_RETURN_ARG(int, emgResult));
    const QStringList emgBoxes = boxes.texts();

    printf("%.0f s after the window opened: file broadcast start %d, boxes [%s]; emergency start %d, boxes [%s]\n",
           since.elapsed() / 1000.0, fbResult, qPrintable(fbBoxes.join(" | ")), emgResult,
           qPrintable(emgBoxes.join(" | ")));
    unlock.join();
    mysql_close(holder);
    const int reached = notifications(&server);
    const int elsewhere = notifications(&login);
    printf("notifications: %d of 2 reached the broadcast server (%s), %d went elsewhere (login address %s)\n",
           reached, server.ip().c_str(), elsewhere, login.ip().c_str());

    delete window;
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = nullptr;
    g_global.db.closeDB();
    work.leave();
    return 0;
}
