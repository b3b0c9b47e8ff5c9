// Whether the seek call reaches terminals that came online while the seek
// call page was not shown, as the operator lives it: the real main window
// with its own 10-second refresh, the real terminal core in this process
// against a broadcast-server peer on loopback, and the test database of
// scripts/testdb.sh (its environment file sourced, as for the tests).
//
//   bench_dbselector [--terminals N] [--online M] [--away S] [--peer 127.x.y.z]
//
// The database holds N terminals (default 12), all offline. The window opens
// on the seek call page and the operator selects all terminals; then the
// operator goes to the task list page for S seconds (default 11, longer than
// the window's refresh period), during which M of the terminals (default 6)
// come online in the database. Back on the seek call page, the operator
// presses StartCall at once. Prints what StartCall returned, the select
// lists the peer received and the terminals they call, and the message boxes
// the console showed (recorded, not shown).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>

#include "bench_console.h"
#include "displayinfo.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qseekcallpage.h"
#include "qtabterminalinfo.h"
#include "core/cmdpacket.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_coresetup.h"
#include "support/qt_dbfixture.h"
#include "support/serverpeer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

using namespace std::chrono_literals;

namespace {

struct Settings {
    int terminals = 12;
    int online = 6;
    int awayS = 11;
    std::string peerIp = "127.0.9.7";
};

int usage()
{
    std::fprintf(stderr, "usage: bench_dbselector [--terminals N] [--online M] [--away S] [--peer 127.x.y.z]\n");
    return 2;
}

bool parse(int argc, char **argv, Settings *s)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const char *v = argv[++i];
        if (a == "--terminals")
            s->terminals = std::atoi(v);
        else if (a == "--online")
            s->online = std::atoi(v);
        else if (a == "--away")
            s->awayS = std::atoi(v);
        else if (a == "--peer")
            s->peerIp = v;
        else
            return false;
    }
    // Traffic stays on loopback; one select list's worth of terminals.
    return s->peerIp.rfind("127.", 0) == 0 && s->terminals > 0 && s->terminals <= SELECTLIST_MAXENTRIES
        && s->online >= 0 && s->online <= s->terminals && s->awayS >= 0;
}

// Runs the event loop for `ms` milliseconds.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int invoke(QObject *object, const char *slot)
{
    int result = -1;
    QMetaObject::invokeMethod(object, slot, Qt::DirectConnection, Q_RETURN_ARG(int, result));
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    Settings s;
    if (!parse(argc, argv, &s))
        return usage();

    QApplication app(argc, argv);
    QtDbFixture fixture;
    QtCoreSetup core;
    serverpeer::Peer *peer = benchconsole::startCore(fixture, core, s.peerIp);
    if (!peer)
        return 1;
    QByteArray sql = "DELETE FROM terminalofgroup; DELETE FROM terminal; INSERT INTO terminal "
                     "(id, terminalname, netstate, devicestate, taskstate, typeid) VALUES ";
    for (int id = 1; id <= s.terminals; ++id)
        sql += (id > 1 ? "," : "") + QStringLiteral("(%1,'term%1',0,1,0,1)").arg(id).toUtf8();
    if (!fixture.exec(sql)) {
        std::fprintf(stderr, "cannot write the terminals: %s\n", qPrintable(fixture.error()));
        return 1;
    }
    if (!benchconsole::connectConsole(fixture))
        return 1;
    if (!core.start(0, 0)) {
        std::fprintf(stderr, "the core does not start: %s\n", qPrintable(core.error()));
        return 1;
    }
    QElapsedTimer registering;
    registering.start();
    while (configmgr_get_terminalid() <= 0 && registering.elapsed() < 20000)
        QThread::msleep(20);
    if (configmgr_get_terminalid() <= 0) {
        std::fprintf(stderr, "the core did not register with the peer within 20 s\n");
        return 1;
    }

    BoxRecorder boxes;
    g_global.createTabTerminalInfo();
    auto *window = new QMainDialog();
    window->showNormal();
    QMainPage *main = window->mainPage();
    QSeekCallPage *seekCall = main->seekCallPage();
    main->iconList()->setCurrentRow(QMainPage::SeekCallIndex);
    spin(500);
    invoke(seekCall, "slotselectallbtclicked");
    main->iconList()->setCurrentRow(QMainPage::TaskListIndex);
    spin(500);
    QByteArray online = "UPDATE terminal SET netstate = 1 WHERE id <= " + QByteArray::number(s.online);
    if (!fixture.exec(online)) {
        std::fprintf(stderr, "cannot bring the terminals online: %s\n", qPrintable(fixture.error()));
        return 1;
    }
    spin(s.awayS * 1000);
    peer->clear();
    main->iconList()->setCurrentRow(QMainPage::SeekCallIndex);
    QElapsedTimer pressed;
    pressed.start();
    const int result = invoke(seekCall, "slotstartcallbtclicked");
    const qint64 pressMs = pressed.elapsed();

    // A task control sent after the call arrives after its lists on the
    // same socket: every list sent is in once the marker is.
    udpclient_send_taskctrl(TASKCTRL_STOP, 99999, 0, 0);
    const bool marked = peer->wait_cmd(CMD_SYNC, 1, 10s);
    int lists = 0;
    std::set<int> called;
    for (const auto &r : peer->received_cmd(CMD_SELECTITEM)) {
        selectlist_data list;
        std::memset(&list, 0, sizeof(list));
        std::memcpy(&list, r.packet.data, std::min<size_t>(sizeof(list), r.packet.length));
        ++lists;
        for (int e = 0; e < list.count && e < SELECTLIST_MAXENTRIES; ++e)
            called.insert(list.entries[e].id);
    }
    std::printf("seek call page shown again after %d of %d selected terminals came online (away %d s): "
                "StartCall returned %d in %lld ms; select lists sent %d, terminals called %zu; boxes %d%s%s\n",
                s.online, s.terminals, s.awayS, result, static_cast<long long>(pressMs), lists, called.size(),
                boxes.count(), boxes.count() ? ": " : "", qPrintable(boxes.texts().join(" | ")));
    if (!marked)
        std::printf("(the marker sent after the call did not reach the peer within 10 s)\n");

    delete window;
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = nullptr;
    core.stop();
    g_global.db.closeDB();
    return 0;
}
