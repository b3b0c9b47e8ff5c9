// Terminal chooser of the monitors (GUI thread). Its constructor asks for
// display list 7 and returns; the rows come in when the list has come, the
// same way as on the terminal information page. While it is open, a
// request that was not answered is followed by another, not more often
// than the page's refresh period (the page itself does not refresh then).
#include "qterminallistwidget.h"

#include "displayinfo.h"
#include "displaylistfeed.h"
#include "pagehelpers.h"
#include "qglobal.h"
#include "qtablefileitem.h"
#include "core/cmdpacket.h"

#include <QHeaderView>
#include <QMessageBox>

// Most listeners one monitor may choose: one below the entries of a list.
static const int MAX_LISTENERS = SELECTLIST_MAXENTRIES - 1;

QTerminalListWidget::QTerminalListWidget(QWidget *parent)
    : QDialog(parent)
{
    m_chooserModel.setColumnCount(1);
    m_chooserModel.setHeaderData(0, Qt::Horizontal, tr("terminallist"));

    m_feed = new DisplayListFeed(DISPLAYLIST_TERMINAL, &m_note, this);
    connect(m_feed, &DisplayListFeed::rowsArrived, this, [this](const QList<DisplayInfoEntry> &rows) {
        clearRows();
        for (const DisplayInfoEntry &row : rows)
            addRow(row.id, row.name, row.flag);
    });
    m_feed->setAskAgain(true);
    loadTerminalList();

    m_chooserTable.setModel(&m_chooserModel);
    m_chooserTable.verticalHeader()->hide();
    m_chooserTable.setSelectionMode(QAbstractItemView::MultiSelection);
    m_chooserTable.horizontalHeader()->setStretchLastSection(true);

    m_confirmButton.setText(tr("confirm"));
    m_cancelButton.setText(tr("cancel"));

    m_buttonLayout.addWidget(&m_confirmButton);
    m_buttonLayout.addWidget(&m_cancelButton);
    m_buttonLayout.setSpacing(0);
    m_buttonLayout.setContentsMargins(0, 0, 0, 0);

    m_outerLayout.addWidget(&m_note);
    m_outerLayout.addWidget(&m_chooserTable);
    m_outerLayout.addLayout(&m_buttonLayout);
    m_outerLayout.setSpacing(0);
    m_outerLayout.setContentsMargins(0, 0, 0, 0);
    setLayout(&m_outerLayout);

    resize(400, 400);

    connect(&m_confirmButton, &QPushButton::clicked, this, &QTerminalListWidget::slotcomfirmbtclicked);
    connect(&m_cancelButton, &QPushButton::clicked, this, &QTerminalListWidget::slotcancelbtclicked);
}

QTerminalListWidget::~QTerminalListWidget()
{
}

void QTerminalListWidget::loadTerminalList()
{
    m_feed->fetch();
}

void QTerminalListWidget::addRow(int id, const QString &name, int flag)
{
    m_chooserModel.appendRow(pagehelpers_terminal_item(id, name, flag));
}

void QTerminalListWidget::clearRows()
{
    pagehelpers_clear_rows(&m_chooserModel);
}

int QTerminalListWidget::slotcomfirmbtclicked()
{
    const QModelIndexList selected = m_chooserTable.selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        g_global.messageBox(tr("Please select one file at least!"), QMessageBox::Critical);
        return 0;
    }
    if (selected.size() > MAX_LISTENERS) {
        g_global.messageBox(tr("Out of max numbers!"), QMessageBox::Critical);
        return 0;
    }
    for (const QModelIndex &index : selected) {
        const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(m_chooserModel.itemFromIndex(index));
        if (item != nullptr && item->flag != 0) {
            g_global.messageBox(tr("Terminal is busy!"), QMessageBox::Critical);
            return 0;
        }
    }
    done(1);
    return 1;
}

void QTerminalListWidget::slotcancelbtclicked()
{
    done(0);
}
