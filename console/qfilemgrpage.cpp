// QFileMgrPage: the "media management" navigation page (see qfilemgrpage.h).
// GUI thread only.
#include "qfilemgrpage.h"

#include "qfileconfigpage.h"
#include "qmainpage.h"

#include <QListWidget>
#include <QStackedWidget>

// Builds the icon list, adds its single "FileConfig" icon and connects navigation before styling
// and placing it, then stacks one media management page and selects icon row 0.
QFileMgrPage::QFileMgrPage(QWidget *parent)
    : QWidget(parent)
{
    m_iconList = qmainpage_new_icon_list(this);
    createIcons();
    qmainpage_style_list(m_iconList);
    m_iconList->setGeometry(qmainpage_skin_rect("filemgrlist"));

    m_pageStack = qmainpage_new_stack(this, "filemgrpage");
    m_pageStack->addWidget(new QFileConfigPage());

    m_iconList->setCurrentRow(0);
}

QFileMgrPage::~QFileMgrPage() = default;

void QFileMgrPage::createIcons()
{
    qmainpage_add_item(m_iconList, 19, tr("FileConfig"));
    connect(m_iconList, &QListWidget::currentItemChanged, this, &QFileMgrPage::changePage);
}

void QFileMgrPage::changePage(QListWidgetItem *current, QListWidgetItem *previous)
{
    if (!qmainpage_switch_page(m_iconList, m_pageStack, current, previous))
        return;
}

// Refreshes only while the stack shows index 0, the media management page; the qobject_cast skips
// the call if that widget is not a QFileConfigPage.
void QFileMgrPage::refreshCurrentPage()
{
    if (m_pageStack->currentIndex() != 0)
        return;
    if (auto *page = qobject_cast<QFileConfigPage *>(m_pageStack->widget(0)))
        page->refresh();
}
