// Terminal information page (GUI thread). The page asks for display list 7
// when it is shown and at the main window's timed refresh while it is
// visible; the table is refilled when the list has come (DisplayListFeed),
// never waited for; busy terminals show in red, and the selected terminal
// stays selected through the refill while the list still holds it. The monitor slot holds the display-list store's
// mutex only while it takes the selected row, and releases it before any
// message box or the terminal chooser opens.
#include "qterminalinfopage.h"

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

#include <cstring>

QTerminalInfoPage::QTerminalInfoPage(QWidget *parent)
    : QWidget(parent), m_refreshFlag(1)
{
    m_terminalTable = new QTableView(this);
    m_terminalModel = new QStandardItemModel(this);
    m_terminalModel->setColumnCount(1);
    m_terminalModel->setHeaderData(0, Qt::Horizontal, tr("terminalname"));

    pagehelpers_setup_row_table(m_terminalTable, m_terminalModel);
    m_terminalTable->setGeometry(pagehelpers_skin_rect("tasktable"));

    m_monitorButton = pagehelpers_make_button(this, tr("TerminalMonitor"), 21, 22, "startterminalmonitorbt");
    m_note = pagehelpers_note_label(this, m_terminalTable->geometry());
    m_feed = new DisplayListFeed(DISPLAYLIST_TERMINAL, m_note, this);
    connect(m_feed, &DisplayListFeed::rowsArrived, this, [this](const QList<DisplayInfoEntry> &rows) {
        // The operator's terminal stays selected (by its id) while the list
        // still holds it.
        int selectedId = 0;
        const bool selected = pagehelpers_selected_id(m_terminalTable, m_terminalModel, &selectedId);
        clearRows();
        for (const DisplayInfoEntry &row : rows)
            addRow(row.id, row.name, row.flag);
        if (selected)
            pagehelpers_select_id(m_terminalTable, m_terminalModel, selectedId);
    });

    connect(m_monitorButton, qOverload<>(&QSkinButton::clicked), this, &QTerminalInfoPage::slotstartmonitorbtclicked);
}

QTerminalInfoPage::~QTerminalInfoPage()
{
    delete m_monitorButton;
}

void QTerminalInfoPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refresh();
}

void QTerminalInfoPage::refresh()
{
    if (m_refreshFlag)
        refreshTerminalList();
}

void QTerminalInfoPage::refreshTerminalList()
{
    m_feed->fetch();
}

void QTerminalInfoPage::addRow(int id, const QString &name, int flag)
{
    m_terminalModel->appendRow(pagehelpers_terminal_item(id, name, flag));
}

void QTerminalInfoPage::clearRows()
{
    pagehelpers_clear_rows(m_terminalModel);
}

int QTerminalInfoPage::slotstartmonitorbtclicked()
{
    QModelIndexList selected;
    if (!pagehelpers_lock_selection(m_terminalTable, tr("Please select a terminal!"), &selected))
        return 0;
    DisplayListStore *store = g_global.displayListStore();
    selectlist_data list;
    memset(&list, 0, sizeof(list));
    const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(m_terminalModel->itemFromIndex(selected.first()));
    if (item == nullptr || item->flag != 0) {
        store->mutex.unlock();
        g_global.messageBox(tr("Terminal is busy!"), QMessageBox::Warning);
        return 0;
    }
    const int monitored = item->id;
    list.id = monitored;
    store->mutex.unlock();

    m_refreshFlag = 0;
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
    m_refreshFlag = 1;
    return 1;
}
