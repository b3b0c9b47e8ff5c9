// Two consoles on one database, as operators live it: console A is the real
// emergency page (the console's own code) reaching the test database through
// the relay of the tests, console B a connection of the bench's own that
// starts the emergency the way the page does (the state over the one read
// and a terminal row, in one transaction; then the notification to the
// broadcast-server peer). A's link is cut as A's emergency COMMIT is sent,
// before the COMMIT reaches the server.
//
//   bench_dbtwoconsoles [--undone] [--blocked] [--aged] [--silent] [--no-limit] [--readtimeout S]
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests). A uses read and write time-outs of S
// seconds (default 10, the console's own). Without an option all parts run.
//   --undone   four rounds: B starts (and announces) as soon as A's press has
//              given up, (1) A's boxes dismissed at once and A's link back at
//              once, (2) each of A's boxes read for 4 s, (3) A's link down for
//              30 s once its press gave up (its lost session ended by its
//              own KILL before), (4) down for 120 s (every connect of A
//              fails 3 s after it starts). B presses again every 10 s until its start goes
//              through. Once A is back on a session (and 5 s more), prints
//              per round whether B's start was undone (the task not in state
//              3 with B's terminal row) and whether the last notification the
//              server got for the task says what the database holds.
//   --blocked  A's link silent from its COMMIT on for 60 s (every new
//              connection of A dead); B presses every 10 s from the moment
//              A's press gave up, 6 presses, each waiting for a lock as a
//              console with the default time-outs does (9 s), and stopping
//              the task again at once (state 0) so the next press can start
//              it. Prints which presses went through, and how long after A
//              went silent the server last held a transaction of A's.
//   --aged     A's start waits for another client's lock on the task row
//              until the broadcast server's address it checked is older
//              than its freshness (1 s here), and the database fails at the
//              send (the server's row renamed away, A's link cut at the
//              take-back's first write). Prints the task's state, the
//              notifications, and whether a task was left in state 3
//              unannounced, then what B's next press meets.
//   --silent   three rounds: A writes the task row in a transaction and falls
//              silent (its link severed: not even its close reaches the
//              server; every new connection of A dead); B starts at once,
//              waiting up to 60 s for the row. Prints how long each of B's
//              starts waited and whether it went through, and the median.
//   --no-limit the server does not take the limit on idle transactions: the
//              relay rewrites the variable's name in what A sends, so the
//              server refuses it as unknown (as MySQL 8 and MariaDB before
//              10.3 do). For every part chosen.
#include "displayinfo.h"
#include "qemergencypage.h"
#include "qglobal.h"
#include "qtabterminalinfo.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"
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
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

QtDbFixture *fixture = nullptr;
serverpeer::Peer *peer = nullptr;
int readTimeout = 10;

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

int scalar(MYSQL *m, const char *sql)
{
    if (mysql_query(m, sql))
        return -1;
    MYSQL_RES *r = mysql_store_result(m);
    MYSQL_ROW row = r ? mysql_fetch_row(r) : nullptr;
    const int v = row && row[0] ? std::atoi(row[0]) : -1;
    if (r)
        mysql_free_result(r);
    return v;
}

void announce(const char *text)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DISPLAYINFO_TASK_PORT);
    inet_pton(AF_INET, peer->ip().c_str(), &to.sin_addr);
    sendto(s, text, std::strlen(text), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
}

// B's press: 1 started (and, with `announceIt`, announced), 0 running
// already, -1 failed (a lock wait ran out, or another failure).
int pressB(int lockWait, bool announceIt, bool stopAgain)
{
    MYSQL *b = fixture->openConnection();
    if (!b)
        return -1;
    char sql[128];
    std::snprintf(sql, sizeof sql, "SET SESSION innodb_lock_wait_timeout = %d", lockWait);
    int result = -1;
    const int state = query(b, sql) ? scalar(b, "SELECT state FROM task WHERE taskid = 1") : -1;
    if (state == 3) {
        result = 0;
    } else if (state >= 0 && query(b, "START TRANSACTION")) {
        std::snprintf(sql, sizeof sql, "UPDATE task SET state = 3 WHERE taskid = 1 AND state = %d", state);
        if (query(b, sql) && mysql_affected_rows(b) == 1
            && query(b, "INSERT INTO terminaloftask (taskid, terminalid) VALUES (1, 2)") && query(b, "COMMIT")) {
            result = 1;
            if (announceIt)
                announce("task?state=3&id=1");
            if (stopAgain)
                query(b, "UPDATE task SET state = 0 WHERE taskid = 1");
        } else {
            query(b, "ROLLBACK");
        }
    }
    mysql_close(b);
    return result;
}

bool noLimit = false;

bool startA(DbProxy &proxy)
{
    if (noLimit && !proxy.rewrite("idle_transaction_timeout", "idle_transaction_timeouX"))
        return false;
    if (!fixture->reload() || !fixture->connectConsole(proxy.port(),
            QByteArray("readtimeout=") + QByteArray::number(readTimeout) + "\nwritetimeout="
                + QByteArray::number(readTimeout) + "\n")) {
        std::fprintf(stderr, "the console cannot connect: %s\n", qPrintable(fixture->error()));
        return false;
    }
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = new QTabTerminalInfo();
    for (TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
        if ((t->id == 1 || t->id == 4) && t->groupid == 0)
            t->item->setSelected(true);
    }
    displayinfo_set_target(peer->ip().c_str());
    peer->clear();
    return true;
}

void pressA(QEmergencyPage *page)
{
    QMetaObject::invokeMethod(page, "slotstartemgbtclicked", Qt::DirectConnection);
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
    int undone = 0, untold = 0;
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
        // B presses every 10 s (from A's press giving up) until it starts.
        std::atomic<int> bResult{-1};
        std::atomic<qint64> bAt{-1};
        const qint64 gaveUp = clock.elapsed();
        std::thread b([&] {
            for (int i = 0; i < 30 && bResult != 1; ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(10s);
                bResult = pressB(9, true, false);
            }
            bAt = clock.elapsed();
        });
        if (round.downS > 0) {
            spin(round.downS * 1000);
            proxy.setMode(DbProxy::Relay);
        } else {
            proxy.setMode(DbProxy::Relay);
        }
        while (bAt < 0)
            spin(100);
        b.join();
        // A back on a session, and time to settle.
        QElapsedTimer wait;
        wait.start();
        while (!g_global.db.isConnected() && wait.elapsed() < 120000)
            spin(100);
        spin(5000);
        MYSQL *m = fixture->openConnection();
        const int state = m ? scalar(m, "SELECT state FROM task WHERE taskid = 1") : -1;
        const int bRow = m ? scalar(m, "SELECT COUNT(*) FROM terminaloftask WHERE taskid = 1 AND terminalid = 2") : -1;
        if (m)
            mysql_close(m);
        std::vector<serverpeer::Task> got;
        peer->tasks_until_marker(&got, 10s);
        QString last = got.empty() ? QStringLiteral("none") : QString::fromStdString(got.back().text);
        const bool isUndone = bResult == 1 && (state != 3 || bRow < 1);
        const bool told = (state == 3) == (last == QLatin1String("task?state=3&id=1"));
        undone += isUndone;
        untold += !told;
        QStringList sent;
        for (const serverpeer::Task &t : got)
            sent << QString::fromStdString(t.text);
        std::printf("%-26s A's press gave up at %.1f s; B %s at +%.1f s; then state %d, B's row %s, "
                    "server got [%s]: B's start %s, the server %s\n",
                    round.name, gaveUp / 1000.0, bResult == 1 ? "started" : "never started",
                    (bAt - gaveUp) / 1000.0, state, bRow > 0 ? "kept" : "gone", qPrintable(sent.join(", ")),
                    isUndone ? "UNDONE" : "kept", told ? "told what the database holds" : "NOT told");
        QGlobal::boxHook = nullptr;
        g_global.db.closeDB();
    }
    std::printf("B's start undone in %d of 4 rounds; the server not told what the database holds in %d\n", undone,
                untold);
    return 0;
}

int runBlocked(QEmergencyPage *page)
{
    DbProxy proxy(fixture->host(), fixture->port());
    if (!proxy.start() || !startA(proxy))
        return 1;
    QGlobal::boxHook = [](bool, int, const QString &, const QString &) { return 0; };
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
                           .arg(r == 1 ? "through" : r == 0 ? "running already" : "failed");
            through += r == 1;
            throughFromSecond += r == 1 && i > 0;
            std::this_thread::sleep_until(at + 10s);
        }
    });
    while (clock.elapsed() < gaveUp + 60000)
        spin(200);
    b.join();
    proxy.setMode(DbProxy::Relay);
    over = true;
    watch.join();
    std::printf("A silent from its COMMIT on; its press gave up at %.1f s. B's presses from then: %s\n",
                gaveUp / 1000.0, qPrintable(presses.join(", ")));
    std::printf("went through: %d of 6 (%d of the 5 from the second on); the server last held a transaction "
                "of A's %s\n", through, throughFromSecond,
                lastHeld < 0 ? "never (watched from the press)"
                             : qPrintable(QStringLiteral("%1 s after A's press began").arg(lastHeld / 1000.0, 0, 'f', 1)));
    QGlobal::boxHook = nullptr;
    g_global.db.closeDB();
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
        QGlobal::boxHook = [](bool, int, const QString &, const QString &) { return 0; };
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
                      .arg(r == 1 ? "through" : r == 0 ? "running already" : "failed");
        QGlobal::boxHook = nullptr;
        g_global.db.closeDB();
    }
    std::sort(waits.begin(), waits.end());
    std::printf("A silent in its transaction (%s); B's start waited: %s; median %.1f s\n",
                noLimit ? "the server without the limit on idle transactions" : "the server with its limit",
                qPrintable(rounds.join(", ")), waits[waits.size() / 2] / 1000.0);
    return 0;
}

int runAged(QEmergencyPage *page)
{
    DbProxy proxy(fixture->host(), fixture->port());
    if (!proxy.start() || !startA(proxy))
        return 1;
    QGlobal::boxHook = [](bool, int, const QString &, const QString &) { return 0; };
    fixture->exec(QByteArray("DROP TABLE IF EXISTS serverbaseparam_away; UPDATE serverbaseparam SET ip = '")
                  + peer->ip().c_str() + "'");
    displayinfo_forget_target();
    displayinfo_set_target_fresh_for(1000);
    const unsigned long aSession = mysql_thread_id(g_global.db.mysql);
    MYSQL *holder = fixture->openConnection();
    MYSQL *other = fixture->openConnection();
    if (!holder || !other || !query(holder, "START TRANSACTION")
        || !query(holder, "SELECT * FROM task WHERE taskid = 1 FOR UPDATE"))
        return 1;
    std::atomic<bool> met{false};
    std::thread helper([&] {
        char sql[200];
        std::snprintf(sql, sizeof sql,
                      "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = %lu "
                      "AND INFO LIKE 'UPDATE task SET state%%'", aSession);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 20000 && scalar(other, sql) <= 0)
            std::this_thread::sleep_for(5ms);
        // A waits for the lock: its target ages past its freshness, and the
        // database fails at the send (the server's row gone, the link cut at
        // the take-back's first write).
        std::this_thread::sleep_for(1200ms);
        met = query(other, "RENAME TABLE serverbaseparam TO serverbaseparam_away");
        proxy.setPlan({{DbProxy::Relayed, 0}}, DbProxy::WatchOpen, "UPDATE task SET state", DbProxy::BeforeIt);
        query(holder, "ROLLBACK");
    });
    pressA(page);
    helper.join();
    query(other, "RENAME TABLE serverbaseparam_away TO serverbaseparam");
    mysql_close(holder);
    mysql_close(other);
    proxy.setMode(DbProxy::Relay);
    QElapsedTimer wait;
    wait.start();
    while (!g_global.db.isConnected() && wait.elapsed() < 60000)
        spin(100);
    spin(5000);
    const int state = fixture->scalar("SELECT state FROM task WHERE taskid = 1").toInt();
    std::vector<serverpeer::Task> got;
    peer->tasks_until_marker(&got, 10s);
    const bool unannounced = state == 3 && got.empty();
    // Another press (B's) after it.
    const int b = pressB(9, false, false);
    std::printf("address aged at the send, the database failing there%s: state %d, %d notification(s); "
                "tasks left in state 3 unannounced: %d; B's next press: %s\n",
                met ? "" : " (NOT MET)", state, int(got.size()), unannounced ? 1 : 0,
                b == 1 ? "started" : b == 0 ? "running already" : "failed");
    displayinfo_set_target_fresh_for(1 << 30);
    QGlobal::boxHook = nullptr;
    g_global.db.closeDB();
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_dbtwoconsoles [--undone] [--blocked] [--aged] [--silent] [--no-limit] "
                         "[--readtimeout S]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    bool undone = false, blocked = false, aged = false, silent = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--undone"))
            undone = true;
        else if (!std::strcmp(argv[i], "--blocked"))
            blocked = true;
        else if (!std::strcmp(argv[i], "--aged"))
            aged = true;
        else if (!std::strcmp(argv[i], "--silent"))
            silent = true;
        else if (!std::strcmp(argv[i], "--no-limit"))
            noLimit = true;
        else if (!std::strcmp(argv[i], "--readtimeout") && i + 1 < argc)
            readTimeout = std::atoi(argv[++i]);
        else
            return usage();
    }
    if (readTimeout < 2 || readTimeout > 3600)
        return usage();
    if (!undone && !blocked && !aged && !silent)
        undone = blocked = aged = silent = true;

    QApplication app(argc, argv);
    QtWorkDir work;
    QtDbFixture db;
    fixture = &db;
    if (!db.ready() || !work.enter()) {
        std::fprintf(stderr, "no test database: %s %s\n", qPrintable(db.error()), qPrintable(work.error()));
        return 1;
    }
    serverpeer::Options options;
    options.ip = "127.0.9.46";
    options.taskport = DISPLAYINFO_TASK_PORT;
    options.moveiftaken = true;
    options.answerheart = false;
    serverpeer::Peer server(options);
    if (!server.start()) {
        std::fprintf(stderr, "the peer cannot listen\n");
        return 1;
    }
    peer = &server;
    g_global.init();
    displayinfo_set_target_fresh_for(1 << 30);
    auto *page = new QEmergencyPage();
    int rc = 0;
    if (undone)
        rc = runUndone(page);
    if (rc == 0 && blocked)
        rc = runBlocked(page);
    if (rc == 0 && aged)
        rc = runAged(page);
    if (rc == 0 && silent)
        rc = runSilent();
    delete page;
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = nullptr;
    g_global.db.closeDB();
    return rc;
}
