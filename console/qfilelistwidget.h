#ifndef QFILELISTWIDGET_H
#define QFILELISTWIDGET_H

#include <QDialog>
#include <QModelIndexList>

class QFileTableView;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

// The media chooser of the file broadcast: a modal dialog listing the media
// (without "tts" and untyped ones). Confirming writes a new task row of type
// 6 and one mediaoftask row per chosen medium, and closes the dialog with
// the new task's id as its result; cancelling, closing or Escape give 0.
class QFileListWidget : public QDialog
{
    Q_OBJECT

public:
    explicit QFileListWidget(QWidget *parent = nullptr);
    ~QFileListWidget() override;

    int addMediaToTask(const QModelIndexList &selected, int taskid);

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
};

#endif
