// Terminal and media management pages against the test database: deleting
// the selected terminals, deleting the selected media's files (in a
// temporary folder) and rows, the question box answered both ways, paths
// that name no regular file, database failures in either pass, and the
// navigation pages that host both pages.
#include <QtTest>

#include "qfileconfigpage.h"
#include "qfilemgrpage.h"
#include "qfiletableview.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtablefileitem.h"
#include "qtabterminalinfo.h"
#include "qterminalconfig.h"
#include "qterminalmgrpage.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_workdir.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTabWidget>

static const char *const TERMINAL_QUESTION = "Delete terminal may make some task run abnormally,Are you sure?";
static const char *const MEDIA_QUESTION = "Delete media may make some task run abnormally,Are you sure?";

// Rows of every table the console knows, as one text per table.
static const struct {
    const char *table;
    const char *columns;
    const char *order;
} TABLES[] = {
    {"task", "taskid,taskname,timelengthtype,timelength,prepower,datasendmodel,state,enddate,tasktype", "taskid"},
    {"terminal", "id,terminalname,netstate,devicestate,taskstate,typeid,mac", "id"},
    {"terminalofgroup", "terminalid,groupid", "terminalid,groupid"},
    {"terminaloftask", "taskid,terminalid", "taskid,terminalid"},
    {"media", "id,name,IFNULL(filename,'<null>'),IFNULL(typeid,'<null>')", "id"},
    {"mediaoftask", "mediaid,taskid", "mediaid,taskid"},
    {"serverplaystream", "streamid,name", "streamid"},
    {"serverbaseparam", "workstate,currectconnectcount,taskcount,currentbandwidth,NAME,ip,udpport,PORT,"
                        "maxhttpconnections,maxbandwidth", "NAME"},
    {"book_admin", "username,userpwd,ctrlwind,enable", "username"},
};

static int invokeInt(QObject *object, const char *slot)
{
    int result = -1;
    QMetaObject::invokeMethod(object, slot, Qt::DirectConnection, Q_RETURN_ARG(int, result));
    return result;
}

static bool writeFile(const QString &path, const QByteArray &bytes = "data")
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class TestMgrPages : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QString files;    // the media files' folder
    QString outside;  // a folder no media row names directly
    QtDbFixture db;
    BoxRecorder *boxes = nullptr;

    // The database as text, table by table; `skip` leaves the rows of one
    // table matching a condition out ("media", "id NOT IN (1,2)").
    QStringList snapshot(const char *table = nullptr, const char *keep = nullptr)
    {
        QStringList out;
        for (const auto &t : TABLES) {
            QByteArray where;
            if (table && keep && qstrcmp(t.table, table) == 0)
                where = QByteArray(" WHERE ") + keep;
            bool ok = false;
            const QVariant v = db.scalar(QByteArray("SELECT GROUP_CONCAT(CONCAT_WS('|',") + t.columns + ") ORDER BY " +
                                             t.order + " SEPARATOR ';') FROM " + t.table + where,
                                         &ok);
            if (!ok)
                return {QString("query failed on ") + t.table};
            out << QString(t.table) + ":" + v.toString();
        }
        return out;
    }
    int count(const QByteArray &sql) { return db.scalar(sql).toInt(); }

    // The selector, made afresh from the database of this test.
    void makeSelector()
    {
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        g_global.createTabTerminalInfo();
        QVERIFY(g_global.tabTerminalInfo);
    }
    void selectTerminal(int tab, const QString &name)
    {
        QListWidget *list = g_global.tabTerminalInfo->groupTabList()->at(tab)->list;
        const QList<QListWidgetItem *> found = list->findItems(name, Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        found.first()->setSelected(true);
    }
    QStringList allTerminals() const
    {
        QStringList out;
        QListWidget *list = g_global.tabTerminalInfo->groupTabList()->at(0)->list;
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
        return out;
    }

    // Media table helpers.
    QList<int> shownMedia(QFileConfigPage &page) const
    {
        QList<int> out;
        QStandardItemModel *m = page.fileTable()->fileModel();
        for (int r = 0; r < m->rowCount(); ++r)
            out << static_cast<QTableFileItem *>(m->item(r))->id;
        return out;
    }
    void selectMedia(QFileConfigPage &page, const QList<int> &ids)
    {
        QStandardItemModel *m = page.fileTable()->fileModel();
        for (int r = 0; r < m->rowCount(); ++r)
            if (ids.contains(static_cast<QTableFileItem *>(m->item(r))->id))
                page.fileTable()->selectionModel()->select(m->index(r, 0), QItemSelectionModel::Select);
        QCOMPARE(page.fileTable()->selectionModel()->selectedIndexes().size(), ids.size());
    }
    // Media 1 to 4 of type mp3 with files a, b, c in the media folder and
    // "rel.mp3" relative to the working folder; 10 of type tts.
    void plainMedia()
    {
        QVERIFY(db.exec(QString("DELETE FROM media; INSERT INTO media (id,name,filename,typeid) VALUES "
                                "(1,'a','%1/a.mp3','mp3'),(2,'b','%1/b.mp3','mp3'),(3,'c','%1/c.mp3','mp3'),"
                                "(4,'rel','rel.mp3','mp3'),(10,'tts','%1/t.tts','tts');"
                                "INSERT INTO mediaoftask (mediaid,taskid) VALUES (1,1),(2,1)")
                            .arg(files).toUtf8()));
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3", "t.tts"})
            QVERIFY(writeFile(files + "/" + name));
        QVERIFY(writeFile("rel.mp3"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        files = work.path() + "/media";
        outside = work.path() + "/outside";
        g_global.init();
        g_global.loadSkinImages();
    }
    void cleanupTestCase()
    {
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        g_global.db.closeDB();
        work.leave();
    }
    void init()
    {
        QVERIFY2(db.reload(), qPrintable(db.error()));
        QVERIFY(db.connectConsole());
        QVERIFY(db.exec("INSERT INTO terminaloftask (taskid,terminalid) VALUES (1,1),(1,3),(1,6)"));
        QVERIFY(QDir(files).removeRecursively() && QDir().mkpath(files));
        QVERIFY(QDir(outside).removeRecursively() && QDir().mkpath(outside));
        QFile::remove("rel.mp3");
        boxes = new BoxRecorder;
    }
    void cleanup()
    {
        delete boxes;
        boxes = nullptr;
    }

    // --- terminal management -------------------------------------------

    // Nothing selected: the selector's warning, no question, nothing deleted.
    void terminalsNothingSelected()
    {
        makeSelector();
        QTerminalConfig page;
        const QStringList before = snapshot();
        QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 0);
        QCOMPARE(boxes->texts(), QStringList{"Please select one terminal at least!"});
        QVERIFY(!boxes->at(0).question);
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(snapshot(), before);
    }

    // The question answered both ways: cancel deletes nothing; confirm
    // deletes exactly the selected terminals' rows (a terminal selected in
    // two tabs once), leaves every other row of every table, and the
    // selector shows them until its next refresh.
    void terminalsDeleteAfterQuestion()
    {
        makeSelector();
        QTerminalConfig page;
        QCOMPARE(page.deleteButton()->widget()->geometry(), QRect(683, 39, 62, 77));
        selectTerminal(0, "Hall A1");
        selectTerminal(1, "Hall A1");
        selectTerminal(2, "Corridor B1");
        const QStringList before = snapshot();

        boxes->script({1});
        QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 0);
        QCOMPARE(boxes->count(), 1);
        QVERIFY(boxes->at(0).question);
        QCOMPARE(boxes->at(0).text, QString(TERMINAL_QUESTION));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(snapshot(), before);

        boxes->clear();
        boxes->script({0});
        // Through the page's own button.
        page.deleteButton()->widget()->findChild<QPushButton *>()->click();
        QCOMPARE(boxes->count(), 1);
        QVERIFY(boxes->at(0).question);
        QCOMPARE(count("SELECT COUNT(*) FROM terminal WHERE id IN (1,3)"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM terminal"), 5);
        QStringList rest = before;
        rest[1] = snapshot("terminal", "id NOT IN (1,3)").at(1);
        QCOMPARE(snapshot(), rest);
        QVERIFY(allTerminals().contains("Hall A1"));

        QCOMPARE(g_global.tabTerminalInfo->refreshTerminals(), 1);
        QVERIFY(!allTerminals().contains("Hall A1"));
        QVERIFY(!allTerminals().contains("Corridor B1"));
        QCOMPARE(boxes->count(), 1);
    }

    // Without a selector there is nothing to delete from.
    void terminalsWithoutSelector()
    {
        delete g_global.tabTerminalInfo;
        g_global.tabTerminalInfo = nullptr;
        QTerminalConfig page;
        QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 0);
        QCOMPARE(boxes->count(), 0);
    }

    // The terminal management navigation page holds the page on stack
    // index 0, shows the selector on it and refreshes the selector.
    void terminalNavigationPage()
    {
        makeSelector();
        QTerminalMgrPage nav;
        auto *page = qobject_cast<QTerminalConfig *>(nav.pageStack()->widget(0));
        QVERIFY(page);
        QCOMPARE(nav.pageStack()->count(), 1);
        QCOMPARE(g_global.tabTerminalInfo->tabWidget()->parentWidget(), static_cast<QWidget *>(page));
        QVERIFY(!g_global.tabTerminalInfo->tabWidget()->isHidden());

        selectTerminal(0, "Gate");
        boxes->script({0});
        QCOMPARE(invokeInt(page, "slotdeletebtclicked"), 1);
        QCOMPARE(count("SELECT COUNT(*) FROM terminal WHERE id=6"), 0);
        nav.refreshCurrentPage();
        QVERIFY(!allTerminals().contains("Gate"));
        QCOMPARE(boxes->count(), 1);
    }

    // --- media management ----------------------------------------------

    // The page's table starts with the chooser's list (no tts, no media
    // without type) and follows the whole media table on refresh.
    void mediaTableAndRefresh()
    {
        QFileConfigPage page;
        QCOMPARE(shownMedia(page), (QList<int>{1, 2}));
        QCOMPARE(page.fileTable()->geometry(), QRect(3, 2, 624, 629));
        QCOMPARE(page.deleteButton()->widget()->geometry(), QRect(683, 39, 62, 77));
        QCOMPARE(page.refresh(), 1);
        QCOMPARE(shownMedia(page), (QList<int>{1, 2, 3, 4}));
        QCOMPARE(boxes->count(), 0);
    }

    // Nothing selected: the table's warning, no question, nothing deleted.
    void mediaNothingSelected()
    {
        plainMedia();
        QFileConfigPage page;
        const QStringList before = snapshot();
        QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 0);
        QCOMPARE(boxes->texts(), QStringList{"Please select one file at least!"});
        QVERIFY(!boxes->at(0).question);
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(snapshot(), before);
        QVERIFY(QFile::exists(files + "/a.mp3"));
    }

    // Cancel deletes nothing; confirm removes the selected media's files
    // (absolute and relative names) and then their rows, and nothing else.
    // Were the rows deleted first, no file name could be read and the files
    // would stay. The table shows the rows until its next refresh.
    void mediaDeleteAfterQuestion()
    {
        plainMedia();
        QFileConfigPage page;
        page.refresh();
        selectMedia(page, {1, 3, 4});
        const QStringList before = snapshot();

        boxes->script({1});
        QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 0);
        QCOMPARE(boxes->count(), 1);
        QVERIFY(boxes->at(0).question);
        QCOMPARE(boxes->at(0).text, QString(MEDIA_QUESTION));
        QCOMPARE(boxes->at(0).icon, int(QMessageBox::Warning));
        QCOMPARE(snapshot(), before);
        for (const char *name : {"a.mp3", "b.mp3", "c.mp3"})
            QVERIFY(QFile::exists(files + "/" + name));
        QVERIFY(QFile::exists("rel.mp3"));

        boxes->clear();
        boxes->script({0});
        page.deleteButton()->widget()->findChild<QPushButton *>()->click();
        QCOMPARE(boxes->count(), 1);
        QVERIFY(!QFile::exists(files + "/a.mp3"));
        QVERIFY(!QFile::exists(files + "/c.mp3"));
        QVERIFY(!QFile::exists("rel.mp3"));
        QVERIFY(QFile::exists(files + "/b.mp3"));
        QVERIFY(QFile::exists(files + "/t.tts"));
        QCOMPARE(count("SELECT COUNT(*) FROM media WHERE id IN (1,3,4)"), 0);
        QStringList rest = before;
        rest[4] = snapshot("media", "id NOT IN (1,3,4)").at(4);
        QCOMPARE(snapshot(), rest);
        // mediaoftask keeps its rows of the deleted media.
        QCOMPARE(count("SELECT COUNT(*) FROM mediaoftask WHERE mediaid=1"), 1);

        QCOMPARE(shownMedia(page), (QList<int>{1, 2, 3, 4, 10}));
        page.refresh();
        QCOMPARE(shownMedia(page), (QList<int>{2, 10}));
    }

    // Names that lead to no regular file: a missing file, a directory (never
    // entered), a symbolic link (neither it nor its target removed), a name
    // longer than the buffer (no file removed, not even one named by the cut
    // name), an empty name and a NULL name. All silent; all rows deleted.
    void mediaNamesWithoutRegularFile()
    {
        QVERIFY(db.exec("ALTER TABLE media MODIFY filename VARCHAR(255) NULL"));
        const QString longName = files + "/" + QString(255 - files.size() - 1, QChar('L'));
        QCOMPARE(longName.toUtf8().size(), 255);
        const QString cutName = longName.left(254);
        QVERIFY(db.exec(QString("DELETE FROM media; INSERT INTO media (id,name,filename,typeid) VALUES "
                                "(5,'missing','%1/missing.mp3','mp3'),(6,'dir','%1/sub','mp3'),"
                                "(7,'link','%1/link.mp3','mp3'),(8,'long','%2','mp3'),(9,'empty','','mp3'),"
                                "(11,'null',NULL,'mp3'),(12,'dot','.','mp3'),(13,'keep','%1/keep.mp3','mp3')")
                            .arg(files, longName).toUtf8()));
        QVERIFY(QDir().mkpath(files + "/sub/inner"));
        QVERIFY(writeFile(files + "/sub/inner/deep.mp3"));
        QVERIFY(writeFile(outside + "/target.mp3"));
        QVERIFY(QFile::link(outside + "/target.mp3", files + "/link.mp3"));
        QVERIFY(writeFile(longName));
        QVERIFY(writeFile(cutName));
        QVERIFY(writeFile(files + "/keep.mp3"));

        QFileConfigPage page;
        QCOMPARE(shownMedia(page), (QList<int>{5, 6, 7, 8, 9, 11, 12, 13}));
        selectMedia(page, {5, 6, 7, 8, 9, 11, 12});
        boxes->script({0});
        QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 1);
        QCOMPARE(boxes->count(), 1);
        QVERIFY(QFileInfo(files + "/sub").isDir());
        QVERIFY(QFile::exists(files + "/sub/inner/deep.mp3"));
        QVERIFY(QFileInfo(files + "/link.mp3").isSymLink());
        QVERIFY(QFile::exists(outside + "/target.mp3"));
        QVERIFY(QFile::exists(longName));
        QVERIFY(QFile::exists(cutName));
        QVERIFY(QFile::exists(files + "/keep.mp3"));
        QVERIFY(QDir(work.path()).exists());
        QCOMPARE(count("SELECT COUNT(*) FROM media"), 1);
        QCOMPARE(count("SELECT id FROM media"), 13);
    }

    // A media whose row went meanwhile removes no file; its row deletion
    // runs harmlessly and the other media are handled.
    void mediaRowGoneMeanwhile()
    {
        plainMedia();
        QFileConfigPage page;
        selectMedia(page, {1, 2});
        QVERIFY(writeFile(files + "/orphan.mp3"));
        QVERIFY(db.exec(QString("DELETE FROM media WHERE id=1").toUtf8()));
        boxes->script({0});
        QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 1);
        QCOMPARE(boxes->count(), 1);
        QVERIFY(QFile::exists(files + "/a.mp3"));
        QVERIFY(!QFile::exists(files + "/b.mp3"));
        QCOMPARE(count("SELECT COUNT(*) FROM media WHERE id IN (1,2)"), 0);
        QCOMPARE(count("SELECT COUNT(*) FROM media"), 3);
    }

    // The file pass fails (its query cannot be prepared): its boxes, no file
    // removed, and the row pass still runs. The row pass fails (a trigger
    // refuses deletions): the files are already gone, the rows stay.
    void mediaPassFailures()
    {
        plainMedia();
        {
            QFileConfigPage page;
            selectMedia(page, {1});
            QVERIFY(db.exec("ALTER TABLE media CHANGE filename fname VARCHAR(255) NOT NULL DEFAULT ''"));
            boxes->script({0});
            QCOMPARE(page.deleteSelectedFiles(), 0);
            QVERIFY(boxes->count() >= 1);
            boxes->clear();
            QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 1);
            QVERIFY(boxes->at(0).question);
            QVERIFY(boxes->count() >= 2);
            for (int i = 1; i < boxes->count(); ++i)
                QCOMPARE(boxes->at(i).icon, int(QMessageBox::Critical));
            QVERIFY(QFile::exists(files + "/a.mp3"));
            QCOMPARE(count("SELECT COUNT(*) FROM media WHERE id=1"), 0);
            QVERIFY(db.exec("ALTER TABLE media CHANGE fname filename VARCHAR(255) NOT NULL DEFAULT ''"));
        }
        boxes->clear();
        {
            QFileConfigPage page;
            selectMedia(page, {2});
            QVERIFY(db.exec("CREATE TRIGGER media_keep BEFORE DELETE ON media FOR EACH ROW "
                            "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'kept'"));
            boxes->script({0});
            QCOMPARE(invokeInt(&page, "slotdeletebtclicked"), 1);
            QCOMPARE(boxes->count(), 2);
            QCOMPARE(boxes->at(1).icon, int(QMessageBox::Critical));
            QVERIFY(!QFile::exists(files + "/b.mp3"));
            QCOMPARE(count("SELECT COUNT(*) FROM media WHERE id=2"), 1);
        }
    }

    // The media management navigation page holds the page on stack index 0
    // and its timed refresh refreshes the page's table.
    void mediaNavigationPage()
    {
        QFileMgrPage nav;
        auto *page = qobject_cast<QFileConfigPage *>(nav.pageStack()->widget(0));
        QVERIFY(page);
        QCOMPARE(nav.pageStack()->count(), 1);
        QCOMPARE(shownMedia(*page), (QList<int>{1, 2}));
        nav.refreshCurrentPage();
        QCOMPARE(shownMedia(*page), (QList<int>{1, 2, 3, 4}));
        QCOMPARE(boxes->count(), 0);
    }
};

QTEST_MAIN(TestMgrPages)
#include "test_mgrpages.moc"
