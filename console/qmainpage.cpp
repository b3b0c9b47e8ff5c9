// QMainPage: the main navigation page (see qmainpage.h). GUI thread only.
#include "qmainpage.h"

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
    m_iconList = new QListWidget(this);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(63, 89, 114)));
    m_iconList->setPalette(palette);

    createIcons();

    qmainpage_style_list(m_iconList);
    m_iconList->setContentsMargins(100, 30, 45, 30);
    m_iconList->setGeometry(qmainpage_skin_rect("mainlist"));

    m_pageStack = new QStackedWidget(this);
    m_pageStack->setGeometry(qmainpage_skin_rect("mainpage"));

    m_filebroadcastPage = new QFilebroadcastPage();
    m_seekCallPage = new QSeekCallPage();
    m_emergencyPage = new QEmergencyPage();
    m_taskListPage = new QTaskListPage();
    m_terminalInfoPage = new QTerminalInfoPage();
    m_systemInfoPage = new QSystemInfoPage();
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
    qmainpage_add_item(m_iconList, 15, tr("TerminalInfo"));
    qmainpage_add_item(m_iconList, 16, tr("SystemSetting"));
    connect(m_iconList, &QListWidget::currentItemChanged, this, &QMainPage::changePage);
}

void QMainPage::changePage(QListWidgetItem *current, QListWidgetItem *previous)
{
    QListWidgetItem *item = current ? current : previous;
    if (!item)
        return;
    m_pageStack->setCurrentIndex(m_iconList->row(item));
    if (m_pageStack->currentIndex() == SystemInfoIndex)
        m_systemInfoPage->setVolumeIndex();
    showTerminalSelector();
}

void QMainPage::showTerminalSelector()
{
    const int index = m_pageStack->currentIndex();
    if (index < FileBroadcastIndex || index > EmergencyIndex)
        return;
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    QWidget *tabs = selector ? selector->tabWidget() : nullptr;
    if (!tabs)
        return;
    // Re-parenting keeps the geometry the selector was given at creation.
    tabs->setParent(m_pageStack->currentWidget());
    tabs->setVisible(true);
}

void QMainPage::refreshCurrentPage()
{
    switch (m_pageStack->currentIndex()) {
    case SystemInfoIndex:
        m_systemInfoPage->refresh();
        break;
    case FileBroadcastIndex:
    case SeekCallIndex:
    case EmergencyIndex:
        if (QTabTerminalInfo *selector = g_global.tabTerminalInfo) {
            selector->refreshGroups();
            selector->refreshTerminals();
        }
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
