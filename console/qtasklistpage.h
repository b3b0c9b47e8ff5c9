#ifndef QTASKLISTPAGE_H
#define QTASKLISTPAGE_H

#include <QWidget>

class DisplayListFeed;
class QLabel;
class QSkinButton;
class QStandardItem;
class QStandardItemModel;
class QTableView;

// Task list page: the running tasks as the server reports them (display
// list 1). From here the operator stops a task or lets chosen terminals
// listen to it (task monitor).
class QTaskListPage : public QWidget
{
    Q_OBJECT
public:
    explicit QTaskListPage(QWidget *parent = nullptr);
    ~QTaskListPage() override;

    void refresh();
    // Asks for display list 1; the table is replaced when it has come (the
    // rows stay as they are, with a note, when the server does not answer).
    void refreshTaskList();
    DisplayListFeed *feed() const { return m_feed; }
    void addRow(int id, int flag, const QString &name);
    void clearRows();
    void taskTypeName(QStandardItem *item, unsigned int type);

protected:
    // A page shown asks for its list at once (refresh()), not at the next
    // timed refresh.
    void showEvent(QShowEvent *event) override;

public slots:
    int slotstoptaskbtclicked();
    int slotstartmonitorbtclicked();

private:
    QTableView *m_taskTable;
    QStandardItemModel *m_taskModel;
    QSkinButton *m_stopButton;
    QSkinButton *m_monitorButton;
    QLabel *m_note;
    DisplayListFeed *m_feed;
    int m_refreshFlag;
};

#endif
