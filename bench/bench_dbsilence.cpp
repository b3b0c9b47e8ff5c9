// How long the console's window does not answer while its database server
// fails, over a whole outage, as the operator lives it: the real main window
// on the emergency page with its own refresh timer, real message boxes that
// an "operator" closes as they come, and a probe thread that asks the GUI
// thread for an answer every 50 ms.
//
//   bench_dbsilence [--fault KIND] [--outage S] [--refusing S] [--act]
//                   [--stop-pid PID] [--slow MS]
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests); the console uses the default time-outs
// and reaches the server through a relay, which plays the fault. The fault
// starts 2 s after the window opens; KIND is one of
//   silent          (the default) the relay stops relaying for S seconds
//                   (--outage, default 70): connections are accepted and
//                   never answered;
//   unplugged       the server's machine is switched off under a live
//                   session for S seconds: the open sessions hang; the first
//                   new connection is closed at once, each later one is
//                   accepted, then closed 3 s later without a byte, as
//                   connects that end in "no route to host";
//   reboot          the server shuts down (its sessions cut, new
//                   connections refused) for --refusing seconds (default
//                   0: only the first new connection is refused), then its
//                   machine is gone (new connections closed 3 s after the
//                   connect, as unplugged) for the rest of the S seconds;
//   balancer        a balancer in front of two backends, one of them dead:
//                   the open sessions are cut, and every other connection is
//                   accepted and never answered; the others are relayed;
//   greeting        the open sessions are cut, and every new connection gets
//                   the server's greeting 8 s late.
// silent, unplugged and reboot end after S seconds (the relay relays again);
// balancer and greeting last: the run ends S seconds after the fault
// started.
//   --stop-pid PID  (silent only) the server process PID itself is stopped
//                   (SIGSTOP) for S seconds and then continued; the console
//                   connects to it directly. Use a server of your own:
//                   nothing else may need it meanwhile;
//   --act           the operator presses StartEMG 1 s into the fault;
//   --page P        the page shown: emergency (the default), tasks (the
//                   task list) or terminals (terminal information); --act
//                   only with the emergency page.
// It prints the time the window did not answer during the S seconds (every
// probe that waited 100 ms or more counts from its sending to its answer;
// overlapping waits count once), the blocks that overlap those S seconds
// (each listed whole, from the fault's start) and the boxes; then, for a fault
// that ends, how long after the server answered again the console had a new
// session, and for a lasting one, from when on the console stayed connected
// on one new session until the end of the run.
//
// --slow MS instead plays a server that answers MS milliseconds late (the
// console's own session hangs) and times one write from the file broadcast
// path (the task insert) with the default time-outs.
//
// --fault unreachable-txn instead follows a session lost inside a
// transaction: the console's session holds a row (an UPDATE in a
// transaction), then the link to the server goes away for S seconds
// (--outage, default 120 for this kind): the session hears nothing more,
// and nothing of the console reaches the server, its close neither; every
// connect fails 3 s after it starts, the second connection that would end
// the lost session too. The console's next statement in the transaction
// fails and it rolls back, as its callers do. Then the server answers
// again; the run prints how long after that the console took up its new
// session and how long after the take-up the lost session was gone from
// the server's process list (looked for every 10 ms from a connection of
// its own; negative: gone before the take-up had ended, which ends it),
// the longest pause of the window's event loop meanwhile, and whether a
// second client's write to the row (innodb_lock_wait_timeout 2 s) then
// succeeded at once, with its time.
//
// --fault lost-txn --late MS [--outage S] follows a session lost inside a
// transaction on a server that answers every statement MS milliseconds late
// (default 1100): the console's session holds a row, then either the server
// turns slow at once (--outage 0, the default: the session hangs, and a
// second connection gets its greeting MS late), or the link goes away for S
// seconds first (as unreachable-txn) and comes back answering MS late. The
// statement fails after the read time-out and the console rolls back. Over
// the next 60 s from the moment the server answers late, nobody acting, it
// prints the seconds the console had a session, the sessions it took up,
// the longest pause of the window's event loop, and when the lost session
// was gone from the server's process list; then an operator's read
// (getMaxTaskId) with its time and boxes, and a second client's write to
// the row (innodb_lock_wait_timeout 2 s).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QSet>
#include <QTimer>

#include "bench_probe.h"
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
#include <functional>
#include <iterator>
#include <thread>
#include <utility>

namespace {

using benchprobe::Clock;
using benchprobe::msSince;

// The faults the relay plays (see the top of the file).
enum class Fault { Silent, Unplugged, Reboot, Balancer, Greeting, UnreachableTxn, LostTxn };

const std::pair<const char *, Fault> kFaults[] = {
    {"silent", Fault::Silent},     {"unplugged", Fault::Unplugged}, {"reboot", Fault::Reboot},
    {"balancer", Fault::Balancer}, {"greeting", Fault::Greeting},   {"unreachable-txn", Fault::UnreachableTxn},
    {"lost-txn", Fault::LostTxn},
};

// Balancer and greeting do not end within the run.
bool lasts(Fault fault)
{
    return fault == Fault::Balancer || fault == Fault::Greeting;
}

// The server's machine is gone: the open sessions hang, new connections
// fail 3 s after the connect ("no route to host" once the address has not
// answered the neighbour lookup for that long).
void unplug(DbProxy &proxy)
{
    proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::HangOpen);
}

// The machine goes away while the first connect after it still fails at
// once: under a live session (`open` HangOpen) the address is known to be
// unreachable by the time the session's own wait ran out; after a shut-down
// (`open` CutOpen) the server refused it just before the machine went. The
// later connects fail after 3 s. Runs on the timeline's thread.
void goneAfterOneConnect(DbProxy &proxy, DbProxy::OpenOnes open, Clock::time_point until)
{
    const int before = proxy.accepted();
    proxy.setPlan({{DbProxy::CutLate, 0}}, open);
    while (proxy.accepted() == before && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    unplug(proxy);
}

void startFault(Fault fault, DbProxy &proxy, long stopPid, int refusingS)
{
    switch (fault) {
    case Fault::Silent:
        if (stopPid)
            ::kill(pid_t(stopPid), SIGSTOP);
        else
            proxy.setMode(DbProxy::Frozen);
        break;
    case Fault::Reboot:
        // The shut-down server closes its sessions and refuses for a while;
        // at --refusing 0 its machine goes at once (goneAfterOneConnect).
        if (refusingS > 0)
            proxy.setMode(DbProxy::Down);
        break;
    case Fault::Unplugged:
        break;   // on the timeline's thread (goneAfterOneConnect)
    case Fault::Balancer:
        proxy.setPlan({{DbProxy::Dead, 0}, {DbProxy::Relayed, 0}}, DbProxy::CutOpen);
        break;
    case Fault::Greeting:
        proxy.setPlan({{DbProxy::Relayed, 8000}}, DbProxy::CutOpen);
        break;
    case Fault::UnreachableTxn:
    case Fault::LostTxn:
        break;   // runUnreachableTxn, runLostTxn
    }
}

void endFault(DbProxy &proxy, long stopPid)
{
    if (stopPid)
        ::kill(pid_t(stopPid), SIGCONT);
    else
        proxy.setMode(DbProxy::Relay);
}

QString describe(Fault fault, long stopPid, int refusingS)
{
    switch (fault) {
    case Fault::Silent:
        return stopPid ? "server stopped" : "relay frozen";
    case Fault::Unplugged:
        return "server unplugged";
    case Fault::Reboot:
        return QString("server refusing %1 s, then unplugged").arg(refusingS);
    case Fault::Balancer:
        return "balancer with a dead backend";
    case Fault::Greeting:
        return "greetings 8 s late";
    case Fault::UnreachableTxn:
        return "link gone under a transaction";
    case Fault::LostTxn:
        return "a session lost under a transaction, the server slow";
    }
    return QString();
}

// The console's session (0: none).
unsigned long sessionId()
{
    return g_global.db.isConnected() && g_global.db.mysql ? mysql_thread_id(g_global.db.mysql) : 0;
}

// The session the console is on, sampled, and since when it has been on it.
struct SessionTrack {
    unsigned long before = 0;   // the session when the fault started
    unsigned long now = 0;      // 0: not connected
    Clock::time_point since;

    void begin(unsigned long session, Clock::time_point t)
    {
        before = now = session;
        since = t;
    }
    void sample(unsigned long session, Clock::time_point t)
    {
        if (session != now) {
            now = session;
            since = t;
        }
    }
    // Connected on a session of its own since the fault (as of the last sample).
    bool onNewSession() const { return now != 0 && now != before; }
};

// The first column of the first row of `sql` on `m` ("" for NULL or none);
// false with the server's text in *error on a failure.
bool firstValue(MYSQL *m, const QByteArray &sql, QByteArray *value, QByteArray *error = nullptr)
{
    if (mysql_real_query(m, sql.constData(), static_cast<unsigned long>(sql.size())) != 0) {
        if (error)
            *error = mysql_error(m);
        return false;
    }
    MYSQL_RES *res = mysql_store_result(m);
    MYSQL_ROW row = res ? mysql_fetch_row(res) : nullptr;
    *value = row && row[0] ? QByteArray(row[0]) : QByteArray();
    if (res)
        mysql_free_result(res);
    return true;
}

// Runs the event loop until `done` says so, checking every 10 ms; returns
// the longest time between two checks (the loop held by the console).
qint64 runUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer check;
    auto last = Clock::now();
    qint64 longest = 0;
    QObject::connect(&check, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        longest = std::max(longest, msSince(last, now));
        last = now;
        if (done())
            loop.quit();
    });
    check.start(10);
    loop.exec();
    return longest;
}

// Looks every 10 ms, from a thread of its own (a held GUI thread does not
// delay the look), for the moment `listed` (a count) on `watcher` says 0;
// goneMs() counts from `from`, -1 while it has not.
class GoneWatch
{
public:
    GoneWatch(MYSQL *watcher, const QByteArray &listed, Clock::time_point from)
        : m_look([this, watcher, listed, from] {
              QByteArray n;
              while (m_looking) {
                  if (firstValue(watcher, listed, &n) && n == "0") {
                      m_gone = msSince(from, Clock::now());
                      return;
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          })
    {
    }
    ~GoneWatch() { stop(); }
    void stop()
    {
        m_looking = false;
        if (m_look.joinable())
            m_look.join();
    }
    qint64 goneMs() const { return m_gone; }

private:
    std::atomic<bool> m_looking{true};
    std::atomic<qint64> m_gone{-1};
    std::thread m_look;
};

// The console's session in a transaction holding row 1 (false when it
// cannot), and second clients: `watcher` to look, `writer` (lock waits of
// 2 s) to write.
bool holdRow(QtDbFixture &fixture, MYSQL **watcher, MYSQL **writer)
{
    *watcher = fixture.openConnection();
    *writer = fixture.openConnection();
    QByteArray value;
    if (!*watcher || !*writer || !firstValue(*writer, "SET SESSION innodb_lock_wait_timeout = 2", &value)) {
        std::fprintf(stderr, "no second client: %s\n", qPrintable(fixture.error()));
        return false;
    }
    QDBManager &db = g_global.db;
    if (!db.begin() || !db.query("UPDATE terminal SET terminalname = 'held' WHERE id = 1")) {
        std::fprintf(stderr, "the console cannot hold the row\n");
        return false;
    }
    return true;
}

// A second client's write to the row held before, timed and printed; then
// the clients and the console's session are closed.
void secondWriteAndClose(MYSQL *watcher, MYSQL *writer)
{
    QByteArray value, error;
    const auto before = Clock::now();
    const bool written = firstValue(writer, "UPDATE terminal SET terminalname = 'second client' WHERE id = 1",
                                    &value, &error);
    const qint64 writeMs = msSince(before, Clock::now());
    std::printf("a second client's write to the row %s in %lld ms%s%s\n", written ? "succeeded" : "failed",
                static_cast<long long>(writeMs), written ? "" : ": ", written ? "" : error.constData());
    mysql_close(watcher);
    mysql_close(writer);
    g_global.db.closeDB();
}

// --fault unreachable-txn (see the top of the file).
int runUnreachableTxn(QtDbFixture &fixture, DbProxy &proxy, int outageS)
{
    QGlobal::boxHook = [](bool, int, const QString &, const QString &) { return 0; };
    QDBManager &db = g_global.db;
    MYSQL *watcher = nullptr, *writer = nullptr;
    if (!holdRow(fixture, &watcher, &writer))
        return 1;
    QByteArray value, error;
    const QByteArray lost = QByteArray::number(qulonglong(mysql_thread_id(db.mysql)));
    const QByteArray listed = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + lost;

    const auto start = Clock::now();
    proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
    const bool failed = !db.query("UPDATE terminal SET terminalname = 'held' WHERE id = 2");
    const qint64 gaveUpMs = msSince(start, Clock::now());
    db.rollback();
    runUntil([&] { return Clock::now() >= start + std::chrono::seconds(outageS); });
    const bool listedAtEnd = firstValue(watcher, listed, &value) && value == "1";

    proxy.setMode(DbProxy::Relay);
    const auto answered = Clock::now();
    GoneWatch look(watcher, listed, answered);
    qint64 takenMs = -1;
    const qint64 longest = runUntil([&] {
        const qint64 now = msSince(answered, Clock::now());
        if (takenMs < 0 && db.isConnected())
            takenMs = now;
        return (takenMs >= 0 && (look.goneMs() >= 0 || now > takenMs + 60000)) || now > 120000;
    });
    look.stop();
    const qint64 goneMs = look.goneMs();

    const auto before = Clock::now();

    std::printf("link gone for %d s under a transaction holding a row: the statement %s after %.1f s; the lost "
                "session %s on the server when the link came back\n",
                outageS, failed ? "failed" : "went through", gaveUpMs / 1000.0,
                listedAtEnd ? "was still" : "was no longer");
    if (takenMs < 0)
        std::printf("no new session within 120 s of the server answering again\n");
    else
        std::printf("a new session taken up %.2f s after the server answered again\n", takenMs / 1000.0);
    if (goneMs < 0)
        std::printf("the lost session was still on the server %.1f s after the server answered again\n",
                    msSince(answered, before) / 1000.0);
    else if (takenMs >= 0)
        std::printf("the lost session was gone %.2f s after the take-up (%.2f s after the server answered)\n",
                    (goneMs - takenMs) / 1000.0, goneMs / 1000.0);
    std::printf("the window's event loop paused %lld ms at most after the server answered\n",
                static_cast<long long>(longest));
    secondWriteAndClose(watcher, writer);
    return 0;
}

// --fault lost-txn (see the top of the file).
int runLostTxn(QtDbFixture &fixture, DbProxy &proxy, int lateMs, int outageS)
{
    static QStringList boxes;
    QGlobal::boxHook = [](bool, int, const QString &, const QString &text) {
        boxes << text;
        return 0;
    };
    QDBManager &db = g_global.db;
    MYSQL *watcher = nullptr, *writer = nullptr;
    if (!holdRow(fixture, &watcher, &writer))
        return 1;
    const QByteArray lost = QByteArray::number(qulonglong(mysql_thread_id(db.mysql)));
    const QByteArray listed = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = " + lost;

    const auto start = Clock::now();
    if (outageS > 0)
        proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::SeverOpen);
    else
        proxy.slowDown(lateMs);
    const bool failed = !db.query("UPDATE terminal SET terminalname = 'held' WHERE id = 2");
    const qint64 gaveUpMs = msSince(start, Clock::now());
    db.rollback();
    if (outageS > 0) {
        runUntil([&] { return Clock::now() >= start + std::chrono::seconds(outageS); });
        proxy.slowDown(lateMs);
    }
    QByteArray value, error;
    const bool listedThen = firstValue(watcher, listed, &value) && value == "1";
    const QStringList boxesOfLoss = std::exchange(boxes, {});

    // From here the server answers late; 60 s with nobody acting.
    const auto late = Clock::now();
    const int acceptedBefore = proxy.accepted();
    GoneWatch look(watcher, listed, late);
    qint64 withSessionMs = 0, firstMs = -1;
    unsigned long current = sessionId();
    QSet<unsigned long> taken;
    auto last = Clock::now();
    const qint64 longest = runUntil([&] {
        const auto now = Clock::now();
        if (current != 0)
            withSessionMs += msSince(last, now);
        last = now;
        current = sessionId();
        if (current != 0) {
            taken.insert(current);
            if (firstMs < 0)
                firstMs = msSince(late, now);
        }
        return now >= late + std::chrono::seconds(60);
    });
    look.stop();
    const qint64 goneMs = look.goneMs();

    // An operator's read, then a second client's write to the row.
    int id = -1;
    const auto before = Clock::now();
    const bool read = g_global.getMaxTaskId(&id);
    const qint64 readMs = msSince(before, Clock::now());

    if (outageS > 0)
        std::printf("link gone for %d s under a transaction holding a row, then back answering %d ms late\n",
                    outageS, lateMs);
    else
        std::printf("the server answers %d ms late under a transaction holding a row\n", lateMs);
    std::printf("the statement %s after %.1f s (boxes: %s); the lost session %s on the server when the server "
                "answered late\n", failed ? "failed" : "went through", gaveUpMs / 1000.0,
                qPrintable(boxesOfLoss.join(" | ")), listedThen ? "was still" : "was no longer");
    std::printf("over the next 60 s, nobody acting: a session for %.1f s (%s), %lld sessions seen from the event "
                "loop, %d connections reached the relay; the window's event loop paused %lld ms at most\n",
                withSessionMs / 1000.0,
                qPrintable(firstMs < 0 ? QString("none") : QString("the first after %1 s").arg(firstMs / 1000.0, 0, 'f', 1)),
                static_cast<long long>(taken.size()), proxy.accepted() - acceptedBefore, static_cast<long long>(longest));
    if (goneMs < 0)
        std::printf("the lost session was still on the server after 60 s\n");
    else
        std::printf("the lost session was gone %.2f s after the server answered late\n", goneMs / 1000.0);
    std::printf("an operator's read %s in %lld ms (boxes: %s)\n", read ? "worked" : "failed",
                static_cast<long long>(readMs), qPrintable(boxes.join(" | ")));
    secondWriteAndClose(watcher, writer);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_dbsilence [--fault silent|unplugged|reboot|balancer|greeting|unreachable-txn|lost-txn]\n"
                         "                       [--outage SECONDS] [--refusing SECONDS] [--act] [--stop-pid PID] [--slow MS]\n"
                         "                       [--late MS] [--page emergency|tasks|terminals]\n"
                         "  --refusing: reboot only, at most the outage; --stop-pid: silent only;\n"
                         "  --act: not with unreachable-txn or lost-txn; --late: lost-txn only\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int outageS = -1, slowMs = 0, refusingS = 0, lateMs = -1;   // -1: the fault's own default
    long stopPid = 0;
    bool act = false, known = true;
    int page = 2;   // the main page's row shown: the emergency page
    Fault fault = Fault::Silent;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (!std::strcmp(argv[i], "--outage") && more) {
            outageS = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--refusing") && more) {
            refusingS = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--stop-pid") && more) {
            stopPid = std::atol(argv[++i]);
        } else if (!std::strcmp(argv[i], "--late") && more) {
            lateMs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--slow") && more) {
            slowMs = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--fault") && more) {
            const char *name = argv[++i];
            const auto *found = std::find_if(std::begin(kFaults), std::end(kFaults),
                                             [&](const auto &f) { return !std::strcmp(f.first, name); });
            known = found != std::end(kFaults);
            if (known)
                fault = found->second;
        } else if (!std::strcmp(argv[i], "--act")) {
            act = true;
        } else if (!std::strcmp(argv[i], "--page") && more) {
            const char *name = argv[++i];
            page = !std::strcmp(name, "tasks") ? 3 : !std::strcmp(name, "terminals") ? 4
                : !std::strcmp(name, "emergency") ? 2 : -1;
            if (page < 0)
                return usage();
        } else {
            return usage();
        }
    }
    if (outageS == -1)
        outageS = fault == Fault::UnreachableTxn ? 120 : fault == Fault::LostTxn ? 0 : 70;
    if (lateMs == -1 && fault == Fault::LostTxn)
        lateMs = 1100;
    if (!known || (outageS <= 0 && fault != Fault::LostTxn) || outageS < 0 || (lateMs != -1 && fault != Fault::LostTxn)
        || (fault == Fault::LostTxn && lateMs <= 0) || stopPid < 0 || slowMs < 0 || refusingS < 0 || refusingS > outageS
        || (act && (fault == Fault::UnreachableTxn || fault == Fault::LostTxn))
        || (refusingS > 0 && fault != Fault::Reboot) || ((stopPid || slowMs) && fault != Fault::Silent)
        || (act && page != 2))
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

    if (fault == Fault::UnreachableTxn)
        return runUnreachableTxn(fixture, proxy, outageS);
    if (fault == Fault::LostTxn)
        return runLostTxn(fixture, proxy, lateMs, outageS);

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
    window->mainPage()->iconList()->setCurrentRow(page);
    window->show();

    // The operator closes each box as it comes (within 100 ms).
    benchprobe::BoxCloser closer;

    benchprobe::Prober probe;
    probe.start();

    Clock::time_point start, answered, reconnected;
    bool started = false, back = false;
    std::atomic<bool> over{false};   // set by the timeline after `answered`
    SessionTrack sessions;
    // The fault's timeline runs on a thread of its own: a held GUI thread
    // must not delay its steps. Its start (the session then, the fault, the
    // operator's action) is done on the GUI thread, from where the steps
    // are timed.
    std::thread timeline([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        QMetaObject::invokeMethod(&app, [&] {
            start = Clock::now();
            sessions.begin(sessionId(), start);
            started = true;
            startFault(fault, proxy, stopPid, refusingS);
            if (act)
                QTimer::singleShot(1000, [&] {
                    QMetaObject::invokeMethod(window->mainPage()->emergencyPage(), "slotstartemgbtclicked",
                                              Qt::DirectConnection);
                });
        }, Qt::BlockingQueuedConnection);
        auto after = [&](int seconds) { std::this_thread::sleep_until(start + std::chrono::seconds(seconds)); };
        if (fault == Fault::Unplugged || (fault == Fault::Reboot && refusingS == 0))
            goneAfterOneConnect(proxy, fault == Fault::Unplugged ? DbProxy::HangOpen : DbProxy::CutOpen,
                                start + std::chrono::seconds(outageS));
        if (fault == Fault::Reboot && refusingS > 0 && refusingS < outageS) {
            after(refusingS);
            unplug(proxy);
        }
        after(outageS);
        if (!lasts(fault)) {
            endFault(proxy, stopPid);
            answered = Clock::now();
        }
        over = true;
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!started)
            return;
        const auto now = Clock::now();
        if (lasts(fault)) {
            sessions.sample(sessionId(), now);
            if (over)
                app.quit();
            return;
        }
        if (!over)
            return;
        const unsigned long session = sessionId();
        if (!back && session != 0 && session != sessions.before) {
            back = true;
            reconnected = now;
        }
        if (back || msSince(answered, now) > 60000)
            app.quit();
    });
    watch.start(20);
    app.exec();
    probe.stop();
    timeline.join();

    const benchprobe::Held held =
        benchprobe::heldWindow(probe.target(), start, start + std::chrono::seconds(outageS));
    std::printf("%s %d s (%s), %s: the window did not answer for %.1f s of it\n",
                lasts(fault) ? "lasting fault, watched" : "outage", outageS,
                qPrintable(describe(fault, stopPid, refusingS)), act ? "StartEMG at 1 s" : "nobody acts",
                held.ms / 1000.0);
    std::printf("blocks (from the fault's start): %s\n", qPrintable(held.blocks.join(", ")));
    const QStringList &boxes = closer.texts();
    std::printf("boxes: %lld (%s)\n", static_cast<long long>(boxes.size()), qPrintable(boxes.join(" | ")));
    if (lasts(fault)) {
        if (sessions.onNewSession())
            std::printf("on a lasting session %.1f s after the fault started\n",
                        msSince(start, sessions.since) / 1000.0);
        else
            std::printf("never on a lasting session\n");
    } else if (back) {
        std::printf("a new session %.1f s after the server answered again\n", msSince(answered, reconnected) / 1000.0);
    } else {
        std::printf("no new session within 60 s of the server answering again%s\n",
                    sessionId() == sessions.before ? " (still on the one from before the fault)" : "");
    }
    delete window;
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = nullptr;
    g_global.db.closeDB();
    return 0;
}
