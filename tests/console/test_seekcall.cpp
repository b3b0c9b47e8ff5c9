// Seek call page against the test database (the terminal selector), the
// real terminal core and the broadcast-server peer: the select lists that
// reach the server and their types, select all and cancel all, and stop.
#include <QtTest>

#include "displayinfo.h"
#include "qglobal.h"
#include "qmainpage.h"
#include "qseekcallpage.h"
#include "qspeechpage.h"
#include "qtabterminalinfo.h"
#include "core/cmdpacket.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "platform/pthreadmgr.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_coresetup.h"
#include "support/qt_dbfixture.h"
#include "support/serverpeer.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>

#include <algorithm>
#include <cstring>

using namespace std::chrono_literals;

static const char *const PEER_IP = "127.0.8.5";

class TestSeekCall : public QObject
{
    Q_OBJECT

private:
    QtCoreSetup core;
    QtDbFixture db;
    serverpeer::Peer *peer = nullptr;   // core's peer
    QSeekCallPage *page = nullptr;

    int invoke(const char *slot)
    {
        int result = -1;
        QMetaObject::invokeMethod(page, slot, Qt::DirectConnection, Q_RETURN_ARG(int, result));
        return result;
    }

    // Terminals 1..online+offline; every `offlineEvery`-th one offline
    // while offline ones remain, the rest online.
    bool loadTerminals(int online, int offline, QList<int> *onlineIds)
    {
        QByteArray sql = "INSERT INTO terminal (id, terminalname, netstate, devicestate, taskstate, typeid) VALUES ";
        int id = 1;
        int on = 0, off = 0;
        while (on < online || off < offline) {
            const bool isOnline = off >= offline || (on < online && id % 3 != 0);
            if (id > 1)
                sql += ",";
            sql += QStringLiteral("(%1,'term%1',%2,1,0,1)").arg(id).arg(isOnline ? 1 : 0).toUtf8();
            if (isOnline) {
                onlineIds->append(id);
                on++;
            } else {
                off++;
            }
            id++;
        }
        return id == 1 || db.exec(sql);
    }

    void newSelector()
    {
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = new QTabTerminalInfo();
    }

    // Every select list sent so far: the marker (a task control sent after
    // the call) arrives after them on the same socket.
    std::vector<selectlist_data> sentLists()
    {
        std::vector<selectlist_data> lists;
        udpclient_send_taskctrl(TASKCTRL_STOP, 99999, 0, 0);
        if (!peer->wait_cmd(CMD_SYNC, 1, 10s))
            return lists;
        for (const auto &r : peer->received_cmd(CMD_SELECTITEM)) {
            selectlist_data list;
            memset(&list, 0, sizeof(list));
            memcpy(&list, r.packet.data, qMin<size_t>(sizeof(list), r.packet.length));
            if (int(r.packet.length) != 16 + 8 * list.count)
                list.count = -1;
            lists.push_back(list);
        }
        return lists;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(core.startWithPeer(PEER_IP), qPrintable(core.error()));
        peer = core.peer();

        page = new QSeekCallPage();
    }

    void cleanupTestCase()
    {
        delete page;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        core.stop();
        peer = nullptr;
    }

    void init()
    {
        QVERIFY2(db.reload(false), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        peer->clear();
    }

    void seekCall_data()
    {
        QTest::addColumn<int>("online");
        QTest::addColumn<int>("offline");
        QTest::newRow("none online") << 0 << 4;
        QTest::newRow("1") << 1 << 2;
        QTest::newRow("173") << 173 << 20;
        QTest::newRow("174") << 174 << 5;
        QTest::newRow("346") << 346 << 30;
    }

    // N online selected terminals leave in ceil(N / 173) lists, the first of
    // type SELECT_SEEKCALL and the later ones SELECT_SEEKCALL_NEXT; offline
    // terminals are left out without a message. When none of the selected
    // terminals is online, nothing is sent, the operator is told and the
    // start fails.
    void seekCall()
    {
        QFETCH(int, online);
        QFETCH(int, offline);
        BoxRecorder boxes;
        QList<int> onlineIds;
        QVERIFY(loadTerminals(online, offline, &onlineIds));
        newSelector();
        QCOMPARE(invoke("slotselectallbtclicked"), 1);
        QCOMPARE(invoke("slotstartcallbtclicked"), online > 0 ? 1 : 0);

        const std::vector<selectlist_data> lists = sentLists();
        QCOMPARE(int(lists.size()), (online + 172) / 173);
        QList<int> sentIds;
        for (size_t i = 0; i < lists.size(); i++) {
            QCOMPARE(lists[i].type, i == 0 ? SELECT_SEEKCALL : SELECT_SEEKCALL_NEXT);
            QCOMPARE(lists[i].id, -1);
            QCOMPARE(lists[i].count, i + 1 < lists.size() ? 173 : online - 173 * int(i));
            for (int e = 0; e < lists[i].count; e++) {
                QCOMPARE(lists[i].entries[e].code, 0);
                sentIds << lists[i].entries[e].id;
            }
        }
        // Each online terminal once, in the selector's order.
        QList<int> expected;
        for (const TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
            if (t->netstate == 1 && (expected.isEmpty() || expected.last() != t->id))
                expected << t->id;
        }
        QCOMPARE(sentIds, expected);
        std::sort(sentIds.begin(), sentIds.end());
        QCOMPARE(sentIds, onlineIds);
        if (online > 0) {
            QCOMPARE(boxes.count(), 0);
        } else {
            QCOMPARE(boxes.texts(), QStringList{"None of the selected terminals is online: nobody was called."});
            QCOMPARE(boxes.at(0).icon, int(QMessageBox::Warning));
        }
    }

    // The page shown again once the selector's states are older than one
    // refresh period: the selector reads them at once, and StartCall calls
    // the terminals that came online while the page was not shown.
    void shownAgainCallsTerminalsNowOnline()
    {
        const int freshMs = 2000;
        QTabTerminalInfo::setFreshFor(freshMs);
        const auto restore = qScopeGuard([] { QTabTerminalInfo::setFreshFor(10000); });
        BoxRecorder boxes;
        QList<int> ids;
        QVERIFY(loadTerminals(0, 12, &ids));
        newSelector();
        qmainpage_show_selector(page);
        page->show();
        const auto hide = qScopeGuard([this] { page->hide(); });
        QCOMPARE(invoke("slotselectallbtclicked"), 1);
        page->hide();
        QVERIFY(db.exec("UPDATE terminal SET netstate=1 WHERE id IN (2,3,5,7,11,12)"));
        QTest::qWait(freshMs + 200);
        page->show();
        QCOMPARE(invoke("slotstartcallbtclicked"), 1);
        const std::vector<selectlist_data> lists = sentLists();
        QCOMPARE(lists.size(), size_t(1));
        QList<int> sent;
        for (int e = 0; e < lists[0].count; e++)
            sent << lists[0].entries[e].id;
        QCOMPARE(sent, QList<int>({2, 3, 5, 7, 11, 12}));
        QCOMPARE(boxes.count(), 0);
    }

    void nothingSelected()
    {
        BoxRecorder boxes;
        QList<int> ids;
        QVERIFY(loadTerminals(3, 0, &ids));
        newSelector();
        QCOMPARE(invoke("slotstartcallbtclicked"), 0);
        QCOMPARE(boxes.texts(), QStringList{"Please select one terminal at least!"});
        QCOMPARE(boxes.at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(sentLists().size(), size_t(0));
    }

    // A terminal selected in "All Terminal" and in its group tab is sent
    // once; select all and cancel all act on the current tab only.
    void groupsAndCurrentTab()
    {
        BoxRecorder boxes;
        QList<int> ids;
        QVERIFY(loadTerminals(4, 0, &ids));
        QVERIFY(db.exec("INSERT INTO serverplaystream (streamid, name) VALUES (1, 'Hall');"
                        "INSERT INTO terminalofgroup (terminalid, groupid) VALUES (2, 1), (4, 1)"));
        newSelector();
        QTabWidget *tabs = g_global.tabTerminalInfo->tabWidget();
        const QList<GroupTab *> &groups = *g_global.tabTerminalInfo->groupTabList();
        QCOMPARE(groups.size(), 2);

        tabs->setCurrentIndex(1);
        QCOMPARE(invoke("slotselectallbtclicked"), 1);
        QCOMPARE(groups.at(1)->list->selectedItems().size(), 2);
        QCOMPARE(groups.at(0)->list->selectedItems().size(), 0);

        tabs->setCurrentIndex(0);
        // Terminal 2 again and terminal 3 under "All Terminal".
        for (TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
            if (t->groupid == 0 && (t->id == 2 || t->id == 3))
                t->item->setSelected(true);
        }
        QCOMPARE(groups.at(0)->list->selectedItems().size(), 2);
        QCOMPARE(invoke("slotstartcallbtclicked"), 1);
        std::vector<selectlist_data> lists = sentLists();
        QCOMPARE(lists.size(), size_t(1));
        QCOMPARE(lists[0].count, 3);
        QList<int> sent;
        for (int e = 0; e < 3; e++)
            sent << lists[0].entries[e].id;
        std::sort(sent.begin(), sent.end());
        QCOMPARE(sent, QList<int>({2, 3, 4}));

        QCOMPARE(invoke("slotcancelallbtclicked"), 1);
        QCOMPARE(groups.at(0)->list->selectedItems().size(), 0);
        QCOMPARE(groups.at(1)->list->selectedItems().size(), 2);
        QCOMPARE(boxes.count(), 0);
    }

    // Stop goes to the work-state machine whether or not a call runs.
    void stopCall()
    {
        QCOMPARE(invoke("slotstopcallbtclicked"), 1);
        QCOMPARE(invoke("slotstopcallbtclicked"), 1);
    }

    // The speech page (built, though the console does not show it): exactly
    // one selected terminal is asked for; the buttons swap their states.
    void speechPage()
    {
        BoxRecorder boxes;
        QList<int> ids;
        QVERIFY(loadTerminals(3, 1, &ids));
        QVERIFY(db.exec("INSERT INTO serverplaystream (streamid, name) VALUES (1, 'Hall');"
                        "INSERT INTO terminalofgroup (terminalid, groupid) VALUES (2, 1)"));
        newSelector();
        QSpeechPage speech;
        auto press = [&speech](const char *slot) {
            int result = -1;
            QMetaObject::invokeMethod(&speech, slot, Qt::DirectConnection, Q_RETURN_ARG(int, result));
            return result;
        };
        QCOMPARE(press("slotstartspeechbtclicked"), 0);
        auto select = [](int id, bool on) {
            for (TerminalItem *t : *g_global.tabTerminalInfo->terminalItemList()) {
                if (t->id == id)
                    t->item->setSelected(on);
            }
        };
        select(1, true);
        select(3, true);
        QCOMPARE(press("slotstartspeechbtclicked"), 0);
        select(1, false);
        select(3, false);
        select(2, true);   // in "All Terminal" and its group tab: one terminal
        QCOMPARE(press("slotstartspeechbtclicked"), 1);
        QCOMPARE(boxes.texts(), QStringList({"Please select a terminal!", "Only one terminal can be selected!"}));

        const std::vector<selectlist_data> lists = sentLists();
        QCOMPARE(lists.size(), size_t(1));
        QCOMPARE(lists[0].type, SELECT_SPEECH);
        QCOMPARE(lists[0].id, 2);
        QCOMPARE(lists[0].entries[0].id, 2);

        QList<QPushButton *> buttons = speech.findChildren<QPushButton *>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(press("slotstopspeechbtclicked"), 1);
    }

    // Without a selector (or with no tab) the buttons do nothing harmful.
    void noSelector()
    {
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        QCOMPARE(invoke("slotselectallbtclicked"), 1);
        QCOMPARE(invoke("slotcancelallbtclicked"), 1);
        QCOMPARE(invoke("slotstartcallbtclicked"), 0);
    }
};

QTEST_MAIN(TestSeekCall)
#include "test_seekcall.moc"
