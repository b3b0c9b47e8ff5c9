#ifndef QTABTERMINALINFO_H
#define QTABTERMINALINFO_H

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTabWidget;
class QWidget;

// One tab of the terminal selector: "All Terminal" (group id 0) or one
// terminal group (a row of serverplaystream).
struct GroupTab
{
    QWidget *page = nullptr;       // the tab's page, owned by the tab widget
    QListWidget *list = nullptr;   // terminals of this tab, child of page
    QHBoxLayout *layout = nullptr; // page layout holding the list
    int groupid = 0;               // streamid of the group; 0 for "All Terminal"
    int alive = 0;                 // refresh mark
};

// One terminal shown in one tab. The items of one terminal stand together
// in the selector's item list, its "All Terminal" item first.
struct TerminalItem
{
    int id = 0;                      // terminal.id
    int groupid = 0;                 // group of the tab it is shown in; 0 for "All Terminal"
    int netstate = 0;                // terminal.netstate at the last load or refresh
    int alive = 0;                   // refresh mark
    QListWidgetItem *item = nullptr; // entry in the tab's list, owned by that list
};

// The shared tabbed terminal picker of the file broadcast, seek call and
// emergency pages. It loads the terminal groups and terminals from the
// database, shows each terminal once under "All Terminal" and once in the
// tab of every group it belongs to, and follows the database through a
// mark-and-sweep refresh. Shown with states older than one refresh period,
// it reads them at once. While its last read failed, a note over the foot
// of its tabs says that the database did not answer and from when the
// states shown are (or that none have been read). Everything runs on the
// GUI thread.
class QTabTerminalInfo : public QObject
{
    Q_OBJECT

public:
    explicit QTabTerminalInfo(QWidget *parent = nullptr);
    ~QTabTerminalInfo() override;

    // The tab widget that the main page moves between its pages.
    QTabWidget *tabWidget() const;
    QList<GroupTab *> *groupTabList();
    QList<TerminalItem *> *terminalItemList();

    int checkSelection();
    // One terminaloftask row per distinct selected terminal. When `added`
    // is given, it receives the ids of the terminals whose row was written,
    // so that a start that cannot go on can take exactly those rows back.
    // 0 when a row could not be written (the database layer has said why;
    // the walk ends there), else 1.
    int addSelectedToTask(int taskid, QList<int> *added = nullptr);
    int deleteSelectedTerminals();

    int refreshGroups();
    int refreshTerminals();

    // Image shown for a terminal's state: 39 off the network, 40 device
    // off, 41 running a task, 42 idle; -1 for a negative task state.
    static int stateImageIndex(int netstate, int devicestate, int taskstate);

    // How long read states count as fresh when the selector is shown again
    // (the main window's refresh period; tests shorten it).
    static void setFreshFor(int ms);
    // When the terminals were last read whole (invalid: never).
    QDateTime readAt() const { return m_terminalsReadAt; }

protected:
    // The tab widget's Show (read old states at once) and Resize (the
    // note follows the foot).
    bool eventFilter(QObject *watched, QEvent *event) override;

    int loadGroups();
    int loadTerminals();
    int addGroupTab(int groupid, const QString &name);
    int refreshGroupTab(int groupid, const QString &name);
    int addTerminal(int id, int groupid, const QString &name, int netstate,
                    int devicestate, int taskstate, int *previousId);
    int updateTerminal(int id, int groupid, const QString &name, int netstate,
                       int devicestate, int taskstate, int *previousId);
    int addTerminalItem(GroupTab *tab, int id, int groupid, const QString &name,
                        int netstate, int devicestate, int taskstate);
    int insertTerminalItem(int position, int id, int groupid, const QString &name,
                           int netstate, int devicestate, int taskstate);
    int setItemIcon(QListWidgetItem *item, int netstate, int devicestate, int taskstate);
    int addItemToGroup(TerminalItem *item, int groupid);

private:
    // Runs the group query and hands each group to addGroupTab (load) or
    // refreshGroupTab (refresh).
    int readGroups(bool refresh);
    // Runs the terminal query and hands each row to addTerminal (load)
    // or updateTerminal (refresh).
    int readTerminals(bool refresh);
    // Runs `sql` once per distinct selected terminal; 0 when the statement
    // could not be prepared or one execution failed (the walk ends there).
    int runForSelected(const char *sql, bool withTask, int taskid, QList<int> *ran = nullptr);
    GroupTab *findTab(int groupid, int from) const;
    GroupTab *ensureAllTab();
    // Gives each tab's list grid cells that hold its widest and tallest
    // terminal, so the terminals stand in aligned columns.
    void fitGrids();
    // Shows or hides the note after a read, by the outcome of the last
    // group and terminal reads.
    void showReadState();

    QPointer<QTabWidget> m_tabWidget;
    QList<GroupTab *> m_groupTabs;
    QList<TerminalItem *> m_terminalItems;
    QObject *m_tabObject = nullptr;    // the tab widget, only ever compared (event filter)
    QPointer<QLabel> m_note;           // child of the tab widget (goes with it)
    QDateTime m_terminalsReadAt;       // last whole terminal read (invalid: never)
    bool m_groupsFailed = false;       // the last group read failed
    bool m_terminalsFailed = false;    // the last terminal read failed
    static int s_freshMs;
};

#endif
