// Task list page against the real terminal core and the broadcast-server
// peer: the table filled from display list 1, the stop request and the task
// monitor with its terminal chooser, as the peer receives them.
#include <QtTest>

#include "displayinfo.h"
#include "displaylistfeed.h"
#include "qglobal.h"
#include "qtablefileitem.h"
#include "qtasklistpage.h"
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
#include <QScopeGuard>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>

#include <cstring>
#include <functional>

using namespace std::chrono_literals;

static const char *const PEER_IP = "127.0.8.3";

static std::vector<serverpeer::Item> makeItems(int n, const char *prefix, int firstid = 100)
{
    std::vector<serverpeer::Item> items;
    for (int i = 0; i < n; i++) {
        serverpeer::Item item;
        item.name = std::string(prefix) + std::to_string(i);
        item.flag = static_cast<uint8_t>(i % 3 == 2 ? 0xFE : 0);
        item.id = firstid + i;
        items.push_back(item);
    }
    return items;
}

static int invokeInt(QObject *object, const char *slot)
{
    int result = -1;
    QMetaObject::invokeMethod(object, slot, Qt::DirectConnection, Q_RETURN_ARG(int, result));
    return result;
}

class TestTaskList : public QObject
{
    Q_OBJECT

private:
    QtCoreSetup core;
    serverpeer::Peer *peer = nullptr;   // core's peer
    QTaskListPage *page = nullptr;

    QTableView *table() { return page->findChild<QTableView *>(); }
    QStandardItemModel *model() { return qobject_cast<QStandardItemModel *>(table()->model()); }
    // A refresh, and its list in (or its wait run out).
    bool refreshed()
    {
        page->refresh();
        return feedSettled(page->feed());
    }
    QStringList names()
    {
        QStringList out;
        for (int r = 0; r < model()->rowCount(); r++)
            out << model()->item(r)->text();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(core.startWithPeer(PEER_IP), qPrintable(core.error()));
        peer = core.peer();

        page = new QTaskListPage();
    }

    void cleanupTestCase()
    {
        delete page;
        core.stop();
        peer = nullptr;
    }

    void init()
    {
        displayinfo_set_list_wait(5000);
        peer->set_list_state(DISPLAYLIST_TASK, 0);
        peer->set_list_state(DISPLAYLIST_TERMINAL, 0);
        peer->set_serve_lists(true);
        peer->clear();
        table()->clearSelection();   // a refresh keeps a selection: none carries over
    }

    // 40 tasks arrive in two chunks and all show, flags widened with their sign.
    void fortyTasksInTwoChunks()
    {
        peer->set_list(DISPLAYLIST_TASK, makeItems(40, "task"));
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 40);
        QCOMPARE(model()->item(0)->text(), QStringLiteral("task0"));
        QCOMPARE(model()->item(39)->text(), QStringLiteral("task39"));
        const QTableFileItem *item = dynamic_cast<QTableFileItem *>(model()->item(2));
        QVERIFY(item != nullptr);
        QCOMPARE(item->id, 102);
        QCOMPARE(item->flag, -2);
        QVERIFY(!item->isEditable());
        QCOMPARE(peer->chunks_sent(), size_t(2));
        QCOMPARE(peer->count_cmd(CMD_DISPLAYLIST), size_t(2));   // request and one echo
    }

    void emptyAndShrinkingLists()
    {
        peer->set_list(DISPLAYLIST_TASK, makeItems(10, "a"));
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 10);
        peer->set_list(DISPLAYLIST_TASK, makeItems(5, "b"));
        QVERIFY(refreshed());
        QCOMPARE(names(), QStringList({"b0", "b1", "b2", "b3", "b4"}));
        peer->set_list(DISPLAYLIST_TASK, {});
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 0);
    }

    // No usable answer within the wait: the table keeps its rows and the
    // page says that the server did not answer.
    void noReply()
    {
        peer->set_list(DISPLAYLIST_TASK, makeItems(3, "x"));
        QVERIFY(refreshed());
        QCOMPARE(model()->rowCount(), 3);
        QLabel *note = page->findChild<QLabel *>(QStringLiteral("listnote"));
        QVERIFY(note != nullptr && note->isHidden());
        peer->set_list_state(DISPLAYLIST_TASK, 5);   // every chunk carries an error code
        displayinfo_set_list_wait(300);
        QVERIFY(refreshed());
        QCOMPARE(names(), QStringList({"x0", "x1", "x2"}));
        QVERIFY(!note->isHidden());
        QVERIFY(page->feed()->unanswered());
    }

    // A refresh keeps the operator's selection on the same task (by its
    // id), wherever the task now stands in the list; a task gone from the
    // list loses it. A stop pressed after the refresh stops the chosen task.
    void refreshKeepsSelection_data()
    {
        QTest::addColumn<QList<int>>("after");     // ids of the list after the refresh (makeItems: 100 + n)
        QTest::addColumn<int>("selectedRow");      // row selected after it; -1 none
        QTest::newRow("same list") << QList<int>{100, 101, 102} << 1;
        QTest::newRow("rows before it") << QList<int>{103, 104, 100, 101, 102} << 3;
        QTest::newRow("rows before it gone") << QList<int>{101, 102} << 0;
        QTest::newRow("the task gone") << QList<int>{100, 102} << -1;
    }
    void refreshKeepsSelection()
    {
        QFETCH(QList<int>, after);
        QFETCH(int, selectedRow);
        BoxRecorder boxes;
        const std::vector<serverpeer::Item> all = makeItems(5, "s");
        peer->set_list(DISPLAYLIST_TASK, {all[0], all[1], all[2]});
        QVERIFY(refreshed());
        table()->selectRow(1);   // s1, id 101
        std::vector<serverpeer::Item> next;
        for (int id : after)
            next.push_back(all[static_cast<size_t>(id - 100)]);
        peer->set_list(DISPLAYLIST_TASK, next);
        QVERIFY(refreshed());
        QVERIFY(refreshed());
        const QModelIndexList rows = table()->selectionModel()->selectedRows();
        if (selectedRow < 0) {
            QVERIFY(rows.isEmpty());
            QCOMPARE(page->slotstoptaskbtclicked(), 0);
            QCOMPARE(boxes.texts(), QStringList{"Please select a task!"});
            QCOMPARE(peer->count_cmd(CMD_SYNC), size_t(0));
            return;
        }
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().row(), selectedRow);
        QCOMPARE(table()->currentIndex().row(), selectedRow);
        QCOMPARE(page->slotstoptaskbtclicked(), 1);
        QVERIFY(peer->wait_cmd(CMD_SYNC, 1, 10s));
        taskctrl_data ctrl;
        memcpy(&ctrl, peer->received_cmd(CMD_SYNC)[0].packet.data, sizeof(ctrl));
        QCOMPARE(ctrl.id, 101);
        QCOMPARE(boxes.count(), 0);
    }

    // The stand-in server ends a stopped task: the next list no longer
    // holds it, and the row goes; the stop waits to be written where the
    // tasks are kept. A task started again (its notification) is listed
    // again.
    void standInEndsStoppedTask()
    {
        BoxRecorder boxes;
        peer->set_end_tasks(true);
        const auto restore = qScopeGuard([this] { peer->set_end_tasks(false); });
        peer->set_list(DISPLAYLIST_TASK, makeItems(3, "end"));
        QVERIFY(refreshed());
        table()->selectRow(1);
        QCOMPARE(page->slotstoptaskbtclicked(), 1);
        QVERIFY(peer->wait_cmd(CMD_SYNC, 1, 10s));
        QTRY_COMPARE_WITH_TIMEOUT(peer->list(DISPLAYLIST_TASK).size(), size_t(2), 10000);
        QVERIFY(refreshed());
        QCOMPARE(names(), QStringList({"end0", "end2"}));
        QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
        // Whoever keeps the tasks still lists it: the stop not yet written wins.
        peer->set_list(DISPLAYLIST_TASK, makeItems(3, "end"));
        QCOMPARE(peer->list(DISPLAYLIST_TASK).size(), size_t(2));
        QCOMPARE(peer->take_task_stops(), std::vector<int32_t>{101});
        QVERIFY(peer->take_task_stops().empty());
        peer->set_list(DISPLAYLIST_TASK, makeItems(3, "end"));   // started again
        QVERIFY(refreshed());
        QCOMPARE(names(), QStringList({"end0", "end1", "end2"}));
        QCOMPARE(boxes.count(), 0);
    }

    void stopTask()
    {
        BoxRecorder boxes;
        peer->set_list(DISPLAYLIST_TASK, makeItems(4, "stop"));
        QVERIFY(refreshed());
        QCOMPARE(page->slotstoptaskbtclicked(), 0);
        QCOMPARE(boxes.texts(), QStringList{"Please select a task!"});
        QCOMPARE(boxes.at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(peer->count_cmd(CMD_SYNC), size_t(0));

        table()->selectRow(2);
        QCOMPARE(page->slotstoptaskbtclicked(), 1);
        QCOMPARE(names(), QStringList({"stop0", "stop1", "stop2 (stopping)", "stop3"}));
        QVERIFY(peer->wait_cmd(CMD_SYNC, 1, 10s));
        const auto sent = peer->received_cmd(CMD_SYNC);
        QCOMPARE(int(sent[0].packet.length), int(sizeof(taskctrl_data)));
        taskctrl_data ctrl;
        memcpy(&ctrl, sent[0].packet.data, sizeof(ctrl));
        QCOMPARE(ctrl.ctrl, TASKCTRL_STOP);
        QCOMPARE(ctrl.id, 102);
        QCOMPARE(ctrl.args, 0);
        QCOMPARE(ctrl.value, -2);
        QCOMPARE(boxes.count(), 1);
        QVERIFY(g_global.displayListStore()->mutex.tryLock());
        g_global.displayListStore()->mutex.unlock();
    }

    // A stopped task stays, marked as stopping, until the server drops it.
    // While the server is silent the row stays marked (under the note that
    // the server did not answer); a list asked for before the stop cannot
    // answer it and leaves the mark; a list asked for after the stop that
    // still holds the task shows it as the server says, without the mark; a
    // list without the task takes its row away.
    void stoppedTaskStaysUntilDropped()
    {
        BoxRecorder boxes;
        peer->set_list(DISPLAYLIST_TASK, makeItems(3, "run"));
        QVERIFY(refreshed());
        QCOMPARE(names(), QStringList({"run0", "run1", "run2"}));

        // The server falls silent; the operator stops run1.
        peer->set_serve_lists(false);
        table()->selectRow(1);
        QCOMPARE(page->slotstoptaskbtclicked(), 1);
        QVERIFY(peer->wait_cmd(CMD_SYNC, 1, 10s));
        QCOMPARE(names(), QStringList({"run0", "run1 (stopping)", "run2"}));
        displayinfo_set_list_wait(300);
        QVERIFY(refreshed());
        QVERIFY(page->feed()->unanswered());
        QCOMPARE(names(), QStringList({"run0", "run1 (stopping)", "run2"}));
        displayinfo_set_list_wait(5000);

        // The server answers again and still runs both tasks. run0 is
        // stopped while the request for that answer is on its way.
        peer->set_serve_lists(true);
        page->refresh();
        table()->selectRow(0);
        QCOMPARE(page->slotstoptaskbtclicked(), 1);
        QCOMPARE(names(), QStringList({"run0 (stopping)", "run1 (stopping)", "run2"}));
        QVERIFY(feedSettled(page->feed()));
        QVERIFY(!page->feed()->unanswered());
        QCOMPARE(names(), QStringList({"run0 (stopping)", "run1", "run2"}));

        // The server dropped run0.
        peer->set_list(DISPLAYLIST_TASK, {makeItems(3, "run")[1], makeItems(3, "run")[2]});
        QVERIFY(refreshed());
        QCOMPARE(names(), QStringList({"run1", "run2"}));
        QCOMPARE(boxes.count(), 0);
    }

    void monitorWithoutSelection()
    {
        BoxRecorder boxes;
        peer->set_list(DISPLAYLIST_TASK, makeItems(2, "m"));
        QVERIFY(refreshed());
        QCOMPARE(page->slotstartmonitorbtclicked(), 0);
        QCOMPARE(boxes.texts(), QStringList{"Please select a task!"});
        QVERIFY(page->findChild<QTerminalListWidget *>() == nullptr);
    }

    // The chosen terminals go out in the chooser's selection order, with the
    // task's id; the page does not refresh while the chooser is open.
    void taskMonitor()
    {
        BoxRecorder boxes;
        peer->set_list(DISPLAYLIST_TASK, makeItems(3, "task", 500));
        peer->set_list(DISPLAYLIST_TERMINAL, makeItems(6, "term", 10));
        QVERIFY(refreshed());
        table()->selectRow(1);

        bool storeFree = false;
        size_t requestsDuringChooser = 0;
        whenChooserOpen(page, [&](QTerminalListWidget *chooser) {
            QVERIFY(feedSettled(chooser->feed()));
            QCOMPARE(chooser->model()->rowCount(), 6);
            QCOMPARE(chooser->model()->item(2)->foreground().color(), QColor(Qt::red));
            storeFree = g_global.displayListStore()->mutex.tryLock();
            if (storeFree)
                g_global.displayListStore()->mutex.unlock();
            const size_t before = peer->count_cmd(CMD_DISPLAYLIST);
            page->refresh();   // does nothing while the chooser is open
            requestsDuringChooser = peer->count_cmd(CMD_DISPLAYLIST) - before;
            selectRows(chooser->table(), {4, 0, 3});
            QCOMPARE(invokeInt(chooser, "slotcomfirmbtclicked"), 1);
        });
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        QVERIFY(storeFree);
        QCOMPARE(requestsDuringChooser, size_t(0));
        QVERIFY(page->findChild<QTerminalListWidget *>() == nullptr);
        QCOMPARE(boxes.count(), 0);

        QVERIFY(peer->wait_cmd(CMD_SELECTITEM, 1, 10s));
        const auto sent = peer->received_cmd(CMD_SELECTITEM);
        selectlist_data list;
        memcpy(&list, sent[0].packet.data, sizeof(list));
        QCOMPARE(list.type, SELECT_TASKMONITOR);
        QCOMPARE(list.id, 501);
        QCOMPARE(list.count, 3);
        QCOMPARE(list.entries[0].id, 14);
        QCOMPARE(list.entries[1].id, 10);
        QCOMPARE(list.entries[2].id, 13);
        QCOMPARE(int(sent[0].packet.length), 16 + 3 * 8);

        // Refreshes work again once the chooser has closed.
        const size_t before = peer->count_cmd(CMD_DISPLAYLIST);
        page->refresh();
        QVERIFY(peer->wait_cmd(CMD_DISPLAYLIST, before + 1, 10s));
        QVERIFY(feedSettled(page->feed()));
    }

    void taskMonitorCancelled()
    {
        peer->set_list(DISPLAYLIST_TASK, makeItems(2, "task"));
        peer->set_list(DISPLAYLIST_TERMINAL, makeItems(2, "term"));
        QVERIFY(refreshed());
        table()->selectRow(0);
        whenChooserOpen(page, [](QTerminalListWidget *chooser) {
            selectRows(chooser->table(), {0});
            chooser->reject();
        });
        QCOMPARE(page->slotstartmonitorbtclicked(), 1);
        QCOMPARE(peer->count_cmd(CMD_SELECTITEM), size_t(0));
    }

    void taskTypeNames()
    {
        QStandardItem item(QStringLiteral("keep"));
        page->taskTypeName(&item, 7);
        QCOMPARE(item.text(), QStringLiteral("emgtask"));
        page->taskTypeName(&item, 1);
        QCOMPARE(item.text(), QStringLiteral("belltask"));
        page->taskTypeName(&item, 8);
        QCOMPARE(item.text(), QStringLiteral("belltask"));
        page->taskTypeName(&item, 0);
        QCOMPARE(item.text(), QStringLiteral("belltask"));
    }
};

QTEST_MAIN(TestTaskList)
#include "test_tasklist.moc"
