// QFileConfigPage: the media management page (see qfileconfigpage.h).
//
// Deleting media runs two passes over the table's selection: first the file
// pass (the file name of each selected media read by its id, the file
// removed), then the row pass (the media's row deleted by its id). Both use
// one prepared statement each with the id as a bound parameter. A failure in
// the file pass does not stop the row pass, so a row may go while its file
// stays. The media table shows the deleted rows until its next refresh.
#include "qfileconfigpage.h"

#include "pagehelpers.h"
#include "qdbmanager.h"
#include "qfiletableview.h"
#include "qglobal.h"
#include "qskinbutton.h"
#include "qtablefileitem.h"

#include <QFile>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QStandardItemModel>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

const char kFileNameQuery[] = "SELECT filename FROM media WHERE id = ?";
const char kMediaDelete[] = "DELETE FROM media WHERE id = ?";

// Copies `statement` into `sql` and binds its one parameter, a media id,
// to `id`.
void setupIdStatement(char (&sql)[QDBManager::kTextBuffer], const char *statement, MYSQL_BIND &param, int *id)
{
    std::memset(sql, 0, sizeof sql);
    std::snprintf(sql, sizeof sql, "%s", statement);
    QDBManager::bindInt(param, id);
}

} // namespace

QFileConfigPage::QFileConfigPage(QWidget *parent)
    : QWidget(parent)
{
    m_fileTable = new QFileTableView(this);
    m_fileTable->setGeometry(pagehelpers_skin_rect("filemgrtable"));

    m_deleteButton = pagehelpers_make_button(this, tr("DeleteFile"), 27, 28, "filedelbt");
    connect(m_deleteButton, qOverload<>(&QSkinButton::clicked), this,
            &QFileConfigPage::slotdeletebtclicked);
}

QFileConfigPage::~QFileConfigPage()
{
    delete m_deleteButton;
}

int QFileConfigPage::refresh()
{
    m_fileTable->refresh();
    return 1;
}

int QFileConfigPage::slotdeletebtclicked()
{
    // Shows "Please select one file at least!" itself.
    if (!m_fileTable->checkSelection())
        return 0;
    if (g_global.questionBox(tr("Delete media may make some task run abnormally,Are you sure?"),
                             QMessageBox::Warning) != 0)
        return 0;
    // Files first, then rows, whatever the file pass returned. The two
    // passes are one press: one database box between them.
    QDBManager::PressScope press(g_global.db);
    deleteSelectedFiles();
    deleteSelectedMedia();
    return 1;
}

// The media id of one selected index (the row's QTableFileItem); false for
// an index without such an item.
static bool mediaIdAt(QFileTableView *table, const QModelIndex &index, int *id)
{
    auto *model = qobject_cast<QStandardItemModel *>(table->model());
    if (!model)
        return false;
    auto *item = dynamic_cast<QTableFileItem *>(model->itemFromIndex(index));
    if (!item)
        return false;
    *id = item->id;
    return true;
}

int QFileConfigPage::deleteSelectedFiles()
{
    char sql[QDBManager::kTextBuffer];
    int id = 0;
    MYSQL_BIND param[1];
    setupIdStatement(sql, kFileNameQuery, param[0], &id);

    char filename[QDBManager::kTextBuffer + 1];
    unsigned long length = 0;
    my_bool isNull = 0;
    MYSQL_BIND result[1];
    QDBManager::bindTextResult(result[0], filename, &length, &isNull);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, std::strlen(sql), param, 1)) {
        db.closeStmt();
        return 0;
    }
    const QModelIndexList selected = m_fileTable->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        if (!mediaIdAt(m_fileTable, index, &id))
            continue;
        if (!db.execute() || !db.bindResult(result, 1))
            break; // the database layer has said why
        std::memset(filename, 0, sizeof filename);
        if (db.numRows() == 0 || !db.fetch())
            continue; // no such media: no file to remove
        // A NULL or empty name names no file; a name too long for the
        // buffer arrives cut and is not a name to remove by.
        if (isNull || db.rowTruncated() || filename[0] == '\0')
            continue;
        deleteFile(QString::fromUtf8(filename, static_cast<int>(strnlen(filename, QDBManager::kTextBuffer))));
    }
    db.closeStmt();
    return 1;
}

void QFileConfigPage::deleteFile(const QString &fileName)
{
    const QByteArray path = QFile::encodeName(fileName);
    if (path.isEmpty() || path.contains('\0'))
        return;
    // Only a regular file is removed: a directory is never touched (let
    // alone recursed into), and a symbolic link is neither followed nor
    // removed. unlink() itself never follows a link and refuses a
    // directory, so a path swapped after the check cannot do more.
    struct stat st;
    if (lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return;
    unlink(path.constData());
}

int QFileConfigPage::deleteSelectedMedia()
{
    char sql[QDBManager::kTextBuffer];
    int id = 0;
    MYSQL_BIND param[1];
    setupIdStatement(sql, kMediaDelete, param[0], &id);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, std::strlen(sql), param, 1)) {
        db.closeStmt();
        return 0;
    }
    const QModelIndexList selected = m_fileTable->selectionModel()->selectedIndexes();
    for (const QModelIndex &index : selected) {
        if (!mediaIdAt(m_fileTable, index, &id))
            continue;
        if (!db.execute())
            break; // the database layer has said why
    }
    db.closeStmt();
    return 1;
}
