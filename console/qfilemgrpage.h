#ifndef QFILEMGRPAGE_H
#define QFILEMGRPAGE_H

#include <QWidget>

class QListWidget;
class QListWidgetItem;
class QStackedWidget;

// Navigation page "media management": an icon list ("FileConfig") and a
// stack for the media management page. Never created by the running console.
class QFileMgrPage : public QWidget
{
    Q_OBJECT

public:
    explicit QFileMgrPage(QWidget *parent = nullptr);
    ~QFileMgrPage() override;

    void createIcons();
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
