// Terminal information page (GUI thread). The table is refilled from display
// list 7 by the main window's timed refresh while the page is visible; busy
// terminals show in red. The monitor slot holds the display-list store's
// mutex only while it takes the selected row, and releases it before any
// message box or the terminal chooser opens.
#include "qterminalinfopage.h"

#include "displayinfo.h"
#include "displayliststore.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtablefileitem.h"
#include "qterminallistwidget.h"
#include "core/cmdpacket.h"
#include "core/udpclient.h"

#include <QBrush>
#include <QHeaderView>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTableView>

#include <cstring>

QTerminalInfoPage::QTerminalInfoPage(QWidget *parent)
    : QWidget(parent), refreshFlag(1)
{
    terminalTable = new QTableView(this);
    terminalModel = new QStandardItemModel(this);
    terminalModel->setColumnCount(1);
    terminalModel->setHeaderData(0, Qt::Horizontal, tr("terminalname"));

    terminalTable->setModel(terminalModel);
    terminalTable->resizeColumnsToContents();
    terminalTable->verticalHeader()->hide();
    terminalTable->setSelectionMode(QAbstractItemView::SingleSelection);
    terminalTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    terminalTable->horizontalHeader()->setStretchLastSection(true);

    QRect rect;
    if (g_global.getSkinRect("skin", "tasktable", rect))
        terminalTable->setGeometry(rect);
    else
        terminalTable->setGeometry(8, 435, 236, 276);

    monitorButton = new QSkinButton(this);
    monitorButton->setText(tr("TerminalMonitor"));
    SkinItem *n = g_global.skinItem(21);
    SkinItem *p = g_global.skinItem(22);
    monitorButton->setPixmap(n ? n->pixmap : nullptr, p ? p->pixmap : nullptr);
    if (g_global.getSkinRect("skin", "startterminalmonitorbt", rect))
        monitorButton->setGeometry(rect);
    else
        monitorButton->setGeometry(8, 435, 236, 276);

    connect(monitorButton, qOverload<>(&QSkinButton::clicked), this, &QTerminalInfoPage::slotstartmonitorbtclicked);
}

QTerminalInfoPage::~QTerminalInfoPage()
{
    delete monitorButton;
}

void QTerminalInfoPage::refresh()
{
    if (refreshFlag)
        refreshTerminalList();
}

void QTerminalInfoPage::refreshTerminalList()
{
    clearRows();
    QList<DisplayInfoEntry> rows;
    displayinfo_fetch_list(DISPLAYLIST_TERMINAL, &rows);
    for (const DisplayInfoEntry &row : rows)
        addRow(row.id, row.name, row.flag);
}

void QTerminalInfoPage::addRow(int id, const QString &name, int flag)
{
    QTableFileItem *item = new QTableFileItem(name);
    item->setEditable(false);
    item->id = id;
    item->flag = flag;
    if (flag != 0)
        item->setForeground(QBrush(Qt::red));
    terminalModel->appendRow(item);
}

void QTerminalInfoPage::clearRows()
{
    while (terminalModel->rowCount() > 0)
        qDeleteAll(terminalModel->takeRow(0));
}

int QTerminalInfoPage::slotstartmonitorbtclicked()
{
    DisplayListStore *store = g_global.displayListStore();
    store->mutex.lock();
    const QModelIndexList selected = terminalTable->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        store->mutex.unlock();
        g_global.messageBox(tr("Please select a terminal!"), QMessageBox::Warning);
        return 0;
    }
    selectlist_data list;
    memset(&list, 0, sizeof(list));
    const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(terminalModel->itemFromIndex(selected.first()));
    if (item == nullptr || item->flag != 0) {
        store->mutex.unlock();
        g_global.messageBox(tr("Terminal is busy!"), QMessageBox::Warning);
        return 0;
    }
    const int monitored = item->id;
    list.id = monitored;
    store->mutex.unlock();

    refreshFlag = 0;
    QTerminalListWidget chooser(this);
    if (chooser.exec() == 1) {
        const QModelIndexList chosen = chooser.table()->selectionModel()->selectedIndexes();
        int count = 0;
        for (const QModelIndex &index : chosen) {
            const QTableFileItem *t = dynamic_cast<const QTableFileItem *>(chooser.model()->itemFromIndex(index));
            if (t == nullptr || t->id == monitored)
                continue;
            if (count == SELECTLIST_MAXENTRIES)
                break;
            list.entries[count].id = t->id;
            count++;
        }
        list.count = count;
        udpclient_send_selectlist(SELECT_TERMINALMONITOR, &list);
    }
    chooser.clearRows();
    refreshFlag = 1;
    return 1;
}
