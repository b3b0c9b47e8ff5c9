// QMainPage: the main navigation page (see qmainpage.h). GUI thread only.
#include "qmainpage.h"

#include "qdbmanager.h"
#include "qemergencypage.h"
#include "qfilebroadcastpage.h"
#include "qglobal.h"
#include "qseekcallpage.h"
#include "qsysteminfopage.h"
#include "qtabterminalinfo.h"
#include "qtasklistpage.h"
#include "qterminalinfopage.h"

#include <QIcon>
#include <QListWidget>
#include <QPixmap>
#include <QStackedWidget>
#include <QTabWidget>

QRect qmainpage_skin_rect(const char *key)
{
    QRect rect;
    if (!g_global.getSkinRect(QStringLiteral("skin"), QString::fromLatin1(key), rect))
        rect = QRect(254, 101, 765, 655);
    return rect;
}

void qmainpage_style_list(QListWidget *list)
{
    list->setViewMode(QListView::IconMode);
    SkinItem *skin = g_global.skinItem(11);
    if (skin && skin->pixmap && !skin->pixmap->isNull())
        list->setIconSize(skin->pixmap->size());
    else
        list->setIconSize(QSize(91, 63));
    list->setMovement(QListView::Static);
    list->setSpacing(12);
}

void qmainpage_add_item(QListWidget *list, int skinIndex, const QString &text)
{
    auto *item = new QListWidgetItem(list);
    SkinItem *skin = g_global.skinItem(skinIndex);
    if (skin && skin->pixmap)
        item->setIcon(QIcon(*skin->pixmap));
    item->setText(text);
    item->setTextAlignment(Qt::AlignHCenter);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
}

QListWidget *qmainpage_new_icon_list(QWidget *owner)
{
    auto *list = new QListWidget(owner);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(63, 89, 114)));
    list->setPalette(palette);
    return list;
}

QStackedWidget *qmainpage_new_stack(QWidget *owner, const char *key)
{
    auto *stack = new QStackedWidget(owner);
    stack->setGeometry(qmainpage_skin_rect(key));
    return stack;
}

bool qmainpage_switch_page(QListWidget *list, QStackedWidget *stack, QListWidgetItem *current,
                           QListWidgetItem *previous)
{
    QListWidgetItem *item = current ? current : previous;
    if (!item)
        return false;
    stack->setCurrentIndex(list->row(item));
    return true;
}

void qmainpage_show_selector(QWidget *page)
{
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    QWidget *tabs = selector ? selector->tabWidget() : nullptr;
    if (!page || !tabs)
        return;
    // Re-parenting keeps the geometry the selector was given at creation.
    tabs->setParent(page);
    tabs->setVisible(true);
}

void qmainpage_refresh_selector()
{
    if (QTabTerminalInfo *selector = g_global.tabTerminalInfo) {
        selector->refreshGroups();
        selector->refreshTerminals();
    }
}

void qmainpage_release_selector(QWidget *owner)
{
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    QWidget *tabs = selector ? selector->tabWidget() : nullptr;
    if (tabs && owner && owner->isAncestorOf(tabs)) {
        tabs->hide();
        tabs->setParent(nullptr);
    }
}

QMainPage::QMainPage(QWidget *parent)
    : QWidget(parent)
{
    m_iconList = qmainpage_new_icon_list(this);

    createIcons();

    qmainpage_style_list(m_iconList);
    m_iconList->setContentsMargins(100, 30, 45, 30);
    m_iconList->setGeometry(qmainpage_skin_rect("mainlist"));

    m_pageStack = qmainpage_new_stack(this, "mainpage");

    {
        // Pages that read the database as they are made (the system
        // information page) read as a refresh does: the window opening
        // during an outage shows one message for it, and none at all once
        // the selector has shown it, not one per failed statement.
        QDBManager::RefreshScope quiet(g_global.db);
        m_filebroadcastPage = new QFilebroadcastPage();
        m_seekCallPage = new QSeekCallPage();
        m_emergencyPage = new QEmergencyPage();
        m_taskListPage = new QTaskListPage();
        m_terminalInfoPage = new QTerminalInfoPage();
        m_systemInfoPage = new QSystemInfoPage();
    }
    m_pageStack->addWidget(m_filebroadcastPage);
    m_pageStack->addWidget(m_seekCallPage);
    m_pageStack->addWidget(m_emergencyPage);
    m_pageStack->addWidget(m_taskListPage);
    m_pageStack->addWidget(m_terminalInfoPage);
    m_pageStack->addWidget(m_systemInfoPage);

    m_iconList->setCurrentRow(0);
}

QMainPage::~QMainPage()
{
    // The selector belongs to the global state, not to this page.
    qmainpage_release_selector(this);
}

void QMainPage::createIcons()
{
    qmainpage_add_item(m_iconList, 12, tr("FileBroadcast"));
    qmainpage_add_item(m_iconList, 11, tr("SeekCall"));
    qmainpage_add_item(m_iconList, 14, tr("EMGBroadcast"));
    qmainpage_add_item(m_iconList, 15, tr("TaskList"));
    qmainpage_add_item(m_iconList, 20, tr("TerminalInfo"));
    qmainpage_add_item(m_iconList, 16, tr("SystemSetting"));
    connect(m_iconList, &QListWidget::currentItemChanged, this, &QMainPage::changePage);
}

void QMainPage::changePage(QListWidgetItem *current, QListWidgetItem *previous)
{
    if (!qmainpage_switch_page(m_iconList, m_pageStack, current, previous))
        return;
    if (m_pageStack->currentIndex() == SystemInfoIndex)
        m_systemInfoPage->setVolumeIndex();
    showTerminalSelector();
}

void QMainPage::showTerminalSelector()
{
    const int index = m_pageStack->currentIndex();
    if (index < FileBroadcastIndex || index > EmergencyIndex)
        return;
    qmainpage_show_selector(m_pageStack->currentWidget());
}

void QMainPage::refreshCurrentPage()
{
    // The notification target is read by each start before it writes, and
    // by the system information page with its figures: the other pages'
    // refreshes read nothing for it (the list pages touch no database).
    switch (m_pageStack->currentIndex()) {
    case SystemInfoIndex:
        m_systemInfoPage->refresh();
        break;
    case FileBroadcastIndex:
    case SeekCallIndex:
    case EmergencyIndex:
        qmainpage_refresh_selector();
        break;
    case TaskListIndex:
        m_taskListPage->refresh();
        break;
    case TerminalInfoIndex:
        m_terminalInfoPage->refresh();
        break;
    default:
        break;
    }
}
