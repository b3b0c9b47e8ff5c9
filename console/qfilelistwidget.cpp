// QFileListWidget: the media chooser (see qfilelistwidget.h). GUI thread.
#include "qfilelistwidget.h"

#include "displayinfo.h"
#include "qdbmanager.h"
#include "qfiletableview.h"
#include "qglobal.h"
#include "qtablefileitem.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>

namespace {
const char kMediaOfTaskInsert[] = "INSERT INTO mediaoftask (mediaid,taskid)VALUES(?,?)";
}

QFileListWidget::QFileListWidget(QWidget *parent)
    : QDialog(parent),
      m_table(new QFileTableView()),
      m_confirm(new QPushButton(tr("startboardcast"))),
      m_cancel(new QPushButton(tr("cancel"))),
      m_layout(new QVBoxLayout()),
      m_buttonLayout(new QHBoxLayout())
{
    m_buttonLayout->addWidget(m_confirm);
    m_buttonLayout->addWidget(m_cancel);
    m_buttonLayout->setSpacing(0);
    m_buttonLayout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_table);
    m_layout->addLayout(m_buttonLayout);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(m_layout);
    resize(400, 400);
    connect(m_confirm, &QPushButton::clicked, this, &QFileListWidget::slotcomfirmbtclicked);
    connect(m_cancel, &QPushButton::clicked, this, &QFileListWidget::slotcancelbtclicked);
}

QFileListWidget::~QFileListWidget() = default;

bool QFileListWidget::mediaFailed() const
{
    return m_table->loadFailed();
}

int QFileListWidget::slotcomfirmbtclicked()
{
    const QModelIndexList selected = m_table->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        g_global.messageBox(tr("Please select one file at least!"), QMessageBox::Critical);
        return 0;
    }
    // The task's id is the one its own insert generated, not the table's
    // highest id, which another console may have written meanwhile.
    // The task, its media and the caller's rows are written whole or not at
    // all: one transaction, rolled back (here, or on the server with a lost
    // session) when any of them fails.
    m_failed = false;
    // One database box for the press, then the chooser's or the page's own.
    QDBManager::PressScope press(g_global.db);
    int taskid = 0;
    const bool begun = g_global.settleStarts() && g_global.db.begin();
    if (!begun || !g_global.createTask(TASKTYPE_TEMPTASK, &taskid)) {
        g_global.db.rollback();
        slotcancelbtclicked();
        g_global.messageBox(tr("error when create task!"), QMessageBox::Critical);
        return 0;
    }
    if (taskid <= 0) {
        g_global.db.rollback();
        slotcancelbtclicked();
        g_global.messageBox(tr("error when get taskid!"), QMessageBox::Critical);
        return 0;
    }
    // The rows, then the server's address as it stands at the COMMIT: a
    // start the broadcast server cannot be told of is not written.
    if (!addMediaToTask(selected, taskid) || (m_taskRows && !m_taskRows(taskid)) || !displayinfo_take_target()) {
        g_global.db.rollback();
        m_failed = true;
        slotcancelbtclicked();
        return 0;
    }
    if (!g_global.commitStart({taskid, true, 0, {}})) {
        m_failed = true;
        slotcancelbtclicked();
        return 0;
    }
    m_table->clearRows();
    done(taskid);
    return 1;
}

void QFileListWidget::slotcancelbtclicked()
{
    m_table->clearRows();
    done(0);
}

int QFileListWidget::addMediaToTask(const QModelIndexList &selected, int taskid)
{
    char sql[256] = {0};
    std::snprintf(sql, sizeof sql, "%s", kMediaOfTaskInsert);
    int mediaid = 0;
    int taskParam = taskid;
    MYSQL_BIND params[2];
    QDBManager::bindInt(params[0], &mediaid);
    QDBManager::bindInt(params[1], &taskParam);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, std::strlen(sql), params, 2)) {
        db.closeStmt();
        return 0;
    }
    QStandardItemModel *model = m_table->fileModel();
    int result = 1;
    for (const QModelIndex &index : selected) {
        auto *item = static_cast<QTableFileItem *>(model->itemFromIndex(index));
        if (!item)
            continue;
        mediaid = item->id;
        if (!db.execute()) {
            result = 0; // the database layer has said why; the start is given up
            break;
        }
    }
    db.closeStmt();
    return result;
}
