#ifndef QTASKLISTPAGE_H
#define QTASKLISTPAGE_H

#include <QHash>
#include <QList>
#include <QWidget>

#include "displayinfo.h"

class DisplayListFeed;
class QLabel;
class QSkinButton;
class QStandardItem;
class QStandardItemModel;
class QTableView;

// Task list page: the running tasks as the server reports them (display
// list 1). From here the operator stops a task or lets chosen terminals
// listen to it (task monitor). A task the operator stopped stays listed,
// marked as stopping, until the server's list no longer holds it; a list
// asked for after the stop that still holds it shows it as the server says.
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
    // A row of a task whose stop was asked for shows the stopping mark.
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
    // Replaces the rows with a list from the server (see the class comment
    // for the stopping marks).
    void showRows(const QList<DisplayInfoEntry> &rows);
    void markStopping(QStandardItem *item);

    QTableView *m_taskTable;
    QStandardItemModel *m_taskModel;
    QSkinButton *m_stopButton;
    QSkinButton *m_monitorButton;
    QLabel *m_note;
    DisplayListFeed *m_feed;
    int m_refreshFlag;
    // Requests for the list this page has sent, and for each task whose
    // stop was asked for and not yet answered, that count at its stop: a
    // list answers the stop when its request came after it.
    quint64 m_requestsSent = 0;
    QHash<int, quint64> m_stopping;
};

#endif
