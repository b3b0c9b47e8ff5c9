#ifndef QTERMINALINFOPAGE_H
#define QTERMINALINFOPAGE_H

#include <QWidget>

class DisplayListFeed;
class QLabel;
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
    // Asks for display list 7; the table is replaced when it has come (the
    // rows stay as they are, with a note, when the server does not answer).
    void refreshTerminalList();
    DisplayListFeed *feed() const { return m_feed; }
    void addRow(int id, const QString &name, int flag);
    void clearRows();

protected:
    // A page shown asks for its list at once (refresh()), not at the next
    // timed refresh.
    void showEvent(QShowEvent *event) override;

public slots:
    int slotstartmonitorbtclicked();

private:
    QTableView *m_terminalTable;
    QStandardItemModel *m_terminalModel;
    QSkinButton *m_monitorButton;
    QLabel *m_note;
    DisplayListFeed *m_feed;
    int m_refreshFlag;
};

#endif
