#ifndef QTERMINALLISTWIDGET_H
#define QTERMINALLISTWIDGET_H

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

// The terminal chooser of the two monitors: a modal list of the terminals
// the server reports (display list 7) from which the operator picks the
// listening terminals.
class QTerminalListWidget : public QDialog
{
    Q_OBJECT
public:
    explicit QTerminalListWidget(QWidget *parent = nullptr);
    ~QTerminalListWidget() override;

    void loadTerminalList();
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
};

#endif
