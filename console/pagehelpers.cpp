// Shared construction pieces of the operation pages (see pagehelpers.h).
// GUI thread only; no state of its own.
#include "pagehelpers.h"

#include "displayliststore.h"
#include "core/cmdpacket.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtablefileitem.h"
#include "qtabterminalinfo.h"

#include <QBrush>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QHeaderView>
#include <QMessageBox>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>

QRect pagehelpers_skin_rect(const char *key)
{
    QRect rect;
    if (g_global.getSkinRect("skin", key, rect))
        return rect;
    return QRect(8, 435, 236, 276);
}

QSkinButton *pagehelpers_make_button(QWidget *page, const QString &caption, int normal,
                                     int pressed, const char *key)
{
    QSkinButton *button = new QSkinButton(page);
    button->setText(caption);
    SkinItem *n = g_global.skinItem(normal);
    SkinItem *p = g_global.skinItem(pressed);
    button->setPixmap(n ? n->pixmap : nullptr, p ? p->pixmap : nullptr);
    button->setGeometry(pagehelpers_skin_rect(key));
    return button;
}

QWidget *pagehelpers_volume_row(QWidget *page, QLabel *label, QComboBox *combo, QPushButton *button)
{
    for (int i = 0; i <= 100; i++)
        combo->addItem(QString::number(i, 10), i);
    QWidget *box = new QWidget(page);
    auto *row = new QHBoxLayout(box);
    row->addWidget(label);
    row->addWidget(combo);
    row->addWidget(button);
    row->setSpacing(5);
    box->setGeometry(pagehelpers_skin_rect("ippos"));
    return box;
}

void pagehelpers_setup_row_table(QTableView *table, QAbstractItemModel *model)
{
    table->setModel(model);
    table->resizeColumnsToContents();
    table->verticalHeader()->hide();
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
}

void pagehelpers_clear_rows(QStandardItemModel *model)
{
    while (model->rowCount() > 0)
        qDeleteAll(model->takeRow(0));
}

bool pagehelpers_selected_id(QTableView *table, QStandardItemModel *model, int *id)
{
    const QModelIndexList rows = table->selectionModel() ? table->selectionModel()->selectedRows()
                                                         : QModelIndexList();
    if (rows.isEmpty())
        return false;
    const auto *item = dynamic_cast<const QTableFileItem *>(model->item(rows.first().row()));
    if (item == nullptr)
        return false;
    *id = item->id;
    return true;
}

bool pagehelpers_select_id(QTableView *table, QStandardItemModel *model, int id)
{
    for (int row = 0; row < model->rowCount(); ++row) {
        const auto *item = dynamic_cast<const QTableFileItem *>(model->item(row));
        if (item == nullptr || item->id != id)
            continue;
        const QModelIndex index = model->index(row, 0);
        table->selectionModel()->setCurrentIndex(
            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return true;
    }
    return false;
}

QTableFileItem *pagehelpers_terminal_item(int id, const QString &name, int flag)
{
    QTableFileItem *item = new QTableFileItem(name);
    item->setEditable(false);
    item->id = id;
    item->flag = flag;
    if (flag != 0)
        item->setForeground(QBrush(Qt::red));
    return item;
}

QLabel *pagehelpers_note_label(QWidget *page, const QRect &tableRect)
{
    QLabel *note = new QLabel(page);
    pagehelpers_place_note(note, tableRect);
    return note;
}

void pagehelpers_place_note(QLabel *note, const QRect &tableRect)
{
    const int height = qMin(48, tableRect.height());
    note->setGeometry(tableRect.x(), tableRect.bottom() + 1 - height, tableRect.width(), height);
}

void pagehelpers_style_note(QLabel *note, const QString &name)
{
    note->setObjectName(name);
    note->setStyleSheet(QStringLiteral("QLabel#%1 { background: #fff1b8; color: #5c3c00;"
                                       " border: 1px solid #d4a017; padding: 4px; }").arg(name));
    note->setWordWrap(true);
}

QLabel *pagehelpers_make_note(QWidget *page, const QRect &tableRect, const QString &name)
{
    QLabel *note = pagehelpers_note_label(page, tableRect);
    pagehelpers_style_note(note, name);
    note->hide();
    return note;
}

QString pagehelpers_note_time(const QDateTime &at)
{
    const bool today = at.date() == QDate::currentDate();
    return at.toString(today ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool pagehelpers_lock_selection(QTableView *table, const QString &emptyWarning,
                                QModelIndexList *selected)
{
    DisplayListStore *store = g_global.displayListStore();
    store->mutex.lock();
    *selected = table->selectionModel()->selectedIndexes();
    if (selected->isEmpty()) {
        store->mutex.unlock();
        g_global.messageBox(emptyWarning, QMessageBox::Warning);
        return false;
    }
    return true;
}

QListWidget *pagehelpers_current_tab_list()
{
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    if (selector == nullptr || selector->tabWidget() == nullptr)
        return nullptr;
    const int index = selector->tabWidget()->currentIndex();
    const QList<GroupTab *> &groups = *selector->groupTabList();
    if (index < 0 || index >= groups.size())
        return nullptr;
    return groups.at(index)->list;
}

const char *pagehelpers_task_type_text(unsigned int type)
{
    switch (type) {
    case 1: return "belltask";
    case 2: return "filebroadcast";
    case 3: return "adsampletask";
    case 4: return "phonebroadcast";
    case 5: return "terminalav";
    case 6: return "temptask";
    case 7: return "emgtask";
    default: return nullptr;
    }
}
