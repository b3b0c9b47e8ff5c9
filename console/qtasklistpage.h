#ifndef QTASKLISTPAGE_H
#define QTASKLISTPAGE_H

#include <QWidget>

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
    void refreshTaskList();
    void addRow(int id, int flag, const QString &name);
    void clearRows();
    void taskTypeName(QStandardItem *item, unsigned int type);

public slots:
    int slotstoptaskbtclicked();
    int slotstartmonitorbtclicked();

private:
    QTableView *m_taskTable;
    QStandardItemModel *m_taskModel;
    QSkinButton *m_stopButton;
    QSkinButton *m_monitorButton;
    int m_refreshFlag;
};

#endif
