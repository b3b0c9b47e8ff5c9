// Task list page (GUI thread). The table is refilled from display list 1 by
// the main window's timed refresh while the page is visible. The slots that
// act on rows hold the display-list store's mutex while they take the
// selected rows, so that no chunk is stored meanwhile, and release it before
// any message box or the terminal chooser opens.
#include "qtasklistpage.h"

#include "displayinfo.h"
#include "displayliststore.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtablefileitem.h"
#include "qterminallistwidget.h"
#include "core/cmdpacket.h"
#include "core/udpclient.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <cstring>

static QSkinButton *makeButton(QWidget *page, const QString &caption, int normal, int pressed,
                               const char *key)
{
    QSkinButton *button = new QSkinButton(page);
    button->setText(caption);
    SkinItem *n = g_global.skinItem(normal);
    SkinItem *p = g_global.skinItem(pressed);
    button->setPixmap(n ? n->pixmap : nullptr, p ? p->pixmap : nullptr);
    QRect rect;
    if (g_global.getSkinRect("skin", key, rect))
        button->setGeometry(rect);
    else
        button->setGeometry(8, 435, 236, 276);
    return button;
}

QTaskListPage::QTaskListPage(QWidget *parent)
    : QWidget(parent), refreshFlag(1)
{
    taskTable = new QTableView(this);
    taskModel = new QStandardItemModel(this);
    taskModel->setColumnCount(1);
    taskModel->setHeaderData(0, Qt::Horizontal, tr("taskname"));

    taskTable->setModel(taskModel);
    taskTable->resizeColumnsToContents();
    taskTable->verticalHeader()->hide();
    taskTable->setSelectionMode(QAbstractItemView::SingleSelection);
    taskTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    taskTable->horizontalHeader()->setStretchLastSection(true);

    QRect rect;
    if (g_global.getSkinRect("skin", "tasktable", rect))
        taskTable->setGeometry(rect);
    else
        taskTable->setGeometry(8, 435, 236, 276);

    stopButton = makeButton(this, tr("StopTask"), 25, 26, "stoptaskbt");
    monitorButton = makeButton(this, tr("TaskMonitor"), 21, 22, "startmonitorbt");

    connect(stopButton, qOverload<>(&QSkinButton::clicked), this, &QTaskListPage::slotstoptaskbtclicked);
    connect(monitorButton, qOverload<>(&QSkinButton::clicked), this, &QTaskListPage::slotstartmonitorbtclicked);
}

QTaskListPage::~QTaskListPage()
{
    delete stopButton;
    delete monitorButton;
}

void QTaskListPage::refresh()
{
    if (refreshFlag)
        refreshTaskList();
}

void QTaskListPage::refreshTaskList()
{
    clearRows();
    QList<DisplayInfoEntry> rows;
    displayinfo_fetch_list(DISPLAYLIST_TASK, &rows);
    for (const DisplayInfoEntry &row : rows)
        addRow(row.id, row.flag, row.name);
}

void QTaskListPage::addRow(int id, int flag, const QString &name)
{
    QTableFileItem *item = new QTableFileItem(name);
    item->setEditable(false);
    item->id = id;
    item->flag = flag;
    item->alive = 1;
    taskModel->appendRow(item);
}

void QTaskListPage::clearRows()
{
    while (taskModel->rowCount() > 0)
        qDeleteAll(taskModel->takeRow(0));
}

void QTaskListPage::taskTypeName(QStandardItem *item, unsigned int type)
{
    if (item == nullptr)
        return;
    switch (type) {
    case 1: item->setText(tr("belltask")); break;
    case 2: item->setText(tr("filebroadcast")); break;
    case 3: item->setText(tr("adsampletask")); break;
    case 4: item->setText(tr("phonebroadcast")); break;
    case 5: item->setText(tr("terminalav")); break;
    case 6: item->setText(tr("temptask")); break;
    case 7: item->setText(tr("emgtask")); break;
    default: break;
    }
}

int QTaskListPage::slotstoptaskbtclicked()
{
    DisplayListStore *store = g_global.displayListStore();
    store->mutex.lock();
    const QModelIndexList selected = taskTable->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        store->mutex.unlock();
        g_global.messageBox(tr("Please select a task!"), QMessageBox::Warning);
        return 0;
    }
    // One index per row: the model has one column.
    QList<int> rowsToStop;
    for (const QModelIndex &index : selected)
        rowsToStop.append(index.row());
    std::sort(rowsToStop.begin(), rowsToStop.end());
    int removed = 0;
    for (int row : rowsToStop) {
        const int at = row - removed;
        const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(taskModel->item(at));
        if (item != nullptr)
            udpclient_send_taskctrl(TASKCTRL_STOP, item->id, 0, item->flag);
        qDeleteAll(taskModel->takeRow(at));
        removed++;
    }
    store->mutex.unlock();
    return 1;
}

int QTaskListPage::slotstartmonitorbtclicked()
{
    DisplayListStore *store = g_global.displayListStore();
    store->mutex.lock();
    const QModelIndexList selected = taskTable->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        store->mutex.unlock();
        g_global.messageBox(tr("Please select a task!"), QMessageBox::Warning);
        return 0;
    }
    selectlist_data list;
    memset(&list, 0, sizeof(list));
    const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(taskModel->itemFromIndex(selected.first()));
    list.id = item ? item->id : 0;
    store->mutex.unlock();

    refreshFlag = 0;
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
    refreshFlag = 1;
    return 1;
}
