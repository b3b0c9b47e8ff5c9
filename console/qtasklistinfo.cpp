// QTaskListInfo: the database task table (see qtasklistinfo.h).
//
// Refresh is mark and sweep: every row's mark (QTableFileItem::alive of its
// column-0 item) is set to 0, each task the query returns marks its row 1
// (updating type and name when they changed) or appends a new row, and the
// rows still at 0 afterwards are removed. A failed query leaves the rows as
// they were.
#include "qtasklistinfo.h"

#include "pagehelpers.h"
#include "qdbmanager.h"
#include "qglobal.h"
#include "qtablefileitem.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QTableView>

#include <cstdio>
#include <cstring>

namespace {

// Tasks in this state are the running ones.
constexpr int kTaskStateRunning = 1;

const char kTaskQuery[] = "SELECT taskid,taskname,tasktype FROM task where state = ?";

} // namespace

QTaskListInfo::QTaskListInfo(QWidget *parent)
    : QObject(nullptr)
{
    m_taskTable = new QTableView(parent);
    // The model goes with the view.
    m_taskModel = new QStandardItemModel(0, 2, m_taskTable);
    m_taskModel->setHeaderData(0, Qt::Horizontal, tr("tasktype"), Qt::EditRole);
    m_taskModel->setHeaderData(1, Qt::Horizontal, tr("taskname"), Qt::EditRole);
    loadTasks();
    pagehelpers_setup_row_table(m_taskTable, m_taskModel);
}

QTaskListInfo::~QTaskListInfo()
{
    // A view with a parent widget belongs to that widget; one made without
    // a parent is ours.
    if (m_taskTable && !m_taskTable->parent())
        delete m_taskTable.data();
}

void QTaskListInfo::taskTypeName(QStandardItem *item, unsigned int type)
{
    if (item == nullptr)
        return;
    if (const char *text = pagehelpers_task_type_text(type))
        item->setText(tr(text));
}

int QTaskListInfo::readTasks(bool refresh)
{
    char sql[QDBManager::kTextBuffer];
    std::memset(sql, 0, sizeof sql);
    std::snprintf(sql, sizeof sql, "%s", kTaskQuery);

    int state = kTaskStateRunning;
    MYSQL_BIND param[1];
    QDBManager::bindInt(param[0], &state);

    int taskid = 0;
    int tasktype = 0;
    char taskname[QDBManager::kTextBuffer + 1];
    std::memset(taskname, 0, sizeof taskname);
    unsigned long lengths[3] = {0, 0, 0};
    my_bool nulls[3] = {0, 0, 0};
    MYSQL_BIND results[3];
    QDBManager::bindInt(results[0], &taskid, &nulls[0], &lengths[0]);
    QDBManager::bindTextResult(results[1], taskname, &lengths[1], &nulls[1]);
    QDBManager::bindInt(results[2], &tasktype, &nulls[2], &lengths[2]);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, std::strlen(sql), param, 1) || !db.execute() || !db.bindResult(results, 3)) {
        db.closeStmt();
        return 0;
    }
    if (db.numRows() > 0) {
        // A NULL column reads as 0 or an empty name (the database layer
        // clears the buffer); a name longer than the buffer arrives cut.
        while (db.fetch()) {
            if (nulls[0])
                continue; // a task without id cannot be followed
            const QString name =
                QString::fromUtf8(taskname, static_cast<int>(strnlen(taskname, QDBManager::kTextBuffer)));
            if (refresh)
                updateRow(taskid, tasktype, name);
            else
                addRow(taskid, tasktype, name);
        }
    }
    db.closeStmt();
    return 1;
}

int QTaskListInfo::loadTasks()
{
    return readTasks(false);
}

void QTaskListInfo::addRow(int taskid, int tasktype, const QString &taskname)
{
    auto *typeItem = new QTableFileItem();
    typeItem->setEditable(false);
    taskTypeName(typeItem, static_cast<unsigned int>(tasktype));
    typeItem->type = tasktype;
    typeItem->id = taskid;
    typeItem->alive = 1;
    auto *nameItem = new QStandardItem(taskname);
    nameItem->setEditable(false);
    m_taskModel->appendRow(QList<QStandardItem *>() << typeItem << nameItem);
}

int QTaskListInfo::updateRow(int taskid, int tasktype, const QString &taskname)
{
    for (int row = 0; row < m_taskModel->rowCount(); ++row) {
        auto *typeItem = dynamic_cast<QTableFileItem *>(m_taskModel->item(row, 0));
        if (!typeItem || typeItem->id != taskid)
            continue;
        typeItem->alive = 1;
        if (typeItem->type != tasktype) {
            taskTypeName(typeItem, static_cast<unsigned int>(tasktype));
            typeItem->type = tasktype;
        }
        QStandardItem *nameItem = m_taskModel->item(row, 1);
        if (!nameItem) {
            nameItem = new QStandardItem();
            nameItem->setEditable(false);
            m_taskModel->setItem(row, 1, nameItem);
        }
        if (nameItem->data(Qt::DisplayRole).toString() != taskname)
            nameItem->setData(taskname, Qt::DisplayRole);
        return 1;
    }
    addRow(taskid, tasktype, taskname);
    return 0;
}

int QTaskListInfo::refreshTasks()
{
    for (int row = 0; row < m_taskModel->rowCount(); ++row) {
        if (auto *typeItem = dynamic_cast<QTableFileItem *>(m_taskModel->item(row, 0)))
            typeItem->alive = 0;
    }
    if (!readTasks(true))
        return 0;
    for (int row = 0; row < m_taskModel->rowCount();) {
        auto *typeItem = dynamic_cast<QTableFileItem *>(m_taskModel->item(row, 0));
        if (typeItem && typeItem->alive) {
            ++row;
            continue;
        }
        qDeleteAll(m_taskModel->takeRow(row));
    }
    return 1;
}
