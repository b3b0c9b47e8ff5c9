// How long the console's window does not answer while the broadcast server
// is silent or slow, as the operator lives it: the real main window on one
// of its pages with the window's own 10-second refresh, the real terminal
// core in this process (its UDP thread, the console's own heartbeat periods)
// against a broadcast-server peer on loopback, and a probe thread that asks
// the GUI thread for an answer every 50 ms (bench_probe.h: every probe that
// waited 100 ms or more counts from its sending to its answer; overlapping
// waits count once).
//
//   bench_lists [--page tasks|terminals] [--fault silent] [--rows N]
//               [--outage S] [--close-at S]
//   bench_lists --fault slow [--terminals N] [--delay MS] [--duration S]
//   bench_lists --fault endless|restart [--page tasks|terminals] [--delay MS] [--duration S]
//   bench_lists --page sysinfo [--duration S] [--presses N]
//   bench_lists --open answering|silent|return [--page tasks|terminals] [--rows N]
//   bench_lists --chooser [--rows N]
//   common:     [--peer 127.x.y.z]
//
// The database is the test server of scripts/testdb.sh (its environment
// file sourced, as for the tests); the window needs it. The page is chosen
// as an operator's click would (the main page's icon list). The measured
// span starts 2 s after the page's table first shows the whole list (for the
// system information page: 2 s after the window opens):
//   --fault silent  (the default; task list or terminal information page,
//                   --rows rows, default 40) the server answers neither
//                   heartbeats nor list requests for --outage seconds
//                   (default 60), then answers again. Prints the held time
//                   and blocks during the outage, the table's rows and the
//                   page's note that the server did not answer, sampled
//                   every 500 ms (when the GUI thread could look), and how
//                   long after the server answered again the table was full
//                   and the note gone.
//     --close-at S  asks the window to close S seconds into the outage (a
//                   queued close(), as the operator's close button) and
//                   prints how long until its event loop returned with the
//                   window gone; the run ends there.
//   --fault slow    (terminal information page) --terminals terminals
//                   (default 300, chunks of 31; up to 100,000, of which
//                   the table shows the first 1,024), every chunk answered
//                   --delay ms late (default 100) from the start, watched
//                   for --duration seconds (default 60) from the moment the
//                   window shows (the page asks at once, then at the
//                   window's 10 s refresh): held time in all and per 60 s;
//                   the list requests the server received; each whole list
//                   the page took, when, and how long after the request
//                   whose answer it was (against the answer's chunks' time,
//                   chunks x delay); the seconds the page said the server
//                   did not answer while it answered every chunk; whether
//                   the table, once full, always showed a whole list; the
//                   rows at the end.
//   --fault endless / restart  (task list or terminal information page,
//                   default terminals) once the page shows its 40 rows, the
//                   server no longer answers list requests itself; instead a
//                   chunk of an answer that never ends reaches the console
//                   every --delay ms (default 300): "endless" declares a
//                   total of 1,000,000 rows and goes on chunk by chunk,
//                   "restart" declares 300 rows and begins again at row 0
//                   before its last chunk. Prints how long after the page's
//                   request the page said that the server did not answer
//                   (endless: the answer's bound, chunks needed x the list
//                   wait, at most the 34 list waits of the chunks the
//                   store's 1,024 rows need; restart: one list wait after
//                   the last chunk that took the answer further), or that
//                   it never did within --duration seconds (default 60).
//   --page sysinfo  the system information page shown for --duration
//                   seconds with nothing changing (the server's port in the
//                   database is the one config.ini holds): config.ini's inode
//                   and modification time before and after, and each time
//                   it was touched.
//     --presses N   the operator presses the page's volume button N times
//                   (default 0), 5 s into the span and every 20 s after,
//                   a new volume each time (50, 51, ...).
//   --open          a list page opened as the operator opens it, 1 s after
//                   the window shows (its timed refresh runs from the
//                   window's creation, as in the program); the GUI thread
//                   samples the page every 20 ms:
//     answering     the server answers: how long after the page showed its
//                   table showed the whole list.
//     silent        the server silent (no heartbeat answers, no lists) from
//                   before the page shows: for 20 s after it shows, how long
//                   the table was empty without a note, and when the note
//                   came and when it said that the server did not answer.
//     return        the page filled, left for the file broadcast page, the
//                   server silent, back on the page 3 s later: for 20 s
//                   after that, how long the old rows showed without a note.
//   --chooser       (terminal information page) the page filled, a terminal
//                   selected; the server stops serving lists, the page asks
//                   for its list and, 1 s later, the terminal monitor's
//                   chooser opens and shares that request; the server
//                   serves lists again 6 s after the chooser opened (the
//                   shared request has run out): how long after it opened
//                   the chooser showed the whole list (given up after 30 s).
// --peer picks the peer's address (default 127.0.9.1) so that runs can go
// side by side; each run has its own database and folders.
#include <QAbstractItemModel>
#include <QComboBox>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QStackedWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include "bench_console.h"
#include "bench_probe.h"
#include "displayinfo.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qsysteminfopage.h"
#include "qtabterminalinfo.h"
#include "displaylistfeed.h"
#include "displaylistwatch.h"
#include "qterminalinfopage.h"
#include "qterminallistwidget.h"
#include "core/cmdpacket.h"
#include "core/webhandle.h"
#include "support/qt_coresetup.h"
#include "support/qt_dbfixture.h"
#include "support/serverpeer.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using benchprobe::Clock;
using benchprobe::msSince;

namespace {

enum class Page { Tasks, Terminals, SysInfo };
enum class Fault { None, Silent, Slow, Endless, Restart };
enum class Opening { None, Answering, Silent, Return, Chooser };

struct Settings {
    Page page = Page::Tasks;
    Fault fault = Fault::Silent;
    int rows = -1;          // -1: 40, or 300 with --fault slow
    int kept = 0;           // the rows a whole list shows: the first DISPLAYINFO_MAX_TOTAL
    int outageS = 60;
    int closeAtS = 0;       // 0: no close
    int delayMs = 100;
    int durationS = 60;
    int presses = 0;        // --page sysinfo: volume presses
    std::string peerIp = "127.0.9.1";
    Opening opening = Opening::None;
};

// Most rows the peer serves: a list longer than the console keeps
// (DISPLAYINFO_MAX_TOTAL) is sent whole, and its first rows are shown.
constexpr int kMaxRows = 100000;

int usage()
{
    std::fprintf(stderr,
                 "usage: bench_lists [--page tasks|terminals] [--fault silent] [--rows N] [--outage S] [--close-at S]\n"
                 "       bench_lists --fault slow [--terminals N] [--delay MS] [--duration S]\n"
                 "       bench_lists --page sysinfo [--duration S] [--presses N]\n"
                 "       bench_lists --open answering|silent|return [--page tasks|terminals] [--rows N]\n"
                 "       bench_lists --chooser [--rows N]\n"
                 "       common: [--peer 127.x.y.z]\n");
    return 2;
}

bool parse(int argc, char **argv, Settings *s)
{
    bool pageGiven = false, faultGiven = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        const char *a = argv[i];
        if (!std::strcmp(a, "--page") && more) {
            const char *v = argv[++i];
            pageGiven = true;
            if (!std::strcmp(v, "tasks"))
                s->page = Page::Tasks;
            else if (!std::strcmp(v, "terminals"))
                s->page = Page::Terminals;
            else if (!std::strcmp(v, "sysinfo"))
                s->page = Page::SysInfo;
            else
                return false;
        } else if (!std::strcmp(a, "--fault") && more) {
            const char *v = argv[++i];
            faultGiven = true;
            if (!std::strcmp(v, "silent"))
                s->fault = Fault::Silent;
            else if (!std::strcmp(v, "slow"))
                s->fault = Fault::Slow;
            else if (!std::strcmp(v, "endless"))
                s->fault = Fault::Endless;
            else if (!std::strcmp(v, "restart"))
                s->fault = Fault::Restart;
            else
                return false;
        } else if (!std::strcmp(a, "--rows") && more) {
            s->rows = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--terminals") && more) {
            s->rows = std::atoi(argv[++i]);
            if (pageGiven && s->page != Page::Terminals)
                return false;
            s->page = Page::Terminals;
            pageGiven = true;
        } else if (!std::strcmp(a, "--outage") && more) {
            s->outageS = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--close-at") && more) {
            s->closeAtS = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--delay") && more) {
            s->delayMs = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--presses") && more) {
            s->presses = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--duration") && more) {
            s->durationS = std::atoi(argv[++i]);
        } else if (!std::strcmp(a, "--peer") && more) {
            s->peerIp = argv[++i];
        } else if (!std::strcmp(a, "--open") && more) {
            const char *v = argv[++i];
            if (!std::strcmp(v, "answering"))
                s->opening = Opening::Answering;
            else if (!std::strcmp(v, "silent"))
                s->opening = Opening::Silent;
            else if (!std::strcmp(v, "return"))
                s->opening = Opening::Return;
            else
                return false;
        } else if (!std::strcmp(a, "--chooser")) {
            if (pageGiven && s->page != Page::Terminals)
                return false;
            s->opening = Opening::Chooser;
            s->page = Page::Terminals;
            pageGiven = true;
        } else {
            return false;
        }
    }
    if (s->opening != Opening::None && (faultGiven || s->page == Page::SysInfo))
        return false;
    if (s->page == Page::SysInfo) {
        if (faultGiven)
            return false;
        s->fault = Fault::None;
    }
    if ((s->fault == Fault::Slow || s->fault == Fault::Endless || s->fault == Fault::Restart) && !pageGiven)
        s->page = Page::Terminals;
    if ((s->fault == Fault::Endless || s->fault == Fault::Restart) && s->delayMs == 100)
        s->delayMs = 300;
    if (s->rows < 0)
        s->rows = s->fault == Fault::Slow ? 300 : 40;
    // Traffic stays on loopback.
    if (s->peerIp.rfind("127.", 0) != 0)
        return false;
    s->kept = std::min<int>(s->rows, DISPLAYINFO_MAX_TOTAL);
    return s->rows > 0 && s->rows <= kMaxRows && s->outageS > 0 && s->closeAtS >= 0
        && s->closeAtS <= s->outageS && (s->closeAtS == 0 || s->fault == Fault::Silent) && s->delayMs >= 0
        && s->durationS > 0;
}

std::vector<serverpeer::Item> makeItems(int n, const char *prefix)
{
    std::vector<serverpeer::Item> items;
    for (int i = 0; i < n; i++) {
        serverpeer::Item item;
        item.name = std::string(prefix) + std::to_string(i);
        item.flag = static_cast<uint8_t>(i % 5 == 4 ? 1 : 0);
        item.id = 100 + i;
        items.push_back(item);
    }
    return items;
}

// config.ini as the file system sees it.
struct FileStamp {
    bool exists = false;
    unsigned long long inode = 0;
    long long mtimeNs = 0;
    bool operator!=(const FileStamp &o) const
    {
        return exists != o.exists || inode != o.inode || mtimeNs != o.mtimeNs;
    }
};

FileStamp stampOf(const std::string &path)
{
    FileStamp f;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        f.exists = true;
        f.inode = st.st_ino;
        f.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    return f;
}

// Times of the run, written by the timeline thread before `ended` (or
// `closeAsked`) is set and read by the GUI thread after it.
struct Timeline {
    std::atomic<bool> filled{false};      // GUI: the page's table showed the whole list
    std::atomic<bool> started{false};     // the measured span has begun
    std::atomic<bool> closeAsked{false};
    std::atomic<bool> ended{false};       // the measured span is over (the server answers again)
    std::atomic<bool> failed{false};      // the table never filled
    std::atomic<bool> finished{false};    // GUI: the event loop returned
    Clock::time_point shown, filledAt, start, closeAt, end;
    // The span on the wall clock (local time), as strace -tt prints it.
    QDateTime wallStart, wallEnd;
    std::mutex lock;                      // guards `touches`
    std::vector<std::pair<Clock::time_point, FileStamp>> touches;
    std::vector<Clock::time_point> presses;   // volume presses asked, guarded by `lock`
    FileStamp before, after;
};

// Sleeps until `until` in small steps; false when the event loop ended first.
// `each` runs at every step.
template <typename F>
bool sleepUntil(Timeline &t, Clock::time_point until, F each)
{
    while (Clock::now() < until) {
        if (t.finished)
            return false;
        each();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !t.finished;
}

QString secondsText(qint64 ms)
{
    return QString::number(ms / 1000.0, 'f', 1);
}

// --open and --chooser: everything on the GUI thread, driven by a 20 ms
// timer inside the window's own event loop (the pages never wait there).
int runOpening(const Settings &s, QMainDialog *window, serverpeer::Peer *peer)
{
    const int pageIndex = s.page == Page::Tasks ? QMainPage::TaskListIndex : QMainPage::TerminalInfoIndex;
    QWidget *page = window->mainPage()->pageStack()->widget(pageIndex);
    QTableView *table = page->findChild<QTableView *>();
    auto rowsOf = [](QTableView *t) { return t && t->model() ? t->model()->rowCount() : -1; };
    auto noteOf = [](QWidget *w) { return w->findChild<QLabel *>(QStringLiteral("listnote")); };
    auto noteShown = [&](QWidget *w) {
        const QLabel *note = noteOf(w);
        return note != nullptr && note->isVisible();
    };
    auto unanswered = [&](QWidget *w) {
        return noteShown(w) && noteOf(w)->text().contains(QStringLiteral("did not answer"));
    };
    auto showPage = [&](int index) { window->mainPage()->iconList()->setCurrentRow(index); };

    window->showNormal();
    const auto t0 = Clock::now();
    auto since = [](Clock::time_point from) { return msSince(from, Clock::now()) / 1000.0; };

    enum Step { Start, Filling, Away, Watching, ChooserPending, ChooserOpen, Done };
    Step step = Start;
    Clock::time_point shownAt, filledAt, awayAt, lastSample, openedAt, chooserAsked;
    double bareMs = 0;            // the sampled time the state watched for held
    double firstNoteS = -1, unansweredS = -1, chooserFilledS = -1;
    bool failed = false, serving = true;
    QTerminalListWidget *chooser = nullptr;

    auto silence = [&](bool heartsToo) {
        peer->set_serve_lists(false);
        if (heartsToo)
            peer->set_answer_heart(false);
    };

    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        switch (step) {
        case Start:
            if (msSince(t0, now) < 1000)
                return;
            if (s.opening == Opening::Silent)
                silence(true);
            showPage(pageIndex);
            shownAt = now;
            lastSample = now;
            step = s.opening == Opening::Silent ? Watching : Filling;
            return;
        case Filling:
            if (rowsOf(table) == s.kept && !noteShown(page)) {
                filledAt = now;
                if (s.opening == Opening::Answering) {
                    step = Done;
                } else if (s.opening == Opening::Return) {
                    step = Away;
                } else {   // chooser
                    table->selectRow(0);
                    silence(false);
                    static_cast<QTerminalInfoPage *>(page)->refresh();   // a request on its way
                    chooserAsked = now;
                    step = ChooserPending;
                }
            } else if (msSince(shownAt, now) > 40000) {
                failed = true;
                step = Done;
            }
            return;
        case Away:
            if (awayAt == Clock::time_point() && msSince(filledAt, now) >= 1000) {
                showPage(QMainPage::FileBroadcastIndex);
                silence(true);
                awayAt = now;
            } else if (awayAt != Clock::time_point() && msSince(awayAt, now) >= 3000) {
                showPage(pageIndex);
                shownAt = now;
                lastSample = now;
                step = Watching;
            }
            return;
        case Watching: {
            // Empty without a note (silent), old rows without a note (return).
            const bool bare = !noteShown(page)
                && (s.opening == Opening::Silent ? rowsOf(table) == 0 : rowsOf(table) == s.kept);
            if (bare)
                bareMs += msSince(lastSample, now);
            lastSample = now;
            if (firstNoteS < 0 && noteShown(page))
                firstNoteS = since(shownAt);
            if (unansweredS < 0 && unanswered(page))
                unansweredS = since(shownAt);
            if (msSince(shownAt, now) >= 20000)
                step = Done;
            return;
        }
        case ChooserPending:
            if (msSince(chooserAsked, now) >= 1000) {
                step = ChooserOpen;
                // The operator's press: the chooser's own modal loop runs
                // inside this call, and this timer goes on within it.
                QTimer::singleShot(0, page, [&] {
                    static_cast<QTerminalInfoPage *>(page)->slotstartmonitorbtclicked();
                });
            }
            return;
        case ChooserOpen:
            if (chooser == nullptr) {
                chooser = page->findChild<QTerminalListWidget *>();
                if (chooser != nullptr) {
                    openedAt = now;
                    serving = false;
                }
                return;
            }
            if (!serving && msSince(openedAt, now) >= 6000) {
                peer->set_serve_lists(true);
                serving = true;
            }
            if (rowsOf(chooser->table()) == s.kept && !noteShown(chooser)) {
                chooserFilledS = since(openedAt);
                chooser->reject();
                step = Done;
            } else if (msSince(openedAt, now) >= 30000) {
                chooser->reject();
                step = Done;
            }
            return;
        case Done:
            window->done(0);
            return;
        }
    });
    tick.start(20);
    window->exec();
    tick.stop();
    peer->set_serve_lists(true);
    peer->set_answer_heart(true);

    const char *pageName = s.page == Page::Tasks ? "task list (display list 1)" : "terminal information (display list 7)";
    if (failed) {
        std::fprintf(stderr, "the %s page's table never showed the %d rows within 40 s\n", pageName, s.kept);
        return 1;
    }
    auto seconds = [](double v) { return v < 0 ? QStringLiteral("never") : QString::number(v, 'f', 2) + " s"; };
    switch (s.opening) {
    case Opening::Answering:
        std::printf("open answering: %s page, %d rows: table full %.2f s after the page was shown\n", pageName,
                    s.rows, msSince(shownAt, filledAt) / 1000.0);
        break;
    case Opening::Silent:
        std::printf("open silent: %s page, server silent: over 20 s after the page was shown, empty table "
                    "without a note %.2f s; note first shown %s, \"did not answer\" %s after it was shown\n",
                    pageName, bareMs / 1000.0, qPrintable(seconds(firstNoteS)), qPrintable(seconds(unansweredS)));
        break;
    case Opening::Return:
        std::printf("open return: %s page, %d old rows, server silent, back on the page: over 20 s, old rows "
                    "without a note %.2f s; note first shown %s, \"did not answer\" %s after the return\n",
                    pageName, s.rows, bareMs / 1000.0, qPrintable(seconds(firstNoteS)),
                    qPrintable(seconds(unansweredS)));
        break;
    case Opening::Chooser:
        std::printf("chooser: opened on a shared request that ran out, lists served again 6 s after it opened: "
                    "chooser full (%d rows) %s after it opened%s\n", s.rows, qPrintable(seconds(chooserFilledS)),
                    chooserFilledS < 0 ? " (not within 30 s)" : "");
        break;
    case Opening::None:
        break;
    }
    return 0;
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
    // The core's folder (with its config.ini) is the console's working
    // folder: the account file goes there too.
    serverpeer::Peer *peer = benchconsole::startCore(fixture, core, s.peerIp);
    if (!peer || !benchconsole::connectConsole(fixture))
        return 1;
    const std::string configPath = QDir(QDir::currentPath()).filePath("config.ini").toStdString();
    // Nothing changes: the port the database holds is the one config.ini has.
    if (s.page == Page::SysInfo
        && !fixture.exec(QByteArray("UPDATE serverbaseparam SET udpport=") + QByteArray::number(peer->port()))) {
        std::fprintf(stderr, "cannot set the server's port: %s\n", qPrintable(fixture.error()));
        return 1;
    }

    peer->set_list(DISPLAYLIST_TASK, makeItems(s.page == Page::Tasks ? s.rows : 0, "task"));
    peer->set_list(DISPLAYLIST_TERMINAL, makeItems(s.page == Page::Terminals ? s.rows : 0, "terminal"));
    if (s.fault == Fault::Slow)
        peer->set_list_delay(s.delayMs);
    const bool endless = s.fault == Fault::Endless || s.fault == Fault::Restart;
    const int endlessList = s.page == Page::Tasks ? DISPLAYLIST_TASK : DISPLAYLIST_TERMINAL;
    // The console's own heartbeat periods.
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

    g_global.createTabTerminalInfo();
    auto *window = new QMainDialog();
    if (s.opening != Opening::None) {
        const int rc = runOpening(s, window, peer);
        delete window;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        core.stop();
        g_global.db.closeDB();
        return rc;
    }
    const int pageIndex = s.page == Page::Tasks       ? QMainPage::TaskListIndex
                          : s.page == Page::Terminals ? QMainPage::TerminalInfoIndex
                                                      : QMainPage::SystemInfoIndex;
    window->showNormal();
    window->mainPage()->iconList()->setCurrentRow(pageIndex);
    QWidget *page = window->mainPage()->pageStack()->widget(pageIndex);
    QTableView *table = page->findChild<QTableView *>();
    auto rowsShown = [&] { return table && table->model() ? table->model()->rowCount() : -1; };
    // The page's note that the server did not answer (pages that have one).
    auto noteShown = [&] {
        const QLabel *note = page->findChild<QLabel *>(QStringLiteral("listnote"));
        return note != nullptr && note->isVisible();
    };

    Timeline t;
    t.shown = Clock::now();

    // The operator closes each box as it comes (within 100 ms).
    benchprobe::BoxCloser closer;

    // The table's rows, sampled every 500 ms when the GUI thread can look.
    std::vector<std::pair<Clock::time_point, int>> samples;
    std::vector<std::pair<Clock::time_point, bool>> notes;   // the note, sampled alike
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.emplace_back(Clock::now(), rowsShown());
        notes.emplace_back(Clock::now(), noteShown());
    });
    sampler.start(500);

    // A slow run: the page's note saying that the server did not answer,
    // sampled every 100 ms with the time between samples, and each whole
    // list the page took (its time and rows).
    qint64 unansweredMs = 0;
    Clock::time_point lastLook = Clock::now();
    std::vector<std::pair<Clock::time_point, int>> taken;
    int notWhole = 0;   // samples after the first whole list without one
    QTimer slowSampler;
    if (s.fault == Fault::Slow) {
        QObject::connect(&slowSampler, &QTimer::timeout, [&] {
            const auto now = Clock::now();
            const QLabel *note = page->findChild<QLabel *>(QStringLiteral("listnote"));
            if (note != nullptr && note->isVisible() && note->text().contains(QStringLiteral("did not answer")))
                unansweredMs += msSince(lastLook, now);
            if (!taken.empty() && rowsShown() != s.kept)
                notWhole++;
            lastLook = now;
        });
        slowSampler.start(100);
        if (auto *terminals = qobject_cast<QTerminalInfoPage *>(page)) {
            QObject::connect(terminals->feed(), &DisplayListFeed::rowsArrived, &slowSampler,
                             [&](const QList<DisplayInfoEntry> &rows) {
                                 taken.emplace_back(Clock::now(), int(rows.size()));
                             });
        }
    }

    // An endless answer: when the page first said that the server did not
    // answer, and how long after its request.
    std::atomic<bool> feeding{false};
    qint64 endlessSaidAfterMs = -1;
    Clock::time_point endlessSaidAt;
    QTimer endlessSampler;
    if (endless) {
        QObject::connect(&endlessSampler, &QTimer::timeout, [&] {
            const QLabel *note = page->findChild<QLabel *>(QStringLiteral("listnote"));
            if (feeding && endlessSaidAfterMs < 0 && note != nullptr && note->isVisible()
                && note->text().contains(QStringLiteral("did not answer"))) {
                endlessSaidAt = Clock::now();
                endlessSaidAfterMs = DisplayListWatch::instance()->sinceRequest(endlessList);
            }
        });
        endlessSampler.start(50);
    }

    benchprobe::Prober probe;
    probe.start();

    // The fault's timeline runs on a thread of its own: a held GUI thread
    // must not delay its steps.
    std::thread timeline([&] {
        if (s.fault != Fault::Slow) {
            const auto fillBound = Clock::now() + std::chrono::seconds(40);
            while (!t.filled && Clock::now() < fillBound && !t.finished)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!t.filled) {
                t.failed = true;
                return;
            }
            if (!sleepUntil(t, t.filledAt + std::chrono::seconds(2), [] {}))
                return;
        }
        t.before = stampOf(configPath);
        // A slow server is slow from the start: measured from the showing.
        t.start = s.fault == Fault::Slow ? t.shown : Clock::now();
        t.wallStart = QDateTime::currentDateTime();
        if (s.fault == Fault::Silent) {
            peer->set_answer_heart(false);
            peer->set_serve_lists(false);
        }
        t.started = true;
        const int spanS = s.fault == Fault::Silent ? s.outageS : s.durationS;
        const auto spanEnd = t.start + std::chrono::seconds(spanS);
        if (endless) {
            // The server's own answers stop; chunks of one that never ends
            // come instead, as the UDP thread would store them.
            peer->set_serve_lists(false);
            const int total = s.fault == Fault::Endless ? 1000000 : 300;
            long long offset = 0;
            feeding = true;
            while (Clock::now() < spanEnd && !t.finished) {
                if (s.fault == Fault::Restart && offset + DISPLAYINFO_MAX_CHUNK >= total)
                    offset = 0;
                displaylist_data chunk = serverpeer::make_chunk(endlessList, DISPLAYINFO_MAX_CHUNK, int(offset), total,
                                                                "endless");
                displayinfo_store_displaylist(&chunk);
                offset += DISPLAYINFO_MAX_CHUNK;
                if (!sleepUntil(t, Clock::now() + std::chrono::milliseconds(s.delayMs), [] {}))
                    return;
            }
            t.end = Clock::now();
            t.ended = true;
            peer->set_serve_lists(true);
            return;
        }
        FileStamp last = t.before;
        auto lastLook = Clock::now();
        auto watchFile = [&] {
            if (s.page != Page::SysInfo || Clock::now() - lastLook < std::chrono::milliseconds(100))
                return;
            lastLook = Clock::now();
            const FileStamp now = stampOf(configPath);
            if (now != last) {
                std::lock_guard<std::mutex> guard(t.lock);
                t.touches.emplace_back(lastLook, now);
                last = now;
            }
        };
        if (s.closeAtS > 0) {
            if (!sleepUntil(t, t.start + std::chrono::seconds(s.closeAtS), watchFile))
                return;
            t.closeAt = Clock::now();
            t.closeAsked = true;
            QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
        }
        for (int k = 0; s.page == Page::SysInfo && k < s.presses; k++) {
            const auto at = t.start + std::chrono::seconds(5 + 20 * k);
            if (at >= spanEnd)
                break;
            if (!sleepUntil(t, at, watchFile))
                return;
            const int volume = 50 + k;
            // The operator's press, on the GUI thread as a click would be.
            QMetaObject::invokeMethod(window, [page, volume] {
                if (auto *info = qobject_cast<QSystemInfoPage *>(page)) {
                    info->volumeCombo()->setCurrentIndex(volume);
                    int pressed = 0;
                    QMetaObject::invokeMethod(info, "slotsetvolumeclicked", Qt::DirectConnection,
                                              Q_RETURN_ARG(int, pressed));
                }
            }, Qt::QueuedConnection);
            std::lock_guard<std::mutex> guard(t.lock);
            t.presses.push_back(Clock::now());
        }
        if (!sleepUntil(t, spanEnd, watchFile))
            return;
        t.after = stampOf(configPath);
        t.wallEnd = QDateTime::currentDateTime();
        if (s.fault == Fault::Silent) {
            peer->set_answer_heart(true);
            peer->set_serve_lists(true);
        }
        t.end = Clock::now();
        t.ended = true;
    });

    // Whether the table showed fewer rows than served at some point of the
    // measured span (GUI thread, once the span is over).
    auto droppedDuring = [&] {
        for (const auto &sample : samples) {
            if (sample.first >= t.start && sample.first < t.end && sample.second != s.kept)
                return true;
        }
        return rowsShown() != s.kept;
    };

    // The GUI side: notes the first fill, ends the run.
    int rowsAtEnd = -1;
    Clock::time_point refilledAt;
    bool refilled = false;
    Clock::time_point noteGoneAt;   // the note hidden again after the outage
    bool noteGone = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (t.failed) {
            window->done(1);
            return;
        }
        if (!t.filled) {
            if (s.page == Page::SysInfo || rowsShown() == s.kept) {
                t.filledAt = now;
                t.filled = true;
            }
            if (s.fault != Fault::Slow)
                return;
        }
        if (!t.ended)
            return;
        if (rowsAtEnd < 0)
            rowsAtEnd = rowsShown();
        if (s.fault == Fault::Silent && !refilled && rowsShown() == s.kept && droppedDuring()) {
            refilled = true;
            refilledAt = now;
        }
        if (s.fault == Fault::Silent && !noteGone && !noteShown()) {
            noteGone = true;
            noteGoneAt = now;
        }
        const bool tableDone = refilled || !droppedDuring();
        if (s.fault != Fault::Silent || (tableDone && noteGone) || msSince(t.end, now) > 30000)
            window->done(0);
    });
    watch.start(20);

    window->exec();
    const auto loopReturned = Clock::now();
    const bool gone = !window->isVisible();
    t.finished = true;
    probe.stop();
    timeline.join();
    watch.stop();
    sampler.stop();
    slowSampler.stop();
    closer.stop();

    const char *pageName = s.page == Page::Tasks       ? "task list (display list 1)"
                           : s.page == Page::Terminals ? "terminal information (display list 7)"
                                                       : "system information";
    if (t.failed || !t.started) {
        std::fprintf(stderr, "the %s page's table never showed the %d rows within 40 s (it shows %d)\n", pageName,
                     s.kept, rowsShown());
        return 1;
    }

    const bool closed = s.closeAtS > 0 && t.closeAsked;
    const int spanS = s.fault == Fault::Silent ? s.outageS : s.durationS;
    const auto spanEnd = closed ? loopReturned : t.start + std::chrono::seconds(spanS);
    const benchprobe::Held held = benchprobe::heldWindow(probe.target(), t.start, spanEnd);
    const qint64 spanMs = msSince(t.start, spanEnd);

    if (endless) {
        std::printf("page: %s; answer %s, a chunk every %d ms, watched %d s\n", pageName,
                    s.fault == Fault::Endless ? "declaring 1,000,000 rows" : "of 300 rows begun again before its end",
                    s.delayMs, s.durationS);
        if (endlessSaidAfterMs >= 0)
            std::printf("\"did not answer\" shown %s s after the page's request (%s s into the span)\n",
                        qPrintable(secondsText(endlessSaidAfterMs)), qPrintable(secondsText(msSince(t.start, endlessSaidAt))));
        else
            std::printf("\"did not answer\" NEVER shown in %d s of chunks\n", s.durationS);
        std::printf("rows shown at the end: %d\n", rowsShown());
        delete window;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        core.stop();
        g_global.db.closeDB();
        return 0;
    }
    if (s.fault == Fault::Slow) {
        if (t.filled)
            std::printf("page: %s; window shown, table full %.1f s later\n", pageName,
                        msSince(t.shown, t.filledAt) / 1000.0);
        else
            std::printf("page: %s; the table was never full\n", pageName);
    } else {
        std::printf("page: %s; window shown, table full %.1f s later; measured from 2 s after that\n", pageName,
                    msSince(t.shown, t.filledAt) / 1000.0);
    }
    if (s.fault == Fault::Silent) {
        std::printf("server silent (no heartbeat answers, no lists) for %d s, %d rows served before\n", s.outageS,
                    s.rows);
        std::printf("the window did not answer for %s s of %s s of the outage%s\n", qPrintable(secondsText(held.ms)),
                    qPrintable(secondsText(spanMs)), closed ? " (up to its close)" : "");
    } else if (s.fault == Fault::Slow) {
        std::printf("slow server: %d rows in chunks of %d, each chunk %d ms late, watched %d s\n", s.rows,
                    int(DISPLAYINFO_MAX_CHUNK), s.delayMs, s.durationS);
        std::printf("measured from the window's showing\n");
        std::printf("the window did not answer for %s s of %s s (%s s per 60 s)\n", qPrintable(secondsText(held.ms)),
                    qPrintable(secondsText(spanMs)), qPrintable(secondsText(held.ms * 60000 / std::max<qint64>(spanMs, 1))));
    } else {
        std::printf("nothing changes, watched %d s\n", s.durationS);
        std::printf("the window did not answer for %s s of %s s\n", qPrintable(secondsText(held.ms)),
                    qPrintable(secondsText(spanMs)));
    }
    const benchprobe::Held whole = benchprobe::heldWindow(probe.target(), t.shown, loopReturned);
    std::printf("whole run (window shown to end, %s s): held %s s\n", qPrintable(secondsText(msSince(t.shown, loopReturned))),
                qPrintable(secondsText(whole.ms)));
    std::printf("blocks begun in the span, whole: %s s\n", qPrintable(secondsText(held.begunMs)));
    std::printf("blocks (from the span's start): %s\n", held.blocks.isEmpty() ? "none" : qPrintable(held.blocks.join(", ")));

    if (s.page != Page::SysInfo) {
        QStringList during;
        int empty = 0, fewest = -1, most = -1, count = 0;
        for (const auto &sample : samples) {
            if (sample.first < t.start || sample.first >= spanEnd)
                continue;
            const int rows = sample.second;
            ++count;
            if (rows == 0)
                ++empty;
            fewest = fewest < 0 ? rows : std::min(fewest, rows);
            most = std::max(most, rows);
            during << QString("%1:%2").arg(secondsText(msSince(t.start, sample.first))).arg(rows);
        }
        std::printf("rows shown (sampled every 500 ms when the GUI thread could look): %d samples, %d empty, "
                    "fewest %d, most %d\n", count, empty, fewest, most);
        // Only the changes, to keep the line short.
        QStringList changes;
        int previous = -2;
        for (const QString &d : during) {
            const int rows = d.section(':', 1).toInt();
            if (rows != previous)
                changes << d;
            previous = rows;
        }
        std::printf("rows over time (s:rows, changes only): %s\n", qPrintable(changes.join(" ")));
        // When the page said that the server did not answer (s from the span's start).
        QStringList noteChanges;
        int shownBefore = -1;
        for (const auto &n : notes) {
            if (n.first < t.start)
                continue;
            if (int(n.second) != shownBefore)
                noteChanges << QString("%1:%2").arg(secondsText(msSince(t.start, n.first)), n.second ? "shown" : "hidden");
            shownBefore = int(n.second);
        }
        std::printf("note \"did not answer\" (s:state, changes only, to the run's end): %s\n",
                    noteChanges.isEmpty() ? "never sampled" : qPrintable(noteChanges.join(" ")));
    }
    if (closed) {
        std::printf("close asked %d s into the outage: the event loop returned %lld ms later, window %s\n",
                    s.closeAtS, static_cast<long long>(msSince(t.closeAt, loopReturned)),
                    gone ? "gone" : "STILL SHOWN");
    } else if (s.fault == Fault::Silent) {
        if (!droppedDuring())
            std::printf("the table kept its %d rows throughout the outage\n", s.kept);
        else if (refilled)
            std::printf("table full again (%d rows) %.1f s after the server answered again\n", s.kept,
                        msSince(t.end, refilledAt) / 1000.0);
        else
            std::printf("table not full again within 30 s of the server answering again (shows %d)\n", rowsShown());
        if (noteGone)
            std::printf("no note %.1f s after the server answered again\n", msSince(t.end, noteGoneAt) / 1000.0);
        else
            std::printf("the note still shown 30 s after the server answered again\n");
    } else if (s.fault == Fault::Slow) {
        // The requests for list 7 (offset 0; the core's echoes ask for the
        // next chunk of an answer) and the chunks sent.
        std::vector<Clock::time_point> requests;
        size_t echoes = 0;
        for (const serverpeer::Received &r : peer->received_cmd(CMD_DISPLAYLIST)) {
            displaylist_data d;
            std::memcpy(&d, r.packet.data, sizeof(d));
            // The page asks as it shows, a moment before the span's start.
            if (d.type != DISPLAYLIST_TERMINAL || r.when >= spanEnd)
                continue;
            if (d.offset == 0)
                requests.push_back(r.when);
            else
                echoes++;
        }
        const int chunks = (s.rows + DISPLAYINFO_MAX_CHUNK - 1) / DISPLAYINFO_MAX_CHUNK;
        const double chunksS = chunks * s.delayMs / 1000.0;
        QStringList requestTimes;
        for (const auto &r : requests)
            requestTimes << secondsText(std::max<qint64>(0, msSince(t.start, r)));
        std::printf("list requests sent: %lld at %s s; chunk requests (echoes) %lld; chunks sent %lld\n",
                    static_cast<long long>(requests.size()), qPrintable(requestTimes.join(", ")),
                    static_cast<long long>(echoes), static_cast<long long>(peer->chunks_sent()));
        // Each whole list taken, against the request whose answer it was
        // (the last one sent before it: a newer request begins the answer
        // anew).
        QStringList lists;
        double worstOver = -1e9;
        for (const auto &list : taken) {
            if (list.first < t.start || list.first >= spanEnd)
                continue;
            Clock::time_point askedAt = t.start;
            for (const auto &r : requests)
                if (r <= list.first)
                    askedAt = r;
            const double after = msSince(askedAt, list.first) / 1000.0;
            worstOver = std::max(worstOver, after - chunksS);
            lists << QString("%1 s (%2 rows, %3 s after its request)")
                         .arg(secondsText(msSince(t.start, list.first))).arg(list.second)
                         .arg(QString::number(after, 'f', 1));
        }
        std::printf("whole lists shown: %lld%s%s\n", static_cast<long long>(lists.size()), lists.isEmpty() ? "" : ": ",
                    qPrintable(lists.join("; ")));
        std::printf("an answer's chunks take %d x %d ms = %.1f s; ", chunks, s.delayMs, chunksS);
        if (lists.isEmpty())
            std::printf("no whole list shown\n");
        else
            std::printf("slowest list shown %.1f s after its chunks' time (target at most +1 s)\n", worstOver);
        std::printf("\"did not answer\" shown %s s of %s s while the server answered every chunk (target 0)\n",
                    qPrintable(secondsText(unansweredMs)), qPrintable(secondsText(spanMs)));
        std::printf("after the first whole list, samples without a whole list: %d%s\n", notWhole,
                    taken.empty() ? " (none shown)" : notWhole == 0 ? " (kept until the next)" : "");
        std::printf("rows at the end: %d of %d%s\n", rowsAtEnd, s.kept, rowsAtEnd == s.kept ? " (all)" : " (NOT ALL)");
    }
    if (s.page == Page::SysInfo) {
        std::printf("measured span: %s to %s\n", qPrintable(t.wallStart.toString("HH:mm:ss.zzz")),
                    qPrintable(t.wallEnd.toString("HH:mm:ss.zzz")));
        std::printf("config.ini before: inode %llu, mtime %lld ns\n", t.before.inode, t.before.mtimeNs);
        std::printf("config.ini after:  inode %llu, mtime %lld ns\n", t.after.inode, t.after.mtimeNs);
        QStringList when;
        {
            std::lock_guard<std::mutex> guard(t.lock);
            for (const auto &touch : t.touches)
                when << QString("%1 s (inode %2)").arg(secondsText(msSince(t.start, touch.first))).arg(touch.second.inode);
        }
        QStringList pressed;
        {
            std::lock_guard<std::mutex> guard(t.lock);
            for (const auto &press : t.presses)
                pressed << QString("%1 s").arg(secondsText(msSince(t.start, press)));
        }
        if (!pressed.isEmpty())
            std::printf("volume pressed at %s\n", qPrintable(pressed.join(", ")));
        std::printf("config.ini %s: touched %lld times%s%s\n", t.before != t.after ? "TOUCHED" : "untouched",
                    static_cast<long long>(when.size()), when.isEmpty() ? "" : " at ", qPrintable(when.join(", ")));
    }
    const QStringList &boxes = closer.texts();
    std::printf("boxes: %lld%s%s\n", static_cast<long long>(boxes.size()), boxes.isEmpty() ? "" : " ",
                qPrintable(boxes.join(" | ")));

    delete window;
    delete g_global.tabTerminalInfo;
    g_global.tabTerminalInfo = nullptr;
    core.stop();
    g_global.db.closeDB();
    return 0;
}
