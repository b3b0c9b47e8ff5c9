// Main window against the test database: navigation between the operation
// pages with the shared terminal selector moving along, the 10-second
// refresh reaching exactly the visible page (the timer slot driven
// directly), the clock, Escape, and the navigation pages that the running
// console never creates.
#include <QtTest>

#include "core/udpclient.h"
#include "displayinfo.h"
#include "qemergencypage.h"
#include "qfilebroadcastpage.h"
#include "qfilemgrpage.h"
#include "qglobal.h"
#include "qmaindialog.h"
#include "qmainpage.h"
#include "qseekcallpage.h"
#include "qsysteminfopage.h"
#include "qsystempage.h"
#include "qtabterminalinfo.h"
#include "qtasklistpage.h"
#include "qterminalinfopage.h"
#include "qterminalmgrpage.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>

class TestMainDialog : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture db;
    BoxRecorder *boxes = nullptr;
    QMainDialog *window = nullptr;

    QMainPage *mainPage() const { return window->mainPage(); }
    void go(int row) { mainPage()->iconList()->setCurrentRow(row); }
    void tick() { QMetaObject::invokeMethod(window, "timeupdate", Qt::DirectConnection); }
    QStringList allTerminals() const
    {
        QStringList out;
        QListWidget *list = g_global.tabTerminalInfo->groupTabList()->at(0)->list;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }
    bool systemPageShows(QSystemInfoPage *page, const QString &text) const
    {
        for (int r = 0; r < QSystemInfoPage::ParamRows; ++r)
            if (page->valueText(r) == text)
                return true;
        return false;
    }
    static int rows(QWidget *page) { return page->findChild<QTableView *>()->model()->rowCount(); }
    // A list page that asked for its list says the server did not answer.
    static bool unanswered(QWidget *page)
    {
        const QLabel *note = page->findChild<QLabel *>(QStringLiteral("listnote"));
        return note != nullptr && !note->isHidden() && note->text().contains(QStringLiteral("did not answer"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
        g_global.loadSkinImages();
        // No core runs here: a display-list refresh ends after a short wait.
        displayinfo_set_list_wait(20);
    }
    void cleanupTestCase()
    {
        g_global.db.closeDB();
        work.leave();
    }
    void init()
    {
        QVERIFY2(db.reload(), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        boxes = new BoxRecorder;
        g_global.volume = 37;
        g_global.createTabTerminalInfo();
        QVERIFY(g_global.tabTerminalInfo);
        window = new QMainDialog();
    }
    void cleanup()
    {
        delete window;
        window = nullptr;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        delete boxes;
        boxes = nullptr;
    }

    void construction()
    {
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(window->windowTitle(), QString("Korvane Program"));
        QCOMPARE(window->navigationStack()->count(), 1);
        QCOMPARE(window->navigationStack()->currentWidget(), mainPage());
        QCOMPARE(window->navigationStack()->geometry(), QRect(23, 88, 981, 644));
        QCOMPARE(mainPage()->iconList()->geometry(), QRect(6, 9, 173, 627));
        QCOMPARE(mainPage()->pageStack()->geometry(), QRect(187, 6, 793, 643));
        QCOMPARE(mainPage()->pageStack()->count(), 6);
        QCOMPARE(mainPage()->pageStack()->currentIndex(), 0);
        QStringList texts;
        for (int i = 0; i < mainPage()->iconList()->count(); ++i) {
            QListWidgetItem *item = mainPage()->iconList()->item(i);
            texts << item->text();
            QCOMPARE(item->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            QVERIFY(!item->icon().isNull());
        }
        QCOMPARE(texts, (QStringList{"FileBroadcast", "SeekCall", "EMGBroadcast", "TaskList", "TerminalInfo",
                                     "SystemSetting"}));
        // Each item shows a picture of its own: the operator tells the pages
        // apart by them (the terminal page once showed the task list's).
        QList<QImage> pictures;
        for (int i = 0; i < mainPage()->iconList()->count(); ++i)
            pictures << mainPage()->iconList()->item(i)->icon().pixmap(QSize(91, 63)).toImage();
        for (int i = 0; i < pictures.size(); ++i)
            for (int j = i + 1; j < pictures.size(); ++j)
                QVERIFY2(pictures[i] != pictures[j], qPrintable(texts[i] + " and " + texts[j] + " show one picture"));
        QCOMPARE(mainPage()->iconList()->iconSize(), QSize(91, 63));
        QCOMPARE(mainPage()->iconList()->viewMode(), QListView::IconMode);
        // The selector sits on the file broadcast page, where it was placed.
        QWidget *tabs = g_global.tabTerminalInfo->tabWidget();
        QCOMPARE(tabs->parentWidget(), static_cast<QWidget *>(mainPage()->filebroadcastPage()));
        QCOMPARE(tabs->geometry(), QRect(3, 2, 624, 629));
        QVERIFY(!tabs->isHidden());
        // The clock waits for its first tick; the timers run.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(window->clockLabel(i)->text(), QString());
        QCOMPARE(window->refreshTimer()->interval(), 10000);
        QVERIFY(window->refreshTimer()->isActive());
        QCOMPARE(window->clockTimer()->interval(), 1000);
        QVERIFY(window->clockTimer()->isActive());
    }

    // The selector moves into pages 0 to 2 with its selections and stays
    // where it was for pages 3 to 5; page 5 shows the global volume.
    void navigation()
    {
        QWidget *tabs = g_global.tabTerminalInfo->tabWidget();
        QListWidgetItem *gate = g_global.tabTerminalInfo->groupTabList()->at(0)->list->findItems("Gate", Qt::MatchExactly).first();
        gate->setSelected(true);
        go(1);
        QCOMPARE(mainPage()->pageStack()->currentWidget(), static_cast<QWidget *>(mainPage()->seekCallPage()));
        QCOMPARE(tabs->parentWidget(), static_cast<QWidget *>(mainPage()->seekCallPage()));
        QVERIFY(!tabs->isHidden());
        QVERIFY(gate->isSelected());
        QCOMPARE(tabs->geometry(), QRect(3, 2, 624, 629));
        go(3);
        QCOMPARE(mainPage()->pageStack()->currentWidget(), static_cast<QWidget *>(mainPage()->taskListPage()));
        QCOMPARE(tabs->parentWidget(), static_cast<QWidget *>(mainPage()->seekCallPage()));
        go(2);
        QCOMPARE(tabs->parentWidget(), static_cast<QWidget *>(mainPage()->emergencyPage()));
        go(4);
        QCOMPARE(mainPage()->pageStack()->currentWidget(), static_cast<QWidget *>(mainPage()->terminalInfoPage()));
        QCOMPARE(mainPage()->systemInfoPage()->volumeCombo()->currentIndex(), 0);
        go(5);
        QCOMPARE(mainPage()->pageStack()->currentWidget(), static_cast<QWidget *>(mainPage()->systemInfoPage()));
        QCOMPARE(mainPage()->systemInfoPage()->volumeCombo()->currentIndex(), 37);
        go(0);
        QCOMPARE(tabs->parentWidget(), static_cast<QWidget *>(mainPage()->filebroadcastPage()));
        QVERIFY(gate->isSelected());

        // The header-button slots: only the main page exists.
        QMetaObject::invokeMethod(window, "slotsystembtclicked", Qt::DirectConnection);
        QMetaObject::invokeMethod(window, "slotfilemgrbtclicked", Qt::DirectConnection);
        QMetaObject::invokeMethod(window, "slotterminalmgrbtclicked", Qt::DirectConnection);
        QCOMPARE(window->navigationStack()->currentWidget(), mainPage());
        window->createNavButtons();
        QCOMPARE(window->navigationStack()->currentWidget(), mainPage());
    }

    // The timed refresh reaches only the visible page.
    void refreshOnlyVisiblePage()
    {
        QSystemInfoPage *info = mainPage()->systemInfoPage();
        QVERIFY(systemPageShows(info, "Korvane Server"));
        QVERIFY(db.exec("INSERT INTO terminal (id,terminalname,netstate,devicestate,taskstate,typeid) VALUES (9,'Added',1,1,0,1);"
                        "UPDATE serverbaseparam SET NAME='Renamed Server'"));
        // Rows the task list and terminal information pages already show:
        // a refresh of either keeps them and ends with the page's note that
        // the server did not answer (no core answers here).
        mainPage()->taskListPage()->addRow(5, 0, "task five");
        mainPage()->terminalInfoPage()->addRow(6, "terminal six", 0);

        // Page 0: the selector follows the database; nothing else moves.
        tick();
        QVERIFY(allTerminals().contains("Added"));
        QVERIFY(!systemPageShows(info, "Renamed Server"));
        QCOMPARE(rows(mainPage()->taskListPage()), 1);
        QCOMPARE(rows(mainPage()->terminalInfoPage()), 1);

        // Page 5: the parameters, not the selector.
        QVERIFY(db.exec("DELETE FROM terminal WHERE id=9"));
        go(5);
        QVERIFY(!systemPageShows(info, "Renamed Server")); // a page change does not refresh
        tick();
        QVERIFY(systemPageShows(info, "Renamed Server"));
        QVERIFY(allTerminals().contains("Added"));
        QCOMPARE(rows(mainPage()->taskListPage()), 1);

        QVERIFY(!unanswered(mainPage()->taskListPage()));
        QVERIFY(!unanswered(mainPage()->terminalInfoPage()));

        // Page 4: the terminal table only.
        go(4);
        tick();
        QTRY_VERIFY_WITH_TIMEOUT(unanswered(mainPage()->terminalInfoPage()), 10000);
        QCOMPARE(rows(mainPage()->terminalInfoPage()), 1);
        QCOMPARE(rows(mainPage()->taskListPage()), 1);
        QVERIFY(!unanswered(mainPage()->taskListPage()));
        QVERIFY(allTerminals().contains("Added"));

        // Page 3: the task table only.
        go(3);
        tick();
        QTRY_VERIFY_WITH_TIMEOUT(unanswered(mainPage()->taskListPage()), 10000);
        QCOMPARE(rows(mainPage()->taskListPage()), 1);

        // Pages 1 and 2 refresh the selector as page 0 does.
        go(2);
        tick();
        QVERIFY(!allTerminals().contains("Added"));
        QCOMPARE(boxes->count(), 0);
    }

    // A list page that the window makes current asks for its list at once,
    // without waiting for the timed refresh; until a list has come it says
    // that none has been received yet. Another page is not asked for.
    void listPageAsksWhenShown()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTaskListPage *tasks = mainPage()->taskListPage();
        go(3);
        const QLabel *note = tasks->findChild<QLabel *>(QStringLiteral("listnote"));
        QVERIFY(note != nullptr && !note->isHidden());
        QVERIFY(note->text().contains(QStringLiteral("No list has been received yet")));
        QTRY_VERIFY_WITH_TIMEOUT(unanswered(tasks), 10000);
        QCOMPARE(rows(tasks), 0);
        QVERIFY(!unanswered(mainPage()->terminalInfoPage()));
        go(4);
        QTRY_VERIFY_WITH_TIMEOUT(unanswered(mainPage()->terminalInfoPage()), 10000);
        QCOMPARE(boxes->count(), 0);
    }

    // The window opened while the database is away (it went right after the
    // login): one message for the outage, not one per page that reads at its
    // construction; the selector and the system information page say on
    // themselves that they have nothing read.
    void openingDuringOutage()
    {
        delete window;
        window = nullptr;
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        DbProxy proxy(db.host(), db.port());
        QVERIFY(proxy.start());
        QVERIFY(db.connectConsole(proxy.port()));
        proxy.setMode(DbProxy::Down);
        boxes->clear();

        g_global.createTabTerminalInfo();
        window = new QMainDialog();
        QVERIFY2(boxes->count() == 1, qPrintable(boxes->texts().join(" | ")));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        const QLabel *selectorNote =
            g_global.tabTerminalInfo->tabWidget()->findChild<QLabel *>(QStringLiteral("selectornote"));
        QVERIFY(selectorNote != nullptr && !selectorNote->isHidden());
        QCOMPARE(selectorNote->text(), QStringLiteral("The database did not answer. No terminals have been read yet."));
        const QLabel *infoNote = mainPage()->systemInfoPage()->findChild<QLabel *>(QStringLiteral("infonote"));
        QVERIFY(infoNote != nullptr && !infoNote->isHidden());

        // The outage told, the timed refreshes of every page say nothing more.
        for (int row : {0, 5, 1}) {
            go(row);
            tick();
        }
        QCOMPARE(boxes->count(), 1);
        delete window;
        window = nullptr;
        g_global.db.closeDB();
    }

    void clock()
    {
        const QDateTime before = QDateTime::currentDateTime();
        QMetaObject::invokeMethod(window, "clockupdate", Qt::DirectConnection);
        const QDateTime after = QDateTime::currentDateTime();
        const char *const days[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
        auto expect = [&](const QDateTime &t) {
            return QStringList{t.date().toString("yyyy") + "Year" + t.date().toString("MM") + "Month" +
                                   t.date().toString("dd") + "Day",
                               QString(days[t.date().dayOfWeek() - 1]),
                               t.time().toString("hh") + "Hour" + t.time().toString("mm") + "Minute"};
        };
        const QStringList shown{window->clockLabel(0)->text(), window->clockLabel(1)->text(),
                                window->clockLabel(2)->text()};
        QVERIFY2(shown == expect(before) || shown == expect(after), qPrintable(shown.join('|')));
        QVERIFY(window->clockLabel(0)->parentWidget()->geometry() == QRect(843, 19, 156, 78));
        QCOMPARE(window->clockLabel(2)->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }

    // Escape neither rejects nor closes the window; destroying it clears the
    // core's run flags and leaves the shared selector alive.
    void escapeAndDestruction()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(window->isVisible());
        QCOMPARE(window->result(), 0);

        udp_thread.flag.store(1);
        QPointer<QTabWidget> tabs = g_global.tabTerminalInfo->tabWidget();
        delete window;
        window = nullptr;
        QCOMPARE(udp_thread.flag.load(), 0);
        QCOMPARE(audio_thread.flag.load(), 0);
        QVERIFY(!tabs.isNull());
        QVERIFY(tabs->parentWidget() == nullptr);
        QCOMPARE(g_global.tabTerminalInfo->refreshGroups(), 1);
        QCOMPARE(g_global.tabTerminalInfo->refreshTerminals(), 1);
        QCOMPARE(allTerminals().size(), 6);
    }

    // The navigation pages that the running console never creates.
    void otherNavigationPages()
    {
        QSystemPage system;
        QCOMPARE(system.iconList()->count(), 1);
        QCOMPARE(system.iconList()->item(0)->text(), QString("SystemInfo"));
        QCOMPARE(system.pageStack()->currentWidget(), static_cast<QWidget *>(system.systemInfoPage()));
        QVERIFY(db.exec("UPDATE serverbaseparam SET NAME='Third Name'"));
        system.refreshCurrentPage();
        QVERIFY(systemPageShows(system.systemInfoPage(), "Third Name"));

        QFileMgrPage files;
        QCOMPARE(files.iconList()->item(0)->text(), QString("FileConfig"));
        files.refreshCurrentPage();

        QTerminalMgrPage terminals;
        QCOMPARE(terminals.iconList()->item(0)->text(), QString("TerminalConfig"));
        QVERIFY(db.exec("INSERT INTO terminal (id,terminalname,netstate,devicestate,taskstate,typeid) VALUES (9,'Added',1,1,0,1)"));
        terminals.refreshCurrentPage();
        QCOMPARE(boxes->count(), 0);
    }
};

QTEST_MAIN(TestMainDialog)
#include "test_maindialog.moc"
