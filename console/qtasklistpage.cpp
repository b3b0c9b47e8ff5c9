// Task list page (GUI thread). The page asks for display list 1 when it is
// shown and at the main window's timed refresh while it is visible; the
// table is refilled when the list has come (DisplayListFeed), never waited
// for. The slots that act on rows hold the display-list store's mutex while
// they take the selected rows, so that no chunk is stored meanwhile, and
// release it before any message box or the terminal chooser opens.
#include "qtasklistpage.h"

#include "displayinfo.h"
#include "displaylistfeed.h"
#include "displayliststore.h"
#include "pagehelpers.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtablefileitem.h"
#include "qterminallistwidget.h"
#include "core/cmdpacket.h"
#include "core/udpclient.h"

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <cstring>

QTaskListPage::QTaskListPage(QWidget *parent)
    : QWidget(parent), m_refreshFlag(1)
{
    m_taskTable = new QTableView(this);
    m_taskModel = new QStandardItemModel(this);
    m_taskModel->setColumnCount(1);
    m_taskModel->setHeaderData(0, Qt::Horizontal, tr("taskname"));

    pagehelpers_setup_row_table(m_taskTable, m_taskModel);
    m_taskTable->setGeometry(pagehelpers_skin_rect("tasktable"));

    m_stopButton = pagehelpers_make_button(this, tr("StopTask"), 25, 26, "stoptaskbt");
    m_monitorButton = pagehelpers_make_button(this, tr("TaskMonitor"), 21, 22, "startmonitorbt");
    m_note = pagehelpers_note_label(this, m_taskTable->geometry());
    m_feed = new DisplayListFeed(DISPLAYLIST_TASK, m_note, this);
    connect(m_feed, &DisplayListFeed::rowsArrived, this, [this](const QList<DisplayInfoEntry> &rows) {
        clearRows();
        for (const DisplayInfoEntry &row : rows)
            addRow(row.id, row.flag, row.name);
    });

    connect(m_stopButton, qOverload<>(&QSkinButton::clicked), this, &QTaskListPage::slotstoptaskbtclicked);
    connect(m_monitorButton, qOverload<>(&QSkinButton::clicked), this, &QTaskListPage::slotstartmonitorbtclicked);
}

QTaskListPage::~QTaskListPage()
{
    delete m_stopButton;
    delete m_monitorButton;
}

void QTaskListPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void QTaskListPage::refresh()
{
    if (m_refreshFlag)
        refreshTaskList();
}

void QTaskListPage::refreshTaskList()
{
    m_feed->fetch();
}

void QTaskListPage::addRow(int id, int flag, const QString &name)
{
    QTableFileItem *item = new QTableFileItem(name);
    item->setEditable(false);
    item->id = id;
    item->flag = flag;
    item->alive = 1;
    m_taskModel->appendRow(item);
}

void QTaskListPage::clearRows()
{
    pagehelpers_clear_rows(m_taskModel);
}

void QTaskListPage::taskTypeName(QStandardItem *item, unsigned int type)
{
    if (item == nullptr)
        return;
    if (const char *text = pagehelpers_task_type_text(type))
        item->setText(tr(text));
}

int QTaskListPage::slotstoptaskbtclicked()
{
    QModelIndexList selected;
    if (!pagehelpers_lock_selection(m_taskTable, tr("Please select a task!"), &selected))
        return 0;
    DisplayListStore *store = g_global.displayListStore();
    // One index per row: the model has one column.
    QList<int> rowsToStop;
    for (const QModelIndex &index : selected)
        rowsToStop.append(index.row());
    std::sort(rowsToStop.begin(), rowsToStop.end());
    int removed = 0;
    for (int row : rowsToStop) {
        const int at = row - removed;
        const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(m_taskModel->item(at));
        if (item != nullptr)
            udpclient_send_taskctrl(TASKCTRL_STOP, item->id, 0, item->flag);
        qDeleteAll(m_taskModel->takeRow(at));
        removed++;
    }
    store->mutex.unlock();
    return 1;
}

int QTaskListPage::slotstartmonitorbtclicked()
{
    QModelIndexList selected;
    if (!pagehelpers_lock_selection(m_taskTable, tr("Please select a task!"), &selected))
        return 0;
    DisplayListStore *store = g_global.displayListStore();
    selectlist_data list;
    memset(&list, 0, sizeof(list));
    const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(m_taskModel->itemFromIndex(selected.first()));
    list.id = item ? item->id : 0;
    store->mutex.unlock();

    m_refreshFlag = 0;
    QTerminalListWidget chooser(this);
    if (chooser.exec() == 1) {
        const QModelIndexList chosen = chooser.table()->selectionModel()->selectedIndexes();
        int count = 0;
        for (const QModelIndex &index : chosen) {
            if (count == SELECTLIST_MAXENTRIES)
                break;
            const QTableFileItem *t = dynamic_cast<const QTableFileItem *>(chooser.model()->itemFromIndex(index));
            list.entries[count].id = t ? t->id : 0;
            count++;
        }
        list.count = count;
        udpclient_send_selectlist(SELECT_TASKMONITOR, &list);
    }
    chooser.clearRows();
    m_refreshFlag = 1;
    return 1;
}
