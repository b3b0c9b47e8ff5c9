#ifndef QTERMINALLISTWIDGET_H
#define QTERMINALLISTWIDGET_H

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

class DisplayListFeed;

// The terminal chooser of the two monitors: a modal list of the terminals
// the server reports (display list 7) from which the operator picks the
// listening terminals. It opens at once and fills when the list has come;
// while it is open it asks again after a request that was not answered.
class QTerminalListWidget : public QDialog
{
    Q_OBJECT
public:
    explicit QTerminalListWidget(QWidget *parent = nullptr);
    ~QTerminalListWidget() override;

    // Asks for display list 7; the rows come in when it has come.
    void loadTerminalList();
    DisplayListFeed *feed() const { return m_feed; }
    void addRow(int id, const QString &name, int flag);
    void clearRows();

    // The chooser's table and model, read by the monitor slots.
    QTableView *table() { return &m_chooserTable; }
    QStandardItemModel *model() { return &m_chooserModel; }

protected slots:
    int slotcomfirmbtclicked();
    void slotcancelbtclicked();

private:
    QTableView m_chooserTable;
    QStandardItemModel m_chooserModel;
    QPushButton m_confirmButton;
    QPushButton m_cancelButton;
    QVBoxLayout m_outerLayout;
    QHBoxLayout m_buttonLayout;
    QLabel m_note;
    DisplayListFeed *m_feed;
};

#endif
