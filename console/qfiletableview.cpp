// QFileTableView: the media table (see qfiletableview.h). Database work on
// the GUI thread through g_global's QDBManager.
#include "qfiletableview.h"

#include "qdbmanager.h"
#include "qglobal.h"
#include "qtablefileitem.h"

#include <QHeaderView>
#include <QMessageBox>
#include <QStandardItemModel>

#include <cstdio>
#include <cstring>

namespace {

// Media of type "tts" are left out of the chooser; so are media without a
// type, since NOT IN yields no match for NULL.
const char kChooserQuery[] = "SELECT id,name FROM media where typeid not in ('tts')";
// Used by refresh(), so after a refresh the table also lists "tts" and untyped media, which the
// constructor's chooser load leaves out.
const char kAllMediaQuery[] = "SELECT id,name FROM media";

} // namespace

QFileTableView::QFileTableView(QWidget *parent)
    : QTableView(parent), m_model(new QStandardItemModel(this))
{
    m_model->setColumnCount(1);
    m_model->setHeaderData(0, Qt::Horizontal, tr("filelist"));
    // Fills the model before it is attached, and records a failed read in m_loadFailed for
    // mediaFailed().
    loadMedia();
    setModel(m_model);
    verticalHeader()->hide();
    // MultiSelection lets a plain click toggle a row without deselecting the others.
    setSelectionMode(QAbstractItemView::MultiSelection);
    horizontalHeader()->setStretchLastSection(true);
}

QFileTableView::~QFileTableView() = default;

int QFileTableView::readMedia(const char *statement, bool update)
{
    char sql[256] = {0};
    std::snprintf(sql, sizeof sql, "%s", statement);
    int id = 0;
    // One byte more than the bound text buffer, so the strnlen limit below always leaves a
    // terminating zero in reach.
    char name[QDBManager::kTextBuffer + 1] = {0};
    unsigned long nameLength = 0;
    my_bool nulls[2] = {0, 0};
    MYSQL_BIND results[2];
    QDBManager::bindInt(results[0], &id, &nulls[0]);
    QDBManager::bindTextResult(results[1], name, &nameLength, &nulls[1]);

    QDBManager &db = g_global.db;
    // Any failing step closes the statement and returns 0 before a row is touched.
    if (!db.prepare(sql, std::strlen(sql), nullptr, 0) || !db.execute() || !db.bindResult(results, 2)) {
        db.closeStmt();
        return 0;
    }
    if (db.numRows() > 0) {
        while (db.fetch()) {
            if (nulls[0])
                continue; // a medium without id cannot be chosen
            // A NULL name reads as empty; a name longer than the buffer
            // arrives cut (the database layer keeps the loop going).
            const QString text = QString::fromUtf8(name, static_cast<int>(strnlen(name, QDBManager::kTextBuffer)));
            if (update)
                updateRow(id, text);
            else
                addRow(id, text);
        }
    }
    db.closeStmt();
    return 1;
}

int QFileTableView::loadMedia()
{
    const int ok = readMedia(kChooserQuery, false);
    m_loadFailed = !ok;
    return ok;
}

void QFileTableView::addRow(int id, const QString &name)
{
    auto *item = new QTableFileItem(name);
    item->id = id;
    m_model->appendRow(item);
}

// Linear search by media id. A found row is marked alive and renamed only when its text differs.
// Returns 1 when the row existed, 0 when it had to be appended.
int QFileTableView::updateRow(int id, const QString &name)
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        auto *item = static_cast<QTableFileItem *>(m_model->item(row, 0));
        if (item && item->id == id) {
            item->alive = 1;
            if (item->text() != name)
                item->setText(name);
            return 1;
        }
    }
    addRow(id, name);
    // The appended row is marked alive too, so the sweep in refresh() keeps it.
    static_cast<QTableFileItem *>(m_model->item(m_model->rowCount() - 1, 0))->alive = 1;
    return 0;
}

// Mark and sweep: every row is marked dead, readMedia revives or appends each id still in table
// media, then dead rows go. With rows 3 and 5 and table ids 5 and 7, row 3 is removed, 5 kept and
// 7 appended. A failed read returns 0 before the sweep, leaving the rows as they were.
int QFileTableView::refresh()
{
    for (int row = 0; row < m_model->rowCount(); ++row) {
        if (auto *item = static_cast<QTableFileItem *>(m_model->item(row, 0)))
            item->alive = 0;
    }
    if (!readMedia(kAllMediaQuery, true))
        return 0;
    // The row index advances only past a kept row, since removeRow shifts the later rows up.
    for (int row = 0; row < m_model->rowCount();) {
        auto *item = static_cast<QTableFileItem *>(m_model->item(row, 0));
        if (item && item->alive) {
            ++row;
            continue;
        }
        m_model->removeRow(row);
    }
    return 1;
}

void QFileTableView::clearRows()
{
    while (m_model->rowCount() > 0) {
        // takeRow hands the items to the caller, so they are deleted here.
        const QList<QStandardItem *> items = m_model->takeRow(0);
        qDeleteAll(items);
    }
}

bool QFileTableView::checkSelection()
{
    if (selectionModel() && !selectionModel()->selectedIndexes().isEmpty())
        return true;
    g_global.messageBox(tr("Please select one file at least!"), QMessageBox::Warning);
    return false;
}
