// Terminal information page and the terminal chooser against the real
// terminal core and the broadcast-server peer: display list 7 with busy
// terminals in red, the terminal monitor as the peer receives it, and the
// chooser's checks.
#include <QtTest>

#include "displayinfo.h"
#include "displaylistfeed.h"
#include "qglobal.h"
#include "qtablefileitem.h"
#include "qterminalinfopage.h"
#include "qterminallistwidget.h"
#include "core/cmdpacket.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/pthreadmgr.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_coresetup.h"
#include "support/qt_pagesteps.h"
#include "support/serverpeer.h"

#include <QLabel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>

#include <cstring>
#include <functional>

using namespace std::chrono_literals;

// Address handed to core.startWithPeer, which starts the broadcast-server peer the page and
// chooser read their terminal lists from.
static const char *const PEER_IP = "127.0.8.4";

// Terminals t0..t(n-1) with ids firstid.., the ones listed in `busy` busy.
static std::vector<serverpeer::Item> makeTerminals(int n, const QList<int> &busy = {}, int firstid = 10)
{
    std::vector<serverpeer::Item> items;
    for (int i = 0; i < n; i++) {
        serverpeer::Item item;
        item.name = "t" + std::to_string(i);
        // A busy terminal at an odd index gets flag 0x80 and one at an even index gets 1, so both
        // a high-bit byte and a small one are tested. With busy {3, 32}, t3 carries 0x80 (the page
        // reads it back as -128) and t32 carries 1.
        item.flag = busy.contains(i) ? (i % 2 ? 0x80 : 1) : 0;
        // Ids run on from firstid. For example, firstid 8 with n 5 gives t0..t4 the ids 8..12.
        item.id = firstid + i;
        items.push_back(item);
    }
    return items;
}

// Calls the chooser's confirm slot by name. DirectConnection makes it run at once on this thread
// and hands back the slot's int. -1 stays only if the invocation itself fails.
static int confirm(QTerminalListWidget *chooser)
{
    int result = -1;
    QMetaObject::invokeMethod(chooser, "slotcomfirmbtclicked", Qt::DirectConnection, Q_RETURN_ARG(int, result));
    return result;
}

class TestTerminalInfo : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase and shared by every test function, like the page below, so init
    // has to reset what tests leave behind.
    QtCoreSetup core;
    serverpeer::Peer *peer = nullptr;   // core's peer
    QTerminalInfoPage *page = nullptr;

    QTableView *table() { return page->findChild<QTableView *>(); }
    QStandardItemModel *model() { return qobject_cast<QStandardItemModel *>(table()->model()); }
    // A refresh, and its list in (or its wait run out).
    bool refreshed()
    {
        // The result is false when the page's feed does not settle in time. Callers wrap it in
        // QVERIFY so a stalled list fails the test instead of leaving stale rows.
        page->refresh();
        return feedSettled(page->feed());
    }

    // Waits up to 10 s for `expected` CMD_SELECTITEM commands at the peer, then decodes the newest
    // one. On a timeout it returns the zeroed struct, so checks on type, id or count fail instead
    // of reading leftovers.
    selectlist_data lastSelectList(size_t expected)
    {
        selectlist_data list;
        memset(&list, 0, sizeof(list));
        if (!peer->wait_cmd(CMD_SELECTITEM, expected, 10s))
            return list;
        const auto sent = peer->received_cmd(CMD_SELECTITEM);
        // Copies a whole selectlist_data whatever the packet's length. Tests check the length
        // separately.
        memcpy(&list, sent.back().packet.data, sizeof(list));
        return list;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(core.startWithPeer(PEER_IP), qPrintable(core.error()));
        peer = core.peer();

        page = new QTerminalInfoPage();
    }

    void cleanupTestCase()
    {
        delete page;
        core.stop();
        peer = nullptr;
    }

    void init()
    {
        // Tests for an unanswered list lower the wait to 300 ms. This puts it back to 5000 ms so
        // later lists are not cut short.
        displayinfo_set_list_wait(5000);
        // State 5, set by the no-answer tests, goes back to 0 so each test starts with a peer that
        // answers.
        peer->set_list_state(DISPLAYLIST_TERMINAL, 0);
        // Forgets the commands already received, so count_cmd and lastSelectList only see this
        // test's packets.
        peer->clear();
        table()->clearSelection();   // a refresh keeps a selection: none carries over
    }

    // A refresh keeps the operator's terminal selected (by its id) wherever
    // it now stands; a terminal gone from the list loses the selection. The
    // monitor pressed after the refresh monitors the chosen terminal.
    void refreshKeepsSelection_data()
    {
        QTest::addColumn<int>("first");         // first id of the list after the refresh (5 terminals)
        QTest::addColumn<int>("selectedRow");   // row selected after it; -1 none
        // The selected terminal 12 is row 2 of ids 10..14. It is row 4 of ids 8..12 ("moved
        // down"), and absent from ids 13..17 ("gone").
        QTest::newRow("same list") << 10 << 2;
        QTest::newRow("moved down") << 8 << 4;
        QTest::newRow("gone") << 13 << -1;
    }
    void refreshKeepsSelection()
    {
        QFETCH(int, first);
        QFETCH(int, selectedRow);
        BoxRecorder boxes;
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(5));
        QVERIFY(refreshed());
        table()->selectRow(2);   // terminal 12
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(5, {}, first));
        // A second refresh of the unchanged list checks that the kept selection survives another
        // round too, not only the first one.
        QVERIFY(refreshed());
        QVERIFY(refreshed());
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        if (selectedRow < 0) {
            QVERIFY(rows.isEmpty());
            // With the selection lost, the press refuses with a box and opens no chooser.
            QCOMPARE(page->slotstartmonitorbtclicked(), 0);
            QCOMPARE(boxes.texts(), QStringList{"Please select a terminal!"});
            return;
        }
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row(), selectedRow);
        whenChooserOpen(page, [&](QTerminalListWidget *chooser) {
            QVERIFY(feedSettled(chooser->feed()));
            // Row 0 of the chooser is the first terminal of the current list. It is never 12 in
            // the kept cases, so the order carries one listener and keeps id 12 as the monitored
            // one.
            selectRows(chooser->table(), {0});
            QCOMPARE(confirm(chooser), 1);
        });
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        QCOMPARE(lastSelectList(1).id, 12);
        QCOMPARE(boxes.count(), 0);
    }

    // 40 terminals in two chunks; busy ones (any nonzero flag, negative
    // bytes included) in red.
    void fortyTerminals()
    {
        // Busy rows 3 (odd, flag 0x80) and 32 (even, flag 1) cover both flag forms. With 40 rows
        // they also fall in different chunks.
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(40, {3, 32}));
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 40);
        QCOMPARE(peer->chunks_sent(), size_t(2));
        for (int r = 0; r < 40; r++) {
            const QTableFileItem *item = dynamic_cast<QTableFileItem *>(model()->item(r));
            QVERIFY(item != nullptr);
            QCOMPARE(item->text(), QStringLiteral("t%1").arg(r));
            QCOMPARE(item->id, 10 + r);
            const bool busy = r == 3 || r == 32;
            QCOMPARE(item->flag != 0, busy);
            // Only busy rows set a foreground. Free rows keep the view's default colour.
            QCOMPARE(item->data(Qt::ForegroundRole).isValid(), busy);
            if (busy)
                QCOMPARE(item->foreground().color(), QColor(Qt::red));
        }
        QCOMPARE(dynamic_cast<QTableFileItem *>(model()->item(3))->flag, -128);
        QCOMPARE(dynamic_cast<QTableFileItem *>(model()->item(32))->flag, 1);
    }

    void emptyShrinkingAndMissingLists()
    {
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(10));
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 10);
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(5));
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 5);
        peer->set_list(DISPLAYLIST_TERMINAL, {});
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 0);

        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(2));
        QVERIFY(refreshed());
        // No answer: the rows stay, and the page says so.
        peer->set_list_state(DISPLAYLIST_TERMINAL, 5);
        displayinfo_set_list_wait(300);
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 2);
        QLabel *note = page->findChild<QLabel *>(QStringLiteral("listnote"));
        QVERIFY(note != nullptr && !note->isHidden());
    }

    void monitorRefusals()
    {
        BoxRecorder boxes;
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(4, {1, 2}));
        QVERIFY(refreshed());
        // The first press has no selection. Rows 1 (flag 0x80) and 2 (flag 1) are both busy and
        // each gives a Warning box. Busy is refused whichever flag form it has.
        QCOMPARE(page->slotstartmonitorbtclicked(), 0);
        table()->selectRow(1);
        QCOMPARE(page->slotstartmonitorbtclicked(), 0);
        table()->selectRow(2);
        QCOMPARE(page->slotstartmonitorbtclicked(), 0);
        QCOMPARE(boxes.texts(), QStringList({"Please select a terminal!", "Terminal is busy!",
                                             "Terminal is busy!"}));
        QCOMPARE(boxes.at(1).icon, int(QMessageBox::Warning));
        // Refused presses create no chooser and send nothing to the peer.
        QVERIFY(page->findChild<QTerminalListWidget *>() == nullptr);
        QCOMPARE(peer->count_cmd(CMD_SELECTITEM), size_t(0));
    }

    // The monitored terminal itself is left out of its listeners; with no
    // listener left the list still goes out, with count 0.
    void terminalMonitor()
    {
        BoxRecorder boxes;
        // Terminal t4 (id 14) is busy, with flag 1.
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(5, {4}));
        QVERIFY(refreshed());
        table()->selectRow(2);   // terminal 12

        bool storeFree = false;
        whenChooserOpen(page, [&](QTerminalListWidget *chooser) {
            QVERIFY(feedSettled(chooser->feed()));
            QCOMPARE(chooser->model()->rowCount(), 5);
            // Checks that the display-list store's mutex is free while the chooser is open. The
            // unlock straight after a successful tryLock leaves the mutex as it was found.
            storeFree = g_global.displayListStore()->mutex.tryLock();
            if (storeFree)
                g_global.displayListStore()->mutex.unlock();
            // Rows 3, 2, 0 are ids 13, 12, 10. Id 12 is the monitored terminal and is dropped, so
            // the entries are 13 then 10, in the order of selection.
            selectRows(chooser->table(), {3, 2, 0});
            QCOMPARE(confirm(chooser), 1);
        });
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        QVERIFY(storeFree);
        selectlist_data list = lastSelectList(1);
        QCOMPARE(list.type, SELECT_TERMINALMONITOR);
        QCOMPARE(list.id, 12);
        QCOMPARE(list.count, 2);
        QCOMPARE(list.entries[0].id, 13);
        QCOMPARE(list.entries[1].id, 10);

        QVERIFY(refreshed());
        table()->selectRow(0);
        whenChooserOpen(page, [&](QTerminalListWidget *chooser) {
            QVERIFY(feedSettled(chooser->feed()));
            // The monitored terminal is row 0 (id 10), and it is also the only listener chosen. It
            // is dropped, so the order goes out with count 0.
            selectRows(chooser->table(), {0});
            QCOMPARE(confirm(chooser), 1);
        });
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        list = lastSelectList(2);
        QCOMPARE(list.type, SELECT_TERMINALMONITOR);
        QCOMPARE(list.id, 10);
        QCOMPARE(list.count, 0);
        // An order with no entries is 16 bytes long. Each entry adds 8, as the 172-listener order
        // below shows.
        QCOMPARE(int(peer->received_cmd(CMD_SELECTITEM).back().packet.length), 16);
        QCOMPARE(boxes.count(), 0);
    }

    // The chooser's own checks keep it open with its selection; 172
    // listeners pass, 173 do not.
    void chooserChecks()
    {
        BoxRecorder boxes;
        // 180 terminals; only t175 is busy (odd index, flag 0x80). The monitored terminal is row
        // 0, id 10.
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(180, {175}));
        QVERIFY(refreshed());
        table()->selectRow(0);

        QStringList seen;
        whenChooserOpen(page, [&](QTerminalListWidget *chooser) {
            QVERIFY(feedSettled(chooser->feed()));
            QCOMPARE(chooser->model()->rowCount(), 180);
            // Nothing is selected yet, so "Please select one file at least!" appears and the
            // dialog stays open.
            QCOMPARE(confirm(chooser), 0);
            QList<int> rows;
            for (int r = 1; r <= 173; r++)
                rows << r;
            selectRows(chooser->table(), rows);
            // Rows 1..173 make 173 listeners, one over the limit, so "Out of max numbers!" appears
            // and the selection is left untouched.
            QCOMPARE(confirm(chooser), 0);
            QCOMPARE(chooser->table()->selectionModel()->selectedRows().size(), 173);
            chooser->table()->selectionModel()->select(chooser->model()->index(173, 0),
                                                        QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            // Adding the busy row after dropping row 173 brings the count back to 173. The test
            // expects the limit message again, not the busy one.
            selectRows(chooser->table(), {175});
            QCOMPARE(chooser->table()->selectionModel()->selectedRows().size(), 173);
            QCOMPARE(confirm(chooser), 0);
            chooser->table()->selectionModel()->select(chooser->model()->index(175, 0),
                                                        QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
            QCOMPARE(chooser->table()->selectionModel()->selectedRows().size(), 172);
            QVERIFY(chooser->isVisible());
            // With exactly 172 free listeners the chooser accepts.
            QCOMPARE(confirm(chooser), 1);
        });
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        QCOMPARE(boxes.texts(), QStringList({"Please select one file at least!", "Out of max numbers!",
                                             "Out of max numbers!"}));
        for (const RecordedBox &box : boxes.boxes)
            QCOMPARE(box.icon, int(QMessageBox::Critical));

        selectlist_data list = lastSelectList(1);
        QCOMPARE(list.count, 172);
        QCOMPARE(list.entries[0].id, 11);
        // The listeners are rows 1..172, ids 11..182, kept in row order.
        QCOMPARE(list.entries[171].id, 10 + 172);
        // 16 + 172 * 8 = 1392 bytes.
        QCOMPARE(int(peer->received_cmd(CMD_SELECTITEM).back().packet.length), 16 + 172 * 8);
    }

    void chooserRefusesBusyListener()
    {
        BoxRecorder boxes;
        // Only t2 (id 12) is busy, with flag 1.
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(3, {2}));
        QVERIFY(refreshed());
        table()->selectRow(0);
        whenChooserOpen(page, [&](QTerminalListWidget *chooser) {
            QVERIFY(feedSettled(chooser->feed()));
            selectRows(chooser->table(), {1, 2});
            // The chooser's busy refusal is a Critical box, where the page's is a Warning. The
            // dialog keeps both selected rows.
            QCOMPARE(confirm(chooser), 0);
            QCOMPARE(chooser->table()->selectionModel()->selectedRows().size(), 2);
            chooser->reject();
        });
        // The press reports 1 even though the chooser was rejected. No CMD_SELECTITEM goes out.
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        QCOMPARE(boxes.texts(), QStringList{"Terminal is busy!"});
        QCOMPARE(boxes.at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(peer->count_cmd(CMD_SELECTITEM), size_t(0));
    }

    // No answer: the chooser opens empty, says the server did not answer,
    // and confirming it is refused.
    void chooserWithoutAnswer()
    {
        BoxRecorder boxes;
        peer->set_list(DISPLAYLIST_TERMINAL, makeTerminals(2));
        QVERIFY(refreshed());
        table()->selectRow(1);
        peer->set_list_state(DISPLAYLIST_TERMINAL, 5);
        displayinfo_set_list_wait(300);
        whenChooserOpen(page, [&](QTerminalListWidget *chooser) {
            // Checked both before and after the feed settles: an unanswered list never fills the
            // chooser with earlier rows.
            QCOMPARE(chooser->model()->rowCount(), 0);
            QVERIFY(feedSettled(chooser->feed()));
            QCOMPARE(chooser->model()->rowCount(), 0);
            QLabel *note = chooser->findChild<QLabel *>(QStringLiteral("listnote"));
            QVERIFY(note != nullptr && !note->isHidden());
            // An empty chooser refuses to confirm with the "select one" box.
            QCOMPARE(confirm(chooser), 0);
            chooser->reject();
        });
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        QCOMPARE(boxes.texts(), QStringList{"Please select one file at least!"});
    }
};

QTEST_MAIN(TestTerminalInfo)
#include "test_terminalinfo.moc"
