// Task list page (GUI thread). The page asks for display list 1 when it is
// shown and at the main window's timed refresh while it is visible; the
// table is refilled when the list has come (DisplayListFeed), never waited
// for; the selected task stays selected through the refill while the list
// still holds it. The slots that act on rows hold the display-list store's mutex while
// they take the selected rows, so that no chunk is stored meanwhile, and
// release it before any message box or the terminal chooser opens.
//
// StopTask sends the stop and keeps the row, marked as stopping, for the
// server to answer: a list without the task takes its row away; a list
// whose request was sent after the stop and that still holds the task shows
// it as the server says, unmarked (the server still runs it); a list asked
// for before the stop says nothing about it and leaves the mark.
#include "qtasklistpage.h"

#include "displayinfo.h"
#include "displaylistfeed.h"
#include "displayliststore.h"
#include "displaylistwatch.h"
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
#include <QSet>
#include <QStandardItemModel>
#include <QTableView>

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
    connect(m_feed, &DisplayListFeed::rowsArrived, this, &QTaskListPage::showRows);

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
    // A request sent now (none was on its way) is one that a stop asked for
    // before it can be answered by.
    DisplayListWatch *watch = DisplayListWatch::instance();
    const bool onItsWay = watch->onItsWay(DISPLAYLIST_TASK);
    m_feed->fetch();
    if (!onItsWay && watch->onItsWay(DISPLAYLIST_TASK))
        m_requestsSent++;
}

// The task's own name, whatever mark its row shows.
static const int kNameRole = Qt::UserRole + 1;

void QTaskListPage::addRow(int id, int flag, const QString &name)
{
    QTableFileItem *item = new QTableFileItem(name);
    item->setEditable(false);
    item->setData(name, kNameRole);
    item->id = id;
    item->flag = flag;
    item->alive = 1;
    if (m_stopping.contains(id))
        markStopping(item);
    m_taskModel->appendRow(item);
}

void QTaskListPage::markStopping(QStandardItem *item)
{
    item->setText(tr("%1 (stopping)").arg(item->data(kNameRole).toString()));
}

void QTaskListPage::showRows(const QList<DisplayInfoEntry> &rows)
{
    QSet<int> listed;
    for (const DisplayInfoEntry &row : rows)
        listed.insert(row.id);
    // The list answers a stop when it no longer holds the task, or when its
    // request was sent after the stop (the latest request is the one
    // answered: one is on its way at a time).
    for (auto it = m_stopping.begin(); it != m_stopping.end();) {
        if (!listed.contains(it.key()) || m_requestsSent > it.value())
            it = m_stopping.erase(it);
        else
            ++it;
    }
    // The operator's row stays selected through the refill (by its id), so
    // a stop pressed after a refresh stops the task the operator chose; a
    // task gone from the list takes its selection with it.
    int selectedId = 0;
    const bool selected = pagehelpers_selected_id(m_taskTable, m_taskModel, &selectedId);
    clearRows();
    for (const DisplayInfoEntry &row : rows)
        addRow(row.id, row.flag, row.name);
    if (selected)
        pagehelpers_select_id(m_taskTable, m_taskModel, selectedId);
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
    // One index per row: the model has one column. The row stays, marked,
    // until the server's list answers the stop (see the top of the file).
    for (const QModelIndex &index : selected) {
        QTableFileItem *item = dynamic_cast<QTableFileItem *>(m_taskModel->item(index.row()));
        if (item == nullptr)
            continue;
        udpclient_send_taskctrl(TASKCTRL_STOP, item->id, 0, item->flag);
        m_stopping.insert(item->id, m_requestsSent);
        markStopping(item);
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
