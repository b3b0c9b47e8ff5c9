// Terminal chooser of the monitors (GUI thread). It loads display list 7
// once, in its constructor, the same way as the terminal information page.
#include "qterminallistwidget.h"

#include "displayinfo.h"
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
    chooserModel.setColumnCount(1);
    chooserModel.setHeaderData(0, Qt::Horizontal, tr("terminallist"));

    loadTerminalList();

    chooserTable.setModel(&chooserModel);
    chooserTable.verticalHeader()->hide();
    chooserTable.setSelectionMode(QAbstractItemView::MultiSelection);
    chooserTable.horizontalHeader()->setStretchLastSection(true);

    confirmButton.setText(tr("confirm"));
    cancelButton.setText(tr("cancel"));

    buttonLayout.addWidget(&confirmButton);
    buttonLayout.addWidget(&cancelButton);
    buttonLayout.setSpacing(0);
    buttonLayout.setContentsMargins(0, 0, 0, 0);

    outerLayout.addWidget(&chooserTable);
    outerLayout.addLayout(&buttonLayout);
    outerLayout.setSpacing(0);
    outerLayout.setContentsMargins(0, 0, 0, 0);
    setLayout(&outerLayout);

    resize(400, 400);

    connect(&confirmButton, &QPushButton::clicked, this, &QTerminalListWidget::slotcomfirmbtclicked);
    connect(&cancelButton, &QPushButton::clicked, this, &QTerminalListWidget::slotcancelbtclicked);
}

QTerminalListWidget::~QTerminalListWidget()
{
}

void QTerminalListWidget::loadTerminalList()
{
    pagehelpers_load_terminals(&chooserModel);
}

void QTerminalListWidget::addRow(int id, const QString &name, int flag)
{
    chooserModel.appendRow(pagehelpers_terminal_item(id, name, flag));
}

void QTerminalListWidget::clearRows()
{
    pagehelpers_clear_rows(&chooserModel);
}

int QTerminalListWidget::slotcomfirmbtclicked()
{
    const QModelIndexList selected = chooserTable.selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        g_global.messageBox(tr("Please select one file at least!"), QMessageBox::Critical);
        return 0;
    }
    if (selected.size() > MAX_LISTENERS) {
        g_global.messageBox(tr("Out of max numbers!"), QMessageBox::Critical);
        return 0;
    }
    for (const QModelIndex &index : selected) {
        const QTableFileItem *item = dynamic_cast<const QTableFileItem *>(chooserModel.itemFromIndex(index));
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
