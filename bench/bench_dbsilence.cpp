// How long the console's window does not answer while its database server
// is silent, over a whole outage, as the operator lives it: the real main
// window on the emergency page with its own refresh timer, real message
// boxes that an "operator" closes as they come, and a probe thread that asks
// the GUI thread for an answer every 50 ms.
//
//   bench_dbsilence [--outage S] [--act] [--stop-pid PID] [--slow MS]
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests); the console uses the default time-outs.
// The outage starts 2 s after the window opens:
//   default         a relay between the console and the server stops
//                   relaying for S seconds (default 70): connections are
//                   accepted and never answered;
//   --stop-pid PID  the server process PID itself is stopped (SIGSTOP) for
//                   S seconds and then continued; the console connects to
//                   it directly. Use a server of your own: nothing else may
//                   need it meanwhile;
//   --act           the operator presses StartEMG 1 s into the outage.
// It prints the time the window did not answer during the outage (every
// probe that waited 100 ms or more counts from its sending to its answer;
// overlapping waits count once), the blocks, the boxes, and how long after
// the server answered again the console had a new session.
//
// --slow MS instead plays a server that answers MS milliseconds late (the
// console's own session hangs) and times one write from the file broadcast
// path (the task insert) with the default time-outs.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QTimer>

#include "qdbmanager.h"
#include "qemergencypage.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qtabterminalinfo.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

qint64 msSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
}

// One probe: sent by the probe thread, answered by the GUI thread.
class ProbeEvent : public QEvent
{
public:
    static const QEvent::Type kType;
    explicit ProbeEvent(Clock::time_point sent) : QEvent(kType), sent(sent) {}
    Clock::time_point sent;
};
const QEvent::Type ProbeEvent::kType = static_cast<QEvent::Type>(QEvent::registerEventType());

class ProbeTarget : public QObject
{
public:
    std::mutex lock;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> answers;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != ProbeEvent::kType)
            return QObject::event(e);
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(lock);
        answers.emplace_back(static_cast<ProbeEvent *>(e)->sent, now);
        return true;
    }
};

int usage()
{
    std::fprintf(stderr, "usage: bench_dbsilence [--outage SECONDS] [--act] [--stop-pid PID] [--slow MS]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int outageS = 70, slowMs = 0;
    long stopPid = 0;
    bool act = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--outage") && more)
            outageS = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--stop-pid") && more)
            stopPid = std::atol(argv[++i]);
        else if (!std::strcmp(argv[i], "--slow") && more)
            slowMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--act"))
            act = true;
        else
            return usage();
    }
    if (outageS <= 0 || stopPid < 0 || slowMs < 0)
        return usage();

    QApplication app(argc, argv);
    QtWorkDir work;
    QtDbFixture fixture;
    if (!fixture.ready() || !work.enter() || !fixture.reload()) {
        std::fprintf(stderr, "no test database: %s %s\n", qPrintable(fixture.error()), qPrintable(work.error()));
        return 1;
    }
    g_global.init();
    g_global.loadSkinImages();
    DbProxy proxy(fixture.host(), fixture.port());
    if (!stopPid && !proxy.start()) {
        std::fprintf(stderr, "the relay cannot listen\n");
        return 1;
    }
    if (!fixture.writeAccountFile(g_global.dbAccountPath, stopPid ? -1 : proxy.port())
        || !g_global.setDBHost(fixture.host().constData()) || !g_global.db.connectDB()) {
        std::fprintf(stderr, "the console cannot connect\n");
        return 1;
    }

    if (slowMs > 0) {
        QGlobal::boxHook = [](bool, int, const QString &, const QString &) { return 0; };
        proxy.slowDown(slowMs);
        QElapsedTimer clock;
        clock.start();
        const bool written = g_global.createTask(TASKTYPE_TEMPTASK);
        std::printf("slow server (answers %d ms late), read time-out %u s: the write %s and held the window "
                    "%lld ms\n", slowMs, g_global.db.readTimeout, written ? "went through" : "failed",
                    clock.elapsed());
        g_global.db.closeDB();
        return 0;
    }

    g_global.createTabTerminalInfo();
    auto *window = new QMainDialog();
    window->mainPage()->iconList()->setCurrentRow(2);   // emergency
    window->show();

    // The operator closes each box as it comes (within 100 ms).
    QStringList boxes;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->text();
            box->done(0);
        }
    });
    closer.start(100);

    ProbeTarget target;
    std::atomic<bool> probing{true};
    std::thread prober([&] {
        while (probing) {
            QCoreApplication::postEvent(&target, new ProbeEvent(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    Clock::time_point start, answered, reconnected;
    std::atomic<bool> serverBack{false};   // set by the ender after `answered`
    unsigned long session = 0;
    bool back = false;
    QTimer::singleShot(2000, [&] {
        session = mysql_thread_id(&g_global.db.mysql);
        start = Clock::now();
        if (stopPid)
            ::kill(pid_t(stopPid), SIGSTOP);
        else
            proxy.setMode(DbProxy::Frozen);
        if (act)
            QTimer::singleShot(1000, [&] {
                QMetaObject::invokeMethod(window->mainPage()->emergencyPage(), "slotstartemgbtclicked",
                                          Qt::DirectConnection);
            });
    });
    // The end of the outage is timed by another thread: a held GUI thread
    // must not delay it.
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000 + outageS * 1000LL));
        if (stopPid)
            ::kill(pid_t(stopPid), SIGCONT);
        else
            proxy.setMode(DbProxy::Relay);
        answered = Clock::now();
        serverBack = true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!serverBack)
            return;
        const auto now = Clock::now();
        if (!back && g_global.db.isConnected() && mysql_thread_id(&g_global.db.mysql) != session) {
            back = true;
            reconnected = now;
        }
        if (back || msSince(answered, now) > 60000)
            app.quit();
    });
    watch.start(20);
    app.exec();
    probing = false;
    prober.join();
    ender.join();

    // Late answers as intervals, merged, clipped to the outage.
    const auto end = start + std::chrono::seconds(outageS);
    std::vector<std::pair<Clock::time_point, Clock::time_point>> late;
    {
        std::lock_guard<std::mutex> guard(target.lock);
        for (const auto &a : target.answers) {
            if (a.second - a.first >= std::chrono::milliseconds(100))
                late.push_back(a);
        }
    }
    std::sort(late.begin(), late.end());
    std::vector<std::pair<Clock::time_point, Clock::time_point>> blocks;
    for (const auto &a : late) {
        if (!blocks.empty() && a.first <= blocks.back().second)
            blocks.back().second = std::max(blocks.back().second, a.second);
        else
            blocks.push_back(a);
    }
    qint64 held = 0;
    QStringList blockText;
    for (const auto &b : blocks) {
        const auto from = std::max(b.first, start), to = std::min(b.second, end);
        if (to > from)
            held += msSince(from, to);
        if (b.second > start)
            blockText << QString("%1..%2 s").arg(msSince(start, b.first) / 1000.0, 0, 'f', 1)
                             .arg(msSince(start, b.second) / 1000.0, 0, 'f', 1);
    }
    std::printf("outage %d s (%s), %s: the window did not answer for %.1f s of it\n", outageS,
                stopPid ? "server stopped" : "relay frozen", act ? "StartEMG at 1 s" : "nobody acts",
                held / 1000.0);
    std::printf("blocks (from the outage's start): %s\n", qPrintable(blockText.join(", ")));
    std::printf("boxes: %lld (%s)\n", static_cast<long long>(boxes.size()), qPrintable(boxes.join(" | ")));
    if (back)
        std::printf("a new session %.1f s after the server answered again\n", msSince(answered, reconnected) / 1000.0);
    else
        std::printf("no new session within 60 s of the server answering again\n");
    delete window;
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = nullptr;
    g_global.db.closeDB();
    return 0;
}
