// Terminal selector against the test database: the first load (tabs,
// items, hidden types, state icons), selection and the terminal-of-task
// rows, the mark-and-sweep refresh after rows change, and bad rows and
// database failures.
#include <QtTest>

#include "qglobal.h"
#include "qtabterminalinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_dbproxy.h"
#include "support/qt_workdir.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QScopeGuard>
#include <QTabWidget>

class TestTabTerminalInfo : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture db;
    BoxRecorder *boxes = nullptr;
    QTabTerminalInfo *sel = nullptr;

    QTabTerminalInfo *make()
    {
        delete sel;
        sel = new QTabTerminalInfo();
        return sel;
    }
    QStringList tabTexts() const
    {
        QStringList out;
        for (int i = 0; i < sel->tabWidget()->count(); ++i)
            out << sel->tabWidget()->tabText(i);
        return out;
    }
    QListWidget *list(int tab) const { return sel->groupTabList()->at(tab)->list; }
    QStringList names(int tab) const
    {
        QStringList out;
        for (int i = 0; i < list(tab)->count(); ++i)
            out << list(tab)->item(i)->text();
        return out;
    }
    QListWidgetItem *find(int tab, const QString &name) const
    {
        const QList<QListWidgetItem *> found = list(tab)->findItems(name, Qt::MatchExactly);
        return found.size() == 1 ? found.first() : nullptr;
    }
    // Skin image shown by an item: 39 to 42, or -1 for no icon.
    static int iconOf(QListWidgetItem *item)
    {
        if (item->icon().isNull())
            return -1;
        const QImage shown = item->icon().pixmap(QSize(63, 82)).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int i = 39; i <= 42; ++i) {
            const QImage skin = g_global.skinItem(i)->pixmap->toImage().convertToFormat(QImage::Format_ARGB32);
            if (skin == shown)
                return i;
        }
        return 0;
    }
    // The selector's item list keeps the items of one terminal together,
    // the "All Terminal" item first, and every item sits in the tab of its group.
    void checkItemList() const
    {
        QSet<int> seen;
        int previous = INT_MIN;
        for (TerminalItem *t : *sel->terminalItemList()) {
            QVERIFY(t->item && t->item->listWidget());
            if (t->id != previous) {
                QVERIFY2(!seen.contains(t->id), qPrintable(QString("terminal %1 split").arg(t->id)));
                seen.insert(t->id);
                QCOMPARE(t->groupid, 0);
            }
            previous = t->id;
            bool inTab = false;
            for (GroupTab *tab : *sel->groupTabList())
                if (tab->list == t->item->listWidget())
                    inTab = tab->groupid == t->groupid;
            QVERIFY(inTab);
        }
    }
    // The selector's note over the foot of its tabs.
    static QLabel *noteOf(QTabTerminalInfo *s)
    {
        return s->tabWidget()->findChild<QLabel *>(QStringLiteral("selectornote"));
    }
    static bool noteShown(QTabTerminalInfo *s)
    {
        QLabel *note = noteOf(s);
        return note != nullptr && !note->isHidden();
    }
    // Terminals shown online under "All Terminal".
    int onlineCount() const
    {
        int n = 0;
        for (TerminalItem *t : *sel->terminalItemList())
            n += t->groupid == 0 && t->netstate == 1;
        return n;
    }
    QList<int> taskTerminals(int taskid)
    {
        QList<int> out;
        const QVariant all = db.scalar(QByteArray("SELECT GROUP_CONCAT(terminalid ORDER BY terminalid) FROM terminaloftask WHERE taskid=") +
                                       QByteArray::number(taskid));
        if (all.isValid())
            for (const QString &s : all.toString().split(','))
                out << s.toInt();
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
        g_global.loadSkinImages();
        for (int i = 39; i <= 42; ++i)
            QVERIFY(g_global.skinItem(i)->pixmap && !g_global.skinItem(i)->pixmap->isNull());
    }
    void cleanupTestCase()
    {
        delete sel;
        sel = nullptr;
        g_global.db.closeDB();
        work.leave();
    }
    void init()
    {
        QVERIFY2(db.reload(), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        boxes = new BoxRecorder;
    }
    void cleanup()
    {
        delete sel;
        sel = nullptr;
        delete boxes;
        boxes = nullptr;
    }

    // Tabs in streamid order after "All Terminal"; every shown terminal once
    // under "All Terminal" and once per group; consoles and the other hidden
    // types never show.
    void firstLoad()
    {
        QVERIFY(db.exec("INSERT INTO terminal (id,terminalname,netstate,devicestate,taskstate,typeid) VALUES "
                        "(20,'t0',1,1,0,0),(21,'t6',1,1,0,6),(22,'t7',1,1,0,7),(23,'t8',1,1,0,8),"
                        "(24,'t10',1,1,0,10),(25,'t12',1,1,0,12),(26,'t11',1,1,0,11);"
                        "INSERT INTO terminalofgroup VALUES (20,1),(25,1),(26,2)"));
        make();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(), (QStringList{"All Terminal", "Building A", "Building B", u8"操场"}));
        QCOMPARE(sel->tabWidget()->currentIndex(), 0);
        QCOMPARE(names(0), (QStringList{"Hall A1", "Hall A2", "Corridor B1", "Corridor B2", u8"操场广播", "Gate", "t11"}));
        QCOMPARE(names(1), (QStringList{"Hall A1", "Hall A2"}));
        QCOMPARE(names(2), (QStringList{"Corridor B1", "Corridor B2", "t11"}));
        QCOMPARE(names(3), (QStringList{"Hall A1", u8"操场广播"}));
        QCOMPARE(sel->terminalItemList()->size(), 7 + 2 + 3 + 2);
        checkItemList();
        QCOMPARE(sel->groupTabList()->at(3)->groupid, 3);
    }

    // A terminal linked to a group that has no row, or linked twice to one
    // group, or in no group: the rows are grouped correctly whatever order
    // the server returns them in.
    void oddMemberships()
    {
        QVERIFY(db.exec("INSERT INTO terminalofgroup VALUES (6,99),(2,1),(6,2),(4,1),(6,1)"));
        make();
        QCOMPARE(names(0), (QStringList{"Hall A1", "Hall A2", "Corridor B1", "Corridor B2", u8"操场广播", "Gate"}));
        QCOMPARE(names(1), (QStringList{"Hall A1", "Hall A2", "Corridor B2", "Gate"}));
        QCOMPARE(names(2), (QStringList{"Corridor B1", "Corridor B2", "Gate"}));
        checkItemList();
    }

    void stateIcons_data()
    {
        QTest::addColumn<int>("net");
        QTest::addColumn<int>("device");
        QTest::addColumn<int>("task");
        QTest::addColumn<int>("icon");
        QTest::newRow("offline wins") << 0 << 0 << 1 << 39;
        QTest::newRow("device off") << 1 << 0 << 1 << 40;
        QTest::newRow("running") << 1 << 1 << 2 << 41;
        QTest::newRow("idle") << 1 << 1 << 0 << 42;
        QTest::newRow("negative task state") << 1 << 1 << -1 << -1;
        QTest::newRow("netstate 2 counts as online") << 2 << 1 << 0 << 42;
    }
    void stateIcons()
    {
        QFETCH(int, net);
        QFETCH(int, device);
        QFETCH(int, task);
        QFETCH(int, icon);
        QVERIFY(db.exec(QString("UPDATE terminal SET netstate=%1,devicestate=%2,taskstate=%3 WHERE id=6")
                            .arg(net).arg(device).arg(task).toUtf8()));
        make();
        QCOMPARE(iconOf(find(0, "Gate")), icon);
        // At refresh a negative task state keeps the icon the item had.
        QVERIFY(db.exec("UPDATE terminal SET netstate=1,devicestate=1,taskstate=0 WHERE id=6"));
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(iconOf(find(0, "Gate")), 42);
        QVERIFY(db.exec(QString("UPDATE terminal SET netstate=%1,devicestate=%2,taskstate=%3 WHERE id=6")
                            .arg(net).arg(device).arg(task).toUtf8()));
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(iconOf(find(0, "Gate")), icon < 0 ? 42 : icon);
        for (TerminalItem *t : *sel->terminalItemList())
            if (t->id == 6)
                QCOMPARE(t->netstate, net);
    }

    // Selections in any tab count; a terminal selected in several tabs gets
    // one terminaloftask row.
    void selectionAndTaskRows()
    {
        make();
        QCOMPARE(sel->checkSelection(), 0);
        QCOMPARE(boxes->texts(), QStringList{"Please select one terminal at least!"});
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        boxes->clear();

        // Hall A1 (id 1) selected under "All Terminal", "Building A" and
        // "操场"; Corridor B1 (id 3) only in "Building B", not the current tab.
        find(0, "Hall A1")->setSelected(true);
        find(1, "Hall A1")->setSelected(true);
        find(3, "Hall A1")->setSelected(true);
        find(2, "Corridor B1")->setSelected(true);
        QCOMPARE(sel->checkSelection(), 1);
        QCOMPARE(sel->addSelectedToTask(77), 1);
        QCOMPARE(taskTerminals(77), (QList<int>{1, 3}));

        // Only a non-current tab selected.
        for (int t = 0; t < 4; ++t)
            list(t)->clearSelection();
        find(3, u8"操场广播")->setSelected(true);
        QCOMPARE(sel->checkSelection(), 1);
        QCOMPARE(sel->addSelectedToTask(78), 1);
        QCOMPARE(taskTerminals(78), QList<int>{5});
        QCOMPARE(boxes->count(), 0);

        // A failing insert ends the walk; the task keeps what was written.
        QVERIFY(db.exec("DROP TABLE terminaloftask"));
        QCOMPARE(sel->addSelectedToTask(79), 0);
        QVERIFY(boxes->count() >= 1);
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
    }

    // Mark and sweep: added, renamed, moved and deleted terminals; renamed,
    // added and deleted groups; other items and selections stay.
    void refreshFollowsDatabase()
    {
        make();
        find(0, "Gate")->setSelected(true);
        find(2, "Corridor B2")->setSelected(true);
        find(1, "Hall A2")->setSelected(true);
        QListWidgetItem *gate = find(0, "Gate");

        QVERIFY(db.exec("INSERT INTO serverplaystream VALUES (4,'Yard');"
                        "UPDATE serverplaystream SET name='Building A (east)' WHERE streamid=1;"
                        "INSERT INTO terminal (id,terminalname,netstate,devicestate,taskstate,typeid) VALUES (8,'Library',1,1,1,1);"
                        "INSERT INTO terminalofgroup VALUES (8,4),(8,2);"
                        "UPDATE terminal SET terminalname='Hall A1 (new)', netstate=0 WHERE id=1;"
                        "UPDATE terminalofgroup SET groupid=4 WHERE terminalid=2;"
                        "DELETE FROM terminal WHERE id=4;"
                        "DELETE FROM terminalofgroup WHERE terminalid=4"));
        QCOMPARE(sel->refreshGroups(), 1);
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(boxes->count(), 0);

        QCOMPARE(tabTexts(), (QStringList{"All Terminal", "Building A (east)", "Building B", u8"操场", "Yard"}));
        QCOMPARE(names(0), (QStringList{"Hall A1 (new)", "Hall A2", "Corridor B1", u8"操场广播", "Gate", "Library"}));
        QCOMPARE(names(1), QStringList{"Hall A1 (new)"});
        QCOMPARE(names(2), (QStringList{"Corridor B1", "Library"}));
        QCOMPARE(names(3), (QStringList{"Hall A1 (new)", u8"操场广播"}));
        QCOMPARE(names(4), (QStringList{"Hall A2", "Library"}));
        QCOMPARE(iconOf(find(0, "Hall A1 (new)")), 39);
        QCOMPARE(iconOf(find(3, "Hall A1 (new)")), 39);
        QCOMPARE(iconOf(find(4, "Library")), 41);
        checkItemList();

        // The same item object, still selected; the moved terminal's
        // selection went with its old item.
        QCOMPARE(find(0, "Gate"), gate);
        QVERIFY(gate->isSelected());
        QVERIFY(!find(4, "Hall A2")->isSelected());
        QCOMPARE(list(1)->selectedItems().size(), 0);

        // A group deleted loses its tab and the items in it.
        QVERIFY(db.exec("DELETE FROM serverplaystream WHERE streamid=2"));
        QCOMPARE(sel->refreshGroups(), 1);
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(tabTexts(), (QStringList{"All Terminal", "Building A (east)", u8"操场", "Yard"}));
        QCOMPARE(names(0), (QStringList{"Hall A1 (new)", "Hall A2", "Corridor B1", u8"操场广播", "Gate", "Library"}));
        checkItemList();
        for (TerminalItem *t : *sel->terminalItemList())
            QVERIFY(t->groupid != 2);

        // A refresh that changes nothing keeps every item.
        const int before = sel->terminalItemList()->size();
        QCOMPARE(sel->refreshGroups(), 1);
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(sel->terminalItemList()->size(), before);

        // The selection taken after all of this still gives one row per terminal.
        find(3, "Library")->setSelected(true);
        find(0, "Library")->setSelected(true);
        QCOMPARE(sel->addSelectedToTask(90), 1);
        QCOMPARE(taskTerminals(90), (QList<int>{6, 8}));
    }

    // NULL columns and over-long names: each row is still shown, nothing
    // stale from an earlier row, and the listing does not stop early.
    void badRows()
    {
        QVERIFY(db.exec("ALTER TABLE terminal MODIFY terminalname VARCHAR(400) NULL, MODIFY netstate INT NULL,"
                        " MODIFY devicestate INT NULL, MODIFY taskstate INT NULL;"
                        "ALTER TABLE serverplaystream MODIFY name VARCHAR(64) NULL;"
                        "UPDATE serverplaystream SET name=NULL WHERE streamid=2;"
                        "UPDATE terminal SET terminalname=NULL WHERE id=3;"
                        "UPDATE terminal SET netstate=NULL, devicestate=NULL, taskstate=NULL WHERE id=2"));
        QVERIFY(db.exec(QByteArray("UPDATE terminal SET terminalname='") + QByteArray(300, 'x') + "' WHERE id=1"));
        make();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(), (QStringList{"All Terminal", "Building A", "", u8"操场"}));
        const QStringList all = names(0);
        QCOMPARE(all.size(), 6);
        QVERIFY(all.at(0).size() >= 200 && all.at(0).size() <= 254);
        QVERIFY(all.at(0).startsWith("xxxx"));
        QCOMPARE(all.mid(1), (QStringList{"Hall A2", "", "Corridor B2", u8"操场广播", "Gate"}));
        // Hall A2's NULL states read as offline, not as Hall A1's states.
        QCOMPARE(iconOf(find(0, "Hall A2")), 39);
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(names(0).size(), 6);
        checkItemList();
    }

    // Database failures: the failed step shows the database layer's message
    // and removes nothing; a selector whose group load failed shows every
    // terminal under "All Terminal" after one message, and gets its group
    // tabs at the next successful refresh.
    void databaseFailures()
    {
        QVERIFY(db.exec("RENAME TABLE serverplaystream TO sps_away"));
        make();
        QCOMPARE(boxes->count(), 1);
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Critical));
        QCOMPARE(tabTexts(), QStringList{"All Terminal"});
        QCOMPARE(names(0).size(), 6);
        boxes->clear();
        QCOMPARE(sel->checkSelection(), 0);
        QCOMPARE(sel->addSelectedToTask(5), 1);
        QCOMPARE(taskTerminals(5), QList<int>{});
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(sel->terminalItemList()->size(), 6);

        QVERIFY(db.exec("RENAME TABLE sps_away TO serverplaystream"));
        boxes->clear();
        QCOMPARE(sel->refreshGroups(), 1);
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(tabTexts(), (QStringList{"All Terminal", "Building A", "Building B", u8"操场"}));
        QCOMPARE(names(0).size(), 6);
        checkItemList();

        // A failing refresh keeps what is shown.
        const int items = sel->terminalItemList()->size();
        QVERIFY(db.exec("RENAME TABLE terminal TO terminal_away; RENAME TABLE serverplaystream TO sps_away"));
        QCOMPARE(sel->refreshGroups(), 0);
        QCOMPARE(sel->refreshTerminals(), 0);
        QCOMPARE(sel->terminalItemList()->size(), items);
        QCOMPARE(sel->tabWidget()->count(), 4);
        QVERIFY(db.exec("RENAME TABLE terminal_away TO terminal; RENAME TABLE sps_away TO serverplaystream"));
        QCOMPARE(sel->refreshGroups(), 1);
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(sel->terminalItemList()->size(), items);
    }

    // Shown again once its states are older than one refresh period, the
    // selector reads them at once instead of showing them as current until
    // the next tick; shown again while they are fresh, it reads nothing.
    void shownAgainReadsOldStates()
    {
        const int freshMs = 3000;
        QTabTerminalInfo::setFreshFor(freshMs);
        const auto restore = qScopeGuard([] { QTabTerminalInfo::setFreshFor(10000); });
        QVERIFY(db.exec("UPDATE terminal SET netstate=0"));
        QElapsedTimer since;
        since.start();
        make();
        QWidget host;
        const auto release = qScopeGuard([this] { sel->tabWidget()->setParent(nullptr); });
        sel->tabWidget()->setParent(&host);
        host.show();
        QCOMPARE(onlineCount(), 0);
        QVERIFY(db.exec("UPDATE terminal SET netstate=1 WHERE id IN (1,2,6)"));
        host.hide();
        host.show();
        // Only meaningful while the states are surely still fresh.
        if (since.elapsed() < freshMs - 1000)
            QCOMPARE(onlineCount(), 0);
        host.hide();
        QTest::qWait(freshMs + 200);
        host.show();
        QCOMPARE(onlineCount(), 3);
        QCOMPARE(iconOf(find(0, "Gate")), 42);
        QVERIFY(!noteShown(sel));
        QCOMPARE(boxes->count(), 0);
    }

    void failedReadSaid_data()
    {
        QTest::addColumn<bool>("serverAway");
        QTest::newRow("tables away") << false;
        QTest::newRow("server away") << true;
    }
    // A read that fails keeps the states shown and says over the foot of
    // the selector that the database did not answer and from when the
    // states are; a selector that never read its terminals says so; the
    // next good read takes the note away.
    void failedReadSaid()
    {
        QFETCH(bool, serverAway);
        DbProxy proxy(db.host(), db.port());
        if (serverAway) {
            QVERIFY(proxy.start());
            QVERIFY(db.connectConsole(proxy.port()));
        }
        const QTime readFrom = QTime::currentTime();
        make();
        const QTime readTo = QTime::currentTime();
        QVERIFY(noteOf(sel) != nullptr);
        QVERIFY(!noteShown(sel));
        QCOMPARE(iconOf(find(0, "Hall A1")), 42);

        QVERIFY(db.exec("UPDATE terminal SET netstate=0 WHERE id=1"));
        if (serverAway)
            proxy.setMode(DbProxy::Down);
        else
            QVERIFY(db.exec("RENAME TABLE terminal TO terminal_away, serverplaystream TO sps_away"));
        QCOMPARE(sel->refreshGroups(), 0);
        QCOMPARE(sel->refreshTerminals(), 0);
        QCOMPARE(iconOf(find(0, "Hall A1")), 42);   // as last read
        QVERIFY(noteShown(sel));
        const QString text = noteOf(sel)->text();
        QVERIFY2(text.startsWith(QStringLiteral("The database did not answer. The terminal states shown are from "))
                     && (text.contains(readFrom.toString("HH:mm:ss")) || text.contains(readTo.toString("HH:mm:ss"))),
                 qPrintable(text));
        QVERIFY(boxes->count() > 0);

        {
            QTabTerminalInfo away;
            QVERIFY(noteShown(&away));
            QCOMPARE(noteOf(&away)->text(), QStringLiteral("The database did not answer. No terminals have been read yet."));
            QVERIFY(away.terminalItemList()->isEmpty());
        }

        if (serverAway) {
            proxy.setMode(DbProxy::Relay);
            QTRY_VERIFY_WITH_TIMEOUT(g_global.db.isConnected(), 30000);
        } else {
            QVERIFY(db.exec("RENAME TABLE terminal_away TO terminal, sps_away TO serverplaystream"));
        }
        QCOMPARE(sel->refreshGroups(), 1);
        QCOMPARE(sel->refreshTerminals(), 1);
        QVERIFY(!noteShown(sel));
        QCOMPARE(iconOf(find(0, "Hall A1")), 39);
        g_global.db.closeDB();
    }

    // The terminals stand in a grid of several columns, as they do when the
    // selector first shows, and stay so when the operator clicks one and
    // the window refreshes, and when the list grows.
    void gridStaysAGrid()
    {
        make();
        QWidget host;
        host.resize(1024, 768);
        const auto release = qScopeGuard([this] { sel->tabWidget()->setParent(nullptr); });
        sel->tabWidget()->setParent(&host);
        sel->tabWidget()->setGeometry(3, 2, 624, 629);   // the skin's "tabwidget"
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QListWidget *all = list(0);
        QCOMPARE(all->count(), 6);
        // Columns and rows the items stand in, once the view has laid them out.
        auto shape = [all]() {
            QSet<int> xs, ys;
            for (int i = 0; i < all->count(); ++i) {
                const QRect r = all->visualItemRect(all->item(i));
                xs.insert(r.x());
                ys.insert(r.y());
            }
            return QPair<int, int>(xs.size(), ys.size());
        };
        QTRY_VERIFY_WITH_TIMEOUT(shape().first > 1, 10000);
        const QPair<int, int> first = shape();
        qInfo("at the start: %d columns, %d rows", first.first, first.second);

        QTest::mouseClick(all->viewport(), Qt::LeftButton, {}, all->visualItemRect(all->item(1)).center());
        QVERIFY(all->item(1)->isSelected());
        for (int round = 0; round < 2; ++round) {
            QVERIFY(sel->refreshGroups());
            QVERIFY(sel->refreshTerminals());
            QCoreApplication::processEvents();
            all->doItemsLayout();   // the layout the view makes next, made now
            qInfo("after click and refresh %d: %d columns, %d rows", round + 1, shape().first, shape().second);
            QCOMPARE(shape(), first);
        }
        QVERIFY(all->item(1)->isSelected());

        // More terminals than one row holds: still several columns.
        QVERIFY(db.exec("INSERT INTO terminal (id,terminalname,netstate,devicestate,taskstate,typeid) VALUES "
                        "(30,'n30',1,1,0,1),(31,'n31',1,1,0,1),(32,'n32',1,1,0,1),(33,'n33',1,1,0,1),"
                        "(34,'n34',1,1,0,1),(35,'n35',1,1,0,1)"));
        QVERIFY(sel->refreshTerminals());
        QCoreApplication::processEvents();
        all->doItemsLayout();
        qInfo("12 terminals: %d columns, %d rows", shape().first, shape().second);
        QVERIFY(shape().first > 1);
        QCOMPARE(boxes->count(), 0);
    }

    // Deletion of the selected terminals (terminal management): one DELETE
    // per terminal; the items go at the next refresh.
    void deleteSelected()
    {
        make();
        find(1, "Hall A2")->setSelected(true);
        find(0, "Hall A2")->setSelected(true);
        find(0, "Gate")->setSelected(true);
        QCOMPARE(sel->deleteSelectedTerminals(), 1);
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM terminal WHERE id IN (2,6)").toInt(), 0);
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM terminal").toInt(), 5);
        QCOMPARE(names(0).size(), 6);
        QCOMPARE(sel->refreshTerminals(), 1);
        QCOMPARE(names(0), (QStringList{"Hall A1", "Corridor B1", "Corridor B2", u8"操场广播"}));
    }
};

QTEST_MAIN(TestTabTerminalInfo)
#include "test_tabterminalinfo.moc"
