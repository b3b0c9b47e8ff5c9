// Two consoles on one database, as operators live it: console A is the real
// emergency page (the console's own code) reaching the test database through
// the relay of the tests, console B a connection of the bench's own that
// presses the emergency the way the page does: with the task's row locked
// it reads the state and takes the task's start lock as the console names
// it (GET_LOCK('korvane-start-<database>-1', 2 s): 0, timed out, goes on
// without it; NULL or an error fails the press); in state 3
// it looks at the broadcast server's task list (the peer's list 1) and
// starts only a task that the list leaves out; otherwise it writes state 3
// over the state it read and its terminal row; then it commits, tells the
// server at the address that serverbaseparam.ip held in its transaction,
// and releases the lock (also on every other way out). The broadcast server is a
// peer that runs what it is told to start (it lists the task from the
// start notification on): A reaches it through the console's own terminal
// core (A's look at the list), and serverbaseparam.ip names it.
//
//   bench_dbtwoconsoles [--undone] [--blocked] [--cuts] [--random N] [--kill N]
//                       [--race N] [--address] [--silent] [--no-limit]
//                       [--readtimeout S] [--look MS] [--seed N]
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests). A uses read and write time-outs of S
// seconds (default 10, the console's own). Without an option the modes
// --undone --blocked --cuts --random 50 --kill 50 --race 20 --address
// --silent run.
// An "episode" is one emergency from the stopped task until the bench
// looks at it last; every mode counts the start notifications the peer
// got for it ("start orders"), and the run ends with their spread over all
// episodes.
//   --undone   A's link cut as its COMMIT is sent (the COMMIT lost on its
//              way); B presses as soon as A's press has given up and every
//              10 s until it gets an answer: (1) A's boxes dismissed at
//              once and A's link back at once, (2) each of A's boxes read
//              for 4 s, (3) A's link down for 30 s once its press gave up,
//              (4) down for 120 s. Per round: whether B's start was undone
//              once A was back, and the start orders.
//   --blocked  A's link silent from its COMMIT on for 60 s (every new
//              connection of A dead); B presses every 10 s from the moment
//              A's press gave up, 6 presses, each waiting for a lock as a
//              console with the default time-outs does (9 s), and stopping
//              the task again at once (state 0, nothing told) so the next
//              press can start it. Prints which presses went through, and
//              how long after A went silent the server last held a
//              transaction of A's.
//   --cuts     how long the emergency cannot be started after a cut of A
//              at its COMMIT: the COMMIT lost on its way (A back at once),
//              the COMMIT run with its answer lost and A back at once, away
//              15 s, away 120 s, and never back (A's session closed 30 s
//              after its press gave up: a console killed or gone). B presses
//              every second from A's press giving up until A is back and
//              settled (at most 140 s). Per round: when the peer first
//              listed the emergency, counted from A's press giving up
//              (B's start or A's), who ordered it, the start orders, and
//              B's presses that met "running already".
//   --random N N presses of A (default 50), each cut at a statement of its
//              start chosen at random (the emergency task's read, the
//              transaction's start, the row's lock, the state's write, the
//              terminal rows, the server's row, the COMMIT; before it
//              reaches the server or after it ran there with its answer
//              lost); B presses every second from A's press until a second
//              after A's press returned; then A's link comes back and A
//              settles (3 s once it has a session). Counts the episodes
//              left with the task in state 3 that the peer does not list
//              (unannounced), those whose start was ordered twice, and what
//              B's next press did with an unannounced one.
//   --kill N   N presses of A (default 50), each ended for good at a
//              statement chosen as in --random: A's link is severed there
//              and never comes back (the server keeps A's session until
//              its own idle bound ends it), and A's session is closed at
//              the end of the episode: the database sees a console killed
//              there, and what A had noted in memory settles nothing. A
//              kill between the COMMIT's answer and the notification leaves
//              what the COMMIT run with its answer lost leaves, so the
//              statements cover the points. B presses once, a second after
//              A's press gave up (waiting 9 s for a lock). Counts the
//              starts left in state 3 unlisted (unannounced) after B's
//              press, and those ordered twice.
//   --race N   N episodes (default 20) of A and B pressing at once (B's press
//              a random 0-200 ms after A's begins), half from the stopped
//              task, half from a task left in state 3 unannounced (a console
//              that died after its COMMIT). Prints who started it and the
//              start orders.
//   --address  which server gets the start when another client changes
//              serverbaseparam.ip from the peer to a second server (a
//              second peer) shortly before A's press: 5 s, 1 s and 0 s
//              before it, and while A's press waits for the task row's lock
//              (another client holding it 2 s). This replaces the earlier
//              "--aged" mode: the console no longer keeps an address read
//              earlier with a freshness (every start reads it in its own
//              transaction), so the age of an address is gone, and what it
//              now means is which server a start right after a change
//              reaches.
//   --silent   three rounds: A writes the task row in a transaction and falls
//              silent (its link severed: not even its close reaches the
//              server; every new connection of A dead); B starts at once,
//              waiting up to 60 s for the row. Prints how long each of B's
//              starts waited and what it did, and the median.
//   --no-limit the server does not take the limit on idle transactions: the
//              relay rewrites the variable's name in what A sends, so the
//              server refuses it as unknown (as MySQL 8 and MariaDB before
//              10.3 do). For every mode chosen.
//   --look MS  B's look at the server's task list takes MS ms (default 0:
//              the peer's list read at once); a console's look is a request
//              and its answer through its core, a round trip on the link.
//   --seed N   the random source of --random, --kill and --race (default 1).
#include "displayinfo.h"
#include "qemergencypage.h"
#include "qglobal.h"
#include "qtabterminalinfo.h"
#include "support/qt_coresetup.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/serverpeer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

#include <arpa/inet.h>
#include <mysql.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

QtDbFixture *fixture = nullptr;
serverpeer::Peer *peer = nullptr;    // the broadcast server: the core's, named by serverbaseparam.ip
serverpeer::Peer *peer2 = nullptr;   // a second server (--address)
int readTimeout = 10;
int lookMs = 0;                      // B's look at the server's list takes this long (--look)
thread_local int bLockWaitMs = 0;    // how long B's last press waited for its named lock and the task's row
thread_local int bNamedLock = -1;    // B's last GET_LOCK: 1 held, 0 timed out (went on), -1 failed
std::atomic<int> bWithoutLock{0};    // B's presses that went on without the named lock (its wait ran out)
std::mt19937 rng(1);
std::map<int, int> ordersSpread;     // start orders per episode -> episodes

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool query(MYSQL *m, const char *sql)
{
    if (mysql_query(m, sql))
        return false;
    if (MYSQL_RES *r = mysql_store_result(m))
        mysql_free_result(r);
    return true;
}

std::string text(MYSQL *m, const char *sql, bool *ok = nullptr)
{
    if (ok)
        *ok = false;
    if (mysql_query(m, sql))
        return {};
    MYSQL_RES *r = mysql_store_result(m);
    MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
    std::string v = row && row[0] ? row[0] : "";
    if (ok)
        *ok = row != nullptr;
    if (r)
        mysql_free_result(r);
    return v;
}

int scalar(MYSQL *m, const char *sql)
{
    bool ok = false;
    const std::string v = text(m, sql, &ok);
    return ok && !v.empty() ? std::atoi(v.c_str()) : -1;
}

int dbScalar(const char *sql)
{
    MYSQL *m = fixture->openConnection();
    const int v = m ? scalar(m, sql) : -1;
    if (m)
        mysql_close(m);
    return v;
}

const char kStart[] = "task?state=3&id=1";

void announce(const std::string &ip)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DISPLAYINFO_TASK_PORT);
    inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
    sendto(s, kStart, std::strlen(kStart), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

bool listed(serverpeer::Peer *p = nullptr)
{
    for (const serverpeer::Item &item : (p ? p : peer)->list(DISPLAYLIST_TASK)) {
        if (item.id == 1)
            return true;
    }
    return false;
}

// The start notifications of task 1 the peer got since its last clear().
int startOrders(serverpeer::Peer *p = nullptr)
{
    std::vector<serverpeer::Task> got;
    (p ? p : peer)->tasks_until_marker(&got, 10s);
    int n = 0;
    for (const serverpeer::Task &t : got)
        n += t.text == kStart;
    return n;
}

void countEpisode(int orders)
{
    ++ordersSpread[orders];
}

// B's press.
enum BPress {
    BFailed = -1,        // a lock wait ran out, or another failure
    BRunning = 0,        // state 3 and listed: "running already"
    BStarted = 1,        // the state written over the one read
    BStartedUnlisted = 2 // state 3 and not listed: started (announced)
};

const char *bName(int r)
{
    switch (r) {
    case BRunning: return "running already";
    case BStarted: return "started";
    case BStartedUnlisted: return "started (found unlisted)";
    default: return "failed";
    }
}

BPress pressB(int lockWait, bool announceIt = true, bool stopAgain = false)
{
    MYSQL *b = fixture->openConnection();
    if (!b)
        return BFailed;
    char sql[160];
    // The task's row, then the start's named lock, held until the
    // notification has gone (the row lock ends with the COMMIT): the
    // console's presses of this task (its own and other consoles') take
    // turns, each one's look at the server's list coming after the previous
    // one's notification. The named lock is waited for 2 s at most, as the
    // console does.
    const QByteArray lockName = "korvane-start-" + fixture->databaseName().left(32) + "-1";
    BPress result = BFailed;
    const auto asked = std::chrono::steady_clock::now();
    std::snprintf(sql, sizeof sql, "SET SESSION innodb_lock_wait_timeout = %d", lockWait);
    int state = query(b, sql) && query(b, "START TRANSACTION")
        ? scalar(b, "SELECT state FROM task WHERE taskid = 1 FOR UPDATE") : -1;
    bNamedLock = -1;
    if (state >= 0) {
        std::snprintf(sql, sizeof sql, "SELECT GET_LOCK('%s', %d)", lockName.constData(), std::min(lockWait, 2));
        bNamedLock = scalar(b, sql);   // -1 for NULL or an error
        bWithoutLock += bNamedLock == 0;
        if (bNamedLock < 0)
            state = -1;
    }
    bLockWaitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                              - asked).count());
    bool write = false;
    if (state == 3) {
        if (lookMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(lookMs));
        if (listed()) {
            result = BRunning;
        } else {
            write = query(b, "INSERT INTO terminaloftask (taskid, terminalid) VALUES (1, 2)");
            result = write ? BStartedUnlisted : BFailed;
        }
    } else if (state >= 0) {
        std::snprintf(sql, sizeof sql, "UPDATE task SET state = 3 WHERE taskid = 1 AND state = %d", state);
        write = query(b, sql) && mysql_affected_rows(b) == 1
            && query(b, "INSERT INTO terminaloftask (taskid, terminalid) VALUES (1, 2)");
        result = write ? BStarted : BFailed;
    }
    bool ok = false;
    const std::string ip = write ? text(b, "SELECT ip FROM serverbaseparam", &ok) : std::string();
    if (write && ok && query(b, "COMMIT")) {
        if (announceIt)
            announce(ip);
        if (stopAgain)   // the bench's own, not part of the press
            query(b, "UPDATE task SET state = 0 WHERE taskid = 1");
    } else {
        query(b, "ROLLBACK");
        if (write)
            result = BFailed;
    }
    if (bNamedLock == 1) {
        std::snprintf(sql, sizeof sql, "SELECT RELEASE_LOCK('%s')", lockName.constData());
        query(b, sql);   // and the close releases it if that fails
    }
    mysql_close(b);
    return result;
}

QGlobal::BoxHook dismiss = [](bool, int, const QString &, const QString &) { return 0; };

void setServerIp(const std::string &ip)
{
    fixture->exec(QByteArray("UPDATE serverbaseparam SET ip = '") + ip.c_str() + "'");
}

bool noLimit = false;   // --no-limit: the server refuses the limit on idle transactions

// A fresh episode: the sample reloaded (the task stopped), the broadcast
// server named in its row and running nothing, A on a session through the
// relay with terminals 1 and 4 selected (on a server refusing the limit on
// idle transactions with --no-limit).
bool startA(DbProxy &proxy, int timeout = -1)
{
    if (timeout < 0)
        timeout = readTimeout;
    g_global.db.closeDB();
    if (noLimit && !proxy.rewrite("idle_transaction_timeout", "idle_transaction_timeouX"))
        return false;
    if (!fixture->reload() || !fixture->connectConsole(proxy.port(),
            QByteArray("readtimeout=") + QByteArray::number(timeout) + "\nwritetimeout="
                + QByteArray::number(timeout) + "\n")) {
        std::fprintf(stderr, "the console cannot connect: %s\n", qPrintable(fixture->error()));
        return false;
    }
    setServerIp(peer->ip());
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = new QTabTerminalInfo();
    for (TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
        if ((t->id == 1 || t->id == 4) && t->groupid == 0)
            t->item->setSelected(true);
    }
    peer->set_list(DISPLAYLIST_TASK, {});
    peer->clear();
    return true;
}

int pressA(QEmergencyPage *page)
{
    int result = -1;
    QMetaObject::invokeMethod(page, "slotstartemgbtclicked", Qt::DirectConnection, Q_RETURN_ARG(int, result));
    return result;
}

void waitConnected(int ms)
{
    QElapsedTimer wait;
    wait.start();
    while (!g_global.db.isConnected() && wait.elapsed() < ms)
        spin(100);
}

int runUndone(QEmergencyPage *page)
{
    struct Round {
        const char *name;
        int readMs;     // each of A's boxes read this long
        int downS;      // A's link down this long after its press
    };
    const Round rounds[] = {
        {"boxes dismissed at once", 0, 0},
        {"each box read 4 s", 4000, 0},
        {"A's link down 30 s", 0, 30},
        {"A's link down 120 s", 0, 120},
    };
    std::printf("--undone: A's COMMIT lost on its way, B presses once A gave up (every 10 s until answered)\n");
    std::printf("%-24s | %8s | %-26s | %6s | %-9s | %s\n", "round", "A gave up", "B's press", "state", "B's row",
                "start orders");
    int undone = 0;
    for (const Round &round : rounds) {
        DbProxy proxy(fixture->host(), fixture->port());
        if (!proxy.start() || !startA(proxy))
            return 1;
        static int s_readMs = 0;
        s_readMs = round.readMs;
        QGlobal::boxHook = [](bool, int, const QString &, const QString &) {
            if (s_readMs > 0)
                spin(s_readMs);
            return 0;
        };
        // A's new connections are relayed during its press (its KILL of
        // the lost session gets through); then its link is down for the
        // round's outage: every connect fails 3 s after it starts.
        proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, "COMMIT", DbProxy::BeforeIt);
        QElapsedTimer clock;
        clock.start();
        pressA(page);
        if (round.downS > 0)
            proxy.setPlan({{DbProxy::CutLate, 3000}}, DbProxy::CutOpen);
        std::atomic<int> bResult{BFailed};
        std::atomic<qint64> bAt{-1};
        const qint64 gaveUp = clock.elapsed();
        std::thread b([&] {
            for (int i = 0; i < 30 && bResult == BFailed; ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(10s);
                bResult = pressB(9);
            }
            bAt = clock.elapsed();
        });
        if (round.downS > 0)
            spin(round.downS * 1000);
        proxy.setMode(DbProxy::Relay);
        while (bAt < 0)
            spin(100);
        b.join();
        waitConnected(120000);
        spin(5000);
        const int state = dbScalar("SELECT state FROM task WHERE taskid = 1");
        const int bRow = dbScalar("SELECT COUNT(*) FROM terminaloftask WHERE taskid = 1 AND terminalid = 2");
        const int orders = startOrders();
        countEpisode(orders);
        const bool isUndone = (bResult == BStarted || bResult == BStartedUnlisted) && (state != 3 || bRow < 1);
        undone += isUndone;
        std::printf("%-24s | %7.1fs | %-26s | %6d | %-9s | %d%s\n", round.name, gaveUp / 1000.0,
                    bName(bResult), state, bRow > 0 ? "kept" : "gone", orders,
                    isUndone ? "  B's start UNDONE" : "");
        QGlobal::boxHook = nullptr;
        g_global.db.closeDB();
    }
    std::printf("B's start undone in %d of 4 rounds\n\n", undone);
    return 0;
}

int runBlocked(QEmergencyPage *page)
{
    DbProxy proxy(fixture->host(), fixture->port());
    if (!proxy.start() || !startA(proxy))
        return 1;
    QGlobal::boxHook = dismiss;
    const unsigned long aSession = mysql_thread_id(g_global.db.mysql);
    proxy.setPlan({{DbProxy::Dead, 0}}, DbProxy::WatchOpen, "COMMIT", DbProxy::BeforeIt);
    QElapsedTimer clock;
    clock.start();
    // When the server last held a transaction of A's session.
    std::atomic<bool> over{false};
    std::atomic<qint64> lastHeld{-1};
    std::thread watch([&] {
        MYSQL *m = fixture->openConnection();
        char sql[160];
        std::snprintf(sql, sizeof sql,
                      "SELECT COUNT(*) FROM information_schema.INNODB_TRX WHERE trx_mysql_thread_id = %lu", aSession);
        while (m && !over) {
            if (scalar(m, sql) > 0)
                lastHeld = clock.elapsed();
            std::this_thread::sleep_for(100ms);
        }
        if (m)
            mysql_close(m);
    });
    pressA(page);
    const qint64 gaveUp = clock.elapsed();
    QStringList presses;
    int through = 0, throughFromSecond = 0;
    std::thread b([&] {
        for (int i = 0; i < 6; ++i) {
            const auto at = std::chrono::steady_clock::now();
            const qint64 t = clock.elapsed();
            const int r = pressB(9, false, true);
            presses << QStringLiteral("%1 s: %2").arg((t - gaveUp) / 1000.0, 0, 'f', 1)
                           .arg(r == BStarted ? "through" : bName(r));
            through += r == BStarted;
            throughFromSecond += r == BStarted && i > 0;
            std::this_thread::sleep_until(at + 10s);
        }
    });
    while (clock.elapsed() < gaveUp + 60000)
        spin(200);
    b.join();
    proxy.setMode(DbProxy::Relay);
    over = true;
    watch.join();
    std::printf("--blocked: A silent from its COMMIT on; its press gave up at %.1f s. B's presses from then: %s\n",
                gaveUp / 1000.0, qPrintable(presses.join(", ")));
    std::printf("went through: %d of 6 (%d of the 5 from the second on); the server last held a transaction "
                "of A's %s\n\n", through, throughFromSecond,
                lastHeld < 0 ? "never (watched from the press)"
                             : qPrintable(QStringLiteral("%1 s after A's press began").arg(lastHeld / 1000.0, 0, 'f', 1)));
    QGlobal::boxHook = nullptr;
    g_global.db.closeDB();
    return 0;
}

// B presses every second from now until `stop`; counts its outcomes.
struct BPresser {
    std::atomic<bool> stop{false};
    std::atomic<int> started{0}, running{0}, failed{0}, presses{0};
    std::thread thread;
    void run(int lockWait, int maxPresses)
    {
        thread = std::thread([this, lockWait, maxPresses] {
            for (int i = 0; i < maxPresses && !stop; ++i) {
                const auto at = std::chrono::steady_clock::now();
                const BPress r = pressB(lockWait);
                ++presses;
                if (r == BStarted || r == BStartedUnlisted)
                    ++started;
                else if (r == BRunning)
                    ++running;
                else
                    ++failed;
                while (!stop && std::chrono::steady_clock::now() < at + 1s)
                    std::this_thread::sleep_for(20ms);
            }
        });
    }
    void end()
    {
        stop = true;
        if (thread.joinable())
            thread.join();
    }
};

int runCuts(QEmergencyPage *page)
{
    struct Round {
        const char *name;
        DbProxy::SeverAt at;
        int awayS;   // from A's press giving up; -1: never back
    };
    const Round rounds[] = {
        {"COMMIT lost, A back at once", DbProxy::BeforeIt, 0},
        {"COMMIT ran, A back at once", DbProxy::AfterIt, 0},
        {"COMMIT ran, A away 15 s", DbProxy::AfterIt, 15},
        {"COMMIT ran, A away 120 s", DbProxy::AfterIt, 120},
        {"COMMIT ran, A never back", DbProxy::AfterIt, -1},
    };
    std::printf("--cuts: A cut at its COMMIT (read time-out %d s), B pressing every second from A's press giving "
                "up\n", readTimeout);
    std::printf("%-28s | %9s | %-22s | %6s | %-14s | %s\n", "round", "A gave up", "listed after A gave up", "orders",
                "B's presses", "state, listed at the end");
    for (const Round &round : rounds) {
        DbProxy proxy(fixture->host(), fixture->port());
        if (!proxy.start() || !startA(proxy))
            return 1;
        QGlobal::boxHook = dismiss;
        proxy.setPlan({{DbProxy::Dead, 0}}, DbProxy::WatchOpen, "COMMIT", round.at);
        QElapsedTimer clock;
        clock.start();
        pressA(page);
        const qint64 gaveUp = clock.elapsed();
        BPresser b;
        b.run(9, 150);
        // Until A is back (or 30 s for one that never is), then its settling.
        qint64 listedAt = -1;
        const int awayMs = round.awayS < 0 ? 30000 : round.awayS * 1000;
        auto watchFor = [&](int ms) {
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < ms) {
                if (listedAt < 0 && listed())
                    listedAt = clock.elapsed();
                spin(20);
            }
        };
        watchFor(awayMs);
        if (round.awayS >= 0) {
            proxy.setMode(DbProxy::Relay);
            QElapsedTimer t;
            t.start();
            while (!g_global.db.isConnected() && t.elapsed() < 120000)
                watchFor(100);
        }
        watchFor(5000);
        b.end();
        if (round.awayS < 0)
            g_global.db.closeDB();
        const int state = dbScalar("SELECT state FROM task WHERE taskid = 1");
        const int orders = startOrders();
        countEpisode(orders);
        const QString when = listedAt < 0 ? QStringLiteral("NEVER")
            : QStringLiteral("%1 s (%2)").arg((listedAt - gaveUp) / 1000.0, 0, 'f', 2)
                  .arg(b.started > 0 ? "B's start" : "A's");
        std::printf("%-28s | %8.1fs | %-22s | %6d | %2d, %2d running | %d, %s\n", round.name, gaveUp / 1000.0,
                    qPrintable(when), orders, int(b.presses), int(b.running), state, listed() ? "listed" : "NOT listed");
        QGlobal::boxHook = nullptr;
        g_global.db.closeDB();
    }
    std::printf("\n");
    return 0;
}

// A statement of A's start at which a cut falls, and where.
struct Cut {
    const char *name;
    const char *text;
    DbProxy::SeverAt at;
};
const Cut kCuts[] = {
    {"task read, lost", "SELECT taskid FROM task", DbProxy::BeforeIt},
    {"task read, ran", "SELECT taskid FROM task", DbProxy::AfterItsRun},
    {"START TRANSACTION, lost", "START TRANSACTION", DbProxy::BeforeIt},
    {"START TRANSACTION, ran", "START TRANSACTION", DbProxy::AfterIt},
    {"row lock, lost", "FOR UPDATE", DbProxy::BeforeIt},
    {"row lock, ran", "FOR UPDATE", DbProxy::AfterItsRun},
    {"state write, lost", "UPDATE task SET state", DbProxy::BeforeIt},
    {"state write, ran", "UPDATE task SET state", DbProxy::AfterItsRun},
    {"terminal row, lost", "INSERT INTO terminaloftask", DbProxy::BeforeIt},
    {"terminal row, ran", "INSERT INTO terminaloftask", DbProxy::AfterItsRun},
    {"server row, lost", "FROM serverbaseparam", DbProxy::BeforeIt},
    {"server row, ran", "FROM serverbaseparam", DbProxy::AfterItsRun},
    {"COMMIT, lost", "COMMIT", DbProxy::BeforeIt},
    {"COMMIT, ran", "COMMIT", DbProxy::AfterIt},
};
constexpr int kCutCount = int(sizeof kCuts / sizeof kCuts[0]);

struct CutTally {
    int episodes = 0, uncut = 0, unannounced = 0, twice = 0, never = 0, bStarted = 0;
};

void printTally(const char *mode, int n, const std::map<int, CutTally> &per, const char *unannouncedWhen)
{
    std::printf("%-24s | %8s | %5s | %11s | %5s | %s\n", "cut at", "episodes", "uncut", "unannounced", "twice",
                "B's press started it");
    CutTally all;
    for (const auto &kv : per) {
        const CutTally &t = kv.second;
        std::printf("%-24s | %8d | %5d | %11d | %5d | %d\n", kCuts[kv.first].name, t.episodes, t.uncut,
                    t.unannounced, t.twice, t.bStarted);
        all.episodes += t.episodes;
        all.uncut += t.uncut;
        all.unannounced += t.unannounced;
        all.twice += t.twice;
        all.bStarted += t.bStarted;
        all.never += t.never;
    }
    std::printf("%s: %d presses of A; left in state 3 unannounced %s: %d; started twice: %d; not started at the "
                "end: %d; B's presses without the named lock (its wait ran out): %d\n\n", mode, n, unannouncedWhen,
                all.unannounced, all.twice, all.never, bWithoutLock.exchange(0));
}

// Starts A behind `proxy`, its boxes dismissed, with its link to die at
// cut `c` of its next start.
bool startACutAt(DbProxy &proxy, int c)
{
    if (!proxy.start() || !startA(proxy))
        return false;
    QGlobal::boxHook = dismiss;
    proxy.setPlan({{DbProxy::Dead, 0}}, DbProxy::WatchOpen, kCuts[c].text, kCuts[c].at);
    return true;
}

int runRandom(QEmergencyPage *page, int n)
{
    std::printf("--random: A (read time-out %d s) cut at a random statement of its start, B pressing every second\n",
                readTimeout);
    bWithoutLock = 0;
    std::map<int, CutTally> per;
    int fixedByB = 0;
    for (int i = 0; i < n; ++i) {
        const int c = std::uniform_int_distribution<int>(0, kCutCount - 1)(rng);
        DbProxy proxy(fixture->host(), fixture->port());
        if (!startACutAt(proxy, c))
            return 1;
        BPresser b;
        b.run(9, 120);
        const int a = pressA(page);
        spin(1000);
        b.end();
        proxy.setMode(DbProxy::Relay);
        waitConnected(60000);
        spin(3000);
        CutTally &t = per[c];
        ++t.episodes;
        t.uncut += a == 1;
        int orders = startOrders();   // also: every notification sent is in the list by now
        const int state = dbScalar("SELECT state FROM task WHERE taskid = 1");
        const bool unannounced = state == 3 && !listed();
        t.unannounced += unannounced;
        t.never += state != 3;
        t.bStarted += b.started > 0;
        if (unannounced) {
            fixedByB += pressB(9) == BStartedUnlisted && listed();
            orders += startOrders();
        }
        t.twice += orders > 1;
        countEpisode(orders);
        QGlobal::boxHook = nullptr;
        g_global.db.closeDB();
    }
    printTally("--random", n, per, "after A's settling");
    (void)fixedByB;
    return 0;
}

int runKill(QEmergencyPage *page, int n)
{
    std::printf("--kill: A (read time-out %d s) gone for good at a random statement of its start; B presses once "
                "1 s after\n", readTimeout);
    bWithoutLock = 0;
    std::map<int, CutTally> per;
    for (int i = 0; i < n; ++i) {
        const int c = std::uniform_int_distribution<int>(0, kCutCount - 1)(rng);
        DbProxy proxy(fixture->host(), fixture->port());
        if (!startACutAt(proxy, c))
            return 1;
        const int a = pressA(page);
        // A's process is gone: no session of it comes back.
        g_global.db.closeDB();
        std::this_thread::sleep_for(1s);
        const BPress r = pressB(9);
        const int orders = startOrders();   // also: every notification sent is in the list by now
        const int state = dbScalar("SELECT state FROM task WHERE taskid = 1");
        CutTally &t = per[c];
        ++t.episodes;
        t.uncut += a == 1;
        t.unannounced += state == 3 && !listed();
        t.never += state != 3;
        t.bStarted += r == BStarted || r == BStartedUnlisted;
        t.twice += orders > 1;
        countEpisode(orders);
        QGlobal::boxHook = nullptr;
    }
    printTally("--kill", n, per, "after B's press");
    return 0;
}

int runRace(QEmergencyPage *page, int n)
{
    const int kRaceSpreadMs = 200;
    std::vector<int> pressMs;
    std::printf("--race: A and B press at once (B 0-%d ms after A begins), B's look taking %d ms\n", kRaceSpreadMs,
                lookMs);
    bWithoutLock = 0;
    std::printf("%-36s | %8s | %-9s | %-9s | %s\n", "from", "episodes", "A started", "B started", "start orders 0/1/2+");
    for (int from = 0; from < 2; ++from) {
        int aStarted = 0, bStarted = 0, spread[3] = {0, 0, 0};
        QStringList twiceWaits;   // B's wait for its named lock and the row in the episodes ordered twice
        const int episodes = (n + 1 - from) / 2;
        for (int i = 0; i < episodes; ++i) {
            DbProxy proxy(fixture->host(), fixture->port());
            if (!proxy.start() || !startA(proxy))
                return 1;
            QGlobal::boxHook = dismiss;
            if (from == 1)
                fixture->exec("UPDATE task SET state = 3 WHERE taskid = 1");
            const int delayMs = std::uniform_int_distribution<int>(0, kRaceSpreadMs)(rng);
            std::atomic<int> r{BFailed};
            std::atomic<int> waited{0};
            std::thread b([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                r = pressB(9);
                waited = bLockWaitMs;
            });
            QElapsedTimer took;
            took.start();
            const int a = pressA(page);
            pressMs.push_back(int(took.elapsed()));
            b.join();
            spin(500);
            aStarted += a == 1;
            bStarted += r == BStarted || r == BStartedUnlisted;
            const int orders = startOrders();
            ++spread[qMin(orders, 2)];
            if (orders > 1)
                twiceWaits << QString::number(waited);
            countEpisode(orders);
            QGlobal::boxHook = nullptr;
            g_global.db.closeDB();
        }
        std::printf("%-36s | %8d | %9d | %9d | %d/%d/%d\n",
                    from == 0 ? "the task stopped" : "state 3, unannounced (a dead start)", episodes, aStarted,
                    bStarted, spread[0], spread[1], spread[2]);
        if (!twiceWaits.isEmpty())
            std::printf("    ordered twice: B waited for its named lock and the row %s ms (a wait: A held one, B's "
                        "press came second)\n",
                        qPrintable(twiceWaits.join(", ")));
    }
    std::sort(pressMs.begin(), pressMs.end());
    std::printf("A's press took %d ms (median); B's presses without the named lock (its wait ran out): %d\n\n",
                pressMs.empty() ? 0 : pressMs[pressMs.size() / 2], bWithoutLock.exchange(0));
    return 0;
}

int runAddress(QEmergencyPage *page)
{
    std::printf("--address: another client moves serverbaseparam.ip from the server (%s) to a second one (%s)\n",
                peer->ip().c_str(), peer2->ip().c_str());
    std::printf("%-40s | %-16s | %s\n", "changed", "old server got", "new server got");
    struct Round {
        const char *name;
        int beforeMs;   // -1: while A's press waits for the row's lock
    };
    const Round rounds[] = {{"5 s before A's press", 5000}, {"1 s before A's press", 1000},
                            {"just before A's press", 0}, {"while A's press waits for the lock", -1}};
    for (const Round &round : rounds) {
        DbProxy proxy(fixture->host(), fixture->port());
        if (!proxy.start() || !startA(proxy))
            return 1;
        QGlobal::boxHook = dismiss;
        peer2->set_list(DISPLAYLIST_TASK, {});
        peer2->clear();
        const QByteArray move = QByteArray("UPDATE serverbaseparam SET ip = '") + peer2->ip().c_str() + "'";
        std::thread helper;
        MYSQL *holder = nullptr;
        if (round.beforeMs >= 0) {
            fixture->exec(move);
            spin(round.beforeMs);
        } else {
            holder = fixture->openConnection();
            if (!holder || !query(holder, "START TRANSACTION")
                || !query(holder, "SELECT * FROM task WHERE taskid = 1 FOR UPDATE"))
                return 1;
            helper = std::thread([&] {
                std::this_thread::sleep_for(1000ms);
                MYSQL *other = fixture->openConnection();
                if (other) {
                    query(other, move.constData());
                    mysql_close(other);
                }
                std::this_thread::sleep_for(1000ms);
                query(holder, "ROLLBACK");
            });
        }
        pressA(page);
        if (helper.joinable())
            helper.join();
        if (holder)
            mysql_close(holder);
        const int oldGot = startOrders(peer), newGot = startOrders(peer2);
        countEpisode(oldGot + newGot);
        std::printf("%-40s | %-16d | %d\n", round.name, oldGot, newGot);
        QGlobal::boxHook = nullptr;
        g_global.db.closeDB();
    }
    std::printf("\n");
    return 0;
}

int runSilent()
{
    std::vector<qint64> waits;
    QStringList rounds;
    for (int round = 0; round < 3; ++round) {
        DbProxy proxy(fixture->host(), fixture->port());
        if (!proxy.start() || !startA(proxy))
            return 1;
        QGlobal::boxHook = dismiss;
        if (!g_global.db.begin() || !g_global.db.query("UPDATE task SET state = 3 WHERE taskid = 1")) {
            std::fprintf(stderr, "A's transaction failed\n");
            return 1;
        }
        proxy.setPlan({{DbProxy::Dead, 0}}, DbProxy::SeverOpen);
        QElapsedTimer clock;
        clock.start();
        const int r = pressB(60, false, false);
        waits.push_back(clock.elapsed());
        rounds << QStringLiteral("%1 s %2").arg(waits.back() / 1000.0, 0, 'f', 1)
                      .arg(r == BStarted || r == BStartedUnlisted ? "through" : bName(r));
        QGlobal::boxHook = nullptr;
        g_global.db.closeDB();
    }
    std::sort(waits.begin(), waits.end());
    std::printf("--silent: A silent in its transaction (%s); B's start waited: %s; median %.1f s\n\n",
                noLimit ? "the server without the limit on idle transactions" : "the server with its limit",
                qPrintable(rounds.join(", ")), waits[waits.size() / 2] / 1000.0);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_dbtwoconsoles [--undone] [--blocked] [--cuts] [--random N] [--kill N] "
                         "[--race N] [--address] [--silent] [--no-limit] [--readtimeout S] [--look MS] [--seed N]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool undone = false, blocked = false, cuts = false, address = false, silent = false;
    int randomN = 0, killN = 0, raceN = 0;
    // An option with a count: the count when one follows, else `def`.
    auto counted = [&](int &i, int def) {
        if (i + 1 < argc && std::atoi(argv[i + 1]) > 0)
            return std::atoi(argv[++i]);
        return def;
    };
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--undone"))
            undone = true;
        else if (!std::strcmp(argv[i], "--blocked"))
            blocked = true;
        else if (!std::strcmp(argv[i], "--cuts"))
            cuts = true;
        else if (!std::strcmp(argv[i], "--address"))
            address = true;
        else if (!std::strcmp(argv[i], "--silent"))
            silent = true;
        else if (!std::strcmp(argv[i], "--no-limit"))
            noLimit = true;
        else if (!std::strcmp(argv[i], "--random"))
            randomN = counted(i, 50);
        else if (!std::strcmp(argv[i], "--kill"))
            killN = counted(i, 50);
        else if (!std::strcmp(argv[i], "--race"))
            raceN = counted(i, 20);
        else if (!std::strcmp(argv[i], "--readtimeout") && i + 1 < argc)
            readTimeout = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--look") && i + 1 < argc)
            lookMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            rng.seed(unsigned(std::atoi(argv[++i])));
        else
            return usage();
    }
    if (readTimeout < 2 || readTimeout > 3600 || lookMs < 0 || lookMs > 10000 || randomN > 1000 || killN > 1000 || raceN > 1000)
        return usage();
    if (!undone && !blocked && !cuts && !address && !silent && !randomN && !killN && !raceN) {
        undone = blocked = cuts = address = silent = true;
        randomN = killN = 50;
        raceN = 20;
    }

    QApplication app(argc, argv);
    QtDbFixture db;
    fixture = &db;
    if (!db.ready()) {
        std::fprintf(stderr, "no test database: %s\n", qPrintable(db.error()));
        return 1;
    }
    // The broadcast server: runs what it is told to start, answers the
    // console's core (A's look at its task list).
    serverpeer::Options options;
    options.ip = "127.0.9.46";
    options.taskport = DISPLAYINFO_TASK_PORT;
    options.moveiftaken = true;
    options.runtasks = true;
    QtCoreSetup core;
    if (!core.configure(options) || !core.start()) {
        std::fprintf(stderr, "the core cannot be set up: %s\n", qPrintable(core.error()));
        return 1;
    }
    peer = core.peer();
    if (!peer->wait_cmd(CMD_HEART, 1, 10s)) {
        std::fprintf(stderr, "no heartbeat reached the peer\n");
        return 1;
    }
    serverpeer::Options options2 = options;
    options2.ip = "127.0.9.47";
    options2.answerheart = false;
    serverpeer::Peer second(options2);
    if (!second.start()) {
        std::fprintf(stderr, "the second peer cannot listen\n");
        return 1;
    }
    peer2 = &second;
    auto *page = new QEmergencyPage();
    int rc = 0;
    if (undone)
        rc = runUndone(page);
    if (rc == 0 && blocked)
        rc = runBlocked(page);
    if (rc == 0 && cuts)
        rc = runCuts(page);
    if (rc == 0 && randomN)
        rc = runRandom(page, randomN);
    if (rc == 0 && killN)
        rc = runKill(page, killN);
    if (rc == 0 && raceN)
        rc = runRace(page, raceN);
    if (rc == 0 && address)
        rc = runAddress(page);
    if (rc == 0 && silent)
        rc = runSilent();
    if (rc == 0) {
        int episodes = 0;
        QStringList spread;
        for (const auto &kv : ordersSpread) {
            episodes += kv.second;
            spread << QStringLiteral("%1 order(s): %2").arg(kv.first).arg(kv.second);
        }
        std::printf("start orders per episode, all modes run (%d episodes): %s\n", episodes,
                    qPrintable(spread.join(", ")));
    }
    delete page;
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = nullptr;
    g_global.db.closeDB();
    core.stop();
    return rc;
}
