// The bridge between the console and its terminal core: the display-list
// store as the UDP thread fills it, the GUI thread's requests and answers, the task
// notification and the request wrappers, against the real core and the
// broadcast-server peer.
#include <QtTest>

#include "displayinfo.h"
#include "displaylistwatch.h"
#include "qglobal.h"
#include "core/cmdpacket.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/pthreadmgr.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_coresetup.h"
#include "support/serverpeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

using namespace std::chrono_literals;

// Peer address of this test binary (test binaries run in parallel, and the
// task notification port is fixed).
// The peer's address: 127.0.8.2 unless another run on this machine holds its
// task port there (then one of this process's own: moveiftaken).
static std::string peerIp = "127.0.8.2";

// Stores a whole well-formed list of n rows in chunks of 31.
static void storeList(int type, int n, const char *prefix = "t")
{
    int offset = 0;
    do {
        const int count = qMin(31, n - offset);
        displaylist_data chunk = serverpeer::make_chunk(type, count, offset, n, prefix);
        QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
        offset += count;
    } while (offset < n);
}

// Runs `action` on this thread and returns the lists whose completion it
// made known to the GUI thread (every word queued by the store delivered).
static QList<int> completedBy(const std::function<void()> &action)
{
    DisplayListWatch *watch = DisplayListWatch::instance();
    QCoreApplication::sendPostedEvents();   // words of earlier steps
    QSignalSpy spy(watch, &DisplayListWatch::arrived);
    action();
    QCoreApplication::sendPostedEvents();
    QList<int> lists;
    for (const QList<QVariant> &args : spy)
        lists << args.at(0).toInt();
    return lists;
}

static int rowsOf(int type)
{
    DisplayListStore *store = g_global.displayListStore();
    QMutexLocker lock(&store->mutex);
    const DisplayListRow *rows = store->rows[type];
    int n = 0;
    while (rows && rows[n].name[0] != 0)
        n++;
    return n;
}

// "prefix:n" when `rows` are rows 0 to n-1 of one answer (names prefix0,
// prefix1, ...), "mixed:n" when they are not, "empty" for no rows.
static QString describe(const QList<DisplayInfoEntry> &rows)
{
    if (rows.isEmpty())
        return QStringLiteral("empty");
    QString prefix = rows.first().name;
    while (!prefix.isEmpty() && prefix.back().isDigit())
        prefix.chop(1);
    for (int i = 0; i < rows.size(); i++) {
        if (rows.at(i).name != prefix + QString::number(i))
            return QStringLiteral("mixed:%1").arg(rows.size());
    }
    return QStringLiteral("%1:%2").arg(prefix).arg(rows.size());
}

class TestDisplayInfo : public QObject
{
    Q_OBJECT

private:
    QtCoreSetup core;
    serverpeer::Peer *peer = nullptr;   // core's peer

private slots:
    void initTestCase()
    {
        serverpeer::Options options;
        options.ip = peerIp;
        options.taskport = DISPLAYINFO_TASK_PORT;
        options.moveiftaken = true;
        options.servelists = false;   // this test stores the chunks itself
        QVERIFY2(core.configure(options, "volume=80\n"), qPrintable(core.error()));
        peer = core.peer();
        peerIp = peer->ip();
        QCOMPARE(QByteArray(g_global.serverIp), QByteArray(peerIp.c_str()));
        QCOMPARE(QByteArray(configmgr_get_bindaddr()), QByteArray("127.0.0.1"));
        QVERIFY2(core.start(), qPrintable(core.error()));
        QVERIFY(peer->wait_cmd(CMD_HEART, 1, 10s));
    }

    void cleanupTestCase()
    {
        core.stop();
        peer = nullptr;
    }

    void init()
    {
        g_global.displayListStore()->reset();
        displayinfo_set_list_wait(5000);
        displayinfo_set_target(peerIp.c_str());
        peer->clear();
    }

    // A list of 40 in two chunks is complete only with the second.
    void twoChunksCompleteOnce()
    {
        displaylist_data first = serverpeer::make_chunk(DISPLAYLIST_TASK, 31, 0, 40);
        displaylist_data second = serverpeer::make_chunk(DISPLAYLIST_TASK, 9, 31, 40);
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(&first), 1); }), QList<int>());
        QCOMPARE(rowsOf(DISPLAYLIST_TASK), 31);
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(&second), 1); }),
                 QList<int>{DISPLAYLIST_TASK});

        DisplayListStore *store = g_global.displayListStore();
        QCOMPARE(store->total[DISPLAYLIST_TASK], 40);
        QCOMPARE(rowsOf(DISPLAYLIST_TASK), 40);
        const DisplayListRow *rows = store->rows[DISPLAYLIST_TASK];
        QCOMPARE(QByteArray(rows[0].name), QByteArray("t0"));
        QCOMPARE(rows[39].id, 1039);
        QCOMPARE(QByteArray(rows[39].name), QByteArray("t39"));
        QCOMPARE(int(rows[39].flag), 0);
        QCOMPARE(int(rows[38].flag), 1);
        QCOMPARE(rows[40].name[0], '\0');
    }

    void emptyList()
    {
        displaylist_data chunk = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, 0, 0, 0);
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(&chunk), 1); }),
                 QList<int>{DISPLAYLIST_TERMINAL});
        DisplayListStore *store = g_global.displayListStore();
        QVERIFY(store->rows[DISPLAYLIST_TERMINAL] != nullptr);
        QCOMPARE(store->rows[DISPLAYLIST_TERMINAL][0].name[0], '\0');
        QCOMPARE(store->total[DISPLAYLIST_TERMINAL], 0);
    }

    void rejectedChunk_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("total");
        QTest::newRow("list 11") << 11 << 1 << 0 << 1;
        QTest::newRow("list 65535") << 65535 << 1 << 0 << 1;
        QTest::newRow("count 32") << 1 << 32 << 0 << 40;
        QTest::newRow("negative count") << 1 << -1 << 0 << 40;
        QTest::newRow("negative offset") << 1 << 1 << -1 << 40;
        QTest::newRow("offset past total") << 1 << 1 << 41 << 40;
        QTest::newRow("negative total") << 1 << 0 << 0 << -1;
    }

    // A refused chunk stores nothing, keeps the list as it was (still whole)
    // and tells nobody anything.
    void rejectedChunk()
    {
        QFETCH(int, type);
        QFETCH(int, count);
        QFETCH(int, offset);
        QFETCH(int, total);
        storeList(DISPLAYLIST_TASK, 3);
        DisplayListStore *store = g_global.displayListStore();
        const DisplayListRow *before = store->rows[DISPLAYLIST_TASK];

        displaylist_data chunk = serverpeer::make_chunk(DISPLAYLIST_TASK, 0, 0, 0, "bad");
        chunk.type = static_cast<uint16_t>(type);
        chunk.count = count;
        chunk.offset = offset;
        chunk.total = total;
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(&chunk), 0); }), QList<int>());

        QVERIFY(store->complete[DISPLAYLIST_TASK]);
        QCOMPARE(store->rows[DISPLAYLIST_TASK], before);
        QCOMPARE(store->total[DISPLAYLIST_TASK], 3);
        QCOMPARE(rowsOf(DISPLAYLIST_TASK), 3);
        QCOMPARE(QByteArray(store->rows[DISPLAYLIST_TASK][2].name), QByteArray("t2"));
    }

    // A list longer than the store keeps its first 1,024 rows; every chunk
    // is taken, the last one completes the list, and chunks wholly past the
    // kept rows store nothing. A chunk at the largest offsets is accepted
    // but, having no beginning, completes nothing.
    void longListKeepsItsFirst1024()
    {
        QCOMPARE(completedBy([&] { storeList(DISPLAYLIST_TERMINAL, 1500); }), QList<int>{DISPLAYLIST_TERMINAL});
        DisplayListStore *store = g_global.displayListStore();
        QCOMPARE(store->total[DISPLAYLIST_TERMINAL], 1024);
        QCOMPARE(rowsOf(DISPLAYLIST_TERMINAL), 1024);
        QCOMPARE(QByteArray(store->rows[DISPLAYLIST_TERMINAL][1023].name), QByteArray("t1023"));

        displaylist_data huge = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, 31, 0, INT_MAX);
        huge.offset = INT_MAX - 5;
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(&huge), 1); }), QList<int>());
        QCOMPARE(rowsOf(DISPLAYLIST_TERMINAL), 1024);
        QList<DisplayInfoEntry> rows;
        {
            QMutexLocker lock(&store->mutex);
            displayinfo_copy_rows(store, DISPLAYLIST_TERMINAL, &rows);
        }
        QCOMPARE(rows.size(), 1024);
    }

    void nullChunk()
    {
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(nullptr), 0); }), QList<int>());
    }

    // Entries at or past the total are dropped and no end row is written.
    void chunkPastTotal()
    {
        displaylist_data first = serverpeer::make_chunk(5, 3, 0, 5);
        displaylist_data chunk = serverpeer::make_chunk(5, 4, 3, 5);
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(&first), 1); }), QList<int>());
        QCOMPARE(completedBy([&] { QCOMPARE(displayinfo_store_displaylist(&chunk), 1); }), QList<int>{5});
        DisplayListStore *store = g_global.displayListStore();
        const DisplayListRow *rows = store->rows[5];
        QCOMPARE(QByteArray(rows[2].name), QByteArray("t2"));
        QCOMPARE(QByteArray(rows[3].name), QByteArray("t3"));
        QCOMPARE(QByteArray(rows[4].name), QByteArray("t4"));
        QCOMPARE(rows[5].name[0], '\0');   // the zeroed array's own last row
        QCOMPARE(store->total[5], 5);
    }

    // A list that shrinks keeps its array: rows 0-4 rewritten, row 5 empty.
    void shrinkingList()
    {
        storeList(DISPLAYLIST_TERMINAL, 10, "old");
        DisplayListStore *store = g_global.displayListStore();
        const DisplayListRow *array = store->rows[DISPLAYLIST_TERMINAL];
        storeList(DISPLAYLIST_TERMINAL, 5, "new");
        QCOMPARE(store->rows[DISPLAYLIST_TERMINAL], array);
        QCOMPARE(store->total[DISPLAYLIST_TERMINAL], 5);
        QCOMPARE(rowsOf(DISPLAYLIST_TERMINAL), 5);
        QCOMPARE(QByteArray(array[4].name), QByteArray("new4"));
        QCOMPARE(QByteArray(array[6].name), QByteArray("old6"));
    }

    // A larger total gets a fresh zeroed array large enough for it.
    void growingList()
    {
        storeList(DISPLAYLIST_TASK, 5, "old");
        displaylist_data chunk = serverpeer::make_chunk(DISPLAYLIST_TASK, 31, 0, 100, "new");
        QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
        DisplayListStore *store = g_global.displayListStore();
        QCOMPARE(store->total[DISPLAYLIST_TASK], 100);
        QCOMPARE(rowsOf(DISPLAYLIST_TASK), 31);
        for (int offset = 31; offset < 100; offset += 31) {
            chunk = serverpeer::make_chunk(DISPLAYLIST_TASK, qMin(31, 100 - offset), offset, 100, "new");
            QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
        }
        QCOMPARE(QByteArray(store->rows[DISPLAYLIST_TASK][99].name), QByteArray("new99"));
        QCOMPARE(store->rows[DISPLAYLIST_TASK][100].name[0], '\0');
    }

    // A 33-byte name without its NUL keeps 33 bytes; flag bytes keep their sign.
    void unterminatedNameAndSignedFlag()
    {
        displaylist_data chunk = serverpeer::make_chunk(2, 1, 0, 1);
        memset(chunk.items[0].name, 'x', sizeof(chunk.items[0].name));
        memset(chunk.items[0].reserved, 'y', sizeof(chunk.items[0].reserved));
        chunk.items[0].flag = 0xFF;
        chunk.items[0].id = -5;
        QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
        const DisplayListRow &row = g_global.displayListStore()->rows[2][0];
        QCOMPARE(QByteArray(row.name), QByteArray(33, 'x'));
        QCOMPARE(int(row.flag), -1);
        QCOMPARE(row.id, -5);
    }

    // The GUI thread's request: sent through the core once while it is on
    // its way; the whole answer comes with the list's rows as they stand, up
    // to the list's total even where a shorter list reused a longer one's array.
    void requestAndAnswer()
    {
        storeList(5, 10, "old");
        DisplayListWatch *watch = DisplayListWatch::instance();
        QSignalSpy arrived(watch, &DisplayListWatch::arrived);
        QVERIFY(watch->request(5));
        QVERIFY(watch->onItsWay(5));
        QVERIFY(!watch->request(5));
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, 1, 10s));
        displaylist_data chunk = serverpeer::make_chunk(5, 8, 0, 5, "new");
        QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
        QVERIFY(arrived.wait(10000));
        QVERIFY(!watch->onItsWay(5));
        QCOMPARE(arrived.at(0).at(0).toInt(), 5);
        const auto rows = arrived.at(0).at(1).value<QList<DisplayInfoEntry>>();
        QCOMPARE(rows.size(), 5);
        QCOMPARE(rows.at(0).name, QStringLiteral("new0"));
        QCOMPARE(rows.at(4).name, QStringLiteral("new4"));
        QCOMPARE(rows.at(1).flag, 1);
        QCOMPARE(rows.at(4).id, 1004);

        QTest::qWait(200);
        const auto requests = peer->received_cmd(CMD_DISPLAYLIST);
        QCOMPARE(requests.size(), size_t(1));
        displaylist_data request;
        memcpy(&request, requests[0].packet.data, sizeof(request));
        QCOMPARE(int(request.type), 5);
        QCOMPARE(int(requests[0].packet.length), int(sizeof(displaylist_data)));
        QVERIFY(!watch->request(11));
        QVERIFY(!watch->request(-1));
    }

    // Another list's completion answers nobody's request for this one; the
    // request runs out after the list wait, and the next one is sent.
    void requestRunsOut()
    {
        displayinfo_set_list_wait(300);
        DisplayListWatch *watch = DisplayListWatch::instance();
        QSignalSpy missed(watch, &DisplayListWatch::missed);
        QVERIFY(watch->request(3));
        QCOMPARE(completedBy([&] { storeList(DISPLAYLIST_TASK, 2); }), QList<int>{DISPLAYLIST_TASK});
        QVERIFY(watch->onItsWay(3));
        QVERIFY(missed.wait(10000));
        QCOMPARE(missed.at(0).at(0).toInt(), 3);
        QVERIFY(!watch->onItsWay(3));
        QVERIFY(watch->request(3));
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, 2, 10s));
        QVERIFY(missed.wait(10000));
    }

    // A request is on its way while its answer's chunks keep coming in order:
    // the wait runs from the last chunk taken, so an answer longer than the
    // wait is neither called unanswered nor asked for again, and comes
    // whole. Chunks that do not take the answer further (passed over, no
    // rows, the answer begun again, chunks over rows that came already) do
    // not hold the wait. Chunks are "offset/count" of a list of 217 (7
    // chunks of 31), stored 300 ms apart against a wait of 1500 ms: 2.1 s
    // for 7 chunks. `saidBy`: the chunk before which the request must have
    // been called unanswered (-1: at any time after).
    void chunksKeepRequestOnItsWay_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("saidBy");
        QTest::newRow("in order")
            << QStringList{"0/31", "31/31", "62/31", "93/31", "124/31", "155/31", "186/31"} << true << -1;
        QTest::newRow("passed over after the first")
            << QStringList{"0/31", "62/31", "93/31", "124/31", "155/31", "186/31", "93/31"} << false << -1;
        QTest::newRow("no rows")
            << QStringList{"0/31", "31/0", "31/0", "31/0", "31/0", "31/0", "31/0"} << false << -1;
        QTest::newRow("begun again and again")
            << QStringList{"0/31", "0/31", "0/31", "0/31", "0/31", "0/31", "0/31"} << false << -1;
        // Taken further up to 0.3 s in: unanswered at 1.8 s, while its
        // chunks still come (the 12th is stored at 3.3 s).
        QTest::newRow("begun again, then on in order over the same rows")
            << QStringList{"0/31", "31/31", "0/31", "31/31", "0/31", "31/31",
                           "0/31", "31/31", "0/31", "31/31", "0/31", "31/31"}
            << false << 11;
    }

    void chunksKeepRequestOnItsWay()
    {
        QFETCH(QStringList, chunks);
        QFETCH(bool, answered);
        QFETCH(int, saidBy);
        displayinfo_set_list_wait(1500);
        DisplayListWatch *watch = DisplayListWatch::instance();
        QCoreApplication::sendPostedEvents();
        QTRY_VERIFY_WITH_TIMEOUT(!watch->onItsWay(DISPLAYLIST_TERMINAL), 10000);
        QSignalSpy missed(watch, &DisplayListWatch::missed);
        QSignalSpy arrived(watch, &DisplayListWatch::arrived);
        QVERIFY(watch->request(DISPLAYLIST_TERMINAL));
        int sentAgain = 0;
        int saidBefore = -1;   // the chunk before which it was called unanswered
        for (int i = 0; i < chunks.size(); i++) {
            if (saidBefore < 0 && !missed.isEmpty())
                saidBefore = i;
            const QStringList f = chunks.at(i).split('/');
            displaylist_data chunk =
                serverpeer::make_chunk(DISPLAYLIST_TERMINAL, f.at(1).toInt(), f.at(0).toInt(), 217, "slow");
            QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
            QTest::qWait(300);
            // As a refresh would while the answer comes: asks only when no
            // request is on its way.
            if (answered && arrived.isEmpty() && watch->request(DISPLAYLIST_TERMINAL))
                sentAgain++;
        }
        QCoreApplication::sendPostedEvents();
        if (answered) {
            QCOMPARE(missed.size(), 0);
            QCOMPARE(sentAgain, 0);
            QCOMPARE(arrived.size(), 1);
            QCOMPARE(describe(arrived.at(0).at(1).value<QList<DisplayInfoEntry>>()), QStringLiteral("slow:217"));
            QVERIFY(!watch->onItsWay(DISPLAYLIST_TERMINAL));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(missed.size() == 1, 10000);
            QCOMPARE(arrived.size(), 0);
            if (saidBy >= 0)
                QVERIFY2(saidBefore >= 0 && saidBefore <= saidBy,
                         qPrintable(QStringLiteral("unanswered before chunk %1 (expected by %2)")
                                        .arg(saidBefore).arg(saidBy)));
        }
    }

    // A completion whose word reaches the GUI thread after a newer answer of
    // the same list has begun still hands over the whole answer it told of
    // (the newer one is not whole yet); the newer one, once whole, follows.
    void newerAnswerBegun()
    {
        DisplayListWatch *watch = DisplayListWatch::instance();
        QSignalSpy arrived(watch, &DisplayListWatch::arrived);
        storeList(DISPLAYLIST_TERMINAL, 3, "first");
        displaylist_data partial = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, 31, 0, 40, "second");
        QCOMPARE(displayinfo_store_displaylist(&partial), 1);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(arrived.size(), 1);
        QCOMPARE(describe(arrived.at(0).at(1).value<QList<DisplayInfoEntry>>()), QStringLiteral("first:3"));
        displaylist_data rest = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, 9, 31, 40, "second");
        QCOMPARE(displayinfo_store_displaylist(&rest), 1);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(arrived.size(), 2);
        const auto rows = arrived.at(1).at(1).value<QList<DisplayInfoEntry>>();
        QCOMPARE(rows.size(), 40);
        QCOMPARE(rows.at(39).name, QStringLiteral("second39"));
    }

    // A list is taken from one answer only: an answer begins with its chunk
    // at offset 0 and goes on in order with the same total; a chunk that
    // does not go on with it (another total, a gap, a repeat, no beginning)
    // is never mixed in, and the last whole answer stays readable while the
    // next one is collected. Chunks are "offset/count/total/prefix"; the
    // arrivals are the whole lists handed to the GUI thread, in order.
    void oneAnswerOnly_data()
    {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("arrivals");
        QTest::addColumn<QString>("readable");
        QTest::newRow("older last chunk inside a newer answer")
            << QStringList{"0/31/40/old", "0/31/50/new", "31/9/40/old", "31/19/50/new"}
            << QStringList{"new:50"} << "new:50";
        QTest::newRow("another total")
            << QStringList{"0/31/40/a", "31/9/50/x", "31/9/40/a"} << QStringList{"a:40"} << "a:40";
        QTest::newRow("gap")
            << QStringList{"0/31/93/a", "62/31/93/a", "31/31/93/a", "62/31/93/a"} << QStringList{"a:93"}
            << "a:93";
        QTest::newRow("repeat")
            << QStringList{"0/31/93/a", "31/31/93/a", "31/31/93/x", "62/31/93/a"} << QStringList{"a:93"}
            << "a:93";
        QTest::newRow("broken attempt, then the whole list")
            << QStringList{"0/31/40/broken", "0/31/40/whole", "31/9/40/whole"} << QStringList{"whole:40"}
            << "whole:40";
        QTest::newRow("continuation without its beginning")
            << QStringList{"31/9/40/x"} << QStringList{} << "empty";
        QTest::newRow("last whole list readable while the next is collected")
            << QStringList{"0/3/3/first", "0/31/40/second", "31/5/40/second"} << QStringList{"first:3"}
            << "first:3";
        QTest::newRow("stray chunk, then the next whole list")
            << QStringList{"0/2/2/first", "31/9/40/stray", "0/31/40/next", "31/9/40/next"}
            << QStringList{"first:2", "next:40"} << "next:40";
    }

    void oneAnswerOnly()
    {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, arrivals);
        QFETCH(QString, readable);
        DisplayListWatch *watch = DisplayListWatch::instance();
        DisplayListStore *store = g_global.displayListStore();
        QCoreApplication::sendPostedEvents();
        QSignalSpy arrived(watch, &DisplayListWatch::arrived);
        for (const QString &step : chunks) {
            const QStringList f = step.split('/');
            QCOMPARE(f.size(), 4);
            const QByteArray prefix = f.at(3).toLatin1();
            displaylist_data chunk = serverpeer::make_chunk(DISPLAYLIST_TERMINAL, f.at(1).toInt(), f.at(0).toInt(),
                                                            f.at(2).toInt(), prefix.constData());
            // Every well-formed chunk is accepted as before (the echo goes on).
            QCOMPARE(displayinfo_store_displaylist(&chunk), 1);
            // Each completion reaches the GUI thread before the next chunk,
            // except where the case says the next answer has already begun.
            if (!QByteArray(QTest::currentDataTag()).startsWith("last whole"))
                QCoreApplication::sendPostedEvents();
        }
        QCoreApplication::sendPostedEvents();
        QStringList seen;
        for (const QList<QVariant> &args : arrived) {
            QCOMPARE(args.at(0).toInt(), int(DISPLAYLIST_TERMINAL));
            seen << describe(args.at(1).value<QList<DisplayInfoEntry>>());
        }
        QCOMPARE(seen, arrivals);
        QList<DisplayInfoEntry> rows;
        {
            QMutexLocker lock(&store->mutex);
            displayinfo_copy_rows(store, DISPLAYLIST_TERMINAL, &rows);
        }
        QCOMPARE(describe(rows), readable);
    }

    void formatTaskState()
    {
        char text[32];
        memset(text, 0, sizeof(text));
        QCOMPARE(displayinfo_format_taskstate(text, 3, 25), 1);
        QCOMPARE(QByteArray(text), QByteArray("task?state=3&id=25"));
        memset(text, 0, sizeof(text));
        displayinfo_format_taskstate(text, 3, INT_MIN);
        QCOMPARE(QByteArray(text), QByteArray("task?state=3&id=-2147483648"));
        displayinfo_format_taskstate(text, INT_MIN, INT_MIN);
        QCOMPARE(int(strnlen(text, sizeof(text))), 31);
    }

    // The notification reaches the server's port 8886; a failed send closes
    // the socket and the next notification opens a new one.
    void notification()
    {
        const char text[] = "task?state=3&id=25";
        QCOMPARE(displayinfo_send_to_server(text, int(strlen(text))), 1);
        QVERIFY(peer->wait_tasks(1, 10s));
        QCOMPARE(QByteArray::fromStdString(peer->tasks().at(0).text), QByteArray(text));
        QCOMPARE(peer->tasks().at(0).state, 3);
        QCOMPARE(peer->tasks().at(0).id, 25);

        const int fd = displayinfo_notify_socket();
        QVERIFY(fd >= 0);
        // Make the next send fail: the socket can no longer write.
        sockaddr_in to;
        memset(&to, 0, sizeof(to));
        to.sin_family = AF_INET;
        to.sin_port = htons(DISPLAYINFO_TASK_PORT);
        QCOMPARE(inet_pton(AF_INET, peerIp.c_str(), &to.sin_addr), 1);
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof(to)), 0);
        QCOMPARE(shutdown(fd, SHUT_WR), 0);
        QCOMPARE(displayinfo_send_to_server(text, int(strlen(text))), 0);
        QCOMPARE(displayinfo_notify_socket(), -1);

        const char next[] = "task?state=3&id=26";
        QCOMPARE(displayinfo_send_to_server(next, int(strlen(next))), 1);
        QVERIFY(displayinfo_notify_socket() >= 0);
        QVERIFY(peer->wait_tasks(2, 10s));
        QCOMPARE(peer->tasks().at(1).id, 26);
        QCOMPARE(peer->tasks().size(), size_t(2));
    }

    void notificationToInvalidAddress_data()
    {
        QTest::addColumn<QByteArray>("ip");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("name") << QByteArray("server.local");
        QTest::newRow("octet 256") << QByteArray("127.0.8.256");
        QTest::newRow("three octets") << QByteArray("127.0.8");
    }

    void notificationToInvalidAddress()
    {
        QFETCH(QByteArray, ip);
        displayinfo_set_target(ip);
        const char text[] = "task?state=3&id=1";
        // No target at all is read from the database first; there is none
        // here, and the operator is told.
        BoxRecorder boxes;
        QCOMPARE(displayinfo_send_to_server(text, int(strlen(text))), 0);
        if (ip.isEmpty())
            QCOMPARE(boxes.texts().last(),
                     QStringLiteral("The address of the broadcast server could not be read from the database."));
        else
            QCOMPARE(boxes.count(), 0);
        displayinfo_set_target(peerIp.c_str());
        QCOMPARE(displayinfo_send_to_server(text, int(strlen(text))), 1);
        QVERIFY(peer->wait_tasks(1, 10s));
        QCOMPARE(peer->tasks().size(), size_t(1));
    }

    void wrappers()
    {
        selectlist_data list;
        memset(&list, 0, sizeof(list));
        list.id = 55;
        list.count = 2;
        list.entries[0].id = 3;
        list.entries[1].id = 4;
        QCOMPARE(displayinfo_send_selectlist(SELECT_SEEKCALL, &list), 1);
        QCOMPARE(displayinfo_request_speech(25), 1);
        QVERIFY(peer->wait_cmd(CMD_SELECTITEM, 2, 10s));
        const auto sent = peer->received_cmd(CMD_SELECTITEM);

        selectlist_data seek;
        memcpy(&seek, sent[0].packet.data, sizeof(seek));
        QCOMPARE(seek.type, SELECT_SEEKCALL);
        QCOMPARE(seek.id, -1);
        QCOMPARE(seek.count, 2);
        QCOMPARE(seek.entries[1].id, 4);
        QCOMPARE(int(sent[0].packet.length), 16 + 2 * 8);

        selectlist_data speech;
        memcpy(&speech, sent[1].packet.data, sizeof(speech));
        QCOMPARE(speech.type, SELECT_SPEECH);
        QCOMPARE(speech.id, 25);
        QCOMPARE(speech.count, 0);
        uint8_t code = 0;
        memcpy(&code, sent[1].packet.data + 16, 1);
        QCOMPARE(int(code), 4);
        QCOMPARE(speech.entries[0].id, 25);

        QCOMPARE(displayinfo_stop_call(), 1);
        QCOMPARE(displayinfo_stop_speech(), 1);
        QCOMPARE(displayinfo_dummy(), 0);
    }
};

QTEST_MAIN(TestDisplayInfo)
#include "test_displayinfo.moc"
