#ifndef QFILELISTWIDGET_H
#define QFILELISTWIDGET_H

#include <QDialog>
#include <QModelIndexList>

#include <functional>

class QFileTableView;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// The media chooser of the file broadcast: a modal dialog listing the media
// (without "tts" and untyped ones). Confirming writes a new task row of type
// 6 and one mediaoftask row per chosen medium, and closes the dialog with
// the new task's id as its result; cancelling, closing or Escape give 0.
// The task, its media rows and the rows the caller adds (setTaskRows) go in
// one transaction: when any cannot be written none stays, the dialog closes
// with 0 and startFailed() says so (the database layer has said why).
class QFileListWidget : public QDialog
{
    Q_OBJECT

public:
    explicit QFileListWidget(QWidget *parent = nullptr);
    ~QFileListWidget() override;

    // 0 when a row could not be written (the database layer has said why).
    int addMediaToTask(const QModelIndexList &selected, int taskid);
    // More rows of the new task, written with it before the commit; false
    // when they could not be.
    void setTaskRows(std::function<bool(int taskid)> rows) { m_taskRows = std::move(rows); }
    bool startFailed() const { return m_failed; }
    // True when the media could not be read (the database layer has said
    // why): the chooser has nothing to offer and is not to be opened.
    bool mediaFailed() const;

    QFileTableView *table() const { return m_table; }
    QPushButton *confirmButton() const { return m_confirm; }
    QPushButton *cancelButton() const { return m_cancel; }

protected slots:
    int slotcomfirmbtclicked();
    void slotcancelbtclicked();

private:
    QFileTableView *m_table;
    QPushButton *m_confirm;
    QPushButton *m_cancel;
    QVBoxLayout *m_layout;
    QHBoxLayout *m_buttonLayout;
    std::function<bool(int)> m_taskRows;
    bool m_failed = false;   // the last confirm's rows could not all be written
};

#endif
