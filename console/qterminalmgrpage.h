#ifndef QTERMINALMGRPAGE_H
#define QTERMINALMGRPAGE_H

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QStackedWidget;

// Navigation page "terminal management": an icon list ("TerminalConfig")
// and a stack for the terminal management page, which shows the shared
// terminal selector. Never created by the running console.
class QTerminalMgrPage : public QWidget
{
    Q_OBJECT

public:
    explicit QTerminalMgrPage(QWidget *parent = nullptr);
    ~QTerminalMgrPage() override;

    void createIcons();
    void showTerminalSelector();
    void refreshCurrentPage();

    QListWidget *iconList() const { return m_iconList; }
    QStackedWidget *pageStack() const { return m_pageStack; }

public slots:
    void changePage(QListWidgetItem *current, QListWidgetItem *previous);

private:
    QListWidget *m_iconList;
    QStackedWidget *m_pageStack;
};

#endif
