// The list pages and the terminal chooser never wait on the broadcast
// server: against the real terminal core and a broadcast-server peer that is
// silent, slow or sends what nobody asked for, a refresh returns at once,
// the table keeps what it showed until a whole list has come, a missing
// answer is said on the page, and one request per list is on its way.
#include <QtTest>

#include "displayinfo.h"
#include "displaylistwatch.h"
#include "displayliststore.h"
#include "qglobal.h"
#include "qtablefileitem.h"
#include "qtasklistpage.h"
#include "qterminalinfopage.h"
#include "qterminallistwidget.h"
#include "core/cmdpacket.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_coresetup.h"
#include "support/qt_pagesteps.h"
#include "support/serverpeer.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>

#include <cstring>
#include <memory>
#include <thread>

using namespace std::chrono_literals;

static const char *const PEER_IP = "127.0.8.40";

// The longest a refresh may keep the window: far below the list wait the
// tests set, which a page that waits for its list would sit out.
static const qint64 kPromptMs = 1500;
static const int kListWaitMs = 3000;

static std::vector<serverpeer::Item> makeItems(int n, const char *prefix, int firstid = 100)
{
    std::vector<serverpeer::Item> items;
    for (int i = 0; i < n; i++) {
        serverpeer::Item item;
        item.name = std::string(prefix) + std::to_string(i);
        item.id = firstid + i;
        items.push_back(item);
    }
    return items;
}

class TestListPages : public QObject
{
    Q_OBJECT

private:
    QtCoreSetup core;
    serverpeer::Peer *peer = nullptr;
    QTaskListPage *taskPage = nullptr;
    QTerminalInfoPage *terminalPage = nullptr;

    // The page a data row names, its list and its refresh.
    struct Subject {
        QWidget *page;
        int list;
        std::function<void()> refresh;
    };
    Subject subject(const QString &name)
    {
        if (name == QLatin1String("tasks"))
            return {taskPage, DISPLAYLIST_TASK, [this] { taskPage->refresh(); }};
        return {terminalPage, DISPLAYLIST_TERMINAL, [this] { terminalPage->refresh(); }};
    }

    static QStandardItemModel *modelOf(QWidget *page)
    {
        return qobject_cast<QStandardItemModel *>(page->findChild<QTableView *>()->model());
    }
    static QStringList namesOf(QWidget *page)
    {
        QStringList out;
        QStandardItemModel *model = modelOf(page);
        for (int r = 0; r < model->rowCount(); r++)
            out << model->item(r)->text();
        return out;
    }
    static QLabel *noteOf(QWidget *page) { return page->findChild<QLabel *>(QStringLiteral("listnote")); }
    static bool noteShown(QWidget *page)
    {
        QLabel *note = noteOf(page);
        return note != nullptr && !note->isHidden();
    }

    // Requests for `list` the server received (the core's echoes, which ask
    // for the next chunk of an answer, not counted), up to `until` when given.
    size_t requestsFor(int list, std::chrono::steady_clock::time_point until = {}) const
    {
        size_t n = 0;
        for (const serverpeer::Received &r : peer->received_cmd(CMD_DISPLAYLIST)) {
            displaylist_data d;
            memcpy(&d, r.packet.data, sizeof(d));
            if (d.type == list && d.offset == 0
                && (until == std::chrono::steady_clock::time_point() || r.when <= until))
                n++;
        }
        return n;
    }
    static bool saysUnanswered(QWidget *shown)
    {
        return noteShown(shown) && noteOf(shown)->text().contains(QStringLiteral("did not answer"));
    }

    // What a slow answer looks like on `shown` (a page, or a chooser) while
    // the server's chunks come and the window refreshes every `refreshMs`
    // (0: nobody refreshes): polled until `done` holds or 30 s passed.
    struct Watched {
        bool saidUnanswered = false;   // "did not answer" was shown
        qint64 lastChunkAt = -1;       // ms, when the peer's last chunk was seen sent
        std::chrono::steady_clock::time_point lastChunk;   // the same on the peer's clock
        qint64 unansweredAt = -1;      // ms, when "did not answer" was first seen
        QStringList mixed;             // rows shown that were neither the old nor a whole list
    };
    Watched watchAnswer(QWidget *shown, const std::function<void()> &refresh, int refreshMs,
                        const QStringList &before, const QStringList &whole, const std::function<bool()> &done)
    {
        Watched w;
        QElapsedTimer timer;
        timer.start();
        qint64 refreshedAt = 0;
        size_t chunks = peer->chunks_sent();
        while (timer.elapsed() < 30000) {
            QTest::qWait(50);
            if (peer->chunks_sent() != chunks) {
                chunks = peer->chunks_sent();
                w.lastChunkAt = timer.elapsed();
                w.lastChunk = std::chrono::steady_clock::now();
            }
            if (saysUnanswered(shown) && !w.saidUnanswered) {
                w.saidUnanswered = true;
                w.unansweredAt = timer.elapsed();
            }
            const QStringList names = namesOf(shown);
            if (names != before && names != whole && w.mixed.isEmpty())
                w.mixed = names.mid(0, 3);
            if (done())
                break;
            if (refresh && refreshMs > 0 && timer.elapsed() - refreshedAt >= refreshMs) {
                refreshedAt = timer.elapsed();
                refresh();
            }
        }
        return w;
    }

    // Refreshes and returns how long the call kept the GUI thread.
    static qint64 timedRefresh(const Subject &s)
    {
        QElapsedTimer timer;
        timer.start();
        s.refresh();
        return timer.elapsed();
    }

    // The page shows `names` (a whole list served without delay) and no note.
    void showList(const Subject &s, const std::vector<serverpeer::Item> &items)
    {
        peer->set_list(s.list, items);
        s.refresh();
        QTRY_COMPARE_WITH_TIMEOUT(modelOf(s.page)->rowCount(), int(items.size()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!noteShown(s.page), 20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(core.startWithPeer(PEER_IP), qPrintable(core.error()));
        peer = core.peer();
        taskPage = new QTaskListPage();
        terminalPage = new QTerminalInfoPage();
    }

    void cleanupTestCase()
    {
        delete taskPage;
        delete terminalPage;
        core.stop();
        peer = nullptr;
    }

    void init()
    {
        displayinfo_set_list_wait(kListWaitMs);
        displayinfo_set_list_refresh(10000);
        peer->set_serve_lists(true);
        peer->set_list_delay(0);
        peer->set_list_state(DISPLAYLIST_TASK, 0);
        peer->set_list_state(DISPLAYLIST_TERMINAL, 0);
        peer->clear();
    }

    void pages_data()
    {
        QTest::addColumn<QString>("page");
        QTest::newRow("task list") << QStringLiteral("tasks");
        QTest::newRow("terminal information") << QStringLiteral("terminals");
    }

    // A server that never answers: the refresh returns at once, the table
    // keeps its rows and the page says the server did not answer; when the
    // list comes again the note goes. A whole empty answer is an empty
    // table without a note.
    void silentServer_data() { pages_data(); }
    void silentServer()
    {
        QFETCH(QString, page);
        const Subject s = subject(page);
        showList(s, makeItems(3, "old"));

        peer->set_serve_lists(false);
        QVERIFY2(timedRefresh(s) < kPromptMs, "the refresh waited for the list");
        QCOMPARE(namesOf(s.page), QStringList({"old0", "old1", "old2"}));
        QTRY_VERIFY_WITH_TIMEOUT(noteShown(s.page), 20000);
        QVERIFY(noteOf(s.page)->text().contains(QStringLiteral("did not answer")));
        QCOMPARE(namesOf(s.page), QStringList({"old0", "old1", "old2"}));

        peer->set_serve_lists(true);
        showList(s, makeItems(2, "new"));
        QCOMPARE(namesOf(s.page), QStringList({"new0", "new1"}));

        showList(s, {});
        QVERIFY(!noteShown(s.page));
    }

    // Chunks answered late: the window answers meanwhile, the table keeps
    // its rows until the whole list has come, then shows all of it.
    void lateChunks_data() { pages_data(); }
    void lateChunks()
    {
        QFETCH(QString, page);
        const Subject s = subject(page);
        showList(s, makeItems(3, "old"));

        displayinfo_set_list_wait(20000);
        peer->set_list(s.list, makeItems(40, "late"));
        peer->set_list_delay(1000);
        const size_t before = peer->chunks_sent();
        QVERIFY2(timedRefresh(s) < kPromptMs, "the refresh waited for the list");
        // The first chunk of two is in: the table still shows the old list.
        QTRY_VERIFY_WITH_TIMEOUT(peer->chunks_sent() > before, 20000);
        QTest::qWait(300);
        const int shown = modelOf(s.page)->rowCount();
        QVERIFY2(shown == 3 || shown == 40, qPrintable(QStringLiteral("%1 rows shown").arg(shown)));
        QTRY_COMPARE_WITH_TIMEOUT(modelOf(s.page)->rowCount(), 40, 20000);
        QCOMPARE(namesOf(s.page).last(), QStringLiteral("late39"));
        QVERIFY(!noteShown(s.page));
    }

    // While the terminal page waits for list 7, a partial answer of its own
    // list, a refused chunk and a whole list of another number come: none of
    // them puts rows on the page.
    void noPartialRows()
    {
        const Subject s = subject(QStringLiteral("terminals"));
        showList(s, makeItems(3, "old"));
        peer->set_serve_lists(false);
        displayinfo_set_list_wait(20000);

        std::thread server([this] {
            if (!peer->wait_cmd(CMD_DISPLAYLIST, 1, 20s))
                return;
            const displaylist_data partial = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, 31, 0, 40, "part");
            displaylist_data refused = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, 1, 0, 40, "bad");
            refused.count = 32;
            const displaylist_data other = serverpeer::make_chunk(DISPLAYLIST_TASK, 2, 0, 2, "task");
            peer->send_command(CMD_DISPLAYLIST, &partial, sizeof(partial));
            peer->send_command(CMD_DISPLAYLIST, &refused, sizeof(refused));
            peer->send_command(CMD_DISPLAYLIST, &other, sizeof(other));
        });
        s.refresh();
        // Until the task list has been stored (it went last), and a moment for
        // any word of it to reach the GUI thread.
        const QDeadlineTimer deadline(20000);
        bool stored = false;
        while (!stored && !deadline.hasExpired()) {
            QTest::qWait(20);
            DisplayListStore *store = g_global.displayListStore();
            QMutexLocker lock(&store->mutex);
            stored = store->rows[DISPLAYLIST_TASK] != nullptr && store->total[DISPLAYLIST_TASK] == 2
                && store->total[DISPLAYLIST_TERMINAL] == 40;
        }
        server.join();
        QVERIFY(stored);
        QTest::qWait(500);
        QCOMPARE(namesOf(s.page), QStringList({"old0", "old1", "old2"}));

        // The whole list it waits for is taken.
        const displaylist_data whole = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, 2, 0, 2, "whole");
        peer->send_command(CMD_DISPLAYLIST, &whole, sizeof(whole));
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(s.page), QStringList({"whole0", "whole1"}), 20000);
    }

    // Refreshes during an unanswered request send nothing more; once its
    // wait has run out, the next refresh asks again.
    void oneRequestOnItsWay()
    {
        const Subject s = subject(QStringLiteral("tasks"));
        peer->set_serve_lists(false);
        QElapsedTimer timer;
        timer.start();
        s.refresh();
        s.refresh();
        s.refresh();
        QVERIFY2(timer.elapsed() < kPromptMs, "the refreshes waited for the list");
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, 1, 20s));
        QTest::qWait(300);
        QCOMPARE(peer->count_cmd(CMD_DISPLAYLIST), size_t(1));

        QTRY_VERIFY_WITH_TIMEOUT(noteShown(s.page), 20000);
        s.refresh();
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, 2, 20s));
        // Nothing left on its way for the next case.
        QTest::qWait(kListWaitMs + 500);
        peer->set_serve_lists(true);
        showList(s, makeItems(1, "done"));
    }

    // The chooser opens before its list has come; confirming it empty is
    // refused as ever, and it fills when the list is in.
    void chooserOpensBeforeItsList()
    {
        BoxRecorder boxes;
        const Subject s = subject(QStringLiteral("terminals"));
        showList(s, makeItems(5, "t", 10));
        terminalPage->findChild<QTableView *>()->selectRow(1);   // terminal 11
        peer->set_list_delay(2000);
        displayinfo_set_list_wait(20000);

        QElapsedTimer timer;
        qint64 openedAfter = -1;
        int rowsAtOpen = -1;
        whenChooserOpen(s.page, [&](QTerminalListWidget *chooser) {
            openedAfter = timer.elapsed();
            rowsAtOpen = chooser->model()->rowCount();
            QMetaObject::invokeMethod(chooser, "slotcomfirmbtclicked", Qt::DirectConnection);
            QTRY_COMPARE_WITH_TIMEOUT(chooser->model()->rowCount(), 5, 20000);
            selectRows(chooser->table(), {3, 0});
            int accepted = -1;
            QMetaObject::invokeMethod(chooser, "slotcomfirmbtclicked", Qt::DirectConnection,
                                      Q_RETURN_ARG(int, accepted));
            QCOMPARE(accepted, 1);
        });
        timer.start();
        QCOMPARE(terminalPage->slotstartmonitorbtclicked(), 1);
        QVERIFY2(openedAfter >= 0 && openedAfter < kPromptMs,
                 qPrintable(QStringLiteral("the chooser opened after %1 ms").arg(openedAfter)));
        QCOMPARE(rowsAtOpen, 0);
        QCOMPARE(boxes.texts(), QStringList{"Please select one file at least!"});

        QVERIFY(peer->wait_cmd(CMD_SELECTITEM, 1, 20s));
        selectlist_data list;
        memcpy(&list, peer->received_cmd(CMD_SELECTITEM).back().packet.data, sizeof(list));
        QCOMPARE(list.type, SELECT_TERMINALMONITOR);
        QCOMPARE(list.id, 11);
        QCOMPARE(list.count, 2);
        QCOMPARE(list.entries[0].id, 13);
        QCOMPARE(list.entries[1].id, 10);
    }

    // A page shown asks for its list at once: with the server answering it
    // fills without any refresh of the window; with the server silent it
    // says from the moment it shows that no list has been received yet,
    // and after the list wait that the server did not answer.
    void shownPageAsksAtOnce_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("answering");
        QTest::newRow("task list, answering") << QStringLiteral("tasks") << true;
        QTest::newRow("terminal information, answering") << QStringLiteral("terminals") << true;
        QTest::newRow("task list, silent") << QStringLiteral("tasks") << false;
        QTest::newRow("terminal information, silent") << QStringLiteral("terminals") << false;
    }
    void shownPageAsksAtOnce()
    {
        QFETCH(QString, page);
        QFETCH(bool, answering);
        const int list = subject(page).list;
        std::unique_ptr<QWidget> fresh;
        if (page == QLatin1String("tasks"))
            fresh = std::make_unique<QTaskListPage>();
        else
            fresh = std::make_unique<QTerminalInfoPage>();
        peer->set_list(list, makeItems(4, "shown"));
        peer->set_serve_lists(answering);

        fresh->show();
        if (!answering) {
            // Before any event is handled: the table is empty, and says why.
            QCOMPARE(modelOf(fresh.get())->rowCount(), 0);
            QVERIFY(noteShown(fresh.get()));
            QVERIFY2(noteOf(fresh.get())->text().contains(QStringLiteral("No list has been received yet")),
                     qPrintable(noteOf(fresh.get())->text()));
        }
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, 1, 10s));
        if (answering) {
            QTRY_COMPARE_WITH_TIMEOUT(namesOf(fresh.get()), QStringList({"shown0", "shown1", "shown2", "shown3"}),
                                      20000);
            QVERIFY(!noteShown(fresh.get()));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(noteOf(fresh.get())->text().contains(QStringLiteral("did not answer")), 20000);
            QVERIFY(noteShown(fresh.get()));
            QCOMPARE(modelOf(fresh.get())->rowCount(), 0);
        }
        fresh->hide();
        // Nothing left on its way for the next case.
        QTest::qWait(answering ? 0 : 200);
    }

    // Back on a page whose rows are old, with the server silent: the page
    // asks at once, keeps its rows, and says within the list wait that the
    // server did not answer.
    void backToOldRows_data() { pages_data(); }
    void backToOldRows()
    {
        QFETCH(QString, page);
        const Subject s = subject(page);
        showList(s, makeItems(3, "old"));
        QVERIFY(!noteShown(s.page));

        peer->set_serve_lists(false);
        peer->clear();
        s.page->show();
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, 1, 10s));
        QCOMPARE(namesOf(s.page), QStringList({"old0", "old1", "old2"}));
        QTRY_VERIFY_WITH_TIMEOUT(noteShown(s.page), 20000);
        QVERIFY(noteOf(s.page)->text().contains(QStringLiteral("did not answer")));
        QCOMPARE(namesOf(s.page), QStringList({"old0", "old1", "old2"}));
        s.page->hide();
    }

    // A chooser opened while the page's request is on its way shares it;
    // when that request runs out the chooser says so, asks again while it
    // is open (not more often than the refresh period), and fills when the
    // server answers.
    void chooserAsksAgain()
    {
        const int period = 1500;
        displayinfo_set_list_refresh(period);
        displayinfo_set_list_wait(800);
        const Subject s = subject(QStringLiteral("terminals"));
        showList(s, makeItems(5, "t", 10));
        terminalPage->findChild<QTableView *>()->selectRow(1);
        peer->set_serve_lists(false);
        peer->clear();
        s.refresh();
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, 1, 10s));

        whenChooserOpen(s.page, [&](QTerminalListWidget *chooser) {
            QElapsedTimer open;
            open.start();
            QCOMPARE(chooser->model()->rowCount(), 0);
            QVERIFY(noteShown(chooser));
            QTRY_VERIFY_WITH_TIMEOUT(noteOf(chooser)->text().contains(QStringLiteral("did not answer")), 20000);
            // Still silent: it asks again, each time after the period.
            QTRY_VERIFY_WITH_TIMEOUT(peer->count_cmd(CMD_DISPLAYLIST) >= 3, 20000);
            const qint64 silentMs = open.elapsed();
            const size_t asked = peer->count_cmd(CMD_DISPLAYLIST);
            QVERIFY2(asked <= size_t(silentMs / period + 2),
                     qPrintable(QStringLiteral("%1 requests in %2 ms").arg(asked).arg(silentMs)));
            QCOMPARE(chooser->model()->rowCount(), 0);

            peer->set_list(DISPLAYLIST_TERMINAL, makeItems(6, "again", 10));
            peer->set_serve_lists(true);
            QTRY_COMPARE_WITH_TIMEOUT(chooser->model()->rowCount(), 6, 20000);
            QVERIFY(!noteShown(chooser));
            chooser->reject();
        });
        QCOMPARE(terminalPage->slotstartmonitorbtclicked(), 1);
        displayinfo_set_list_refresh(10000);
        QTest::qWait(1000);
    }

    // Where a slow answer is watched: a list page refreshed by the window,
    // or the terminal chooser opened from the terminal page.
    void slowAnswer_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("task list") << QStringLiteral("tasks");
        QTest::newRow("terminal information") << QStringLiteral("terminals");
        QTest::newRow("chooser") << QStringLiteral("chooser");
    }

    // A long list answered slowly: 10 chunks 300 ms apart (3 s) against a
    // list wait of 1500 ms and a refresh every 1000 ms. While its chunks
    // come in order, no second request is sent and "did not answer" is
    // never shown; the whole list is shown when it has come, and stays
    // until the next whole list, which the next refresh asks for.
    void slowAnswerIsAnswered_data() { slowAnswer_data(); }
    void slowAnswerIsAnswered()
    {
        QFETCH(QString, where);
        const bool chooser = where == QLatin1String("chooser");
        const Subject s = subject(chooser ? QStringLiteral("terminals") : where);
        showList(s, makeItems(3, "old", 10));
        terminalPage->findChild<QTableView *>()->selectRow(1);
        const int refreshMs = 1000;
        displayinfo_set_list_wait(1500);
        displayinfo_set_list_refresh(refreshMs);
        const std::vector<serverpeer::Item> slow = makeItems(300, "slow", 10);
        QStringList slowNames;
        for (const serverpeer::Item &item : slow)
            slowNames << QString::fromStdString(item.name);
        peer->set_list(s.list, slow);
        peer->set_list_delay(300);
        peer->clear();

        if (chooser) {
            whenChooserOpen(s.page, [&](QTerminalListWidget *open) {
                const Watched w = watchAnswer(open, {}, 0, QStringList(), slowNames,
                                              [&] { return namesOf(open) == slowNames; });
                QVERIFY2(!w.saidUnanswered, "the chooser said the server did not answer while it answered");
                QVERIFY2(w.mixed.isEmpty(), qPrintable(w.mixed.join(',')));
                QCOMPARE(namesOf(open), slowNames);
                QVERIFY(!noteShown(open));
                QCOMPARE(requestsFor(s.list), size_t(1));
                open->reject();
            });
            QCOMPARE(terminalPage->slotstartmonitorbtclicked(), 1);
        } else {
            const QStringList old{"old0", "old1", "old2"};
            s.refresh();
            Watched w = watchAnswer(s.page, s.refresh, refreshMs, old, slowNames,
                                    [&] { return namesOf(s.page) == slowNames; });
            QVERIFY2(!w.saidUnanswered, "the page said the server did not answer while it answered");
            QVERIFY2(w.mixed.isEmpty(), qPrintable(w.mixed.join(',')));
            QCOMPARE(namesOf(s.page), slowNames);
            QVERIFY(!noteShown(s.page));
            QCOMPARE(requestsFor(s.list), size_t(1));

            // The next refresh asks again; the whole list stays until the
            // next whole list has come.
            const std::vector<serverpeer::Item> next = makeItems(300, "next", 10);
            QStringList nextNames;
            for (const serverpeer::Item &item : next)
                nextNames << QString::fromStdString(item.name);
            peer->set_list(s.list, next);
            w = watchAnswer(s.page, s.refresh, refreshMs, slowNames, nextNames,
                            [&] { return namesOf(s.page) == nextNames; });
            QVERIFY2(!w.saidUnanswered, "the page said the server did not answer while it answered");
            QVERIFY2(w.mixed.isEmpty(), qPrintable(w.mixed.join(',')));
            QCOMPARE(namesOf(s.page), nextNames);
            QCOMPARE(requestsFor(s.list), size_t(2));
        }
        // Nothing left on its way for the next case.
        peer->set_list_delay(0);
        QTRY_VERIFY_WITH_TIMEOUT(peer->chunks_sent() == peer->count_cmd(CMD_DISPLAYLIST), 20000);
    }

    // A large site on a slow link: 2,000 terminals (65 chunks, of which the
    // store keeps the first 1,024 rows) 150 ms a chunk, 9.75 s in all,
    // against a list wait of 1000 ms (five list waits: 5 s) and a refresh
    // every 1000 ms. Its chunks come in order, so it is waited for until it
    // is whole: one request, "did not answer" never shown, the first 1,024
    // rows shown.
    void longListOnSlowLink()
    {
        const Subject s = subject(QStringLiteral("terminals"));
        showList(s, makeItems(3, "old", 10));
        const int refreshMs = 1000;
        displayinfo_set_list_wait(1000);
        displayinfo_set_list_refresh(refreshMs);
        const std::vector<serverpeer::Item> large = makeItems(2000, "large", 10);
        QStringList kept;
        for (int i = 0; i < DISPLAYINFO_MAX_TOTAL; i++)
            kept << QString::fromStdString(large[i].name);
        peer->set_list(s.list, large);
        peer->set_list_delay(150);
        peer->clear();

        const QStringList old{"old0", "old1", "old2"};
        s.refresh();
        const Watched w = watchAnswer(s.page, s.refresh, refreshMs, old, kept,
                                      [&] { return namesOf(s.page) == kept || saysUnanswered(s.page); });
        QVERIFY2(!w.saidUnanswered, qPrintable(QStringLiteral("the page said the server did not answer "
                                                              "%1 ms in, after %2 chunks")
                                                   .arg(w.unansweredAt).arg(peer->chunks_sent())));
        QVERIFY2(w.mixed.isEmpty(), qPrintable(w.mixed.join(',')));
        QCOMPARE(namesOf(s.page), kept);
        QVERIFY(!noteShown(s.page));
        QCOMPARE(requestsFor(s.list), size_t(1));
        QCOMPARE(peer->chunks_sent(), size_t(65));

        peer->set_list_delay(0);
        displayinfo_set_list_refresh(10000);
    }

    // A server that stops in the middle of a slow answer: "did not answer"
    // comes once the list wait has passed since its last chunk, not while
    // its chunks came; the rows shown stay.
    void stopMidAnswer_data() { slowAnswer_data(); }
    void stopMidAnswer()
    {
        QFETCH(QString, where);
        const bool chooser = where == QLatin1String("chooser");
        const Subject s = subject(chooser ? QStringLiteral("terminals") : where);
        showList(s, makeItems(3, "old", 10));
        terminalPage->findChild<QTableView *>()->selectRow(1);
        const int waitMs = 1500;
        const int refreshMs = 1000;
        displayinfo_set_list_wait(waitMs);
        displayinfo_set_list_refresh(refreshMs);
        peer->set_list(s.list, makeItems(300, "slow", 10));
        peer->set_list_delay(300);
        peer->clear();

        // The server stops after 7 of its 10 chunks (2.1 s, past the wait).
        auto stopsOrSays = [&](QWidget *shown) {
            if (peer->chunks_sent() >= 7)
                peer->set_serve_lists(false);
            return saysUnanswered(shown);
        };
        auto check = [&](QWidget *shown, const QStringList &rows, const Watched &w) {
            QVERIFY2(w.saidUnanswered, "the page never said the server did not answer");
            QVERIFY(w.lastChunkAt >= 0);
            QVERIFY2(peer->chunks_sent() >= 7, qPrintable(QStringLiteral("said after %1 chunks")
                                                              .arg(peer->chunks_sent())));
            // Said not before half the wait since the last chunk was seen
            // (the other half covers the test's own polling).
            QVERIFY2(w.unansweredAt - w.lastChunkAt >= waitMs / 2,
                     qPrintable(QStringLiteral("said %1 ms after the last chunk")
                                    .arg(w.unansweredAt - w.lastChunkAt)));
            // One request while the chunks came (an open chooser asks again
            // once it has said so).
            QCOMPARE(requestsFor(s.list, w.lastChunk), size_t(1));
            QCOMPARE(namesOf(shown), rows);
        };
        if (chooser) {
            whenChooserOpen(s.page, [&](QTerminalListWidget *open) {
                const Watched w = watchAnswer(open, {}, 0, QStringList(), QStringList(),
                                              [&] { return stopsOrSays(open); });
                check(open, QStringList(), w);
                open->reject();
            });
            QCOMPARE(terminalPage->slotstartmonitorbtclicked(), 1);
        } else {
            s.refresh();
            const QStringList old{"old0", "old1", "old2"};
            const Watched w = watchAnswer(s.page, s.refresh, refreshMs, old, old,
                                          [&] { return stopsOrSays(s.page); });
            check(s.page, old, w);
        }
        peer->set_serve_lists(true);
        peer->set_list_delay(0);
        displayinfo_set_list_refresh(10000);
        QTest::qWait(waitMs + 500);
    }

    // An answer that never ends is said as not answered within its bound,
    // though its chunks keep coming: one that declares a million rows (the
    // bound's cap, the list waits of the chunks the store's 1,024 rows
    // need: 34) and one of four chunks that begins again before its last
    // (one list wait after its third chunk: beginning again, and going on
    // over rows that came already, extends nothing). The rows shown stay.
    void endlessAnswerIsSaidWithinItsBound_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("restarts");
        QTest::newRow("task list, a million rows") << QStringLiteral("tasks") << false;
        QTest::newRow("terminal information, a million rows") << QStringLiteral("terminals") << false;
        QTest::newRow("task list, begun again") << QStringLiteral("tasks") << true;
        QTest::newRow("terminal information, begun again") << QStringLiteral("terminals") << true;
    }
    void endlessAnswerIsSaidWithinItsBound()
    {
        QFETCH(QString, where);
        QFETCH(bool, restarts);
        const Subject s = subject(where);
        showList(s, makeItems(3, "old", 10));
        const QStringList old{"old0", "old1", "old2"};
        peer->clear();
        const int waitMs = 600;
        displayinfo_set_list_wait(waitMs);
        // The chunks come from here, not from the server.
        peer->set_serve_lists(false);
        const auto serveAgain = qScopeGuard([this] { peer->set_serve_lists(true); });
        // A late answer of the server's to an earlier request (a loaded
        // machine) would complete the request below with the old rows and
        // end its wait: let any such answer land first.
        QTest::qWait(1500);
        const int total = restarts ? 100 : 1000000;
        // Restarts: from the third chunk, the last that takes the answer
        // further (set below).
        qint64 bound = restarts ? -1 : 34 * waitMs;

        QElapsedTimer since;
        since.start();
        s.refresh();
        // The bound runs from the list's request, which the refresh shares
        // when another reader of the list (the terminal selector) has just
        // asked for it.
        const qint64 askedBefore = qMax<qint64>(0, DisplayListWatch::instance()->sinceRequest(s.list) - since.elapsed());
        int offset = 0;
        qint64 saidAt = -1;
        // The longest pause between two chunks: on a loaded machine one
        // longer than the list wait rightly ends the wait before the bound.
        qint64 lastChunk = 0, longestPause = 0;
        while (since.elapsed() < (bound < 0 ? 10 * waitMs : bound) + 10000) {
            QTest::qWait(100);
            longestPause = qMax(longestPause, since.elapsed() - lastChunk);
            if (saysUnanswered(s.page)) {
                saidAt = since.elapsed() + askedBefore;
                break;
            }
            // Never the last chunk: a restarting server begins again first.
            if (restarts && offset + DISPLAYINFO_MAX_CHUNK >= total)
                offset = 0;
            displaylist_data chunk = serverpeer::make_chunk(s.list, DISPLAYINFO_MAX_CHUNK, offset, total, "endless");
            QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
            lastChunk = since.elapsed();
            if (restarts && bound < 0 && offset == 2 * DISPLAYINFO_MAX_CHUNK)
                bound = lastChunk + askedBefore + waitMs;
            offset += DISPLAYINFO_MAX_CHUNK;
        }
        QVERIFY2(saidAt >= 0, "the page never said the server did not answer");
        QVERIFY2((saidAt >= bound - 300 || longestPause >= waitMs - 100) && saidAt <= bound + 4000,
                 qPrintable(QStringLiteral("said after %1 ms, bound %2 ms, longest pause between chunks %3 ms")
                                .arg(saidAt).arg(bound).arg(longestPause)));
        QCOMPARE(namesOf(s.page), old);
        QCOMPARE(requestsFor(s.list), size_t(1));
    }

    // A page or chooser that goes away while its list is on its way: the list
    // that comes afterwards reaches nothing freed.
    void goneWhileListOnItsWay()
    {
        peer->set_list(DISPLAYLIST_TASK, makeItems(40, "gone"));
        peer->set_list(DISPLAYLIST_TERMINAL, makeItems(40, "gone"));
        peer->set_list_delay(300);
        const size_t before = peer->chunks_sent();
        {
            auto page = std::make_unique<QTaskListPage>();
            page->refresh();
            auto chooser = std::make_unique<QTerminalListWidget>();
            QTest::qWait(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT(peer->chunks_sent() >= before + 4, 20000);
        QTest::qWait(500);
        // The pages that live on still take their lists.
        peer->set_list_delay(0);
        showList(subject(QStringLiteral("tasks")), makeItems(2, "after"));
    }
};

QTEST_MAIN(TestListPages)
#include "test_listpages.moc"
