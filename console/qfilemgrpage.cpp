// QFileMgrPage: the "media management" navigation page (see qfilemgrpage.h).
// GUI thread only.
#include "qfilemgrpage.h"

#include "qfileconfigpage.h"
#include "qmainpage.h"

#include <QListWidget>
#include <QStackedWidget>

QFileMgrPage::QFileMgrPage(QWidget *parent)
    : QWidget(parent)
{
    m_iconList = new QListWidget(this);
    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(QColor(63, 89, 114)));
    m_iconList->setPalette(palette);
    createIcons();
    qmainpage_style_list(m_iconList);
    m_iconList->setGeometry(qmainpage_skin_rect("filemgrlist"));

    m_pageStack = new QStackedWidget(this);
    m_pageStack->setGeometry(qmainpage_skin_rect("filemgrpage"));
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
    QListWidgetItem *item = current ? current : previous;
    if (!item)
        return;
    m_pageStack->setCurrentIndex(m_iconList->row(item));
}

void QFileMgrPage::refreshCurrentPage()
{
    if (m_pageStack->currentIndex() != 0)
        return;
    if (auto *page = qobject_cast<QFileConfigPage *>(m_pageStack->widget(0)))
        page->refresh();
}
