// Database task table against the test database: the first load, the
// mark-and-sweep refresh as tasks are added, renamed, retyped and deleted
// between refreshes, unknown task types, and failed queries.
#include <QtTest>

#include "qglobal.h"
#include "qtablefileitem.h"
#include "qtasklistinfo.h"
#include "support/qt_boxrecorder.h"
#include "support/qt_dbfixture.h"
#include "support/qt_workdir.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>

// One shown row: type text, stored type, task id, mark, name.
struct Row {
    QString typeText;
    int type;
    int id;
    int alive;
    QString name;
    bool operator==(const Row &o) const
    {
        return typeText == o.typeText && type == o.type && id == o.id && alive == o.alive && name == o.name;
    }
};

namespace QTest {
template <> char *toString(const Row &r)
{
    return qstrdup(qPrintable(QString("{%1,%2,%3,%4,%5}").arg(r.typeText).arg(r.type).arg(r.id).arg(r.alive).arg(r.name)));
}
}

class TestTaskListInfo : public QObject
{
    Q_OBJECT

private:
    QtWorkDir work;
    QtDbFixture db;
    BoxRecorder *boxes = nullptr;
    QWidget *host = nullptr;
    QTaskListInfo *info = nullptr;

    QTaskListInfo *make()
    {
        delete info;
        info = new QTaskListInfo(host);
        return info;
    }
    QTableFileItem *typeItem(int row) const
    {
        return dynamic_cast<QTableFileItem *>(info->taskModel()->item(row, 0));
    }
    // The rows in table order, sorted by task id for comparison.
    QList<Row> rows() const
    {
        QList<Row> out;
        QStandardItemModel *m = info->taskModel();
        for (int r = 0; r < m->rowCount(); ++r) {
            QTableFileItem *t = typeItem(r);
            if (!t)
                return {};
            out << Row{t->text(), t->type, t->id, t->alive, m->item(r, 1)->text()};
        }
        std::sort(out.begin(), out.end(), [](const Row &a, const Row &b) { return a.id < b.id; });
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(db.ready(), qPrintable(db.error()));
        QVERIFY2(work.enter(), qPrintable(work.error()));
        g_global.init();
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
        host = new QWidget;
    }
    void cleanup()
    {
        delete info;
        info = nullptr;
        delete host;
        host = nullptr;
        delete boxes;
        boxes = nullptr;
    }

    // Only tasks in state 1 are listed, each with its type's name; the
    // table belongs to the given widget and is set up for single row
    // selection.
    void firstLoad()
    {
        QVERIFY(db.exec("INSERT INTO task (taskid,taskname,state,tasktype) VALUES "
                        "(10,'bell',1,1),(11,'file',1,2),(12,'ad',1,3),(13,'phone',1,4),"
                        "(14,'av',1,5),(15,'temp',1,6),(16,'emg',1,7),(17,'odd',1,9),"
                        "(18,'starting',3,6),(19,'stopped',0,2),(20,'" "\xe6\x93\x8d\xe5\x9c\xba" "',1,2)"));
        make();
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(info->loadTasks() , 1); // a second load appends the same rows again
        QCOMPARE(info->taskModel()->rowCount(), 18);
        make();
        QCOMPARE(rows(), (QList<Row>{
                             {"belltask", 1, 10, 1, "bell"},
                             {"filebroadcast", 2, 11, 1, "file"},
                             {"adsampletask", 3, 12, 1, "ad"},
                             {"phonebroadcast", 4, 13, 1, "phone"},
                             {"terminalav", 5, 14, 1, "av"},
                             {"temptask", 6, 15, 1, "temp"},
                             {"emgtask", 7, 16, 1, "emg"},
                             {"", 9, 17, 1, "odd"},
                             {"filebroadcast", 2, 20, 1, QString::fromUtf8("\xe6\x93\x8d\xe5\x9c\xba")},
                         }));
        QTableView *view = info->taskTable();
        QCOMPARE(view->parentWidget(), host);
        QCOMPARE(view->model(), static_cast<QAbstractItemModel *>(info->taskModel()));
        QCOMPARE(info->taskModel()->columnCount(), 2);
        QCOMPARE(info->taskModel()->headerData(0, Qt::Horizontal).toString(), QString("tasktype"));
        QCOMPARE(info->taskModel()->headerData(1, Qt::Horizontal).toString(), QString("taskname"));
        QVERIFY(view->verticalHeader()->isHidden());
        QCOMPARE(view->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
        QVERIFY(view->horizontalHeader()->stretchLastSection());
        for (int r = 0; r < info->taskModel()->rowCount(); ++r) {
            QVERIFY(!info->taskModel()->item(r, 0)->isEditable());
            QVERIFY(!info->taskModel()->item(r, 1)->isEditable());
        }
    }

    // No running task: an empty table and success.
    void emptyLoad()
    {
        make();
        QCOMPARE(info->taskModel()->rowCount(), 0);
        QCOMPARE(info->loadTasks(), 1);
        QCOMPARE(info->taskModel()->rowCount(), 0);
        QCOMPARE(boxes->count(), 0);
    }

    // Between two refreshes a task is added, one renamed, one retyped, one
    // given a type outside 1 to 7, one deleted and one leaves state 1. Kept
    // rows keep their items; only what changed changes.
    void refreshFollowsTable()
    {
        QVERIFY(db.exec("INSERT INTO task (taskid,taskname,state,tasktype) VALUES "
                        "(10,'a',1,1),(11,'b',1,2),(12,'c',1,3),(13,'d',1,4),(14,'e',1,5),(15,'f',1,6)"));
        make();
        QCOMPARE(info->taskModel()->rowCount(), 6);
        QTableFileItem *before[6];
        for (int r = 0; r < 6; ++r)
            before[r] = typeItem(r);
        // Select the renamed task's row: a kept row keeps its selection.
        info->taskTable()->selectRow(1);

        QVERIFY(db.exec("UPDATE task SET taskname='b2' WHERE taskid=11;"
                        "UPDATE task SET tasktype=7 WHERE taskid=12;"
                        "UPDATE task SET tasktype=42 WHERE taskid=13;"
                        "DELETE FROM task WHERE taskid=14;"
                        "UPDATE task SET state=0 WHERE taskid=15;"
                        "INSERT INTO task (taskid,taskname,state,tasktype) VALUES (30,'new',1,6),(31,'odd',1,0)"));
        QCOMPARE(info->refreshTasks(), 1);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(rows(), (QList<Row>{
                             {"belltask", 1, 10, 1, "a"},
                             {"filebroadcast", 2, 11, 1, "b2"},
                             {"emgtask", 7, 12, 1, "c"},
                             // a type outside 1..7 keeps the old text, stores the new type
                             {"phonebroadcast", 42, 13, 1, "d"},
                             {"temptask", 6, 30, 1, "new"},
                             {"", 0, 31, 1, "odd"},
                         }));
        for (int r = 0; r < 4; ++r)
            QCOMPARE(typeItem(r), before[r]);
        const QModelIndexList selected = info->taskTable()->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(typeItem(selected.first().row())->id, 11);

        // updateRow tells an update from an append.
        QCOMPARE(info->updateRow(10, 1, "a"), 1);
        QCOMPARE(info->updateRow(99, 5, "x"), 0);
        QCOMPARE(info->taskModel()->rowCount(), 7);

        // Nothing running any more: every row goes.
        QVERIFY(db.exec("UPDATE task SET state=3"));
        QCOMPARE(info->refreshTasks(), 1);
        QCOMPARE(info->taskModel()->rowCount(), 0);
    }

    // A failed query shows the database layer's box and keeps every row
    // (with its mark at 0); the next good refresh brings the table in line.
    void failedRefreshKeepsRows()
    {
        QVERIFY(db.exec("INSERT INTO task (taskid,taskname,state,tasktype) VALUES (10,'a',1,1),(11,'b',1,2)"));
        make();
        QCOMPARE(info->taskModel()->rowCount(), 2);
        QVERIFY(db.exec("RENAME TABLE task TO task_away"));
        QCOMPARE(info->refreshTasks(), 0);
        QVERIFY(boxes->count() >= 1);
        for (const RecordedBox &box : boxes->boxes)
            QCOMPARE(box.icon, int(QMessageBox::Critical));
        QCOMPARE(rows(), (QList<Row>{{"belltask", 1, 10, 0, "a"}, {"filebroadcast", 2, 11, 0, "b"}}));

        QVERIFY(db.exec("RENAME TABLE task_away TO task; DELETE FROM task WHERE taskid=10"));
        boxes->clear();
        QCOMPARE(info->refreshTasks(), 1);
        QCOMPARE(boxes->count(), 0);
        QCOMPARE(rows(), (QList<Row>{{"filebroadcast", 2, 11, 1, "b"}}));
    }

    // A failed first load leaves the table empty; the object still works.
    void failedFirstLoad()
    {
        QVERIFY(db.exec("INSERT INTO task (taskid,taskname,state,tasktype) VALUES (10,'a',1,1);"
                        "ALTER TABLE task CHANGE taskname tname VARCHAR(64)"));
        make();
        QVERIFY(boxes->count() >= 1);
        QCOMPARE(info->taskModel()->rowCount(), 0);
        QCOMPARE(info->loadTasks(), 0);
        QVERIFY(db.exec("ALTER TABLE task CHANGE tname taskname VARCHAR(64)"));
        QCOMPARE(info->refreshTasks(), 1);
        QCOMPARE(rows(), (QList<Row>{{"belltask", 1, 10, 1, "a"}}));
    }
};

QTEST_MAIN(TestTaskListInfo)
#include "test_tasklistinfo.moc"
