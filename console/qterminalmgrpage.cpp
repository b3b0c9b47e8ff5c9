// QTerminalMgrPage: the "terminal management" navigation page (see
// qterminalmgrpage.h). GUI thread only.
#include "qterminalmgrpage.h"

#include "qglobal.h"
#include "qmainpage.h"
#include "qtabterminalinfo.h"
#include "qterminalconfig.h"

#include <QListWidget>
#include <QStackedWidget>
#include <QTabWidget>

QTerminalMgrPage::QTerminalMgrPage(QWidget *parent)
    : QWidget(parent)
{
    m_iconList = new QListWidget(this);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(63, 89, 114)));
    m_iconList->setPalette(palette);
    createIcons();
    qmainpage_style_list(m_iconList);
    m_iconList->setGeometry(qmainpage_skin_rect("terminalmgrlist"));

    m_pageStack = new QStackedWidget(this);
    m_pageStack->setGeometry(qmainpage_skin_rect("terminalmgrpage"));
    m_pageStack->addWidget(new QTerminalConfig());

    m_iconList->setCurrentRow(0);
}

QTerminalMgrPage::~QTerminalMgrPage()
{
    qmainpage_release_selector(this);
}

void QTerminalMgrPage::createIcons()
{
    qmainpage_add_item(m_iconList, 20, tr("TerminalConfig"));
    connect(m_iconList, &QListWidget::currentItemChanged, this, &QTerminalMgrPage::changePage);
}

void QTerminalMgrPage::changePage(QListWidgetItem *current, QListWidgetItem *previous)
{
    QListWidgetItem *item = current ? current : previous;
    if (!item)
        return;
    m_pageStack->setCurrentIndex(m_iconList->row(item));
    showTerminalSelector();
}

// Moves the selector's tab widget onto the terminal management page (stack
// index 0) and shows it; nothing while that page is not there.
void QTerminalMgrPage::showTerminalSelector()
{
    QWidget *page = m_pageStack->widget(0);
    QTabTerminalInfo *selector = g_global.tabTerminalInfo;
    QWidget *tabs = selector ? selector->tabWidget() : nullptr;
    if (!page || !tabs)
        return;
    tabs->setParent(page);
    tabs->setVisible(true);
}

void QTerminalMgrPage::refreshCurrentPage()
{
    if (m_pageStack->currentIndex() != 0)
        return;
    if (QTabTerminalInfo *selector = g_global.tabTerminalInfo) {
        selector->refreshGroups();
        selector->refreshTerminals();
    }
}
