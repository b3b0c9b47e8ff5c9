// QTabTerminalInfo: the shared terminal selector (see qtabterminalinfo.h).
//
// The terminal query returns one row per terminal and group (a terminal
// without a group gives one row whose group is NULL, read as 0). It is
// ordered by terminal id and group id, so the rows of one terminal come
// together; the selector relies on that to keep the items of one terminal
// adjacent, with the "All Terminal" item first.
//
// Refresh is mark and sweep: every tab (but "All Terminal") or item is
// marked 0, each row seen marks its tab or item 1 (updating the text and
// icon, or adding it), and whatever is still 0 afterwards is removed.
// Removing an item leaves the other items and their selection alone.
//
// The states shown are as old as the last whole terminal read. The timed
// refresh reads them while a page of the selector is shown; shown again
// after one refresh period or more (or never read), the selector reads at
// once, as a refresh, so StartCall never acts on states older than that
// without a note. A failed read removes nothing: the note says that the
// database did not answer and from when the states are.
#include "qtabterminalinfo.h"

#include "pagehelpers.h"
#include "qdbmanager.h"
#include "qglobal.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QSet>
#include <QTabWidget>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Terminal types the selector leaves out: 0, 6, 7, 8, 10 and 12 (12 is the
// type of consoles such as this one).
constexpr int kHiddenTypes[6] = {0, 6, 7, 8, 10, 12};

const char kGroupQuery[] = "SELECT streamid,name FROM serverplaystream ORDER BY streamid";
const char kTerminalQuery[] =
    "SELECT A.id,B.groupid,A.terminalname,A.netstate,A.devicestate,A.taskstate "
    "FROM terminal AS A LEFT JOIN terminalofgroup AS B ON A.id = B.terminalid "
    "WHERE A.typeid NOT IN (%d,%d,%d,%d,%d,%d) ORDER BY A.id,B.groupid";
const char kTaskTerminalInsert[] = "INSERT INTO terminaloftask (taskid,terminalid)VALUES(?,?)";
const char kTerminalDelete[] = "DELETE FROM terminal WHERE id = ?";

QString textOf(const char *buffer)
{
    return QString::fromUtf8(buffer, static_cast<int>(strnlen(buffer, QDBManager::kTextBuffer)));
}

QIcon skinIcon(int index)
{
    SkinItem *skin = g_global.skinItem(index);
    if (!skin || !skin->pixmap)
        return QIcon();
    return QIcon(*skin->pixmap);
}

} // namespace

QTabTerminalInfo::QTabTerminalInfo(QWidget *parent)
    : QObject(nullptr)
{
    m_tabWidget = new QTabWidget(parent);
    QPalette palette = QApplication::palette();
    palette.setBrush(QPalette::All, m_tabWidget->backgroundRole(), QBrush(QColor(43, 62, 79)));
    m_tabWidget->setPalette(palette);
    m_tabWidget->setTabShape(QTabWidget::Rounded);
    m_tabWidget->setIconSize(QSize(20, 50));

    m_note = pagehelpers_make_note(m_tabWidget, m_tabWidget->rect(), QStringLiteral("selectornote"));
    m_tabObject = m_tabWidget.data();
    m_tabWidget->installEventFilter(this);

    // The "All Terminal" tab comes first whether or not the group query
    // works, so the terminals always have a tab to show in. Loading is not
    // the operator's doing: a failure is shown once, not once per statement.
    ensureAllTab();
    QDBManager::RefreshScope quiet(g_global.db);
    loadGroups();
    loadTerminals();
    if (m_tabWidget->count() > 0)
        m_tabWidget->setCurrentIndex(0);
    showReadState();
}

QTabTerminalInfo::~QTabTerminalInfo()
{
    qDeleteAll(m_terminalItems);
    m_terminalItems.clear();
    qDeleteAll(m_groupTabs);
    m_groupTabs.clear();
    // The tab widget may have died with the page it was shown on.
    if (m_tabWidget)
        m_tabWidget->removeEventFilter(this);
    delete m_tabWidget.data();
}

int QTabTerminalInfo::s_freshMs = 10000;

void QTabTerminalInfo::setFreshFor(int ms)
{
    s_freshMs = ms;
}

bool QTabTerminalInfo::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as a plain object: the tab widget may be on its way out (its
    // page being destroyed), no longer a QTabWidget.
    if (watched != m_tabObject)
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::Resize && m_note) {
        pagehelpers_place_note(m_note, static_cast<QWidget *>(watched)->rect());
    } else if (event->type() == QEvent::Show) {
        // Back on a page of the selector after a while: the states are read
        // at once, as the timed refresh reads them, rather than standing as
        // current until its next tick. States read within one refresh
        // period are kept.
        const QDateTime from = m_terminalsReadAt;
        if (!from.isValid() || from.msecsTo(QDateTime::currentDateTime()) >= s_freshMs) {
            QDBManager::RefreshScope quiet(g_global.db);
            refreshGroups();
            refreshTerminals();
        }
    }
    return QObject::eventFilter(watched, event);
}

void QTabTerminalInfo::showReadState()
{
    if (!m_note)
        return;
    if (!m_groupsFailed && !m_terminalsFailed) {
        m_note->hide();
        return;
    }
    if (m_terminalsReadAt.isValid())
        m_note->setText(tr("The database did not answer. The terminal states shown are from %1.")
                            .arg(pagehelpers_note_time(m_terminalsReadAt)));
    else
        m_note->setText(tr("The database did not answer. No terminals have been read yet."));
    m_note->show();
    m_note->raise();
}

QTabWidget *QTabTerminalInfo::tabWidget() const
{
    return m_tabWidget.data();
}

QList<GroupTab *> *QTabTerminalInfo::groupTabList()
{
    return &m_groupTabs;
}

QList<TerminalItem *> *QTabTerminalInfo::terminalItemList()
{
    return &m_terminalItems;
}

int QTabTerminalInfo::stateImageIndex(int netstate, int devicestate, int taskstate)
{
    if (netstate == 0)
        return 39;
    if (devicestate == 0)
        return 40;
    if (taskstate > 0)
        return 41;
    if (taskstate == 0)
        return 42;
    return -1;
}

int QTabTerminalInfo::setItemIcon(QListWidgetItem *item, int netstate, int devicestate, int taskstate)
{
    const int index = stateImageIndex(netstate, devicestate, taskstate);
    if (index < 0 || !item)
        return 0;
    item->setIcon(skinIcon(index));
    return 1;
}

GroupTab *QTabTerminalInfo::findTab(int groupid, int from) const
{
    for (int i = from; i < m_groupTabs.size(); ++i) {
        if (m_groupTabs.at(i)->groupid == groupid)
            return m_groupTabs.at(i);
    }
    return nullptr;
}

int QTabTerminalInfo::addGroupTab(int groupid, const QString &name)
{
    if (!m_tabWidget)
        return 0;
    auto *tab = new GroupTab;
    tab->page = new QWidget();
    tab->list = new QListWidget(tab->page);
    tab->list->setSelectionMode(QAbstractItemView::MultiSelection);
    tab->list->setAlternatingRowColors(false);
    tab->list->setIconSize(QSize(40, 60));
    tab->list->setProperty("isWrapping", true);
    // A grid: the terminals fill a row across the tab and wrap to the next,
    // in cells of one size (fitGrids), laid out again when the list changes
    // size. Wrapping top to bottom would give as many columns as the list's
    // height at its first layout happened to allow, and one column from the
    // next layout on.
    tab->list->setFlow(QListView::LeftToRight);
    tab->list->setResizeMode(QListView::Adjust);
    tab->list->setSpacing(8);
    tab->layout = new QHBoxLayout(tab->page);
    tab->layout->setContentsMargins(0, 0, 0, 0);
    tab->layout->addWidget(tab->list);
    m_tabWidget->addTab(tab->page, skinIcon(42), name);
    m_groupTabs.append(tab);
    tab->groupid = groupid;
    tab->alive = 1;
    return 1;
}

// The "All Terminal" tab is made at construction, before anything is read,
// so it always stands in front of the group tabs.
GroupTab *QTabTerminalInfo::ensureAllTab()
{
    if (m_groupTabs.isEmpty())
        addGroupTab(0, tr("All Terminal"));
    return m_groupTabs.isEmpty() ? nullptr : m_groupTabs.first();
}

// Runs the group query; every group with an id goes to addGroupTab (first
// load) or refreshGroupTab (refresh). 0 when a database step failed.
int QTabTerminalInfo::readGroups(bool refresh)
{
    char sql[256] = {0};
    std::snprintf(sql, sizeof sql, "%s", kGroupQuery);
    int streamid = 0;
    char name[QDBManager::kTextBuffer + 1] = {0};
    unsigned long nameLength = 0;
    my_bool nulls[2] = {0, 0};
    MYSQL_BIND results[2];
    QDBManager::bindInt(results[0], &streamid, &nulls[0]);
    QDBManager::bindTextResult(results[1], name, &nameLength, &nulls[1]);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, std::strlen(sql), nullptr, 0) || !db.execute() || !db.bindResult(results, 2)) {
        db.closeStmt();
        m_groupsFailed = true;
        return 0;
    }
    ensureAllTab();
    if (db.numRows() > 0) {
        while (db.fetch()) {
            if (nulls[0])
                continue; // a group without id cannot be addressed
            if (refresh)
                refreshGroupTab(streamid, textOf(name));
            else
                addGroupTab(streamid, textOf(name));
        }
    }
    db.closeStmt();
    m_groupsFailed = false;
    return 1;
}

int QTabTerminalInfo::loadGroups()
{
    return readGroups(false);
}

// Runs the terminal query; every row goes to addTerminal (first load) or
// updateTerminal (refresh). 0 when a database step failed.
int QTabTerminalInfo::readTerminals(bool refresh)
{
    char sql[256] = {0};
    const int n = std::snprintf(sql, sizeof sql, kTerminalQuery, kHiddenTypes[0], kHiddenTypes[1],
                                kHiddenTypes[2], kHiddenTypes[3], kHiddenTypes[4], kHiddenTypes[5]);
    if (n < 0 || n >= static_cast<int>(sizeof sql) - 1)
        return 0;

    int id = 0, groupid = 0, netstate = 0, devicestate = 0, taskstate = 0;
    char name[QDBManager::kTextBuffer + 1] = {0};
    unsigned long nameLength = 0;
    my_bool nulls[6] = {0, 0, 0, 0, 0, 0};
    MYSQL_BIND results[6];
    QDBManager::bindInt(results[0], &id, &nulls[0]);
    QDBManager::bindInt(results[1], &groupid, &nulls[1]);
    QDBManager::bindTextResult(results[2], name, &nameLength, &nulls[2]);
    QDBManager::bindInt(results[3], &netstate, &nulls[3]);
    QDBManager::bindInt(results[4], &devicestate, &nulls[4]);
    QDBManager::bindInt(results[5], &taskstate, &nulls[5]);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, std::strlen(sql), nullptr, 0) || !db.execute() || !db.bindResult(results, 6)) {
        db.closeStmt();
        m_terminalsFailed = true;
        return 0;
    }
    int previousId = INT_MIN;
    if (db.numRows() > 0) {
        // A NULL column reads as 0 (a NULL group: no group; NULL states:
        // offline, device off, idle); a row without terminal id is skipped.
        while (db.fetch()) {
            if (nulls[0])
                continue;
            const QString text = textOf(name);
            if (refresh)
                updateTerminal(id, groupid, text, netstate, devicestate, taskstate, &previousId);
            else
                addTerminal(id, groupid, text, netstate, devicestate, taskstate, &previousId);
            groupid = 0;
        }
    }
    db.closeStmt();
    m_terminalsFailed = false;
    m_terminalsReadAt = QDateTime::currentDateTime();
    fitGrids();
    return 1;
}

void QTabTerminalInfo::fitGrids()
{
    for (GroupTab *tab : std::as_const(m_groupTabs)) {
        QListWidget *list = tab->list;
        if (!list || list->count() == 0)
            continue;
        // The widest name and the tallest item make the cell, with the
        // list's spacing around it.
        int height = 0;
        for (int row = 0; row < list->count(); ++row)
            height = qMax(height, list->sizeHintForRow(row));
        const int around = 2 * list->spacing();
        const QSize cell(list->sizeHintForColumn(0) + around, height + around);
        if (cell != list->gridSize())
            list->setGridSize(cell);
    }
}

int QTabTerminalInfo::loadTerminals()
{
    return readTerminals(false);
}

int QTabTerminalInfo::addTerminal(int id, int groupid, const QString &name, int netstate,
                                  int devicestate, int taskstate, int *previousId)
{
    GroupTab *all = m_groupTabs.isEmpty() ? nullptr : m_groupTabs.first();
    const bool sameAsPrevious = previousId && *previousId == id;
    if (groupid != 0) {
        if (!sameAsPrevious)
            addTerminalItem(all, id, 0, name, netstate, devicestate, taskstate);
        GroupTab *tab = findTab(groupid, 1);
        if (tab) {
            // A terminal linked twice to one group still gets one item there.
            bool present = false;
            for (int i = m_terminalItems.size() - 1; i >= 0 && m_terminalItems.at(i)->id == id; --i) {
                if (m_terminalItems.at(i)->groupid == groupid) {
                    present = true;
                    break;
                }
            }
            if (!present)
                addTerminalItem(tab, id, groupid, name, netstate, devicestate, taskstate);
        }
    } else if (!sameAsPrevious) {
        addTerminalItem(all, id, 0, name, netstate, devicestate, taskstate);
    }
    if (previousId)
        *previousId = id;
    return 1;
}

int QTabTerminalInfo::addTerminalItem(GroupTab *tab, int id, int groupid, const QString &name,
                                      int netstate, int devicestate, int taskstate)
{
    if (!tab) {
        g_global.messageBox(tr("TabWidget is null!"), QMessageBox::Critical);
        return 0;
    }
    auto *terminal = new TerminalItem;
    m_terminalItems.append(terminal);
    terminal->id = id;
    terminal->item = new QListWidgetItem(name);
    setItemIcon(terminal->item, netstate, devicestate, taskstate);
    tab->list->addItem(terminal->item);
    terminal->netstate = netstate;
    terminal->groupid = groupid;
    terminal->alive = 1;
    return 1;
}

int QTabTerminalInfo::insertTerminalItem(int position, int id, int groupid, const QString &name,
                                         int netstate, int devicestate, int taskstate)
{
    GroupTab *tab = findTab(groupid, 0);
    if (!tab)
        return 0;
    auto *terminal = new TerminalItem;
    m_terminalItems.insert(qBound(0, position, static_cast<int>(m_terminalItems.size())), terminal);
    terminal->id = id;
    terminal->item = new QListWidgetItem(name);
    setItemIcon(terminal->item, netstate, devicestate, taskstate);
    tab->list->addItem(terminal->item);
    terminal->netstate = netstate;
    terminal->groupid = groupid;
    terminal->alive = 1;
    return 1;
}

int QTabTerminalInfo::addItemToGroup(TerminalItem *terminal, int groupid)
{
    if (!terminal || !terminal->item) {
        g_global.messageBox(tr("terminal item is null!"), QMessageBox::Critical);
        return 0;
    }
    GroupTab *tab = findTab(groupid, 0);
    if (!tab)
        return 0;
    if (QListWidget *list = terminal->item->listWidget())
        list->takeItem(list->row(terminal->item));
    tab->list->addItem(terminal->item);
    terminal->groupid = groupid;
    return 1;
}

int QTabTerminalInfo::refreshGroups()
{
    for (int i = 1; i < m_groupTabs.size(); ++i)
        m_groupTabs.at(i)->alive = 0;

    if (!readGroups(true)) {
        showReadState();
        return 0;
    }

    for (int i = 1; i < m_groupTabs.size();) {
        GroupTab *tab = m_groupTabs.at(i);
        if (tab->alive) {
            ++i;
            continue;
        }
        for (int k = 0; k < m_terminalItems.size();) {
            TerminalItem *terminal = m_terminalItems.at(k);
            if (terminal->groupid == tab->groupid) {
                m_terminalItems.removeAt(k);
                delete terminal->item;
                delete terminal;
            } else {
                ++k;
            }
        }
        m_groupTabs.removeAt(i);
        if (m_tabWidget)
            m_tabWidget->removeTab(m_tabWidget->indexOf(tab->page));
        delete tab->page; // the list and the layout go with it
        delete tab;
    }
    showReadState();
    return 1;
}

int QTabTerminalInfo::refreshGroupTab(int groupid, const QString &name)
{
    GroupTab *tab = findTab(groupid, 1);
    if (!tab) {
        addGroupTab(groupid, name);
        return 0;
    }
    if (m_tabWidget) {
        const int index = m_tabWidget->indexOf(tab->page);
        if (index >= 0 && m_tabWidget->tabText(index) != name)
            m_tabWidget->setTabText(index, name);
    }
    tab->alive = 1;
    return 1;
}

int QTabTerminalInfo::refreshTerminals()
{
    for (TerminalItem *terminal : std::as_const(m_terminalItems))
        terminal->alive = 0;

    if (!readTerminals(true)) {
        showReadState();
        return 0;
    }

    for (int i = 0; i < m_terminalItems.size();) {
        TerminalItem *terminal = m_terminalItems.at(i);
        if (terminal->alive) {
            ++i;
            continue;
        }
        m_terminalItems.removeAt(i);
        delete terminal->item; // takes it out of its tab's list
        delete terminal;
    }
    showReadState();
    return 1;
}

int QTabTerminalInfo::updateTerminal(int id, int groupid, const QString &name, int netstate,
                                     int devicestate, int taskstate, int *previousId)
{
    int first = -1;
    for (int i = 0; i < m_terminalItems.size(); ++i) {
        if (m_terminalItems.at(i)->id == id) {
            first = i;
            break;
        }
    }
    if (first < 0)
        return addTerminal(id, groupid, name, netstate, devicestate, taskstate, previousId);

    auto update = [&](TerminalItem *terminal) {
        if (terminal->item->text() != name)
            terminal->item->setText(name);
        setItemIcon(terminal->item, netstate, devicestate, taskstate);
        terminal->netstate = netstate;
        terminal->alive = 1;
    };

    TerminalItem *head = m_terminalItems.at(first);
    if (!head->alive && head->groupid == 0)
        update(head);

    if (groupid != 0) {
        int last = first;
        bool found = false;
        for (int i = first; i < m_terminalItems.size() && m_terminalItems.at(i)->id == id; ++i) {
            last = i;
            TerminalItem *terminal = m_terminalItems.at(i);
            if (terminal->groupid == groupid) {
                update(terminal);
                found = true;
                break;
            }
        }
        if (!found)
            insertTerminalItem(last + 1, id, groupid, name, netstate, devicestate, taskstate);
    }
    if (previousId)
        *previousId = id;
    return 1;
}

int QTabTerminalInfo::checkSelection()
{
    for (GroupTab *tab : std::as_const(m_groupTabs)) {
        if (tab->list && !tab->list->selectionModel()->selectedIndexes().isEmpty())
            return 1;
    }
    g_global.messageBox(tr("Please select one terminal at least!"), QMessageBox::Warning);
    return 0;
}

// One statement per distinct selected terminal, with the task id (when
// `withTask`) and the terminal id as parameters. `ran`, when given, gets the
// ids of the terminals whose statement succeeded, in order.
int QTabTerminalInfo::runForSelected(const char *statement, bool withTask, int taskid,
                                     QList<int> *ran)
{
    char sql[256] = {0};
    std::snprintf(sql, sizeof sql, "%s", statement);
    int taskParam = taskid;
    int terminalParam = 0;
    MYSQL_BIND params[2];
    int count = 0;
    if (withTask)
        QDBManager::bindInt(params[count++], &taskParam);
    QDBManager::bindInt(params[count++], &terminalParam);

    QDBManager &db = g_global.db;
    if (!db.prepare(sql, std::strlen(sql), params, count)) {
        db.closeStmt();
        return 0;
    }
    QSet<int> done;
    int result = 1;
    for (TerminalItem *terminal : std::as_const(m_terminalItems)) {
        if (!terminal->item || !terminal->item->listWidget() || !terminal->item->isSelected())
            continue;
        if (done.contains(terminal->id))
            continue;
        terminalParam = terminal->id;
        if (!db.execute()) {
            result = 0; // the database layer has said why; the caller gives up
            break;
        }
        done.insert(terminal->id);
        if (ran)
            ran->append(terminal->id);
    }
    db.closeStmt();
    return result;
}

int QTabTerminalInfo::addSelectedToTask(int taskid, QList<int> *added)
{
    return runForSelected(kTaskTerminalInsert, true, taskid, added);
}

int QTabTerminalInfo::deleteSelectedTerminals()
{
    return runForSelected(kTerminalDelete, false, 0);
}
