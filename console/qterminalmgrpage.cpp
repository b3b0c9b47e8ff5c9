// QTerminalMgrPage: the "terminal management" navigation page (see
// qterminalmgrpage.h). GUI thread only.
#include "qterminalmgrpage.h"

#include "qmainpage.h"
#include "qterminalconfig.h"

#include <QListWidget>
#include <QStackedWidget>

QTerminalMgrPage::QTerminalMgrPage(QWidget *parent)
    : QWidget(parent)
{
    m_iconList = qmainpage_new_icon_list(this);
    createIcons();
    qmainpage_style_list(m_iconList);
    m_iconList->setGeometry(qmainpage_skin_rect("terminalmgrlist"));

    m_pageStack = qmainpage_new_stack(this, "terminalmgrpage");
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
    if (!qmainpage_switch_page(m_iconList, m_pageStack, current, previous))
        return;
    showTerminalSelector();
}

// Moves the selector's tab widget onto the terminal management page (stack
// index 0) and shows it; nothing while that page is not there.
void QTerminalMgrPage::showTerminalSelector()
{
    qmainpage_show_selector(m_pageStack->widget(0));
}

void QTerminalMgrPage::refreshCurrentPage()
{
    if (m_pageStack->currentIndex() != 0)
        return;
    qmainpage_refresh_selector();
}
