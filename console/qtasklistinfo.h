#ifndef QTASKLISTINFO_H
#define QTASKLISTINFO_H

#include <QObject>
#include <QPointer>
#include <QString>

class QStandardItem;
class QStandardItemModel;
class QTableView;
class QWidget;

// A task table filled from the database: the tasks whose state is 1
// (running), one row each with the name of the task's type (column 0, a
// QTableFileItem carrying the task id, the type and the refresh mark) and
// the task's name (column 1). refreshTasks() brings the rows in line with
// the table by mark and sweep. The running console lists its tasks from the
// server's display list instead (QTaskListPage); nothing creates this one.
// GUI thread only.
class QTaskListInfo : public QObject
{
    Q_OBJECT

public:
    // The table view is a child of `parent`; the object itself has none.
    explicit QTaskListInfo(QWidget *parent = nullptr);
    ~QTaskListInfo() override;

    // First load: 1 on success, 0 when a database step failed.
    int loadTasks();
    // Mark and sweep: 1 on success; 0 when a database step failed, in which
    // case every row stays.
    int refreshTasks();
    void addRow(int taskid, int tasktype, const QString &taskname);
    // 1 when the task's row was there (and is now up to date), 0 when it
    // was appended.
    int updateRow(int taskid, int tasktype, const QString &taskname);
    // Sets the item's text to the name of task type 1 to 7; any other type
    // leaves the text as it is.
    void taskTypeName(QStandardItem *item, unsigned int type);

    QTableView *taskTable() const { return m_taskTable.data(); }
    QStandardItemModel *taskModel() const { return m_taskModel; }

private:
    // Runs the task query; every row goes to addRow (load) or updateRow
    // (refresh). 0 when a database step failed.
    int readTasks(bool refresh);

    QPointer<QTableView> m_taskTable;
    QStandardItemModel *m_taskModel;
};

#endif
