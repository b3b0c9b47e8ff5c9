#ifndef QFILECONFIGPAGE_H
#define QFILECONFIGPAGE_H

#include <QString>
#include <QWidget>

class QFileTableView;
class QSkinButton;

// Media management page: the media table and a "DeleteFile" button that,
// after the operator confirms, removes the selected media's files and then
// their rows in table media. Nothing in the running console creates it; its
// navigation page refreshes the table. GUI thread only.
class QFileConfigPage : public QWidget
{
    Q_OBJECT

public:
    explicit QFileConfigPage(QWidget *parent = nullptr);
    ~QFileConfigPage() override;

    // QFileTableView::refresh on the media table; returns 1.
    int refresh();
    // Removes the file of each selected media; 0 when the statement cannot
    // be prepared, else 1.
    int deleteSelectedFiles();
    // Deletes the row of each selected media; 0 when the statement cannot
    // be prepared, else 1.
    int deleteSelectedMedia();
    // Removes one file. Only a regular file is removed (never a directory,
    // nor what a symbolic link points to); a missing file or a failed
    // removal is silent.
    void deleteFile(const QString &fileName);

    QFileTableView *fileTable() const { return m_fileTable; }
    QSkinButton *deleteButton() const { return m_deleteButton; }

protected slots:
    // 1 when the deletion ran; 0 when nothing was selected or the operator
    // cancelled. The table is not refreshed.
    int slotdeletebtclicked();

private:
    QFileTableView *m_fileTable;
    QSkinButton *m_deleteButton;
};

#endif
