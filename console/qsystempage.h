#ifndef QSYSTEMPAGE_H
#define QSYSTEMPAGE_H

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QSystemInfoPage;

// Navigation page "system": an icon list and a stack holding the system
// information page. The main window can host it, but its header buttons are
// never built, so the running console never creates it.
class QSystemPage : public QWidget
{
    Q_OBJECT

public:
    explicit QSystemPage(QWidget *parent = nullptr);
    ~QSystemPage() override;

    void createIcons();
    void refreshCurrentPage();

    QListWidget *iconList() const { return m_iconList; }
    QStackedWidget *pageStack() const { return m_pageStack; }
    QSystemInfoPage *systemInfoPage() const { return m_systemInfoPage; }

public slots:
    void changePage(QListWidgetItem *current, QListWidgetItem *previous);

private:
    QListWidget *m_iconList;
    QStackedWidget *m_pageStack;
    QSystemInfoPage *m_systemInfoPage;
};

#endif
