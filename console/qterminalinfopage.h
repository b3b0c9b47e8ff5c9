#ifndef QTERMINALINFOPAGE_H
#define QTERMINALINFOPAGE_H

#include <QWidget>

class QSkinButton;
class QStandardItemModel;
class QTableView;

// Terminal information page: the terminals as the server reports them
// (display list 7), busy ones in red. From here the operator lets chosen
// terminals listen to one terminal (terminal monitor).
class QTerminalInfoPage : public QWidget
{
    Q_OBJECT
public:
    explicit QTerminalInfoPage(QWidget *parent = nullptr);
    ~QTerminalInfoPage() override;

    void refresh();
    void refreshTerminalList();
    void addRow(int id, const QString &name, int flag);
    void clearRows();

public slots:
    int slotstartmonitorbtclicked();

private:
    QTableView *m_terminalTable;
    QStandardItemModel *m_terminalModel;
    QSkinButton *m_monitorButton;
    int m_refreshFlag;
};

#endif
