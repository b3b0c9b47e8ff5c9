#ifndef QMAINPAGE_H
#define QMAINPAGE_H

#include <QWidget>

class QEmergencyPage;
class QFilebroadcastPage;
class QListWidget;
class QListWidgetItem;
class QSeekCallPage;
class QStackedWidget;
class QSystemInfoPage;
class QTaskListPage;
class QTerminalInfoPage;

// The main navigation page: an icon list on the left switching a stack of
// the six operation pages. The row of an icon equals the index of its page:
// 0 file broadcast, 1 seek call, 2 emergency, 3 task list, 4 terminal
// information, 5 system information. Pages 0 to 2 show the shared terminal
// selector, which moves into whichever of them is current.
class QMainPage : public QWidget
{
    Q_OBJECT

public:
    enum PageIndex {
        FileBroadcastIndex = 0,
        SeekCallIndex = 1,
        EmergencyIndex = 2,
        TaskListIndex = 3,
        TerminalInfoIndex = 4,
        SystemInfoIndex = 5
    };

    explicit QMainPage(QWidget *parent = nullptr);
    ~QMainPage() override;

    void createIcons();
    void showTerminalSelector();
    // The window's 10-second refresh: reads the task notification's target
    // and refreshes the current operation page, nothing else.
    void refreshCurrentPage();

    QListWidget *iconList() const { return m_iconList; }
    QStackedWidget *pageStack() const { return m_pageStack; }
    QFilebroadcastPage *filebroadcastPage() const { return m_filebroadcastPage; }
    QSeekCallPage *seekCallPage() const { return m_seekCallPage; }
    QEmergencyPage *emergencyPage() const { return m_emergencyPage; }
    QTaskListPage *taskListPage() const { return m_taskListPage; }
    QTerminalInfoPage *terminalInfoPage() const { return m_terminalInfoPage; }
    QSystemInfoPage *systemInfoPage() const { return m_systemInfoPage; }

public slots:
    void changePage(QListWidgetItem *current, QListWidgetItem *previous);

private:
    QListWidget *m_iconList;
    QStackedWidget *m_pageStack;
    QFilebroadcastPage *m_filebroadcastPage;
    QSeekCallPage *m_seekCallPage;
    QEmergencyPage *m_emergencyPage;
    QTaskListPage *m_taskListPage;
    QTerminalInfoPage *m_terminalInfoPage;
    QSystemInfoPage *m_systemInfoPage;
};

// Shared by the navigation pages: the rectangle of a skin key, or the
// navigation fallback (254, 101, 765 x 655) when the key cannot be read.
QRect qmainpage_skin_rect(const char *key);
// Shared by the navigation pages: the icon list's look (palette, icon mode,
// icon size of skin image 11, static movement, spacing 12).
void qmainpage_style_list(QListWidget *list);
// Shared by the navigation pages: one icon item with its flags.
void qmainpage_add_item(QListWidget *list, int skinIndex, const QString &text);
// Shared by the navigation pages: a new icon list on `owner` with the
// navigation background.
QListWidget *qmainpage_new_icon_list(QWidget *owner);
// Shared by the navigation pages: a new page stack on `owner` placed at the
// rectangle of skin key `key`.
QStackedWidget *qmainpage_new_stack(QWidget *owner, const char *key);
// Shared by the navigation pages: shows the stack page of the icon row of
// `current` (or of `previous` when there is no current item); false when
// there is neither.
bool qmainpage_switch_page(QListWidget *list, QStackedWidget *stack, QListWidgetItem *current,
                           QListWidgetItem *previous);
// Moves the shared terminal selector onto `page` and shows it; nothing when
// there is no page or no selector.
void qmainpage_show_selector(QWidget *page);
// Reloads the shared terminal selector's groups and terminals, if any.
void qmainpage_refresh_selector();
// Gives the shared terminal selector back to no parent when it sits on a
// page of `owner`, so that the selector outlives the pages.
void qmainpage_release_selector(QWidget *owner);

#endif
